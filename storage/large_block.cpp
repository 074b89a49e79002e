#include "storage/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "storage/secret_memory.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* MapLargeBlock(std::size_t size, std::size_t* mapped, bool secret) {
  if (size == 0 || mapped == nullptr || size > SIZE_MAX / 2) return nullptr;
  const std::size_t length = (size + kLargeBlockUnit - 1) / kLargeBlockUnit * kLargeBlockUnit;
  // One unit more than needed, so that an aligned run lies inside; the
  // ends around it are given back.
  void* raw = ::mmap(nullptr, length + kLargeBlockUnit, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kLargeBlockUnit - 1) & ~(std::uintptr_t{kLargeBlockUnit} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + length;
  const std::uintptr_t end = start + length + kLargeBlockUnit;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  void* block = reinterpret_cast<void*>(aligned);
  // Only a hint: without huge pages the block works the same.
  ::madvise(block, length, MADV_HUGEPAGE);
  if (secret) ProtectSecretPages(block, length);
  *mapped = length;
  return block;
}

void UnmapLargeBlock(void* block, std::size_t mapped) {
  if (block != nullptr && mapped != 0) ::munmap(block, mapped);
}

void PrefaultForWrite(void* p, std::size_t n) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (p == nullptr || n == 0 || page == 0) return;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
  if (end <= start) return;
  // Populating writes nothing: pages already backed keep their contents.
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}
