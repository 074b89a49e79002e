// Sees, from inside the allocator, the bytes of one watched block at the
// moment it is freed, so a test can tell whether its owner zeroed the block
// first. Works in sanitizer builds (through the sanitizer allocator's hooks);
// elsewhere FreeHookAvailable() is false and tests skip.
#ifndef TULMORA_TESTS_SECUREDB_FREE_WATCH_H
#define TULMORA_TESTS_SECUREDB_FREE_WATCH_H

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TULMORA_SECUREDB_FREE_HOOK 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#endif

namespace free_watch {

// The watched block (null when none), how many of its bytes are checked,
// and what was seen when it was freed.
inline std::atomic<const void*> g_watched{nullptr};
inline std::atomic<size_t> g_watched_size{0};
inline std::atomic<bool> g_watched_freed{false};
inline std::atomic<bool> g_watched_zero{false};

#ifdef TULMORA_SECUREDB_FREE_HOOK
inline void OnFree(const volatile void* p) {
  if (p == nullptr || p != g_watched.load()) return;
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(p);
  bool zero = true;
  for (size_t i = 0; i < g_watched_size.load(); ++i) zero = zero && bytes[i] == 0;
  g_watched_zero.store(zero);
  g_watched_freed.store(true);
  g_watched.store(nullptr);
}
inline void OnMalloc(const volatile void*, size_t) {}
#endif

// Installs the hooks once per process; whether they are in place.
inline bool FreeHookAvailable() {
#ifdef TULMORA_SECUREDB_FREE_HOOK
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
#else
  return false;
#endif
}

// Watches block, whose first n bytes are checked when it is freed. One
// watch at a time.
inline void Watch(const void* block, size_t n) {
  g_watched_freed.store(false);
  g_watched_zero.store(false);
  g_watched_size.store(n);
  g_watched.store(block);
}

}  // namespace free_watch

#endif  // TULMORA_TESTS_SECUREDB_FREE_WATCH_H
