// Access log lines: field order and escaping, the hex text of tags and the
// splitting of a line into signed part, id and tag.
#include "securedb/logs/access_log_line.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Appends the escaped value after an "x=" prefix, as EscapeLogField would inside a real line, then
// cuts those two characters off again; for "a\tb" the line becomes "x=a\\tb" and the helper
// returns "a\\tb".
std::string Escaped(const std::string& value) {
  UString line("x=");
  EscapeLogField(UString(value.data(), static_cast<uint32_t>(value.size())), line);
  return std::string(line.c_str() + 2, line.length() - 2);
}

// Each input must escape to exactly the expected text, so any change to the escape table shows up
// as a failing case here.
TEST(AccessLogLineTest, EscapingFollowsTheTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Per the table, an empty value becomes "-", a backslash is doubled, tab, CR and LF become
  // two-character escapes, and other bytes below 0x20, NUL included, become "?". DEL and bytes
  // from 0x80 up pass through unchanged, so UTF-8 text stays intact. A literal "-" also stays "-".
  const Case cases[] = {
      {"", "-"},
      {"plain text", "plain text"},
      {"C:\\x\\y.ehd", "C:\\\\x\\\\y.ehd"},
      {"a\tb", "a\\tb"},
      {"a\rb", "a\\rb"},
      {"a\nb", "a\\nb"},
      {std::string("a\x01\x1f" "b", 4), "a??b"},
      {std::string("\0", 1), "?"},
      {"\x7f~ ", "\x7f~ "},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xff\x80", "\xff\x80"},
      {"-", "-"},
  };
  // The streamed input names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << "input: " << c.in;
}

// The empty slot, record and detail all exercise the "-" placeholder, and result 1 is expected to
// print as "ok".
AccessLogEntry SampleEntry() {
  AccessLogEntry e;
  e.tool = "tulmora";
  e.file = "/home/u/My Vault.ehd";
  e.id = "00112233445566778899aabbccddeeff";
  e.auth = "password";
  e.slot = "";
  e.action = "add-record";
  e.record = "";
  e.result = 1;
  e.detail = "";
  return e;
}

// The line starts with the VSLOG1 tag, followed by name=value fields in a fixed order, separated
// by single tabs.
TEST(AccessLogLineTest, LineHoldsFieldsOneToFourteenInOrder) {
  AccessLogContext ctx;
  // Seconds since the epoch, printed in UTC as ISO 8601 with a trailing Z.
  ctx.time = 1700000000;
  ctx.user = "ann";
  ctx.host = "desk-01";
  ctx.pid = 4242;
  UString line = FormatAccessLogLine(SampleEntry(), ctx);
  EXPECT_STREQ(line.c_str(),
               "VSLOG1\ttime=2023-11-14T22:13:20Z\tuser=ann\thost=desk-01\tpid=4242\ttool=tulmora"
               "\tfile=/home/u/My Vault.ehd\tid=00112233445566778899aabbccddeeff\tauth=password"
               "\tslot=-\taction=add-record\trecord=-\tresult=ok\tdetail=-");
}

// Leaving user and host unset in the context gives "unknown". Result 0 prints "fail", and an empty
// id prints "-".
TEST(AccessLogLineTest, MissingUserAndHostAreUnknownAndValuesStayOnOneLine) {
  AccessLogEntry e = SampleEntry();
  e.result = 0;
  e.id = "";
  e.record = "Bank\tof\nthings";
  e.detail = "reason:\tbad\nkey\\file";
  e.slot = "bob";
  AccessLogContext ctx;
  ctx.time = 0;
  ctx.pid = 1;
  UString line = FormatAccessLogLine(e, ctx);
  EXPECT_STREQ(line.c_str(),
               "VSLOG1\ttime=1970-01-01T00:00:00Z\tuser=unknown\thost=unknown\tpid=1\ttool=tulmora"
               "\tfile=/home/u/My Vault.ehd\tid=-\tauth=password\tslot=bob\taction=add-record"
               "\trecord=Bank\\tof\\nthings\tresult=fail\tdetail=reason:\\tbad\\nkey\\\\file");
  // No raw newline may appear, so one event always stays on one line of the log.
  EXPECT_EQ(std::strchr(line.c_str(), '\n'), nullptr);
  // Exactly the 13 tabs between the 14 fields.
  int tabs = 0;
  // The VSLOG1 tag plus thirteen fields need 13 tabs; the escaped tabs inside record and detail
  // must not add any.
  for (uint32_t i = 0; i < line.length(); ++i) tabs += line[i] == '\t';
  EXPECT_EQ(tabs, 13);
}

// The user name comes from USER when it is set and non-empty, otherwise from the passwd entry of
// the real uid. The host name is cut to 15 characters.
TEST(AccessLogLineTest, CurrentContextTakesUserThenPasswdThenHostCutTo15) {
  // The value is copied because the pointer from getenv may not survive the setenv calls below.
  const char* saved = std::getenv("USER");
  std::string saved_user = saved != nullptr ? saved : "";

  setenv("USER", "some.user", 1);
  EXPECT_STREQ(AccessLogUserName().c_str(), "some.user");

  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // The first pass sets USER to an empty string and the second removes it; both must fall back to
  // the passwd name.
  for (int unset = 0; unset < 2; ++unset) {
    if (unset) {
      unsetenv("USER");
    } else {
      setenv("USER", "", 1);
    }
    EXPECT_STREQ(AccessLogUserName().c_str(), pw->pw_name);
  }
  // Puts USER back as it was, so later tests in the same process see the original environment.
  if (saved != nullptr) {
    setenv("USER", saved_user.c_str(), 1);
  } else {
    unsetenv("USER");
  }

  char host[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when the host name fills
  // the buffer.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  std::string expected(host);
  // Mirrors the logger's cut to 15 characters.
  if (expected.size() > 15) expected.resize(15);
  EXPECT_EQ(std::string(AccessLogHostName().c_str()), expected);

  AccessLogContext ctx = CurrentAccessLogContext();
  EXPECT_EQ(ctx.pid, static_cast<long long>(getpid()));
  // Allows 5 seconds between the context's time and the test's own clock.
  EXPECT_LE(std::abs(static_cast<long long>(ctx.time - std::time(nullptr))), 5);
}

// ToHexString writes two lower-case digits per byte. HexToBytes accepts either case but requires
// exactly 2*n hex digits and nothing else.
TEST(AccessLogLineTest, HexTextRoundTripsAndRefusesWrongText) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
  EXPECT_STREQ(ToHexString(bytes, 5).c_str(), "000fa5ff10");
  EXPECT_STREQ(ToHexString(bytes, 0).c_str(), "");

  struct Case {
    const char* text;
    size_t n;
    int ok;
  };
  // One digit short, one extra, a non-hex character or a trailing space each fail. "-" for a
  // 32-byte id fails, while an empty text for zero bytes succeeds.
  const Case cases[] = {
      {"000fa5ff10", 5, 1}, {"000FA5FF10", 5, 1}, {"000fa5ff1", 5, 0},  {"000fa5ff100", 5, 0},
      {"000fa5ff1g", 5, 0}, {"000fa5ff1 ", 5, 0}, {"-", 32, 0},        {"", 0, 1},
  };
  for (const Case& c : cases) {
    unsigned char out[8] = {};
    EXPECT_EQ(HexToBytes(UString(c.text), out, c.n), c.ok) << c.text;
    // Decoded bytes are compared only for the successful five-byte cases.
    if (c.ok && c.n == 5) {
      EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
    }
  }
}

// Per the cases, a line must begin with "VSLOG1". The signed part is everything before the last
// "\tmac=" and the tag is what follows it. The id is the value of the first "\tid=" field, which
// must lie before that mac.
TEST(AccessLogLineTest, SplittingFindsSignedPartIdAndTag) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    std::string signed_part, id, tag;
  };
  // In "last mac divides" the earlier empty mac field stays inside the signed part. In "first id
  // counts" the second id is ignored.
  const Case cases[] = {
      {"signed", "VSLOG1\ttime=t\tid=abc\tdetail=d\tmac=0a1b", true, "VSLOG1\ttime=t\tid=abc\tdetail=d",
       "abc", "0a1b"},
      {"unsigned", "VSLOG1\tid=-\tmac=-", true, "VSLOG1\tid=-", "-", "-"},
      {"last mac divides", "VSLOG1\tid=x\tdetail=\tmac=\tmac=ff", true,
       "VSLOG1\tid=x\tdetail=\tmac=", "x", "ff"},
      {"first id counts", "VSLOG1\tid=one\trecord=\tid=two\tmac=-", true,
       "VSLOG1\tid=one\trecord=\tid=two", "one", "-"},
      {"empty tag", "VSLOG1\tid=a\tmac=", true, "VSLOG1\tid=a", "a", ""},
      {"no line tag", "VSLOG2\tid=a\tmac=-", false, "", "", ""},
      {"line tag not at start", " VSLOG1\tid=a\tmac=-", false, "", "", ""},
      {"no mac", "VSLOG1\tid=a\tdetail=x", false, "", "", ""},
      {"no id", "VSLOG1\tdetail=x\tmac=-", false, "", "", ""},
      {"id after mac", "VSLOG1\tdetail=x\tmac=-\tid=a", false, "", "", ""},
      {"empty", "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccessLogLineParts parts;
    // ASSERT stops the whole test on a wrong verdict, before any offsets of a failed split are
    // used.
    ASSERT_EQ(SplitAccessLogLine(c.line.data(), c.line.size(), parts), c.ok);
    if (!c.ok) continue;
    // The offsets and lengths index into the input buffer, so substr recovers each piece.
    EXPECT_EQ(c.line.substr(0, parts.signed_length), c.signed_part);
    EXPECT_EQ(c.line.substr(parts.id_offset, parts.id_length), c.id);
    EXPECT_EQ(c.line.substr(parts.tag_offset, parts.tag_length), c.tag);
  }
}

}  // namespace
