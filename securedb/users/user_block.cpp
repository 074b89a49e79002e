/*
 * Converts user key blocks between their byte image in a users area and UserBlock objects, and
 * names and classifies auth kinds. ReadFrom checks a header's version, marker and lengths before
 * copying the ciphertext, tag and Base64 name, then decodes the name. WriteTo lays the same parts
 * back to back after checking the header lengths against the buffers. ParseUsersArea walks an area
 * with ReadFrom, appending a copy of each good block to a UserBlockList. Header bytes are cleansed
 * in a moved-from block, on destruction and after each read, and the old buffers are wiped before
 * new contents replace them.
 */
#include "securedb/users/user_block.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "securedb/crypto/crypto_random.h"
#include "storage/base64.h"
#include "storage/storage_constants.h"

int BaseAuthType(std::uint32_t auth_kind) {
  switch (auth_kind) {
    case gxAuthRsaKeyValue:
    case gxAuthRsaKeyMlKemValue:
      return gxAuthRsaKeyValue;
    case gxAuthSmartCardValue:
    case gxAuthSmartCardMlKemValue:
      return gxAuthSmartCardValue;
    default:
      return 0;
  }
}

bool IsHybridAuthType(std::uint32_t auth_kind) {
  return auth_kind == static_cast<std::uint32_t>(gxAuthRsaKeyMlKemValue) ||
         auth_kind == static_cast<std::uint32_t>(gxAuthSmartCardMlKemValue);
}

const char* AuthTypeName(std::uint32_t auth_kind) {
  switch (auth_kind) {
    case gxAuthRsaKeyValue:
      return "RSA key";
    case gxAuthSmartCardValue:
      return "Smart Card";
    case gxAuthRsaKeyMlKemValue:
      return "RSA key + ML-KEM-1024";
    case gxAuthSmartCardMlKemValue:
      return "Smart Card + ML-KEM-1024";
    default:
      return "Unknown";
  }
}

bool IsValidUserName(const UString& name) {
  return name.length() >= 1 && name.length() <= kUserNameMaxLength;
}

UserBlock::UserBlock() { FreshHeader(); }

UserBlock::UserBlock(const UserBlock& other)
    : header(other.header),
      ciphertext(other.ciphertext),
      tag(other.tag),
      user_name(other.user_name),
      encoded_name(other.encoded_name) {}

UserBlock::UserBlock(UserBlock&& other) noexcept
    : header(other.header),
      ciphertext(std::move(other.ciphertext)),
      tag(std::move(other.tag)),
      user_name(std::move(other.user_name)),
      encoded_name(std::move(other.encoded_name)) {
  // The header is a plain byte image and moving it copies it, so the source's copy of the random
  // bytes and lengths is cleansed here.
  OPENSSL_cleanse(&other.header, sizeof(other.header));
}

UserBlock& UserBlock::operator=(const UserBlock& other) {
  if (this == &other) return *this;
  // Wiping first clears the old ciphertext, tag and names before they are overwritten.
  Wipe();
  header = other.header;
  ciphertext = other.ciphertext;
  tag = other.tag;
  user_name = other.user_name;
  encoded_name = other.encoded_name;
  return *this;
}

UserBlock& UserBlock::operator=(UserBlock&& other) noexcept {
  if (this == &other) return *this;
  Wipe();
  header = other.header;
  OPENSSL_cleanse(&other.header, sizeof(other.header));
  ciphertext = std::move(other.ciphertext);
  tag = std::move(other.tag);
  user_name = std::move(other.user_name);
  encoded_name = std::move(other.encoded_name);
  return *this;
}

UserBlock::~UserBlock() {
  Wipe();
  OPENSSL_cleanse(&header, sizeof(header));
}

void UserBlock::Wipe() {
  ciphertext.Clear(1);
  tag.Clear(1);
  user_name.Clear(1);
  encoded_name.Clear(1);
}

int UserBlock::FreshHeader() {
  header = UserBlockHeader{};
  header.version = gxUserBlockVersion1Value;
  header.marker = gxCheckWordValue;
  // On failure the header keeps its version and marker, but its random bytes are zeroed rather
  // than left partly filled.
  if (RandomBytesEx(header.random, sizeof(header.random), 0) != 1) {
    OPENSSL_cleanse(header.random, sizeof(header.random));
    return 0;
  }
  return 1;
}

int UserBlock::Reset() {
  Wipe();
  return FreshHeader();
}

int UserBlock::SetUserName(const UString& name) {
  if (!IsValidUserName(name)) return 0;
  // Holds the Base64 form of the longest name plus the NUL that Base64Encode requires: 255 bytes
  // give (255 + 2) / 3 * 4 = 340 characters, so 341 bytes.
  char encoded[(kUserNameMaxLength + 2) / 3 * 4 + 1];
  long n = Base64Encode(name.c_str(), name.length(), encoded, sizeof(encoded));
  if (n <= 0) return 0;
  // Both strings are built before any member changes, so a copy whose length comes out short
  // returns 0 and leaves the block as it was.
  UString new_name(name.c_str(), name.length());
  UString new_encoded(encoded, static_cast<std::uint32_t>(n));
  if (new_name.length() != name.length() || new_encoded.length() != static_cast<std::uint32_t>(n)) {
    return 0;
  }
  user_name = std::move(new_name);
  encoded_name = std::move(new_encoded);
  // The header stores the encoded length, not the name's: a 5-byte name gives (5 + 2) / 3 * 4 = 8.
  header.name_length = static_cast<std::uint32_t>(n);
  return 1;
}

int UserBlock::SetCiphertext(const unsigned char* data, std::uint32_t length) {
  if (!data || length > kUserBlockMaxCiphertext) return 0;
  if (!ciphertext.Load(data, length)) return 0;
  header.ciphertext_length = length;
  // For example, a 256-byte ciphertext gives a protected length of 288.
  header.protected_length = length + kUserBlockTagSize;
  return 1;
}

int UserBlock::SetTag(const unsigned char tag_bytes[kUserBlockTagSize]) {
  if (!tag_bytes) return 0;
  return tag.Load(tag_bytes, kUserBlockTagSize) ? 1 : 0;
}

std::uint64_t UserBlock::StoredLength() const {
  // For example, a 256-byte ciphertext and an 8-character name give 60 + 256 + 32 + 8 = 356.
  return static_cast<std::uint64_t>(kUserBlockHeaderSize) + CiphertextLength() +
         kUserBlockTagSize + NameLength();
}

long UserBlock::ReadFrom(const unsigned char* in, std::uint32_t room) {
  if (!in || room < kUserBlockHeaderSize) return 0;
  UserBlockHeader h;
  // The header is copied into a local first, so a return of 0 leaves this block untouched.
  std::memcpy(&h, in, kUserBlockHeaderSize);
  const std::uint32_t version = h.version.Get();
  if ((version != static_cast<std::uint32_t>(gxUserBlockVersion1Value) &&
       version != static_cast<std::uint32_t>(gxUserBlockVersion2Value)) ||
      h.marker.Get() != gxCheckWordValue) {
    return 0;
  }
  // Bytes left after the header; each test below keeps the next one from
  // wrapping.
  const std::uint32_t r = room - kUserBlockHeaderSize;
  const std::uint32_t c = h.ciphertext_length.Get();
  const std::uint32_t n = h.name_length.Get();
  // The tests run left to right so each subtraction is known not to wrap. For example, room 100
  // gives r = 40; with c = 20, r - c = 20 is under 32, so there is no room for the tag and the
  // result is -1.
  if (c > kUserBlockMaxCiphertext || c > r || r - c < kUserBlockTagSize ||
      n >= kUserBlockNameLengthLimit || n > r - c - kUserBlockTagSize) {
    Reset();
    return -1;
  }
  // Only once every bound holds are the old contents replaced.
  Wipe();
  header = h;
  const unsigned char* p = in + kUserBlockHeaderSize;
  bool ok = ciphertext.Load(p, c) == 1;
  p += c;
  ok = ok && tag.Load(p, kUserBlockTagSize) == 1;
  p += kUserBlockTagSize;
  // With a name length of 0 both names stay empty after Wipe, and the block is still good.
  if (ok && n) {
    ok = encoded_name.SetString(reinterpret_cast<const char*>(p), n) == 1;
    // Every 4 Base64 characters give at most 3 bytes; n < 1024.
    unsigned char decoded[kUserBlockNameLengthLimit];
    long d = ok ? Base64Decode(encoded_name.c_str(), decoded, sizeof(decoded)) : -1;
    if (d < 0) ok = false;
    // A decode that yields 0 bytes (for example, a single Base64 character) leaves user_name empty
    // but does not fail.
    if (ok && d > 0) ok = user_name.SetString(reinterpret_cast<const char*>(decoded),
                                              static_cast<std::uint32_t>(d)) == 1;
    OPENSSL_cleanse(decoded, sizeof(decoded));
  }
  // The local header still holds the random bytes, so it is cleansed on both the good and the
  // failed path.
  OPENSSL_cleanse(&h, sizeof(h));
  if (!ok) {
    Reset();
    return -1;
  }
  return static_cast<long>(kUserBlockHeaderSize + c + kUserBlockTagSize + n);
}

std::uint32_t UserBlock::WriteTo(unsigned char* out, std::uint32_t room) const {
  if (!out) return 0;
  // Matching the header lengths against the buffers keeps the copies below from reading past what
  // the buffers hold.
  if (ciphertext.length() != CiphertextLength() || tag.length() != kUserBlockTagSize ||
      encoded_name.length() != NameLength()) {
    return 0;
  }
  // StoredLength is 64-bit, so damaged lengths cannot wrap and slip past the room check.
  const std::uint64_t total = StoredLength();
  if (total > room) return 0;
  unsigned char* p = out;
  std::memcpy(p, &header, kUserBlockHeaderSize);
  p += kUserBlockHeaderSize;
  if (CiphertextLength()) std::memcpy(p, ciphertext.data(), CiphertextLength());
  p += CiphertextLength();
  std::memcpy(p, tag.data(), kUserBlockTagSize);
  p += kUserBlockTagSize;
  if (NameLength()) std::memcpy(p, encoded_name.c_str(), NameLength());
  return static_cast<std::uint32_t>(total);
}

UserBlockList::Node* UserBlockList::Append(const UserBlock& block) {
  return list_.AddToTail(block);
}

void UserBlockList::Remove(Node* node) { list_.Remove(node); }

int ParseUsersArea(const unsigned char* area, std::uint32_t size, UserBlockList& list,
                   std::uint32_t& bytes_used, std::int32_t& block_count, UString& message) {
  list.Clear();
  bytes_used = 0;
  block_count = 0;
  if (!area) {
    message = "Invalid block in static auth area of DB file";
    return -1;
  }
  std::uint32_t p = 0;
  UserBlock block;
  // Testing size first keeps size - 60 from wrapping. The loop runs while a whole header still
  // fits at p.
  while (size >= kUserBlockHeaderSize && p <= size - kUserBlockHeaderSize) {
    const long taken = block.ReadFrom(area + p, size - p);
    // A failed Append is treated like a bad block, so the caller never gets a partial list.
    if (taken < 0 || (taken > 0 && !list.Append(block))) {
      list.Clear();
      bytes_used = 0;
      block_count = 0;
      message = "Invalid block in static auth area of DB file";
      return -1;
    }
    if (taken == 0) {
      // Bytes that are no block are skipped in 60-byte strides, so only offsets reached this way
      // are tested for a header.
      p += kUserBlockHeaderSize;
      continue;
    }
    p += static_cast<std::uint32_t>(taken);
    // bytes_used marks the end of the last good block. For example, one 356-byte block at offset 0
    // gives p = 356, and bytes_used stays 356 while the random tail is skipped.
    bytes_used = p;
    ++block_count;
  }
  return 0;
}
