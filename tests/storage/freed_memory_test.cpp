// The process-wide wipe of freed heap memory: a block freed (by free(),
// operator delete, or a realloc that moves it) no longer holds what it
// held, anywhere in the process; the observer sees each block as it was.
#include "storage/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/secret_scan.h"

namespace {

// A heap block holding the secret (as UTF-8, UTF-16 or UTF-32 text) that
// the caller then lets go of.
void* BlockWith(const secretmem::SecretSet& set, std::size_t secret, std::size_t unit,
                std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  std::memset(block, 0x20, size);
  for (std::size_t i = 0; i < set.Length(secret); ++i) {
    block[8 + i * unit] = static_cast<unsigned char>(set.Text(secret)[i]);
    if (unit > 1) std::memset(block + 8 + i * unit + 1, 0, unit - 1);
  }
  return block;
}

TEST(FreedMemoryTest, TheObserverSeesEveryFreedBlockHoldingASecret) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t secret = set.Add("", 20);
  secretmem::FreedSecretCount freed(set);
  freed.Start();
  std::free(BlockWith(set, secret, 1, 64));
  std::free(BlockWith(set, secret, 2, 200));
  std::free(BlockWith(set, secret, 4, 300));
  std::free(std::realloc(BlockWith(set, secret, 1, 48), 5000));
  {
    std::string copy(set.Text(secret), set.Length(secret));
    copy += std::string(64, '-');
  }
  std::free(std::malloc(64));
  freed.Stop();
  // Five blocks, and the realloc's old block: the string's first block is
  // a copy too when it grows.
  EXPECT_GE(freed.count(), 6u);
}

// Copies freed in every way the process frees memory, in the three
// encodings; with the wipe started none of them stays anywhere.
TEST(FreedMemoryTest, FreedCopiesAreGoneFromTheProcessOnceWipingStarted) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t a = set.Add("", 24);
  const std::size_t b = set.Add("", 30);
  StartWipingFreedMemory();
  EXPECT_TRUE(WipingFreedMemory());

  // free() of small blocks (kept by the allocator for reuse), of a large
  // one, and of text in each encoding.
  for (std::size_t unit : {1u, 2u, 4u}) std::free(BlockWith(set, a, unit, 40 * unit));
  std::free(BlockWith(set, b, 1, 300000));
  // A realloc that grows and moves, and one that shrinks.
  void* moved = std::realloc(BlockWith(set, b, 2, 80), 100000);
  std::free(moved);
  void* shrunk = std::realloc(BlockWith(set, b, 1, 4000), 16);
  std::free(shrunk);
  // operator delete, and a string that grows (its first block is freed).
  {
    std::string text(set.Text(a), set.Length(a));
    text.append(100, '-');
    text.append(1000, '-');
    std::vector<std::wstring> wide;
    wide.emplace_back(set.Text(b), set.Text(b) + set.Length(b));
  }

  const auto found = set.ScanProcess();
  EXPECT_TRUE(found.empty()) << secretmem::Describe(found);
}

// The control: a copy that is still held is found, so the scan above
// would have seen one.
TEST(FreedMemoryTest, ALiveCopyIsFound) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t a = set.Add("", 24);
  StartWipingFreedMemory();
  std::unique_ptr<std::string> live(new std::string(set.Text(a) + 6, 14));
  const auto found = set.ScanProcess();
  ASSERT_EQ(found.size(), 1u) << secretmem::Describe(found);
  EXPECT_NE(found[0].what.find("UTF-8, 14 of 24"), std::string::npos) << found[0].what;
  explicit_bzero(live->data(), live->size());
}

}  // namespace
