#include "storage/path_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

class PathHelpersTest : public TempDirTest {
 protected:
  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }
};

TEST_F(PathHelpersTest, StatusQueries) {
  Touch(Path("file.txt"));
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    std::string name;
    int exists, directory, regular;
  };
  const Case cases[] = {
      {Path("file.txt"), 1, 0, 1},
      {dir_, 1, 1, 0},
      {dir_ + "/", 1, 1, 0},
      {Path("pipe"), 1, 0, 0},
      {Path("missing"), 0, 0, 0},
      {Path("file.txt/below"), 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.name.c_str()), c.exists) << c.name;
    EXPECT_EQ(IsDirectory(c.name.c_str()), c.directory) << c.name;
    EXPECT_EQ(IsRegularFile(c.name.c_str()), c.regular) << c.name;
  }
  EXPECT_EQ(FileExists(nullptr), 0);
  EXPECT_EQ(IsDirectory(nullptr), 0);
  EXPECT_EQ(IsRegularFile(nullptr), 0);
}

TEST_F(PathHelpersTest, ToBackslashesReplacesInPlace) {
  char text[] = "a/b//c\\d/";
  ToBackslashes(text);
  EXPECT_STREQ(text, "a\\b\\\\c\\d\\");
  ToBackslashes(nullptr);  // accepted, does nothing
}

TEST_F(PathHelpersTest, MakeDirectoryPathCreatesEveryMissingParent) {
  std::string target = Path("a/b/c/");
  EXPECT_EQ(MakeDirectoryPath(target.c_str()), 0);
  for (const char* sub : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(IsDirectory(Path(sub).c_str()), 1) << sub;
  }
  // Folders made for the program's data are private to the owner.
  struct stat st;
  ASSERT_EQ(stat(Path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder succeeds at once; doubled separators are harmless.
  EXPECT_EQ(MakeDirectoryPath(target.c_str()), 0);
  EXPECT_EQ(MakeDirectoryPath(Path("a//x//y").c_str()), 0);
  EXPECT_EQ(IsDirectory(Path("a/x/y").c_str()), 1);
}

TEST_F(PathHelpersTest, MakeDirectoryPathRelativeToWorkingFolder) {
  char* old = getcwd(nullptr, 0);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  int r = MakeDirectoryPath("rel/one");
  ASSERT_EQ(chdir(old), 0);
  free(old);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(IsDirectory(Path("rel/one").c_str()), 1);
}

TEST_F(PathHelpersTest, MakeDirectoryPathFailures) {
  Touch(Path("plain"));
  EXPECT_EQ(MakeDirectoryPath(nullptr), 1);
  EXPECT_EQ(MakeDirectoryPath(""), 1);
  std::string tooLong = dir_ + "/" + std::string(1024, 'n');
  EXPECT_EQ(MakeDirectoryPath(tooLong.c_str()), 1);
  // A parent that is a file, and a file standing at the name itself.
  EXPECT_EQ(MakeDirectoryPath(Path("plain/sub").c_str()), 1);
  EXPECT_EQ(MakeDirectoryPath(Path("plain").c_str()), 1);
  EXPECT_EQ(IsRegularFile(Path("plain").c_str()), 1);
}

TEST_F(PathHelpersTest, MakeDirectoryPathAtLengthLimit) {
  // 1,023 bytes is accepted, 1,024 is not.
  std::string base = Path("");
  std::string path = base;
  while (path.size() < 1023) {
    std::size_t room = 1023 - path.size();
    std::size_t len = room > 200 ? 200 : room;
    path += std::string(len, 'd');
    if (path.size() < 1023) path += "/";
  }
  ASSERT_EQ(path.size(), 1023u);
  EXPECT_EQ(MakeDirectoryPath((path + "e").c_str()), 1);
  EXPECT_EQ(MakeDirectoryPath(path.c_str()), 0);
  EXPECT_EQ(IsDirectory(path.c_str()), 1);
}

TEST_F(PathHelpersTest, RemoveFile) {
  std::string p = Path("victim");
  Touch(p);
  EXPECT_EQ(RemoveFile(p.c_str()), 0);
  EXPECT_EQ(FileExists(p.c_str()), 0);
  EXPECT_EQ(RemoveFile(p.c_str()), 1);
  EXPECT_EQ(RemoveFile(nullptr), 1);
}

// Only the user's own regular file is removed: whatever else has the name
// (a link, and never what it leads to; a named pipe; a folder; another
// user's file in a folder the user may write) stays as it was.
TEST_F(PathHelpersTest, RemoveFileRemovesOnlyTheUsersOwnFile) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  for (const PlantKind& kind : kPlantKinds) {
    SCOPED_TRACE(kind.name);
    const std::string name = Path(std::string("at-") + kind.name);
    const std::string target = Path(std::string("target-") + kind.name);
    kind.plant(name, target);
    if (std::string(kind.name) == "SecondNameOfAFileOfTheUsers") continue;  // the user's own
    const std::string before = EntryAt(name);
    const std::string target_before = TargetAt(target);
    EXPECT_EQ(RunAsNobody([&name] { return RemoveFile(name.c_str()); }), 1);
    EXPECT_EQ(EntryAt(name), before);
    EXPECT_EQ(TargetAt(target), target_before);
  }
  // A link that leads nowhere is no file either.
  PlantDanglingLink(Path("dangling"), Path("nowhere"));
  EXPECT_EQ(RunAsNobody([this] { return RemoveFile(Path("dangling").c_str()); }), 1);
  EXPECT_NE(EntryAt(Path("dangling")), "none");
}

}  // namespace
