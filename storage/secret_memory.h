// Memory for secrets: keys, passwords, key-file contents and opened texts.
//
// Secret memory is left out of core files (MADV_DONTDUMP) and locked in RAM
// so that it never reaches swap. Locking is limited by RLIMIT_MEMLOCK
// (8 MiB for an ordinary user on most systems), which counts every page
// locked: what passes the limit is still left out of core files, only not
// locked, and the first such failure is remembered for the program to say
// once (TakeSecretLockFailure).
//
// The lock budget: secret pages mapped for one block lock at once (mlock
// with MLOCK_ONFAULT: a page is locked once it is touched). The pool locks
// its pages only as it hands them out, never its empty reservations, and
// keys come first: blocks of the classes of up to 256 bytes (where keys,
// key blobs and passwords live) lock up to the limit, while the larger
// classes (texts, buffers) stop locking a reserve short of it (a quarter of
// the limit, at most 2 MiB), which stays for keys and for the blocks of
// pages of their own.
//
// Two kinds:
// - Secret pages (MapSecretPages): a private anonymous mapping of whole
//   pages, zero-filled and backed at first touch. ProtectSecretPages gives
//   the same marks to pages the caller mapped itself.
// - Secret blocks (SecretAlloc / SecretFree): blocks of any size for
//   buffers. Blocks of up to kSecretPoolLargest bytes come from a pool of
//   secret pages once UseSecretPool has been called (the program does it at
//   start, see core_dump_guard.h); before that, and in programs that never
//   call it, they come from malloc. Larger blocks are secret pages of their
//   own either way. SecretFree tells the pool's blocks by their address, so
//   a block taken before the switch is given back the way it was taken.
//
// The pool keeps a free list per size class (sizes rounded up to a
// multiple of 16; from 128 bytes on four classes per doubling) and never
// gives its pages back. Neither kind wipes anything: the owner wipes a
// block before it frees it. Under AddressSanitizer the pool's free slots
// and the slack behind each block are poisoned.
//
// Thread-safe: a lock per size class.
#ifndef TULMORA_STORAGE_SECRET_MEMORY_H
#define TULMORA_STORAGE_SECRET_MEMORY_H

#include <cstddef>

// Blocks above this size are secret pages of their own.
inline constexpr std::size_t kSecretPoolLargest = std::size_t{128} << 10;

// Maps size bytes (rounded up to whole pages) of secret pages; null when
// memory runs out. mapped receives the size mapped.
void* MapSecretPages(std::size_t size, std::size_t* mapped);
// Unmaps what MapSecretPages gave (nothing for null).
void UnmapSecretPages(void* pages, std::size_t mapped);
// Marks the whole pages of [p, p + n) (p page-aligned, the caller's own
// mapping) as secret: left out of core files, and locked when the limit
// allows. True when they were locked.
bool ProtectSecretPages(void* p, std::size_t n);

// True once a page of secret memory could not be locked (see above).
bool SecretLockFailed();
// True exactly once, for the first caller after a lock failed: the caller
// then says so (the program, once, in its status window).
bool TakeSecretLockFailure();
// Bytes of the pool's pages locked so far.
std::size_t SecretPoolLockedBytes();

// Switches SecretAlloc to the pool for the rest of the process. False when
// the pool's address range cannot be reserved (blocks then keep coming
// from malloc).
bool UseSecretPool();
// Whether UseSecretPool succeeded.
bool SecretPoolInUse();
// Whether p lies in the pool's address range.
bool SecretPoolHolds(const void* p);

// A block of n bytes (n > 0), 16-byte aligned, not zeroed; null when
// memory runs out.
void* SecretAlloc(std::size_t n);
// Gives back a block SecretAlloc gave for the same n (nothing for null).
void SecretFree(void* block, std::size_t n);

#endif  // TULMORA_STORAGE_SECRET_MEMORY_H
