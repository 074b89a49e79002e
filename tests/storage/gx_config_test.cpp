/*
 * Tests gxConfig, a name/value list read from a settings file, through its public calls: loading
 * and line parsing, lookup by name, integer reads, and the calls that change the file (SetString,
 * SetInt, ChangeValue, AppendString). Each test writes a file in the fixture's temporary folder,
 * builds a gxConfig on that path, and checks the returned codes and the exact bytes left on disk.
 * Loading appends to the held list, so tests that load twice call Clear in between. A change
 * rewrites the file and reads it again, while an append touches only the file. Failures are forced
 * with folders, symbolic links, a file size limit and a child running as another user.
 */
#include "storage/gx_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class GxConfigTest : public TempDirTest {
 protected:
  void SetUp() override {
    // Stops here if the base fixture's setup failed, so Path is only used once the temporary
    // folder is ready.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    path_ = Path("tulmora.ini");
  }

  // The name/value pairs held by the list, in order.
  static Pairs PairsOf(const gxConfig& cfg) {
    Pairs pairs;
    // The list holds nodes in turns, name then value, so each pass consumes two nodes: one at the
    // inner step, one at the loop step.
    for (gxListNodeB* n = cfg.GetHead(); n != nullptr; n = n->next) {
      const UString* name = static_cast<const UString*>(n->data);
      n = n->next;
      // An odd node count leaves a name without a value; it is recorded as a marker pair so the
      // comparison fails visibly instead of reading past the end.
      if (n == nullptr) {
        // Built from pointer and length, so the whole stored length is compared and not only the
        // text up to a first zero byte.
        pairs.emplace_back(std::string(name->c_str(), name->length()), "<missing value>");
        break;
      }
      const UString* value = static_cast<const UString*>(n->data);
      pairs.emplace_back(std::string(name->c_str(), name->length()),
                         std::string(value->c_str(), value->length()));
    }
    return pairs;
  }

  // Full path of the settings file inside the temporary folder, set by SetUp.
  std::string path_;
};

TEST_F(GxConfigTest, LoadsSettingsAndSkipsCommentsAsDocumented) {
  // Mixes CR LF and LF ends, a value followed by a comment, a commented setting and an indented
  // name with an empty value.
  WriteText(path_, "a=1\r\nb = 2 # two\n#c=3\n  d =\n");
  gxConfig cfg(path_.c_str());
  EXPECT_TRUE(cfg.IsEmpty());  // the constructor does not read
  ASSERT_EQ(cfg.Load(path_.c_str()), 1);
  // The CR after "1" is dropped, " # two" is cut from b, "#c=3" adds nothing and d gets an empty
  // value.
  EXPECT_EQ(PairsOf(cfg), (Pairs{{"a", "1"}, {"b", "2"}, {"d", ""}}));
  EXPECT_STREQ(cfg.GetString("b"), "2");
  EXPECT_EQ(cfg.GetString("c"), nullptr);
  EXPECT_EQ(cfg.GetString("#c"), nullptr);
  EXPECT_STREQ(cfg.Separator().c_str(), "=");
  EXPECT_EQ(cfg.CommentChar(), '#');
  EXPECT_EQ(cfg.CommentsEnabled(), 1);
}

// One input for ParseLine and the pairs the list must hold afterwards; an empty list means the
// line adds nothing.
struct ParseCase {
  const char* line;
  Pairs pairs;
};

TEST_F(GxConfigTest, ParseLineTable) {
  // A trailing comment is cut only when a single word stands before it: "x = 1 # note" gives "1",
  // but "two words # note" is kept whole. "k=  #v" gives an empty value, while "k= #v" keeps "#v".
  // In the tab case the name keeps one tab and the value its leading tab.
  const ParseCase cases[] = {
      {"a=1", {{"a", "1"}}},
      {"a = 1", {{"a", "1"}}},
      {"my key = 1", {{"mykey ", "1"}}},  // only the first blank goes
      {"a  = 1", {{"a ", "1"}}},
      {"  indented = yes  ", {{"indented", "yes"}}},
      {"x = 1 # note", {{"x", "1"}}},
      {"x = two words # note", {{"x", "two words # note"}}},
      {"k=  #v", {{"k", ""}}},
      {"k= #v", {{"k", "#v"}}},
      {"k=#v", {{"k", "#v"}}},
      {"k==v", {{"k", "=v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"=v", {{"", "v"}}},
      {"k=", {{"k", ""}}},
      {"\tk\t=\tv\t", {{"k\t", "\tv"}}},
      {"path = C:/a b/c", {{"path", "C:/a b/c"}}},
      {"# comment = 1", {}},
      {"   # indented comment = 1", {}},
      {"no separator here", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const ParseCase& c : cases) {
    // A new object per case, so pairs from one line never carry into the next check.
    gxConfig cfg;
    // ParseLine returns 1 even for comments, blank lines and lines with no separator; those only
    // add no nodes.
    EXPECT_EQ(cfg.ParseLine(UString(c.line)), 1) << c.line;
    EXPECT_EQ(PairsOf(cfg), c.pairs) << "line '" << c.line << "'";
  }
}

TEST_F(GxConfigTest, FirstMatchWinsAndExactMatchIsCaseSensitive) {
  // Holds a duplicated name, a name that contains another ("longname" contains "name") and "abc"
  // placed before "b".
  WriteText(path_, "k=1\nk=2\nlongname=5\nabc=x\nb=y\nKey=K\n");
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Reload(), 1);
  struct {
    const char* name;
    int exact;
    const char* value;  // null: not found
  } cases[] = {
      {"k", 1, "1"},        {"name", 1, nullptr}, {"name", 0, "5"},
      {"b", 1, "y"},        {"b", 0, "x"},        {"key", 1, nullptr},
      {"Key", 1, "K"},      {"", 0, nullptr},     {"missing", 1, nullptr},
      {nullptr, 1, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = cfg.GetString(c.name, c.exact);
    if (c.value == nullptr) {
      EXPECT_EQ(got, nullptr) << (c.name ? c.name : "(null)") << " exact " << c.exact;
    } else {
      ASSERT_NE(got, nullptr) << c.name << " exact " << c.exact;
      EXPECT_STREQ(got, c.value) << c.name << " exact " << c.exact;
    }
  }
}

TEST_F(GxConfigTest, GetIntReadsLeadingDecimalOnly) {
  WriteText(path_,
            "abc=abc\nhex=0x10\nspaced =  42\nmin=15 min\nneg=-7\nbig=99999999999\n"
            "empty=\nplus=+8\n");
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Reload(), 1);
  const std::pair<const char*, int> cases[] = {
      {"abc", 0}, {"hex", 0}, {"spaced", 42}, {"min", 15}, {"neg", -7},
      {"big", 0}, {"empty", 0}, {"plus", 8},  {"missing", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg.GetInt(c.first), c.second) << c.first;
}

TEST_F(GxConfigTest, MissingFileLoadsNothingAndKeepsTheList) {
  WriteText(path_, "a=1\n");
  gxConfig cfg;
  ASSERT_EQ(cfg.Load(path_.c_str()), 1);
  // A file that cannot be opened returns 0 and leaves the held pairs as they were.
  EXPECT_EQ(cfg.Load((dir_ + "/missing.ini").c_str()), 0);
  EXPECT_STREQ(cfg.GetString("a"), "1");
  // Reload appends to what is held; Clear first for a fresh state.
  ASSERT_EQ(cfg.Load(path_.c_str()), 1);
  // Loading the same file twice holds the pair twice; lookups return the first.
  EXPECT_EQ(PairsOf(cfg), (Pairs{{"a", "1"}, {"a", "1"}}));
  cfg.Clear();
  EXPECT_EQ(cfg.GetString("a"), nullptr);
}

// A change writes every line with LF alone, the Linux line end, whether the
// file came with LF, CR LF or both.
TEST_F(GxConfigTest, ChangeKeepsCommentsBlankLinesAndOrderWithLfEnds) {
  WriteText(path_,
            "# Tulmora settings\n"
            "\n"
            "  AutoLockMinutes = 15 # idle\r\n"
            "Other=x # kept\n"
            "\tAutoLockMinutes\t=7\n"
            "AutoLockMinutesExtra=1\n"
            "#AutoLockMinutes=3\n"
            "last line without end");
  // Set to 0644 so the check below shows the rewrite leaves the file at 0600, not at its old mode.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Load(path_.c_str()), 1);
  EXPECT_EQ(cfg.GetInt("AutoLockMinutes"), 15);

  // Returns 2, the number of lines changed: both lines that read as this name. The longer name
  // that shares the prefix and the commented copy are left alone.
  EXPECT_EQ(cfg.SetInt("AutoLockMinutes", 30), 2);
  // A changed line keeps its leading blanks but loses the spaces around the separator and its
  // trailing comment; other lines only lose their CR, and the last line gains an LF.
  EXPECT_EQ(ReadText(path_),
            "# Tulmora settings\n"
            "\n"
            "  AutoLockMinutes=30\n"
            "Other=x # kept\n"
            "\tAutoLockMinutes=30\n"
            "AutoLockMinutesExtra=1\n"
            "#AutoLockMinutes=3\n"
            "last line without end\n");
  // The list was read again from the new file.
  EXPECT_EQ(PairsOf(cfg),
            (Pairs{{"AutoLockMinutes", "30"}, {"Other", "x"}, {"AutoLockMinutes", "30"},
                   {"AutoLockMinutesExtra", "1"}}));
  EXPECT_EQ(ModeOf(path_), 0600u);
  // No temporary file is left next to the settings file after a change.
  EXPECT_FALSE(Exists(path_ + ".tmp"));

  // A second change gives the same bytes apart from the value.
  EXPECT_EQ(cfg.SetString("Other", "y"), 1);
  EXPECT_EQ(ReadText(path_),
            "# Tulmora settings\n"
            "\n"
            "  AutoLockMinutes=30\n"
            "Other=y\n"
            "\tAutoLockMinutes=30\n"
            "AutoLockMinutesExtra=1\n"
            "#AutoLockMinutes=3\n"
            "last line without end\n");
  // No CR is left anywhere after the rewrite.
  EXPECT_EQ(ReadText(path_).find('\r'), std::string::npos);
}

struct MatchCase {
  const char* line;
  bool matches;
  // Null when the line must not match.
  const char* after;  // the line after setting k to "v" (when it matches)
};

TEST_F(GxConfigTest, ChangeValueLineMatchingTable) {
  const MatchCase cases[] = {
      {"k=1", true, "k=v"},
      {"  k = 1", true, "  k=v"},
      {"\tk\t=\t1 # c", true, "\tk=v"},
      {"k =", true, "k=v"},
      {"k==1", true, "k=v"},
      {"k1=1", false, nullptr},
      {"kk=1", false, nullptr},
      {"K=1", false, nullptr},
      {"#k=1", false, nullptr},
      {"  #k=1", false, nullptr},
      {"k", false, nullptr},
      {"k:1", false, nullptr},
      {"x k=1", false, nullptr},
  };
  for (const MatchCase& c : cases) {
    // Each case starts from a new one-line file, so earlier cases cannot affect it.
    WriteText(path_, std::string(c.line) + "\n");
    gxConfig cfg(path_.c_str());
    if (c.matches) {
      // A matching line becomes its leading blanks followed by "k=v"; any old value and comment
      // are dropped.
      EXPECT_EQ(cfg.SetString("k", "v"), 1) << c.line;
      EXPECT_EQ(ReadText(path_), std::string(c.after) + "\n") << c.line;
    } else {
      // 0 means no line matched; the file is left as it was.
      EXPECT_EQ(cfg.ChangeValue("k", "v"), 0) << c.line;
      EXPECT_EQ(ReadText(path_), std::string(c.line) + "\n") << c.line;
      // SetString then falls back to appending "k=v" and still reports 1 line written.
      EXPECT_EQ(cfg.SetString("k", "v"), 1) << c.line;
      EXPECT_EQ(ReadText(path_), std::string(c.line) + "\nk=v\n") << c.line;
    }
  }
}

// A line that loading reads as the name, though not written as it, is
// changed too: appending behind it would leave the old value winning.
TEST_F(GxConfigTest, ALineThatReadsAsTheNameIsChangedNotHiddenBehind) {
  // Every line naming auto_lock has blanks inside or around the name ("auto_ lock", "auto _lock",
  // a vertical tab and a blank before it), which loading removes, so all three read as auto_lock.
  WriteText(path_, "# s\r\nauto_ lock=2/0\r\n\v auto_lock =5\nx=1\n  auto _lock= 3 # c\n");
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Reload(), 1);
  // The first of the three is the one lookups return.
  ASSERT_STREQ(cfg.GetString("auto_lock"), "2/0");
  // All three lines are rewritten, each keeping its leading blanks and getting the name as given,
  // so no earlier line is left holding an old value.
  EXPECT_EQ(cfg.SetString("auto_lock", "25"), 3);
  EXPECT_EQ(ReadText(path_), "# s\nauto_lock=25\n\v auto_lock=25\nx=1\n  auto_lock=25\n");
  EXPECT_STREQ(cfg.GetString("auto_lock"), "25");
  EXPECT_STREQ(cfg.GetString("x"), "1");
}

TEST_F(GxConfigTest, ContinuedLinesBelongToTheLineTheyContinue) {
  // The first line ends in a backslash, so the next raw line continues it.
  WriteText(path_, "x = 1 \\\ny = 2\n");
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Reload(), 1);
  // Loading does not join them: the backslash stays in x's value and y is read as a pair of its
  // own.
  EXPECT_EQ(PairsOf(cfg), (Pairs{{"x", "1 \\"}, {"y", "2"}}));

  // y's raw line is part of x's logical line, so setting y appends.
  EXPECT_EQ(cfg.SetString("y", "9"), 1);
  // No raw line matched y, so the new line is appended after the continued pair.
  EXPECT_EQ(ReadText(path_), "x = 1 \\\ny = 2\ny=9\n");
  EXPECT_STREQ(cfg.GetString("y"), "2");  // the list is not changed by an append
  cfg.Clear();
  ASSERT_EQ(cfg.Reload(), 1);
  EXPECT_STREQ(cfg.GetString("y"), "2");  // the first y still wins

  // A rewrite keeps LF inside a continued line, and a continued line still
  // open at the end of the file as it is.
  WriteText(path_, "a=1\r\ncont = x \\\r\nmore \\\nend\nz = \\");
  EXPECT_EQ(cfg.SetString("a", "2"), 1);
  // CRs are dropped, the LFs inside the continued line stay, and the open last line gets an LF.
  EXPECT_EQ(ReadText(path_), "a=2\ncont = x \\\nmore \\\nend\nz = \\\n");
}

TEST_F(GxConfigTest, NewSettingIsAppendedAndSeenAfterTheNextLoad) {
  WriteText(path_, "# comment\r\na=1\r\n");
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Reload(), 1);
  EXPECT_EQ(cfg.SetString("ViewToolBar", "TRUE"), 1);
  // An append leaves the existing lines byte for byte, CR LF ends included, and ends the new line
  // with LF.
  EXPECT_EQ(ReadText(path_), "# comment\r\na=1\r\nViewToolBar=TRUE\n");
  // Appending does not add to the held list; it is seen only after a new load.
  EXPECT_EQ(cfg.GetString("ViewToolBar"), nullptr);
  // Clear first, or the reload would hold every pair twice.
  cfg.Clear();
  ASSERT_EQ(cfg.Reload(), 1);
  EXPECT_STREQ(cfg.GetString("ViewToolBar"), "TRUE");
  EXPECT_EQ(cfg.AppendString("n", "-1"), 1);
  // SetInt on a new name appends its decimal text, sign included.
  EXPECT_EQ(cfg.SetInt("m", -42), 1);
  EXPECT_EQ(ReadText(path_), "# comment\r\na=1\r\nViewToolBar=TRUE\nn=-1\nm=-42\n");
}

TEST_F(GxConfigTest, AppendAddsALineEndWhenTheFileLacksOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=1", "a=1\nb=2\n"},
      {"a=1\n", "a=1\nb=2\n"},
      {"a=1\r\n", "a=1\r\nb=2\n"},
      {"a=1\r", "a=1\r\nb=2\n"},
      {"", "b=2\n"},
  };
  // A file with no final line end gets LF before the new line; a lone CR is completed to CR LF; an
  // empty file gets only the new line.
  for (const auto& c : cases) {
    WriteText(path_, c.first);
    gxConfig cfg(path_.c_str());
    EXPECT_EQ(cfg.AppendString("b", "2"), 1) << c.first;
    EXPECT_EQ(ReadText(path_), c.second) << c.first;
    ASSERT_EQ(cfg.Reload(), 1);
    // The empty-file case holds no a.
    EXPECT_STREQ(cfg.GetString("a"), c.first.empty() ? nullptr : "1") << c.first;
    EXPECT_STREQ(cfg.GetString("b"), "2") << c.first;
  }
}

TEST_F(GxConfigTest, MissingFileIsNeitherChangedNorCreated) {
  gxConfig cfg(path_.c_str());
  EXPECT_EQ(cfg.SetString("a", "1"), 0);
  EXPECT_EQ(cfg.AppendString("a", "1"), 0);
  // With no file, ChangeValue gives -1, unlike the 0 it gives when no line matches; the other two
  // give 0.
  EXPECT_EQ(cfg.ChangeValue("a", "1"), -1);
  EXPECT_FALSE(Exists(path_));
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(GxConfigTest, RefusedNamesAndValuesLeaveTheFileUntouched) {
  const std::string original = "a=1\r\nb=2\n";
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "1"}, {"", "1"},     {"a=b", "1"},  {"=", "1"},    {"a\nb", "1"},
      {"a\r", "1"},   {"a", nullptr}, {"a", "x\ny"}, {"a", "x\r"}, {"new", "1\n2"},
  };
  for (const auto& c : cases) {
    WriteText(path_, original);
    gxConfig cfg(path_.c_str());
    std::string label = std::string(c.first ? c.first : "(null)") + " / " +
                        (c.second ? c.second : "(null)");
    EXPECT_EQ(cfg.SetString(c.first, c.second), 0) << label;
    EXPECT_EQ(cfg.ChangeValue(c.first, c.second), 0) << label;
    EXPECT_EQ(cfg.AppendString(c.first, c.second), 0) << label;
    // Every refused call returns 0 before touching the file.
    EXPECT_EQ(ReadText(path_), original) << label;
    EXPECT_FALSE(Exists(path_ + ".tmp")) << label;
  }
  gxConfig cfg(path_.c_str());
  // A name with a zero byte inside, three bytes long, is refused as well.
  EXPECT_EQ(cfg.AppendEntry(UString("a\0b", 3), UString("1")), 0);
  EXPECT_EQ(ReadText(path_), original);
}

TEST_F(GxConfigTest, FailedSaveLeavesTheFileAndAppendsNothing) {
  const std::string original = "# keep\r\na=1\nb=2\n";
  WriteText(path_, original);
  // A folder in place of the temporary file makes the save fail.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  // The folder is made non-empty before the change is tried.
  std::ofstream(path_ + ".tmp/inside") << "x";
  gxConfig cfg(path_.c_str());
  ASSERT_EQ(cfg.Reload(), 1);
  // ChangeValue reports the failed save with -1; SetString then returns 0 and does not fall back
  // to appending.
  EXPECT_EQ(cfg.ChangeValue("a", "9"), -1);
  EXPECT_EQ(cfg.SetString("a", "9"), 0);
  EXPECT_EQ(ReadText(path_), original);
  EXPECT_STREQ(cfg.GetString("a"), "1");
  // The held list is not changed by the failed attempts.
  EXPECT_EQ(PairsOf(cfg), (Pairs{{"a", "1"}, {"b", "2"}}));
}

TEST_F(GxConfigTest, StaleTemporaryFileOrLinkIsReplacedNotFollowed) {
  WriteText(path_, "a=1\n");
  std::string outside = dir_ + "/outside.txt";
  WriteText(outside, "outside");
  // A link at the temporary path points to a file outside the settings file.
  ASSERT_EQ(symlink(outside.c_str(), (path_ + ".tmp").c_str()), 0);
  gxConfig cfg(path_.c_str());
  EXPECT_EQ(cfg.SetString("a", "2"), 1);
  EXPECT_EQ(ReadText(path_), "a=2\n");
  // The link's target is not written through, and the link itself is gone afterwards.
  EXPECT_EQ(ReadText(outside), "outside");
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(GxConfigTest, RewriteThroughASymbolicLinkKeepsTheLink) {
  std::string real = dir_ + "/real.ini";
  WriteText(real, "a=1\n");
  // A relative link, resolved against the folder that holds it.
  ASSERT_EQ(symlink("real.ini", path_.c_str()), 0);
  gxConfig cfg(path_.c_str());
  EXPECT_EQ(cfg.SetString("a", "2"), 1);
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  // The link is still a link after the rewrite, and its target holds the new text.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadText(real), "a=2\n");
}

TEST_F(GxConfigTest, WriteFailuresAreReportedAndUndone) {
  // A file size limit in a child makes the writes fail part-way.
  const std::string original = "# settings\nalpha=1\nbeta=2\n";
  WriteText(path_, original);
  const std::string path = path_;
  int status = RunInChild([&]() {
    // With SIGXFSZ ignored, passing the size limit makes the write fail with an error instead of
    // ending the child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    // Three bytes more than the original: enough for the start of "gamma=3\n" but not for the
    // longer rewritten file.
    lim.rlim_cur = lim.rlim_max = original.size() + 3;
    // A distinct code tells a failed setrlimit apart from a failed check.
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 90;
    gxConfig cfg(path.c_str());
    // The new file is longer than the limit: the change fails.
    if (cfg.SetString("alpha", "a much longer value than before") != 0) return 1;
    // Only three bytes of the appended line fit: the append fails.
    if (cfg.AppendString("gamma", "3") != 0) return 2;
    // SetString on a new name appends, so it fails the same way.
    if (cfg.SetString("gamma", "3") != 0) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  // Both the rewrite and the partial append are undone: not even the three bytes the append wrote
  // remain.
  EXPECT_EQ(ReadText(path_), original);
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(GxConfigTest, UnwritableFolderOrFileFailsWithoutChange) {
  const std::string original = "a=1\n";
  WriteText(path_, original);
  // Another user can read the file but can neither create files in the folder nor write the file.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  const std::string path = path_;
  pid_t pid = fork();
  if (pid == 0) {
    // The group ids are dropped before the user ids, since the process could no longer change its
    // group after giving up its user id; 99 marks a switch that failed.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
    gxConfig cfg(path.c_str());
    // Each step exits with its own code, so the parent can tell which one failed.
    if (cfg.Reload() != 1) _exit(1);                  // readable
    if (cfg.SetString("a", "2") != 0) _exit(2);       // no temporary file in the folder
    if (cfg.AppendString("b", "2") != 0) _exit(3);    // the file is not writable
    if (cfg.SetString("b", "2") != 0) _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Skips where the process is not allowed to switch users.
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(path_), original);
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(GxConfigTest, NodesAreMadeOnlyByNewLineNode) {
  gxConfig cfg;
  int data = 0;
  // AddNode with arbitrary data adds nothing and returns null.
  EXPECT_EQ(cfg.AddNode(&data), nullptr);
  EXPECT_TRUE(cfg.IsEmpty());
  gxConfigListNode* node = cfg.NewLineNode(UString("text"));
  ASSERT_NE(node, nullptr);
  // The node's data points to its own text, which is what the name and value casts in PairsOf
  // read.
  EXPECT_EQ(node->data, &node->text);
  EXPECT_EQ(cfg.GetTail(), node);
  EXPECT_STREQ(node->text.c_str(), "text");
}

}  // namespace
