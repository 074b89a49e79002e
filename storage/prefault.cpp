/*
 * Asks the kernel through madvise to populate, for writing, the whole pages inside a range in one
 * call.
 */
#include "storage/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void PrefaultForWrite(void* p, std::size_t n) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (p == nullptr || n == 0 || page == 0) return;
  // Start rounds up and end rounds down, so only whole pages are asked for: with 4096-byte pages,
  // p 100 and n 8192 give 4096 to 8192.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
  if (end <= start) return;
  // Populating writes nothing: pages already backed keep their contents.
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}
