/*
 * Checks how smart card certificate IDs and slot numbers are parsed, and how slot IDs are
 * formatted. A table of text forms drives ParseCertId, and each result is compared field by field,
 * with IdHex turning the ID bytes into lower-case hex. Further tests cover the length limits, the
 * clearing of the result on failure, and ParseSlotNumber on its own. A last test checks that every
 * FormatSlotId text parses back to the same slot.
 */
#include "securedb/smart_card/smart_card_cert_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the input text, whether ParseCertId should accept it (1) or reject it (0), and
// the slot flag, slot, hex ID and label expected afterwards. Rejected rows expect every field
// empty.
struct CertIdCase {
  const char* text;
  int valid;
  int slot_given;
  CK_SLOT_ID slot;
  const char* id_hex;  // expected object id
  const char* label;   // expected label
};

// Writes each ID byte as two lower-case hex digits, high nibble first, so 0x0A becomes "0a". An
// empty ID gives "".
std::string IdHex(const SmartCardCertId& id) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < id.id_len; ++i) {
    out += digits[id.id[i] >> 4];
    out += digits[id.id[i] & 15];
  }
  return out;
}

// Hex digits may be in either case, but "0x3:01" fails, so the slot before ':' must be decimal,
// while slot_N- also takes 0x. In URIs the id and object values are percent-decoded and text after
// '?' is dropped. "label_a:b" fails on its own yet passes after "7:" or "slot_1-". The slot
// 18446744073709551615 passes in both forms, and one more fails.
const CertIdCase kCertIdCases[] = {
    {"01", 1, 0, 0, "01", ""},
    {"id_0A0b", 1, 0, 0, "0a0b", ""},
    {"3:01", 1, 1, 3, "01", ""},
    {"slot_0x3-id_01", 1, 1, 3, "01", ""},
    {"slot_12-label_Key A", 1, 1, 12, "", "Key A"},
    {"slot_0X1f-01", 1, 1, 31, "01", ""},
    {"pkcs11:object=Key%201;id=%01", 1, 0, 0, "01", "Key 1"},
    {"pkcs11:token=Card;id=%0a%0B?pin-value=1234", 1, 0, 0, "0a0b", ""},
    {"pkcs11:object=A;type=private", 1, 0, 0, "", "A"},
    {"label_Signing key", 1, 0, 0, "", "Signing key"},
    {"7:label_a:b", 1, 1, 7, "", "a:b"},
    {"slot_1-label_a:b", 1, 1, 1, "", "a:b"},
    {"id_", 1, 0, 0, "", ""},
    {"4:", 1, 1, 4, "", ""},
    {"18446744073709551615:01", 1, 1, 18446744073709551615ul, "01", ""},
    {"slot_0xffffffffffffffff-01", 1, 1, 18446744073709551615ul, "01", ""},
    // Invalid forms.
    {"", 0, 0, 0, "", ""},
    {"label_", 0, 0, 0, "", ""},
    {"label_a:b", 0, 0, 0, "", ""},
    {"012", 0, 0, 0, "", ""},
    {"0g", 0, 0, 0, "", ""},
    {"x:01", 0, 0, 0, "", ""},
    {":01", 0, 0, 0, "", ""},
    {"0x3:01", 0, 0, 0, "", ""},
    {"slot_-01", 0, 0, 0, "", ""},
    {"slot_3", 0, 0, 0, "", ""},
    {"slot_0x-01", 0, 0, 0, "", ""},
    {"18446744073709551616:01", 0, 0, 0, "", ""},
    {"slot_0x10000000000000000-01", 0, 0, 0, "", ""},
    {"pkcs11:", 0, 0, 0, "", ""},
    {"pkcs11:token=Card", 0, 0, 0, "", ""},
    {"pkcs11:id=%0", 0, 0, 0, "", ""},
    {"pkcs11:id=%zz", 0, 0, 0, "", ""},
    {"pkcs11:object=50%", 0, 0, 0, "", ""},
};

TEST(SmartCardCertIdTest, ParsesTheCertIdForms) {
  for (const CertIdCase& c : kCertIdCases) {
    SCOPED_TRACE(std::string("cert ID '") + c.text + "'");
    SmartCardCertId id;
    ASSERT_EQ(ParseCertId(c.text, id), c.valid);
    EXPECT_EQ(id.slot_given, c.slot_given);
    EXPECT_EQ(id.slot, c.slot);
    EXPECT_EQ(IdHex(id), c.id_hex);
    EXPECT_EQ(std::string(id.label, id.label_len), c.label);
  }
}

// 256 digits fill the 128-byte maximum, with each "aa" giving 0xaa. 257 digits, an odd count, and
// 258 digits, which would need 129 bytes, are both rejected.
TEST(SmartCardCertIdTest, HexIdLengthLimit) {
  const std::string max_id(256, 'a');
  SmartCardCertId id;
  ASSERT_EQ(ParseCertId(max_id.c_str(), id), 1);
  EXPECT_EQ(id.id_len, 128u);
  EXPECT_EQ(id.id[127], 0xaa);
  EXPECT_EQ(ParseCertId(std::string(258, 'a').c_str(), id), 0);
  EXPECT_EQ(ParseCertId(std::string(257, 'a').c_str(), id), 0);
}

// A URI may carry up to 128 percent-encoded ID bytes and a 127-byte label. One more of either
// rejects the whole text.
TEST(SmartCardCertIdTest, UriLengthLimits) {
  std::string id128 = "pkcs11:id=";
  for (int i = 0; i < 128; ++i) id128 += "%ff";
  SmartCardCertId id;
  ASSERT_EQ(ParseCertId(id128.c_str(), id), 1);
  EXPECT_EQ(id.id_len, 128u);
  EXPECT_EQ(ParseCertId((id128 + "%ff").c_str(), id), 0);

  const std::string label127 = "pkcs11:object=" + std::string(127, 'L');
  ASSERT_EQ(ParseCertId(label127.c_str(), id), 1);
  EXPECT_EQ(id.label_len, 127u);
  EXPECT_EQ(ParseCertId((label127 + "L").c_str(), id), 0);
}

// A label_ label over the limit is cut to 127 bytes instead of being rejected, and it stays
// NUL-terminated, as std::string(id.label) needs.
TEST(SmartCardCertIdTest, LongLabelIsCutTo127Bytes) {
  const std::string text = "label_" + std::string(200, 'k');
  SmartCardCertId id;
  ASSERT_EQ(ParseCertId(text.c_str(), id), 1);
  EXPECT_EQ(id.label_len, 127u);
  EXPECT_EQ(std::string(id.label), std::string(127, 'k'));
}

// The earlier success "5:01" sets a slot and an ID. The failure on "5:0", an odd digit count, must
// clear both.
TEST(SmartCardCertIdTest, InvalidTextLeavesAnEmptyResult) {
  SmartCardCertId id;
  ASSERT_EQ(ParseCertId("5:01", id), 1);
  EXPECT_EQ(ParseCertId("5:0", id), 0);
  EXPECT_EQ(id.slot_given, 0);
  EXPECT_EQ(id.id_len, 0u);
  EXPECT_EQ(ParseCertId(nullptr, id), 0);
}

// A slot number is decimal, or hex after 0x or 0X, with no sign or spaces and at most 20
// characters counting leading zeros. A value above 2^64-1 fails. slot starts at 777 to show that a
// rejected text leaves it unchanged.
TEST(SmartCardCertIdTest, ParsesSlotNumbers) {
  struct Case {
    const char* text;
    int ok;
    CK_SLOT_ID value;
  } cases[] = {
      {"0", 1, 0},
      {"15", 1, 15},
      {"1652723852", 1, 1652723852ul},
      {"0x6282908c", 1, 0x6282908cul},
      {"0XAbC", 1, 0xabcul},
      {"00000000000000000001", 1, 1},
      {"18446744073709551615", 1, 18446744073709551615ul},
      {"0xffffffffffffffff", 1, 18446744073709551615ul},
      {"", 0, 0},
      {"0x", 0, 0},
      {"x1", 0, 0},
      {"12a", 0, 0},
      {"-1", 0, 0},
      {" 1", 0, 0},
      {"000000000000000000001", 0, 0},  // 21 characters
      {"18446744073709551616", 0, 0},
      {"0x10000000000000000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CK_SLOT_ID slot = 777;
    ASSERT_EQ(ParseSlotNumber(c.text, slot), c.ok);
    EXPECT_EQ(slot, c.ok ? c.value : 777u);
  }
  CK_SLOT_ID slot = 0;
  EXPECT_EQ(ParseSlotNumber(nullptr, slot), 0);
}

// Slots 0 to 15 print in decimal, and 16 and up print as 0x followed by lower-case hex.
TEST(FormatSlotIdTest, DecimalUpToFifteenThenLowerCaseHex) {
  const struct {
    CK_SLOT_ID slot;
    const char* text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {15, "15"},
      {16, "0x10"},
      {255, "0xff"},
      {1652723852ul, "0x6282908c"},
      {18446744073709551615ul, "0xffffffffffffffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const UString text = FormatSlotId(c.slot);
    EXPECT_STREQ(text.c_str(), c.text);
    // What is shown and stored reads back as the same slot.
    CK_SLOT_ID back = 0;
    ASSERT_EQ(ParseSlotNumber(text.c_str(), back), 1);
    EXPECT_EQ(back, c.slot);
  }
}

}  // namespace
