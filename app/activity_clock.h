// The clock of the automatic lock and the status bar countdown: whole
// seconds on the system's boot-time clock, which goes on counting while the
// machine is suspended and never runs backwards, so neither a suspend nor a
// change of the date and time (by hand or by time synchronisation) gives
// the idle time a wrong length. Tests move it instead of waiting.
#ifndef TULMORA_APP_ACTIVITY_CLOCK_H
#define TULMORA_APP_ACTIVITY_CLOCK_H

#include <cstdint>

// Now, in seconds since the machine started (time spent suspended included),
// plus any offset a test set. Only differences of two readings mean anything.
std::int64_t ActivityClockNow();

namespace activity_clock_testing {
// Makes ActivityClockNow run ahead of the boot-time clock by seconds (0 puts
// it back), as if that much time had passed.
void SetOffset(std::int64_t seconds);
}  // namespace activity_clock_testing

#endif  // TULMORA_APP_ACTIVITY_CLOCK_H
