/*
 * Implements FreeWatch through global atomics that the sanitizer allocator's free hook reads. The
 * constructor records one block and how many bytes to check. OnFree compares each freed pointer
 * with that block; on a match it records whether those bytes were all zero, marks the block freed
 * and stops watching it. Without AddressSanitizer no hook is built, so Available() is false.
 */
#include "tests/storage/wipe_check_helpers.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define TULMORA_HAVE_FREE_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULMORA_HAVE_FREE_HOOK 1
#endif
#endif

#ifdef TULMORA_HAVE_FREE_HOOK
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#endif

namespace {

std::atomic<const void*> g_block{nullptr};
std::atomic<size_t> g_size{0};
std::atomic<bool> g_freed{false};
std::atomic<bool> g_zero{false};

#ifdef TULMORA_HAVE_FREE_HOOK
void OnFree(const volatile void* p) {
  // Null frees and frees of any other block return at once.
  if (p == nullptr || p != g_block.load()) return;
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(p);
  bool zero = true;
  const size_t n = g_size.load();
  for (size_t i = 0; i < n; ++i) zero = zero && bytes[i] == 0;
  g_zero.store(zero);
  g_freed.store(true);
  // Clearing the watched block means a later block given the same address is not checked again.
  g_block.store(nullptr);
}

void OnMalloc(const volatile void*, size_t) {}

bool InstallHook() {
  // The allocator takes both hooks or none.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}
#endif

}  // namespace

bool FreeWatch::Available() {
#ifdef TULMORA_HAVE_FREE_HOOK
  return InstallHook();
#else
  return false;
#endif
}

FreeWatch::FreeWatch(const void* block, size_t n) {
  g_freed.store(false);
  g_zero.store(false);
  g_size.store(n > 4096 ? 4096 : n);
  g_block.store(block);
}

FreeWatch::~FreeWatch() { g_block.store(nullptr); }

bool FreeWatch::Freed() const { return g_freed.load(); }

bool FreeWatch::WasZero() const { return g_zero.load(); }
