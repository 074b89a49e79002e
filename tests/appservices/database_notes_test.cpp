#include "appservices/database_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "tests/support/temp_dir.h"

namespace {

class DatabaseNotesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto settings = std::make_unique<AppSettings>();
    settings->config_path = UString(Path("tulmora.ini").c_str());
    InstallAppSettings(std::move(settings));
    WriteText(Path("a.ehd"), "a");
    WriteText(Path("b.ehd"), "b");
  }
  void TearDown() override {
    FreeAppSettings();
    TempDirTest::TearDown();
  }
};

// A note outlives the process in the file beside the configuration file
// (owner only), is found by the database's path in any spelling, and goes
// once it has been taken.
TEST_F(DatabaseNotesTest, KeptUntilTakenForItsDatabaseOnly) {
  EXPECT_EQ(DatabaseNotesPath(), Path("database_notes.txt"));
  EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "first\nline two\twith a tab \\ and a backslash"), 0);
  EXPECT_EQ(KeepDatabaseNote(Path("b.ehd"), "for b"), 0);
  EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "second"), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("database_notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::filesystem::create_directories(Path("sub"));
  const std::string other_spelling = Path("sub") + "/../a.ehd";
  EXPECT_EQ(TakeDatabaseNotes(other_spelling),
            (std::vector<std::string>{"first\nline two\twith a tab \\ and a backslash", "second"}));
  EXPECT_TRUE(TakeDatabaseNotes(Path("a.ehd")).empty());
  EXPECT_EQ(TakeDatabaseNotes(Path("b.ehd")), (std::vector<std::string>{"for b"}));
  // Nothing left: the file goes.
  EXPECT_FALSE(std::filesystem::exists(Path("database_notes.txt")));
}

}  // namespace
