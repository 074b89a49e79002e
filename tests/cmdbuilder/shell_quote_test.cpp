#include "cmdbuilder/shell_quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kRefused = nullptr;

struct QuoteCase {
  const char* name;
  std::string value;
  const char* bash;
  const char* powershell;
  const char* cmd;
};

// Every character class the quoting distinguishes, and the values each shell
// cannot pass.
const QuoteCase kCases[] = {
    {"plain", "abc", "abc", "abc", "abc"},
    {"all bare characters", "aZ09+,-./:=_", "aZ09+,-./:=_", "aZ09+,-./:=_", "aZ09+,-./:=_"},
    {"empty", "", "''", kRefused, "\"\""},
    {"space", "a b", "'a b'", "'a b'", "\"a b\""},
    {"tab", "a\tb", "'a\tb'", "'a\tb'", "\"a\tb\""},
    {"apostrophe", "it's", "'it'\\''s'", "'it''s'", "\"it's\""},
    {"only apostrophes", "''", "''\\'''\\'''", "''''''", "\"''\""},
    {"double quote", "a\"b", "'a\"b'", kRefused, kRefused},
    {"percent", "50%", "'50%'", "'50%'", "\"50%%\""},
    {"variable in percents", "%PATH%", "'%PATH%'", "'%PATH%'", "\"%%PATH%%\""},
    {"exclamation", "wow!", "'wow!'", "'wow!'", "\"wow!\""},
    {"caret", "a^b", "'a^b'", "'a^b'", "\"a^b\""},
    {"dollar", "$HOME", "'$HOME'", "'$HOME'", "\"$HOME\""},
    {"backtick", "`id`", "'`id`'", "'`id`'", "\"`id`\""},
    {"star and question", "a*?", "'a*?'", "'a*?'", "\"a*?\""},
    {"cmd operators", "a&b|c<d>e", "'a&b|c<d>e'", "'a&b|c<d>e'", "\"a&b|c<d>e\""},
    {"semicolon and parens", "x;(y)", "'x;(y)'", "'x;(y)'", "\"x;(y)\""},
    {"hash and tilde", "~#", "'~#'", "'~#'", "\"~#\""},
    {"braces", "{a}", "'{a}'", "'{a}'", "\"{a}\""},
    {"line feed", "a\nb", "'a\nb'", kRefused, kRefused},
    {"carriage return", "a\rb", "'a\rb'", kRefused, kRefused},
    {"at sign", "x@y.z", "x@y.z", "'x@y.z'", "x@y.z"},
    {"backslashes", "C:\\dir\\f", "'C:\\dir\\f'", "C:\\dir\\f", "C:\\dir\\f"},
    {"lone backslash", "\\", "'\\'", "\\", "\\"},
    {"bare trailing backslash", "dir\\", "'dir\\'", "dir\\", "dir\\"},
    {"quoted trailing backslash", "my dir\\", "'my dir\\'", kRefused, "\"my dir\\\\\""},
    {"non-ASCII", "caf\xC3\xA9", "'caf\xC3\xA9'", "'caf\xC3\xA9'", "\"caf\xC3\xA9\""},
    {"typographic quotes", "\xE2\x80\x98x\xE2\x80\x99", "'\xE2\x80\x98x\xE2\x80\x99'",
     "'\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99'", "\"\xE2\x80\x98x\xE2\x80\x99\""},
    {"low and reversed typographic quotes", "\xE2\x80\x9A\xE2\x80\x9B",
     "'\xE2\x80\x9A\xE2\x80\x9B'", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'",
     "\"\xE2\x80\x9A\xE2\x80\x9B\""},
    {"double typographic quote stays single", "\xE2\x80\x9C", "'\xE2\x80\x9C'",
     "'\xE2\x80\x9C'", "\"\xE2\x80\x9C\""},
    {"option with dot", "--output-file=/srv/a.csv", "--output-file=/srv/a.csv",
     "'--output-file=/srv/a.csv'", "--output-file=/srv/a.csv"},
    {"option with comma", "-a,b", "-a,b", "'-a,b'", "-a,b"},
    {"option without dot or comma", "--non-interactive", "--non-interactive",
     "--non-interactive", "--non-interactive"},
    {"dot not after a dash", "a.b", "a.b", "a.b", "a.b"},
};

class QuoteTable : public ::testing::TestWithParam<QuoteCase> {};

void Expect(const std::string& value, int shell, const char* expected) {
  std::string out = "leftover";
  int rc = QuoteShellArgument(value, shell, out);
  if (expected == kRefused) {
    EXPECT_EQ(rc, -1) << "shell " << shell << " gave " << out;
    EXPECT_EQ(out, "");
  } else {
    EXPECT_EQ(rc, 0) << "shell " << shell;
    EXPECT_EQ(out, expected) << "shell " << shell;
  }
}

TEST_P(QuoteTable, EachShell) {
  const QuoteCase& c = GetParam();
  Expect(c.value, kShellBash, c.bash);
  Expect(c.value, kShellPowerShell, c.powershell);
  Expect(c.value, kShellCmd, c.cmd);
}

INSTANTIATE_TEST_SUITE_P(Values, QuoteTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuoteCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(QuoteShellArgument, EveryAsciiByteAloneFollowsTheBareSet) {
  for (int c = 1; c < 256; ++c) {
    const std::string value(1, static_cast<char>(c));
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool bareEverywhere = alnum || std::string("+,-./:=_").find(static_cast<char>(c)) !=
                                             std::string::npos;
    std::string out;
    ASSERT_EQ(QuoteShellArgument(value, kShellBash, out), 0);
    EXPECT_EQ(out == value, bareEverywhere || c == '@') << "bash byte " << c;
    if (QuoteShellArgument(value, kShellCmd, out) == 0) {
      EXPECT_EQ(out == value, bareEverywhere || c == '@' || c == '\\') << "cmd byte " << c;
    } else {
      EXPECT_TRUE(c == '"' || c == '\n' || c == '\r') << "cmd refused byte " << c;
    }
    if (QuoteShellArgument(value, kShellPowerShell, out) == 0) {
      EXPECT_EQ(out == value, bareEverywhere || c == '\\') << "powershell byte " << c;
    } else {
      EXPECT_TRUE(c == '"' || c == '\n' || c == '\r') << "powershell refused byte " << c;
    }
  }
}

TEST(QuoteShellArgument, UnknownShellIsRefused) {
  std::string out;
  EXPECT_EQ(QuoteShellArgument("abc", 3, out), -1);
  EXPECT_EQ(QuoteShellArgument("abc", -1, out), -1);
}

}  // namespace
