// Waiting for a hand-over that is about to come. A thread that expects
// another thread's next piece of work (or result) within microseconds looks
// for it for a short while before it sleeps, so that neither side pays for
// a sleep and a wake-up (a system call each, and costly on virtual
// machines). The side that hands over notifies only when someone sleeps.
#ifndef TULMORA_STORAGE_SPIN_WAIT_H
#define TULMORA_STORAGE_SPIN_WAIT_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// How long a waiter looks before it sleeps.
inline constexpr std::chrono::microseconds kSpinWaitLimit{200};

inline void SpinWaitPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Waits until ready() is true; lock (on cv's mutex) is held on entry and
// on return. ready() reads only atomics, so it is looked at without the
// lock for up to kSpinWaitLimit first, then with it; the thread then
// sleeps on cv, counted in sleepers (guarded by the mutex) for the
// notifier to see.
template <class Ready>
void SpinThenWait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, unsigned& sleepers,
                  Ready ready) {
  if (ready()) return;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinWaitLimit;
  for (unsigned i = 1; !ready(); ++i) {
    SpinWaitPause();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  if (ready()) return;
  ++sleepers;
  cv.wait(lock, ready);
  --sleepers;
}

#endif  // TULMORA_STORAGE_SPIN_WAIT_H
