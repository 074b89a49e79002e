// Telling the kind and format of a file from real files on disk: databases
// made with the storage classes, files of the file-encryption tool, damaged
// and foreign files, and names that cannot be opened.
#include "securedb/format/file_type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  WriteText(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> LE32(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A data file as the program creates it (revision 'E', 128 KiB static area),
// with a v2 header when v2 is set. Without one it is what an older build of
// the program left: a block database file whose static area has no v2 magic.
void MakeDataFile(const std::string& path, bool v2) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path.c_str(), kStaticAreaSize, kDataFileRevision), 0);
  if (v2) {
    V2Header header;
    header.InitNew();
    for (std::size_t i = 0; i < sizeof(header.database_id); ++i) {
      header.database_id[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    ASSERT_EQ(WriteV2Header(&db, header), 0);
  }
  // A block after the static area, as a database with a record has.
  ASSERT_NE(db.Alloc(2892), 0);
  ASSERT_EQ(db.Close(), 0);
}

std::vector<unsigned char> VosketV2(std::uint32_t format) {
  std::vector<unsigned char> b = {'V', 'O', 'S', 'K', 'E', 'T', 0x1A, 0x04};
  b = Concat(b, LE32(format));
  b.resize(300, 0x5A);
  return b;
}

std::vector<unsigned char> VosketV1(std::uint32_t first, std::uint32_t second) {
  std::vector<unsigned char> b = Concat(LE32(first), LE32(second));
  b.resize(120, 0x11);
  return b;
}

// What a case expects; the texts are built from the path under test.
struct Expected {
  int result;
  std::uint32_t kind;
  std::uint32_t format;
  std::uint32_t upgrade_needed;
  std::string description;
  std::string command;  // prefix; the path (as a command-line word) follows
  std::string message;  // suffix for results 1; the path comes first
};

struct FixtureCase {
  const char* label;
  const char* file_name;
  std::function<void(const std::string&)> make;
  Expected expected;
};

const char kNotRecognised[] = " is not an vosket encrypted file or an tulmora";
const char kForeignBlockFile[] = " is a Quorvane database file, not an tulmora (.ehd)";
const char kV2Description[] = "TLMR v2 (database format 2026103)";
const char kV1Description[] = "TLMR v1 (database format before 2026.101)";
const char kDbUpgrade[] = "tlmr_auth_tool --upgrade-db ";

class FileTypeTest : public TempDirTest {
 protected:
  // Runs detection with a result record and message that hold leftovers,
  // so that the test sees what detection itself set.
  int Describe(const std::string& path, FileTypeInfo& info, UString& message) {
    info.kind = 77;
    info.format = 77;
    info.upgrade_needed = 77;
    info.description = "stale";
    info.upgrade_command = "stale";
    message = "stale";
    return DescribeFileType(path.c_str(), info, message);
  }

  void Check(const FixtureCase& c) {
    SCOPED_TRACE(c.label);
    const std::string path = Path(c.file_name);
    c.make(path);
    FileTypeInfo info;
    UString message;
    const int result = Describe(path, info, message);
    const Expected& e = c.expected;
    EXPECT_EQ(result, e.result);
    EXPECT_EQ(info.kind, e.kind);
    EXPECT_EQ(info.format, e.format);
    EXPECT_EQ(info.upgrade_needed, e.upgrade_needed);
    EXPECT_STREQ(info.description.c_str(), e.description.c_str());
    const std::string command = e.command.empty() ? "" : e.command + path;
    EXPECT_STREQ(info.upgrade_command.c_str(), command.c_str());
    if (e.result == 0) {
      EXPECT_STREQ(message.c_str(), "stale");  // a success leaves the message alone
    } else if (e.result == 1) {
      EXPECT_STREQ(message.c_str(), (path + e.message).c_str());
    } else {
      EXPECT_STREQ(message.c_str(), ("Cannot open " + path).c_str());
    }
  }
};

TEST_F(FileTypeTest, FixtureTable) {
  const Expected kV2 = {0, kFileKindDatabase, kFileFormatV2, 0, kV2Description, "", ""};
  const Expected kV1 = {0, kFileKindDatabase, kFileFormatV1, 1, kV1Description, kDbUpgrade, ""};
  const Expected kNone = {1, kFileKindUnknown, 0, 0, "", "", kNotRecognised};
  const Expected kForeign = {1, kFileKindUnknown, 0, 0, "", "", kForeignBlockFile};
  const Expected kCannotOpen = {-1, kFileKindUnknown, 0, 0, "", "", ""};

  const std::vector<FixtureCase> cases = {
      {"v2 database", "vault.ehd", [](const std::string& p) { MakeDataFile(p, true); }, kV2},
      {"v2 database under another extension", "vault.copy",
       [](const std::string& p) { MakeDataFile(p, true); }, kV2},
      {"v1 database", "old.ehd", [](const std::string& p) { MakeDataFile(p, false); }, kV1},
      {"v1 database, upper-case extension", "OLD.EHD",
       [](const std::string& p) { MakeDataFile(p, false); }, kV1},
      {"block file without v2 header or .ehd name", "other.gxd",
       [](const std::string& p) { MakeDataFile(p, false); }, kForeign},
      {"block file named .ehd.bak", "old.ehd.bak",
       [](const std::string& p) { MakeDataFile(p, false); }, kForeign},
      {"vosket v2", "secret.vsk", [](const std::string& p) { WriteFileBytes(p, VosketV2(3)); },
       {0, kFileKindVosket, kFileFormatV2, 0, "vosket v2 (file format 3)", "", ""}},
      {"vosket v2, large format number", "big.vsk",
       [](const std::string& p) { WriteFileBytes(p, VosketV2(4000000000u)); },
       {0, kFileKindVosket, kFileFormatV2, 0, "vosket v2 (file format 4000000000)", "", ""}},
      {"vosket v1 2023102", "a.vsk",
       [](const std::string& p) { WriteFileBytes(p, VosketV1(2023102, 43947)); },
       {0, kFileKindVosket, kFileFormatV1, 1, "vosket v1 (file format 2023102 or 2023103)",
        "kelvard ", ""}},
      {"vosket v1 2023103", "b.vsk",
       [](const std::string& p) { WriteFileBytes(p, VosketV1(2023103, 43947)); },
       {0, kFileKindVosket, kFileFormatV1, 1, "vosket v1 (file format 2023102 or 2023103)",
        "kelvard ", ""}},
      {"vosket v1 word without its mark", "c.vsk",
       [](const std::string& p) { WriteFileBytes(p, VosketV1(2023103, 43948)); }, kNone},
      {"vosket v1 exactly 8 bytes", "d.vsk",
       [](const std::string& p) { WriteFileBytes(p, Concat(LE32(2023102), LE32(43947))); },
       {0, kFileKindVosket, kFileFormatV1, 1, "vosket v1 (file format 2023102 or 2023103)",
        "kelvard ", ""}},
      {"empty file", "empty.ehd", [](const std::string& p) { WriteText(p, ""); }, kNone},
      {"7-byte file", "seven.ehd", [](const std::string& p) { WriteText(p, "VOSKET\x1A"); },
       kNone},
      {"vosket v2 magic cut before its format number", "cut.vsk",
       [](const std::string& p) {
         WriteFileBytes(p, {'V', 'O', 'S', 'K', 'E', 'T', 0x1A, 0x04, 0x03, 0x00});
       },
       kNone},
      {"random bytes", "noise.ehd",
       [](const std::string& p) {
         std::mt19937 gen(20260113);
         std::vector<unsigned char> b(4096);
         for (auto& x : b) x = static_cast<unsigned char>(gen());
         WriteFileBytes(p, b);
       },
       kNone},
      {"text file", "notes.txt",
       [](const std::string& p) { WriteText(p, "GXDBASE is mentioned here, at the start.\n"); },
       kNone},
      {"signature alone, 39 bytes, named .ehd", "bare.ehd",
       [](const std::string& p) { WriteText(p, std::string(32, '\0') + "GXDBASE"); }, kV1},
      {"signature alone, 39 bytes, other name", "bare.bin",
       [](const std::string& p) { WriteText(p, std::string(32, '\0') + "GXDBASE"); }, kForeign},
      {"signature cut to 38 bytes", "short.ehd",
       [](const std::string& p) { WriteText(p, std::string(32, '\0') + "GXDBAS"); }, kNone},
      {"directory", "folder.ehd", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       kCannotOpen},
      {"missing file", "missing.ehd", [](const std::string&) {}, kCannotOpen},
      // Reached through its folder: a link at the name is never followed,
      // whatever it leads to.
      {"symbolic link to a v1 database", "linked.ehd",
       [](const std::string& p) {
         MakeDataFile(p + ".real.ehd", false);
         ASSERT_EQ(symlink((p + ".real.ehd").c_str(), p.c_str()), 0);
       },
       kCannotOpen},
      {"in a folder that is not there", "gone/vault.ehd", [](const std::string&) {}, kCannotOpen},
  };
  for (const FixtureCase& c : cases) Check(c);
}

// Damaged block database files are described from what they really hold,
// without a crash and without reading past their end: a v2 database cut
// short inside its static area, one whose header points the heap and the end
// of file far past the real end (its v2 magic is still in place), and one
// whose static area is too small to hold a v2 header (a magic beyond it does
// not count).
TEST_F(FileTypeTest, DamagedDatabasesAreDescribedByWhatTheyHold) {
  const std::string cut = Path("cut.ehd");
  MakeDataFile(cut, true);
  ASSERT_EQ(truncate(cut.c_str(), 86 + kV2HeaderOffset + 4), 0);

  const std::vector<unsigned char> far = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  const std::string wild = Path("wild.ehd");
  MakeDataFile(wild, true);
  WriteBytes(wild, 16, far);  // heap start
  WriteBytes(wild, 8, far);   // end of file

  const std::string small = Path("small.ehd");
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(small.c_str(), 64, kDataFileRevision), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  std::vector<unsigned char> tail(86 + kV2HeaderOffset + 8 - 150, 0);
  std::memcpy(tail.data() + tail.size() - 8, kV2Magic, 8);
  WriteBytes(small, 150, tail);

  struct DamagedCase {
    std::string path;
    std::uint32_t format;
    const char* description;
  };
  const DamagedCase cases[] = {
      {cut, kFileFormatV1, kV1Description},
      {wild, kFileFormatV2, kV2Description},
      {small, kFileFormatV1, kV1Description},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.path);
    FileTypeInfo info;
    UString message;
    EXPECT_EQ(DescribeFileType(c.path.c_str(), info, message), 0);
    EXPECT_EQ(info.kind, kFileKindDatabase);
    EXPECT_EQ(info.format, c.format);
    EXPECT_STREQ(info.description.c_str(), c.description);
  }
  // Detection only reads: the damaged header is as it was.
  EXPECT_EQ(ReadBytes(wild, 8, 8), far);
  EXPECT_EQ(ReadBytes(wild, 16, 8), far);
}

// A file that exists but that the user may not read is "Cannot open", and
// leaves the result record empty; a readable file beside it is described.
TEST_F(FileTypeTest, UnreadableFileAsNobody) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string locked = Path("locked.ehd");
  MakeDataFile(locked, true);
  ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
  const std::string open = Path("open.vsk");
  WriteFileBytes(open, VosketV2(9));
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);

  const int status = RunAsNobody([&] {
    FileTypeInfo info;
    UString message;
    if (DescribeFileType(locked.c_str(), info, message) != -1) return 1;
    if (message != ("Cannot open " + locked).c_str()) return 2;
    if (info.kind != 0 || info.format != 0 || info.upgrade_needed != 0 ||
        !info.description.IsEmpty() || !info.upgrade_command.IsEmpty()) {
      return 3;
    }
    if (DescribeFileType(open.c_str(), info, message) != 0) return 4;
    if (info.description != "vosket v2 (file format 9)") return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A pipe at the name is refused at once instead of waiting for a writer.
TEST_F(FileTypeTest, PipeIsRefusedWithoutBlocking) {
  const std::string fifo = Path("pipe.ehd");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int status = RunInChild([&] {
    alarm(10);  // a blocked open would end the child with SIGALRM
    FileTypeInfo info;
    UString message;
    return DescribeFileType(fifo.c_str(), info, message) == -1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Names that a shell would split or interpret are quoted in the upgrade
// command; plain names are given as they are.
TEST_F(FileTypeTest, UpgradeCommandQuotesNamesAShellWouldInterpret) {
  struct NameCase {
    const char* file_name;
    const char* word;  // the expected word after the folder
  };
  const NameCase cases[] = {
      {"plain-name_1.ehd", nullptr},
      {"my vault.ehd", "'my vault.ehd'"},
      {"x;touch pwned.ehd", "'x;touch pwned.ehd'"},
      {"it's.ehd", "'it'\\''s.ehd'"},
      {"$(id).ehd", "'$(id).ehd'"},
      {"caf\xC3\xA9.ehd", nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string path = Path(c.file_name);
    MakeDataFile(path, false);
    FileTypeInfo info;
    UString message;
    ASSERT_EQ(DescribeFileType(path.c_str(), info, message), 0);
    std::string expected = kDbUpgrade;
    if (c.word == nullptr) {
      expected += path;
    } else {
      // The folder holds only plain characters, so the quotes open at its start.
      expected += "'" + dir_ + "/" + std::string(c.word + 1);
    }
    EXPECT_STREQ(info.upgrade_command.c_str(), expected.c_str());
  }
}

TEST(FileTypeNameTest, DataFileExtension) {
  EXPECT_TRUE(HasDataFileExtension("a.ehd"));
  EXPECT_TRUE(HasDataFileExtension("/x/Vault.EhD"));
  EXPECT_FALSE(HasDataFileExtension(".ehd"));
  EXPECT_FALSE(HasDataFileExtension("a.ehd.bak"));
  EXPECT_FALSE(HasDataFileExtension("a.ehx"));
  EXPECT_FALSE(HasDataFileExtension("aehd"));
  EXPECT_FALSE(HasDataFileExtension(nullptr));
}

}  // namespace
