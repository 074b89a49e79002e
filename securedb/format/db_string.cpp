#include "securedb/format/db_string.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "securedb/crypto/crypto_aes.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_keyed.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_v1_blob.h"
#include "securedb/format/cell_text_cache.h"
#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "storage/text_compare.h"
#include "storage/le_int.h"
#include "storage/secret_memory.h"

namespace {

// zlib's work memory holds the text being compressed or inflated; these
// allocators take it from secret memory and wipe every block before it is
// given up. Each block carries its
// size in front of the memory handed to zlib, and a stream that is kept
// lists its blocks (its opaque pointer) so that the parts that held a text
// can be wiped after each cell.
constexpr std::size_t kAllocHeader = 16;  // keeps malloc's alignment

struct StreamBlocks {
  static constexpr int kMax = 8;
  unsigned char* block[kMax] = {};
  std::size_t size[kMax] = {};
  int count = 0;
};

voidpf WipingAlloc(voidpf opaque, uInt items, uInt size) {
  const std::size_t n = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
  if (size != 0 && n / size != items) return Z_NULL;
  unsigned char* block = static_cast<unsigned char*>(SecretAlloc(n + kAllocHeader));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof(n));
  auto* blocks = static_cast<StreamBlocks*>(opaque);
  if (blocks != nullptr && blocks->count < StreamBlocks::kMax) {
    blocks->block[blocks->count] = block + kAllocHeader;
    blocks->size[blocks->count] = n;
    ++blocks->count;
  }
  return block + kAllocHeader;
}

void WipingFree(voidpf opaque, voidpf address) {
  if (address == Z_NULL) return;
  unsigned char* block = static_cast<unsigned char*>(address) - kAllocHeader;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof(n));
  OPENSSL_cleanse(address, n);
  SecretFree(block, n + kAllocHeader);
  auto* blocks = static_cast<StreamBlocks*>(opaque);
  if (blocks == nullptr) return;
  for (int i = 0; i < blocks->count; ++i) {
    if (blocks->block[i] != address) continue;
    for (int j = i + 1; j < blocks->count; ++j) {
      blocks->block[j - 1] = blocks->block[j];
      blocks->size[j - 1] = blocks->size[j];
    }
    --blocks->count;
    break;
  }
}

// Points stream at its whole input and its whole output room.
void PointStream(z_stream& stream, const unsigned char* in, uLong in_len, unsigned char* out,
                 uLong out_len) {
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(in_len);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_len);
}

// The deflate stream is set up once per thread and reset for each cell
// instead of being made for each one (its work memory is a quarter of a
// megabyte). Its window is 1 KiB, not zlib's default 32 KiB: a cell's text
// is at most 354 bytes, so every match the default window finds lies within
// it and the compressed bytes are the same; only the two-byte zlib header
// names the window size, and it is written as compress2 writes it for level
// 1 (0x78 0x01). The hash table keeps zlib's default memory level, on which
// the matches found do depend.
constexpr int kCellCompressionLevel = 1;
constexpr int kCellWindowBits = 10;
constexpr int kCellMemoryLevel = 8;
constexpr unsigned char kDefaultWindowHeader[2] = {0x78, 0x01};

class CellStreams {
 public:
  CellStreams() = default;
  CellStreams(const CellStreams&) = delete;
  CellStreams& operator=(const CellStreams&) = delete;
  ~CellStreams() { Drop(); }

  // compress2 at level 1 (same stream, same result codes).
  int Deflate(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
    if (!deflate_ready_) {
      Init(deflater_, deflate_blocks_);
      if (deflateInit2(&deflater_, kCellCompressionLevel, Z_DEFLATED, kCellWindowBits,
                       kCellMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        deflateEnd(&deflater_);
        return Z_MEM_ERROR;
      }
      deflate_ready_ = true;
    }
    PointStream(deflater_, in, in_len, out, *out_len);
    int err;
    do {
      err = deflate(&deflater_, Z_FINISH);
    } while (err == Z_OK);
    *out_len = deflater_.total_out;
    if (deflater_.total_out >= 2) std::memcpy(out, kDefaultWindowHeader, 2);
    WipeDeflateText(in_len);
    if (deflateReset(&deflater_) != Z_OK) EndDeflate();
    return err == Z_STREAM_END ? Z_OK : err;
  }

  // uncompress (same result codes: Z_BUF_ERROR only when the output is
  // full). One call with Z_FINISH: a stream that ends within the output
  // needs no window, so the text is never copied into one; a stream that
  // does not end is given up (its memory wiped).
  int Inflate(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
    if (!inflate_ready_) {
      Init(inflater_, inflate_blocks_);
      if (inflateInit(&inflater_) != Z_OK) {
        inflateEnd(&inflater_);
        return Z_MEM_ERROR;
      }
      inflate_ready_ = true;
    }
    PointStream(inflater_, in, in_len, out, *out_len);
    int err = inflate(&inflater_, Z_FINISH);
    *out_len = inflater_.total_out;
    const uInt room_left = inflater_.avail_out;
    if (err != Z_STREAM_END || inflateReset(&inflater_) != Z_OK) EndInflate();
    if (err == Z_STREAM_END) return Z_OK;
    if (err == Z_NEED_DICT) return Z_DATA_ERROR;
    if (err == Z_BUF_ERROR && room_left != 0) return Z_DATA_ERROR;  // input ended early
    return err;
  }

  // Ends both streams; their memory is wiped as it is freed.
  void Drop() {
    EndDeflate();
    EndInflate();
  }

 private:
  static void Init(z_stream& stream, StreamBlocks& blocks) {
    std::memset(&stream, 0, sizeof(stream));
    blocks = StreamBlocks();
    stream.zalloc = WipingAlloc;
    stream.zfree = WipingFree;
    stream.opaque = &blocks;
  }
  void EndDeflate() {
    if (deflate_ready_) deflateEnd(&deflater_);
    deflate_ready_ = false;
  }
  void EndInflate() {
    if (inflate_ready_) inflateEnd(&inflater_);
    inflate_ready_ = false;
  }

  // Wipes what held the text: the window and its chain (the second and
  // third blocks zlib takes), and in the pending buffer (the fifth) the
  // output and the literals of at most in_len input bytes (three bytes
  // each, a quarter into the buffer). Should zlib take its memory in
  // another order, every block is wiped.
  void WipeDeflateText(uLong in_len) {
    StreamBlocks& b = deflate_blocks_;
    const std::size_t window = std::size_t{2} << kCellWindowBits;
    const std::size_t used = 3 * static_cast<std::size_t>(in_len) + 64;
    if (b.count == 5 && b.size[1] == window && b.size[2] == window && b.size[4] % 4 == 0 &&
        b.size[4] / 4 >= used) {
      OPENSSL_cleanse(b.block[1], window);
      OPENSSL_cleanse(b.block[2], window);
      const std::size_t quarter = b.size[4] / 4;
      OPENSSL_cleanse(b.block[4], used);
      OPENSSL_cleanse(b.block[4] + quarter, std::min(used, b.size[4] - quarter));
      return;
    }
    for (int i = 0; i < b.count; ++i) OPENSSL_cleanse(b.block[i], b.size[i]);
    EndDeflate();
  }

  z_stream deflater_{};
  z_stream inflater_{};
  StreamBlocks deflate_blocks_;
  StreamBlocks inflate_blocks_;
  bool deflate_ready_ = false;
  bool inflate_ready_ = false;
};

thread_local CellStreams t_streams;

// compress2 at level 1 with wiping work memory, for a text longer than a
// cell takes (the small window would not find all its matches).
int DeflateLong(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  stream.zalloc = WipingAlloc;
  stream.zfree = WipingFree;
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

int Deflate(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
  if (in_len > kCellMaxText) return DeflateLong(in, in_len, out, out_len);
  return t_streams.Deflate(in, in_len, out, out_len);
}

int Inflate(const unsigned char* in, uLong in_len, unsigned char* out, uLong* out_len) {
  return t_streams.Inflate(in, in_len, out, out_len);
}

// Random bytes for the fill of cells, drawn from the generator 4 KiB at a
// time instead of in one call per cell. Bytes are wiped from the pool as
// they are handed out, and a child process empties its copy of the pool
// after fork, so that parent and child never hand out the same bytes.
class RandomPool {
 public:
  static constexpr std::size_t kSize = 4096;

  RandomPool() { RegisterForkHandler(); }
  ~RandomPool() { Empty(); }
  RandomPool(const RandomPool&) = delete;
  RandomPool& operator=(const RandomPool&) = delete;

  // n random bytes into p (zeros for what the generator cannot give).
  void Fill(unsigned char* p, std::uint32_t n) {
    if (!Draw(p, n)) std::memset(p, 0, n);
  }

  // n random bytes into p; false when the generator fails (p is then wiped).
  bool Draw(unsigned char* p, std::uint32_t n) {
    unsigned char* const start = p;
    const std::uint32_t wanted = n;
    while (n > 0) {
      if (left_ == 0) {
        if (RandomBytes(pool_, static_cast<int>(kSize)) != static_cast<int>(kSize)) {
          OPENSSL_cleanse(pool_, kSize);
          OPENSSL_cleanse(start, wanted);
          return false;
        }
        left_ = kSize;
      }
      const std::size_t take = std::min<std::size_t>(n, left_);
      unsigned char* from = pool_ + (kSize - left_);
      std::memcpy(p, from, take);
      OPENSSL_cleanse(from, take);
      left_ -= take;
      p += take;
      n -= static_cast<std::uint32_t>(take);
    }
    return true;
  }

  void Empty() {
    OPENSSL_cleanse(pool_, kSize);
    left_ = 0;
  }

 private:
  static void RegisterForkHandler();

  unsigned char pool_[kSize] = {};
  std::size_t left_ = 0;
};

thread_local RandomPool t_random_pool;

void EmptyRandomPoolInChild() { t_random_pool.Empty(); }

void RandomPool::RegisterForkHandler() {
  static const bool registered = pthread_atfork(nullptr, nullptr, EmptyRandomPoolInChild) == 0;
  (void)registered;
}

// Fills bytes with random bytes (zeros when the generator fails).
void RandomFill(unsigned char* p, std::uint32_t n) {
  if (n == 0) return;
  t_random_pool.Fill(p, n);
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
  return KeyedHmacSha256(KeyBlobSubKey(key_blob, KeyBlob::kFieldMacKey),
                         crypto_labels::kFieldMacDomain, sizeof(crypto_labels::kFieldMacDomain),
                         iv_and_ciphertext, length, tag);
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
  // From the pool of the public generator's bytes, which a seal's IV is
  // drawn from anyway, without a call into the generator per cell.
  if (!t_random_pool.Draw(iv, kFieldSealIvSize)) return AES_ERROR_SALT_INIT_FAILED;
  std::size_t c = 0;
  if (KeyedAes256CbcCrypt(1, KeyBlobSubKey(key_blob, KeyBlob::kFieldEncryptionKey), iv,
                          plaintext, length, out + 4 + kFieldSealIvSize, &c) != 1)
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
  if (KeyedAes256CbcCrypt(0, KeyBlobSubKey(key_blob, KeyBlob::kFieldEncryptionKey), iv,
                          sealed + 4 + kFieldSealIvSize, length - kFieldSealOverhead, out,
                          &plain) != 1) {
    OPENSSL_cleanse(out, capacity);
    return AES_ERROR_AUTH_FAILED;
  }
  *out_length = static_cast<std::uint32_t>(plain);
  return AES_NO_ERROR;
}

namespace {

// CompressText into out (capacity bytes): 1 with *produced set, or 0.
int CompressInto(const unsigned char* in, std::uint64_t n, unsigned char* out,
                 std::uint64_t capacity, std::uint32_t* produced) {
  std::uint64_t room = 2 * n + 140;
  bool retried = false;
  for (;;) {
    if (room > SecureBuffer::kMaxLength || room > 0xFFFFFFFFull) return 0;
    int err = Z_MEM_ERROR;
    uLong made = static_cast<uLong>(room);
    if (room <= capacity) err = Deflate(in, static_cast<uLong>(n), out, &made);
    if (err == Z_OK) {
      *produced = static_cast<std::uint32_t>(made);
      return 1;
    }
    OPENSSL_cleanse(out, static_cast<std::size_t>(std::min(room, capacity)));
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

// Room for compressing any text a cell takes (4n + 140 for n = 354).
constexpr std::uint32_t kCellCompressRoom = 4 * kCellMaxText + 140;

}  // namespace

int CompressText(const char* text, std::uint32_t length, SecureBuffer& out) {
  out.Clear(1);
  if (text == nullptr && length != 0) return 0;
  const std::uint64_t n = length;
  const unsigned char* in = text != nullptr ? reinterpret_cast<const unsigned char*>(text)
                                            : reinterpret_cast<const unsigned char*>("");
  const std::uint64_t most = 4 * n + 140;
  if (most > SecureBuffer::kMaxLength || out.Alloc(static_cast<std::uint32_t>(most)) == nullptr) {
    out.Clear(1);
    return 0;
  }
  std::uint32_t produced = 0;
  if (CompressInto(in, n, out.data(), most, &produced) != 1) {
    out.Clear(1);
    return 0;
  }
  out.Realloc(produced);  // keeps the block
  return 1;
}

// ---------------------------------------------------------------------------
// DBString

DBString::DBString() { Clear(); }

DBString::DBString(const unsigned char* bytes) { std::memcpy(cell_, bytes, kCellSize); }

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
  // The cell is rewritten whole below; every failure leaves it empty.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);

  std::uint32_t take = length < kCellMaxText ? length : kCellMaxText;
  bool whole = length <= kCellMaxText;
  // The plaintext: the compressed length, then the compressed text, with
  // room for the v1 cipher, which seals in place and needs 76 bytes more.
  unsigned char packed[kCellCompressRoom];
  unsigned char plain[4 + kCellCompressedLimit + kLegacyBlobMinLength];
  std::uint32_t m = 0;
  auto fail = [&]() {
    OPENSSL_cleanse(packed, sizeof(packed));
    OPENSSL_cleanse(plain, sizeof(plain));
    Clear();
    return 0;
  };
  if (CompressInto(in, take, packed, sizeof(packed), &m) != 1) return fail();
  if (m >= kCellCompressedLimit) {
    // Cut to the first 255 bytes (never past the end of a shorter text).
    take = length < kCellRetryText ? length : kCellRetryText;
    if (CompressInto(in, take, packed, sizeof(packed), &m) != 1 || m >= kCellCompressedLimit) {
      return fail();
    }
    whole = false;
  }
  PutLE32(plain, m);
  std::memcpy(plain + 4, packed, m);
  OPENSSL_cleanse(packed, m);

  std::uint32_t n = 0;
  int code = AES_NO_ERROR;
  if (IsV2KeyBlob(key)) {
    code = EncryptField(key, plain, 4 + m, cell_ + 4, kCellSealCapacity, &n);
  } else {
    std::uint32_t len = 4 + m;
    code = EncryptLegacy(plain, &len, key.data(), key.length(), CellEncryptionMode(),
                         kLegacyRounds);
    if (code == AES_NO_ERROR) {
      if (len >= kCellSealLimit) {
        code = AES_ERROR_BUFFER_OVERFLOW;
      } else {
        std::memcpy(cell_ + 4, plain, len);
        n = len;
      }
    }
  }
  OPENSSL_cleanse(plain, sizeof(plain));
  if (code != AES_NO_ERROR || n == 0 || n >= kCellSealLimit) {
    error = code != AES_NO_ERROR ? code : AES_ERROR_BUFFER_OVERFLOW;
    return fail();
  }
  PutLE32(cell_, n);
  RandomFill(cell_ + 4 + n, kCellSealCapacity - n);
  return whole ? 1 : 0;
}

namespace {

// Opens a cell into out (room for 355 bytes): the text and a zero byte
// behind it, its length in *length. The results of DBString::Decrypt; out
// holds the empty text unless the result is kCellHasText.
int OpenCell(const unsigned char* cell, const SecureBuffer& key, int& error, unsigned char* out,
             std::uint32_t* length, bool use_cache = true) {
  error = AES_NO_ERROR;
  *length = 0;
  out[0] = 0;
  if (cell[0] == 0) return kCellIsEmpty;
  const std::uint32_t n = GetLE32(cell);
  if (n >= kCellSealLimit) {
    error = AES_ERROR_BAD_BUFFER_LEN;
    return kCellOpenFailed;
  }

  if (use_cache && LookUpCellText(key, cell, out, length)) return kCellHasText;

  unsigned char plain[kCellSize];
  std::uint32_t plain_len = 0;
  auto fail = [&](int code) {
    OPENSSL_cleanse(plain, sizeof(plain));
    error = code;
    return kCellOpenFailed;
  };
  if (IsV2KeyBlob(key)) {
    const int code = DecryptField(key, cell + 4, n, plain, kCellSize, &plain_len);
    if (code != AES_NO_ERROR) return fail(code);
  } else {
    std::memcpy(plain, cell + 4, n);
    plain_len = n;
    const int code = DecryptLegacy(plain, &plain_len, key.data(), key.length(), -1, kLegacyRounds);
    if (code != AES_NO_ERROR) return fail(code);
  }

  if (plain_len < 4 || GetLE32(plain) > plain_len - 4) return fail(AES_ERROR_BAD_BUFFER_LEN);
  const std::uint32_t m = GetLE32(plain);
  uLong produced = kCellMaxText;
  const int err = Inflate(plain + 4, m, out, &produced);
  OPENSSL_cleanse(plain, sizeof(plain));
  if ((err != Z_OK && err != Z_BUF_ERROR) || produced > kCellMaxText) {
    OPENSSL_cleanse(out, kCellSize);
    out[0] = 0;
    return kCellOpenFailed;
  }
  out[produced] = 0;
  *length = static_cast<std::uint32_t>(produced);
  if (use_cache) RememberCellText(key, cell, out, *length);
  return kCellHasText;
}

// A text opened into wiped memory on the stack.
struct OpenedText {
  unsigned char bytes[kCellSize];
  std::uint32_t length = 0;
  OpenedText() = default;
  OpenedText(const OpenedText&) = delete;
  OpenedText& operator=(const OpenedText&) = delete;
  ~OpenedText() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
  const char* chars() const { return reinterpret_cast<const char*>(bytes); }
};

}  // namespace

int OpenCellUncached(const unsigned char* cell, const SecureBuffer& key, int& error,
                     unsigned char* out, std::uint32_t* length) {
  return OpenCell(cell, key, error, out, length, false);
}

int DBString::Decrypt(const SecureBuffer& key, int& error, SecureBuffer& text) const {
  text.Clear(1);
  OpenedText opened;
  const int result = OpenCell(cell_, key, error, opened.bytes, &opened.length);
  if (result != kCellHasText) {
    if (result == kCellIsEmpty) SetEmptyText(text);
    return result;
  }
  if (text.Alloc(kCellSize) == nullptr) {
    error = AES_ERROR_OUT_OF_MEMORY;
    return kCellOpenFailed;
  }
  std::memcpy(text.data(), opened.bytes, opened.length + 1);
  text.Realloc(opened.length);  // keeps the block and the zero byte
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
  int error = AES_NO_ERROR;
  std::uint32_t length = 0;
  // dest has room for 355 bytes: the text and its zero byte.
  const int result = OpenCell(cell_, CurrentDatabaseKey(), error,
                              reinterpret_cast<unsigned char*>(dest), &length);
  SetLastCellError(error);
  if (result != kCellHasText) dest[0] = '\0';
  return dest;
}

bool DBString::IsNull() const {
  SecureBuffer text;
  return GetText(text) != kCellHasText;
}

bool DBString::OpensToText() const {
  SecureBuffer text;
  return GetText(text) == kCellHasText && text.length() != 0;
}

void DBString::Copy(const DBString& source) {
  // Open the source before this cell is rewritten: it may be this cell.
  SecureBuffer text;
  int error = AES_NO_ERROR;
  const int opened = source.Decrypt(CurrentDatabaseKey(), error, text);
  if (opened == kCellHasText && text.length() != 0) {
    Encrypt(CurrentDatabaseKey(), error, text.chars(), text.length());  // empty on failure
  } else {
    Clear();
  }
  SetLastCellError(error);
}

int DBString::Compare(const DBString& other) const {
  OpenedText a;
  OpenedText b;
  int error_a = AES_NO_ERROR;
  int error_b = AES_NO_ERROR;
  const int opened_a = OpenCell(cell_, CurrentDatabaseKey(), error_a, a.bytes, &a.length);
  const int opened_b = OpenCell(other.cell_, CurrentDatabaseKey(), error_b, b.bytes, &b.length);
  SetLastCellError(error_a != AES_NO_ERROR ? error_a : error_b);
  if (opened_a == kCellOpenFailed) return -1;
  if (opened_b == kCellOpenFailed) return 1;
  const bool empty_a = a.bytes[0] == 0;
  const bool empty_b = b.bytes[0] == 0;
  if (empty_a && empty_b) return 0;
  if (empty_a) return -1;
  if (empty_b) return 1;
  return NaturalCompare(a.chars(), b.chars(), CellCompareIgnoresCase() ? 0 : 1);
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

void WipeCurrentDatabaseKey() {
  CurrentDatabaseKey().Clear(1);
  DropCellCaches();
}

void DropCellCaches() {
  DropCellTextCache();
  DropKeyedCrypto();
  t_streams.Drop();
  t_random_pool.Empty();
}

bool CellCachesHold(const SecureBuffer& key_blob) {
  if (key_blob.length() == 0) return false;
  if (CellTextCacheHolds(key_blob)) return true;
  if (!IsV2KeyBlob(key_blob)) return false;
  return KeyedCryptoHolds(KeyBlobSubKey(key_blob, KeyBlob::kFieldEncryptionKey)) ||
         KeyedCryptoHolds(KeyBlobSubKey(key_blob, KeyBlob::kFieldMacKey));
}
