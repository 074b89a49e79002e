// Card states SoftHSM2 cannot produce, through the test-only module that
// forwards to SoftHSM2 (fake_pkcs11/): PIN on its final try, locked, a PIN
// pad, refused mechanisms, login and decryption failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "securedb/crypto/crypto_rsa.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_list.h"
#include "securedb/smart_card/smart_card_pin.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The PIN the token is given at setup. Its 6 bytes appear in the module's log as "pin=6 bytes".
const char kPin[] = "123456";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Before each test, a token named "Card A" is initialised with kPin and given a 2048-bit RSA key
// and certificate under ID "01". Ciphertexts of message_ are made for both paddings with the
// certificate's public key. fake_ sets the variables the test module reads and returns the lines
// it logged for each call.
class SmartCardFakeModuleTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when the test module is not built.
    if (softhsm_test::FakeModulePath() == nullptr) GTEST_SKIP() << "test PKCS#11 module not built";
    ASSERT_TRUE(hsm_.ok());
    ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa", "RSA", 2048, "Test User", rsa_));
    // slot_ receives the new token's slot, which the listing checks look for.
    ASSERT_TRUE(hsm_.InitToken("Card A", kPin, &slot_));
    ASSERT_TRUE(hsm_.Import("Card A", kPin, rsa_, "01", "Test key"));
    cipher_oaep_ = Encrypt(kRsaOaepPadding);
    cipher_pkcs1_ = Encrypt(kRsaPkcs1Padding);
  }

  // Encrypts message_ on the host with the public key taken from the PEM certificate, so a
  // decryption on the token can be compared with known text. If the certificate does not parse,
  // pub is null and the EXPECT fails. out is cut to the length actually written.
  Bytes Encrypt(int padding) {
    BIO* bio = BIO_new_mem_buf(rsa_.cert_pem_text.data(), static_cast<int>(rsa_.cert_pem_text.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY* pub = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
    Bytes out(512);
    size_t len = 0;
    EXPECT_EQ(RsaEncryptWithPublicKey(pub, message_.data(), message_.size(), out.data(), out.size(),
                                      &len, padding),
              0);
    EVP_PKEY_free(pub);
    X509_free(cert);
    out.resize(len);
    return out;
  }

  // A context for the test module with cert ID 01 and the PIN.
  void Prepare(SmartCardContext& ctx, const std::string& pin = kPin) {
    ctx.SetModulePath(softhsm_test::FakeModulePath());
    ctx.SetCertId("01");
    ctx.SetPin(pin.data(), pin.size());
  }

  // Picks the ciphertext made with the same padding. plain is emptied unless the call returns 0,
  // so a failure never compares leftover bytes. Decrypt's code is returned unchanged.
  int Decrypt(SmartCardContext& ctx, int padding, Bytes& plain) {
    const Bytes& cipher = padding == kRsaOaepPadding ? cipher_oaep_ : cipher_pkcs1_;
    plain.assign(512, 0);
    size_t len = 0;
    const int rc =
        ctx.Decrypt(cipher.data(), cipher.size(), plain.data(), plain.size(), &len, padding);
    plain.resize(rc == 0 ? len : 0);
    return rc;
  }

  softhsm_test::SoftHsm hsm_;
  softhsm_test::FakeModuleEnv fake_;
  softhsm_test::KeyFiles rsa_;
  CK_SLOT_ID slot_ = 0;
  const Bytes message_ = Text("the database master key, 32 b.");
  Bytes cipher_oaep_;
  Bytes cipher_pkcs1_;
};

TEST_F(SmartCardFakeModuleTest, LowTriesNeedTheUsersConsent) {
  // The card reports one try left (and so also few tries).
  fake_.Set("TULMORA_FAKE_P11_SET_FLAGS", "30000");
  // With no consent, the result is -4 and the final-try text. Consent to low tries alone still
  // gives -4, because the final try needs its own consent. Consent to the final try alone moves on
  // to -5 and the low-tries text. With both, the PIN is sent. Only the step that returns 0 may log
  // a login.
  struct Step {
    int final_ok;
    int low_ok;
    int code;
    const char* text;
  } steps[] = {
      {0, 0, -4,
       "Smart card PIN not sent, the card reports ONE PIN try is left and a wrong PIN will lock "
       "it. Override only if you are sure of the PIN"},
      {0, 1, -4, nullptr},
      {1, 0, -5,
       "Smart card PIN not sent, the card reports it is low on PIN tries (a wrong PIN was entered "
       "before). Override only if you are sure of the PIN"},
      {1, 1, 0, nullptr},
  };
  // One context, as the unlock asks the user and tries again with it.
  SmartCardContext ctx;
  Prepare(ctx);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.final_ok) + "/" + std::to_string(s.low_ok));
    const int logins = fake_.CountLines("C_Login");
    ctx.send_on_final_try = s.final_ok;
    ctx.send_on_low_tries = s.low_ok;
    Bytes plain;
    ASSERT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), s.code) << ctx.error_text();
    if (s.text != nullptr) {
      EXPECT_STREQ(ctx.error_text(), s.text);
    }
    EXPECT_EQ(fake_.CountLines("C_Login") - logins, s.code == 0 ? 1 : 0);
    // After a success the same context reports no error again, so the earlier refusal text does
    // not linger.
    if (s.code == 0) {
      EXPECT_EQ(plain, message_);
      EXPECT_STREQ(ctx.error_text(), "No smart card object errors reported");
    }
  }
  // Declining to send the PIN is not a PIN failure, so the latch stays down.
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

TEST_F(SmartCardFakeModuleTest, LockedPinIsNotSent) {
  // With the card reporting a locked PIN, even full consent gives -3 and no login, and the module
  // is finalized exactly once.
  fake_.Set("TULMORA_FAKE_P11_SET_FLAGS", "40000");
  SmartCardContext ctx;
  Prepare(ctx);
  ctx.send_on_final_try = 1;
  ctx.send_on_low_tries = 1;
  Bytes plain;
  EXPECT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), -3);
  EXPECT_STREQ(ctx.error_text(),
               "Smart card PIN is locked, the PIN was not sent. The card must be unlocked by its "
               "issuer (for a CAC, a DEERS/RAPIDS or local registration office)");
  EXPECT_EQ(fake_.CountLines("C_Login"), 0);
  EXPECT_EQ(fake_.CountLines("C_Finalize"), 1);

  // The picker sees the same state.
  std::vector<SmartCardSlotInfo> slots;
  UString error;
  // The listing reports the slot as locked but not on its final try, and it does not log in to
  // learn this.
  ASSERT_EQ(ListSmartCardSlots(softhsm_test::FakeModulePath(), slots, error), 0) << error.c_str();
  bool seen = false;
  for (const SmartCardSlotInfo& s : slots) {
    if (s.slot_id != slot_) continue;
    seen = true;
    EXPECT_EQ(s.pin_locked, 1);
    EXPECT_EQ(s.pin_final_try, 0);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(fake_.CountLines("C_Login"), 0);
}

// The test module takes the PIN from its own setting, as a reader with a PIN pad would. The
// context holds an empty PIN, and the login is logged with no PIN. Both the context's token flags
// and the listing show the protected authentication path.
TEST_F(SmartCardFakeModuleTest, PinPadReaderLogsInWithoutAPin) {
  fake_.Set("TULMORA_FAKE_P11_PINPAD_PIN", kPin);
  SmartCardContext ctx;
  Prepare(ctx, "");
  Bytes plain;
  ASSERT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message_);
  EXPECT_EQ(fake_.CountLines("C_Login user=1 pin=none"), 1);
  EXPECT_NE(ctx.token_flags & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);

  std::vector<SmartCardSlotInfo> slots;
  UString error;
  ASSERT_EQ(ListSmartCardSlots(softhsm_test::FakeModulePath(), slots, error), 0);
  for (const SmartCardSlotInfo& s : slots) {
    if (s.slot_id == slot_) {
      EXPECT_EQ(s.protected_auth_path, 1);
    }
  }
}

// When the module refuses mechanism 9, the decrypt is tried again with mechanism 3. The log must
// hold exactly those two C_DecryptInit calls, in that order, and the result must still equal the
// message.
TEST_F(SmartCardFakeModuleTest, RefusedOaepMechanismFallsBackToRawRsa) {
  fake_.Set("TULMORA_FAKE_P11_REFUSE_MECH", "9");
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  ASSERT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message_);
  const std::vector<std::string> calls = {"C_DecryptInit mechanism=0x9",
                                          "C_DecryptInit mechanism=0x3"};
  std::vector<std::string> seen;
  for (const std::string& line : fake_.LogLines()) {
    // compare(0, 13, ...) keeps only the lines that begin with the 13 characters of
    // "C_DecryptInit".
    if (line.compare(0, 13, "C_DecryptInit") == 0) seen.push_back(line);
  }
  EXPECT_EQ(seen, calls);
}

// PKCS#1 padding gets no second mechanism. There is one C_DecryptInit, a -1 result and the card's
// code in the text. A refused mechanism does not raise the PIN latch.
TEST_F(SmartCardFakeModuleTest, RefusedPkcs1MechanismHasNoFallback) {
  fake_.Set("TULMORA_FAKE_P11_REFUSE_MECH", "1");
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  EXPECT_EQ(Decrypt(ctx, kRsaPkcs1Padding, plain), -1);
  EXPECT_STREQ(ctx.error_text(), "Private key decrypt failed, PKCS#11 error 0x70");
  EXPECT_EQ(fake_.CountLines("C_DecryptInit"), 1);
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

// The OAEP start is accepted but the decrypt itself fails. The raw RSA attempt then fails with the
// same result, and the text names both results with their mechanisms.
TEST_F(SmartCardFakeModuleTest, DecryptFailureReportsBothResults) {
  fake_.Set("TULMORA_FAKE_P11_ACCEPT_MECH", "9");
  fake_.Set("TULMORA_FAKE_P11_DECRYPT_RV", "30");
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  EXPECT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), -1);
  EXPECT_STREQ(ctx.error_text(),
               "Private key decrypt failed, PKCS#11 error 0x30 (OAEP) and 0x30 (raw RSA)");
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

// Each login result must give its code and text, raise the latch, start no decryption and finalize
// the module once.
TEST_F(SmartCardFakeModuleTest, LoginFailuresRaiseTheLatch) {
  struct Case {
    const char* rv;
    int code;
    const char* text;
  } cases[] = {
      {"a4", -3, "Smart card PIN is locked. The card must be unlocked by its issuer"},
      {"30", -8,
       "Smart card login failed, PKCS#11 error 0x30. The card does not report low PIN tries (some "
       "modules, such as ActivClient, may not report them). The PIN will not be sent again in "
       "this run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rv);
    // SmartCardPinFailed takes no context, so the latch outlives any one SmartCardContext. Each
    // case therefore runs in a child process, which keeps a raised latch out of later cases and
    // tests. The child returns "" on success or text describing the mismatch.
    const std::string result = crypto_test::RunInChild([&]() -> std::string {
      fake_.Set("TULMORA_FAKE_P11_LOGIN_RV", c.rv);
      const int inits = fake_.CountLines("C_DecryptInit");
      const int finals = fake_.CountLines("C_Finalize");
      SmartCardContext ctx;
      Prepare(ctx);
      Bytes plain;
      CHILD_CHECK(Decrypt(ctx, kRsaOaepPadding, plain) == c.code);
      // A wrong error text is sent back as the result, so the parent's EXPECT_EQ prints it.
      if (std::string(ctx.error_text()) != c.text) return std::string("text: ") + ctx.error_text();
      CHILD_CHECK(SmartCardPinFailed() == 1);
      CHILD_CHECK(fake_.CountLines("C_DecryptInit") == inits);
      CHILD_CHECK(fake_.CountLines("C_Finalize") == finals + 1);
      return "";
    });
    EXPECT_EQ(result, "");
  }
}

TEST_F(SmartCardFakeModuleTest, PinErrorDuringDecryptRaisesTheLatch) {
  // A card that takes the OAEP mechanism and then reports a PIN problem.
  fake_.Set("TULMORA_FAKE_P11_ACCEPT_MECH", "9");
  // Each of the three decrypt results, with each padding, must give -8, this text and a raised
  // latch.
  for (const char* rv : {"101", "a0", "a4"}) {
    for (const int padding : {kRsaOaepPadding, kRsaPkcs1Padding}) {
      SCOPED_TRACE(std::string(rv) + " padding " + std::to_string(padding));
      const std::string result = crypto_test::RunInChild([&]() -> std::string {
        fake_.Set("TULMORA_FAKE_P11_DECRYPT_RV", rv);
        const int inits = fake_.CountLines("C_DecryptInit");
        SmartCardContext ctx;
        Prepare(ctx);
        Bytes plain;
        CHILD_CHECK(Decrypt(ctx, padding, plain) == -8);
        CHILD_CHECK(std::string(ctx.error_text()) ==
                    "Smart card PIN error during the decrypt. The PIN will not be sent again in "
                    "this run");
        CHILD_CHECK(SmartCardPinFailed() == 1);
        // A PIN result is not retried with raw RSA.
        CHILD_CHECK(fake_.CountLines("C_DecryptInit") == inits + 1);
        return "";
      });
      EXPECT_EQ(result, "");
    }
  }
}

TEST_F(SmartCardFakeModuleTest, PinErrorOfTheRawAttemptRaisesTheLatch) {
  // SoftHSM2 refuses OAEP with SHA-256 (not a PIN matter), so raw RSA is
  // tried, and that attempt meets the PIN problem.
  const std::string result = crypto_test::RunInChild([&]() -> std::string {
    // Only one raw RSA start appears in the log, so the PIN result stops the run without a further
    // attempt.
    fake_.Set("TULMORA_FAKE_P11_DECRYPT_RV", "101");
    SmartCardContext ctx;
    Prepare(ctx);
    Bytes plain;
    CHILD_CHECK(Decrypt(ctx, kRsaOaepPadding, plain) == -8);
    CHILD_CHECK(SmartCardPinFailed() == 1);
    CHILD_CHECK(fake_.CountLines("C_DecryptInit mechanism=0x3") == 1);
    return "";
  });
  EXPECT_EQ(result, "");
}

// The test module reports a busy session when raw RSA is started. The context then starts raw RSA
// a second time, so the log shows two raw starts but only one user login.
TEST_F(SmartCardFakeModuleTest, BusySessionIsReplacedForRawRsa) {
  fake_.Set("TULMORA_FAKE_P11_BUSY_MECH", "3");
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  ASSERT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message_);
  EXPECT_EQ(fake_.CountLines("C_DecryptInit mechanism=0x3"), 2);
  EXPECT_EQ(fake_.CountLines("C_Login user=1"), 1);
}

TEST_F(SmartCardFakeModuleTest, OneReaderWithoutTheKeyIsStillUsed) {
  // Only the initialised token is offered: one card, which lacks key 09.
  fake_.Set("TULMORA_FAKE_P11_ONLY_INITIALIZED", "1");
  SmartCardContext ctx;
  Prepare(ctx);
  // With only one reader offered, the context logs in on it even though key "09" is absent, then
  // fails to load the private key. A missing key does not raise the PIN latch.
  ctx.SetCertId("09");
  Bytes plain;
  EXPECT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), -1);
  EXPECT_STREQ(ctx.error_text(), "Error loading smart card private key");
  EXPECT_EQ(fake_.CountLines("C_Login user=1"), 1);
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

TEST_F(SmartCardFakeModuleTest, PinLengthOutsideTheCardsLimits) {
  // The test module reports PIN limits of 8 to 12, so the 6-character kPin is refused with -6
  // before any login.
  fake_.Set("TULMORA_FAKE_P11_MIN_PIN", "8");
  fake_.Set("TULMORA_FAKE_P11_MAX_PIN", "12");
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  EXPECT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), -6);
  EXPECT_STREQ(ctx.error_text(), "Smart card PIN not sent, the card PIN must be 8 to 12 characters");
  EXPECT_EQ(fake_.CountLines("C_Login"), 0);

  std::vector<SmartCardSlotInfo> slots;
  UString error;
  // The listing passes the same limits on for the slot.
  ASSERT_EQ(ListSmartCardSlots(softhsm_test::FakeModulePath(), slots, error), 0);
  for (const SmartCardSlotInfo& s : slots) {
    if (s.slot_id != slot_) continue;
    EXPECT_EQ(s.min_pin_len, 8u);
    EXPECT_EQ(s.max_pin_len, 12u);
  }
  // A maximum the card cannot mean is not shown.
  fake_.Set("TULMORA_FAKE_P11_MAX_PIN", "5000");
  ASSERT_EQ(ListSmartCardSlots(softhsm_test::FakeModulePath(), slots, error), 0);
  for (const SmartCardSlotInfo& s : slots) {
    if (s.slot_id != slot_) continue;
    // Both limits go to 0, not only the maximum.
    EXPECT_EQ(s.min_pin_len, 0u);
    EXPECT_EQ(s.max_pin_len, 0u);
  }
}

TEST_F(SmartCardFakeModuleTest, AlreadyInitialisedModuleIsLeftInitialised) {
  // C_Initialize answers with the value set here, and both the listing and the decrypt carry on.
  // Each calls C_Initialize once, and neither calls C_Finalize, so the module is left initialised.
  fake_.Set("TULMORA_FAKE_P11_INIT_RV", "191");
  std::vector<SmartCardSlotInfo> slots;
  UString error;
  ASSERT_EQ(ListSmartCardSlots(softhsm_test::FakeModulePath(), slots, error), 0) << error.c_str();
  EXPECT_FALSE(slots.empty());
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  ASSERT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message_);
  EXPECT_EQ(fake_.CountLines("C_Initialize"), 2);
  EXPECT_EQ(fake_.CountLines("C_Finalize"), 0);
}

TEST_F(SmartCardFakeModuleTest, ModuleThatFailsToInitialise) {
  // The listing returns -1 and empties a vector that held two entries. Decrypt reports the same
  // error. No C_Finalize follows the failed initialisation.
  fake_.Set("TULMORA_FAKE_P11_INIT_RV", "5");
  std::vector<SmartCardSlotInfo> slots(2);
  UString error;
  EXPECT_EQ(ListSmartCardSlots(softhsm_test::FakeModulePath(), slots, error), -1);
  EXPECT_TRUE(slots.empty());
  EXPECT_EQ(error, "Error initializing the smart card PKCS#11 module");
  SmartCardContext ctx;
  Prepare(ctx);
  Bytes plain;
  EXPECT_EQ(Decrypt(ctx, kRsaOaepPadding, plain), -1);
  EXPECT_STREQ(ctx.error_text(), "Error initializing the smart card PKCS#11 module");
  EXPECT_EQ(fake_.CountLines("C_Finalize"), 0);
}

TEST_F(SmartCardFakeModuleTest, KeyThatWantsThePinForEveryUse) {
  softhsm_test::KeyFiles always;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa", "RSA", 2048, "Test User", always));
  // A second key is stored under ID "05" with the label "Always". Decrypting with it logs one
  // login as user type 1 and one as user type 2, each sending the 6-byte PIN.
  ASSERT_TRUE(hsm_.Import("Card A", kPin, always, "05", "Always", true, false, true));
  SmartCardContext ctx;
  Prepare(ctx);
  ctx.SetCertId("05");
  Bytes plain;
  ASSERT_EQ(Decrypt(ctx, kRsaPkcs1Padding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message_);
  EXPECT_EQ(fake_.CountLines("C_Login user=1 pin=6 bytes"), 1);
  EXPECT_EQ(fake_.CountLines("C_Login user=2 pin=6 bytes"), 1);
}

}  // namespace
