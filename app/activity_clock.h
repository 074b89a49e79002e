// The clock of the automatic lock and the status bar countdown: whole
// seconds since the Unix epoch. Tests move it instead of waiting.
#ifndef TULMORA_APP_ACTIVITY_CLOCK_H
#define TULMORA_APP_ACTIVITY_CLOCK_H

#include <cstdint>

// Now, in seconds since the Unix epoch (the system clock plus any offset a
// test set).
std::int64_t ActivityClockNow();

namespace activity_clock_testing {
// Makes ActivityClockNow run ahead of the system clock by seconds (0 puts it
// back).
void SetOffset(std::int64_t seconds);
}  // namespace activity_clock_testing

#endif  // TULMORA_APP_ACTIVITY_CLOCK_H
