// DBString: the 355-byte encrypted field cell, and the v2 field cipher.
//
// Every text of a record and of the settings record is stored as a cell:
//
//   offset  size     field
//   0       4        n: length of the sealed text, little-endian unsigned;
//                    always below 352
//   4       n        sealed text: a v2 field seal (below) or a v1 cipher blob
//                    (crypto_v1_blob.h)
//   4 + n   351 - n  random bytes
//
// An empty cell is 355 random bytes whose byte 0 is then set to 0; a cell is
// empty exactly when its byte 0 is 0 (a sealed length never has a low byte of
// 0: v2 seals are 52 + 16k bytes, v1 seals 60 + 16k).
//
// Sealed content (the plaintext given to the cipher): the compressed length m
// (4 bytes, little-endian) and the m bytes of the zlib stream of the text
// (level 1). m is always below 256; the text is at most 354 bytes. Longer
// texts are cut to 354 bytes; a text whose compressed form is 256 bytes or
// longer is cut to its first 255 bytes, and when those still compress to 256
// bytes or more an empty cell is stored. Cuts are by bytes.
//
// v2 field seal (EncryptField / DecryptField), with the keys of a v2 key blob:
//
//   offset  size  field
//   0       4     magic: "TL2" followed by the byte 0x01 (not covered by the tag)
//   4       16    IV, random per seal
//   20      c     AES-256-CBC ciphertext of the plaintext with key number 1,
//                 PKCS#7 padding (c a multiple of 16, at least 16)
//   20 + c  32    tag: HMAC-SHA256 with key number 2 over the field MAC domain
//                 text with its zero byte, then bytes 4 .. 20 + c
//
// With a v1 key the cell holds a v1 cipher blob made with the key, the v1
// cell encryption mode and 1,000 rounds.
//
// Every seal uses a fresh IV (or salt) and fresh random fill, so sealing the
// same text twice gives different cells; cells are only ever compared on
// their opened texts. Plaintext held on the way (texts, compressed streams,
// zlib's own work memory) is wiped before it is freed.
//
// For speed the cells keep, between calls: the AES and HMAC contexts of the
// field keys, one zlib stream each way (reset for every cell; the parts of
// their memory that held a text are wiped after each use), a pool of random
// bytes for the fill and the IVs (drawn from the public generator 4 KiB at a
// time) and the texts of recently opened cells. DropCellCaches wipes and
// frees all of it.
//
// Results and error codes are AES codes (crypto_codes.h).
#ifndef TULMORA_SECUREDB_DB_STRING_H
#define TULMORA_SECUREDB_DB_STRING_H

#include <cstddef>
#include <cstdint>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

constexpr std::uint32_t kCellSize = 355;
// Room for the sealed text behind the length field.
constexpr std::uint32_t kCellSealCapacity = kCellSize - 4;  // 351
// A sealed length must stay below this.
constexpr std::uint32_t kCellSealLimit = 352;
// Longest text a cell holds, and the cut taken when a text compresses badly.
constexpr std::uint32_t kCellMaxText = 354;
constexpr std::uint32_t kCellRetryText = 255;
// The compressed text must stay below this.
constexpr std::uint32_t kCellCompressedLimit = 256;

constexpr unsigned char kFieldSealMagic[4] = {'T', 'L', '2', 0x01};
constexpr std::uint32_t kFieldSealIvSize = 16;
constexpr std::uint32_t kFieldSealTagSize = 32;
// Bytes a v2 seal adds to its ciphertext: magic, IV and tag.
constexpr std::uint32_t kFieldSealOverhead = 4 + kFieldSealIvSize + kFieldSealTagSize;  // 52
// Shortest v2 seal (one cipher block).
constexpr std::uint32_t kFieldSealMinLength = kFieldSealOverhead + 16;  // 68

// Results of DBString::Decrypt.
constexpr int kCellOpenFailed = -1;  // error set, or 0 when only inflating failed
constexpr int kCellIsEmpty = 0;      // byte 0 is 0
constexpr int kCellHasText = 1;      // a sealed text (possibly the empty text)

class DBString {
 public:
  // An empty cell.
  DBString();
  // A cell holding a copy of the kCellSize raw bytes at bytes.
  explicit DBString(const unsigned char* bytes);
  // Cells copy and compare as raw bytes with these; Copy re-seals the text.
  DBString(const DBString&) = default;
  DBString& operator=(const DBString&) = default;

  // Seals text (length bytes; 0 = up to its zero byte) into the cell with
  // key. 1 when the whole text was stored; 0 when it was cut or on failure
  // (error set to the cipher's code on a cipher failure; the cell is then
  // empty). No text: 0 and the cell untouched.
  int Encrypt(const SecureBuffer& key, int& error, const char* text, std::uint32_t length = 0);

  // Opens the cell with key. kCellHasText with the text in text (followed by
  // a zero byte past its length); kCellIsEmpty for an empty cell (text
  // empty); kCellOpenFailed when it does not open (text empty; error set to
  // the cipher's code, or 0 when only the decompression failed).
  int Decrypt(const SecureBuffer& key, int& error, SecureBuffer& text) const;

  // Encrypt with CurrentDatabaseKey; the error goes into LastCellError.
  int SetString(const char* text, std::uint32_t length = 0);
  // The text under the current key copied with its zero byte into dest (355
  // bytes), or the empty text when the cell is empty or does not open.
  // Returns dest; with no dest, the shared empty text (nothing is opened).
  const char* GetString(char* dest) const;
  // The text under the current key into text (empty when the cell is empty
  // or does not open). kCellHasText, kCellIsEmpty or kCellOpenFailed.
  int GetText(SecureBuffer& text) const;
  // True when the cell is empty or does not open with the current key.
  bool IsNull() const;
  // True when the cell opens with the current key to a non-empty text.
  bool OpensToText() const;
  // 355 random bytes, byte 0 := 0 (zeros when the generator fails).
  void Clear();
  // This cell := empty; when source opens with the current key to a
  // non-empty text, that text is sealed into this cell anew (new IV).
  void Copy(const DBString& source);

  // The order of the record index: both cells opened with the current key
  // (LastCellError := the first cell's error, or else the second's); a cell
  // that does not open sorts first (-1 when this one, 1 when the other);
  // empty texts sort before others; then NaturalCompare in the current case
  // mode. -1, 0 or 1.
  int Compare(const DBString& other) const;
  bool operator==(const DBString& other) const { return Compare(other) == 0; }
  bool operator!=(const DBString& other) const { return Compare(other) != 0; }
  bool operator>(const DBString& other) const { return Compare(other) > 0; }

  // Opens the cell with old_key and seals its text with new_key in place.
  // An empty cell stays as it is. 0, or -1 with message replaced by "Cannot
  // decrypt a database string " / "Cannot encrypt a database string " and
  // the error's name; on failure the cell keeps its old bytes.
  int Reencrypt(const SecureBuffer& old_key, const SecureBuffer& new_key, UString& message);

  // True when byte 0 is 0.
  bool IsEmptyCell() const { return cell_[0] == 0; }
  // The sealed length stored in bytes 0..3.
  std::uint32_t SealedLength() const;

  // The raw cell bytes.
  unsigned char* data() { return cell_; }
  const unsigned char* data() const { return cell_; }
  static constexpr std::uint32_t size() { return kCellSize; }
  // Copies 355 raw bytes into the cell.
  void SetBytes(const void* bytes);

 private:
  unsigned char cell_[kCellSize];
};

static_assert(sizeof(DBString) == kCellSize, "DBString must be exactly its 355 cell bytes");
static_assert(alignof(DBString) == 1, "DBString must be byte aligned");

// Seals plaintext with the keys of a v2 key blob into out (see the layout
// above). 0, or: 17 when capacity < length + 68, 8 when the key is no v2 key
// blob, 33 when no IV can be drawn, 30 when the encryption fails, 26 when
// the tag fails. out_length is 0 on failure.
int EncryptField(const SecureBuffer& key_blob, const unsigned char* plaintext, std::uint32_t length,
                 unsigned char* out, std::uint32_t capacity, std::uint32_t* out_length);

// Opens a v2 seal into out. 0, or: 18 for a length under 68 or with
// length - 4 not a multiple of 16, 11 for a wrong magic, 5 when the tag does
// not match or the decryption fails (the output is then wiped), 26 when the
// tag cannot be computed, 17 when capacity < length - 36, 8 when the key is
// no v2 key blob. out_length is 0 on failure.
int DecryptField(const SecureBuffer& key_blob, const unsigned char* sealed, std::uint32_t length,
                 unsigned char* out, std::uint32_t capacity, std::uint32_t* out_length);

// Opens the kCellSize cell bytes at cell with key as DBString::Decrypt
// does, into out (room for kCellSize bytes: the text and a zero byte) with
// the text's length in *length, without the cache of opened texts: for walks
// that open every cell once. kCellHasText, kCellIsEmpty (out empty) or
// kCellOpenFailed (out empty; error set, or 0 when only inflating failed).
int OpenCellUncached(const unsigned char* cell, const SecureBuffer& key, int& error,
                     unsigned char* out, std::uint32_t* length);

// The zlib stream (level 1) of length bytes of text in out (out's length is
// the compressed length). The output room is 2n + 140 bytes, retried once
// with 4n + 140 when too small, or with 2n + (n rounded down to even) + 140
// when memory ran short. 1, or 0 with out empty.
int CompressText(const char* text, std::uint32_t length, SecureBuffer& out);

// Wipes the current key (current_key.h) and leaves it empty, and drops the
// cells' caches with it: nothing opened or keyed with a database key
// outlives it.
void WipeCurrentDatabaseKey();

// Drops what the cells keep between calls for speed: the texts of recently
// opened cells (cell_text_cache.h), the contexts keyed with the field keys
// (crypto_keyed.h), the zlib streams reused from cell to cell and the pool
// of random fill bytes; all of it is wiped. Called when the current key is
// wiped (WipeCurrentDatabaseKey); the document layer calls it when it closes or
// locks a database.
void DropCellCaches();

// True when what the cells keep between calls holds anything of the key blob:
// texts opened with it or contexts keyed with its field keys. A database
// that closes while others stay open drops the caches when they hold
// anything of its key.
bool CellCachesHold(const SecureBuffer& key_blob);

#endif  // TULMORA_SECUREDB_DB_STRING_H
