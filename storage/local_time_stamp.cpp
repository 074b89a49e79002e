/*
 * Converts when to local time with localtime_r and formats it with strftime, returning empty on
 * failure.
 */
#include "storage/local_time_stamp.h"

std::string LocalTimeStamp(std::time_t when) {
  std::tm local{};
  char text[32] = {};
  if (localtime_r(&when, &local) == nullptr) return std::string();
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text);
}
