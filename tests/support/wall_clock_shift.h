// Window tests: the system's date and time set back or forward, as a user
// or time synchronisation sets them, inside this test process only.
//
// The C library's wall-clock functions (time, gettimeofday, clock_gettime
// of the real-time clocks) are replaced in the test program by ones that
// add the shift; every other clock (the monotonic and boot-time clocks)
// goes on untouched. The shift is 0 until a test sets it.
#ifndef TULMORA_TESTS_SUPPORT_WALL_CLOCK_SHIFT_H
#define TULMORA_TESTS_SUPPORT_WALL_CLOCK_SHIFT_H

#include <cstdint>

namespace wallclock {

// Moves the wall clock by seconds (negative: back) from now on; 0 puts it
// right again.
void SetShift(std::int64_t seconds);

// Sets the shift for the lifetime of the object.
class ScopedShift {
 public:
  explicit ScopedShift(std::int64_t seconds) { SetShift(seconds); }
  ~ScopedShift() { SetShift(0); }
  ScopedShift(const ScopedShift&) = delete;
  ScopedShift& operator=(const ScopedShift&) = delete;
};

}  // namespace wallclock

#endif  // TULMORA_TESTS_SUPPORT_WALL_CLOCK_SHIFT_H
