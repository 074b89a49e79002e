/*
 * Checks RSA encryption and decryption with PEM keys: an OAEP round trip with plain and
 * passphrase-encrypted private keys, and the exact SHA256 digests OAEP must use. It also covers
 * limits on PEM text length, key, passphrase and buffer mistakes, and that an encrypted key with
 * no passphrase never triggers OpenSSL's prompt. RsaTest generates one 2048-bit key in
 * SetUpTestSuite and shares its three PEM forms with every test. The prompt and FIPS tests make
 * their own key inside crypto_test::RunWithCrypto. Errors come back as RSA_* codes, with
 * RSA_NO_ERROR for success.
 */
#include "securedb/crypto/crypto_rsa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

// Used both to encrypt the private PEM in MakeRsaPems and to decrypt it again.
const char kPassphrase[] = "pem passphrase 1";

struct RsaPemSet {
  std::string public_pem;
  std::string private_pem;            // unencrypted PKCS#8
  std::string encrypted_private_pem;  // PKCS#8 encrypted with kPassphrase
};

// BIO_get_mem_data points data at the memory BIO's own buffer and returns its length. The string
// copies those bytes, so the result outlives the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

// A fresh RSA key in the current library context, as PEM texts.
RsaPemSet MakeRsaPems(size_t bits) {
  RsaPemSet set;
  PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA", bits));
  // If key generation fails, every text stays empty, and callers test for that before going on.
  if (!key) return set;
  BioPtr pub(BIO_new(BIO_s_mem())), priv(BIO_new(BIO_s_mem())), enc(BIO_new(BIO_s_mem()));
  // Only the third PEM uses this cipher. The second is written with none and so stays unencrypted.
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr);
  PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr,
                              CryptoLibraryContext(), nullptr);
  // The passphrase is passed in directly, so writing the key never asks for one.
  PEM_write_bio_PrivateKey_ex(enc.get(), key.get(), aes.get(),
                              reinterpret_cast<const unsigned char*>(kPassphrase),
                              static_cast<int>(std::strlen(kPassphrase)), nullptr, nullptr,
                              CryptoLibraryContext(), nullptr);
  set.public_pem = BioText(pub.get());
  set.private_pem = BioText(priv.get());
  set.encrypted_private_pem = BioText(enc.get());
  return set;
}

class RsaTest : public crypto_test::CryptoTest {
 protected:
  // Runs the base setup first so the library context exists before the suite's one key is
  // generated.
  static void SetUpTestSuite() {
    CryptoTest::SetUpTestSuite();
    pems_ = new RsaPemSet(MakeRsaPems(2048));
  }
  // Frees the keys before the base teardown, the reverse of the setup order.
  static void TearDownTestSuite() {
    delete pems_;
    pems_ = nullptr;
    CryptoTest::TearDownTestSuite();
  }
  static const RsaPemSet& Pems() { return *pems_; }

 private:
  // Owned by the fixture: allocated in SetUpTestSuite, then deleted and nulled in
  // TearDownTestSuite.
  static RsaPemSet* pems_;
};
RsaPemSet* RsaTest::pems_ = nullptr;

// Encrypts with the public PEM and decrypts with the given private PEM.
std::string RoundTrip(const RsaPemSet& pems, const std::string& private_pem,
                      const char* passphrase, int padding, const std::string& message) {
  // Returns the decrypted text, or a message naming the step that failed, so a failed EXPECT_EQ
  // against the original shows where the trip broke.
  unsigned char cipher[512];
  size_t cipher_len = 0;
  int rc = RsaPublicEncrypt(pems.public_pem.data(), pems.public_pem.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                            cipher, sizeof(cipher), &cipher_len, padding, nullptr);
  if (rc != RSA_NO_ERROR) return std::string("encrypt: ") + RsaErrorName(rc);
  // A 2048-bit key gives a 256-byte ciphertext.
  if (cipher_len != 256) return "ciphertext length " + std::to_string(cipher_len);
  unsigned char plain[512];
  size_t plain_len = 0;
  rc = RsaPrivateDecrypt(private_pem.data(), private_pem.size(), cipher, cipher_len, plain,
                         sizeof(plain), &plain_len, padding, passphrase);
  if (rc != RSA_NO_ERROR) return std::string("decrypt: ") + RsaErrorName(rc);
  return std::string(reinterpret_cast<char*>(plain), plain_len);
}

TEST_F(RsaTest, OaepRoundTripWithPlainAndEncryptedKeys) {
  ASSERT_FALSE(Pems().public_pem.empty());
  const std::string master_key(32, '\x5a');
  EXPECT_EQ(RoundTrip(Pems(), Pems().private_pem, nullptr, kRsaOaepPadding, master_key), master_key);
  EXPECT_EQ(RoundTrip(Pems(), Pems().encrypted_private_pem, kPassphrase, kRsaOaepPadding, master_key),
            master_key);
  EXPECT_EQ(RoundTrip(Pems(), Pems().private_pem, nullptr, kRsaPkcs1Padding, "old user block"),
            "old user block");
}

// A ciphertext made by OpenSSL directly with the given OAEP and MGF1 digests.
std::vector<unsigned char> OaepEncrypt(const std::string& public_pem, const char* oaep_md,
                                       const char* mgf1_md, const std::string& message) {
  // Any failed step returns an empty vector, which the caller's size check turns into a test
  // failure.
  BioPtr bio(BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size())));
  PkeyPtr key(PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(),
                                     nullptr));
  PkeyCtxPtr ctx(key ? EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key.get(), nullptr)
                     : nullptr);
  std::vector<unsigned char> cipher(512);
  // EVP_PKEY_encrypt reads this as the room in cipher and overwrites it with the number of bytes
  // written, hence the resize afterwards.
  size_t cipher_len = cipher.size();
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), oaep_md, nullptr) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), mgf1_md, nullptr) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), cipher.data(), &cipher_len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return {};
  cipher.resize(cipher_len);
  return cipher;
}

// The OAEP digest and the MGF1 digest are both SHA256: only a ciphertext
// made with exactly those settings decrypts.
TEST_F(RsaTest, OaepUsesSha256ForBothDigests) {
  struct Case {
    const char* oaep_md;
    const char* mgf1_md;
    int expected;
  };
  // Any SHA1 in either digest makes the decrypt fail with RSA_ERROR_PRIVATE_KEY_DECRYPT.
  const Case cases[] = {{"SHA256", "SHA256", RSA_NO_ERROR},
                        {"SHA1", "SHA1", RSA_ERROR_PRIVATE_KEY_DECRYPT},
                        {"SHA256", "SHA1", RSA_ERROR_PRIVATE_KEY_DECRYPT},
                        {"SHA1", "SHA256", RSA_ERROR_PRIVATE_KEY_DECRYPT}};
  for (const Case& c : cases) {
    const std::vector<unsigned char> cipher = OaepEncrypt(Pems().public_pem, c.oaep_md, c.mgf1_md, "abc");
    ASSERT_EQ(cipher.size(), 256u);
    unsigned char plain[256];
    size_t plain_len = 0;
    EXPECT_EQ(RsaPrivateDecrypt(Pems().private_pem.data(), Pems().private_pem.size(), cipher.data(),
                                cipher.size(), plain, sizeof(plain), &plain_len, kRsaOaepPadding,
                                nullptr),
              c.expected)
        << c.oaep_md << "/" << c.mgf1_md;
    if (c.expected == RSA_NO_ERROR) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plain_len), "abc");
    }
  }
}

TEST_F(RsaTest, PemTextLengthLimits) {
  unsigned char out[512];
  size_t out_len = 0;
  const unsigned char data[] = "x";
  // A valid PEM text inside a buffer of 65,536 bytes is read; one byte more
  // is refused before reading.
  for (const bool is_public : {true, false}) {
    const std::string& pem = is_public ? Pems().public_pem : Pems().private_pem;
    // The 2048-bit PEM is shorter than 65,536 bytes, so newlines pad the text to exactly that
    // size, and the test expects the reader to accept the padding.
    std::string padded = pem + std::string(65536 - pem.size(), '\n');
    std::string too_long = padded + "\n";
    // For the private case, a fresh ciphertext is made with the shared public key, so only the
    // private PEM text under test varies.
    auto run = [&](const char* text, size_t len) {
      if (is_public)
        return RsaPublicEncrypt(text, len, data, 1, out, sizeof(out), &out_len, kRsaOaepPadding, nullptr);
      unsigned char cipher[256];
      size_t cipher_len = 0;
      RsaPublicEncrypt(Pems().public_pem.data(), Pems().public_pem.size(), data, 1, cipher,
                       sizeof(cipher), &cipher_len, kRsaOaepPadding, nullptr);
      return RsaPrivateDecrypt(text, len, cipher, cipher_len, out, sizeof(out), &out_len,
                               kRsaOaepPadding, nullptr);
    };
    const int read_error = is_public ? RSA_ERROR_PUBLIC_KEY_READ : RSA_ERROR_PRIVATE_KEY_READ;
    EXPECT_EQ(run(padded.data(), padded.size()), RSA_NO_ERROR) << is_public;
    EXPECT_EQ(run(too_long.data(), too_long.size()), read_error) << is_public;
    // A zero length, a null pointer and text that is not PEM all give the read error for that key
    // type.
    EXPECT_EQ(run(pem.data(), 0), read_error) << is_public;
    EXPECT_EQ(run(nullptr, 10), read_error) << is_public;
    EXPECT_EQ(run("not a key", 9), read_error) << is_public;
  }
}

TEST_F(RsaTest, KeyAndPassphraseMistakes) {
  unsigned char cipher[256];
  size_t cipher_len = 0;
  const unsigned char data[] = "secret";
  ASSERT_EQ(RsaPublicEncrypt(Pems().public_pem.data(), Pems().public_pem.size(), data, 6, cipher,
                             sizeof(cipher), &cipher_len, kRsaOaepPadding, nullptr),
            RSA_NO_ERROR);
  unsigned char out[256];
  size_t out_len = 0;
  const std::string& enc = Pems().encrypted_private_pem;
  // A wrong passphrase and no passphrase both fail while reading the key, not while decrypting.
  EXPECT_EQ(RsaPrivateDecrypt(enc.data(), enc.size(), cipher, cipher_len, out, sizeof(out),
                              &out_len, kRsaOaepPadding, "wrong passphrase"),
            RSA_ERROR_PRIVATE_KEY_READ);
  EXPECT_EQ(RsaPrivateDecrypt(enc.data(), enc.size(), cipher, cipher_len, out, sizeof(out),
                              &out_len, kRsaOaepPadding, nullptr),
            RSA_ERROR_PRIVATE_KEY_READ);
  // A public key is no private key, and the other way round.
  EXPECT_EQ(RsaPrivateDecrypt(Pems().public_pem.data(), Pems().public_pem.size(), cipher,
                              cipher_len, out, sizeof(out), &out_len, kRsaOaepPadding, nullptr),
            RSA_ERROR_PRIVATE_KEY_READ);
  EXPECT_EQ(RsaPublicEncrypt(Pems().private_pem.data(), Pems().private_pem.size(), data, 6, out,
                             sizeof(out), &out_len, kRsaOaepPadding, nullptr),
            RSA_ERROR_PUBLIC_KEY_READ);
  // A changed ciphertext does not decrypt.
  cipher[100] ^= 1;
  EXPECT_EQ(RsaPrivateDecrypt(Pems().private_pem.data(), Pems().private_pem.size(), cipher,
                              cipher_len, out, sizeof(out), &out_len, kRsaOaepPadding, nullptr),
            RSA_ERROR_PRIVATE_KEY_DECRYPT);
}

TEST_F(RsaTest, ResultsThatDoNotFitAreRefused) {
  const std::string& pub = Pems().public_pem;
  const std::string& priv = Pems().private_pem;
  const std::vector<unsigned char> data(32, 7);
  unsigned char cipher[256];
  size_t cipher_len = 0;
  // Room for 255 bytes is one short of the 256-byte ciphertext.
  EXPECT_EQ(RsaPublicEncrypt(pub.data(), pub.size(), data.data(), data.size(), cipher, 255,
                             &cipher_len, kRsaOaepPadding, nullptr),
            RSA_ERROR_PUBLIC_KEY_ENCRYPT);
  // More than OAEP-SHA256 can carry in a 2048-bit key (190 bytes).
  const std::vector<unsigned char> big(191, 1);
  // OAEP with SHA256 on a 256-byte key carries 256 - 2*32 - 2 = 190 bytes, so 191 is refused.
  EXPECT_EQ(RsaPublicEncrypt(pub.data(), pub.size(), big.data(), big.size(), cipher,
                             sizeof(cipher), &cipher_len, kRsaOaepPadding, nullptr),
            RSA_ERROR_PUBLIC_KEY_ENCRYPT);
  ASSERT_EQ(RsaPublicEncrypt(pub.data(), pub.size(), data.data(), data.size(), cipher,
                             sizeof(cipher), &cipher_len, kRsaOaepPadding, nullptr),
            RSA_NO_ERROR);
  unsigned char out[32];
  size_t out_len = 0;
  // A 32-byte result does not fit in 31 bytes and is reported as a decrypt error; exactly 32 is
  // enough.
  EXPECT_EQ(RsaPrivateDecrypt(priv.data(), priv.size(), cipher, cipher_len, out, 31, &out_len,
                              kRsaOaepPadding, nullptr),
            RSA_ERROR_PRIVATE_KEY_DECRYPT);
  EXPECT_EQ(RsaPrivateDecrypt(priv.data(), priv.size(), cipher, cipher_len, out, 32, &out_len,
                              kRsaOaepPadding, nullptr),
            RSA_NO_ERROR);
  EXPECT_EQ(out_len, 32u);
}

TEST_F(RsaTest, EncryptWithLoadedKey) {
  BioPtr bio(BIO_new_mem_buf(Pems().public_pem.data(), static_cast<int>(Pems().public_pem.size())));
  PkeyPtr key(PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(),
                                     nullptr));
  ASSERT_TRUE(key);
  const unsigned char data[] = "card secret";
  unsigned char cipher[256];
  size_t cipher_len = 0;
  // A null key or a null output buffer is refused with the encrypt error.
  EXPECT_EQ(RsaEncryptWithPublicKey(nullptr, data, 11, cipher, sizeof(cipher), &cipher_len,
                                    kRsaOaepPadding),
            RSA_ERROR_PUBLIC_KEY_ENCRYPT);
  EXPECT_EQ(RsaEncryptWithPublicKey(key.get(), data, 11, nullptr, sizeof(cipher), &cipher_len,
                                    kRsaOaepPadding),
            RSA_ERROR_PUBLIC_KEY_ENCRYPT);
  // A ciphertext made with an already loaded key must decrypt through the PEM path, so both paths
  // must use the same OAEP settings.
  ASSERT_EQ(RsaEncryptWithPublicKey(key.get(), data, 11, cipher, sizeof(cipher), &cipher_len,
                                    kRsaOaepPadding),
            RSA_NO_ERROR);
  unsigned char plain[256];
  size_t plain_len = 0;
  ASSERT_EQ(RsaPrivateDecrypt(Pems().private_pem.data(), Pems().private_pem.size(), cipher,
                              cipher_len, plain, sizeof(plain), &plain_len, kRsaOaepPadding, nullptr),
            RSA_NO_ERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plain_len), "card secret");
}

// The callback copies the passphrase into buf only when it fits within size, and returns its
// length. Eight characters fill an 8-byte buffer with no terminator, while nine do not fit. An
// empty passphrase, a zero or negative size, a null buffer or a null passphrase all return 0.
TEST(RsaCallbackTest, PemPassphraseCallback) {
  char buf[8];
  char pass[] = "12345678";
  char longer[] = "123456789";
  char empty[] = "";
  EXPECT_EQ(PemPassphraseCallback(buf, 8, 0, pass), 8);
  EXPECT_EQ(std::memcmp(buf, "12345678", 8), 0);
  EXPECT_EQ(PemPassphraseCallback(buf, 8, 0, longer), 0);
  EXPECT_EQ(PemPassphraseCallback(buf, 8, 0, empty), 0);
  EXPECT_EQ(PemPassphraseCallback(buf, 0, 0, pass), 0);
  EXPECT_EQ(PemPassphraseCallback(buf, -1, 0, pass), 0);
  EXPECT_EQ(PemPassphraseCallback(nullptr, 8, 0, pass), 0);
  EXPECT_EQ(PemPassphraseCallback(buf, 8, 0, nullptr), 0);
}

// Counts every attempt of OpenSSL to ask the user for a passphrase.
int g_prompts = 0;
// Returning 0 makes every UI read or write fail, so OpenSSL gets no passphrase from this method.
int RecordPrompt(UI*, UI_STRING*) {
  ++g_prompts;
  return 0;
}

// Reading an encrypted key without a passphrase must fail quietly: OpenSSL's
// own prompt (through its default user interface method) is never used.
TEST(RsaPromptTest, EncryptedKeyWithoutPassphraseNeverPrompts) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeNoFips, []() -> std::string {
    const RsaPemSet pems = MakeRsaPems(2048);
    CHILD_CHECK(!pems.encrypted_private_pem.empty());
    UI_METHOD* method = UI_create_method("prompt recorder");
    UI_method_set_writer(method, RecordPrompt);
    UI_method_set_reader(method, RecordPrompt);
    // From here on, any prompt OpenSSL makes through its default UI method is counted in
    // g_prompts.
    UI_set_default_method(method);

    // The recorder sees OpenSSL's prompt when no callback is given.
    const std::string& enc = pems.encrypted_private_pem;
    {
      BioPtr bio(BIO_new_mem_buf(enc.data(), static_cast<int>(enc.size())));
      // With no callback and no passphrase, OpenSSL falls back to the default UI method, which the
      // recorder makes fail.
      PkeyPtr key(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, nullptr, nullptr,
                                             CryptoLibraryContext(), nullptr));
      CHILD_CHECK(!key);
      CHILD_CHECK(g_prompts > 0);
    }
    // Reset so that only prompts made during RsaPrivateDecrypt are counted.
    g_prompts = 0;
    unsigned char cipher[256];
    size_t cipher_len = 0;
    const unsigned char data[] = "k";
    CHILD_CHECK(RsaPublicEncrypt(pems.public_pem.data(), pems.public_pem.size(), data, 1, cipher,
                                 sizeof(cipher), &cipher_len, kRsaOaepPadding, nullptr) == 0);
    unsigned char out[256];
    size_t out_len = 0;
    CHILD_CHECK(RsaPrivateDecrypt(enc.data(), enc.size(), cipher, cipher_len, out, sizeof(out),
                                  &out_len, kRsaOaepPadding, nullptr) == RSA_ERROR_PRIVATE_KEY_READ);
    CHILD_CHECK(g_prompts == 0);
    return "";
  });
  EXPECT_EQ(result, "");
}

TEST(RsaFipsTest, OaepRoundTripInFipsMode) {
  std::string result = crypto_test::RunWithCrypto(kCryptoModeFips, []() -> std::string {
    // The library reports FIPS mode in this run.
    CHILD_CHECK(IsFipsMode() == 1);
    const RsaPemSet pems = MakeRsaPems(2048);
    CHILD_CHECK(!pems.encrypted_private_pem.empty());
    const std::string key(32, '\x11');
    // The AES-256-CBC encrypted PEM must also load and decrypt in FIPS mode.
    std::string got = RoundTrip(pems, pems.encrypted_private_pem, kPassphrase, kRsaOaepPadding, key);
    if (got != key) return "round trip: " + got;
    return "";
  });
  EXPECT_EQ(result, "");
}

}  // namespace
