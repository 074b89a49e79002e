// The folder of an open database renamed away while it is open, and a link
// to another folder of the user's (or another folder) put under its name:
// the program writes nothing more through the name (the files count as
// gone, so no save begins), and a copy it keeps goes to the next folder it
// was given, never through the name into the folder that now has it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/database_files_check.h"
#include "securedb/saving/files/kept_copy.h"
#include "storage/folder_entry.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/saving/journal_binding_fixture.h"

namespace {

// What is put at the folder's name once it was renamed away.
enum class InItsPlace { kLinkToAnotherFolder, kAnotherFolder, kLinkToItself };

class FolderMovedTest : public crypto_test::CryptoTest,
                        public ::testing::WithParamInterface<InItsPlace> {
 protected:
  crypto_test::TempDir dir_;
};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST_P(FolderMovedTest, NothingGoesThroughTheNameOnceItsFolderIsElsewhere) {
  const std::string share = dir_.File("share");
  const std::string away = dir_.File("share-away");
  const std::string vault = dir_.File("vault");
  const std::string kept = dir_.File("kept");
  ASSERT_EQ(mkdir(share.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  const std::string data = share + "/db.ehd";
  unsigned char master[32] = {};
  SecureBuffer key;
  ASSERT_TRUE(bindtest::MakeDatabase(data, master, {"r0"}, key));
  bindtest::OpenDatabase open(data, key);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open.Save({"r1"}), 0);
  ASSERT_TRUE(open.db()->DataFile()->OpenedFolder().IsOpen());
  EXPECT_EQ(open.db()->DataFile()->CompareWithName(), gxFileAtName::kSame);

  ASSERT_EQ(rename(share.c_str(), away.c_str()), 0);
  switch (GetParam()) {
    case InItsPlace::kLinkToAnotherFolder:
      ASSERT_EQ(symlink(vault.c_str(), share.c_str()), 0);
      break;
    case InItsPlace::kAnotherFolder:
      ASSERT_EQ(mkdir(share.c_str(), 0700), 0);
      break;
    case InItsPlace::kLinkToItself:
      // The same folder under its old name: the name leads to it still.
      ASSERT_EQ(symlink(away.c_str(), share.c_str()), 0);
      break;
  }
  const bool elsewhere = GetParam() != InItsPlace::kLinkToItself;
  const std::vector<std::string> vault_before = Names(vault);
  EXPECT_EQ(open.db()->DataFile()->CompareWithName(),
            elsewhere ? gxFileAtName::kFolderMoved : gxFileAtName::kSame);

  // No save begins: the files are no longer at their name.
  const DatabaseFilesChange change = CheckDatabaseFiles(open.db());
  EXPECT_EQ(change.Stops(), elsewhere);
  if (elsewhere) {
    EXPECT_EQ(change.change, gxFileAtName::kFolderMoved);
    EXPECT_NE(BeginDatabaseSave(open.db()->DataFile()), 0);
    EndDatabaseSave(open.db()->DataFile());
  }

  // The copy goes to the next folder, never through the name.
  KeptCopyRequest request;
  request.folders = {"", kept};
  UString kept_path, reason;
  ASSERT_EQ(KeepOpenDatabaseCopy(open.db(), request, kept_path, reason), 0) << reason.c_str();
  const std::string where(kept_path.c_str());
  if (elsewhere) {
    EXPECT_EQ(where.rfind(kept + "/db-kept-", 0), 0u) << where;
  } else {
    EXPECT_EQ(where.rfind(share + "/db-kept-", 0), 0u) << where;
  }
  EXPECT_EQ(Names(vault), vault_before);
  if (GetParam() == InItsPlace::kAnotherFolder) {
    EXPECT_TRUE(Names(share).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Places, FolderMovedTest,
                         ::testing::Values(InItsPlace::kLinkToAnotherFolder,
                                           InItsPlace::kAnotherFolder, InItsPlace::kLinkToItself),
                         [](const ::testing::TestParamInfo<InItsPlace>& info) {
                           switch (info.param) {
                             case InItsPlace::kLinkToAnotherFolder: return "LinkToAnotherFolder";
                             case InItsPlace::kAnotherFolder: return "AnotherFolder";
                             case InItsPlace::kLinkToItself: return "LinkToTheSameFolder";
                           }
                           return "";
                         });

// The folder module says whether a folder's path still leads to it.
TEST(FolderStillAtPath, TellsWhenThePathLeadsElsewhere) {
  crypto_test::TempDir dir;
  const std::string a = dir.File("a");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  gxFolder folder;
  ASSERT_EQ(folder.Open(a), 0);
  EXPECT_EQ(folder.StillAtPath(), 0);
  ASSERT_EQ(rename(a.c_str(), dir.File("b").c_str()), 0);
  EXPECT_EQ(folder.StillAtPath(), ENOENT);
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  EXPECT_EQ(folder.StillAtPath(), ESTALE);
}

}  // namespace
