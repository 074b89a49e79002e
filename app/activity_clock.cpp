#include "app/activity_clock.h"

#include <time.h>

namespace {
std::int64_t g_offset = 0;
}

std::int64_t ActivityClockNow() {
  timespec now{};
  // CLOCK_BOOTTIME counts suspended time; CLOCK_MONOTONIC (which does not)
  // is only a fallback for a kernel that lacks it.
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) + g_offset;
}

namespace activity_clock_testing {
void SetOffset(std::int64_t seconds) { g_offset = seconds; }
}  // namespace activity_clock_testing
