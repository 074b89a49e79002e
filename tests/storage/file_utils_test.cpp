#include "storage/file_utils.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/io_cause.h"
#include "storage/ustring.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(FileUtilsTest, IsUrl) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"  HTTP://x", 1},  {"http://", 0},         {"https://", 0},    {"https://a", 1},
      {"ftp://x", 0},     {"\thttp://x", 0},      {"http://x  ", 1},  {"HtTpS://example.org", 1},
      {"", 0},            {"   http://", 0},      {"http:/xx", 0},    {"www.example.org", 0},
      {"mailto:a@b.c", 0}, {"http://example.org/path?q=1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUrl(UString(c.text)), c.expected) << "'" << c.text << "'";
  }
}

TEST(FileUtilsTest, IsUrlLeavesItsArgumentAlone) {
  UString text("   http://x");
  EXPECT_EQ(IsUrl(text), 1);
  EXPECT_TRUE(text == "   http://x");
}

TEST(FileUtilsTest, ReplaceExtension) {
  struct Case {
    const char* name;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\data\\vault.ehd", ".ehx", "C:\\data\\vault.ehx"},
      {"C:\\dir.d\\file", ".jnl", "C:\\dir.d\\file.jnl"},
      {".profile", ".bak", ".profile.bak"},
      {"/home/u/vault.ehd", ".ehx", "/home/u/vault.ehx"},
      {"/home/u/db.v1.ehd", ".ehx", "/home/u/db.v1.ehx"},
      {"/home/u/dir.d/file", ".jnl", "/home/u/dir.d/file.jnl"},
      {"notes/.hidden.txt", ".x", "notes/.hidden.x"},
      {"notes/.hidden", ".x", "notes/.hidden.x"},
      {"name.", ".e", "name.e"},
      {"", ".ehd", ".ehd"},
      {"vault.ehd", "", "vault"},
      {"vault.ehd", nullptr, "vault"},
  };
  for (const Case& c : cases) {
    UString name(c.name);
    UString result = ReplaceExtension(name, c.extension);
    EXPECT_STREQ(result.c_str(), c.expected) << c.name;
    EXPECT_STREQ(name.c_str(), c.name);  // the argument is not changed
  }
}

TEST(FileUtilsTest, WipeStringZeroesTheWholeBuffer) {
  UString s(std::string(64, 'S').c_str());
  ASSERT_EQ(s.Delete(10, 54), 54u);
  ASSERT_EQ(s.length(), 10u);
  ASSERT_EQ(s.capacity(), 64u);
  const char* buffer = s.c_str();
  WipeString(s);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_TRUE(s.HasBuffer());
  EXPECT_EQ(s.c_str(), buffer);  // the buffer stays allocated
  for (uint32_t i = 0; i <= 64; ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;

  UString empty;
  WipeString(empty);
  EXPECT_EQ(empty.length(), 0u);
}

class FileUtilsFilesTest : public TempDirTest {
 protected:
  // The names in the folder, to show that no temporary file is left.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// Root ignores file modes: a root run acts as "nobody"; any other account is
// already subject to them.
bool DropToNobody() {
  if (geteuid() != 0) return true;
  return setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

TEST_F(FileUtilsFilesTest, CheckKeyFilePermissionsByMode) {
  struct Case {
    mode_t mode;
    bool usable;
    const char* why;  // part of the reason when refused
  };
  const Case cases[] = {
      {0600, true, ""},          {0400, true, ""},          {0700, true, ""},
      {0611, true, ""},          {0640, false, "read"},     {0604, false, "read"},
      {0644, false, "read"},     {0620, false, "changed"},  {0602, false, "changed"},
  };
  std::string key = Path("id_rsa.pem");
  WriteText(key, "-----BEGIN PRIVATE KEY-----\n", 0600);
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
    UString reason("stale text");
    int r = CheckKeyFilePermissions(key.c_str(), reason);
    if (c.usable) {
      EXPECT_EQ(r, 0) << std::oct << c.mode;
      EXPECT_EQ(reason.length(), 0u) << std::oct << c.mode;
    } else {
      EXPECT_NE(r, 0) << std::oct << c.mode;
      std::string text = reason.c_str();
      EXPECT_NE(text.find(key), std::string::npos) << text;
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
      EXPECT_NE(text.find("owner only"), std::string::npos) << text;
    }
  }
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  UString reason;
  EXPECT_NE(CheckKeyFilePermissions(key.c_str(), reason), 0);
  EXPECT_STREQ(reason.c_str(), ("The key file " + key +
                                " can be read by other users; allow access for its owner "
                                "only (chmod 600)")
                                   .c_str());
}

TEST_F(FileUtilsFilesTest, CheckKeyFilePermissionsRefusesWhatItCannotExamine) {
  std::string missing = Path("missing.pem");
  UString reason;
  EXPECT_NE(CheckKeyFilePermissions(missing.c_str(), reason), 0);
  EXPECT_EQ(std::string(reason.c_str()).rfind("Cannot examine the key file " + missing, 0), 0u)
      << reason.c_str();
  EXPECT_NE(CheckKeyFilePermissions(nullptr, reason), 0);
  EXPECT_GT(reason.length(), 0u);
}

TEST_F(FileUtilsFilesTest, WriteWholeFileCreatesPrivateFile) {
  mode_t old = umask(0);
  std::string p = Path("new.key");
  const std::string data("secret\0bytes\n", 13);
  UString reason("stale");
  EXPECT_EQ(WriteWholeFile(p.c_str(), data.data(), static_cast<uint32_t>(data.size()), reason), 0);
  umask(old);
  EXPECT_EQ(reason.length(), 0u);
  EXPECT_EQ(ReadText(p), data);
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"new.key"});
}

TEST_F(FileUtilsFilesTest, WriteWholeFileReplacesExistingFile) {
  std::string p = Path("vault.ehd");
  WriteText(p, "old contents that are longer", 0644);
  UString reason;
  EXPECT_EQ(WriteWholeFile(p.c_str(), "new", 3, reason), 0) << reason.c_str();
  EXPECT_EQ(ReadText(p), "new");
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"vault.ehd"});

  // A length of 0 makes an empty file, also in place of an existing one.
  EXPECT_EQ(WriteWholeFile(p.c_str(), nullptr, 0, reason), 0);
  EXPECT_TRUE(std::filesystem::exists(p));
  EXPECT_EQ(std::filesystem::file_size(p), 0u);
  std::string fresh = Path("empty.bin");
  EXPECT_EQ(WriteWholeFile(fresh.c_str(), "", 0, reason), 0);
  EXPECT_EQ(std::filesystem::file_size(fresh), 0u);
}

TEST_F(FileUtilsFilesTest, WriteWholeFileFailingMidwayKeepsOldFile) {
  std::string p = Path("vault.ehd");
  const std::string oldText = "old contents";
  WriteText(p, oldText, 0600);
  // The child may write at most 1000 bytes to any file, so the 5000-byte
  // write fails partway through.
  int r = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 90;
    std::string big(5000, 'N');
    UString reason;
    if (WriteWholeFile(p.c_str(), big.data(), 5000, reason) != 1) return 1;
    // The lead-in, then why: the file passed the size the child may write.
    return reason == gxWithIoCause(("Error writing file " + p).c_str(), EFBIG).c_str() ? 0 : 2;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ReadText(p), oldText);
  EXPECT_EQ(Entries(), std::vector<std::string>{"vault.ehd"});
}

TEST_F(FileUtilsFilesTest, WriteWholeFileInUnwritableFolderKeepsOldFile) {
  std::string p = Path("vault.ehd");
  const std::string oldText = "old contents";
  WriteText(p, oldText, 0666);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  int r = RunInChild([&] {
    if (!DropToNobody()) return 90;
    UString reason;
    if (WriteWholeFile(p.c_str(), "new", 3, reason) != 1) return 1;
    return reason == gxWithIoCause(("Error creating file " + p).c_str(), EACCES).c_str() ? 0 : 2;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ReadText(p), oldText);
  EXPECT_EQ(Entries(), std::vector<std::string>{"vault.ehd"});
}

TEST_F(FileUtilsFilesTest, WriteWholeFileReportsEachFailure) {
  UString reason;
  // A folder that does not exist: the file cannot be made.
  std::string noFolder = Path("none/file.bin");
  EXPECT_EQ(WriteWholeFile(noFolder.c_str(), "x", 1, reason), 1);
  EXPECT_STREQ(reason.c_str(), ("Error creating file " + noFolder).c_str());

  // A folder in the way of the name: the new file cannot replace it.
  std::string blocked = Path("blocked");
  std::filesystem::create_directory(blocked);
  WriteText(blocked + "/inside", "keep", 0600);
  EXPECT_EQ(WriteWholeFile(blocked.c_str(), "x", 1, reason), 1);
  EXPECT_STREQ(reason.c_str(), ("Error overwriting existing file " + blocked).c_str());
  EXPECT_EQ(ReadText(blocked + "/inside"), "keep");
  EXPECT_EQ(Entries(), std::vector<std::string>{"blocked"});

  // Bytes promised but not given.
  std::string p = Path("nodata.bin");
  EXPECT_EQ(WriteWholeFile(p.c_str(), nullptr, 4, reason), 1);
  EXPECT_STREQ(reason.c_str(), ("Error writing file " + p).c_str());
  EXPECT_FALSE(std::filesystem::exists(p));

  EXPECT_EQ(WriteWholeFile(nullptr, "x", 1, reason), 1);
  EXPECT_STREQ(reason.c_str(), "Error creating file ");
}

}  // namespace
