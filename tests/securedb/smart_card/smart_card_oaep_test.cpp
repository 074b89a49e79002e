// OpenSSL's own MGF1 builds the test encodings, independently of the code
// under test.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "securedb/smart_card/smart_card_oaep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_rsa.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns the 32-byte SHA-256 of data; Sha256({}) is the hash of the empty label that heads every
// well-formed data block in these tests.
Bytes Sha256(const Bytes& data) {
  Bytes out(32);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
  return out;
}

// EM = 0x00 | seed ^ MGF1(masked DB) | DB ^ MGF1(seed), from a given data
// block and seed (RFC 8017, 7.1.1 steps 2f-2i).
Bytes EncodeWith(const Bytes& db, const Bytes& seed) {
  // The data-block mask is MGF1 of the seed, stretched to the full data-block length so that every
  // data-block byte is masked.
  Bytes db_mask(db.size());
  EXPECT_EQ(PKCS1_MGF1(db_mask.data(), static_cast<long>(db_mask.size()), seed.data(),
                       static_cast<long>(seed.size()), EVP_sha256()),
            0);
  Bytes masked_db(db.size());
  for (size_t i = 0; i < db.size(); ++i) masked_db[i] = db[i] ^ db_mask[i];
  // The seed mask is MGF1 of the masked data block, so a change to any data-block byte changes the
  // whole recovered seed, and with it the whole data-block mask.
  Bytes seed_mask(seed.size());
  EXPECT_EQ(PKCS1_MGF1(seed_mask.data(), static_cast<long>(seed_mask.size()), masked_db.data(),
                       static_cast<long>(masked_db.size()), EVP_sha256()),
            0);
  // Bytes em(1) holds one zero byte, the leading 0x00; the result is 1 + 32 + db.size() bytes,
  // which is k when db comes from DataBlock(k, ...).
  Bytes em(1);
  for (size_t i = 0; i < seed.size(); ++i) em.push_back(seed[i] ^ seed_mask[i]);
  em.insert(em.end(), masked_db.begin(), masked_db.end());
  return em;
}

// A well-formed data block of a k-byte encoding holding message.
Bytes DataBlock(size_t k, const Bytes& message) {
  // Layout is label hash (32) | zero padding | 0x01 | message; the resize keeps k minus 33 (zero
  // byte and seed), minus the message, minus the separator, e.g. k = 128 and a 6-byte message give
  // 88 bytes (32 hash, 56 zeros), a 95-byte block and a 128-byte encoding. Callers keep k at least
  // 66 plus the message length so the hash stays whole.
  Bytes db = Sha256({});
  db.resize(k - 33 - message.size() - 1, 0);
  db.push_back(0x01);
  db.insert(db.end(), message.begin(), message.end());
  return db;
}

// A fixed 32-byte seed keeps the encodings repeatable; decoding recovers the seed from the mask,
// so its value does not matter.
Bytes Seed() {
  Bytes seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
  return seed;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fills out with 0xEE and len with 99 so a failing decode is seen to reset len to 0 and leave
// every output byte untouched; on success out is cut to the decoded length, on failure emptied.
int Decode(const Bytes& em, Bytes& out, size_t out_size = 512) {
  out.assign(out_size, 0xEE);
  size_t len = 99;
  const int rc = OaepDecodeSha256(em.data(), em.size(), out.data(), out_size, &len);
  if (rc != 0) {
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out, Bytes(out_size, 0xEE)) << "output touched on failure";
  }
  out.resize(rc == 0 ? len : 0);
  return rc;
}

class SmartCardOaepTest : public crypto_test::CryptoTest {};

TEST_F(SmartCardOaepTest, DecodesWhatOpenSslEncrypted) {
  // Encrypt with OpenSSL's RSA-OAEP-SHA256, undo only the RSA step, decode.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA", size_t{2048});
  ASSERT_NE(key, nullptr);
  const size_t k = 256;
  // 0, 1 and 40 bytes, then k - 66 = 190, the longest message that fits a 256-byte OAEP-SHA256
  // encoding (two 32-byte hashes plus two bytes of overhead).
  for (const size_t msg_len : {size_t{0}, size_t{1}, size_t{40}, k - 66}) {
    SCOPED_TRACE(msg_len);
    Bytes message(msg_len);
    for (size_t i = 0; i < msg_len; ++i) message[i] = static_cast<unsigned char>(i * 31 + 5);
    Bytes cipher(k);
    size_t cipher_len = 0;
    ASSERT_EQ(RsaEncryptWithPublicKey(key, message.data(), message.size(), cipher.data(),
                                      cipher.size(), &cipher_len, kRsaOaepPadding),
              0);
    ASSERT_EQ(cipher_len, k);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    // With no padding the private-key operation returns the raw encoded block, so removing the
    // padding is left to OaepDecodeSha256 alone.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
    Bytes em(k);
    size_t em_len = em.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, em.data(), &em_len, cipher.data(), cipher_len), 1);
    EVP_PKEY_CTX_free(ctx);
    // The raw block keeps its leading zero byte, so it is exactly k bytes long.
    ASSERT_EQ(em_len, k);

    Bytes out;
    ASSERT_EQ(Decode(em, out), 0);
    EXPECT_EQ(out, message);

    // Any changed byte spoils the encoding: the masks spread it over all of
    // the seed and the data block.
    for (const size_t pos : {size_t{0}, size_t{1}, size_t{20}, size_t{32}, size_t{33}, size_t{64},
                             size_t{100}, k - msg_len - 1, k - 1}) {
      // 0 is the leading zero byte, 1 and 32 the first and last seed bytes, 33 and 64 the first
      // and last label-hash bytes, k - msg_len - 1 the 0x01 separator and k - 1 the last byte.
      SCOPED_TRACE(pos);
      Bytes tampered = em;
      tampered[pos] ^= 0x01;
      EXPECT_EQ(Decode(tampered, out), -1);
    }
  }
  EVP_PKEY_free(key);
}

TEST_F(SmartCardOaepTest, AgreesWithAnIndependentEncoding) {
  const Bytes message = Text("the v2 master key of a database!");
  // The message is 32 bytes, so 66 + 32 = 98 is the smallest encoding that holds it, with no zero
  // padding at all; 128 to 512 add padding.
  for (const size_t k : {size_t{66} + message.size(), size_t{128}, size_t{256}, size_t{512}}) {
    SCOPED_TRACE(k);
    Bytes out;
    ASSERT_EQ(Decode(EncodeWith(DataBlock(k, message), Seed()), out), 0);
    EXPECT_EQ(out, message);
  }
}

// Each case breaks one rule and is then masked properly by EncodeWith, so only that rule can be
// the cause of the refusal.
TEST_F(SmartCardOaepTest, RefusesMalformedEncodings) {
  const size_t k = 128;
  const Bytes message = Text("secret");
  const Bytes good_db = DataBlock(k, message);
  struct Case {
    const char* name;
    Bytes em;
  };
  std::vector<Case> cases;

  Bytes em = EncodeWith(good_db, Seed());
  // Set after encoding: the masks are untouched and only the leading byte is wrong.
  em[0] = 0x01;
  cases.push_back({"first byte not zero", em});

  Bytes db = good_db;
  // Byte 5 lies inside the 32-byte label hash.
  db[5] ^= 0x80;
  cases.push_back({"wrong label hash", EncodeWith(db, Seed())});

  db = good_db;
  // Zeroes everything after the hash (padding, separator and message), so no 0x01 is ever found.
  std::fill(db.begin() + 32, db.end(), 0);
  cases.push_back({"no 0x01 separator", EncodeWith(db, Seed())});

  db = good_db;
  // 128 - 33 - 6 - 1 = 88 is the separator's offset within the data block, not within the
  // encoding.
  db[k - 33 - message.size() - 1] = 0x02;
  cases.push_back({"separator 0x02", EncodeWith(db, Seed())});

  db = good_db;
  // For k = 128 the zero padding spans block offsets 32 to 87, so offset 40 is a padding byte.
  db[40] = 0x05;
  cases.push_back({"non-zero padding byte", EncodeWith(db, Seed())});

  // A valid layout, but headed by the hash of the label "label"; only the empty-label hash is
  // accepted.
  db = Sha256(Text("label"));
  db.resize(k - 33 - message.size() - 1, 0);
  db.push_back(0x01);
  db.insert(db.end(), message.begin(), message.end());
  cases.push_back({"non-empty label", EncodeWith(db, Seed())});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Decode(c.em, out), -1);
  }
}

TEST_F(SmartCardOaepTest, SizeLimits) {
  Bytes out;
  // k = 66: only the label hash and the separator; the message is empty.
  Bytes em = EncodeWith(DataBlock(66, {}), Seed());
  // 66 = 1 zero byte + 32 seed + 32 label hash + 1 separator.
  ASSERT_EQ(em.size(), 66u);
  EXPECT_EQ(Decode(em, out), 0);
  EXPECT_TRUE(out.empty());
  // k = 65 is too short for any encoding.
  em.pop_back();
  EXPECT_EQ(Decode(em, out), -1);

  // The separator as the last byte: an empty message.
  EXPECT_EQ(Decode(EncodeWith(DataBlock(128, {}), Seed()), out), 0);
  EXPECT_TRUE(out.empty());

  // The message must fit the output.
  const Bytes message = Text("0123456789");
  // The 10-byte message must decode into a buffer of exactly 10 bytes and be refused with 9, with
  // out untouched per Decode's checks.
  em = EncodeWith(DataBlock(128, message), Seed());
  EXPECT_EQ(Decode(em, out, message.size()), 0);
  EXPECT_EQ(out, message);
  EXPECT_EQ(Decode(em, out, message.size() - 1), -1);
}

// Lengths 1, 32, 33 and 95 cover less than one SHA-256 block, exactly one, one byte over, and
// several (2 * 32 + 31).
TEST_F(SmartCardOaepTest, Mgf1XorMatchesOpenSsl) {
  const Bytes seed = Text("seed bytes");
  for (const size_t n : {size_t{1}, size_t{32}, size_t{33}, size_t{95}}) {
    Bytes mask(n);
    ASSERT_EQ(PKCS1_MGF1(mask.data(), static_cast<long>(n), seed.data(),
                         static_cast<long>(seed.size()), EVP_sha256()),
              0);
    // Filling with 0x5C rather than zero shows that Mgf1Xor XORs the mask into the data and does
    // not overwrite it.
    Bytes data(n, 0x5C);
    ASSERT_EQ(Mgf1Xor(seed.data(), seed.size(), data.data(), data.size()), 0);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(data[i], mask[i] ^ 0x5C) << "byte " << i;
  }
}

}  // namespace
