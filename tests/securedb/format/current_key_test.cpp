// The process-wide cell state: the current key, the last cell error, the
// case mode, the v1 encryption mode and the guards that put them back.
#include "securedb/format/current_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

// Builds a string from exactly length() bytes, so embedded zeros survive; a buffer with no data
// and length zero compares as the empty text.
std::string KeyText(const SecureBuffer& key) {
  return std::string(key.chars() != nullptr ? key.chars() : "", key.length());
}

// Loads the text's bytes without the closing zero: Key("short") has length 5, which the wipe check
// in SetAndWipe counts on.
SecureBuffer Key(const char* text) {
  SecureBuffer b;
  b.Load(text, static_cast<std::uint32_t>(std::strlen(text)));
  return b;
}

class CurrentKeyTest : public crypto_test::CryptoTest {
 protected:
  // Every test starts with no key, case-sensitive comparison and no last cell error, whatever an
  // earlier test left behind.
  void SetUp() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    SetLastCellError(0);
  }
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    // Tests that change the v1 encryption mode must not pass it on to later tests.
    SetCellEncryptionMode(kDefaultCellEncryptionMode);
  }
};

TEST_F(CurrentKeyTest, StartsEmptyAndCaseSensitive) {
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
  EXPECT_FALSE(CellCompareIgnoresCase());
  EXPECT_EQ(CellEncryptionMode(), 3);
}

TEST_F(CurrentKeyTest, SetAndWipe) {
  ASSERT_EQ(SetCurrentDatabaseKey(Key("first database key")), 1);
  EXPECT_EQ(KeyText(CurrentDatabaseKey()), "first database key");
  // The old block and its capacity are kept so that, if the shorter key reuses the same block, its
  // tail can be checked.
  const unsigned char* block = CurrentDatabaseKey().data();
  const std::uint32_t capacity = CurrentDatabaseKey().capacity();

  ASSERT_EQ(SetCurrentDatabaseKey(Key("short")), 1);
  EXPECT_EQ(KeyText(CurrentDatabaseKey()), "short");
  // The longer old key's bytes past the new one are gone, not left behind.
  if (CurrentDatabaseKey().data() == block) {
    // Index 5 is the length of "short"; every byte from there to the capacity must have been
    // zeroed.
    for (std::uint32_t i = 5; i < capacity; ++i) EXPECT_EQ(block[i], 0) << i;
  }

  // Installing the current key over itself keeps it.
  ASSERT_EQ(SetCurrentDatabaseKey(CurrentDatabaseKey()), 1);
  EXPECT_EQ(KeyText(CurrentDatabaseKey()), "short");

  WipeCurrentDatabaseKey();
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
  // A wiped key may keep its block or release it; bytes are only checked while a block remains.
  if (CurrentDatabaseKey().data() != nullptr) {
    for (std::uint32_t i = 0; i < CurrentDatabaseKey().capacity(); ++i)
      EXPECT_EQ(CurrentDatabaseKey().data()[i], 0) << i;
  }
}

TEST_F(CurrentKeyTest, EncryptionModeTakesOnlyOneToThree) {
  for (int bad : {0, -1, 4, 256}) {
    // A rejected mode returns 0 and leaves the mode at 3 untouched.
    EXPECT_EQ(SetCellEncryptionMode(bad), 0) << bad;
    EXPECT_EQ(CellEncryptionMode(), 3);
  }
  for (int good : {1, 2, 3}) {
    EXPECT_EQ(SetCellEncryptionMode(good), 1);
    EXPECT_EQ(CellEncryptionMode(), good);
  }
}

// A function that leaves early while a guard holds another key.
int WorkWithKey(const SecureBuffer& key, bool leave_early, std::string* seen, bool* ignored) {
  // A guard given only a key also switches to case-insensitive comparison, as the caller checks; a
  // guard that is not ok() makes this return -1, which the test's EXPECT_GE catches.
  CurrentKeyGuard guard(key);
  if (!guard.ok()) return -1;
  *seen = KeyText(CurrentDatabaseKey());
  *ignored = CellCompareIgnoresCase();
  if (leave_early) return 1;
  // Changing the mode after the guard checks that the guard restores the saved mode rather than
  // just undoing its own change.
  SetCellCompareIgnoreCase(false);  // the work may change the mode too
  return 0;
}

TEST_F(CurrentKeyTest, GuardPutsKeyAndCaseModeBackOnEveryPath) {
  ASSERT_EQ(SetCurrentDatabaseKey(Key("document A key")), 1);
  for (bool early : {true, false}) {
    SCOPED_TRACE(early);
    std::string seen;
    bool ignored = false;
    EXPECT_GE(WorkWithKey(Key("document B key"), early, &seen, &ignored), 0);
    EXPECT_EQ(seen, "document B key");
    EXPECT_TRUE(ignored);
    EXPECT_EQ(KeyText(CurrentDatabaseKey()), "document A key");
    EXPECT_FALSE(CellCompareIgnoresCase());
  }
}

TEST_F(CurrentKeyTest, GuardsNest) {
  ASSERT_EQ(SetCurrentDatabaseKey(Key("outer key 123")), 1);
  SetCellCompareIgnoreCase(true);
  {
    // A false second argument installs the key with case-sensitive comparison; the inner guard,
    // without it, turns ignore-case on, and each scope exit restores the level above.
    CurrentKeyGuard a(Key("middle key 456"), false);
    EXPECT_FALSE(CellCompareIgnoresCase());
    {
      CurrentKeyGuard b(Key("inner key 789"));
      EXPECT_EQ(KeyText(CurrentDatabaseKey()), "inner key 789");
      EXPECT_TRUE(CellCompareIgnoresCase());
    }
    EXPECT_EQ(KeyText(CurrentDatabaseKey()), "middle key 456");
    EXPECT_FALSE(CellCompareIgnoresCase());
  }
  EXPECT_EQ(KeyText(CurrentDatabaseKey()), "outer key 123");
  EXPECT_TRUE(CellCompareIgnoresCase());
}

TEST_F(CurrentKeyTest, GuardWithoutKeyRestoresAfterAnOperationSwitchedIt) {
  ASSERT_EQ(SetCurrentDatabaseKey(Key("original key")), 1);
  {
    // With no key the guard changes nothing on entry; it only saves the state and puts it back
    // when the scope ends.
    CurrentKeyGuard guard;
    EXPECT_EQ(KeyText(CurrentDatabaseKey()), "original key");
    SetCurrentDatabaseKey(Key("switched key"));
    SetCellCompareIgnoreCase(true);
  }
  EXPECT_EQ(KeyText(CurrentDatabaseKey()), "original key");
  EXPECT_FALSE(CellCompareIgnoresCase());

  // An empty current key is restored as empty.
  WipeCurrentDatabaseKey();
  {
    CurrentKeyGuard guard(Key("temporary key"));
    EXPECT_EQ(KeyText(CurrentDatabaseKey()), "temporary key");
  }
  // The saved empty key comes back with length zero.
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
}

TEST_F(CurrentKeyTest, CaseModeGuard) {
  {
    // The default case guard turns ignore-case on; given false it turns it off; either way the
    // earlier mode returns.
    CellCaseModeGuard guard;
    EXPECT_TRUE(CellCompareIgnoresCase());
  }
  EXPECT_FALSE(CellCompareIgnoresCase());
  SetCellCompareIgnoreCase(true);
  {
    CellCaseModeGuard guard(false);
    EXPECT_FALSE(CellCompareIgnoresCase());
  }
  EXPECT_TRUE(CellCompareIgnoresCase());
}

TEST_F(CurrentKeyTest, CellsUseTheKeyTheGuardInstalled) {
  // Only the first bytes are set; changing master[1] gives a second, different key blob from the
  // same id.
  unsigned char master[32] = {7};
  unsigned char id[16] = {9};
  SecureBuffer a_key, b_key;
  ASSERT_EQ(BuildKeyBlob(master, id, a_key), 1);
  master[1] = 1;
  ASSERT_EQ(BuildKeyBlob(master, id, b_key), 1);

  ASSERT_EQ(SetCurrentDatabaseKey(a_key), 1);
  DBString b_cell;
  {
    CurrentKeyGuard guard(b_key);
    // SetString seals with whatever key is current, here the guard's b_key.
    ASSERT_EQ(b_cell.SetString("Title in B"), 1);
    EXPECT_FALSE(b_cell.IsNull());
  }
  // Back under A's key the cell of B does not open.
  EXPECT_TRUE(b_cell.IsNull());
  EXPECT_EQ(LastCellError(), AES_ERROR_AUTH_FAILED);
  {
    CurrentKeyGuard guard(b_key);
    char text[kCellSize];
    EXPECT_STREQ(b_cell.GetString(text), "Title in B");
  }
  // The last cell error is the work's, not put back.
  EXPECT_EQ(LastCellError(), 0);
}

}  // namespace
