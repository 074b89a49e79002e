// Backing memory ahead of use changes no byte: what was written stays,
// fresh memory still reads zero, and ranges of any size or alignment (none
// at all included) are taken.
#include "storage/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

TEST(PrefaultTest, BackingAheadKeepsEveryByte) {
  const std::size_t n = 3 * 65536 + 123;
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);
  const std::vector<unsigned char> before = bytes;
  // Unaligned starts and ends, a range inside one page, the whole block.
  PrefaultForWrite(bytes.data() + 5, 100);
  PrefaultForWrite(bytes.data() + 4097, n - 9000);
  PrefaultForWrite(bytes.data(), n);
  PrefaultForWrite(nullptr, 4096);
  PrefaultForWrite(bytes.data(), 0);
  EXPECT_TRUE(bytes == before);
}

TEST(PrefaultTest, FreshMemoryBackedAheadReadsZero) {
  const std::size_t n = 64 * 4096;
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* b = static_cast<unsigned char*>(p);
  b[4096 * 3] = 0x5A;  // one page backed already
  PrefaultForWrite(p, n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(b[i], i == 4096 * 3 ? 0x5A : 0) << i;
  }
  munmap(p, n);
}

}  // namespace
