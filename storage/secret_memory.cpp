#include "storage/secret_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#ifndef MLOCK_ONFAULT
#define MLOCK_ONFAULT 1
#endif

namespace {

// The pool's address range: reserved without memory behind it, and given
// memory a chunk at a time.
constexpr std::size_t kPoolReserve = std::size_t{1} << 30;
constexpr std::size_t kSmallestChunk = std::size_t{64} << 10;
constexpr int kClasses = 48;

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t RoundToPages(std::size_t n) {
  const std::size_t page = PageSize();
  return (n + page - 1) / page * page;
}

// Size classes: 16 to 128 in steps of 16, then four per doubling up to
// kSecretPoolLargest.
std::size_t ClassSize(int c) {
  if (c < 8) return static_cast<std::size_t>(16 * (c + 1));
  const int j = c - 8;
  const std::size_t base = std::size_t{1} << (7 + j / 4);
  return base + static_cast<std::size_t>(j % 4 + 1) * (base / 4);
}

int ClassOf(std::size_t n) {
  if (n <= 128) return n == 0 ? 0 : static_cast<int>((n + 15) / 16 - 1);
  int b = 63 - __builtin_clzll(static_cast<unsigned long long>(n - 1));  // base = 2^b < n
  const std::size_t base = std::size_t{1} << b;
  const std::size_t step = base / 4;
  const std::size_t k = (n - base + step - 1) / step;  // 1 to 4
  return 8 + (b - 7) * 4 + static_cast<int>(k) - 1;
}

char* ThePageEnd(char* p) {
  const std::uintptr_t page = PageSize();
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<char*>((a + page - 1) / page * page);
}

std::size_t ChunkSize(std::size_t slot) {
  const std::size_t eight = 8 * slot;
  return RoundToPages(eight > kSmallestChunk ? eight : kSmallestChunk);
}

bool LockPages(void* p, std::size_t n) {
  if (syscall(SYS_mlock2, p, n, MLOCK_ONFAULT) == 0) return true;
  // Kernels without mlock2 lock the whole range at once.
  return errno == ENOSYS && syscall(SYS_mlock, p, n) == 0;
}

// The lock budget. The kernel counts every locked page against
// RLIMIT_MEMLOCK, so the pool locks its pages only as it hands them out,
// and the blocks of the larger classes (texts, buffers) leave room for the
// small ones where keys live and for the blocks of pages of their own: they
// are not locked once the pages locked would pass the limit less
// kKeyReserve. A page that is not locked is still left out of core files.
constexpr std::size_t kKeyClassLargest = 256;
std::atomic<bool> g_lock_failed{false};
std::atomic<bool> g_lock_failure_told{false};
std::atomic<std::size_t> g_pool_locked{0};  // bytes of pool pages locked
std::atomic<std::size_t> g_pages_locked{0};  // bytes of MapSecretPages blocks locked

// The MapSecretPages blocks that are locked, so that unmapping one gives
// its bytes back to the budget.
std::mutex& LockedMapsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<std::pair<void*, std::size_t>>& LockedMaps() {
  static auto* maps = new std::vector<std::pair<void*, std::size_t>>;
  return *maps;
}

std::size_t LockedTotal() {
  return g_pool_locked.load(std::memory_order_relaxed) +
         g_pages_locked.load(std::memory_order_relaxed);
}

std::size_t LockLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t KeyReserve(std::size_t limit) {
  if (limit == SIZE_MAX) return 0;
  const std::size_t quarter = limit / 4;
  const std::size_t most = std::size_t{2} << 20;
  return quarter < most ? quarter : most;
}

void NoteLockFailure() { g_lock_failed.store(true, std::memory_order_relaxed); }

// Locks the pool's pages [p, p + n) (page-aligned, just handed out) within
// the budget; small says whether a key-sized class asks.
void LockPoolPages(char* p, std::size_t n, bool small) {
  if (n == 0) return;
  if (!small) {
    const std::size_t limit = LockLimit();
    if (limit != SIZE_MAX && LockedTotal() + n > limit - KeyReserve(limit)) {
      NoteLockFailure();
      return;
    }
  }
  // Through the system call: sanitizers turn mlock itself into a no-op.
  if (syscall(SYS_mlock, p, n) == 0) {
    g_pool_locked.fetch_add(n, std::memory_order_relaxed);
  } else {
    NoteLockFailure();
  }
}

struct FreeSlot {
  FreeSlot* next;
};

struct SizeClass {
  std::mutex lock;
  FreeSlot* free = nullptr;
  char* next = nullptr;  // the unused rest of the newest chunk
  char* end = nullptr;
  char* locked = nullptr;  // the newest chunk's pages below this were handed out (and locked)
};

class Pool {
 public:
  bool Start() {
    std::lock_guard<std::mutex> hold(chunk_lock_);
    if (base_.load() != nullptr) return true;
    void* range = mmap(nullptr, kPoolReserve, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return false;
    madvise(range, kPoolReserve, MADV_DONTDUMP);
    top_ = static_cast<char*>(range);
    base_.store(static_cast<char*>(range));
    return true;
  }

  bool Holds(const void* p) const {
    const char* base = base_.load(std::memory_order_acquire);
    const char* c = static_cast<const char*>(p);
    return base != nullptr && c >= base && c < base + kPoolReserve;
  }

  bool InUse() const { return base_.load(std::memory_order_acquire) != nullptr; }

  void* Take(std::size_t n) {
    const int c = ClassOf(n);
    const std::size_t slot = ClassSize(c);
    SizeClass& k = classes_[c];
    std::lock_guard<std::mutex> hold(k.lock);
    char* block = nullptr;
    if (k.free != nullptr) {
      block = reinterpret_cast<char*>(k.free);
      k.free = k.free->next;
      ASAN_POISON_MEMORY_REGION(block, slot);
    } else {
      if (k.next == nullptr || static_cast<std::size_t>(k.end - k.next) < slot) {
        const std::size_t size = ChunkSize(slot);
        char* chunk = NewChunk(size);
        if (chunk == nullptr) return nullptr;
        ASAN_POISON_MEMORY_REGION(chunk, size);
        k.next = chunk;
        k.end = chunk + size;
        k.locked = chunk;
      }
      block = k.next;
      k.next += slot;
      // The pages the block reaches into are locked as it is handed out.
      char* reach = ThePageEnd(k.next);
      if (reach > k.end) reach = k.end;
      if (reach > k.locked) {
        LockPoolPages(k.locked, static_cast<std::size_t>(reach - k.locked),
                      slot <= kKeyClassLargest);
        k.locked = reach;
      }
    }
    ASAN_UNPOISON_MEMORY_REGION(block, n);
    return block;
  }

  void Give(void* p, std::size_t n) {
    const int c = ClassOf(n);
    const std::size_t slot = ClassSize(c);
    SizeClass& k = classes_[c];
    char* block = static_cast<char*>(p);
    std::lock_guard<std::mutex> hold(k.lock);
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(FreeSlot));
    reinterpret_cast<FreeSlot*>(block)->next = k.free;
    k.free = reinterpret_cast<FreeSlot*>(block);
    ASAN_POISON_MEMORY_REGION(block + sizeof(FreeSlot), slot - sizeof(FreeSlot));
  }

 private:
  char* NewChunk(std::size_t size) {
    std::lock_guard<std::mutex> hold(chunk_lock_);
    char* base = base_.load();
    if (top_ == nullptr || static_cast<std::size_t>(base + kPoolReserve - top_) < size) return nullptr;
    char* chunk = top_;
    if (mprotect(chunk, size, PROT_READ | PROT_WRITE) != 0) return nullptr;
    top_ += size;
    // Left out of core files now; locked page by page as blocks are handed
    // out.
    madvise(chunk, size, MADV_DONTDUMP);
    return chunk;
  }

  std::atomic<char*> base_{nullptr};
  std::mutex chunk_lock_;
  char* top_ = nullptr;  // where the next chunk starts
  SizeClass classes_[kClasses];
};

Pool& ThePool() {
  // Never destroyed: blocks may be given back during the process's exit.
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

bool ProtectSecretPages(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return false;
  madvise(p, n, MADV_DONTDUMP);
  if (LockPages(p, n)) return true;
  NoteLockFailure();
  return false;
}

bool SecretLockFailed() { return g_lock_failed.load(std::memory_order_relaxed); }

bool TakeSecretLockFailure() {
  if (!g_lock_failed.load(std::memory_order_relaxed)) return false;
  return !g_lock_failure_told.exchange(true);
}

std::size_t SecretPoolLockedBytes() { return g_pool_locked.load(std::memory_order_relaxed); }

void* MapSecretPages(std::size_t size, std::size_t* mapped) {
  if (size == 0 || mapped == nullptr || size > SIZE_MAX / 2) return nullptr;
  const std::size_t length = RoundToPages(size);
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  if (ProtectSecretPages(pages, length)) {
    std::lock_guard<std::mutex> hold(LockedMapsLock());
    LockedMaps().emplace_back(pages, length);
    g_pages_locked.fetch_add(length, std::memory_order_relaxed);
  }
  *mapped = length;
  return pages;
}

void UnmapSecretPages(void* pages, std::size_t mapped) {
  if (pages == nullptr || mapped == 0) return;
  {
    std::lock_guard<std::mutex> hold(LockedMapsLock());
    auto& maps = LockedMaps();
    for (std::size_t i = 0; i < maps.size(); ++i) {
      if (maps[i].first != pages) continue;
      g_pages_locked.fetch_sub(maps[i].second, std::memory_order_relaxed);
      maps[i] = maps.back();
      maps.pop_back();
      break;
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(pages, mapped);
  munmap(pages, mapped);
}

bool UseSecretPool() { return ThePool().Start(); }

bool SecretPoolInUse() { return ThePool().InUse(); }

bool SecretPoolHolds(const void* p) { return ThePool().Holds(p); }

void* SecretAlloc(std::size_t n) {
  if (n == 0) n = 1;
  if (n > kSecretPoolLargest) {
    std::size_t mapped = 0;
    void* pages = MapSecretPages(n, &mapped);
    if (pages != nullptr) ASAN_POISON_MEMORY_REGION(static_cast<char*>(pages) + n, mapped - n);
    return pages;
  }
  Pool& pool = ThePool();
  if (pool.InUse()) {
    void* block = pool.Take(n);
    if (block != nullptr) return block;
  }
  // Before the switch, or when the pool's range is used up.
  return std::malloc(n);
}

void SecretFree(void* block, std::size_t n) {
  if (block == nullptr) return;
  if (n == 0) n = 1;
  if (n > kSecretPoolLargest) {
    UnmapSecretPages(block, RoundToPages(n));
    return;
  }
  Pool& pool = ThePool();
  if (pool.Holds(block)) {
    pool.Give(block, n);
  } else {
    std::free(block);
  }
}
