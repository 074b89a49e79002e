// The encrypted field cell: its layout under v2 and v1 keys, the cut rules,
// wrong keys and damaged cells, the index order and re-encryption.
#include "securedb/format/db_string.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/crypto_v1_blob.h"
#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads a little-endian 32-bit value. The first four bytes of a cell hold its sealed length this
// way; for example, bytes 44 00 00 00 give 68.
std::uint32_t LE32At(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes v as four little-endian bytes, the inverse of LE32At. Tests use it to plant lengths in a
// cell.
void PutLE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// zlib's own compress2 at level 1: what a cell must hold.
Bytes Compress2(const std::string& text) {
  // compressBound gives the worst-case output size, so compress2 never runs out of room. len is
  // then cut to what it actually wrote.
  uLongf len = compressBound(text.size());
  Bytes out(len);
  EXPECT_EQ(
      compress2(out.data(), &len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 1),
      Z_OK);
  out.resize(len);
  return out;
}

// Bytes without zero bytes from a fixed seed, so that texts stay C texts.
std::string NoiseText(size_t n, unsigned seed) {
  // 1 + gen() % 255 always lies in 1..255, so no byte is zero and the text passes through the
  // zero-terminated SetString without being cut.
  std::mt19937 gen(seed);
  std::string s(n, 'x');
  for (char& c : s) c = static_cast<char>(1 + gen() % 255);
  return s;
}

// Opens a cell with an explicit key rather than the current one; result and error are optional
// outputs. err starts at a value no test expects, so an error Decrypt never set shows up as a
// mismatch.
std::string Opened(const DBString& cell, const SecureBuffer& key, int* result = nullptr,
                   int* error = nullptr) {
  SecureBuffer text;
  int err = -77;
  const int r = cell.Decrypt(key, err, text);
  if (result != nullptr) *result = r;
  if (error != nullptr) *error = err;
  return std::string(text.chars() != nullptr ? text.chars() : "", text.length());
}

class DBStringTest : public crypto_test::CryptoTest {
 protected:
  // Two v2 blobs that differ in one master-key bit, and two v1 passwords that differ by one
  // trailing character, give a wrong-key pair of each kind. The first v2 blob is made current, and
  // the compare mode and last error are reset, because all three are global settings.
  void SetUp() override {
    unsigned char master[32];
    unsigned char id[16];
    for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(0xF0 - i);
    ASSERT_EQ(BuildKeyBlob(master, id, v2_), 1);
    master[0] ^= 1;
    ASSERT_EQ(BuildKeyBlob(master, id, other_v2_), 1);
    v1_.Load("correct horse battery", 21);
    other_v1_.Load("correct horse battery!", 22);
    SetCurrentDatabaseKey(v2_);
    SetCellCompareIgnoreCase(false);
    SetLastCellError(0);
  }
  // Restores the global key, compare mode and encryption mode so that no setting leaks into the
  // next test.
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    SetCellEncryptionMode(kDefaultCellEncryptionMode);
  }

  SecureBuffer v2_, other_v2_, v1_, other_v1_;
};

TEST_F(DBStringTest, NewCellIsEmptyAndRandom) {
  DBString a, b;
  // Byte 0 being zero marks the cell empty. The bytes after it are random, so two new cells differ
  // there, and opening an empty cell reports kCellIsEmpty rather than a failure.
  EXPECT_EQ(a.data()[0], 0);
  EXPECT_TRUE(a.IsEmptyCell());
  EXPECT_NE(std::memcmp(a.data() + 1, b.data() + 1, kCellSize - 1), 0);
  int result = 0;
  EXPECT_EQ(Opened(a, v2_, &result), "");
  EXPECT_EQ(result, kCellIsEmpty);
  EXPECT_TRUE(a.IsNull());
}

TEST_F(DBStringTest, V2CellMatchesTheFormatByIndependentOpening) {
  const std::string text = "user@example.org";
  DBString cell;
  ASSERT_EQ(cell.SetString(text.c_str()), 1);
  const unsigned char* c = cell.data();
  // Layout: n at offset 0, four magic bytes at 4, a 16-byte IV at 8, ciphertext from 24, and a
  // 32-byte tag ending the n bytes. That makes n = 52 + ciphertext, where the ciphertext is whole
  // 16-byte blocks; one block gives the minimum of 68.
  const std::uint32_t n = LE32At(c);
  ASSERT_LT(n, 352u);
  ASSERT_GE(n, 68u);
  EXPECT_EQ((n - 52) % 16, 0u);
  EXPECT_EQ(std::memcmp(c + 4, "TL2\x01", 4), 0);

  // Tag: HMAC-SHA256 with key 2 over the domain text, its zero byte, the IV
  // and the ciphertext.
  Bytes mac_data(crypto_labels::kFieldMacDomain,
                 crypto_labels::kFieldMacDomain + sizeof(crypto_labels::kFieldMacDomain));
  ASSERT_EQ(mac_data.size(), 14u);
  // The MAC covers everything from the IV at offset 8 up to the tag at 4 + n - 32; the magic bytes
  // are left out of it.
  mac_data.insert(mac_data.end(), c + 8, c + 4 + n - 32);
  unsigned char tag[32];
  unsigned int tag_len = 0;
  // Subkey 2 of the blob is the 32-byte MAC key, and subkey 1 is the cipher key.
  HMAC(EVP_sha256(), KeyBlobSubKey(v2_, 2), 32, mac_data.data(), mac_data.size(), tag, &tag_len);
  EXPECT_EQ(std::memcmp(tag, c + 4 + n - 32, 32), 0);

  // Ciphertext: AES-256-CBC with key 1 and the IV.
  Bytes plain(n);
  int l1 = 0, l2 = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, KeyBlobSubKey(v2_, 1), c + 8), 1);
  // The ciphertext is n - 52 bytes from offset 24. The final call checks and strips the CBC
  // padding.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &l1, c + 24, static_cast<int>(n - 52)), 1);
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, plain.data() + l1, &l2), 1);
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(l1 + l2);

  // Plaintext: the compressed length and zlib's level-1 stream of the text.
  const Bytes z = Compress2(text);
  // The plaintext is a 4-byte little-endian length followed by exactly that many bytes of zlib
  // output, with nothing after them.
  ASSERT_EQ(plain.size(), 4 + z.size());
  EXPECT_EQ(LE32At(plain.data()), z.size());
  EXPECT_EQ(Bytes(plain.begin() + 4, plain.end()), z);
}

TEST_F(DBStringTest, EverySealHasAFreshIvAndFill) {
  // Two seals of one text share a length but differ in IV and in fill, yet open alike and compare
  // equal, because equality is judged on opened texts and not on bytes.
  DBString a, b;
  ASSERT_EQ(a.SetString("same text"), 1);
  ASSERT_EQ(b.SetString("same text"), 1);
  EXPECT_EQ(LE32At(a.data()), LE32At(b.data()));
  EXPECT_NE(std::memcmp(a.data() + 8, b.data() + 8, 16), 0);  // IV
  const std::uint32_t n = LE32At(a.data());
  EXPECT_NE(std::memcmp(a.data() + 4 + n, b.data() + 4 + n, kCellSize - 4 - n), 0);  // fill
  EXPECT_EQ(Opened(a, v2_), "same text");
  EXPECT_EQ(Opened(b, v2_), "same text");
  EXPECT_TRUE(a == b);  // equal as texts
}

TEST_F(DBStringTest, V1KeySealsAV1CipherBlob) {
  SetCurrentDatabaseKey(v1_);
  const std::string text = "legacy record title";
  DBString cell;
  ASSERT_EQ(cell.SetString(text.c_str()), 1);
  // With a v1 password current, SetString produces a legacy cipher blob instead of the v2 layout.
  const std::uint32_t n = LE32At(cell.data());
  ASSERT_LT(n, 352u);
  EXPECT_EQ((n - 60) % 16, 0u);
  EXPECT_EQ(Opened(cell, v1_), text);

  // The blob opens with the v1 cipher to the compressed length and stream.
  Bytes blob(cell.data() + 4, cell.data() + 4 + n);
  std::uint32_t len = n;
  // DecryptLegacy works in place on the blob from offset 4 and shrinks len to the plaintext
  // length.
  ASSERT_EQ(DecryptLegacy(blob.data(), &len, v1_.data(), v1_.length(), -1, 1000), 0);
  const Bytes z = Compress2(text);
  ASSERT_EQ(len, 4 + z.size());
  EXPECT_EQ(LE32At(blob.data()), z.size());
  EXPECT_EQ(std::memcmp(blob.data() + 4, z.data(), z.size()), 0);
}

TEST_F(DBStringTest, EncryptionModeNeverLeavesATextInTheClear) {
  // The v1 cipher does nothing when its mode is 0; the mode can never be 0.
  EXPECT_EQ(SetCellEncryptionMode(0), 0);
  EXPECT_EQ(SetCellEncryptionMode(4), 0);
  EXPECT_EQ(CellEncryptionMode(), 3);
  for (int mode = 1; mode <= 3; ++mode) {
    ASSERT_EQ(SetCellEncryptionMode(mode), 1);
    DBString cell;
    int error = -1;
    ASSERT_EQ(cell.Encrypt(v1_, error, "visible?"), 1);
    EXPECT_EQ(error, 0);
    EXPECT_GE(LE32At(cell.data()), kLegacyBlobMinLength);
    EXPECT_EQ(Opened(cell, v1_), "visible?");
  }
}

TEST_F(DBStringTest, EmptyTextIsSealedLikeAnyOther) {
  // An empty text still gets a full seal of at least one block, so its length is 68 or more. It
  // opens as kCellHasText, which is what distinguishes it from an empty cell.
  for (const SecureBuffer* key : {&v2_, &v1_}) {
    DBString cell;
    int error = -1;
    ASSERT_EQ(cell.Encrypt(*key, error, ""), 1);
    EXPECT_EQ(error, 0);
    EXPECT_NE(cell.data()[0], 0);
    EXPECT_GE(LE32At(cell.data()), 68u);
    int result = 0;
    EXPECT_EQ(Opened(cell, *key, &result), "");
    EXPECT_EQ(result, kCellHasText);
  }
}

// stored is the number of leading bytes of text that come back after sealing; npos means the cell
// is left empty.
struct CutCase {
  const char* name;
  std::string text;
  int result;     // of SetString
  size_t stored;  // bytes of the text that open again; npos: empty cell
};

TEST_F(DBStringTest, CutRules) {
  const std::string noise354 = NoiseText(354, 1);
  // 100 compressible bytes, then noise: 354 bytes compress to 256 or more,
  // the first 255 to less.
  const std::string mixed = std::string(100, 'a') + NoiseText(254, 2);
  // These asserts prove the premises of the cases. mixed compresses to 256 or more as a whole but
  // fits once cut to 255. Noise stays at 256 or more even at 255 bytes (or 250), so cutting cannot
  // save it.
  ASSERT_GE(Compress2(mixed).size(), 256u);
  ASSERT_LT(Compress2(mixed.substr(0, 255)).size(), 256u);
  ASSERT_GE(Compress2(noise354.substr(0, 255)).size(), 256u);
  const std::string noise250 = NoiseText(250, 3);
  ASSERT_GE(Compress2(noise250).size(), 256u);

  // For example, 1000 'r' bytes are cut to 354, which compress well under 256, so 354 come back
  // and SetString returns 0 to say something was dropped. mixed falls back to its first 255 bytes.
  // Both noise cases leave the cell empty.
  const CutCase cases[] = {
      {"short", "abc", 1, 3},
      {"354 compressible bytes kept whole", std::string(354, 'q'), 1, 354},
      {"355 bytes cut to 354", std::string(355, 'q'), 0, 354},
      {"1000 bytes cut to 354", std::string(1000, 'r'), 0, 354},
      {"poor compression cut to 255", mixed, 0, 255},
      {"incompressible gives an empty cell", noise354, 0, std::string::npos},
      {"incompressible under 255 bytes gives an empty cell", noise250, 0, std::string::npos},
  };
  for (const SecureBuffer* key : {&v2_, &v1_}) {
    SetCurrentDatabaseKey(*key);
    for (const CutCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (key == &v2_ ? " (v2)" : " (v1)"));
      // An exact-size heap copy, so that a read past the text is caught.
      std::vector<char> heap(c.text.begin(), c.text.end());
      DBString cell;
      EXPECT_EQ(cell.SetString(heap.data(), static_cast<std::uint32_t>(heap.size())), c.result);
      // Cutting is not an error: LastCellError stays 0 even when the whole text is dropped.
      EXPECT_EQ(LastCellError(), 0);
      int result = 0;
      const std::string back = Opened(cell, *key, &result);
      if (c.stored == std::string::npos) {
        EXPECT_EQ(cell.data()[0], 0);
        EXPECT_EQ(result, kCellIsEmpty);
      } else {
        EXPECT_EQ(result, kCellHasText);
        EXPECT_EQ(back, c.text.substr(0, c.stored));
        // Whatever is kept, the sealed length stays below 352.
        EXPECT_LT(LE32At(cell.data()), 352u);
      }
    }
  }
}

TEST_F(DBStringTest, LengthZeroMeansUpToTheZeroByte) {
  const char text[] = "stop\0here";
  DBString cell;
  // Without a length, SetString stops at the first zero byte. With length 9 the zero byte and
  // "here" are sealed too. A null text returns 0 and leaves every byte of the cell as it was.
  EXPECT_EQ(cell.SetString(text), 1);
  EXPECT_EQ(Opened(cell, v2_), "stop");
  EXPECT_EQ(cell.SetString(text, 9), 1);
  EXPECT_EQ(Opened(cell, v2_), std::string(text, 9));
  DBString untouched;
  const DBString before = untouched;
  EXPECT_EQ(untouched.SetString(nullptr), 0);
  EXPECT_EQ(std::memcmp(untouched.data(), before.data(), kCellSize), 0);
}

TEST_F(DBStringTest, WrongKeyReadsAsEmptyWithTheReason) {
  struct KeyPair {
    const SecureBuffer* seal;
    const SecureBuffer* open;
  };
  // The pairs cover a wrong key within v2, a wrong key within v1, and a crossing between the two
  // ciphers in both directions.
  const KeyPair pairs[] = {{&v2_, &other_v2_}, {&v1_, &other_v1_}, {&v2_, &v1_}, {&v1_, &v2_}};
  for (const KeyPair& p : pairs) {
    DBString cell;
    int error = 0;
    ASSERT_EQ(cell.Encrypt(*p.seal, error, "secret"), 1);
    int result = 0;
    EXPECT_EQ(Opened(cell, *p.open, &result, &error), "");
    EXPECT_EQ(result, kCellOpenFailed);
    EXPECT_NE(error, 0);

    // GetString and IsNull use the current key, so switching keys decides whether the same cell
    // opens. A failed open gives "", sets LastCellError and makes IsNull true.
    SetCurrentDatabaseKey(*p.open);
    char dest[kCellSize];
    std::memset(dest, 'z', sizeof(dest));
    EXPECT_STREQ(cell.GetString(dest), "");
    EXPECT_NE(LastCellError(), 0);
    EXPECT_TRUE(cell.IsNull());
    SetCurrentDatabaseKey(*p.seal);
    EXPECT_STREQ(cell.GetString(dest), "secret");
    EXPECT_EQ(LastCellError(), 0);
    EXPECT_FALSE(cell.IsNull());
  }
  // Same cipher, other key: the tag (v2) or the MAC (v1) fails.
  DBString cell;
  int error = 0;
  cell.Encrypt(v2_, error, "x");
  Opened(cell, other_v2_, nullptr, &error);
  EXPECT_EQ(error, AES_ERROR_AUTH_FAILED);
  cell.Encrypt(v1_, error, "x");
  Opened(cell, other_v1_, nullptr, &error);
  EXPECT_EQ(error, AES_ERROR_AUTH_FAILED);
}

TEST_F(DBStringTest, DamagedCellsAreRefused) {
  DBString sealed;
  ASSERT_EQ(sealed.SetString("a title worth keeping"), 1);
  const std::uint32_t n = LE32At(sealed.data());
  struct Damage {
    const char* name;
    std::uint32_t offset;  // byte of the cell flipped
    int error;
  };
  // A flipped magic byte is refused as AES_ERROR_BAD_MODE. A flip anywhere in the IV, the
  // ciphertext or the tag is refused as AES_ERROR_AUTH_FAILED. 4 + n - 33 is the last ciphertext
  // byte and 4 + n - 32 the first tag byte.
  const Damage damages[] = {
      {"magic", 4, AES_ERROR_BAD_MODE},
      {"magic last byte", 7, AES_ERROR_BAD_MODE},
      {"IV first byte", 8, AES_ERROR_AUTH_FAILED},
      {"IV last byte", 23, AES_ERROR_AUTH_FAILED},
      {"ciphertext", 24, AES_ERROR_AUTH_FAILED},
      {"last ciphertext byte", 4 + n - 33, AES_ERROR_AUTH_FAILED},
      {"tag first byte", 4 + n - 32, AES_ERROR_AUTH_FAILED},
      {"tag last byte", 4 + n - 1, AES_ERROR_AUTH_FAILED},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    DBString cell = sealed;
    cell.data()[d.offset] ^= 0x01;
    int result = 0, error = 0;
    EXPECT_EQ(Opened(cell, v2_, &result, &error), "");
    EXPECT_EQ(result, kCellOpenFailed);
    EXPECT_EQ(error, d.error);
  }
  // Sealed lengths that cannot be a seal.
  for (std::uint32_t bad : {67u, 69u, 352u, 1000u, 0x01000001u}) {
    SCOPED_TRACE(bad);
    DBString cell = sealed;
    PutLE32(cell.data(), bad);
    int result = 0, error = 0;
    Opened(cell, v2_, &result, &error);
    EXPECT_EQ(result, kCellOpenFailed);
    EXPECT_EQ(error, AES_ERROR_BAD_BUFFER_LEN);
  }
}

TEST_F(DBStringTest, FieldCipherLengthAndCapacityChecks) {
  unsigned char plain[40] = {1, 2, 3};
  unsigned char out[200];
  std::uint32_t len = 99;
  // 40 plaintext bytes pad to 48 and gain 52 bytes of magic, IV and tag, for 100 in all. Even so,
  // the capacity must be at least 108: 107 is refused and len is reset to 0. A v1 password is
  // refused as AES_ERROR_BAD_KEY.
  EXPECT_EQ(EncryptField(v2_, plain, 40, out, 107, &len), AES_ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(EncryptField(v2_, plain, 40, out, 108, &len), 0);
  EXPECT_EQ(len, 48u + 52u);
  EXPECT_EQ(EncryptField(v1_, plain, 40, out, 200, &len), AES_ERROR_BAD_KEY);

  unsigned char back[200];
  std::uint32_t back_len = 0;
  // Decrypting 40 bytes needs a capacity of 64: 63 overflows.
  EXPECT_EQ(DecryptField(v2_, out, 100, back, 63, &back_len), AES_ERROR_BUFFER_OVERFLOW);
  ASSERT_EQ(DecryptField(v2_, out, 100, back, 64, &back_len), 0);
  EXPECT_EQ(back_len, 40u);
  EXPECT_EQ(std::memcmp(back, plain, 40), 0);
  // Lengths of 0, below the 68 minimum, or not 52 plus whole blocks are all rejected as bad
  // lengths.
  for (std::uint32_t bad : {0u, 52u, 67u, 69u, 99u, 101u}) {
    EXPECT_EQ(DecryptField(v2_, out, bad, back, 200, &back_len), AES_ERROR_BAD_BUFFER_LEN) << bad;
  }
}

TEST_F(DBStringTest, FailedDecompressionOpensToNothingWithoutError) {
  // A correctly sealed plaintext whose stream is not zlib.
  unsigned char plain[20] = {16,  0,   0,   0,   'n', 'o', 't', ' ', 'a', ' ',
                             'z', 'l', 'i', 'b', '!', '!', '!', '!', '!', '!'};
  DBString cell;
  std::uint32_t n = 0;
  ASSERT_EQ(EncryptField(v2_, plain, sizeof(plain), cell.data() + 4, kCellSealCapacity, &n), 0);
  PutLE32(cell.data(), n);
  int result = 0, error = -1;
  Opened(cell, v2_, &result, &error);
  EXPECT_EQ(result, kCellOpenFailed);
  EXPECT_EQ(error, 0);

  // A compressed length beyond the plaintext is a bad length.
  plain[0] = 17;
  ASSERT_EQ(EncryptField(v2_, plain, sizeof(plain), cell.data() + 4, kCellSealCapacity, &n), 0);
  Opened(cell, v2_, &result, &error);
  EXPECT_EQ(result, kCellOpenFailed);
  EXPECT_EQ(error, AES_ERROR_BAD_BUFFER_LEN);
}

TEST_F(DBStringTest, AStreamLongerThanACellOpensToItsFirst354Bytes) {
  // Written by another program: 600 bytes compress far below 256.
  const std::string long_text(600, 'L');
  // Sealed straight through EncryptField, the stream inflates to 600 bytes. Opening keeps only the
  // first 354 and still reports kCellHasText.
  const Bytes z = Compress2(long_text);
  Bytes plain(4 + z.size());
  PutLE32(plain.data(), static_cast<std::uint32_t>(z.size()));
  std::memcpy(plain.data() + 4, z.data(), z.size());
  DBString cell;
  std::uint32_t n = 0;
  ASSERT_EQ(EncryptField(v2_, plain.data(), static_cast<std::uint32_t>(plain.size()),
                         cell.data() + 4, kCellSealCapacity, &n),
            0);
  PutLE32(cell.data(), n);
  int result = 0;
  EXPECT_EQ(Opened(cell, v2_, &result), std::string(354, 'L'));
  EXPECT_EQ(result, kCellHasText);
}

TEST_F(DBStringTest, CompressTextIsZlibLevelOne) {
  // CompressText must produce exactly the bytes compress2 gives at level 1, including for empty
  // input.
  for (const std::string& text : {std::string(), std::string("a"), std::string(354, 'z'),
                                  NoiseText(300, 9), std::string("Account 12 of 40")}) {
    SecureBuffer out;
    ASSERT_EQ(CompressText(text.data(), static_cast<std::uint32_t>(text.size()), out), 1);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Compress2(text));
  }
}

// The cells compress with one stream that is reset from cell to cell and a
// window sized for their texts: the bytes must stay those of compress2 at
// level 1 for every length a cell takes and for texts of every kind, one
// after another, and for longer texts too.
TEST_F(DBStringTest, ReusedCompressionGivesCompress2BytesForEveryLength) {
  // A fixed seed keeps every run of this test repeatable.
  std::mt19937 rng(20261213);
  const std::string alphabet = "abcde fghij";
  // Every length from 0 to 354 is tried with three kinds of text. Random bytes may include zeros,
  // since the length is passed explicitly. The others are letters from a small alphabet and a
  // 14-byte period that gives long matches.
  for (std::uint32_t n = 0; n <= 354; ++n) {
    std::string noise(n, '\0');
    std::string words(n, '\0');
    std::string repeats(n, '\0');
    for (std::uint32_t i = 0; i < n; ++i) {
      noise[i] = static_cast<char>(rng() & 0xFF);
      words[i] = alphabet[rng() % alphabet.size()];
      repeats[i] = "pass-word-123-"[(i * 7 + n) % 14];
    }
    for (const std::string& text : {noise, words, repeats}) {
      SecureBuffer out;
      ASSERT_EQ(CompressText(text.data(), n, out), 1) << n;
      ASSERT_EQ(Bytes(out.data(), out.data() + out.length()), Compress2(text)) << n;
    }
  }
  // Texts longer than any cell, built from a six-letter pattern with random jitter, must match
  // compress2 as well.
  for (std::uint32_t n : {355u, 1000u, 5000u}) {
    std::string text(n, '\0');
    for (std::uint32_t i = 0; i < n; ++i) text[i] = "abcabd"[(i * i + rng() % 3) % 6];
    SecureBuffer out;
    ASSERT_EQ(CompressText(text.data(), n, out), 1);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Compress2(text)) << n;
  }
}

// Cells opened again come from the cache of opened texts; every answer is
// still the cell's own, also after the cache was dropped and for cells that
// differ from a kept one in a single byte.
TEST_F(DBStringTest, CachedOpeningsGiveWhatOpeningGives) {
  DBString cell;
  int error = 0;
  // Opening twice exercises the cache. The damaged copy differs in one ciphertext byte and must
  // still fail, and after DropCellCaches the cell still opens. other_v2_ must fail even while
  // v2_'s opening is kept, and v2_ must still succeed afterwards.
  ASSERT_EQ(cell.Encrypt(v2_, error, "Cached title"), 1);
  EXPECT_EQ(Opened(cell, v2_), "Cached title");
  EXPECT_EQ(Opened(cell, v2_), "Cached title");
  DBString damaged = cell;
  // Offset 34 falls in the ciphertext, which starts at offset 24.
  damaged.data()[4 + 30] ^= 1;  // inside the ciphertext
  int result = 0;
  EXPECT_EQ(Opened(damaged, v2_, &result), "");
  EXPECT_EQ(result, kCellOpenFailed);
  DropCellCaches();
  EXPECT_EQ(Opened(cell, v2_), "Cached title");
  // Another key does not open what the first key opened.
  EXPECT_EQ(Opened(cell, other_v2_, &result), "");
  EXPECT_EQ(result, kCellOpenFailed);
  EXPECT_EQ(Opened(cell, v2_), "Cached title");
}

TEST_F(DBStringTest, TitlesSortNaturally) {
  struct Order {
    const char* a;
    const char* b;
    int sensitive;  // expected sign, case-sensitive
    int ignoring;   // expected sign, ignoring ASCII case
  };
  // Digit runs compare by value, so "Bank 9" sorts before "Bank 10". Case-sensitive, uppercase
  // sorts first ("ZEBRA" before "apple"); ignoring case, "Mail" and "mail" are equal. == and >
  // follow the case-ignoring compare because that mode is set last.
  const Order orders[] = {
      {"Bank 9", "Bank 10", -1, -1}, {"Bank 10", "Bank 9", 1, 1}, {"a2b", "a12b", -1, -1},
      {"mail", "mail", 0, 0},        {"Mail", "mail", -1, 0},     {"ZEBRA", "apple", -1, 1},
      {"abc", "abd", -1, -1},        {"", "a", -1, -1},           {"a", "", 1, 1},
  };
  for (const SecureBuffer* key : {&v2_, &v1_}) {
    SetCurrentDatabaseKey(*key);
    for (const Order& o : orders) {
      SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
      DBString a, b;
      a.SetString(o.a);
      b.SetString(o.b);
      SetCellCompareIgnoreCase(false);
      EXPECT_EQ(a.Compare(b), o.sensitive);
      SetCellCompareIgnoreCase(true);
      EXPECT_EQ(a.Compare(b), o.ignoring);
      EXPECT_EQ(a == b, o.ignoring == 0);
      EXPECT_EQ(a > b, o.ignoring > 0);
    }
  }
}

TEST_F(DBStringTest, CellsThatDoNotOpenSortFirst) {
  DBString foreign, mine, empty;
  int error = 0;
  // A cell that fails to open sorts below every other cell, including an empty cell and itself.
  // Compare leaves the failure in LastCellError.
  ASSERT_EQ(foreign.Encrypt(other_v2_, error, "aaa"), 1);
  ASSERT_EQ(mine.SetString("zzz"), 1);
  EXPECT_EQ(foreign.Compare(mine), -1);
  EXPECT_EQ(LastCellError(), AES_ERROR_AUTH_FAILED);
  EXPECT_EQ(mine.Compare(foreign), 1);
  EXPECT_EQ(LastCellError(), AES_ERROR_AUTH_FAILED);
  EXPECT_EQ(foreign.Compare(empty), -1);
  EXPECT_EQ(empty.Compare(foreign), 1);
  EXPECT_EQ(foreign.Compare(foreign), -1);

  // An empty cell and a sealed empty text are the same title.
  DBString sealed_empty;
  ASSERT_EQ(sealed_empty.SetString(""), 1);
  // An empty cell equals a sealed empty text. The final LastCellError of 0 shows that a successful
  // Compare clears the earlier failure.
  EXPECT_EQ(empty.Compare(sealed_empty), 0);
  EXPECT_EQ(empty.Compare(mine), -1);
  EXPECT_EQ(LastCellError(), 0);
}

TEST_F(DBStringTest, CopySealsTheTextAgain) {
  DBString source, dest;
  ASSERT_EQ(source.SetString("copied title"), 1);
  // Copy opens the source and seals it afresh, so the bytes differ while the text matches.
  dest.Copy(source);
  EXPECT_NE(std::memcmp(dest.data(), source.data(), kCellSize), 0);
  EXPECT_EQ(Opened(dest, v2_), "copied title");

  // Copying an empty cell, a sealed empty text or a cell of another key
  // gives an empty cell.
  DBString empty, sealed_empty, foreign;
  int error = 0;
  ASSERT_EQ(sealed_empty.SetString(""), 1);
  ASSERT_EQ(foreign.Encrypt(other_v2_, error, "other"), 1);
  // Copying an empty cell, a sealed empty text or an unreadable cell drops the old "old" text and
  // leaves the destination empty, with byte 0 set to zero.
  for (const DBString* s : {&empty, &sealed_empty, &foreign}) {
    DBString d;
    ASSERT_EQ(d.SetString("old"), 1);
    d.Copy(*s);
    EXPECT_EQ(d.data()[0], 0);
  }

  // A cell copied onto itself keeps its text.
  dest.Copy(dest);
  EXPECT_EQ(Opened(dest, v2_), "copied title");
}

TEST_F(DBStringTest, ReencryptMovesATextToANewKey) {
  DBString cell;
  int error = 0;
  ASSERT_EQ(cell.Encrypt(v1_, error, "moving house"), 1);
  UString message("untouched");
  // Reencrypt opens with the old key and seals with the new one, here v1 to v2, as the v2 magic at
  // offset 4 shows. On success it returns 0 and leaves message untouched. A sealed empty text
  // stays kCellHasText, and an empty cell keeps every byte.
  ASSERT_EQ(cell.Reencrypt(v1_, v2_, message), 0);
  EXPECT_STREQ(message.c_str(), "untouched");
  EXPECT_EQ(Opened(cell, v2_), "moving house");
  EXPECT_EQ(std::memcmp(cell.data() + 4, "TL2\x01", 4), 0);

  // A sealed empty text stays a sealed empty text.
  DBString empty_text;
  ASSERT_EQ(empty_text.Encrypt(v1_, error, ""), 1);
  ASSERT_EQ(empty_text.Reencrypt(v1_, v2_, message), 0);
  int result = 0;
  EXPECT_EQ(Opened(empty_text, v2_, &result), "");
  EXPECT_EQ(result, kCellHasText);

  // An empty cell is left as it is.
  DBString empty;
  const DBString before = empty;
  ASSERT_EQ(empty.Reencrypt(v1_, v2_, message), 0);
  EXPECT_EQ(std::memcmp(empty.data(), before.data(), kCellSize), 0);
}

TEST_F(DBStringTest, ReencryptFailuresKeepTheCell) {
  DBString cell;
  int error = 0;
  ASSERT_EQ(cell.Encrypt(v2_, error, "keep me"), 1);
  const DBString before = cell;
  UString message;
  // On failure Reencrypt returns -1 and leaves every cell byte as it was. The message says whether
  // opening or sealing failed and names the error code.
  EXPECT_EQ(cell.Reencrypt(other_v2_, v1_, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot decrypt a database string AES_ERROR_AUTH_FAILED");
  EXPECT_EQ(std::memcmp(cell.data(), before.data(), kCellSize), 0);

  // A new v1 key that is too short cannot seal.
  SecureBuffer short_key;
  // Five bytes fall short of the minimum length for a v1 secret, so sealing fails with
  // AES_ERROR_SECRET_MIN_LENGTH.
  short_key.Load("short", 5);
  EXPECT_EQ(cell.Reencrypt(v2_, short_key, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot encrypt a database string AES_ERROR_SECRET_MIN_LENGTH");
  EXPECT_EQ(std::memcmp(cell.data(), before.data(), kCellSize), 0);
  EXPECT_EQ(Opened(cell, v2_), "keep me");

  // Only the decompression failed: the name of no error.
  unsigned char plain[8] = {4, 0, 0, 0, 'j', 'u', 'n', 'k'};
  std::uint32_t n = 0;
  ASSERT_EQ(EncryptField(v2_, plain, sizeof(plain), cell.data() + 4, kCellSealCapacity, &n), 0);
  PutLE32(cell.data(), n);
  EXPECT_EQ(cell.Reencrypt(v2_, v1_, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot decrypt a database string AES_NO_ERROR");
}

TEST_F(DBStringTest, EncryptFailureLeavesAnEmptyCellAndTheCode) {
  SecureBuffer no_key;
  DBString cell;
  ASSERT_EQ(cell.SetString("before"), 1);
  // With an empty key current, SetString fails, records AES_ERROR_SECRET_MIN_LENGTH and marks the
  // cell empty rather than keeping "before".
  SetCurrentDatabaseKey(no_key);
  EXPECT_EQ(cell.SetString("after"), 0);
  EXPECT_EQ(LastCellError(), AES_ERROR_SECRET_MIN_LENGTH);
  EXPECT_EQ(cell.data()[0], 0);
}

TEST_F(DBStringTest, GetStringWithoutDestinationGivesTheSharedEmptyText) {
  DBString cell;
  ASSERT_EQ(cell.SetString("text"), 1);
  // With no destination, GetString returns one shared empty text for every cell, whatever the cell
  // holds. Given a destination, it writes the text there and returns that pointer.
  const char* a = cell.GetString(nullptr);
  const char* b = DBString().GetString(nullptr);
  EXPECT_STREQ(a, "");
  EXPECT_EQ(a, b);
  char dest[kCellSize];
  EXPECT_EQ(cell.GetString(dest), dest);
  EXPECT_STREQ(dest, "text");
}

}  // namespace
