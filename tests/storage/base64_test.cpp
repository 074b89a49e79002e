#include "storage/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes) {
  std::vector<char> out(Base64EncodedLength(bytes.size()) + 1, '#');
  long n = Base64Encode(bytes.data(), bytes.size(), out.data(), out.size());
  EXPECT_EQ(n, static_cast<long>(Base64EncodedLength(bytes.size())));
  if (n < 0) return "<error>";
  EXPECT_EQ(out[static_cast<std::size_t>(n)], '\0');
  return std::string(out.data(), static_cast<std::size_t>(n));
}

std::string Decode(const char* text) {
  std::vector<unsigned char> out(Base64DecodedLength(text) + 1, 0xAA);
  long n = Base64Decode(text, out.data(), out.size());
  EXPECT_EQ(n, static_cast<long>(Base64DecodedLength(text)));
  if (n < 0) return "<error>";
  EXPECT_EQ(out[static_cast<std::size_t>(n)], 0);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

struct Vector {
  const char* bytes;
  const char* text;
};

// RFC 4648 section 10, and the short names of the users area.
const Vector kVectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
    {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"}, {"a", "YQ=="},    {"ab", "YWI="},
    {"abc", "YWJj"},
};

TEST(Base64Test, EncodesKnownVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Encode(v.bytes), v.text) << "bytes '" << v.bytes << "'";
  }
}

TEST(Base64Test, DecodesKnownVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Decode(v.text), v.bytes) << "text '" << v.text << "'";
  }
}

struct LenientCase {
  const char* text;
  std::string bytes;
};

// Characters outside the alphabet are skipped; a last group of two or three
// characters gives one or two bytes; a single character left over is dropped.
const LenientCase kLenient[] = {
    {"YW Jj", "abc"},                 // blank inside
    {"YQ", "a"},                      // no padding
    {"YWI", "ab"},                    // no padding, three characters
    {"Y", ""},                        // lone character
    {"YWJjZ", "abc"},                 // lone character after a full group
    {"Zm9v\r\nYmFy\n", "foobar"},     // line breaks
    {"====", ""},                     // padding only
    {"Zm9=v", "foo"},                 // padding in the middle is skipped
    {"!*Zg==?.", "f"},                // other punctuation skipped
    {"\t Zm8 = ", "fo"},              // white space around
    {"Zm9v\x80\xff", "foo"},          // bytes above 0x7F skipped
    {"", ""},
};

TEST(Base64Test, DecodesLenientlyAsDocumented) {
  for (const LenientCase& c : kLenient) {
    EXPECT_EQ(Decode(c.text), c.bytes) << "text '" << c.text << "'";
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAndBothSpecialCharacters) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(Decode(Encode(part).c_str()), part) << "length " << len;
  }
  EXPECT_EQ(Encode(std::string("\xfb\xff", 2)), "+/8=");
  EXPECT_EQ(Decode("+/8="), std::string("\xfb\xff", 2));
}

TEST(Base64Test, DecodedTextEndsAtItsNul) {
  // The decoded bytes are followed by a NUL, so a decoded name is a C string.
  unsigned char out[16];
  std::memset(out, 0xAA, sizeof out);
  ASSERT_EQ(Base64Decode("YWRtaW4=", out, sizeof out), 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(out), "admin");
}

TEST(Base64Test, RefusesTooSmallBuffersWithoutWritingPastThem) {
  // Encode "abc" needs 4 characters and a NUL.
  char enc[8];
  std::memset(enc, '#', sizeof enc);
  EXPECT_EQ(Base64Encode("abc", 3, enc, 4), -1);
  EXPECT_EQ(enc[0], '\0');
  for (std::size_t i = 4; i < sizeof enc; ++i) EXPECT_EQ(enc[i], '#');
  EXPECT_EQ(Base64Encode("abc", 3, enc, 5), 4);
  EXPECT_STREQ(enc, "YWJj");

  // Decode "YWJj" needs 3 bytes and a NUL.
  unsigned char dec[8];
  std::memset(dec, 0xAA, sizeof dec);
  EXPECT_EQ(Base64Decode("YWJj", dec, 3), -1);
  EXPECT_EQ(dec[0], 0);
  for (std::size_t i = 3; i < sizeof dec; ++i) EXPECT_EQ(dec[i], 0xAA);
  EXPECT_EQ(Base64Decode("YWJj", dec, 4), 3);
  EXPECT_EQ(std::memcmp(dec, "abc", 4), 0);
}

TEST(Base64Test, RejectsNullArguments) {
  char enc[8];
  unsigned char dec[8];
  EXPECT_EQ(Base64Encode(nullptr, 3, enc, sizeof enc), -1);
  EXPECT_EQ(Base64Encode(nullptr, 0, enc, sizeof enc), 0);
  EXPECT_STREQ(enc, "");
  EXPECT_EQ(Base64Encode("a", 1, nullptr, 8), -1);
  EXPECT_EQ(Base64Decode(nullptr, dec, sizeof dec), -1);
  EXPECT_EQ(Base64Decode("YQ==", nullptr, 8), -1);
  EXPECT_EQ(Base64DecodedLength(nullptr), 0u);
}

TEST(Base64Test, LengthsFollowTheGroupRules) {
  EXPECT_EQ(Base64EncodedLength(0), 0u);
  EXPECT_EQ(Base64EncodedLength(1), 4u);
  EXPECT_EQ(Base64EncodedLength(3), 4u);
  EXPECT_EQ(Base64EncodedLength(4), 8u);
  EXPECT_EQ(Base64EncodedLength(255), 340u);
  EXPECT_EQ(Base64DecodedLength("Zm9vYmFy"), 6u);
  EXPECT_EQ(Base64DecodedLength("Zm9vYg=="), 4u);
  EXPECT_EQ(Base64DecodedLength("Zm9vY"), 3u);
}

}  // namespace
