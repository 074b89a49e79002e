// A lock another process may hold, tried for a bounded time. The holder
// can be anything that can open the file: a second copy of the program,
// tlmr_auth_tool, or any process of the same user, which may hold it for
// as long as it likes. A waiting lock (F_OFD_SETLKW) would freeze the
// window that asked for it for just as long; so the lock is tried
// (F_OFD_SETLK) again and again with a short back-off until a deadline,
// and the caller says what it could not do when the deadline passes.
#ifndef TULMORA_STORAGE_BOUNDED_LOCK_H
#define TULMORA_STORAGE_BOUNDED_LOCK_H

#include <chrono>

// The first back-off between two tries; each further one doubles, up to
// kBoundedLockLongestPause.
inline constexpr std::chrono::milliseconds kBoundedLockFirstPause{2};
inline constexpr std::chrono::milliseconds kBoundedLockLongestPause{50};

// Results of gxLockWholeFileWithin.
inline constexpr int kBoundedLockTaken = 0;
inline constexpr int kBoundedLockHeldElsewhere = 1;  // still held at the deadline
inline constexpr int kBoundedLockFailed = -1;        // errno says why

// Takes an open-file-description lock of type (F_RDLCK or F_WRLCK) on the
// whole file fd, however far it grows, trying until within has passed (a
// single try when within is zero); the last pause ends at the deadline.
int gxLockWholeFileWithin(int fd, short type, std::chrono::milliseconds within);
// Releases the whole-file lock of fd. 0, or -1 (errno set).
int gxUnlockWholeFile(int fd);

#endif  // TULMORA_STORAGE_BOUNDED_LOCK_H
