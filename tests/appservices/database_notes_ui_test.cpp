// The notes kept for later, shown in their boxes: a note stays in the file
// until its box was closed (a program killed while the box is up finds it
// again), a file that cannot be written is said once and its notes shown
// once, and at the start the notes of ended runs and of databases that no
// longer exist are shown and dropped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "appservices/database_notes.h"
#include "tests/appservices/test_main_window.h"
#include "tests/support/file_bytes.h"
#include "tests/support/folder_write_fault.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

// Answers each message box with OK, running a check while it is up.
class BoxWatch : public wxModalDialogHook {
 public:
  explicit BoxWatch(std::function<void(const std::string&)> while_up)
      : while_up_(std::move(while_up)) {
    Register();
  }
  ~BoxWatch() override { Unregister(); }
  std::vector<std::string> shown;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box == nullptr) return wxID_CANCEL;
    shown.push_back(box->GetMessage().utf8_string());
    if (while_up_) while_up_(shown.back());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  std::function<void(const std::string&)> while_up_;
};

class DatabaseNotesBoxTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto settings = std::make_unique<AppSettings>();
    settings->config_path = UString(Path("tulmora.ini").c_str());
    InstallAppSettings(std::move(settings));
    WriteText(Path("a.ehd"), "a");
    main_ = new TestMainWindow();
  }
  void TearDown() override {
    main_->Destroy();
    uitest::WaitUntil([] { return MainWindow() == nullptr; });
    FreeAppSettings();
    TempDirTest::TearDown();
  }
  std::string NotesFile() const { return Path("database_notes.txt"); }
  std::string Status() const { return main_->StatusText()->GetValue().utf8_string(); }

  TestMainWindow* main_ = nullptr;
};

// The note is in the file for as long as its box is up, and goes once it
// was closed.
TEST_F(DatabaseNotesBoxTest, ANoteGoesOnlyOnceItsBoxWasClosed) {
  ASSERT_EQ(KeepDatabaseNote(Path("a.ehd"), "the import was stopped"), 0);
  bool in_file_while_up = false;
  BoxWatch watch([&](const std::string&) {
    in_file_while_up = ReadText(NotesFile()).find("the import was stopped") != std::string::npos;
  });
  EXPECT_EQ(ShowDatabaseNotes(main_, Path("a.ehd")), 1);
  EXPECT_TRUE(in_file_while_up);
  EXPECT_FALSE(std::filesystem::exists(NotesFile()));
  EXPECT_EQ(ShowDatabaseNotes(main_, Path("a.ehd")), 0);
}

// A notes file that cannot be written: said once in the status window; the
// notes live for this run and each is shown once, also when it cannot be
// removed from the file afterwards.
TEST_F(DatabaseNotesBoxTest, AFileThatCannotBeWrittenIsSaidOnceAndNoNoteComesTwice) {
  ASSERT_EQ(KeepDatabaseNote(Path("a.ehd"), "in the file"), 0);
  WriteText(Path("b.ehd"), "b");
  ASSERT_EQ(KeepDatabaseNote(Path("b.ehd"), "for b"), 0);
  {
    FolderWriteFault fault(dir_, ENOSPC);
    EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "in memory one"), -1);
    EXPECT_EQ(KeepDatabaseNote(Path("a.ehd"), "in memory two"), -1);
    BoxWatch watch(nullptr);
    EXPECT_EQ(ShowDatabaseNotes(main_, Path("a.ehd")), 3);
    EXPECT_EQ(watch.shown,
              (std::vector<std::string>{"in the file  ", "in memory one  ", "in memory two  "}));
    EXPECT_GT(fault.injected(), 0);
  }
  const std::string status = Status();
  const std::string warning = "WARNING: The notes kept for later could not be saved (";
  ASSERT_NE(status.find(warning), std::string::npos) << status;
  EXPECT_NE(status.find("the disk is full"), std::string::npos) << status;
  EXPECT_EQ(status.find(warning, status.find(warning) + 1), std::string::npos) << status;
  // The note that could not be removed stays in the file, but is not shown
  // again in this run.
  EXPECT_NE(ReadText(NotesFile()).find("in the file"), std::string::npos);
  BoxWatch again(nullptr);
  EXPECT_EQ(ShowDatabaseNotes(main_, Path("a.ehd")), 0);
}

// At the start: a note kept for it by a run that ended (its process is
// gone), and the note of a database that no longer exists, are shown and
// dropped; a note of a run that still goes on is left.
TEST_F(DatabaseNotesBoxTest, TheStartShowsWhatEndedRunsAndVanishedDatabasesLeft) {
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string gone = Path("gone.ehd");
  WriteText(NotesFile(),
            "start\t" + std::to_string(ended) + "-1-1\t" + Path("a.ehd") +
                "\tWhen this program ended, it still held the database\n"
                "start\t" + std::to_string(getpid()) + "-9-1\t" + Path("a.ehd") +
                "\tkept by a run that goes on\n"
                "unlock\t1-2-3\t" + gone + "\tthe import into a database now gone\n"
                "unlock\t1-2-4\t" + Path("a.ehd") + "\tfor the next unlock\n",
            0600);
  BoxWatch watch(nullptr);
  EXPECT_EQ(ShowStartNotes(main_), 2);
  EXPECT_EQ(watch.shown,
            (std::vector<std::string>{"When this program ended, it still held the database  ",
                                      "the import into a database now gone  "}));
  const std::string left = ReadText(NotesFile());
  EXPECT_EQ(left.find("still held"), std::string::npos) << left;
  EXPECT_EQ(left.find("now gone"), std::string::npos) << left;
  EXPECT_NE(left.find("kept by a run that goes on"), std::string::npos) << left;
  EXPECT_NE(left.find("for the next unlock"), std::string::npos) << left;
}

// A note kept by a process in a PID namespace of its own (as sandboxes and
// containers start the program: it is process 1 there, an id that names
// another, running process here) is shown once that process has ended, and
// not while it runs.
TEST_F(DatabaseNotesBoxTest, ANoteOfAProcessInAPidNamespaceIsShownOnceItEnded) {
  int go[2];
  int kept[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(kept), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child starts the namespace; its first child is process 1 in it.
    if (unshare(CLONE_NEWPID) != 0) _exit(77);
    const pid_t inner = fork();
    if (inner == 0) {
      if (getpid() != 1) _exit(3);
      KeepStartNote(Path("a.ehd"), "kept in a PID namespace");
      const char done = 'k';
      if (write(kept[1], &done, 1) != 1) _exit(4);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(5);
      _exit(0);
    }
    int status = 0;
    if (inner < 0 || waitpid(inner, &status, 0) != inner) _exit(6);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 7);
  }
  ASSERT_GT(child, 0);
  close(kept[1]);
  close(go[0]);
  char c = 0;
  const bool noted = read(kept[0], &c, 1) == 1;
  int status = 0;
  if (!noted) {
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
      GTEST_SKIP() << "this user may not make a PID namespace";
    }
    FAIL() << "the process in the namespace kept no note (status " << status << ")";
  }
  // While it runs, its note waits.
  const std::string file = ReadText(NotesFile());
  EXPECT_NE(file.find("\t1-"), std::string::npos) << file;
  {
    BoxWatch watch(nullptr);
    EXPECT_EQ(ShowStartNotes(main_), 0);
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  close(kept[0]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Ended: shown once, then gone.
  BoxWatch watch(nullptr);
  EXPECT_EQ(ShowStartNotes(main_), 1);
  EXPECT_EQ(watch.shown, (std::vector<std::string>{"kept in a PID namespace  "}));
  EXPECT_EQ(ShowStartNotes(main_), 0);
  EXPECT_EQ(ReadText(NotesFile()).find("kept in a PID namespace"), std::string::npos);
}

}  // namespace
