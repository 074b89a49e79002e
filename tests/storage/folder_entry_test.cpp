// The entries of a database's folder as the program reaches them: what is
// at a name, and what opening, removing and renaming it does, over a table
// of planted entries. The subject runs as an unprivileged user, so that a
// file of "another user" (root) is one.
#include "storage/folder_entry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

enum class Plant { kFile, kOtherUsersFile, kFolder, kLinkToFile, kLinkToFolder, kFifo, kNothing };

struct Row {
  const char* name;
  Plant plant;
  gxEntryKind kind;
  bool owned;
  int open_error;    // OpenFile's result
  int remove_error;  // RemoveFile's result
  int rename_error;  // Rename(..., no_replace)'s result
  const char* said;  // gxEntryNotOursText
};

const Row kRows[] = {
    {"UsersFile", Plant::kFile, gxEntryKind::kFile, true, 0, 0, 0, ""},
    {"AnotherUsersFile", Plant::kOtherUsersFile, gxEntryKind::kFile, false, EPERM, EPERM, EPERM,
     "belongs to another user"},
    {"Folder", Plant::kFolder, gxEntryKind::kFolder, true, EISDIR, EISDIR, 0, "is a folder"},
    {"LinkToAFile", Plant::kLinkToFile, gxEntryKind::kLink, true, ELOOP, ELOOP, ELOOP,
     "is a symbolic link"},
    {"LinkToAFolder", Plant::kLinkToFolder, gxEntryKind::kLink, true, ELOOP, ELOOP, ELOOP,
     "is a symbolic link"},
    {"NamedPipe", Plant::kFifo, gxEntryKind::kFifo, true, ENXIO, ENXIO, ENXIO, "is a named pipe"},
    {"Nothing", Plant::kNothing, gxEntryKind::kNone, false, ENOENT, ENOENT, ENOENT, "is nothing"},
};

class FolderEntryTest : public TempDirTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FolderEntryTest, OnlyTheUsersOwnFileIsOpenedRemovedOrRenamed) {
  const Row row = GetParam();
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string folder = Path("share");
  const std::string outside = Path("outside");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  WriteText(outside + "/secret", "secret", 0600);
  const std::string entry = folder + "/entry";
  switch (row.plant) {
    case Plant::kFile:
    case Plant::kOtherUsersFile:
      WriteText(entry, "data", 0644);
      break;
    case Plant::kFolder:
      ASSERT_EQ(mkdir(entry.c_str(), 0700), 0);
      break;
    case Plant::kLinkToFile:
      ASSERT_EQ(symlink((outside + "/secret").c_str(), entry.c_str()), 0);
      break;
    case Plant::kLinkToFolder:
      ASSERT_EQ(symlink(outside.c_str(), entry.c_str()), 0);
      break;
    case Plant::kFifo:
      ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
      break;
    case Plant::kNothing:
      break;
  }
  for (const std::string& p : {folder, outside, outside + "/secret", entry}) {
    lchown(p.c_str(), kNobody, kNobody);
  }
  if (row.plant == Plant::kOtherUsersFile) {
    ASSERT_EQ(lchown(entry.c_str(), 0, 0), 0);
  }

  EXPECT_EQ(RunAsNobody([&] {
              gxFolder share;
              CHILD_EXPECT(share.Open(folder) == 0);
              const gxEntry found = share.Look("entry");
              CHILD_EXPECT(found.kind == row.kind);
              CHILD_EXPECT(found.owned == row.owned);
              CHILD_EXPECT(gxEntryNotOursText(found) == row.said);
              gxFd fd;
              // A named pipe is refused, never waited on.
              CHILD_EXPECT(share.OpenFile("entry", true, fd) == row.open_error);
              CHILD_EXPECT(fd.IsOpen() == (row.open_error == 0));
              fd.Reset();
              CHILD_EXPECT(share.Rename("entry", "moved", true) == row.rename_error);
              const std::string now = row.rename_error == 0 ? "moved" : "entry";
              CHILD_EXPECT(share.RemoveFile(now) == row.remove_error);
              return 0;
            }),
            0);
  // What lies outside is untouched, whatever the entry led to.
  EXPECT_EQ(ReadText(outside + "/secret"), "secret");
  // What is left: the user's file and the folder's rename went through;
  // anything else stays as it was.
  switch (row.plant) {
    case Plant::kFile:
      EXPECT_FALSE(Exists(entry));
      EXPECT_FALSE(Exists(folder + "/moved"));
      break;
    case Plant::kFolder:
      EXPECT_FALSE(Exists(entry));
      EXPECT_TRUE(Exists(folder + "/moved"));
      break;
    case Plant::kNothing:
      EXPECT_FALSE(Exists(entry));
      break;
    default:
      EXPECT_TRUE(Exists(entry));
      EXPECT_FALSE(Exists(folder + "/moved"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderEntryTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// A folder at a link's name is never opened through it; a folder inside is
// reached only when it is the user's own; emptying it removes only the
// user's regular files directly in it, and a folder holding anything else
// stays.
TEST(FolderEntry, FoldersAreReachedWithoutFollowingAndEmptiedOnlyOfTheUsersFiles) {
  char tmpl[] = "/tmp/tulmora_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string outside = dir + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  WriteText(outside + "/keep", "keep", 0600);
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);

  // The folder's own path is the user's: a link in it is followed.
  gxFolder through_link;
  ASSERT_EQ(through_link.Open(dir + "/link"), 0);
  EXPECT_EQ(through_link.Look("keep").kind, gxEntryKind::kFile);
  gxFolder top;
  ASSERT_EQ(top.Open(dir), 0);
  gxFolder inside;
  gxEntry found;
  EXPECT_EQ(inside.OpenInside(top, "link", &found), ELOOP);
  EXPECT_EQ(found.kind, gxEntryKind::kLink);
  EXPECT_EQ(top.RemoveFolder("link"), ELOOP);

  // Only the files: a link inside is left, and so the folder.
  ASSERT_EQ(mkdir((dir + "/made").c_str(), 0700), 0);
  WriteText(dir + "/made/a", "a", 0600);
  ASSERT_EQ(symlink((outside + "/keep").c_str(), (dir + "/made/b").c_str()), 0);
  EXPECT_EQ(top.RemoveFolder("made"), ENOTEMPTY);
  struct stat st;
  EXPECT_NE(lstat((dir + "/made/a").c_str(), &st), 0);
  EXPECT_EQ(lstat((dir + "/made/b").c_str(), &st), 0);
  EXPECT_EQ(ReadText(outside + "/keep"), "keep");
  ASSERT_EQ(unlink((dir + "/made/b").c_str()), 0);
  EXPECT_EQ(top.RemoveFolder("made"), 0);
  EXPECT_NE(lstat((dir + "/made").c_str(), &st), 0);

  // A new file never replaces anything at its name.
  gxFd fd;
  EXPECT_EQ(top.CreateFile("link", fd), EEXIST);
  EXPECT_EQ(top.CreateFile("new", fd), 0);
  ASSERT_EQ(fstat(fd.Get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What a name holds, for the user's eyes (the database's own name: a
  // link is followed to say what it leads to).
  EXPECT_EQ(gxNotAFileText(dir + "/new"), "");
  EXPECT_EQ(gxNotAFileText(dir + "/absent"), "");
  EXPECT_EQ(gxNotAFileText(outside), "is a folder");
  EXPECT_EQ(gxNotAFileText(dir + "/link"), "is a symbolic link to a folder");
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  EXPECT_EQ(gxNotAFileText(dir + "/zero"), "is a symbolic link to a device");
  ASSERT_EQ(symlink((outside + "/keep").c_str(), (dir + "/to_file").c_str()), 0);
  EXPECT_EQ(gxNotAFileText(dir + "/to_file"), "");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A file the caller opened is removed by its name only while the name
// still holds that very file: another file put there since stays.
TEST(FolderEntry, AFileIsRemovedOnlyWhileItsNameStillHoldsIt) {
  char tmpl[] = "/tmp/tulmora_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  gxFolder folder;
  std::string name;
  ASSERT_EQ(folder.OpenFolderOf(dir + "/own.jnl", name), 0);
  EXPECT_EQ(name, "own.jnl");
  EXPECT_EQ(folder.Path(), dir);
  gxFd fd;
  ASSERT_EQ(folder.CreateFile(name, fd), 0);
  struct stat own;
  ASSERT_EQ(fstat(fd.Get(), &own), 0);

  // Moved away, and another file of the user's put at the name.
  ASSERT_EQ(rename((dir + "/own.jnl").c_str(), (dir + "/moved").c_str()), 0);
  WriteText(dir + "/own.jnl", "another", 0600);
  EXPECT_EQ(folder.RemoveFileIfSame(name, own.st_dev, own.st_ino), ESTALE);
  EXPECT_EQ(ReadText(dir + "/own.jnl"), "another");
  // A link to it at the name is no more the file than anything else.
  ASSERT_EQ(unlink((dir + "/own.jnl").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/moved").c_str(), (dir + "/own.jnl").c_str()), 0);
  EXPECT_EQ(folder.RemoveFileIfSame(name, own.st_dev, own.st_ino), ELOOP);
  struct stat st;
  EXPECT_EQ(lstat((dir + "/moved").c_str(), &st), 0);
  // Back at its name, it goes.
  ASSERT_EQ(unlink((dir + "/own.jnl").c_str()), 0);
  ASSERT_EQ(rename((dir + "/moved").c_str(), (dir + "/own.jnl").c_str()), 0);
  EXPECT_EQ(folder.RemoveFileIfSame(name, own.st_dev, own.st_ino), 0);
  EXPECT_NE(lstat((dir + "/own.jnl").c_str(), &st), 0);

  // A bare name is in the working folder; a path ending in no name is none.
  gxFolder here;
  EXPECT_EQ(here.OpenFolderOf("bare", name), 0);
  EXPECT_EQ(name, "bare");
  EXPECT_EQ(here.Path(), ".");
  EXPECT_EQ(here.OpenFolderOf(dir + "/", name), EINVAL);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
