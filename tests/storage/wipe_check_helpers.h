// FreeWatch: observes, from inside the allocator, the bytes of one block at
// the moment it is freed, so a test can tell whether its owner zeroed the
// block first. Works in sanitizer builds (through the sanitizer allocator's
// free hook); elsewhere Available() is false and tests skip.
#ifndef TULMORA_TESTS_STORAGE_WIPE_CHECK_HELPERS_H
#define TULMORA_TESTS_STORAGE_WIPE_CHECK_HELPERS_H

#include <cstddef>

class FreeWatch {
 public:
  static bool Available();
  // Watches block, whose first n bytes (at most 4096) are checked when it is
  // freed. One watch at a time.
  FreeWatch(const void* block, size_t n);
  ~FreeWatch();
  FreeWatch(const FreeWatch&) = delete;
  FreeWatch& operator=(const FreeWatch&) = delete;

  bool Freed() const;
  // Whether all n bytes were zero when the block was freed.
  bool WasZero() const;
};

#endif  // TULMORA_TESTS_STORAGE_WIPE_CHECK_HELPERS_H
