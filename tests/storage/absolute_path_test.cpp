/*
 * Tests AbsolutePath with char pointers, UString and null input. It checks how relative names are
 * joined to the working folder, where the 520-byte length limit falls, and that the result's
 * number base is not copied from the input. Each test reads the working folder itself through
 * getcwd, so the expected results follow whatever folder the tests run in.
 */
#include "storage/absolute_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Returns an empty string when getcwd fails, for example when the path does not fit the 4096-byte
// buffer; the tests then stop at their ASSERT_FALSE.
std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

TEST(AbsolutePathTest, RelativeNamesGetTheCurrentFolder) {
  const std::string cwd = Cwd();
  ASSERT_FALSE(cwd.empty());
  // At the root the folder already ends in a slash, so only "/" is put in front; otherwise
  // "/home/u" gives "/home/u/" and never "//".
  const std::string prefix = cwd == "/" ? "/" : cwd + "/";
  struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"data.ehd", prefix + "data.ehd"},
      {"sub/data.ehd", prefix + "sub/data.ehd"},
      {"../x", prefix + "../x"},  // lexical: no folding, no link resolution
      {"/abs/path.ehd", "/abs/path.ehd"},
      {"/", "/"},
      {"", ""},
  };
  // Every name goes through both the char pointer and the UString overload, and both must give the
  // same text.
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(AbsolutePath(c.name).c_str()), c.expected) << c.name;
    EXPECT_EQ(std::string(AbsolutePath(UString(c.name)).c_str()), c.expected) << c.name;
  }
  EXPECT_STREQ(AbsolutePath(static_cast<const char*>(nullptr)).c_str(), "");
}

TEST(AbsolutePathTest, AFullFormOf520BytesOrMoreKeepsTheName) {
  const std::string cwd = Cwd();
  ASSERT_FALSE(cwd.empty());
  // The bound ensures that both filler strings below are at least one byte long, so each name
  // stays relative.
  ASSERT_LT(cwd.size() + 2, 519u);
  const size_t prefix = cwd == "/" ? 1 : cwd.size() + 1;
  // With cwd "/home/u" the prefix is 8 bytes, so "fits" is 511 bytes (full form 519) and
  // "too_long" is 512 bytes (full form 520), which comes back as the bare relative name.
  const std::string fits(519 - prefix, 'f');      // full form: 519 bytes
  const std::string too_long(520 - prefix, 'g');  // full form: 520 bytes
  UString a = AbsolutePath(fits.c_str());
  EXPECT_EQ(a.length(), 519u);
  EXPECT_EQ(std::string(a.c_str()).substr(prefix), fits);
  EXPECT_EQ(std::string(AbsolutePath(too_long.c_str()).c_str()), too_long);
}

TEST(AbsolutePathTest, ResultHasTheDefaultFormat) {
  UString name("x");
  // A hex base on the input must not carry over: the result is expected in decimal.
  name.SetBase(UString::kBaseHex);
  UString full = AbsolutePath(name);
  EXPECT_EQ(full.Base(), UString::kBaseDecimal);
}

}  // namespace
