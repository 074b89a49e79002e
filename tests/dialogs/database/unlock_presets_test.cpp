// What the unlock dialog takes from a database's recent-files entry.
#include "dialogs/database/unlock_presets.h"

#include <gtest/gtest.h>

namespace {

// Builds a recent-files entry with a fixed path and every per-method field taken from the
// arguments, so each test varies only the method name and the values.
RecentFileEntry Entry(const char* method, const char* key_file, const char* user, const char* slot,
                      const char* cert, const char* mlkem) {
  RecentFileEntry e;
  e.path = "/d/vault.ehd";
  e.method = method;
  e.key_file = key_file;
  e.username = user;
  e.slot = slot;
  e.cert_id = cert;
  e.mlkem_key_file = mlkem;
  return e;
}

// Only the four exact names map to a method; any other name, including a different capitalisation,
// returns the fallback argument, so "fingerprint" with 2 gives 2. An entry with an unknown method
// keeps the fallback and fills no optional field even though it holds values, and a null entry
// also yields the fallback.
TEST(UnlockPresetsTest, MethodNamesAndUnknownNamesKeepTheMethod) {
  EXPECT_EQ(UnlockMethodOfName("password", 3), kUnlockWithPassword);
  EXPECT_EQ(UnlockMethodOfName("key-file", 0), kUnlockWithKeyFile);
  EXPECT_EQ(UnlockMethodOfName("rsa-key", 0), kUnlockWithPrivateKey);
  EXPECT_EQ(UnlockMethodOfName("smartcard", 0), kUnlockWithSmartCard);
  EXPECT_EQ(UnlockMethodOfName("fingerprint", 2), 2);
  EXPECT_EQ(UnlockMethodOfName("Password", 1), 1);
  const RecentFileEntry unknown = Entry("fingerprint", "k", "u", "1", "c", "m");
  const UnlockPreset p = PresetFromRecentEntry(&unknown, kUnlockWithPassword);
  EXPECT_EQ(p.method, kUnlockWithPassword);
  EXPECT_FALSE(p.rsa_key_file || p.rsa_user || p.rsa_mlkem_file || p.key_file || p.card_user);
  EXPECT_EQ(PresetFromRecentEntry(nullptr, kUnlockWithKeyFile).method, kUnlockWithKeyFile);
}

// An empty value leaves its optional unset, as with the empty key file, except the RSA ML-KEM
// file, which is set to an empty string. A method fills only its own fields: the RSA entry sets no
// card field and the card entry no RSA or key-file field.
TEST(UnlockPresetsTest, EachMethodSetsItsOwnFieldsEmptyValuesLeaveFieldsButTheMlKemKey) {
  const RecentFileEntry key_file = Entry("key-file", "", "", "", "", "");
  UnlockPreset p = PresetFromRecentEntry(&key_file, kUnlockWithPassword);
  EXPECT_EQ(p.method, kUnlockWithKeyFile);
  EXPECT_FALSE(p.key_file);

  const RecentFileEntry rsa = Entry("rsa-key", "/k/ann.pem", "ann", "", "", "");
  p = PresetFromRecentEntry(&rsa, kUnlockWithPassword);
  EXPECT_EQ(p.method, kUnlockWithPrivateKey);
  EXPECT_EQ(*p.rsa_key_file, "/k/ann.pem");
  EXPECT_EQ(*p.rsa_user, "ann");
  ASSERT_TRUE(p.rsa_mlkem_file);
  EXPECT_EQ(*p.rsa_mlkem_file, "");
  EXPECT_FALSE(p.card_user || p.cert_id || p.card_mlkem_file);

  const RecentFileEntry card = Entry("smartcard", "", "cat", "2", "a1", "/k/q.pem");
  p = PresetFromRecentEntry(&card, kUnlockWithPassword);
  EXPECT_EQ(p.method, kUnlockWithSmartCard);
  EXPECT_EQ(*p.card_user, "cat");
  EXPECT_EQ(*p.cert_id, "a1");
  EXPECT_EQ(*p.card_mlkem_file, "/k/q.pem");
  EXPECT_FALSE(p.rsa_user || p.key_file);
}

// A smart-card entry gives its slot even when empty ("" rather than the settings' "5"), but an
// empty cert id falls back to the settings' "01". Any other method, or no entry, takes both from
// the settings and clears has_card_entry.
TEST(UnlockPresetsTest, TheWantedCardComesFromASmartCardEntryElseTheSettings) {
  const RecentFileEntry card = Entry("smartcard", "", "cat", "", "a1", "");
  WantedCard w = WantedCardOf(&card, UString("5"), UString("01"));
  EXPECT_TRUE(w.has_card_entry);
  EXPECT_STREQ(w.slot.c_str(), "");
  EXPECT_STREQ(w.cert_id.c_str(), "a1");
  const RecentFileEntry no_cert = Entry("smartcard", "", "cat", "7", "", "");
  w = WantedCardOf(&no_cert, UString("5"), UString("01"));
  EXPECT_STREQ(w.slot.c_str(), "7");
  EXPECT_STREQ(w.cert_id.c_str(), "01");
  const RecentFileEntry rsa = Entry("rsa-key", "", "ann", "7", "a1", "");
  // The cast gives the initializer list one element type, so the null entry runs through the same
  // checks.
  for (const RecentFileEntry* e : {&rsa, static_cast<const RecentFileEntry*>(nullptr)}) {
    w = WantedCardOf(e, UString("5"), UString("01"));
    EXPECT_FALSE(w.has_card_entry);
    EXPECT_STREQ(w.slot.c_str(), "5");
    EXPECT_STREQ(w.cert_id.c_str(), "01");
  }
}

}  // namespace
