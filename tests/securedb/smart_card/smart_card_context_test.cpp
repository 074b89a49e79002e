/*
 * Tests SmartCardContext without a card. It covers the defaults, how the setters cut long text,
 * reading and wiping the certificate buffer and the PIN, and public-key encryption with a loaded
 * certificate file. It also covers the errors reported for PKCS#11 modules that cannot be used.
 * EncryptWithCertFile works on whatever ReadCertFile last loaded, so one context is reused and a
 * file is read before each encryption.
 */
#include "securedb/smart_card/smart_card_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "securedb/crypto/crypto_rsa.h"
#include "securedb/smart_card/smart_card_defaults.h"
#include "securedb/smart_card/smart_card_list.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A new context reports no error, uses cert ID "01" and the default module path for both the
// engine path and the module path, and holds no PIN, no certificate and no chosen slot. Every
// consent flag and the token-flags marker start at 0.
TEST(SmartCardContextTest, Defaults) {
  SmartCardContext ctx;
  EXPECT_EQ(ctx.error_code(), 0);
  EXPECT_STREQ(ctx.error_text(), "No smart card object errors reported");
  EXPECT_STREQ(ctx.cert_id(), "01");
  EXPECT_STREQ(ctx.engine_id(), "pkcs11");
  EXPECT_STREQ(ctx.engine_path(), DefaultSmartCardModulePath());
  EXPECT_STREQ(ctx.module_path(), DefaultSmartCardModulePath());
  EXPECT_STREQ(DefaultSmartCardModulePath(), "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
  EXPECT_STREQ(DefaultSmartCardCertId(), "01");
  EXPECT_STREQ(DefaultSmartCardModuleName(), DefaultSmartCardModulePath());
  EXPECT_STREQ(DefaultSmartCardLabel(), "pkcs11");
  EXPECT_EQ(ctx.pin_length(), 0u);
  EXPECT_EQ(ctx.pin_too_long, 0);
  EXPECT_EQ(ctx.slot_chosen, 0);
  EXPECT_EQ(ctx.send_on_low_tries, 0);
  EXPECT_EQ(ctx.send_on_final_try, 0);
  EXPECT_EQ(ctx.token_flags_read, 0);
  EXPECT_EQ(ctx.cert_length(), 0u);
}

// Each setter keeps only a prefix: 255 characters of cert ID, 31 of engine ID, 254 of each path
// and 511 of error text. The same cut applies to text formatted by SetErrorf. A null cert ID
// empties the field.
TEST(SmartCardContextTest, TextFieldsAreCutToTheirSize) {
  SmartCardContext ctx;
  const std::string long_text(600, 'x');
  ctx.SetCertId(long_text.c_str());
  EXPECT_EQ(std::string(ctx.cert_id()), std::string(255, 'x'));
  ctx.SetEngineId(long_text.c_str());
  EXPECT_EQ(std::string(ctx.engine_id()), std::string(31, 'x'));
  ctx.SetEnginePath(long_text.c_str());
  EXPECT_EQ(std::string(ctx.engine_path()), std::string(254, 'x'));
  ctx.SetModulePath(long_text.c_str());
  EXPECT_EQ(std::string(ctx.module_path()), std::string(254, 'x'));
  ctx.SetError(-1, long_text.c_str());
  EXPECT_EQ(std::string(ctx.error_text()), std::string(511, 'x'));
  ctx.SetErrorf(-1, "%s!", long_text.c_str());
  EXPECT_EQ(std::string(ctx.error_text()), std::string(511, 'x'));
  ctx.SetCertId(nullptr);
  EXPECT_STREQ(ctx.cert_id(), "");
  // ChooseSlot keeps slot values wider than 32 bits and marks the slot as chosen.
  ctx.ChooseSlot(0x1234567890ul);
  EXPECT_EQ(ctx.slot_chosen, 1);
  EXPECT_EQ(ctx.slot, 0x1234567890ul);
}

TEST(SmartCardContextTest, ReadsCertFilesUpTo8KiB) {
  crypto_test::TempDir dir;
  SmartCardContext ctx;
  // Sizes run up to exactly 8192 bytes. The content varies with position and is not text, so the
  // read is compared by length and not as a C string.
  for (const size_t size : {size_t{1}, size_t{1024}, size_t{5000}, size_t{8192}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13 + 1);
    ASSERT_TRUE(crypto_test::WriteFile(dir.File("cert"), content));
    ASSERT_EQ(ctx.ReadCertFile(dir.File("cert").c_str()), 0) << ctx.error_text();
    ASSERT_EQ(ctx.cert_length(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.cert_buffer()), size), content);
  }
  // A file one byte over 8192 gives -1, sets the error code, and leaves the length at 0 and the
  // first byte at zero, even though the previous read had filled the buffer. A missing file and a
  // directory both give the same opening error.
  ASSERT_TRUE(crypto_test::WriteFile(dir.File("big"), std::string(8193, 'b')));
  EXPECT_EQ(ctx.ReadCertFile(dir.File("big").c_str()), -1);
  EXPECT_EQ(ctx.error_code(), -1);
  EXPECT_STREQ(ctx.error_text(), "Smart card cert file exceeds max buffer length");
  EXPECT_EQ(ctx.cert_length(), 0u);
  EXPECT_EQ(ctx.cert_buffer()[0], 0);
  EXPECT_EQ(ctx.ReadCertFile(dir.File("missing").c_str()), -1);
  EXPECT_STREQ(ctx.error_text(), "Error opening smart card cert file");
  EXPECT_EQ(ctx.ReadCertFile(dir.path().c_str()), -1);
  EXPECT_STREQ(ctx.error_text(), "Error opening smart card cert file");
}

// ClearCertBuffer zeroes the bytes as well as the length, and ClearPin does the same for the PIN.
// SetCertBuffer returns 0 on success and -1 above 8192 bytes, while SetPin returns 1 on success.
TEST(SmartCardContextTest, CertBufferAndPinAreWipedOnClear) {
  SmartCardContext ctx;
  ASSERT_EQ(ctx.SetCertBuffer("abc", 3), 0);
  EXPECT_EQ(ctx.cert_length(), 3u);
  ctx.ClearCertBuffer();
  EXPECT_EQ(ctx.cert_length(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.cert_buffer()), 3), std::string(3, '\0'));
  EXPECT_EQ(ctx.SetCertBuffer(std::string(8193, 'c').data(), 8193), -1);
  EXPECT_EQ(ctx.cert_length(), 0u);

  ASSERT_EQ(ctx.SetPin("4711", 4), 1);
  ctx.ClearPin();
  EXPECT_EQ(ctx.pin_length(), 0u);
  EXPECT_EQ(std::string(ctx.pin(), 4), std::string(4, '\0'));
}

class SmartCardCertFileTest : public crypto_test::CryptoTest {};

TEST_F(SmartCardCertFileTest, EncryptsWithTheCertFilesKey) {
  crypto_test::TempDir dir;
  softhsm_test::KeyFiles rsa;
  softhsm_test::KeyFiles ec;
  // One certificate is made for a 2048-bit RSA key and one for a 256-bit EC key.
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir.path(), "rsa", "RSA", 2048, "Test User", rsa));
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir.path(), "ec", "EC", 256, "EC User", ec));
  const Bytes message = {'s', 'e', 'c', 'r', 'e', 't'};
  Bytes out(512);
  // len starts at 99, so the check below shows that the failing call resets it to 0.
  size_t len = 99;

  SmartCardContext ctx;
  EXPECT_EQ(ctx.EncryptWithCertFile(message.data(), message.size(), out.data(), out.size(), &len,
                                    kRsaOaepPadding),
            -1);
  EXPECT_STREQ(ctx.error_text(), "Error no smart card cert file is loaded");
  EXPECT_EQ(len, 0u);

  // With either padding, a 2048-bit key gives a 256-byte ciphertext, and the matching private key
  // must turn it back into the message.
  for (const int padding : {kRsaOaepPadding, kRsaPkcs1Padding}) {
    ASSERT_EQ(ctx.ReadCertFile(rsa.cert_pem.c_str()), 0);
    ASSERT_EQ(ctx.EncryptWithCertFile(message.data(), message.size(), out.data(), out.size(), &len,
                                      padding),
              0)
        << ctx.error_text();
    ASSERT_EQ(len, 256u);
    Bytes plain(512);
    size_t plain_len = 0;
    ASSERT_EQ(RsaPrivateDecrypt(rsa.key_pem_text.data(), rsa.key_pem_text.size(), out.data(), len,
                                plain.data(), plain.size(), &plain_len, padding, nullptr),
              0);
    plain.resize(plain_len);
    EXPECT_EQ(plain, message);
  }

  // DER is not read here (the users area converts it to PEM first).
  ASSERT_EQ(ctx.ReadCertFile(rsa.cert_der.c_str()), 0);
  // The DER file is read in as bytes but does not parse as a certificate. The EC certificate
  // parses, but encryption with its key fails.
  EXPECT_EQ(ctx.EncryptWithCertFile(message.data(), message.size(), out.data(), out.size(), &len,
                                    kRsaOaepPadding),
            -1);
  EXPECT_STREQ(ctx.error_text(), "Error creating x509 object for smart card cert file");

  ASSERT_EQ(ctx.ReadCertFile(ec.cert_pem.c_str()), 0);
  EXPECT_EQ(ctx.EncryptWithCertFile(message.data(), message.size(), out.data(), out.size(), &len,
                                    kRsaOaepPadding),
            -1);
  EXPECT_STREQ(ctx.error_text(), "Public key encrypt failed");
}

// ListSmartCardSlots must return -1 and empty the vector it was given, which starts with one
// entry. Decrypt and Encrypt must report the same text. A PIN is set, so the failure cannot come
// from a missing PIN.
TEST(SmartCardModuleTest, ModulesThatCannotBeUsed) {
  crypto_test::TempDir dir;
  ASSERT_TRUE(crypto_test::WriteFile(dir.File("not-a-library.so"), std::string("text")));
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {
      {dir.File("missing.so"), "Error loading the smart card PKCS#11 provider module"},
      {dir.File("not-a-library.so"), "Error loading the smart card PKCS#11 provider module"},
      // A real library without C_GetFunctionList.
      {"libz.so.1", "Error smart card provider is not a PKCS#11 module"},
      {std::string(255, 'm'), "Error the smart card provider module path is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<SmartCardSlotInfo> slots(1);
    UString error;
    EXPECT_EQ(ListSmartCardSlots(c.path.c_str(), slots, error), -1);
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(error, c.text);
    // The listing rejects a 255-character path as too long, but SetModulePath would cut it to 254,
    // so the context steps are skipped for that case.
    if (c.path.size() > 254) continue;
    SmartCardContext ctx;
    ctx.SetModulePath(c.path.c_str());
    ctx.SetPin("1234", 4);
    Bytes in(256, 1);
    Bytes out(512);
    size_t len = 0;
    EXPECT_EQ(ctx.Decrypt(in.data(), in.size(), out.data(), out.size(), &len, kRsaOaepPadding), -1);
    EXPECT_STREQ(ctx.error_text(), c.text);
    EXPECT_EQ(ctx.Encrypt(in.data(), 8, out.data(), out.size(), &len, kRsaOaepPadding), -1);
    EXPECT_STREQ(ctx.error_text(), c.text);
  }
  // A path of 254 characters is tried (and not found).
  std::vector<SmartCardSlotInfo> slots;
  UString error;
  // A 254-character path is within the limit, so the module load is attempted and fails because
  // the file does not exist.
  EXPECT_EQ(ListSmartCardSlots(("/" + std::string(253, 'm')).c_str(), slots, error), -1);
  EXPECT_EQ(error, "Error loading the smart card PKCS#11 provider module");
}

}  // namespace
