/*
 * Shifts this process's wall clock by a settable number of seconds. The replacements of
 * clock_gettime, gettimeofday and time call the C library's own function, found with
 * dlsym(RTLD_NEXT), then add the shared shift to its seconds.
 */
#include "tests/support/wall_clock_shift.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace {

// The seconds added to each wall-clock reading; it is atomic, so threads reading the time see a
// shift the test sets.
std::atomic<std::int64_t> g_shift{0};

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool IsWallClock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

}  // namespace

namespace wallclock {
void SetShift(std::int64_t seconds) { g_shift = seconds; }
}  // namespace wallclock

// The replacements: found by the dynamic linker ahead of the C library's,
// for the program and every library it loads.
extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) __THROW {
  using Fn = int (*)(clockid_t, struct timespec*);
  static const Fn real = Real<Fn>("clock_gettime");
  const int result = real(clock, now);
  // The shift is added only on success, when the real call has filled *now.
  if (result == 0 && IsWallClock(clock)) now->tv_sec += g_shift.load();
  return result;
}

int gettimeofday(struct timeval* __restrict now, void* __restrict zone) __THROW {
  using Fn = int (*)(struct timeval*, void*);
  static const Fn real = Real<Fn>("gettimeofday");
  const int result = real(now, zone);
  if (result == 0) now->tv_sec += g_shift.load();
  return result;
}

time_t time(time_t* out) __THROW {
  using Fn = time_t (*)(time_t*);
  static const Fn real = Real<Fn>("time");
  // The real time gets nullptr, so *out receives the shifted value, not the unshifted one.
  const time_t now = real(nullptr) + static_cast<time_t>(g_shift.load());
  if (out != nullptr) *out = now;
  return now;
}

}  // extern "C"
