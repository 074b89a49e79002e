/*
 * Takes and releases a lock on the whole file without ever waiting in the kernel.
 * gxLockWholeFileWithin retries the non-waiting set until a steady-clock deadline passes, pausing
 * a little longer each time. gxUnlockWholeFile clears the lock through the same helper.
 */
#include "storage/bounded_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <algorithm>

namespace {

int SetWholeFileLock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however far it grows
  fl.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

void Pause(std::chrono::milliseconds pause) {
  struct timespec left = {static_cast<time_t>(pause.count() / 1000),
                          static_cast<long>(pause.count() % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int gxLockWholeFileWithin(int fd, short type, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::chrono::milliseconds pause = kBoundedLockFirstPause;
  for (;;) {
    if (SetWholeFileLock(fd, type) == 0) return kBoundedLockTaken;
    if (errno != EAGAIN && errno != EACCES) return kBoundedLockFailed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kBoundedLockHeldElsewhere;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Never sleeps past the deadline or for 0 ms: with 3 ms left and a pause of 8, it sleeps 3.
    // Pauses run 2, 4, 8, 16, 32, then 50 ms each.
    Pause(std::max(std::chrono::milliseconds(1), std::min(pause, left)));
    pause = std::min(pause * 2, kBoundedLockLongestPause);
  }
}

int gxUnlockWholeFile(int fd) { return SetWholeFileLock(fd, F_UNLCK); }
