#include "app/activity_clock.h"

#include <ctime>

namespace {
std::int64_t g_offset = 0;
}

std::int64_t ActivityClockNow() {
  return static_cast<std::int64_t>(std::time(nullptr)) + g_offset;
}

namespace activity_clock_testing {
void SetOffset(std::int64_t seconds) { g_offset = seconds; }
}  // namespace activity_clock_testing
