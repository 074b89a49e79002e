#include "appservices/database_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "tests/support/file_bytes.h"
#include "tests/support/lock_holder.h"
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

// Two programs keeping notes at the same time: the file is changed under
// its lock, so neither loses the other's notes.
TEST_F(DatabaseNotesTest, TwoProgramsAtOnceLoseNoNote) {
  constexpr int kEach = 40;
  auto writer = [this](const char* who) {
    return [this, who] {
      for (int i = 0; i < kEach; ++i) {
        if (KeepDatabaseNote(Path("a.ehd"), std::string(who) + std::to_string(i)) != 0) return 1;
      }
      return 0;
    };
  };
  pid_t first = fork();
  if (first == 0) _exit(writer("first ")());
  const int second = writer("second ")();
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(second, 0);
  std::vector<std::string> notes = TakeDatabaseNotes(Path("a.ehd"));
  EXPECT_EQ(notes.size(), 2u * kEach);
  for (const char* who : {"first ", "second "}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string note = who + std::to_string(i);
      EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
    }
  }
}

// Another program that keeps the notes file's lock never freezes the
// program: a note is kept in memory after a bounded try (the file is not
// written without the lock), later tries are short, and once the lock is
// let go the next change writes the file again.
TEST_F(DatabaseNotesTest, ANoteWhileAnotherProgramHoldsTheLockIsKeptInMemory) {
  using Clock = std::chrono::steady_clock;
  const auto bound = std::chrono::milliseconds(2000 + 1500);  // the try, and a loaded machine
  EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "written"), 0);
  const std::string before = ReadText(Path("database_notes.txt"));
  {
    LockHolder holder(Path("database_notes.txt.lock"));
    ASSERT_TRUE(holder.Holding());
    auto start = Clock::now();
    EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "in memory"), -1);
    EXPECT_LT(Clock::now() - start, bound);
    start = Clock::now();
    EXPECT_EQ(KeepDatabaseNote(Path("b.ehd"), "for b"), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(ReadText(Path("database_notes.txt")), before);
    // Found all the same: the file's and the memory's.
    EXPECT_EQ(TakeDatabaseNotes(Path("a.ehd")), (std::vector<std::string>{"written", "in memory"}));
    EXPECT_EQ(holder.LetGo(), 0);
  }
  EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "after"), 0);
  EXPECT_EQ(TakeDatabaseNotes(Path("b.ehd")), (std::vector<std::string>{"for b"}));
  EXPECT_EQ(TakeDatabaseNotes(Path("a.ehd")), (std::vector<std::string>{"after"}));
  // The note taken while the file could not be changed stays in it (for
  // the next run), not taken twice in this one.
  EXPECT_EQ(ReadText(Path("database_notes.txt")), before);
}

// The notes file and what its rewrites leave are reached in their folder,
// never followed: a symbolic link at the notes file's name (to a file of
// the user's that reads as notes) is not read, and one at a temporary's
// name is not removed; the file a link leads to is never changed.
TEST_F(DatabaseNotesTest, LinksAtTheNotesNamesAreNeitherFollowedNorRemoved) {
  const std::string mine = Path("mine.txt");
  const std::string text = Path("a.ehd") + "\tnot a note of this program\n";
  WriteText(mine, text, 0600);
  ASSERT_EQ(symlink(mine.c_str(), Path("database_notes.txt").c_str()), 0);
  const std::string temporary = Path(".database_notes.txt.Zz99Yy");
  ASSERT_EQ(symlink(mine.c_str(), temporary.c_str()), 0);
  EXPECT_TRUE(TakeDatabaseNotes(Path("a.ehd")).empty());
  EXPECT_EQ(KeepDatabaseNote(Path("b.ehd"), "for b"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(temporary));
  EXPECT_EQ(ReadText(mine), text);
  EXPECT_EQ(TakeDatabaseNotes(Path("b.ehd")), (std::vector<std::string>{"for b"}));
  EXPECT_TRUE(TakeDatabaseNotes(Path("a.ehd")).empty());
  EXPECT_EQ(ReadText(mine), text);
}

// What a rewrite cut short left beside the file (its temporary file) is
// removed the next time the file is changed; the notes stay.
TEST_F(DatabaseNotesTest, ATemporaryFileOfAnInterruptedRewriteIsRemoved) {
  EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "kept"), 0);
  const std::string leftover = Path(".database_notes.txt.Ab12Cd");
  WriteText(leftover, "half a line");
  EXPECT_EQ(KeepDatabaseNote(Path("b.ehd"), "for b"), 0);
  EXPECT_FALSE(Exists(leftover));
  EXPECT_EQ(TakeDatabaseNotes(Path("a.ehd")), (std::vector<std::string>{"kept"}));
}

// A note for the next start names the process that kept it: another
// program started meanwhile leaves it alone while that process lives. The
// file's lines of the first form are read as notes for the next unlock.
TEST_F(DatabaseNotesTest, StartNotesAndNotesOfTheFirstForm) {
  const std::string id = KeepStartNote(Path("a.ehd"), "held when it ended");
  EXPECT_EQ(id.rfind(std::to_string(getpid()) + "-", 0), 0u) << id;
  const std::string text = ReadText(Path("database_notes.txt"));
  EXPECT_EQ(text.rfind("start\t" + id + "\t" + Path("a.ehd") + "\theld when it ended\n", 0), 0u)
      << text;
  // Not a note for the next unlock.
  EXPECT_TRUE(TakeDatabaseNotes(Path("a.ehd")).empty());
  RemoveDatabaseNote(id);
  EXPECT_FALSE(std::filesystem::exists(Path("database_notes.txt")));

  WriteText(Path("database_notes.txt"), Path("b.ehd") + "\tan older note\n", 0600);
  EXPECT_EQ(TakeDatabaseNotes(Path("b.ehd")), (std::vector<std::string>{"an older note"}));
}

}  // namespace
