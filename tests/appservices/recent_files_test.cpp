/*
 * Tests the recent-files list kept beside the configuration file. AddRecentFile rewrites a
 * tab-separated text file with a header line, newest entry first and at most ten entries;
 * ReadRecentFiles and FindRecentFile parse it back. The fixture installs an AppSettings whose
 * config_path lies in the temporary folder, so RecentFilesPath resolves to recent_files.txt there,
 * and frees it after each test. The remaining tests cover injected write errors, unreadable files,
 * a folder in the file's place, bytes that are not UTF-8 kept as they are, and tabs or line breaks
 * in values turned into spaces.
 */
#include "appservices/recent_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "storage/io_cause.h"
#include "tests/support/folder_write_fault.h"
#include "tests/support/temp_dir.h"

namespace {

// Only path and method are set; every other field stays empty, which is why written lines end in
// runs of empty tab-separated fields.
RecentFileEntry Entry(const wxString& path, const wxString& method = "password") {
  RecentFileEntry e;
  e.path = path;
  e.method = method;
  return e;
}

class RecentFilesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto settings = std::make_unique<AppSettings>();
    // RecentFilesPath derives the list's place from this path: the same folder, with the file name
    // recent_files.txt.
    settings->config_path = UString(Path("tulmora.ini").c_str());
    InstallAppSettings(std::move(settings));
    file_ = Path("recent_files.txt");
  }
  void TearDown() override {
    FreeAppSettings();
    TempDirTest::TearDown();
  }

  std::vector<RecentFileEntry> Read() {
    std::vector<RecentFileEntry> entries;
    ReadRecentFiles(entries);
    return entries;
  }

  std::string file_;
};

// A list that cannot be written (or read) is left exactly as it was, and
// the caller learns why.
TEST_F(RecentFilesTest, AListThatCannotBeWrittenIsLeftAsItWasWithTheCause) {
  // The first add must succeed (0) so there is a list whose bytes the failing adds must leave
  // untouched.
  ASSERT_EQ(AddRecentFile(wxString(file_), Entry("/data/first.ehd")), 0);
  const std::string before = ReadText(file_);
  for (const int error_number : {ENOSPC, EIO, EROFS}) {
    SCOPED_TRACE(gxIoCauseText(error_number));
    // A fresh fault object lives for one loop pass; injected() > 0 proves the add actually met the
    // fault rather than failing for another reason.
    FolderWriteFault fault(Path(""), error_number);
    int system_error = 0;
    EXPECT_EQ(AddRecentFile(wxString(file_), Entry("/data/second.ehd"), &system_error), -1);
    EXPECT_EQ(system_error, error_number);
    EXPECT_GT(fault.injected(), 0);
  }
  EXPECT_EQ(ReadText(file_), before);
  // No file whose name begins with .recent_files may remain in the folder after the failed writes.
  for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
    EXPECT_EQ(entry.path().filename().string().rfind(".recent_files", 0), std::string::npos)
        << "a new file was left: " << entry.path();
  }
  // A list that is there but cannot be read is not replaced.
  std::filesystem::remove(file_);
  // A folder at the list's path cannot be read as a file: the add must fail with -1 and leave the
  // folder in place rather than replace it.
  std::filesystem::create_directory(file_);
  int system_error = -1;
  EXPECT_EQ(AddRecentFile(wxString(file_), Entry("/data/third.ehd"), &system_error), -1);
  EXPECT_TRUE(std::filesystem::is_directory(file_));
}

TEST_F(RecentFilesTest, FileLiesBesideTheConfigurationFile) {
  EXPECT_EQ(RecentFilesPath(), wxString(file_));
  EXPECT_EQ(RecentFilesPath(UString("/etc/other/my.ini")), "/etc/other/recent_files.txt");
  // An empty configuration path yields an empty list path.
  EXPECT_EQ(RecentFilesPath(UString("")), "");
}

TEST_F(RecentFilesTest, FirstUnlockWritesTheHeaderAndOneEntry) {
  RecentFileEntry card;
  card.path = "/data/bank.ehd";
  card.method = "smartcard";
  card.username = "ann";
  card.slot = "1";
  card.cert_id = "01";
  card.mlkem_key_file = "/keys/ann-mlkem.pem";
  AddRecentFile(card);
  // Fields on disk are path, method, key file, username, slot, cert ID, then the ML-KEM key file
  // last; the unused key file shows as an empty field between two tabs.
  EXPECT_EQ(ReadText(file_),
            "# Tulmora recent files: path, unlock method, key file, username, slot, cert ID\n"
            "/data/bank.ehd\tsmartcard\t\tann\t1\t01\t/keys/ann-mlkem.pem\n");
  // The list is created readable and writable by its owner only.
  EXPECT_EQ(ModeOf(file_), 0600u);
  AddRecentFile(Entry("/data/mail.ehd"));
  // The newer entry follows the header directly, ahead of the older one, and all of its empty
  // fields are still written.
  EXPECT_NE(ReadText(file_).find("\n/data/mail.ehd\tpassword\t\t\t\t\t\n"), std::string::npos);
  const auto entries = Read();
  ASSERT_EQ(entries.size(), 2u);
  // Read returns newest first, so entries[1] is the smartcard entry.
  EXPECT_EQ(entries[0].path, "/data/mail.ehd");
  EXPECT_EQ(entries[1].username, "ann");
  EXPECT_EQ(entries[1].mlkem_key_file, "/keys/ann-mlkem.pem");
}

TEST_F(RecentFilesTest, ReopenedDatabaseMovesToTheTopWithItsNewMethod) {
  AddRecentFile(Entry("/a.ehd"));
  AddRecentFile(Entry("/b.ehd"));
  AddRecentFile(Entry("/c.ehd"));
  RecentFileEntry again = Entry("/a.ehd", "key-file");
  again.key_file = "/keys/a.key";
  // Re-adding a path replaces its old entry rather than adding a second one: three entries, not
  // four, carrying a's new method and key file.
  AddRecentFile(again);
  const auto entries = Read();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "/a.ehd");
  EXPECT_EQ(entries[0].method, "key-file");
  EXPECT_EQ(entries[0].key_file, "/keys/a.key");
  EXPECT_EQ(entries[1].path, "/c.ehd");
  EXPECT_EQ(entries[2].path, "/b.ehd");
}

TEST_F(RecentFilesTest, ElevenDatabasesLeaveTheTenMostRecent) {
  // Eleven adds: db1 falls off the bottom, leaving db11 first and db2 last.
  for (int i = 1; i <= 11; ++i) AddRecentFile(Entry(wxString::Format("/db%d.ehd", i)));
  const auto entries = Read();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.front().path, "/db11.ehd");
  EXPECT_EQ(entries.back().path, "/db2.ehd");
}

TEST_F(RecentFilesTest, LetterCaseMakesADifferentPath) {
  AddRecentFile(Entry("/Data/Bank.ehd", "rsa-key"));
  AddRecentFile(Entry("/data/bank.ehd"));
  ASSERT_EQ(Read().size(), 2u);
  RecentFileEntry found;
  // Paths compare exactly, letter case included, and a path without its extension is a different
  // path.
  ASSERT_TRUE(FindRecentFile("/Data/Bank.ehd", found));
  EXPECT_EQ(found.method, "rsa-key");
  EXPECT_FALSE(FindRecentFile("/DATA/BANK.EHD", found));
  EXPECT_FALSE(FindRecentFile("/data/bank", found));
}

TEST_F(RecentFilesTest, ReadingSkipsWhatIsNoEntry) {
  WriteText(file_,
            "# Tulmora recent files: path, unlock method, key file, username, slot, cert ID\n"
            "\n"
            "\tpassword\n"
            "# /commented.ehd\tpassword\n"
            "/short.ehd\trsa-key\t/k.pem\r\n"
            "/long.ehd\tsmartcard\t\tbob\t2\t0a\t/m.pem\textra\tmore   \t \n"
            "/plain.ehd\n");
  // Only three of the seven lines count. The header, the empty line, the line with an empty path
  // and the commented line are skipped. A CRLF ending is stripped, fields past the seventh are
  // dropped, and a line with only a path gives an empty method.
  const auto entries = Read();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "/short.ehd");
  EXPECT_EQ(entries[0].key_file, "/k.pem");
  EXPECT_EQ(entries[0].username, "");
  EXPECT_EQ(entries[0].mlkem_key_file, "");
  EXPECT_EQ(entries[1].mlkem_key_file, "/m.pem");
  EXPECT_EQ(entries[1].slot, "2");
  EXPECT_EQ(entries[2].path, "/plain.ehd");
  EXPECT_EQ(entries[2].method, "");
}

TEST_F(RecentFilesTest, ByteOrderMarkIsReadAndDropped) {
  // The UTF-8 byte order mark must not end up as part of the first path.
  WriteText(file_, "\xEF\xBB\xBF/bom.ehd\tpassword\n");
  ASSERT_EQ(Read().size(), 1u);
  EXPECT_EQ(Read()[0].path, "/bom.ehd");
  AddRecentFile(Entry("/next.ehd"));
  const std::string text = ReadText(file_);
  // After a rewrite the file starts with the header, without the mark, and the old entry is kept.
  EXPECT_EQ(text.rfind("# Tulmora recent files", 0), 0u);
  EXPECT_NE(text.find("\n/bom.ehd\tpassword"), std::string::npos);
}

TEST_F(RecentFilesTest, TabsAndLineBreaksInValuesBecomeSpaces) {
  RecentFileEntry e = Entry("/a\tb.ehd", "rsa-key");
  e.username = "ann\r\n";
  e.key_file = "/keys/x\ny.pem";
  AddRecentFile(e);
  // Each tab, CR or LF becomes one space: "a\tb\nc\rd" gives "a b c d".
  EXPECT_EQ(CleanRecentFileValue("a\tb\nc\rd"), "a b c d");
  const auto entries = Read();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "/a b.ehd");
  EXPECT_EQ(entries[0].key_file, "/keys/x y.pem");
  EXPECT_EQ(entries[0].username, "ann");  // trailing blanks of the line go
  size_t lines = 0;
  // Two newlines mean the header plus one entry, so no value broke its line.
  for (char c : ReadText(file_)) lines += c == '\n';
  EXPECT_EQ(lines, 2u);
}

// A damaged line (bytes that are not UTF-8) costs no other entry anything:
// the entries around it are read, and the next rewrite keeps it byte for
// byte in its place.
TEST_F(RecentFilesTest, ADamagedLineIsPassedOverAndKept) {
  // Each line is invalid UTF-8 in a different way; the loop checks them one at a time against the
  // same surrounding entries.
  const std::string damaged_lines[] = {
      "/db/\xF4\x96\xB6\x94.ehd\tpassword",  // above U+10FFFF
      "/db/M\xFCller.ehd\tpassword",            // code page 1252
      "/db/\xED\xA0\x80.ehd\tkey-file\t/k",    // an encoded surrogate
      std::string("/db/z\0.ehd\tpassword", 19),  // a zero byte
  };
  for (const std::string& damaged : damaged_lines) {
    SCOPED_TRACE(damaged);
    WriteText(file_, std::string(kRecentFilesHeader) + "/db/a.ehd\tkey-file\t/a.key\n" +
                         damaged + "\n/db/b.ehd\tpassword\n");
    // The damaged line yields no entry, while a above it and b below it are still read.
    auto entries = Read();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/db/a.ehd");
    EXPECT_EQ(entries[0].key_file, "/a.key");
    EXPECT_EQ(entries[1].path, "/db/b.ehd");

    AddRecentFile(Entry("/db/c.ehd"));
    // The rewrite puts c first, pads a and b to full seven-field lines, and copies the damaged
    // line unchanged in its old position.
    EXPECT_EQ(ReadText(file_), std::string(kRecentFilesHeader) +
                                   "/db/c.ehd\tpassword\t\t\t\t\t\n"
                                   "/db/a.ehd\tkey-file\t/a.key\t\t\t\t\n" +
                                   damaged + "\n/db/b.ehd\tpassword\t\t\t\t\t\n");
    entries = Read();
    // Three entries, not four: the kept damaged line is still skipped on reading.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].path, "/db/b.ehd");
  }
}

// Kept entries are written as the writer promises: a carriage return inside
// a value read from the file becomes a space, so every entry stays one line
// of LF-ended text.
TEST_F(RecentFilesTest, KeptEntriesLoseTheirCarriageReturnsToo) {
  WriteText(file_, std::string(kRecentFilesHeader) +
                       "/db/a.ehd\trsa-key\t/k\r.pem\tann\rx\r\n/db/b\r.ehd\tpassword\n");
  AddRecentFile(Entry("/db/c.ehd"));
  const std::string text = ReadText(file_);
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  // Carriage returns inside fields become spaces ("/k .pem", "ann x"), the one ending the line is
  // dropped, and both kept entries are padded to seven fields.
  EXPECT_EQ(text, std::string(kRecentFilesHeader) +
                      "/db/c.ehd\tpassword\t\t\t\t\t\n"
                      "/db/a.ehd\trsa-key\t/k .pem\tann x\t\t\t\n"
                      "/db/b .ehd\tpassword\t\t\t\t\t\n");
}

// A new entry that cannot be written as UTF-8 leaves the list as it is.
TEST_F(RecentFilesTest, AnEntryThatDoesNotConvertWritesNothing) {
  AddRecentFile(Entry("/db/a.ehd"));
  const std::string before = ReadText(file_);
  RecentFileEntry bad = Entry("/db/b.ehd");
  // A lone surrogate has no UTF-8 form, so this entry cannot be encoded.
  bad.username = wxString(wxUniChar(0xD800));  // a lone surrogate
  std::string bytes;
  // MakeRecentFilesText builds the new file's bytes from the old text plus the entry and reports
  // false when the entry cannot be converted; AddRecentFile then writes nothing.
  EXPECT_FALSE(MakeRecentFilesText(before, bad, bytes));
  AddRecentFile(bad);
  EXPECT_EQ(ReadText(file_), before);
  std::vector<RecentFileEntry> parsed;
  // Parsing the unchanged text in memory still finds only a.
  ParseRecentFiles(before, parsed);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].path, "/db/a.ehd");
}

TEST_F(RecentFilesTest, NonAsciiPathsKeepTheirText) {
  // The path is built from UTF-8 bytes so that the file can be searched for those same bytes.
  AddRecentFile(Entry(wxString::FromUTF8("/donn\xc3\xa9" "es/caf\xc3\xa9.ehd")));
  EXPECT_NE(ReadText(file_).find("/donn\xc3\xa9" "es/caf\xc3\xa9.ehd\t"), std::string::npos);
  RecentFileEntry found;
  EXPECT_TRUE(FindRecentFile(wxString::FromUTF8("/donn\xc3\xa9" "es/caf\xc3\xa9.ehd"), found));
}

TEST_F(RecentFilesTest, FailuresAreSilent) {
  // A missing file reads as an empty list, without error.
  EXPECT_TRUE(Read().empty());  // no file
  RecentFileEntry found;
  EXPECT_FALSE(FindRecentFile("/a.ehd", found));
  // A folder in the file's place: nothing read, nothing written.
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);
  // The return value is not checked: the add fails without a message, and the list still reads as
  // empty.
  AddRecentFile(Entry("/a.ehd"));
  EXPECT_TRUE(Read().empty());
}

TEST_F(RecentFilesTest, UnreadableListIsEmpty) {
  // Mode 0200 lets the owner write the file but not read it.
  WriteText(file_, "/a.ehd\tpassword\n", 0200);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  // The file is given to owner 65534, so its mode bits alone should decide whether the code inside
  // RunAsNobody may read it.
  ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
  const std::string path = file_;
  // The lambda returns 0 only when the unreadable list reads as empty.
  EXPECT_EQ(RunAsNobody([&] {
              std::vector<RecentFileEntry> entries;
              ReadRecentFiles(wxString(path), entries);
              return entries.empty() ? 0 : 1;
            }),
            0);
}

TEST_F(RecentFilesTest, MovedEntryLeavesItsSourceEmpty) {
  RecentFileEntry a = Entry("/a.ehd", "key-file");
  a.key_file = "/k";
  // A move must leave the source's strings empty; this is checked for path, method and key_file,
  // and for path after move assignment.
  RecentFileEntry b(std::move(a));
  EXPECT_EQ(b.path, "/a.ehd");
  EXPECT_EQ(b.key_file, "/k");
  EXPECT_TRUE(a.path.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a.method.empty());
  EXPECT_TRUE(a.key_file.empty());
  RecentFileEntry c;
  c = std::move(b);
  EXPECT_EQ(c.method, "key-file");
  EXPECT_TRUE(b.path.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
