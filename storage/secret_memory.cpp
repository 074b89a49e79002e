#include "storage/secret_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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

std::size_t ChunkSize(std::size_t slot) {
  const std::size_t eight = 8 * slot;
  return RoundToPages(eight > kSmallestChunk ? eight : kSmallestChunk);
}

bool LockPages(void* p, std::size_t n) {
  if (syscall(SYS_mlock2, p, n, MLOCK_ONFAULT) == 0) return true;
  // Kernels without mlock2 lock the whole range at once.
  return errno == ENOSYS && mlock(p, n) == 0;
}

struct FreeSlot {
  FreeSlot* next;
};

struct SizeClass {
  std::mutex lock;
  FreeSlot* free = nullptr;
  char* next = nullptr;  // the unused rest of the newest chunk
  char* end = nullptr;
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
      }
      block = k.next;
      k.next += slot;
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
    ProtectSecretPages(chunk, size);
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
  return LockPages(p, n);
}

void* MapSecretPages(std::size_t size, std::size_t* mapped) {
  if (size == 0 || mapped == nullptr || size > SIZE_MAX / 2) return nullptr;
  const std::size_t length = RoundToPages(size);
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  ProtectSecretPages(pages, length);
  *mapped = length;
  return pages;
}

void UnmapSecretPages(void* pages, std::size_t mapped) {
  if (pages == nullptr || mapped == 0) return;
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
