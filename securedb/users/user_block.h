// User key blocks of a database's users area, in memory and on disk.
//
// Users area (65536 bytes at static offset kUsersAreaOffset, static_area.h):
// user blocks lie back to back from offset 0 of the area; every byte after the
// last block is random. The database MAC covers the whole area.
//
// User block (variable length):
//   offset            size               content
//   0                 60                 header (below)
//   60                C                  ciphertext (C = ciphertext length)
//   60 + C            32                 tag: HMAC-SHA256 over the ciphertext
//   92 + C            N                  user name as Base64 text, no NUL
//                                        (N = name length)
//
// User block header (60 bytes; every integer little-endian unsigned 32-bit):
//   offset  size  field             values
//   0       4     version           2023103 (schemes 1 and 2), 2026103
//                                   (schemes 3 and 4); a reader accepts either
//                                   with any scheme
//   4       4     marker            0xFEFE
//   8       4     auth kind         1 RSA key, 2 smart card, 3 RSA key +
//                                   ML-KEM-1024, 4 smart card + ML-KEM-1024
//   12      4     wrap scheme       1 RSA PKCS#1 v1.5 of salt | credential,
//                                   2 RSA-OAEP of salt | credential,
//                                   3 RSA-OAEP of salt | v2 master key,
//                                   4 hybrid payload (hybrid_block.h)
//   16      4     protected length  ciphertext length + 32 (not checked when
//                                   reading)
//   20      4     ciphertext length at most 8192
//   24      4     name length       length of the Base64 name, below 1024
//   28      32    random            32 random bytes, fresh for each new block
//
// Plaintext of a scheme 1, 2 or 3 ciphertext: salt (8 random bytes) | secret.
// The tag key is 64 bytes: the 32-byte key of the EVP_BytesToKey derivation
// (AES-256-CBC, SHA-256, the salt, the secret, 1000 iterations) followed by
// 32 zero bytes.
//
// A user name is 1 to 255 bytes of UTF-8; names compare as exact byte
// strings.
#ifndef TULMORA_SECUREDB_USER_BLOCK_H
#define TULMORA_SECUREDB_USER_BLOCK_H

#include <cstdint>

#include "storage/gx_dlist.h"
#include "storage/le_int.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

inline constexpr std::uint32_t kUserBlockHeaderSize = 60;
inline constexpr std::uint32_t kUserBlockRandomSize = 32;
inline constexpr std::uint32_t kUserBlockTagSize = 32;
inline constexpr std::uint32_t kUserBlockMaxCiphertext = 8192;
// The Base64 name length must stay below this.
inline constexpr std::uint32_t kUserBlockNameLengthLimit = 1024;
inline constexpr std::uint32_t kUserNameMaxLength = 255;
// Salt in front of the secret in a scheme 1, 2 or 3 plaintext.
inline constexpr std::uint32_t kUserBlockSaltSize = 8;

// The 60-byte header exactly as stored (byte image; no padding).
struct UserBlockHeader {
  LEUInt32 version;
  LEUInt32 marker;
  LEUInt32 auth_kind;
  LEUInt32 wrap_scheme;
  LEUInt32 protected_length;
  LEUInt32 ciphertext_length;
  LEUInt32 name_length;
  unsigned char random[kUserBlockRandomSize];
};
static_assert(sizeof(UserBlockHeader) == kUserBlockHeaderSize, "user block header is 60 bytes");

// Classical kind of an auth kind: 1 for kinds 1 and 3, 2 for kinds 2 and 4,
// 0 for anything else.
int BaseAuthType(std::uint32_t auth_kind);
// True for kinds 3 and 4.
bool IsHybridAuthType(std::uint32_t auth_kind);
// "RSA key", "Smart Card", "RSA key + ML-KEM-1024", "Smart Card + ML-KEM-1024"
// or "Unknown".
const char* AuthTypeName(std::uint32_t auth_kind);

// True when the name is 1 to 255 bytes long.
bool IsValidUserName(const UString& name);

// One user block in memory. Copying copies all of it; destruction wipes the
// buffers and strings.
class UserBlock {
 public:
  // A fresh header (see FreshHeader), no ciphertext, tag or name.
  UserBlock();
  UserBlock(const UserBlock& other);
  UserBlock(UserBlock&& other) noexcept;
  UserBlock& operator=(const UserBlock& other);
  UserBlock& operator=(UserBlock&& other) noexcept;
  ~UserBlock();

  // Header of a new block: version 2023103, marker 0xFEFE, the other numbers
  // 0, 32 bytes from the random generator. 1, or 0 when the generator failed
  // (the random bytes are then zero).
  int FreshHeader();
  // Wipes and empties ciphertext, tag and both names, then FreshHeader().
  // 1, or 0 when the generator failed.
  int Reset();

  // Sets the user name and its Base64 form and the header's name length.
  // 1, or 0 when the name is not 1 to 255 bytes (block unchanged) or memory
  // is short.
  int SetUserName(const UString& name);
  // Sets the ciphertext and the header's ciphertext length and protected
  // length (length + 32). 1, or 0 when data is null, length is above 8192 or
  // memory is short.
  int SetCiphertext(const unsigned char* data, std::uint32_t length);
  // Sets the 32-byte tag. 1, or 0 when memory is short.
  int SetTag(const unsigned char tag_bytes[kUserBlockTagSize]);

  std::uint32_t Version() const { return header.version.Get(); }
  std::uint32_t AuthKind() const { return header.auth_kind.Get(); }
  std::uint32_t WrapScheme() const { return header.wrap_scheme.Get(); }
  std::uint32_t CiphertextLength() const { return header.ciphertext_length.Get(); }
  std::uint32_t NameLength() const { return header.name_length.Get(); }
  // Bytes the block takes in the area: 60 + ciphertext + 32 + name length
  // (computed in 64 bits so damaged lengths cannot wrap).
  std::uint64_t StoredLength() const;

  // Fills the block from the bytes of a users area at in, room bytes being
  // left from in to the end of the area. Returns:
  //   > 0  the bytes the block takes (a good block; the name is decoded)
  //   0    the bytes are no block (fewer than 60 left, or version or marker
  //        differ); the block is unchanged
  //   -1   a block header whose lengths break the bounds (ciphertext above
  //        8192 or past the area, no room for the tag, name length of 1024 or
  //        more or past the area), or memory is short; the block is reset
  long ReadFrom(const unsigned char* in, std::uint32_t room);

  // Writes header, ciphertext, tag and encoded name into out (room bytes).
  // Returns the bytes written, or 0 when the block does not fit or is
  // inconsistent (header lengths differ from the buffers).
  std::uint32_t WriteTo(unsigned char* out, std::uint32_t room) const;

  UserBlockHeader header;
  SecureBuffer ciphertext;  // ciphertext_length bytes
  SecureBuffer tag;         // 32 bytes
  UString user_name;        // decoded name
  UString encoded_name;     // Base64 form, as stored

 private:
  void Wipe();
};

// The blocks of one users area, in area order.
class UserBlockList {
 public:
  using Node = gxDListNode<UserBlock>;

  UserBlockList() = default;
  UserBlockList(const UserBlockList&) = delete;
  UserBlockList& operator=(const UserBlockList&) = delete;

  // Stores a copy of block at the tail; the new node, or null when memory is
  // short.
  Node* Append(const UserBlock& block);
  // Unlinks node and destroys its block (wiped).
  void Remove(Node* node);
  // Destroys every block.
  void Clear() { list_.ClearList(); }

  Node* Head() const { return list_.head; }
  Node* Tail() const { return list_.tail; }
  bool IsEmpty() const { return list_.head == nullptr; }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(list_.Count()); }

 private:
  gxDList<UserBlock> list_;
};

// Parses a users area image of size bytes (normally 65536) into list: from
// offset 0, every 60 bytes that carry a known version and the marker are a
// block (UserBlock::ReadFrom) and the parse moves past it; any other 60
// bytes are skipped. A block whose lengths break the bounds ends the parse:
// -1 with message "Invalid block in static auth area of DB file", an empty
// list, bytes_used and block_count 0. Otherwise 0 with bytes_used = end of
// the last block (0 when none) and block_count = blocks found. The list is
// emptied first.
int ParseUsersArea(const unsigned char* area, std::uint32_t size, UserBlockList& list,
                   std::uint32_t& bytes_used, std::int32_t& block_count, UString& message);

#endif  // TULMORA_SECUREDB_USER_BLOCK_H
