// User blocks in memory and the bounded parse of a users area image.
#include "securedb/users/user_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_random.h"
#include "storage/storage_constants.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Size of every users-area image built here; the slot arithmetic in the damaged-lengths test adds
// up to exactly this.
constexpr std::uint32_t kArea = 65536;

// Both conversions pass an explicit length, so names with embedded NUL bytes survive the round
// trip in either direction.
UString U(const std::string& s) { return UString(s.data(), static_cast<std::uint32_t>(s.size())); }
std::string S(const UString& s) { return std::string(s.c_str(), s.length()); }

// Little-endian store: v = 0x0102 puts 0x02 at area[at], 0x01 at area[at + 1] and zeros in the
// next two bytes.
void PutLE(Bytes& area, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) area[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// An area of random bytes. The parse looks for headers only at the steps it
// takes, so random bytes there are (with overwhelming odds) no header.
Bytes RandomArea() {
  Bytes area(kArea);
  // RandomBytes reports how many bytes it produced; anything short of the whole area would leave
  // unrandomised bytes behind.
  EXPECT_EQ(RandomBytes(area.data(), static_cast<int>(kArea)), static_cast<int>(kArea));
  return area;
}

// A complete block with the given kind, ciphertext length and name.
UserBlock MakeBlock(std::uint32_t kind, std::uint32_t cipher_len, const std::string& name) {
  UserBlock b;
  b.header.auth_kind = kind;
  b.header.wrap_scheme = 3u;
  b.header.version = static_cast<std::uint32_t>(gxUserBlockVersion2Value);
  Bytes cipher(cipher_len);
  // Ciphertext byte i is i * 7 + 1, so byte 0 is 1, the value the deep-copy test looks for.
  for (std::uint32_t i = 0; i < cipher_len; ++i) cipher[i] = static_cast<unsigned char>(i * 7 + 1);
  EXPECT_EQ(b.SetCiphertext(cipher.data(), cipher_len), 1);
  unsigned char tag[kUserBlockTagSize];
  for (std::uint32_t i = 0; i < kUserBlockTagSize; ++i) tag[i] = static_cast<unsigned char>(0xA0 + i);
  EXPECT_EQ(b.SetTag(tag), 1);
  EXPECT_EQ(b.SetUserName(U(name)), 1);
  return b;
}

// Writes a bare header (version, marker, lengths) at offset at.
void PutHeader(Bytes& area, std::size_t at, std::uint32_t cipher_len, std::uint32_t name_len,
               std::uint32_t version = static_cast<std::uint32_t>(gxUserBlockVersion1Value),
               std::uint32_t marker = gxCheckWordValue) {
  // Header layout as this helper writes it: version at 0, marker at 4, fixed values 1 and 2 at 8
  // and 12, protected length at 16, ciphertext length at 20, name length at 24.
  PutLE(area, at, version);
  PutLE(area, at + 4, marker);
  PutLE(area, at + 8, 1);
  PutLE(area, at + 12, 2);
  // The protected length is the ciphertext plus 32, computed in 32 bits: 0xFFFFFFF0 + 32 wraps to
  // 16, which the wrap case relies on.
  PutLE(area, at + 16, cipher_len + 32);
  PutLE(area, at + 20, cipher_len);
  PutLE(area, at + 24, name_len);
}

struct Parsed {
  int result = 0;
  std::uint32_t bytes_used = 0;
  std::int32_t block_count = 0;
  std::string message;
  std::vector<std::string> names;
};

Parsed Parse(const Bytes& area) {
  Parsed p;
  UserBlockList list;
  // Seeded with non-empty text so a failing parse is seen to write its own message.
  UString message("untouched");
  p.result = ParseUsersArea(area.data(), static_cast<std::uint32_t>(area.size()), list,
                            p.bytes_used, p.block_count, message);
  p.message = S(message);
  // Walks the list forward from its head, and the next line checks that the walk agrees with the
  // list's own count.
  for (auto* n = list.Head(); n; n = n->next) p.names.push_back(S(n->data.user_name));
  EXPECT_EQ(list.Count(), p.names.size());
  return p;
}

// The block header's random bytes come from the library context's generator.
class UserBlockTest : public crypto_test::CryptoTest {};

TEST_F(UserBlockTest, KindsHaveTheirNamesAndClassicalKinds) {
  struct Case {
    std::uint32_t kind;
    int base;
    bool hybrid;
    const char* name;
  };
  // Kinds 3 and 4 are the hybrid forms of 1 and 2 and report those as their base; 5 and the
  // largest value are unknown, with base 0.
  const Case cases[] = {{0, 0, false, "Unknown"},
                        {1, 1, false, "RSA key"},
                        {2, 2, false, "Smart Card"},
                        {3, 1, true, "RSA key + ML-KEM-1024"},
                        {4, 2, true, "Smart Card + ML-KEM-1024"},
                        {5, 0, false, "Unknown"},
                        {0xFFFFFFFFu, 0, false, "Unknown"}};
  for (const Case& c : cases) {
    EXPECT_EQ(BaseAuthType(c.kind), c.base) << c.kind;
    EXPECT_EQ(IsHybridAuthType(c.kind), c.hybrid) << c.kind;
    EXPECT_STREQ(AuthTypeName(c.kind), c.name) << c.kind;
  }
}

TEST_F(UserBlockTest, NewBlockHasAFreshHeader) {
  UserBlock a, b;
  EXPECT_EQ(a.Version(), 2023103u);
  EXPECT_EQ(a.header.marker.Get(), 0xFEFEu);
  EXPECT_EQ(a.AuthKind(), 0u);
  EXPECT_EQ(a.WrapScheme(), 0u);
  EXPECT_EQ(a.header.protected_length.Get(), 0u);
  EXPECT_EQ(a.CiphertextLength(), 0u);
  EXPECT_EQ(a.NameLength(), 0u);
  // 32 random bytes, different for every block.
  EXPECT_NE(std::memcmp(a.header.random, b.header.random, kUserBlockRandomSize), 0);
  const unsigned char zero[kUserBlockRandomSize] = {};
  EXPECT_NE(std::memcmp(a.header.random, zero, kUserBlockRandomSize), 0);
}

TEST_F(UserBlockTest, NamesOfOneTo255BytesAreStoredAsBase64) {
  UserBlock b;
  EXPECT_EQ(b.SetUserName(U("alice")), 1);
  EXPECT_EQ(S(b.user_name), "alice");
  // Five name bytes encode to eight base64 characters ending in one '=', and NameLength counts the
  // encoded form.
  EXPECT_EQ(S(b.encoded_name), "YWxpY2U=");
  EXPECT_EQ(b.NameLength(), 8u);

  const std::string longest(255, 'x');
  EXPECT_EQ(b.SetUserName(U(longest)), 1);
  EXPECT_EQ(b.NameLength(), 340u);  // 4 * ceil(255 / 3)

  // Refused names leave the block as it was.
  EXPECT_EQ(b.SetUserName(U(std::string(256, 'y'))), 0);
  EXPECT_EQ(b.SetUserName(U("")), 0);
  EXPECT_EQ(S(b.user_name), longest);
  EXPECT_EQ(b.NameLength(), 340u);

  // UTF-8 and NUL bytes are kept as they are.
  const std::string odd = std::string("Z\xC3\xBCrich") + '\0' + "x";
  EXPECT_EQ(b.SetUserName(U(odd)), 1);
  EXPECT_EQ(S(b.user_name), odd);
}

TEST_F(UserBlockTest, CiphertextOver8192BytesIsRefused) {
  UserBlock b;
  Bytes big(8193, 1);
  EXPECT_EQ(b.SetCiphertext(big.data(), 8193), 0);
  EXPECT_EQ(b.SetCiphertext(big.data(), 8192), 1);
  EXPECT_EQ(b.CiphertextLength(), 8192u);
  // The protected length is the ciphertext plus 32: 8192 + 32 = 8224.
  EXPECT_EQ(b.header.protected_length.Get(), 8224u);
}

TEST_F(UserBlockTest, CopiesAreDeepAndWriteReadRoundTrips) {
  UserBlock a = MakeBlock(2, 256, "carol");
  UserBlock copy(a);
  // Changing the source after copying must leave the copy's ciphertext byte 0 at 1 and its name at
  // "carol".
  a.ciphertext.data()[0] ^= 0xFF;
  a.SetUserName(U("other"));
  EXPECT_EQ(S(copy.user_name), "carol");
  EXPECT_EQ(copy.ciphertext.data()[0], 1);

  Bytes area = RandomArea();
  const std::uint32_t n = copy.WriteTo(area.data(), kArea);
  // 60-byte header, 256 ciphertext bytes, 32-byte tag and the 8 base64 characters of "carol".
  ASSERT_EQ(n, 60u + 256u + 32u + 8u);
  EXPECT_EQ(n, copy.StoredLength());
  UserBlock back;
  ASSERT_EQ(back.ReadFrom(area.data(), kArea), static_cast<long>(n));
  // The whole header matches, random bytes included, so ReadFrom restores every field.
  EXPECT_EQ(std::memcmp(&back.header, &copy.header, sizeof(UserBlockHeader)), 0);
  EXPECT_TRUE(back.ciphertext == copy.ciphertext);
  EXPECT_TRUE(back.tag == copy.tag);
  EXPECT_EQ(S(back.user_name), "carol");
  EXPECT_EQ(S(back.encoded_name), S(copy.encoded_name));

  // No room: nothing written.
  EXPECT_EQ(copy.WriteTo(area.data(), n - 1), 0u);
}

TEST_F(UserBlockTest, ListStoresCopiesAndRemovesOne) {
  UserBlockList list;
  UserBlock b = MakeBlock(1, 16, "one");
  ASSERT_NE(list.Append(b), nullptr);
  // Renaming b after each Append leaves the stored names alone, which shows the list keeps its own
  // copies.
  b.SetUserName(U("two"));
  ASSERT_NE(list.Append(b), nullptr);
  b.SetUserName(U("three"));
  ASSERT_NE(list.Append(b), nullptr);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(S(list.Head()->data.user_name), "one");
  // Removing the middle node must link head and tail directly to each other, in both directions.
  list.Remove(list.Head()->next);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(S(list.Head()->data.user_name), "one");
  EXPECT_EQ(S(list.Tail()->data.user_name), "three");
  EXPECT_EQ(list.Head()->next, list.Tail());
  EXPECT_EQ(list.Tail()->prev, list.Head());
}

TEST_F(UserBlockTest, RandomAreaHasNoBlocks) {
  // With no header found at any slot the parse succeeds with zero blocks and zero bytes used.
  const Parsed p = Parse(RandomArea());
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.block_count, 0);
  EXPECT_EQ(p.bytes_used, 0u);
  EXPECT_TRUE(p.names.empty());
}

TEST_F(UserBlockTest, BlocksBackToBackThenRandomBytes) {
  Bytes area = RandomArea();
  UserBlock a = MakeBlock(1, 256, "alice");
  UserBlock b = MakeBlock(4, 3200, "bob");
  std::uint32_t at = a.WriteTo(area.data(), kArea);
  // alice takes 60 + 256 + 32 + 8 = 356 bytes and bob 60 + 3200 + 32 + 4 = 3296, so bytes_used is
  // 3652; the second block is found right where the first ends.
  at += b.WriteTo(area.data() + at, kArea - at);
  const Parsed p = Parse(area);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.block_count, 2);
  EXPECT_EQ(p.bytes_used, at);
  EXPECT_EQ(p.names, (std::vector<std::string>{"alice", "bob"}));

  // Only the first block.
  Bytes one = RandomArea();
  const std::uint32_t end = a.WriteTo(one.data(), kArea);
  const Parsed q = Parse(one);
  EXPECT_EQ(q.block_count, 1);
  // bytes_used stops at the end of the last block; the random bytes after it do not count.
  EXPECT_EQ(q.bytes_used, end);
}

TEST_F(UserBlockTest, ParseStepsOverSixtyByteSlotsThatAreNoBlock) {
  Bytes area = RandomArea();
  // Slots of the right version with a wrong marker, and the right marker
  // with an unknown version, are skipped; the block in the third slot counts.
  PutHeader(area, 0, 0, 0, 2023103u, 0xFEFFu);
  PutHeader(area, 60, 0, 0, 2023104u);
  UserBlock b = MakeBlock(1, 100, "third");
  // The block starts at the third 60-byte slot: n = 60 + 100 + 32 + 8 = 200, so bytes_used is 320.
  const std::uint32_t n = b.WriteTo(area.data() + 120, kArea - 120);
  const Parsed p = Parse(area);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.block_count, 1);
  EXPECT_EQ(p.bytes_used, 120u + n);
  EXPECT_EQ(p.names, std::vector<std::string>{"third"});
}

TEST_F(UserBlockTest, DamagedLengthsFailTheWholeParse) {
  struct Case {
    const char* what;
    std::uint32_t at;
    std::uint32_t cipher_len;
    std::uint32_t name_len;
    bool valid;
  };
  // After a first block of 164 bytes the parse looks at 164 + 60 k; the last
  // slot that holds a header starts at 65444 and leaves 32 bytes after it.
  const std::uint32_t first_end = 60 + 64 + 32 + 8;
  // first_end is 60 + 64 + 32 + 8 = 164, since "first" encodes to 8 characters; last is 164 +
  // 65280 = 65444.
  const std::uint32_t last = first_end + 60 * 1088;
  static_assert(60 + 64 + 32 + 8 + 60 * 1088 + 60 + 32 == kArea, "slot arithmetic");
  // Each limit is checked on both sides: a header at last - 60 = 65384 ends at 65444, then 59
  // ciphertext and 32 tag bytes reach 65535, so a 1-byte name ends exactly at 65536 and a 2-byte
  // name passes it.
  const Case cases[] = {
      {"ciphertext 8193", first_end, 8193, 4, false},
      {"ciphertext 8192", first_end, 8192, 4, true},
      {"name length 1024", first_end, 16, 1024, false},
      {"name length 1023", first_end, 16, 1023, true},
      {"huge lengths", first_end, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
      {"ciphertext wraps the tag room", first_end, 0xFFFFFFF0u, 0, false},
      {"ciphertext past the area", first_end + 60 * 1000, 8000, 0, false},
      {"no room for the tag", last, 1, 0, false},
      {"tag ends the area", last, 0, 0, true},
      {"name passes the end", last - 60, 59, 2, false},
      {"name ends the area", last - 60, 59, 1, true},
  };
  for (const Case& c : cases) {
    Bytes area = RandomArea();
    // A good block first, so a failure must also drop it.
    UserBlock good = MakeBlock(1, 64, "first");
    ASSERT_EQ(good.WriteTo(area.data(), kArea), first_end);
    const std::uint32_t at = c.at;
    // PutHeader writes only the header; the name and ciphertext bytes that follow stay random.
    PutHeader(area, at, c.cipher_len, c.name_len);
    const Parsed p = Parse(area);
    if (c.valid) {
      EXPECT_EQ(p.result, 0) << c.what;
      EXPECT_EQ(p.block_count, 2) << c.what;
      // A valid second header counts its full extent: header, ciphertext, 32-byte tag and the raw
      // name length.
      EXPECT_EQ(p.bytes_used, at + 60 + c.cipher_len + 32 + c.name_len) << c.what;
    } else {
      EXPECT_EQ(p.result, -1) << c.what;
      EXPECT_EQ(p.message, "Invalid block in static auth area of DB file") << c.what;
      // On failure the outputs are cleared, including the good first block parsed before the
      // damaged one.
      EXPECT_EQ(p.block_count, 0) << c.what;
      EXPECT_EQ(p.bytes_used, 0u) << c.what;
      EXPECT_TRUE(p.names.empty()) << c.what;
    }
  }
}

TEST_F(UserBlockTest, TooSmallOrMissingImage) {
  UserBlockList list;
  std::uint32_t used = 7;
  std::int32_t count = 7;
  UString message;
  Bytes tiny(59, 0);
  // An image shorter than one 60-byte header holds no block: the result is 0, and used and count
  // are reset from 7 to 0.
  EXPECT_EQ(ParseUsersArea(tiny.data(), 59, list, used, count, message), 0);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(count, 0);
  // A null image with a nonzero size is an error rather than an empty area.
  EXPECT_EQ(ParseUsersArea(nullptr, kArea, list, used, count, message), -1);
}

}  // namespace
