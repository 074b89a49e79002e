// The key blob, its sub-keys and the key check value, checked against an
// independent computation with OpenSSL's own HMAC.
#include "securedb/format/key_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_labels.h"
#include "securedb/format/v2_header.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

using crypto_test::Hmac;
using crypto_test::Kbkdf;

// Fixture holding a fixed master key and database id, and the blob built from them in SetUp, so
// each test starts from the same known blob.
class KeyBlobTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    // Master bytes are 0xA0 XOR index and id bytes 0x30 + 3*i, so neighbouring bytes differ and a
    // slice copied from the wrong offset fails the memcmp checks.
    for (int i = 0; i < 32; ++i) master_[i] = static_cast<unsigned char>(0xA0 ^ i);
    for (int i = 0; i < 16; ++i) id_[i] = static_cast<unsigned char>(0x30 + 3 * i);
    // BuildKeyBlob reports success as 1, while ComputeKeyCheckValue and VerifyKeyCheckValue report
    // it as 0.
    ASSERT_EQ(BuildKeyBlob(master_, id_, blob_), 1);
  }

  // A header of the database whose key check value belongs to blob_.
  V2Header HeaderFor(const SecureBuffer& blob) {
    // The header takes the blob's own id and key check value, so verification starts from a
    // matching pair and each test damages one side.
    V2Header h;
    h.InitNew();
    std::memcpy(h.database_id, KeyBlobDatabaseId(blob), 16);
    EXPECT_EQ(ComputeKeyCheckValue(blob, h.key_check), 0);
    return h;
  }

  unsigned char master_[32];
  unsigned char id_[16];
  SecureBuffer blob_;
};

TEST_F(KeyBlobTest, LayoutAndSubKeys) {
  // 184 bytes are 8 of magic, 32 of master key, four 32-byte sub-keys and a 16-byte id; 8 + 32*5 =
  // 168 is where the id starts.
  ASSERT_EQ(blob_.length(), 184u);
  EXPECT_EQ(std::memcmp(blob_.data(), "TLMRKEY2", 8), 0);
  EXPECT_EQ(std::memcmp(blob_.data() + 8, master_, 32), 0);
  const char* labels[] = {crypto_labels::kFieldEncryptionLabel, crypto_labels::kFieldMacLabel,
                          crypto_labels::kKeyCheckLabel, crypto_labels::kDatabaseMacLabel};
  // Sub-key k sits at 8 + 32k (k=1 at 40, k=4 at 136) and must equal the derivation from the
  // master key with labels[k-1] and the database id.
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const Bytes expected = Kbkdf(master_, labels[k - 1], id_);
    EXPECT_EQ(std::memcmp(blob_.data() + 8 + 32 * k, expected.data(), 32), 0);
    EXPECT_EQ(KeyBlobSubKey(blob_, k), blob_.data() + 8 + 32 * k);
  }
  EXPECT_EQ(std::memcmp(blob_.data() + 168, id_, 16), 0);
  // Index 0 gives the master key itself; indices 5 and -1, outside 0..4, give null.
  EXPECT_EQ(KeyBlobSubKey(blob_, 0), blob_.data() + 8);
  EXPECT_EQ(KeyBlobDatabaseId(blob_), blob_.data() + 168);
  EXPECT_EQ(KeyBlobSubKey(blob_, 5), nullptr);
  EXPECT_EQ(KeyBlobSubKey(blob_, -1), nullptr);
}

TEST_F(KeyBlobTest, TheDatabaseIdSeparatesTheKeys) {
  unsigned char other_id[16];
  std::memcpy(other_id, id_, 16);
  // Flipping one bit of the last id byte must change all four sub-keys, since the id goes into
  // each derivation.
  other_id[15] ^= 1;
  SecureBuffer other;
  ASSERT_EQ(BuildKeyBlob(master_, other_id, other), 1);
  for (int k = 1; k <= 4; ++k)
    EXPECT_NE(std::memcmp(KeyBlobSubKey(blob_, k), KeyBlobSubKey(other, k), 32), 0) << k;
}

TEST_F(KeyBlobTest, WhatCountsAsAKeyBlob) {
  EXPECT_TRUE(IsV2KeyBlob(blob_));
  SecureBuffer b;
  EXPECT_FALSE(IsV2KeyBlob(b));
  // Only an exact length of 184 with the full magic counts; one byte short, one byte long or a
  // changed last magic byte does not.
  b.Load(blob_.data(), 183);
  EXPECT_FALSE(IsV2KeyBlob(b));  // one byte short
  b.Load(blob_.data(), 184);
  b.Append("x", 1);
  EXPECT_FALSE(IsV2KeyBlob(b));  // one byte long
  b.Load(blob_.data(), 184);
  b.data()[7] = '3';
  EXPECT_FALSE(IsV2KeyBlob(b));  // wrong magic
  b.Load("a v1 password", 13);
  EXPECT_FALSE(IsV2KeyBlob(b));
  // For a buffer that is not a blob, both accessors return null instead of pointing into it.
  EXPECT_EQ(KeyBlobSubKey(b, 1), nullptr);
  EXPECT_EQ(KeyBlobDatabaseId(b), nullptr);
}

TEST_F(KeyBlobTest, BuildFailureLeavesTheOutputEmpty) {
  SecureBuffer out;
  out.Load("stale", 5);
  // A null master key or a null id fails with 0 and leaves the output empty, not holding the
  // earlier text.
  EXPECT_EQ(BuildKeyBlob(nullptr, id_, out), 0);
  EXPECT_EQ(out.length(), 0u);
  out.Load("stale", 5);
  EXPECT_EQ(BuildKeyBlob(master_, nullptr, out), 0);
  EXPECT_EQ(out.length(), 0u);
}

TEST_F(KeyBlobTest, KeyCheckValueIsHmacOfDomainAndId) {
  unsigned char kcv[32];
  ASSERT_EQ(ComputeKeyCheckValue(blob_, kcv), 0);
  Bytes data(crypto_labels::kKeyCheckDomain,
             crypto_labels::kKeyCheckDomain + sizeof(crypto_labels::kKeyCheckDomain));
  // sizeof counts the terminating zero, so the domain adds 24 bytes and the id follows after that
  // zero.
  ASSERT_EQ(data.size(), 24u);  // 23 characters and the zero byte
  data.insert(data.end(), id_, id_ + 16);
  // The check value is keyed with sub-key 3, the one derived with the key check label.
  const Bytes expected = Hmac(KeyBlobSubKey(blob_, 3), data);
  EXPECT_EQ(std::memcmp(kcv, expected.data(), 32), 0);

  SecureBuffer v1;
  v1.Load("password", 8);
  // A v1 password is not a blob, so no check value is computed.
  EXPECT_NE(ComputeKeyCheckValue(v1, kcv), 0);
}

TEST_F(KeyBlobTest, VerifyAcceptsTheRightKeyOnly) {
  const V2Header header = HeaderFor(blob_);
  UString message;
  EXPECT_EQ(VerifyKeyCheckValue(header, blob_, message), 0);

  // Another master key for the same database: wrong credential.
  unsigned char wrong[32];
  std::memcpy(wrong, master_, 32);
  wrong[0] ^= 0x80;
  SecureBuffer other;
  ASSERT_EQ(BuildKeyBlob(wrong, id_, other), 1);
  // Same id but another master key gives other sub-keys, so the check value no longer matches.
  EXPECT_EQ(VerifyKeyCheckValue(header, other, message), -1);
  EXPECT_STREQ(message.c_str(), "The password or key is not correct for this database");

  // A damaged key check value.
  V2Header damaged = header;
  damaged.key_check[31] ^= 1;
  EXPECT_EQ(VerifyKeyCheckValue(damaged, blob_, message), -1);
  EXPECT_STREQ(message.c_str(), "The password or key is not correct for this database");
}

TEST_F(KeyBlobTest, AKeyOfAnotherDatabaseIsNamedSoEvenWhenItsKeysMatch) {
  V2Header header = HeaderFor(blob_);
  // The blob's keys fit the header's check value, but the blob carries
  // another database id.
  SecureBuffer moved = blob_;
  // Changing the id byte at offset 168 leaves the sub-keys, and so the check value, intact; only
  // the id comparison fails, and that is reported instead of the wrong-password text.
  moved.data()[168] ^= 0xFF;
  UString message;
  EXPECT_EQ(VerifyKeyCheckValue(header, moved, message), -1);
  EXPECT_STREQ(message.c_str(), "The key is for a different database");

  SecureBuffer v1;
  v1.Load("not a blob at all", 17);
  EXPECT_EQ(VerifyKeyCheckValue(header, v1, message), -1);
  EXPECT_STREQ(message.c_str(), "The key is for a different database");
}

}  // namespace
