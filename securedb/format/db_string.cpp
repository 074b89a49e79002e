#include "securedb/format/db_string.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_v1_blob.h"
#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "storage/text_compare.h"
#include "storage/le_int.h"

namespace {

// Level of every cell's compression.
constexpr int kCellCompressionLevel = 1;

// zlib's work memory holds the text being compressed or inflated; these
// allocators wipe every block before it is given up. Each block carries its
// size in front of the memory handed to zlib.
//
// Wiped blocks are kept for the next stream of the same thread instead of
// going back to the C library: a level-1 deflate stream takes about 256 KiB
// in five blocks, and handing that back on every cell made the heap shrink
// and grow again for each seal, which cost far more than the compression.
constexpr std::size_t kAllocHeader = 16;  // keeps malloc's alignment

class WipedBlockPool {
 public:
  WipedBlockPool() = default;
  WipedBlockPool(const WipedBlockPool&) = delete;
  WipedBlockPool& operator=(const WipedBlockPool&) = delete;
  ~WipedBlockPool() {
    for (int i = 0; i < count_; ++i) std::free(blocks_[i]);
  }

  // A kept block of exactly n bytes, or null.
  unsigned char* Take(std::size_t n) {
    for (int i = 0; i < count_; ++i) {
      if (sizes_[i] != n) continue;
      unsigned char* block = blocks_[i];
      --count_;
      blocks_[i] = blocks_[count_];
      sizes_[i] = sizes_[count_];
      return block;
    }
    return nullptr;
  }
  // Keeps a wiped block; false when the pool is full (the caller frees it).
  bool Keep(unsigned char* block, std::size_t n) {
    if (count_ == kMaxBlocks || n > kMaxBlockSize) return false;
    blocks_[count_] = block;
    sizes_[count_] = n;
    ++count_;
    return true;
  }

 private:
  // A deflate stream's five blocks and an inflate stream's two.
  static constexpr int kMaxBlocks = 8;
  static constexpr std::size_t kMaxBlockSize = 128 * 1024;
  unsigned char* blocks_[kMaxBlocks] = {};
  std::size_t sizes_[kMaxBlocks] = {};
  int count_ = 0;
};

thread_local WipedBlockPool t_block_pool;

voidpf WipingAlloc(voidpf, uInt items, uInt size) {
  const std::size_t n = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
  if (size != 0 && n / size != items) return Z_NULL;
  unsigned char* block = t_block_pool.Take(n);
  if (block == nullptr) block = static_cast<unsigned char*>(std::malloc(n + kAllocHeader));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof(n));
  return block + kAllocHeader;
}

void WipingFree(voidpf, voidpf address) {
  if (address == Z_NULL) return;
  unsigned char* block = static_cast<unsigned char*>(address) - kAllocHeader;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof(n));
  OPENSSL_cleanse(address, n);
  if (!t_block_pool.Keep(block, n)) std::free(block);
}

void InitStream(z_stream& stream) {
  std::memset(&stream, 0, sizeof(stream));
  stream.zalloc = WipingAlloc;
  stream.zfree = WipingFree;
  stream.opaque = Z_NULL;
}

// Points stream at its whole input and its whole output room.
void PointStream(z_stream& stream, const unsigned char* in, uLong in_len, unsigned char* out,
                 uLong out_len) {
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(in_len);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_len);
}

// compress2 (same stream, same result codes) with wiping work memory. The
// lengths of a cell's texts stay far below zlib's 32-bit chunk limits.
int Deflate(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
  z_stream stream;
  InitStream(stream);
  int err = deflateInit(&stream, kCellCompressionLevel);
  if (err != Z_OK) return err;
  PointStream(stream, in, in_len, out, *out_len);
  do {
    err = deflate(&stream, Z_FINISH);
  } while (err == Z_OK);
  *out_len = stream.total_out;
  deflateEnd(&stream);
  return err == Z_STREAM_END ? Z_OK : err;
}

// uncompress (same result codes: Z_BUF_ERROR only when the output is full)
// with wiping work memory.
int Inflate(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
  z_stream stream;
  InitStream(stream);
  int err = inflateInit(&stream);
  if (err != Z_OK) return err;
  PointStream(stream, in, in_len, out, *out_len);
  do {
    err = inflate(&stream, Z_NO_FLUSH);
  } while (err == Z_OK);
  *out_len = stream.total_out;
  const uInt room_left = stream.avail_out;
  inflateEnd(&stream);
  if (err == Z_STREAM_END) return Z_OK;
  if (err == Z_NEED_DICT) return Z_DATA_ERROR;
  if (err == Z_BUF_ERROR && room_left != 0) return Z_DATA_ERROR;  // input ended early
  return err;
}

// Fills bytes with random bytes (zeros when the generator fails).
void RandomFill(unsigned char* p, std::uint32_t n) {
  if (n == 0) return;
  if (RandomBytes(p, static_cast<int>(n)) != static_cast<int>(n)) std::memset(p, 0, n);
}

// text := the empty text (with its zero byte when memory allows).
void SetEmptyText(SecureBuffer& text) {
  text.Clear(1);
  if (text.Alloc(1) != nullptr) {
    text.data()[0] = 0;
    text.Realloc(0);
  }
}

// The tag of a v2 seal over the domain text, its zero byte and the IV and
// ciphertext. 1, or 0 when the HMAC fails (tag wiped).
int FieldTag(const SecureBuffer& key_blob, const unsigned char* iv_and_ciphertext,
             std::uint32_t length, unsigned char tag[kFieldSealTagSize]) {
  HmacSha256Ptr ctx(
      HmacSha256New(KeyBlobSubKey(key_blob, KeyBlob::kFieldMacKey), KeyBlob::kKeySize));
  if (!ctx ||
      HmacSha256Update(ctx.get(), crypto_labels::kFieldMacDomain,
                       sizeof(crypto_labels::kFieldMacDomain)) != 1 ||
      HmacSha256Update(ctx.get(), iv_and_ciphertext, length) != 1 ||
      HmacSha256Final(ctx.get(), tag, kFieldSealTagSize) != 1) {
    OPENSSL_cleanse(tag, kFieldSealTagSize);
    return 0;
  }
  return 1;
}

const char kSharedEmptyText[] = "";

}  // namespace

// ---------------------------------------------------------------------------
// v2 field cipher

int EncryptField(const SecureBuffer& key_blob, const unsigned char* plaintext, std::uint32_t length,
                 unsigned char* out, std::uint32_t capacity, std::uint32_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if (out == nullptr || out_length == nullptr || (plaintext == nullptr && length != 0))
    return AES_ERROR_NULL_POINTER;
  if (static_cast<std::uint64_t>(capacity) <
      static_cast<std::uint64_t>(length) + kFieldSealMinLength)
    return AES_ERROR_BUFFER_OVERFLOW;
  if (!IsV2KeyBlob(key_blob)) return AES_ERROR_BAD_KEY;

  std::memcpy(out, kFieldSealMagic, sizeof(kFieldSealMagic));
  unsigned char* iv = out + 4;
  if (RandomSalt(iv, kFieldSealIvSize) != AES_NO_ERROR) return AES_ERROR_SALT_INIT_FAILED;
  std::size_t c = 0;
  if (Aes256CbcCrypt(1, KeyBlobSubKey(key_blob, KeyBlob::kFieldEncryptionKey), iv, plaintext,
                     length, out + 4 + kFieldSealIvSize, &c) != 1)
    return AES_ERROR_EVP_ENCRYPT_CIPHER_FINAL;
  const std::uint32_t covered = kFieldSealIvSize + static_cast<std::uint32_t>(c);
  if (FieldTag(key_blob, iv, covered, out + 4 + covered) != 1) return AES_ERROR_HMAC_FINAL_FAILED;
  *out_length = static_cast<std::uint32_t>(c) + kFieldSealOverhead;
  return AES_NO_ERROR;
}

int DecryptField(const SecureBuffer& key_blob, const unsigned char* sealed, std::uint32_t length,
                 unsigned char* out, std::uint32_t capacity, std::uint32_t* out_length) {
  if (out_length != nullptr) *out_length = 0;
  if (sealed == nullptr || out == nullptr || out_length == nullptr) return AES_ERROR_NULL_POINTER;
  if (length < kFieldSealMinLength || (length - 4) % kAesBlockSize != 0)
    return AES_ERROR_BAD_BUFFER_LEN;
  if (std::memcmp(sealed, kFieldSealMagic, sizeof(kFieldSealMagic)) != 0) return AES_ERROR_BAD_MODE;
  if (!IsV2KeyBlob(key_blob)) return AES_ERROR_BAD_KEY;

  const unsigned char* iv = sealed + 4;
  const std::uint32_t covered = length - 4 - kFieldSealTagSize;
  unsigned char tag[kFieldSealTagSize];
  if (FieldTag(key_blob, iv, covered, tag) != 1) return AES_ERROR_HMAC_FINAL_FAILED;
  const bool match =
      CRYPTO_memcmp(tag, sealed + length - kFieldSealTagSize, kFieldSealTagSize) == 0;
  OPENSSL_cleanse(tag, sizeof(tag));
  if (!match) return AES_ERROR_AUTH_FAILED;

  if (capacity < length - 36) return AES_ERROR_BUFFER_OVERFLOW;
  std::size_t plain = 0;
  if (Aes256CbcCrypt(0, KeyBlobSubKey(key_blob, KeyBlob::kFieldEncryptionKey), iv,
                     sealed + 4 + kFieldSealIvSize, length - kFieldSealOverhead, out,
                     &plain) != 1) {
    OPENSSL_cleanse(out, capacity);
    return AES_ERROR_AUTH_FAILED;
  }
  *out_length = static_cast<std::uint32_t>(plain);
  return AES_NO_ERROR;
}

int CompressText(const char* text, std::uint32_t length, SecureBuffer& out) {
  out.Clear(1);
  if (text == nullptr && length != 0) return 0;
  const std::uint64_t n = length;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  std::uint64_t room = 2 * n + 140;
  bool retried = false;
  for (;;) {
    if (room > SecureBuffer::kMaxLength || room > 0xFFFFFFFFull) return 0;
    int err = Z_MEM_ERROR;
    uLong produced = static_cast<uLong>(room);
    if (out.Alloc(static_cast<std::uint32_t>(room)) != nullptr)
      err = Deflate(in != nullptr ? in : reinterpret_cast<const unsigned char*>(""),
                    static_cast<uLong>(n), out.data(), &produced);
    if (err == Z_OK) {
      out.Realloc(static_cast<std::uint32_t>(produced));  // keeps the block
      return 1;
    }
    out.Clear(1);
    if (retried) return 0;
    retried = true;
    if (err == Z_BUF_ERROR) {
      room = 4 * n + 140;
    } else if (err == Z_MEM_ERROR) {
      room = 2 * n + (n & ~static_cast<std::uint64_t>(1)) + 140;
    } else {
      return 0;
    }
  }
}

// ---------------------------------------------------------------------------
// DBString

DBString::DBString() { Clear(); }

void DBString::Clear() {
  RandomFill(cell_, kCellSize);
  cell_[0] = 0;
}

void DBString::SetBytes(const void* bytes) {
  if (bytes != nullptr) std::memmove(cell_, bytes, kCellSize);
}

std::uint32_t DBString::SealedLength() const { return GetLE32(cell_); }

int DBString::Encrypt(const SecureBuffer& key, int& error, const char* text, std::uint32_t length) {
  if (text == nullptr) return 0;
  error = AES_NO_ERROR;
  if (length == 0) length = static_cast<std::uint32_t>(std::strlen(text));
  Clear();

  std::uint32_t take = length < kCellMaxText ? length : kCellMaxText;
  bool whole = length <= kCellMaxText;
  SecureBuffer packed;
  if (CompressText(text, take, packed) != 1) return 0;
  if (packed.length() >= kCellCompressedLimit) {
    // Cut to the first 255 bytes (never past the end of a shorter text).
    take = length < kCellRetryText ? length : kCellRetryText;
    if (CompressText(text, take, packed) != 1 || packed.length() >= kCellCompressedLimit) {
      Clear();
      return 0;
    }
    whole = false;
  }

  const std::uint32_t m = packed.length();
  SecureBuffer plain;
  // Room for the v1 cipher, which seals in place and needs 76 bytes more.
  if (plain.Alloc(4 + m + kLegacyBlobMinLength) == nullptr) {
    error = AES_ERROR_OUT_OF_MEMORY;
    Clear();
    return 0;
  }
  PutLE32(plain.data(), m);
  std::memcpy(plain.data() + 4, packed.data(), m);
  packed.Clear(1);

  std::uint32_t n = 0;
  int code = AES_NO_ERROR;
  if (IsV2KeyBlob(key)) {
    code = EncryptField(key, plain.data(), 4 + m, cell_ + 4, kCellSealCapacity, &n);
  } else {
    std::uint32_t len = 4 + m;
    code = EncryptLegacy(plain.data(), &len, key.data(), key.length(), CellEncryptionMode(),
                         kLegacyRounds);
    if (code == AES_NO_ERROR) {
      if (len >= kCellSealLimit) {
        code = AES_ERROR_BUFFER_OVERFLOW;
      } else {
        std::memcpy(cell_ + 4, plain.data(), len);
        n = len;
      }
    }
  }
  plain.Clear(1);
  if (code != AES_NO_ERROR || n == 0 || n >= kCellSealLimit) {
    error = code != AES_NO_ERROR ? code : AES_ERROR_BUFFER_OVERFLOW;
    Clear();
    return 0;
  }
  PutLE32(cell_, n);
  RandomFill(cell_ + 4 + n, kCellSealCapacity - n);
  return whole ? 1 : 0;
}

int DBString::Decrypt(const SecureBuffer& key, int& error, SecureBuffer& text) const {
  error = AES_NO_ERROR;
  text.Clear(1);
  if (cell_[0] == 0) {
    SetEmptyText(text);
    return kCellIsEmpty;
  }
  const std::uint32_t n = SealedLength();
  if (n >= kCellSealLimit) {
    error = AES_ERROR_BAD_BUFFER_LEN;
    return kCellOpenFailed;
  }

  SecureBuffer plain;
  std::uint32_t plain_len = 0;
  if (IsV2KeyBlob(key)) {
    if (plain.Alloc(kCellSize) == nullptr) {
      error = AES_ERROR_OUT_OF_MEMORY;
      return kCellOpenFailed;
    }
    const int code = DecryptField(key, cell_ + 4, n, plain.data(), kCellSize, &plain_len);
    if (code != AES_NO_ERROR) {
      error = code;
      return kCellOpenFailed;
    }
  } else {
    if (plain.Load(cell_ + 4, n) != 1) {
      error = AES_ERROR_OUT_OF_MEMORY;
      return kCellOpenFailed;
    }
    plain_len = n;
    const int code =
        DecryptLegacy(plain.data(), &plain_len, key.data(), key.length(), -1, kLegacyRounds);
    if (code != AES_NO_ERROR) {
      error = code;
      return kCellOpenFailed;
    }
  }

  if (plain_len < 4 || GetLE32(plain.data()) > plain_len - 4) {
    error = AES_ERROR_BAD_BUFFER_LEN;
    return kCellOpenFailed;
  }
  const std::uint32_t m = GetLE32(plain.data());
  if (text.Alloc(kCellSize) == nullptr) {
    error = AES_ERROR_OUT_OF_MEMORY;
    return kCellOpenFailed;
  }
  uLong produced = kCellMaxText;
  const int err = Inflate(plain.data() + 4, m, text.data(), &produced);
  if ((err != Z_OK && err != Z_BUF_ERROR) || produced > kCellMaxText) {
    text.Clear(1);
    return kCellOpenFailed;
  }
  text.data()[produced] = 0;
  text.Realloc(static_cast<std::uint32_t>(produced));  // keeps the block and the zero byte
  return kCellHasText;
}

int DBString::SetString(const char* text, std::uint32_t length) {
  int error = AES_NO_ERROR;
  const int result = Encrypt(CurrentDatabaseKey(), error, text, length);
  SetLastCellError(error);
  return result;
}

int DBString::GetText(SecureBuffer& text) const {
  int error = AES_NO_ERROR;
  const int result = Decrypt(CurrentDatabaseKey(), error, text);
  SetLastCellError(error);
  if (result == kCellOpenFailed) SetEmptyText(text);
  return result;
}

const char* DBString::GetString(char* dest) const {
  if (dest == nullptr) return kSharedEmptyText;
  SecureBuffer text;
  GetText(text);
  const std::uint32_t n = text.length() <= kCellMaxText ? text.length() : 0;
  if (n != 0) std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return dest;
}

bool DBString::IsNull() const {
  SecureBuffer text;
  return GetText(text) != kCellHasText;
}

void DBString::Copy(const DBString& source) {
  // Open the source before this cell is cleared: it may be this cell.
  SecureBuffer text;
  int error = AES_NO_ERROR;
  const int opened = source.Decrypt(CurrentDatabaseKey(), error, text);
  Clear();
  if (opened == kCellHasText && text.length() != 0) {
    Encrypt(CurrentDatabaseKey(), error, text.chars(), text.length());
  }
  SetLastCellError(error);
}

int DBString::Compare(const DBString& other) const {
  SecureBuffer a;
  SecureBuffer b;
  int error_a = AES_NO_ERROR;
  int error_b = AES_NO_ERROR;
  const int opened_a = Decrypt(CurrentDatabaseKey(), error_a, a);
  const int opened_b = other.Decrypt(CurrentDatabaseKey(), error_b, b);
  SetLastCellError(error_a != AES_NO_ERROR ? error_a : error_b);
  if (opened_a == kCellOpenFailed) return -1;
  if (opened_b == kCellOpenFailed) return 1;
  const char* ta = a.length() != 0 ? a.chars() : kSharedEmptyText;
  const char* tb = b.length() != 0 ? b.chars() : kSharedEmptyText;
  const bool empty_a = ta[0] == '\0';
  const bool empty_b = tb[0] == '\0';
  if (empty_a && empty_b) return 0;
  if (empty_a) return -1;
  if (empty_b) return 1;
  return NaturalCompare(ta, tb, CellCompareIgnoresCase() ? 0 : 1);
}

int DBString::Reencrypt(const SecureBuffer& old_key, const SecureBuffer& new_key,
                        UString& message) {
  SecureBuffer text;
  int error = AES_NO_ERROR;
  const int opened = Decrypt(old_key, error, text);
  if (opened == kCellOpenFailed) {
    message = "Cannot decrypt a database string ";
    message << AesErrorName(error);
    return -1;
  }
  if (opened == kCellIsEmpty) return 0;

  unsigned char old_cell[kCellSize];
  std::memcpy(old_cell, cell_, kCellSize);
  // A text that came out of a cell fits again; should it not, the cut would
  // lose data, so it fails like a cipher error and the cell is kept.
  const int whole =
      Encrypt(new_key, error, text.length() != 0 ? text.chars() : kSharedEmptyText, text.length());
  if (whole != 1) {
    std::memcpy(cell_, old_cell, kCellSize);
    message = "Cannot encrypt a database string ";
    message << AesErrorName(error != AES_NO_ERROR ? error : AES_ERROR_BUFFER_OVERFLOW);
    return -1;
  }
  return 0;
}
