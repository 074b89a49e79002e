#include "securedb/crypto/mlkem_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"
#include "storage/file_utils.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using crypto_test::TempDir;

const char kPassphrase[] = "ml-kem passphrase";

std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }

SecureBuffer Passphrase(const char* text) {
  SecureBuffer b;
  b.Load(text, static_cast<uint32_t>(std::strlen(text)));
  return b;
}

// Writes a key pair of `algorithm` as PEM files: the private key (encrypted
// with passphrase unless it is empty) with mode 0600, the public key 0644.
bool WriteKeyPair(const char* algorithm, const std::string& private_path,
                  const std::string& public_path, const char* passphrase) {
  PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, algorithm,
                                static_cast<size_t>(2048)));
  if (!key) return false;
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  BioPtr priv(BIO_new_file(private_path.c_str(), "wb"));
  BioPtr pub(BIO_new_file(public_path.c_str(), "wb"));
  if (!priv || !pub) return false;
  const bool encrypt = passphrase != nullptr && *passphrase != '\0';
  if (PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), encrypt ? aes.get() : nullptr,
                                  reinterpret_cast<const unsigned char*>(passphrase),
                                  encrypt ? static_cast<int>(std::strlen(passphrase)) : 0, nullptr,
                                  nullptr, CryptoLibraryContext(), nullptr) != 1 ||
      PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr) != 1)
    return false;
  priv.reset();
  pub.reset();
  return chmod(private_path.c_str(), 0600) == 0 && chmod(public_path.c_str(), 0644) == 0;
}

// Encapsulates to the public key and decapsulates with the private key;
// empty text when both sides agree on a 32-byte secret.
std::string EncapsulationRoundTrip(EVP_PKEY* public_key, EVP_PKEY* private_key) {
  PkeyCtxPtr enc(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), public_key, nullptr));
  CHILD_CHECK(enc && EVP_PKEY_encapsulate_init(enc.get(), nullptr) == 1);
  size_t ct_len = 0, ss_len = 0;
  CHILD_CHECK(EVP_PKEY_encapsulate(enc.get(), nullptr, &ct_len, nullptr, &ss_len) == 1);
  CHILD_CHECK(ct_len == 1568 && ss_len == 32);
  std::vector<unsigned char> ct(ct_len), ss(ss_len);
  CHILD_CHECK(EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len) == 1);

  PkeyCtxPtr dec(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), private_key, nullptr));
  CHILD_CHECK(dec && EVP_PKEY_decapsulate_init(dec.get(), nullptr) == 1);
  std::vector<unsigned char> ss2(32);
  size_t ss2_len = ss2.size();
  CHILD_CHECK(EVP_PKEY_decapsulate(dec.get(), ss2.data(), &ss2_len, ct.data(), ct.size()) == 1);
  CHILD_CHECK(ss2_len == 32 && ss2 == ss);
  // A changed ciphertext yields another secret (implicit rejection).
  ct[10] ^= 1;
  ss2_len = ss2.size();
  CHILD_CHECK(EVP_PKEY_decapsulate(dec.get(), ss2.data(), &ss2_len, ct.data(), ct.size()) == 1);
  CHILD_CHECK(ss2 != ss);
  return "";
}

// Keys written to PEM files and read back give a working KEM.
std::string KeyFileRoundTrip(const TempDir& dir, const char* passphrase) {
  const std::string priv = dir.File("mlkem.key");
  const std::string pub = dir.File("mlkem.pub");
  CHILD_CHECK(WriteKeyPair(kMlKemAlgorithm, priv, pub, passphrase));
  UString reason;
  PkeyPtr public_key(ReadMlKemPublicKey(pub.c_str(), reason));
  if (!public_key) return "public: " + Text(reason);
  PkeyPtr private_key(ReadMlKemPrivateKey(priv.c_str(), Passphrase(passphrase), reason));
  if (!private_key) return "private: " + Text(reason);
  CHILD_CHECK(EVP_PKEY_is_a(public_key.get(), "ML-KEM-1024"));
  return EncapsulationRoundTrip(public_key.get(), private_key.get());
}

class MlKemKeyTest : public crypto_test::CryptoTest {
 protected:
  TempDir dir_;
};

TEST_F(MlKemKeyTest, EncapsulationRoundTripThroughPemFiles) {
  UString reason;
  EXPECT_EQ(IsMlKemAvailable(reason), 1);
  EXPECT_EQ(KeyFileRoundTrip(dir_, kPassphrase), "");
  EXPECT_EQ(KeyFileRoundTrip(dir_, ""), "");
}

TEST_F(MlKemKeyTest, WrongOrMissingPassphrase) {
  const std::string priv = dir_.File("k.key"), pub = dir_.File("k.pub");
  ASSERT_TRUE(WriteKeyPair(kMlKemAlgorithm, priv, pub, kPassphrase));
  for (const char* pass : {"wrong passphrase", ""}) {
    UString reason;
    EXPECT_EQ(ReadMlKemPrivateKey(priv.c_str(), Passphrase(pass), reason), nullptr);
    EXPECT_EQ(Text(reason), "Cannot read the ML-KEM private key " + priv + " (wrong passphrase?)");
  }
}

TEST_F(MlKemKeyTest, PrivateKeyFileOthersCanReadIsRefused) {
  const std::string priv = dir_.File("k.key"), pub = dir_.File("k.pub");
  ASSERT_TRUE(WriteKeyPair(kMlKemAlgorithm, priv, pub, kPassphrase));
  ASSERT_EQ(chmod(priv.c_str(), 0644), 0);
  UString expected;
  ASSERT_NE(CheckKeyFilePermissions(priv.c_str(), expected), 0);
  UString reason;
  EXPECT_EQ(ReadMlKemPrivateKey(priv.c_str(), Passphrase(kPassphrase), reason), nullptr);
  EXPECT_EQ(Text(reason), Text(expected));
  // The public key file needs no such check.
  PkeyPtr key(ReadMlKemPublicKey(pub.c_str(), reason));
  EXPECT_TRUE(key);
}

TEST_F(MlKemKeyTest, KeysOfAnotherTypeAreRefused) {
  for (const char* algorithm : {"RSA", "ML-KEM-768"}) {
    const std::string priv = dir_.File("other.key"), pub = dir_.File("other.pub");
    ASSERT_TRUE(WriteKeyPair(algorithm, priv, pub, kPassphrase)) << algorithm;
    UString reason;
    EXPECT_EQ(ReadMlKemPublicKey(pub.c_str(), reason), nullptr);
    EXPECT_EQ(Text(reason), pub + " is not an ML-KEM-1024 key") << algorithm;
    EXPECT_EQ(ReadMlKemPrivateKey(priv.c_str(), Passphrase(kPassphrase), reason), nullptr);
    EXPECT_EQ(Text(reason), priv + " is not an ML-KEM-1024 key") << algorithm;
  }
  UString reason("unchanged");
  EXPECT_EQ(CheckMlKemKeyType(nullptr, "x", reason), nullptr);
  EXPECT_EQ(Text(reason), "unchanged");
}

TEST_F(MlKemKeyTest, UnreadablePublicKeyFiles) {
  const std::string absent = dir_.File("absent.pub");
  UString reason;
  EXPECT_EQ(ReadMlKemPublicKey(absent.c_str(), reason), nullptr);
  EXPECT_EQ(Text(reason), "Cannot read the ML-KEM public key file " + absent);
  const std::string junk = dir_.File("junk.pub");
  ASSERT_TRUE(crypto_test::WriteFile(junk, std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n")));
  EXPECT_EQ(ReadMlKemPublicKey(junk.c_str(), reason), nullptr);
  EXPECT_EQ(Text(reason), "Cannot read an ML-KEM public key from " + junk);
}

// A private key file that passes the permission check but cannot be opened
// (it belongs to another user): needs a user without access, so the check
// runs as "nobody" in a child.
TEST_F(MlKemKeyTest, PrivateKeyFileThatCannotBeOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  const std::string priv = dir_.File("root.key"), pub = dir_.File("root.pub");
  ASSERT_TRUE(WriteKeyPair(kMlKemAlgorithm, priv, pub, kPassphrase));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  std::string result = crypto_test::RunInChild([&]() -> std::string {
    CHILD_CHECK(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
    UString reason;
    CHILD_CHECK(ReadMlKemPrivateKey(priv.c_str(), Passphrase(kPassphrase), reason) == nullptr);
    if (Text(reason) != "Cannot read the ML-KEM key file " + priv) return "reason: " + Text(reason);
    return "";
  });
  EXPECT_EQ(result, "");
}

int g_prompts = 0;
int RecordPrompt(UI*, UI_STRING*) {
  ++g_prompts;
  return 0;
}

TEST(MlKemPromptTest, EncryptedKeyWithEmptyPassphraseNeverPrompts) {
  TempDir dir;
  std::string result = crypto_test::RunWithCrypto(kCryptoModeNoFips, [&]() -> std::string {
    const std::string priv = dir.File("k.key"), pub = dir.File("k.pub");
    CHILD_CHECK(WriteKeyPair(kMlKemAlgorithm, priv, pub, kPassphrase));
    UI_METHOD* method = UI_create_method("prompt recorder");
    UI_method_set_writer(method, RecordPrompt);
    UI_method_set_reader(method, RecordPrompt);
    UI_set_default_method(method);
    UString reason;
    CHILD_CHECK(ReadMlKemPrivateKey(priv.c_str(), SecureBuffer(), reason) == nullptr);
    CHILD_CHECK(g_prompts == 0);
    return "";
  });
  EXPECT_EQ(result, "");
}

TEST(MlKemFipsTest, EncapsulationRoundTripInFipsMode) {
  TempDir dir;
  std::string result = crypto_test::RunWithCrypto(kCryptoModeFips, [&]() -> std::string {
    CHILD_CHECK(IsFipsMode() == 1);
    UString reason;
    CHILD_CHECK(IsMlKemAvailable(reason) == 1);
    return KeyFileRoundTrip(dir, kPassphrase);
  });
  EXPECT_EQ(result, "");
}

}  // namespace
