// The cache of opened cell texts: a hit gives exactly what opening the cell
// gives, only for the same sealed bytes and key; a set's older entry makes
// room; another key or a drop empties it.
#include "securedb/format/cell_text_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "securedb/format/db_string.h"
#include "tests/securedb/v2_test_database.h"

namespace {

class CellTextCacheTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    DropCellTextCache();
    key_ = v2test::MakeKey(0x21, 3, 0x40);
    other_ = v2test::MakeKey(0x77, 5, 0x40);
  }
  void TearDown() override {
    DropCellTextCache();
    TempDirTest::TearDown();
  }

  DBString Sealed(const std::string& text) {
    DBString c;
    int error = 0;
    c.Encrypt(key_, error, text.c_str(), static_cast<std::uint32_t>(text.size()));
    return c;
  }
  void Remember(const DBString& c, const std::string& text, const SecureBuffer& key) {
    RememberCellText(key, c.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<std::uint32_t>(text.size()));
  }
  // The cached text, or "(miss)".
  std::string Look(const DBString& c, const SecureBuffer& key) {
    unsigned char text[kCellSize];
    std::memset(text, 0xEE, sizeof(text));
    std::uint32_t length = 0;
    if (!LookUpCellText(key, c.data(), text, &length)) return "(miss)";
    EXPECT_EQ(text[length], 0);
    return std::string(reinterpret_cast<const char*>(text), length);
  }

  SecureBuffer key_;
  SecureBuffer other_;
};

TEST_F(CellTextCacheTest, HitsGiveTheRememberedTextForTheSameCellAndKeyOnly) {
  // Twice as many cells as entries: the later half stays, every hit right.
  const std::size_t n = 2 * kCellTextCacheEntries;
  std::vector<DBString> cells;
  for (std::size_t i = 0; i < n; ++i) cells.push_back(Sealed("text " + std::to_string(i)));
  EXPECT_FALSE(CellTextCacheHolds(key_));
  for (std::size_t i = 0; i < n; ++i) Remember(cells[i], "text " + std::to_string(i), key_);
  EXPECT_TRUE(CellTextCacheHolds(key_));
  std::size_t hits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string got = Look(cells[i], key_);
    if (got == "(miss)") continue;
    ASSERT_EQ(got, "text " + std::to_string(i));
    ++hits;
  }
  EXPECT_GT(hits, kCellTextCacheEntries / 2);
  EXPECT_LE(hits, kCellTextCacheEntries);
  // The last cell remembered is always there; not for another key, nor for
  // a cell of the same text sealed again (other bytes).
  EXPECT_EQ(Look(cells[n - 1], key_), "text " + std::to_string(n - 1));
  EXPECT_EQ(Look(cells[n - 1], other_), "(miss)");
  EXPECT_EQ(Look(Sealed("text " + std::to_string(n - 1)), key_), "(miss)");
}

TEST_F(CellTextCacheTest, AnotherKeyOrADropEmptiesTheCacheAndItFillsAgain) {
  const DBString a = Sealed("alpha");
  const DBString b = Sealed("beta");
  Remember(a, "alpha", key_);
  Remember(b, "beta", key_);
  EXPECT_EQ(Look(a, key_), "alpha");
  // Remembering under another key empties what the first key left.
  Remember(a, "alpha as other", other_);
  EXPECT_FALSE(CellTextCacheHolds(key_));
  EXPECT_EQ(Look(b, key_), "(miss)");
  EXPECT_EQ(Look(b, other_), "(miss)");
  EXPECT_EQ(Look(a, other_), "alpha as other");
  DropCellTextCache();
  EXPECT_EQ(Look(a, other_), "(miss)");
  // Used again after a drop and after emptying, many times over.
  for (int round = 0; round < 3; ++round) {
    Remember(a, "alpha", key_);
    EXPECT_EQ(Look(a, key_), "alpha");
    Remember(b, "beta", other_);
    EXPECT_EQ(Look(b, other_), "beta");
    EXPECT_EQ(Look(a, key_), "(miss)");
  }
}

}  // namespace
