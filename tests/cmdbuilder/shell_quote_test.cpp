/*
 * Tests QuoteShellArgument, which turns one argument into the text a shell needs to pass it
 * unchanged, for Bash, PowerShell or cmd.exe. Where that shell cannot pass the value, it returns
 * -1 and leaves the result empty. A table of cases covers each character class. A sweep over
 * single bytes checks which bytes stay bare. A small parser of Windows program command lines
 * checks that the cmd.exe quoting survives any number of trailing backslashes.
 */
#include "cmdbuilder/shell_quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A null expected text marks a value that shell must refuse.
constexpr const char* kRefused = nullptr;

// One value and its expected quoting for each shell, in the order Bash, PowerShell, cmd.exe.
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
    {"two trailing backslashes", "C:\\My Files\\\\", "'C:\\My Files\\\\'", kRefused,
     "\"C:\\My Files\\\\\\\\\""},
    {"three trailing backslashes", "a b\\\\\\", "'a b\\\\\\'", kRefused,
     "\"a b\\\\\\\\\\\\\""},
    {"backslashes inside stay single", "a\\\\ b\\", "'a\\\\ b\\'", kRefused,
     "\"a\\\\ b\\\\\""},
    {"zero byte", std::string("a\0b", 3), kRefused, kRefused, kRefused},
    {"zero byte alone", std::string(1, '\0'), kRefused, kRefused, kRefused},
    {"zero byte in a bare word", std::string("abc\0", 4), kRefused, kRefused, kRefused},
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
  // out starts non-empty, so a refusal must clear it and not simply leave it untouched.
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

// Names each instantiated test after its case. gtest names take only letters, digits and "_", so
// "star and question" becomes "star_and_question".
INSTANTIATE_TEST_SUITE_P(Values, QuoteTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuoteCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(QuoteShellArgument, EveryAsciiByteAloneFollowsTheBareSet) {
  // Byte 0 is left out: it is refused on every shell, as the zero-byte cases show.
  for (int c = 1; c < 256; ++c) {
    const std::string value(1, static_cast<char>(c));
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool bareEverywhere = alnum || std::string("+,-./:=_").find(static_cast<char>(c)) !=
                                             std::string::npos;
    std::string out;
    ASSERT_EQ(QuoteShellArgument(value, kShellBash, out), 0);
    // Bash never refuses a single byte. "@" stays bare for Bash and cmd.exe but PowerShell quotes
    // it, while "\\" stays bare for cmd.exe and PowerShell but Bash quotes it.
    EXPECT_EQ(out == value, bareEverywhere || c == '@') << "bash byte " << c;
    if (QuoteShellArgument(value, kShellCmd, out) == 0) {
      EXPECT_EQ(out == value, bareEverywhere || c == '@' || c == '\\') << "cmd byte " << c;
    } else {
      // Only the double quote, line feed and carriage return may be refused when they stand alone.
      EXPECT_TRUE(c == '"' || c == '\n' || c == '\r') << "cmd refused byte " << c;
    }
    if (QuoteShellArgument(value, kShellPowerShell, out) == 0) {
      EXPECT_EQ(out == value, bareEverywhere || c == '\\') << "powershell byte " << c;
    } else {
      EXPECT_TRUE(c == '"' || c == '\n' || c == '\r') << "powershell refused byte " << c;
    }
  }
}

// The argument parser of a Windows program (the C runtime's rules): white
// space outside quotes ends an argument; 2n backslashes before a double
// quote give n backslashes and the quote opens or closes the quoted part;
// 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. cmd.exe itself has already turned each "%%" into "%".
std::vector<std::string> ParseWindowsCommandLine(const std::string& line) {
  // First pass: each "%%" becomes "%", e.g. "50%% done" becomes "50% done", before the line is
  // split into arguments.
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    text += line[i];
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
  }
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') ++n, ++i;
      // Before a quote, half the backslashes survive and an odd count makes the quote literal,
      // e.g. three backslashes then a quote give one backslash and a quote character.
      if (i < text.size() && text[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      inArg = true;
    } else if (c == '"') {
      // A quote toggles the quoted state and marks an argument as started, so "" on its own yields
      // one empty argument.
      quoted = !quoted;
      inArg = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      // Whitespace ends an argument only once one has started, so a run of spaces adds no empty
      // arguments.
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
      ++i;
    } else {
      current += c;
      inArg = true;
      ++i;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

// Every quoted cmd.exe argument reaches the program whole and unchanged,
// however many backslashes it ends with, and the next argument stays
// separate.
TEST(QuoteShellArgument, CmdArgumentsArriveWholeWithAnyTrailingBackslashes) {
  // The stems include an empty one and one with a backslash before a space, which must stay a
  // single backslash.
  for (const std::string stem : {"C:\\My Files", "a b", "x", "50% done", "", "C:\\a\\ b"}) {
    for (size_t n = 0; n <= 5; ++n) {
      const std::string value = stem + std::string(n, '\\');
      SCOPED_TRACE("value [" + value + "]");
      std::string quoted;
      ASSERT_EQ(QuoteShellArgument(value, kShellCmd, quoted), 0);
      // " next" is appended so the test also sees that the quoted value does not swallow the
      // following argument.
      const std::vector<std::string> args = ParseWindowsCommandLine(quoted + " next");
      EXPECT_EQ(args, (std::vector<std::string>{value, "next"})) << quoted;
    }
  }
}

TEST(QuoteShellArgument, UnknownShellIsRefused) {
  std::string out;
  // Only 0 to 2 are shells; 3 and -1 are both refused.
  EXPECT_EQ(QuoteShellArgument("abc", 3, out), -1);
  EXPECT_EQ(QuoteShellArgument("abc", -1, out), -1);
}

}  // namespace
