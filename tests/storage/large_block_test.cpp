// Large blocks: whole aligned units, writable, given back once; and backing
// memory ahead of use changes no byte.
#include "storage/large_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

TEST(LargeBlockTest, BlocksAreWholeAlignedUnitsThatHoldWhatIsWritten) {
  for (const std::size_t size : {std::size_t{1}, kLargeBlockUnit - 1, kLargeBlockUnit,
                                 kLargeBlockUnit + 1, 3 * kLargeBlockUnit + 12345}) {
    SCOPED_TRACE(size);
    std::size_t mapped = 0;
    auto* p = static_cast<unsigned char*>(MapLargeBlock(size, &mapped));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kLargeBlockUnit, 0u);
    EXPECT_GE(mapped, size);
    EXPECT_EQ(mapped % kLargeBlockUnit, 0u);
    EXPECT_LT(mapped - size, kLargeBlockUnit);
    // Fresh memory reads zero; every byte of the mapping can be written.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[mapped - 1], 0);
    std::memset(p, 0x5A, mapped);
    EXPECT_EQ(p[mapped / 2], 0x5A);
    UnmapLargeBlock(p, mapped);
  }
  std::size_t mapped = 7;
  EXPECT_EQ(MapLargeBlock(0, &mapped), nullptr);
  UnmapLargeBlock(nullptr, 0);
}

TEST(LargeBlockTest, AnOwnedBlockMovesAndIsGivenBackOnce) {
  LargeBlock a(100000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.size(), kLargeBlockUnit);
  a.data()[99999] = 7;
  unsigned char* const at = a.data();
  LargeBlock b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.data(), at);
  EXPECT_EQ(b.data()[99999], 7);
  LargeBlock c(5);
  c = std::move(b);  // c's own block is given back
  EXPECT_EQ(c.data(), at);
  c = LargeBlock();
  EXPECT_FALSE(c);
}

TEST(LargeBlockTest, BackingAheadKeepsEveryByte) {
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

  // Fresh memory backed ahead still reads zero; a page written before keeps
  // its byte.
  const std::size_t m = 64 * 4096;
  void* p = mmap(nullptr, m, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* b = static_cast<unsigned char*>(p);
  b[4096 * 3] = 0x5A;
  PrefaultForWrite(p, m);
  for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(b[i], i == 4096 * 3 ? 0x5A : 0) << i;
  munmap(p, m);
}

}  // namespace
