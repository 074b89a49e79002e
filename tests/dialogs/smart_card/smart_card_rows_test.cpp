/*
 * Tests the pure functions behind the smart card dialog, using slot and certificate descriptions
 * built in memory. SmartCardListSignature turns a slot list into one string. NormalizeCertId
 * rewrites certificate IDs. BuildSmartCardRows turns slots and user hints into ordered rows.
 * ChooseSmartCard picks a row index and a reason from those rows. SmartCardColumnText gives each
 * cell's text. The last two take rows that BuildSmartCardRows made from the same slots, so every
 * test builds rows first.
 */
#include "dialogs/smart_card/smart_card_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A certificate that always has has_certificate set; rsa defaults to 1, and the tests use bits 0
// for a key of unknown size.
SmartCardCertInfo Cert(const char* id, int bits, int rsa = 1) {
  SmartCardCertInfo c;
  c.object_id = id;
  c.key_bits = bits;
  c.is_rsa = rsa;
  c.has_certificate = 1;
  return c;
}

// Every slot built here is marked initialised and login-required, with extra_flags added; the
// serial is always "SER".
SmartCardSlotInfo Slot(CK_SLOT_ID id, const char* label, std::vector<SmartCardCertInfo> certs,
                       CK_FLAGS extra_flags = 0) {
  SmartCardSlotInfo s;
  s.slot_id = id;
  s.token_label = label;
  s.token_serial = "SER";
  s.SetTokenFlags(CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | extra_flags);
  s.certs = std::move(certs);
  return s;
}

// Converts to UTF-8 so wx strings compare against the plain char expectations in EXPECT_EQ.
std::string Str(const wxString& s) { return s.utf8_string(); }

TEST(SmartCardListSignatureTest, SlotsFlagsLabelsSerialsAndCertIds) {
  SmartCardSlotInfo a;
  a.slot_id = 1;
  a.token_flags = 0x40d;
  a.token_label = "L";
  a.token_serial = "S";
  a.certs = {Cert("01", 2048), Cert("02", 2048)};
  SmartCardSlotInfo b;
  b.slot_id = 1652723852ul;
  b.token_flags = 0;
  // Each slot gives decimal id, hex flags, label and serial joined by "/", then ":", each cert ID
  // followed by ",", and a closing ";". Slot b has no label, serial or certs, so it gives
  // "1652723852/0//:;".
  EXPECT_STREQ(SmartCardListSignature({a}).c_str(), "1/40d/L/S:01,02,;");
  EXPECT_STREQ(SmartCardListSignature({a, b}).c_str(), "1/40d/L/S:01,02,;1652723852/0//:;");
  EXPECT_STREQ(SmartCardListSignature({}).c_str(), "");
  // A PIN counter flag changes the signature.
  SmartCardSlotInfo c = a;
  // Only this one flag bit differs from a, yet the two signatures must differ.
  c.SetTokenFlags(a.token_flags | CKF_USER_PIN_COUNT_LOW);
  EXPECT_FALSE(SmartCardListSignature({a}) == SmartCardListSignature({c}));
}

// The rows show the rules. A leading "pkcs11:" keeps the whole ID. Otherwise the ID is cut after
// its first colon only. A leading lower-case "id_" is then dropped, and ASCII letters are
// lower-cased. "3:id_AB" becomes "id_AB", then "AB", then "ab".
TEST(NormalizeCertIdTest, TableOfCases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"01", "01"},
      {"id_01", "01"},
      {"ID_01", "id_01"},  // only the lower-case prefix is dropped
      {"3:01", "01"},
      {"3:id_AB", "ab"},
      {"slot_3-id_01", "slot_3-id_01"},
      {"a:b:c", "b:c"},
      {"AbCdEf", "abcdef"},
      {"pkcs11:id=%01;object=Key", "pkcs11:id=%01;object=key"},  // kept whole
      {"PKCS11:id=%01", "id=%01"},  // not the URI prefix: cut at the colon
      {"", ""},
      {"\xc3\x89", "\xc3\x89"},  // non-ASCII bytes stay
  };
  // SCOPED_TRACE labels each failure with the input that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_STREQ(NormalizeCertId(UString(c.in)).c_str(), c.out);
  }
}

// One expected row; cert_index -1 stands for the single row of a slot that has no certificate.
struct RowExpect {
  int slot_index;
  int cert_index;
  int usable;
  int matches_user;
  const char* status;
};

// ASSERT on the size ends the check before indexing rows past their end.
void ExpectRows(const std::vector<SmartCardRow>& rows, const std::vector<RowExpect>& want) {
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].slot_index, want[i].slot_index);
    EXPECT_EQ(rows[i].cert_index, want[i].cert_index);
    EXPECT_EQ(rows[i].usable, want[i].usable);
    EXPECT_EQ(rows[i].matches_user, want[i].matches_user);
    EXPECT_EQ(Str(rows[i].status), want[i].status);
  }
}

// Rows follow slot order, then cert order. Slot 8 is not initialised and gets no row, so nine
// slots give eleven rows. The PIN statuses rank from locked to final try, few tries, then must
// change. A non-RSA key of known size outranks even a locked PIN (slot 7).
TEST(BuildSmartCardRowsTest, StatusAndUsabilityOfEachKind) {
  std::vector<SmartCardSlotInfo> slots = {
      Slot(0, "Ready card", {Cert("01", 2048), Cert("02", 256, 0), Cert("03", 0, 0), Cert("04", 0)}),
      Slot(1, "Locked", {Cert("01", 2048)}, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY),
      Slot(2, "Final", {Cert("01", 2048)}, CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW),
      Slot(3, "Low", {Cert("01", 2048)}, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_TO_BE_CHANGED),
      Slot(4, "Change", {Cert("01", 2048)}, CKF_USER_PIN_TO_BE_CHANGED),
      Slot(5, "Empty", {}),
      Slot(6, "Empty locked", {}, CKF_USER_PIN_LOCKED),
      Slot(7, "Locked EC", {Cert("01", 384, 0)}, CKF_USER_PIN_LOCKED),
  };
  // Clearing every flag drops CKF_TOKEN_INITIALIZED, which is what keeps this slot out of the
  // rows.
  SmartCardSlotInfo uninitialised = Slot(8, "New", {Cert("01", 2048)});
  uninitialised.SetTokenFlags(0);
  slots.push_back(uninitialised);

  std::vector<SmartCardRow> rows;
  BuildSmartCardRows(slots, SmartCardUserList(), rows);
  ExpectRows(rows, {
                       {0, 0, 1, 1, "Ready"},
                       {0, 1, 0, 1, "Unsupported key (not RSA)"},
                       {0, 2, 0, 1, "Ready"},  // neither RSA nor of known size
                       {0, 3, 1, 1, "Ready"},  // RSA of unknown size
                       {1, 0, 0, 1, "PIN locked"},
                       {2, 0, 1, 1, "One PIN try left"},
                       {3, 0, 1, 1, "Few tries left"},
                       {4, 0, 1, 1, "PIN must be changed"},
                       {5, -1, 1, 1, "No certificate shown"},
                       {6, -1, 0, 1, "PIN locked"},
                       {7, 0, 0, 1, "Unsupported key (not RSA)"},
                   });
}

// When users are known, a usable row whose key size matches no user gets matches_user 0 and its
// own status but stays usable. A size of 0 counts as a match, and rows that are not usable are
// left at 1.
TEST(BuildSmartCardRowsTest, KeySizesAgainstTheDatabaseUsers) {
  const std::vector<SmartCardSlotInfo> slots = {
      Slot(0, "A", {Cert("01", 2048), Cert("02", 3072), Cert("03", 0), Cert("04", 256, 0)}),
      Slot(1, "Locked", {Cert("01", 3072)}, CKF_USER_PIN_LOCKED),
  };
  SmartCardUserList hints;
  hints.users_known = 1;
  hints.users = {{UString("alice"), 2048}};
  std::vector<SmartCardRow> rows;
  BuildSmartCardRows(slots, hints, rows);
  ExpectRows(rows, {
                       {0, 0, 1, 1, "Ready"},
                       {0, 1, 1, 0, "No user in this database"},
                       {0, 2, 1, 1, "Ready"},  // unknown size fits
                       {0, 3, 0, 1, "Unsupported key (not RSA)"},
                       {1, 0, 0, 1, "PIN locked"},  // not usable: not judged
                   });
  // Users known but none: every usable row is marked.
  hints.users.clear();
  BuildSmartCardRows(slots, hints, rows);
  EXPECT_EQ(Str(rows[0].status), "No user in this database");
  EXPECT_EQ(rows[0].matches_user, 0);
  EXPECT_EQ(Str(rows[2].status), "Ready");
}

// One choice scenario. row -1 means no card is picked, and reason is the text ChooseSmartCard must
// give.
struct ChooseCase {
  const char* name;
  std::vector<SmartCardSlotInfo> slots;
  const char* wanted_slot;
  const char* wanted_cert_id;
  int users_known;
  std::vector<uint32_t> user_bits;
  int row;
  const char* reason;
};

// The cases show the order of rules. The last-used slot and cert ID come first, with the slot
// parsed as decimal or "0x" hex, so "0x11" picks slot 17 at row 1. A slot that fails to parse,
// such as "0x1G" or 21 digits, leaves a cert-ID rule. A cert ID found on no card falls back to
// counting usable candidates. The reason quotes the ID as given ("Ab") though matching uses the
// normalised "ab".
TEST(ChooseSmartCardTest, TableOfCases) {
  const std::vector<ChooseCase> cases = {
      {"no token", {}, "", "", 0, {}, -1, "No smart card found"},
      {"one RSA card", {Slot(0, "A", {Cert("01", 2048)})}, "", "", 0, {}, 0,
       "The only card that can open this database"},
      {"two RSA cards, no hints",
       {Slot(0, "A", {Cert("01", 2048)}), Slot(1, "B", {Cert("01", 2048)})}, "", "", 0, {}, -1,
       "More than one card could open this database, choose the card"},
      {"last time: slot 3 and id_01",
       {Slot(3, "A", {Cert("01", 2048)}), Slot(4, "B", {Cert("02", 2048)})}, "3", "id_01", 0, {},
       0, "The card used the last time"},
      {"last time in hex",
       {Slot(2, "A", {Cert("01", 2048)}), Slot(17, "B", {Cert("01", 2048)})}, "0x11", "01", 0, {},
       1, "The card used the last time"},
      {"same cert ID on two cards, wanted slot elsewhere",
       {Slot(3, "A", {Cert("01", 2048)}), Slot(4, "B", {Cert("01", 2048)})}, "7", "id_01", 0, {},
       -1, "Cert ID id_01 is on 2 cards, choose the card"},
      {"upper-case ID_ keeps its prefix and matches nothing",
       {Slot(3, "A", {Cert("01", 2048)}), Slot(4, "B", {Cert("01", 2048)})}, "3", "ID_01", 0, {},
       -1, "More than one card could open this database, choose the card"},
      {"slot not a number: cert-ID rule decides",
       {Slot(3, "A", {Cert("01", 2048)}), Slot(4, "B", {Cert("02", 2048)})}, "0x1G", "02", 0, {},
       1, "The only card with cert ID 02"},
      {"slot of 21 characters: cert-ID rule decides",
       {Slot(3, "A", {Cert("01", 2048)}), Slot(4, "B", {Cert("AB", 2048)})},
       "000000000000000000003", "Ab", 0, {}, 1, "The only card with cert ID Ab"},
      {"slot without cert ID: counts only",
       {Slot(3, "A", {Cert("01", 2048)}), Slot(4, "B", {Cert("02", 2048)})}, "3", "", 0, {}, -1,
       "More than one card could open this database, choose the card"},
      {"cert ID found nowhere falls back to the count",
       {Slot(3, "A", {Cert("01", 2048)})}, "", "05", 0, {}, 0,
       "The only card that can open this database"},
      {"users known, none in the database",
       {Slot(0, "A", {Cert("01", 2048)})}, "0", "01", 1, {}, -1,
       "This database has no smart card users"},
      {"key size picks the one card",
       {Slot(0, "A", {Cert("01", 2048)}), Slot(1, "B", {Cert("01", 3072)})}, "", "", 1, {3072},
       1, "The only card that can open this database"},
      {"only unusable rows",
       {Slot(0, "A", {Cert("01", 2048)}, CKF_USER_PIN_LOCKED), Slot(1, "B", {Cert("01", 256, 0)})},
       "", "", 0, {}, -1, "No card can be used, see the status"},
      {"a slot without certificates is no candidate", {Slot(0, "A", {})}, "", "", 0, {}, -1,
       "No card can be used, see the status"},
      {"the EC row is no candidate",
       {Slot(0, "A", {Cert("01", 256, 0), Cert("02", 2048)})}, "", "01", 0, {}, 1,
       "The only card that can open this database"},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmartCardUserList hints;
    hints.wanted_slot = c.wanted_slot;
    hints.wanted_cert_id = c.wanted_cert_id;
    hints.users_known = c.users_known;
    // All hinted users share the name "u"; only their key sizes matter here.
    for (const uint32_t bits : c.user_bits) hints.users.push_back({UString("u"), bits});
    std::vector<SmartCardRow> rows;
    BuildSmartCardRows(c.slots, hints, rows);
    // Starts non-empty so the check proves ChooseSmartCard sets the reason in every case,
    // including when it returns -1.
    wxString reason = "stale";
    EXPECT_EQ(ChooseSmartCard(c.slots, rows, hints, reason), c.row);
    EXPECT_EQ(Str(reason), c.reason);
  }
}

// Columns are name, slot, cert ID, key and status. Slot 15 shows as "15" and slot 16 as "0x10".
// The key column shows "RSA" for RSA of unknown size and "Unknown" when neither type nor size is
// known.
TEST(SmartCardColumnTextTest, ColumnsOfEachKindOfRow) {
  // With an empty label, the name column falls back to token_model.
  SmartCardSlotInfo model_only = Slot(16, "", {});
  model_only.token_model = "Model X";
  const std::vector<SmartCardSlotInfo> slots = {
      Slot(15, "Work card", {Cert("0a1b", 2048), Cert("02", 256, 0), Cert("03", 0), Cert("04", 0, 0)}),
      model_only,
  };
  std::vector<SmartCardRow> rows;
  BuildSmartCardRows(slots, SmartCardUserList(), rows);
  ASSERT_EQ(rows.size(), 5u);
  const char* want[5][5] = {
      {"Work card", "15", "0a1b", "RSA 2048", "Ready"},
      {"Work card", "15", "02", "EC 256", "Unsupported key (not RSA)"},
      {"Work card", "15", "03", "RSA", "Ready"},
      {"Work card", "15", "04", "Unknown", "Ready"},
      {"Model X", "0x10", "", "", "No certificate shown"},
  };
  for (size_t r = 0; r < 5; ++r) {
    for (int col = 0; col < 5; ++col) {
      EXPECT_EQ(Str(SmartCardColumnText(slots, rows[r], col)), want[r][col]) << r << "," << col;
    }
  }
}

}  // namespace
