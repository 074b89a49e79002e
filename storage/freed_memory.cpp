#include "storage/freed_memory.h"

#include <atomic>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TULMORA_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULMORA_ASAN_ALLOCATOR 1
#endif
#endif

#ifdef TULMORA_ASAN_ALLOCATOR
#include <mutex>

// The sanitizer allocator's interface (not every compiler ships its header).
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#else
#include <dlfcn.h>
#include <malloc.h>
#endif

namespace {

std::atomic<bool> wiping{false};
std::atomic<FreedBlockObserver> observer{nullptr};
std::atomic<void*> observer_context{nullptr};

bool Watching() {
  return wiping.load(std::memory_order_relaxed) ||
         observer.load(std::memory_order_relaxed) != nullptr;
}

// Shows the block to the observer, then wipes it when wiping is on.
void Examine(void* block, std::size_t size, bool wipe_allowed) {
  if (FreedBlockObserver watch = observer.load(std::memory_order_acquire)) {
    watch(block, size, observer_context.load(std::memory_order_acquire));
  }
  if (wipe_allowed && wiping.load(std::memory_order_relaxed)) explicit_bzero(block, size);
}

}  // namespace

#ifdef TULMORA_ASAN_ALLOCATOR

namespace {

void OnMalloc(const volatile void*, std::size_t) {}

// Runs before the allocator quarantines the block: it is still the
// caller's, and whole.
void OnFree(const volatile void* block) {
  if (block == nullptr || !Watching()) return;
  void* p = const_cast<void*>(block);
  Examine(p, __sanitizer_get_allocated_size(p), true);
}

void InstallHooks() {
  static std::once_flag once;
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
}

}  // namespace

void StartWipingFreedMemory() {
  InstallHooks();
  wiping.store(true);
}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  InstallHooks();
  observer_context.store(context);
  observer.store(watch);
}

#else  // the C library's allocator

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, std::size_t);

// Where blocks go on: the next free() and realloc() after the program's
// own in the search order (a preloaded library's, else the C library's).
std::atomic<FreeFunction> next_free{&__libc_free};
std::atomic<ReallocFunction> next_realloc{&__libc_realloc};
// Whether the blocks are the C library's (no other allocator was
// preloaded): its block layout is what the wipe relies on.
bool c_library_allocator = false;

// glibc keeps a block's size word just before it; bit 1 of that word marks
// a block that was mapped by itself and is unmapped when freed.
bool MappedAlone(const void* block) {
  return (reinterpret_cast<const std::size_t*>(block)[-1] & 2u) != 0;
}

// Runs as the program is loaded, before the libraries' own start-up code,
// so that no block reaches the wrong free().
void FindNextAllocator(int, char**, char**) {
  if (void* f = dlsym(RTLD_NEXT, "free")) next_free.store(reinterpret_cast<FreeFunction>(f));
  if (void* r = dlsym(RTLD_NEXT, "realloc")) {
    next_realloc.store(reinterpret_cast<ReallocFunction>(r));
  }
  c_library_allocator = dlsym(RTLD_NEXT, "malloc") == reinterpret_cast<void*>(&__libc_malloc);
}

__attribute__((section(".preinit_array"), used)) void (*find_next_allocator)(int, char**, char**) =
    &FindNextAllocator;

}  // namespace

extern "C" __attribute__((visibility("default"))) void free(void* block) {
  if (block != nullptr && Watching() && c_library_allocator) {
    Examine(block, malloc_usable_size(block), !MappedAlone(block));
  }
  next_free.load(std::memory_order_relaxed)(block);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
  ReallocFunction next = next_realloc.load(std::memory_order_relaxed);
  if (block == nullptr || !Watching() || !c_library_allocator || MappedAlone(block)) {
    return next(block, size);
  }
  if (size == 0) {
    // The C library frees the block and returns null.
    free(block);
    return nullptr;
  }
  const std::size_t have = malloc_usable_size(block);
  if (size <= have) {
    // Shrinks in place; the tail goes back to the allocator.
    if (wiping.load(std::memory_order_relaxed)) {
      explicit_bzero(static_cast<char*>(block) + size, have - size);
    }
    return next(block, size);
  }
  // Grows into a new block, so that the old one is seen and wiped as freed.
  void* grown = malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, have);
  free(block);
  return grown;
}

void StartWipingFreedMemory() {
  // Another allocator's blocks are left to it.
  if (c_library_allocator) wiping.store(true);
}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  observer_context.store(context);
  observer.store(watch);
}

#endif

bool WipingFreedMemory() { return wiping.load(); }
