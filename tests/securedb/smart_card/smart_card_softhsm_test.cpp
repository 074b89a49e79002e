// Smart card operations against SoftHSM2 tokens.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_list.h"
#include "securedb/smart_card/smart_card_pin.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;
using softhsm_test::KeyFiles;
using softhsm_test::kSoftHsmModule;

// Every token is initialised with this PIN and its objects imported under it.
const char kPin[] = "123456";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Encrypts to the certificate's key with the program's OpenSSL.
Bytes EncryptToCert(const KeyFiles& key, const Bytes& message, int padding) {
  // A failed parse leaves pub null; whenever the encrypt call reports failure, the EXPECT records
  // it and the returned bytes are empty.
  BIO* bio = BIO_new_mem_buf(key.cert_pem_text.data(), static_cast<int>(key.cert_pem_text.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY* pub = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
  // 1024 bytes is well above the 256-byte ciphertext of a 2048-bit key.
  Bytes out(1024);
  size_t len = 0;
  const int rc = RsaEncryptWithPublicKey(pub, message.data(), message.size(), out.data(), out.size(),
                                         &len, padding);
  EVP_PKEY_free(pub);
  X509_free(cert);
  EXPECT_EQ(rc, 0);
  out.resize(rc == 0 ? len : 0);
  return out;
}

// Decrypts off the card with the key's PEM text, to check what the card encrypted.
Bytes DecryptWithKeyFile(const KeyFiles& key, const Bytes& cipher, int padding) {
  Bytes out(1024);
  size_t len = 0;
  const int rc = RsaPrivateDecrypt(key.key_pem_text.data(), key.key_pem_text.size(), cipher.data(),
                                   cipher.size(), out.data(), out.size(), &len, padding, nullptr);
  EXPECT_EQ(rc, 0);
  out.resize(rc == 0 ? len : 0);
  return out;
}

// Return values are ignored: the too-long PIN test relies on pin_too_long, which the policy
// reports later.
void Prepare(SmartCardContext& ctx, const char* module, const char* cert_id, const std::string& pin) {
  ctx.SetModulePath(module);
  ctx.SetCertId(cert_id);
  ctx.SetPin(pin.data(), pin.size());
}

// Decrypts through the card; the result code comes back, the text is in ctx.
int CardDecrypt(SmartCardContext& ctx, const Bytes& cipher, int padding, Bytes& plain) {
  // A 512-byte buffer and a sentinel length of 12345, so a failing call must be seen to reset the
  // length to 0.
  plain.assign(512, 0);
  size_t len = 12345;
  const int rc = ctx.Decrypt(cipher.data(), cipher.size(), plain.data(), plain.size(), &len, padding);
  if (rc != 0) {
    EXPECT_EQ(len, 0u);
  }
  plain.resize(rc == 0 ? len : 0);
  return rc;
}

// Encrypts through the card; the result code comes back.
int CardEncrypt(SmartCardContext& ctx, const Bytes& message, int padding, Bytes& cipher) {
  cipher.assign(512, 0);
  size_t len = 12345;
  const int rc =
      ctx.Encrypt(message.data(), message.size(), cipher.data(), cipher.size(), &len, padding);
  if (rc != 0) {
    EXPECT_EQ(len, 0u);
  }
  cipher.resize(rc == 0 ? len : 0);
  return rc;
}

// Builds the slot list found in the ambiguity errors, e.g. slot 5 labelled "Card A" gives "5 = 0x5
// (Card A)", comma-separated and cut to its first 255 characters.
std::string SlotListText(const std::vector<softhsm_test::SoftHsm::ListedSlot>& slots) {
  std::string text;
  for (const auto& s : slots) {
    char entry[128];
    std::snprintf(entry, sizeof(entry), "%s%lu = 0x%lx (%s)", text.empty() ? "" : ", ", s.id, s.id,
                  s.label.empty() ? "no label" : s.label.c_str());
    text += entry;
  }
  return text.substr(0, 255);
}

// SetUp needs the SoftHSM2 helper ready and makes a 2048-bit RSA key and certificate in rsa_; no
// token exists until a test makes one.
class SmartCardSoftHsmTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hsm_.ok());
    ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa", "RSA", 2048, "Test User", rsa_));
  }

  // "Card A" holding the RSA key and its certificate under id 01.
  void MakeCardA() {
    // The new token's slot is stored in slot_a_ for the slot checks.
    ASSERT_TRUE(hsm_.InitToken("Card A", kPin, &slot_a_));
    ASSERT_TRUE(hsm_.Import("Card A", kPin, rsa_, "01", "Test key"));
  }

  softhsm_test::SoftHsm hsm_;
  KeyFiles rsa_;
  CK_SLOT_ID slot_a_ = 0;
};

TEST_F(SmartCardSoftHsmTest, ListsTheCardsAndTheirKeys) {
  KeyFiles ec;
  KeyFiles bare;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "ec", "EC", 256, "EC User", ec));
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa-bare", "RSA", 2048, "Bare", bare));
  ASSERT_TRUE(hsm_.InitToken("Card A", kPin, &slot_a_));
  // id 01: certificate and public key (listed once); id 02: an EC key;
  // id 03: a public key without a certificate.
  ASSERT_TRUE(hsm_.Import("Card A", kPin, rsa_, "01", "Test key", true, true));
  ASSERT_TRUE(hsm_.Import("Card A", kPin, ec, "02", "EC key"));
  // The label carries trailing spaces; listing trims them, as the "Bare key" check shows.
  ASSERT_TRUE(hsm_.Import("Card A", kPin, bare, "03", "Bare key  ", false, true));

  // Starting with three entries and a non-empty error shows that listing replaces both: two slots
  // come back and the error is cleared.
  std::vector<SmartCardSlotInfo> slots(3);
  UString error("old text");
  ASSERT_EQ(ListSmartCardSlots(kSoftHsmModule, slots, error), 0) << error.c_str();
  EXPECT_TRUE(error.IsEmpty());
  // SoftHSM2 always offers one more slot with an uninitialised token.
  ASSERT_EQ(slots.size(), 2u);
  // Card A is found by its slot id; every other slot must hold an uninitialised token.
  const SmartCardSlotInfo* card = nullptr;
  for (const SmartCardSlotInfo& s : slots) {
    if (s.slot_id == slot_a_) card = &s;
    else EXPECT_EQ(s.token_initialized, 0);
  }
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->token_label, "Card A");
  EXPECT_EQ(card->token_manufacturer, "SoftHSM project");
  EXPECT_EQ(card->token_model, "SoftHSM v2");
  EXPECT_FALSE(card->token_serial.IsEmpty());
  EXPECT_EQ(card->slot_description.Find("SoftHSM slot ID"), 0);
  EXPECT_EQ(card->token_initialized, 1);
  EXPECT_EQ(card->login_required, 1);
  EXPECT_EQ(card->user_pin_initialized, 1);
  // None of the four PIN warnings is set on a fresh token.
  EXPECT_EQ(card->pin_locked + card->pin_final_try + card->pin_count_low + card->pin_to_be_changed,
            0);
  EXPECT_EQ(card->protected_auth_path, 0);
  EXPECT_NE(card->token_flags & CKF_TOKEN_INITIALIZED, 0u);
  EXPECT_EQ(card->min_pin_len, 4u);
  EXPECT_EQ(card->max_pin_len, 255u);
  EXPECT_EQ(card->objects_read, 1);

  // Three entries, not four: id 01 holds both a certificate and a public key but is listed once.
  ASSERT_EQ(card->certs.size(), 3u);
  // Certificates come first, then the public key without a certificate.
  const SmartCardCertInfo& last = card->certs[2];
  EXPECT_EQ(last.object_id, "03");
  EXPECT_EQ(last.label, "Bare key");
  EXPECT_EQ(last.has_certificate, 0);
  EXPECT_EQ(last.is_rsa, 1);
  EXPECT_EQ(last.key_bits, 2048);
  EXPECT_EQ(last.key_fingerprint, bare.pub_sha256.c_str());
  EXPECT_TRUE(last.subject.IsEmpty());
  EXPECT_TRUE(last.valid_until.IsEmpty());
  // The order of the two certificates is not fixed, so each is told apart by its object id.
  for (int i = 0; i < 2; ++i) {
    const SmartCardCertInfo& c = card->certs[i];
    const bool is_rsa = c.object_id == "01";
    SCOPED_TRACE(c.object_id.c_str());
    EXPECT_TRUE(is_rsa || c.object_id == "02");
    EXPECT_EQ(c.label, is_rsa ? "Test key" : "EC key");
    EXPECT_EQ(c.has_certificate, 1);
    EXPECT_EQ(c.subject, is_rsa ? "Test User" : "EC User");
    EXPECT_EQ(c.issuer, c.subject);
    EXPECT_EQ(c.valid_until, "2030-01-02T03:04:05Z");
    EXPECT_EQ(c.is_rsa, is_rsa ? 1 : 0);
    EXPECT_EQ(c.key_bits, is_rsa ? 2048 : 256);
    EXPECT_EQ(c.key_fingerprint, (is_rsa ? rsa_ : ec).pub_sha256.c_str());
  }
  EXPECT_NE(card->certs[0].object_id, card->certs[1].object_id);

  // Listing copies deeply.
  std::vector<SmartCardSlotInfo> copy = slots;
  // Clearing the original must leave the copy's certificate lists intact.
  slots.clear();
  bool found = false;
  for (const SmartCardSlotInfo& s : copy) found = found || (s.slot_id == slot_a_ && s.certs.size() == 3);
  EXPECT_TRUE(found);
}

TEST_F(SmartCardSoftHsmTest, DecryptsWithThePin) {
  MakeCardA();
  const Bytes message = Text("32 bytes of a database master k.");
  for (const int padding : {kRsaOaepPadding, kRsaPkcs1Padding}) {
    SCOPED_TRACE(padding);
    const Bytes cipher = EncryptToCert(rsa_, message, padding);
    // 256 bytes, the modulus size of the 2048-bit key.
    ASSERT_EQ(cipher.size(), 256u);
    // Twice: each operation leaves the card logged out and the module
    // unloaded, and the next one starts afresh.
    for (int round = 0; round < 2; ++round) {
      SmartCardContext ctx;
      Prepare(ctx, kSoftHsmModule, "01", kPin);
      Bytes plain;
      ASSERT_EQ(CardDecrypt(ctx, cipher, padding, plain), 0) << ctx.error_text();
      EXPECT_EQ(plain, message);
      EXPECT_EQ(ctx.error_code(), 0);
      // A successful operation records that the token flags were read.
      EXPECT_EQ(ctx.token_flags_read, 1);
      EXPECT_NE(ctx.token_flags & CKF_TOKEN_INITIALIZED, 0u);
    }
  }
  // No login failed, so the latch is still down.
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

TEST_F(SmartCardSoftHsmTest, OaepFallsBackToRawRsaOnSoftHsm) {
  // SoftHSM2 offers OAEP with SHA-1 only: the SHA-256 mechanism is refused
  // by the card itself, and raw RSA with the decoding here takes over.
  if (softhsm_test::FakeModulePath() == nullptr) GTEST_SKIP() << "test PKCS#11 module not built";
  MakeCardA();
  // The fake module logs each call it forwards, which the counts below read.
  softhsm_test::FakeModuleEnv fake;  // forwards everything unchanged
  const Bytes message = Text("key");
  const Bytes cipher = EncryptToCert(rsa_, message, kRsaOaepPadding);
  SmartCardContext ctx;
  Prepare(ctx, softhsm_test::FakeModulePath(), "01", kPin);
  Bytes plain;
  ASSERT_EQ(CardDecrypt(ctx, cipher, kRsaOaepPadding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message);
  // 0x9 is CKM_RSA_PKCS_OAEP and 0x3 CKM_RSA_X_509: one refused OAEP attempt, then one raw RSA
  // attempt whose output is decoded off the card.
  EXPECT_EQ(fake.CountLines("C_DecryptInit mechanism=0x9"), 1);
  EXPECT_EQ(fake.CountLines("C_DecryptInit mechanism=0x3"), 1);
  // One login only, with the 6-byte PIN: the fallback reuses the session and does not log in
  // again.
  EXPECT_EQ(fake.CountLines("C_Login user=1 pin=6 bytes"), 1);
  EXPECT_EQ(fake.CountLines("C_Finalize"), 1);
}

TEST_F(SmartCardSoftHsmTest, EncryptsWithTheCardsPublicKey) {
  KeyFiles bare;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa-bare", "RSA", 2048, "Bare", bare));
  MakeCardA();
  ASSERT_TRUE(hsm_.Import("Card A", kPin, bare, "03", "Bare key", false, true));
  const Bytes message = Text("salt1234 and a secret");
  // id 01 has only a certificate; id 03 only a public key object.
  for (const auto& c : {std::make_pair("01", &rsa_), std::make_pair("id_03", &bare)}) {
    for (const int padding : {kRsaOaepPadding, kRsaPkcs1Padding}) {
      SCOPED_TRACE(std::string(c.first) + " padding " + std::to_string(padding));
      SmartCardContext ctx;
      Prepare(ctx, kSoftHsmModule, c.first, "");
      Bytes cipher;
      ASSERT_EQ(CardEncrypt(ctx, message, padding, cipher), 0) << ctx.error_text();
      EXPECT_EQ(cipher.size(), 256u);
      // The ciphertext is checked with the private key file, off the card.
      EXPECT_EQ(DecryptWithKeyFile(*c.second, cipher, padding), message);
    }
  }
}

TEST_F(SmartCardSoftHsmTest, CertFileEncryptionOpensWithTheCard) {
  MakeCardA();
  SmartCardContext ctx;
  Prepare(ctx, kSoftHsmModule, "01", kPin);
  // The certificate is read from its PEM file and held in the context at its full file length.
  ASSERT_EQ(ctx.ReadCertFile(rsa_.cert_pem.c_str()), 0) << ctx.error_text();
  EXPECT_EQ(ctx.cert_length(), rsa_.cert_pem_text.size());
  const Bytes message = Text("credential");
  Bytes cipher(512);
  size_t len = 0;
  // Encrypts with the file's certificate, not the card; the card must then decrypt it.
  ASSERT_EQ(ctx.EncryptWithCertFile(message.data(), message.size(), cipher.data(), cipher.size(),
                                    &len, kRsaOaepPadding),
            0)
      << ctx.error_text();
  cipher.resize(len);
  Bytes plain;
  ASSERT_EQ(CardDecrypt(ctx, cipher, kRsaOaepPadding, plain), 0) << ctx.error_text();
  EXPECT_EQ(plain, message);
}

TEST_F(SmartCardSoftHsmTest, WrongPinStopsEveryLaterPin) {
  MakeCardA();
  const Bytes cipher = EncryptToCert(rsa_, Text("secret"), kRsaOaepPadding);
  // Runs in a child because the wrong PIN raises the process-wide latch.
  const std::string result = crypto_test::RunInChild([&]() -> std::string {
    SmartCardContext ctx;
    Prepare(ctx, kSoftHsmModule, "01", "999999");
    Bytes plain;
    CHILD_CHECK(CardDecrypt(ctx, cipher, kRsaOaepPadding, plain) == -2);
    CHILD_CHECK(ctx.error_code() == -2);
    // SoftHSM2 marks the PIN count low after a wrong PIN.
    const std::string wrong =
        "Smart card PIN is incorrect, ONE PIN try was used. The card reports it is low on PIN "
        "tries. The PIN will not be sent again in this run, check the PIN tries left before "
        "trying again";
    if (ctx.error_text() != wrong) return std::string("text: ") + ctx.error_text();
    CHILD_CHECK(SmartCardPinFailed() == 1);

    // The right PIN later in the same run is not sent either.
    const std::string latch =
        "Smart card PIN not sent, a card login already failed in this run. Check the PIN and the "
        "PIN tries left before running again";
    SmartCardContext again;
    Prepare(again, kSoftHsmModule, "01", kPin);
    // The override stops the count-low warning from refusing the PIN, so -7 can come only from the
    // latch.
    again.send_on_low_tries = 1;
    CHILD_CHECK(CardDecrypt(again, cipher, kRsaOaepPadding, plain) == -7);
    if (again.error_text() != latch) return std::string("latch text: ") + again.error_text();

    // Nor through another module: no login reaches any card.
    if (softhsm_test::FakeModulePath() != nullptr) {
      softhsm_test::FakeModuleEnv fake;
      SmartCardContext third;
      Prepare(third, softhsm_test::FakeModulePath(), "01", kPin);
      third.send_on_low_tries = 1;
      CHILD_CHECK(CardDecrypt(third, cipher, kRsaOaepPadding, plain) == -7);
      // The module is still loaded and finalised once, but no login is made.
      CHILD_CHECK(fake.CountLines("C_Login") == 0);
      CHILD_CHECK(fake.CountLines("C_Finalize") == 1);
    }
    return "";
  });
  EXPECT_EQ(result, "");
  // Back in the parent the token shows count low, so the wrong PIN did reach the card.
  EXPECT_NE(hsm_.TokenFlagsText("Card A").find("user PIN count low"), std::string::npos);
}

TEST_F(SmartCardSoftHsmTest, TwoCardsWithOneCertIdSendNoPin) {
  KeyFiles other;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "rsa-b", "RSA", 2048, "Other User", other));
  MakeCardA();
  CK_SLOT_ID slot_b = 0;
  ASSERT_TRUE(hsm_.InitToken("Card B", kPin, &slot_b));
  ASSERT_TRUE(hsm_.Import("Card B", kPin, other, "01", "Other key"));
  const auto listed = hsm_.ListedSlots();
  // Two cards plus SoftHSM2's spare uninitialised slot.
  ASSERT_EQ(listed.size(), 3u);
  const std::string expected =
      "Error the smart card cert ID was found on 2 cards, the PIN was not sent. Cards in slots: " +
      SlotListText(listed) + ". Remove the other cards or select the slot (--smartcard-slot=N)";
  // The slot list in the message shows each slot also in hex.
  EXPECT_NE(expected.find("= 0x" ), std::string::npos);
  const Bytes cipher_b = EncryptToCert(other, Text("for card B"), kRsaOaepPadding);

  const std::string result = crypto_test::RunInChild([&]() -> std::string {
    // A wrong PIN: had it been sent, the latch would be up and a card would
    // report its PIN count low.
    for (const char* cert_id : {"01", "id_01", "label_Test key"}) {
      SmartCardContext ctx;
      Prepare(ctx, kSoftHsmModule, cert_id, "000000");
      Bytes plain;
      const int rc = CardDecrypt(ctx, cipher_b, kRsaOaepPadding, plain);
      if (std::string(cert_id) == "label_Test key") {
        // The label names one card only: the PIN goes to Card A.
        CHILD_CHECK(rc == -2);
        CHILD_CHECK(SmartCardPinFailed() == 1);
        break;
      }
      CHILD_CHECK(rc == -1);
      if (ctx.error_text() != expected) return std::string("text: ") + ctx.error_text();
      CHILD_CHECK(SmartCardPinFailed() == 0);
      SmartCardContext enc;
      Prepare(enc, kSoftHsmModule, cert_id, "");
      Bytes out;
      // Encrypting is refused in the same way, though it sends no PIN.
      CHILD_CHECK(CardEncrypt(enc, Text("12345678"), kRsaOaepPadding, out) == -1);
      CHILD_CHECK(enc.error_text() == expected);
    }
    return "";
  });
  EXPECT_EQ(result, "");
  // Card B never saw a PIN; Card A took the wrong one.
  EXPECT_EQ(hsm_.TokenFlagsText("Card B").find("user PIN count low"), std::string::npos);
  EXPECT_NE(hsm_.TokenFlagsText("Card A").find("user PIN count low"), std::string::npos);

  // Choosing the slot, in the context or in the cert ID, picks one card.
  SmartCardContext chosen;
  Prepare(chosen, kSoftHsmModule, "01", kPin);
  // Choosing Card B's slot removes the ambiguity.
  chosen.ChooseSlot(slot_b);
  chosen.send_on_low_tries = 1;
  Bytes plain;
  ASSERT_EQ(CardDecrypt(chosen, cipher_b, kRsaOaepPadding, plain), 0) << chosen.error_text();
  EXPECT_EQ(plain, Text("for card B"));
  // The context records the slot it used.
  EXPECT_EQ(chosen.slot, slot_b);

  // A decimal slot number before a colon chooses the slot inside the cert ID.
  const std::string in_id = std::to_string(slot_b) + ":01";
  SmartCardContext by_id;
  Prepare(by_id, kSoftHsmModule, in_id.c_str(), kPin);
  ASSERT_EQ(CardDecrypt(by_id, cipher_b, kRsaOaepPadding, plain), 0) << by_id.error_text();
  EXPECT_EQ(plain, Text("for card B"));

  char hex_id[64];
  // The cert ID names slot A in hex while the context chooses slot B, so the operation is refused.
  std::snprintf(hex_id, sizeof(hex_id), "slot_0x%lx-id_01", slot_a_);
  SmartCardContext mismatch;
  Prepare(mismatch, kSoftHsmModule, hex_id, kPin);
  mismatch.ChooseSlot(slot_b);
  ASSERT_EQ(CardDecrypt(mismatch, cipher_b, kRsaOaepPadding, plain), -1);
  EXPECT_STREQ(mismatch.error_text(),
               "Error the smart card slot and the slot in the cert ID are not the same");
}

TEST_F(SmartCardSoftHsmTest, CertIdOnNoCard) {
  MakeCardA();
  const auto listed = hsm_.ListedSlots();
  // One card plus the spare slot.
  ASSERT_EQ(listed.size(), 2u);
  const Bytes cipher = EncryptToCert(rsa_, Text("x"), kRsaOaepPadding);
  Bytes plain;

  SmartCardContext missing;
  // Id 09 exists on no card and two slots are present, so the error lists the slots and no PIN is
  // sent.
  Prepare(missing, kSoftHsmModule, "09", kPin);
  EXPECT_EQ(CardDecrypt(missing, cipher, kRsaOaepPadding, plain), -1);
  EXPECT_EQ(std::string(missing.error_text()),
            "Error the smart card cert ID was not found on any card and more than one card is "
            "present, the PIN was not sent. Cards in slots: " +
                SlotListText(listed) +
                ". Remove the other cards or select the slot (--smartcard-slot=N)");

  SmartCardContext no_slot;
  // Slot 4242 does not exist.
  Prepare(no_slot, kSoftHsmModule, "4242:01", kPin);
  EXPECT_EQ(CardDecrypt(no_slot, cipher, kRsaOaepPadding, plain), -1);
  EXPECT_STREQ(no_slot.error_text(), "Error no smart card found in slot 4242");

  // The chosen card, without the key: the search for the private key fails.
  SmartCardContext chosen;
  Prepare(chosen, kSoftHsmModule, "09", kPin);
  // With the slot chosen there is no ambiguity, so the failure comes from the key search itself.
  chosen.ChooseSlot(slot_a_);
  EXPECT_EQ(CardDecrypt(chosen, cipher, kRsaOaepPadding, plain), -1);
  EXPECT_STREQ(chosen.error_text(), "Error loading smart card private key");
  SmartCardContext enc;
  Prepare(enc, kSoftHsmModule, "09", "");
  enc.ChooseSlot(slot_a_);
  Bytes out;
  EXPECT_EQ(CardEncrypt(enc, Text("12345678"), kRsaOaepPadding, out), -1);
  EXPECT_STREQ(enc.error_text(), "Error loading smart card public key");
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

TEST_F(SmartCardSoftHsmTest, EcKeyCannotDoRsa) {
  KeyFiles ec;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), "ec", "EC", 256, "EC User", ec));
  ASSERT_TRUE(hsm_.InitToken("Card A", kPin, &slot_a_));
  ASSERT_TRUE(hsm_.Import("Card A", kPin, ec, "02", "EC key"));

  SmartCardContext enc;
  Prepare(enc, kSoftHsmModule, "02", "");
  Bytes out;
  EXPECT_EQ(CardEncrypt(enc, Text("12345678"), kRsaOaepPadding, out), -1);
  // The EC key cannot do RSA encryption.
  EXPECT_STREQ(enc.error_text(), "Public key encrypt failed");

  const Bytes cipher = EncryptToCert(rsa_, Text("x"), kRsaOaepPadding);
  Bytes plain;
  SmartCardContext oaep;
  Prepare(oaep, kSoftHsmModule, "02", kPin);
  EXPECT_EQ(CardDecrypt(oaep, cipher, kRsaOaepPadding, plain), -1);
  unsigned long first = 0;
  unsigned long second = 0;
  // OAEP on the card fails and so does the raw RSA fallback; both nonzero codes appear in the
  // text.
  EXPECT_EQ(std::sscanf(oaep.error_text(),
                        "Private key decrypt failed, PKCS#11 error 0x%lx (OAEP) and 0x%lx (raw RSA)",
                        &first, &second),
            2)
      << oaep.error_text();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);

  // PKCS#1 v1.5 has no fallback.
  SmartCardContext pkcs1;
  Prepare(pkcs1, kSoftHsmModule, "02", kPin);
  EXPECT_EQ(CardDecrypt(pkcs1, cipher, kRsaPkcs1Padding, plain), -1);
  // PKCS#1 v1.5 reports one code only, with no raw RSA part.
  EXPECT_EQ(std::string(pkcs1.error_text()).find("(raw RSA)"), std::string::npos);
  EXPECT_EQ(std::sscanf(pkcs1.error_text(), "Private key decrypt failed, PKCS#11 error 0x%lx", &first),
            1)
      << pkcs1.error_text();
  EXPECT_EQ(SmartCardPinFailed(), 0);
}

TEST_F(SmartCardSoftHsmTest, RefusesBadArgumentsBeforeTouchingTheCard) {
  MakeCardA();
  const Bytes cipher = EncryptToCert(rsa_, Text("x"), kRsaOaepPadding);
  Bytes plain;
  SmartCardContext padding;
  Prepare(padding, kSoftHsmModule, "01", kPin);
  // 3 is neither of the two supported paddings.
  EXPECT_EQ(CardDecrypt(padding, cipher, 3, plain), -1);
  EXPECT_STREQ(padding.error_text(), "Error unsupported smart card RSA padding");

  // An empty ID, a bare "0x1" and "label_" with no label are refused for both decrypt and encrypt.
  for (const char* bad : {"", "0x1", "label_"}) {
    SmartCardContext ctx;
    Prepare(ctx, kSoftHsmModule, bad, kPin);
    EXPECT_EQ(CardDecrypt(ctx, cipher, kRsaOaepPadding, plain), -1);
    EXPECT_STREQ(ctx.error_text(), "Error bad smart card cert ID");
    Bytes out;
    EXPECT_EQ(CardEncrypt(ctx, Text("12345678"), kRsaOaepPadding, out), -1);
    EXPECT_STREQ(ctx.error_text(), "Error bad smart card cert ID");
  }

  // A PIN that the policy refuses is not sent: no try is used.
  SmartCardContext empty;
  Prepare(empty, kSoftHsmModule, "01", "");
  // -6 is the policy's refusal; no login is attempted.
  EXPECT_EQ(CardDecrypt(empty, cipher, kRsaOaepPadding, plain), -6);
  EXPECT_STREQ(empty.error_text(), "Smart card PIN not sent, the PIN is empty");
  SmartCardContext too_long;
  // 40 bytes exceed the 31-byte PIN field, so SetPin refuses it and the policy reports too long.
  Prepare(too_long, kSoftHsmModule, "01", std::string(40, '1'));
  EXPECT_EQ(CardDecrypt(too_long, cipher, kRsaOaepPadding, plain), -6);
  EXPECT_STREQ(too_long.error_text(), "Smart card PIN not sent, the PIN is too long");
  EXPECT_EQ(SmartCardPinFailed(), 0);
  // No refused PIN reached the card, so its count is not low.
  EXPECT_EQ(hsm_.TokenFlagsText("Card A").find("user PIN count low"), std::string::npos);
}

}  // namespace
