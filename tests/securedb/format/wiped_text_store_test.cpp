// The opening's text store keeps opened field texts in secret memory: left
// out of core files, and locked in RAM where the limit allows (root, as in
// CI, has none).
#include "securedb/format/wiped_text_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/memory_map.h"

namespace {

TEST(WipedTextStore, TextsLieInSecretMemory) {
  WipedTextStore store;
  const std::string first = "opened password";
  const std::uint32_t a = store.Add(reinterpret_cast<const unsigned char*>(first.data()),
                                    static_cast<std::uint32_t>(first.size()));
  ASSERT_NE(a, WipedTextStore::kNoText);
  // Enough texts to need a second block.
  const std::string filler(60000, 'f');
  std::uint32_t last = a;
  for (int i = 0; i < 40; ++i) {
    last = store.Add(reinterpret_cast<const unsigned char*>(filler.data()),
                     static_cast<std::uint32_t>(filler.size()));
    ASSERT_NE(last, WipedTextStore::kNoText);
  }
  ASSERT_GE(last / WipedTextStore::kBlock, 1u);
  EXPECT_STREQ(store.Get(a), first.c_str());
  EXPECT_TRUE(LeftOutOfCores(store.Get(a)));
  EXPECT_TRUE(LeftOutOfCores(store.Get(last)));
  if (geteuid() == 0) {
    EXPECT_TRUE(LockedInRam(store.Get(a)));
    EXPECT_TRUE(LockedInRam(store.Get(last)));
  }
}

}  // namespace
