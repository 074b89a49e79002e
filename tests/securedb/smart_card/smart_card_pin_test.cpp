/*
 * Checks the policy that decides, before any login, whether a PIN may be sent to the card, and the
 * message reported after a login fails. Each case sets up a SmartCardContext with a PIN and
 * override flags plus a token state, then checks that the returned code, the context's stored
 * error code and its text all agree. The failed-login latch is process-wide, so it is raised only
 * inside a RunInChild callback; the other tests here expect it to still read 0.
 */
#include "securedb/smart_card/smart_card_pin.h"

#include <gtest/gtest.h>

#include <string>

#include "securedb/smart_card/smart_card_context.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

// Texts are compared exactly, so any change of wording in the policy must be made here too.
const char kFailedBeforeText[] =
    "Smart card PIN not sent, a card login already failed in this run. Check the PIN and the PIN "
    "tries left before running again";
const char kLockedText[] =
    "Smart card PIN is locked, the PIN was not sent. The card must be unlocked by its issuer (for a "
    "CAC, a DEERS/RAPIDS or local registration office)";
const char kFinalTryText[] =
    "Smart card PIN not sent, the card reports ONE PIN try is left and a wrong PIN will lock it. "
    "Override only if you are sure of the PIN";
const char kCountLowText[] =
    "Smart card PIN not sent, the card reports it is low on PIN tries (a wrong PIN was entered "
    "before). Override only if you are sure of the PIN";
const char kTooLongText[] = "Smart card PIN not sent, the PIN is too long";
const char kEmptyText[] = "Smart card PIN not sent, the PIN is empty";
const char kControlText[] =
    "Smart card PIN not sent, the PIN has a control character such as a tab or carriage return";

// With read 0 the flags are forced to 0, as for a token whose state could not be read; the PIN
// length limits are still filled in, so the policy must ignore them itself when read is 0.
SmartCardTokenState Token(CK_FLAGS flags, CK_ULONG min_len = 4, CK_ULONG max_len = 255,
                          int read = 1) {
  SmartCardTokenState t;
  t.read = read;
  t.flags = read ? flags : 0;
  t.min_pin_len = min_len;
  t.max_pin_len = max_len;
  return t;
}

// too_long and the two send_on flags are copied into the context; code is both the expected return
// and the stored error code.
struct PolicyCase {
  const char* name;
  std::string pin;
  int too_long;
  int send_on_low;
  int send_on_final;
  SmartCardTokenState token;
  int code;
  const char* text;  // null: the text is not looked at
};

// The case table fixes the order of the checks: a locked PIN (-3) wins over every override; a
// final try (-4) needs send_on_final and, since those tokens also report count low, then
// send_on_low too (-5); an empty PIN passes only when the flags were read and show a protected
// authentication path.
TEST(SmartCardPinPolicyTest, DecidesInOrder) {
  const CK_FLAGS locked = CKF_USER_PIN_LOCKED;
  const CK_FLAGS final_try = CKF_USER_PIN_FINAL_TRY;
  const CK_FLAGS low = CKF_USER_PIN_COUNT_LOW;
  const CK_FLAGS pinpad = CKF_PROTECTED_AUTHENTICATION_PATH;
  // Tab, carriage return, DEL and NUL are refused while bytes above 0x7F pass; the length limits
  // are inclusive (6 to 8 here) and apply only when the maximum is nonzero, at most 1024, not
  // below the minimum, and the token state was read.
  const PolicyCase cases[] = {
      {"plain PIN", "1234", 0, 0, 0, Token(0), 0, nullptr},
      {"locked before final try", "1234", 0, 1, 1, Token(locked | final_try | low), -3, kLockedText},
      {"final try", "1234", 0, 0, 0, Token(final_try | low), -4, kFinalTryText},
      {"final try confirmed, low not", "1234", 0, 0, 1, Token(final_try | low), -5, kCountLowText},
      {"final try and low confirmed", "1234", 0, 1, 1, Token(final_try | low), 0, nullptr},
      {"count low", "1234", 0, 0, 0, Token(low), -5, kCountLowText},
      {"count low confirmed", "1234", 0, 1, 0, Token(low), 0, nullptr},
      {"flags unread are not looked at", "1234", 0, 0, 0, Token(locked, 4, 255, 0), 0, nullptr},
      {"too long beats empty", "", 1, 0, 0, Token(pinpad), -6, kTooLongText},
      {"empty with PIN pad", "", 0, 0, 0, Token(pinpad), 0, nullptr},
      {"empty", "", 0, 0, 0, Token(0), -6, kEmptyText},
      {"empty, flags unread", "", 0, 0, 0, Token(pinpad, 4, 255, 0), -6, kEmptyText},
      {"tab", "12\t34", 0, 0, 0, Token(0), -6, kControlText},
      {"carriage return", "1234\r", 0, 0, 0, Token(0), -6, kControlText},
      {"DEL", std::string("12") + '\x7f' + "34", 0, 0, 0, Token(0), -6, kControlText},
      {"NUL byte", std::string("12\0" "34", 5), 0, 0, 0, Token(0), -6, kControlText},
      {"UTF-8 PIN", "p\xc3\xa4ss", 0, 0, 0, Token(0), 0, nullptr},
      {"below minimum", "12345", 0, 0, 0, Token(0, 6, 8), -6,
       "Smart card PIN not sent, the card PIN must be 6 to 8 characters"},
      {"above maximum", "123456789", 0, 0, 0, Token(0, 6, 8), -6,
       "Smart card PIN not sent, the card PIN must be 6 to 8 characters"},
      {"at minimum", "123456", 0, 0, 0, Token(0, 6, 8), 0, nullptr},
      {"at maximum", "12345678", 0, 0, 0, Token(0, 6, 8), 0, nullptr},
      {"maximum 0 means no limit", "1", 0, 0, 0, Token(0, 6, 0), 0, nullptr},
      {"maximum above 1024 means no limit", "1", 0, 0, 0, Token(0, 6, 1025), 0, nullptr},
      {"maximum below minimum means no limit", "1", 0, 0, 0, Token(0, 8, 6), 0, nullptr},
      {"limits unread are not looked at", "1", 0, 0, 0, Token(0, 6, 8, 0), 0, nullptr},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmartCardContext ctx;
    // Every PIN here fits the field; the NUL case passes its length explicitly so the embedded
    // zero reaches the policy.
    ASSERT_EQ(ctx.SetPin(c.pin.data(), c.pin.size()), 1);
    // Set directly, as SetPin would after refusing a PIN, independent of the PIN text.
    ctx.pin_too_long = c.too_long;
    ctx.send_on_low_tries = c.send_on_low;
    ctx.send_on_final_try = c.send_on_final;
    EXPECT_EQ(CheckPinPolicy(ctx, c.token), c.code);
    EXPECT_EQ(ctx.error_code(), c.code);
    if (c.text != nullptr) {
      EXPECT_STREQ(ctx.error_text(), c.text);
    }
  }
}

// The PIN field takes at most 31 bytes: a 32-byte PIN makes SetPin return 0, set pin_too_long,
// leave the length 0 and zero the field, so the later check reports "too long" and not "empty".
TEST(SmartCardPinPolicyTest, PinFieldHolds31Bytes) {
  SmartCardContext ctx;
  const std::string pin31(31, '7');
  ASSERT_EQ(ctx.SetPin(pin31.data(), pin31.size()), 1);
  EXPECT_EQ(ctx.pin_too_long, 0);
  EXPECT_EQ(std::string(ctx.pin(), ctx.pin_length()), pin31);
  EXPECT_EQ(CheckPinPolicy(ctx, Token(0)), 0);

  const std::string pin32(32, '7');
  EXPECT_EQ(ctx.SetPin(pin32.data(), pin32.size()), 0);
  EXPECT_EQ(ctx.pin_too_long, 1);
  EXPECT_EQ(ctx.pin_length(), 0u);
  EXPECT_EQ(std::string(ctx.pin(), 31), std::string(31, '\0'));
  EXPECT_EQ(CheckPinPolicy(ctx, Token(0)), -6);
  EXPECT_STREQ(ctx.error_text(), kTooLongText);
}

TEST(SmartCardPinPolicyTest, AfterAFailedLoginNoPinIsSent) {
  const std::string result = crypto_test::RunInChild([]() -> std::string {
    CHILD_CHECK(SmartCardPinFailed() == 0);
    NoteSmartCardPinFailed();
    CHILD_CHECK(SmartCardPinFailed() == 1);
    // The latch comes first: before a locked PIN and with every override.
    SmartCardContext ctx;
    ctx.SetPin("1234", 4);
    ctx.send_on_final_try = 1;
    ctx.send_on_low_tries = 1;
    // The latch is checked first: -7 both without flags and with a locked PIN, despite both
    // overrides being set.
    for (const CK_FLAGS flags : {CK_FLAGS{0}, CK_FLAGS{CKF_USER_PIN_LOCKED}}) {
      CHILD_CHECK(CheckPinPolicy(ctx, Token(flags)) == -7);
      CHILD_CHECK(ctx.error_code() == -7);
      CHILD_CHECK(std::string(ctx.error_text()) == kFailedBeforeText);
    }
    // Checking the policy reads the latch but does not change it.
    CHILD_CHECK(SmartCardPinFailed() == 1);
    return "";
  });
  EXPECT_EQ(result, "");
}

// Incorrect PIN gives -2, locked gives -3 with no note, anything else -8 with the return value in
// hex (0x30 is CKR_DEVICE_ERROR); the note describes the token flags: unread first, then locked
// over final try over count low, and a fallback when none is set.
TEST(SmartCardPinPolicyTest, ReportsLoginFailures) {
  const std::string kIncorrect =
      "Smart card PIN is incorrect, ONE PIN try was used. %s. The PIN will not be sent again in "
      "this run, check the PIN tries left before trying again";
  const std::string kOther =
      "Smart card login failed, PKCS#11 error 0x30. %s. The PIN will not be sent again in this run";
  struct Case {
    CK_RV rv;
    SmartCardTokenState token;
    int code;
    std::string text;
    const char* note;
  } cases[] = {
      {CKR_PIN_INCORRECT, Token(0, 0, 0, 0), -2, kIncorrect, "The card did not report its PIN tries"},
      {CKR_PIN_INCORRECT, Token(CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY), -2, kIncorrect,
       "The card reports the PIN is locked"},
      {CKR_PIN_INCORRECT, Token(CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW), -2, kIncorrect,
       "The card reports one PIN try is left"},
      {CKR_PIN_INCORRECT, Token(CKF_USER_PIN_COUNT_LOW), -2, kIncorrect,
       "The card reports it is low on PIN tries"},
      {CKR_PIN_INCORRECT, Token(CKF_LOGIN_REQUIRED), -2, kIncorrect,
       "The card does not report low PIN tries (some modules, such as ActivClient, may not report "
       "them)"},
      {CKR_PIN_LOCKED, Token(CKF_USER_PIN_LOCKED), -3,
       "Smart card PIN is locked. The card must be unlocked by its issuer", nullptr},
      {CKR_DEVICE_ERROR, Token(CKF_USER_PIN_COUNT_LOW), -8, kOther,
       "The card reports it is low on PIN tries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SmartCardContext ctx;
    EXPECT_EQ(ReportPinFailure(ctx, c.rv, c.token), c.code);
    EXPECT_EQ(ctx.error_code(), c.code);
    std::string expected = c.text;
    // The note replaces the single %s in the expected text.
    if (c.note != nullptr) expected.replace(expected.find("%s"), 2, c.note);
    EXPECT_EQ(ctx.error_text(), expected);
  }
}

}  // namespace
