// A disk that fails under the real main window: full during Add Record,
// import, export, backup and a settings change; a database file that stops
// taking writes after a change reached the journal; a disk that fails to
// read or write; a database on a read-only medium; and a real full file
// system where the test may mount one.
//
// One table. For each case: what the user is told (the message's lead-in and
// its cause), every acknowledged change is there after the database is
// opened again, nothing reported saved is missing, and nothing reported as
// not saved is there.
//
// The faults come from the file layer's fault hook (file_handle.h) by the
// path of the file written; the read-only medium is a read-only bind mount
// and the full disk a small tmpfs (both skipped, with a message, where this
// user may not mount).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/timer.h>
#include <wx/statusbr.h>

#include "app/main_frame.h"
#include "app/record_browse_commands.h"
#include "appservices/command_ids.h"
#include "appservices/main_window_services.h"
#include "appservices/recent_files.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/display_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "output/window/database_commands.h"
#include "storage/file_handle.h"
#include "storage/gx_config.h"
#include "storage/io_cause.h"
#include "tests/app/main_window_test_base.h"
#include "tests/support/mount.h"
#include "tests/support/when_modal.h"

namespace fs = std::filesystem;

namespace {

// --- faults by path --------------------------------------------------------

// The files the hook fails: a path is failed when the file written (or
// read) is that path or lies below it.
struct PathFault {
  std::vector<std::string> paths;
  gxFileFaultOperation operation = gxFileFaultWrite;
  int error_number = 0;
  int injected = 0;
};
PathFault g_fault;

std::string PathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return std::string();
  return std::string(target, static_cast<std::size_t>(n));
}

int PathFaultHook(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  if (operation != g_fault.operation) return 0;
  const std::string path = PathOfDescriptor(fd);
  for (const std::string& p : g_fault.paths) {
    if (path == p || path.rfind(p + "/", 0) == 0) {
      ++g_fault.injected;
      return g_fault.error_number;
    }
  }
  return 0;
}

void ArmFault(std::vector<std::string> paths, gxFileFaultOperation operation, int error_number) {
  g_fault = PathFault();
  for (std::string& p : paths) p = fs::weakly_canonical(p).string();
  g_fault.paths = std::move(paths);
  g_fault.operation = operation;
  g_fault.error_number = error_number;
  if (operation == gxFileFaultRead) {
    gxFileSetReadFaultHook(PathFaultHook);
  } else {
    gxFileSetFaultHook(PathFaultHook);
  }
}

void DisarmFault() {
  gxFileSetFaultHook(nullptr);
  gxFileSetReadFaultHook(nullptr);
}

// --- the table ---------------------------------------------------------------

enum class Operation {
  kAdd,       // Records > Add Record..., Save
  kImport,    // File > Import CSV File of two records
  kExport,    // File > Export To CSV File
  kBackup,    // File > Backup Database
  kSettings,  // Security > Access Log switched on
  kRecentList,  // the list of recent databases, written as an unlock writes it
};

enum class Target {
  kJournal,       // the database's journal
  kDataFile,      // the database's data file (after the journal has the change)
  kChosenFolder,  // the folder the export or backup writes into
  kUserFolder,    // the settings file in the per-user folder
  kRecentList,    // the recent databases' list in the per-user folder
};

struct DiskCase {
  const char* name;
  Operation operation;
  Target target;
  int error_number;
  // What the user is told: the message's lead-in; the cause follows it.
  const char* lead_in;
  // The change is saved after all (it must be there after reopening).
  bool saved;
};

const DiskCase kCases[] = {
    {"DiskFullDuringAdd", Operation::kAdd, Target::kJournal, ENOSPC,
     "The change could not be saved: ", false},
    {"DiskFullDuringImport", Operation::kImport, Target::kJournal, ENOSPC,
     "The change could not be saved: ", false},
    {"DiskFullDuringExport", Operation::kExport, Target::kChosenFolder, ENOSPC,
     "Error writing file ", false},
    {"DiskFullDuringBackup", Operation::kBackup, Target::kChosenFolder, ENOSPC,
     "Error writing to the backup copy\n", false},
    {"DiskFullDuringSettings", Operation::kSettings, Target::kUserFolder, ENOSPC,
     "The settings could not be saved: ", false},
    {"ReadOnlyFileSystemDuringTheRecentList", Operation::kRecentList, Target::kRecentList, EROFS,
     "The settings could not be saved: ", false},
    {"WriteBackFailure", Operation::kAdd, Target::kDataFile, EPERM,
     "The change was saved in the journal, but writing it into the database file ", true},
    {"IoErrorDuringAdd", Operation::kAdd, Target::kJournal, EIO,
     "The change could not be saved: ", false},
    {"ReadOnlyFileSystemDuringImport", Operation::kImport, Target::kJournal, EROFS,
     "The change could not be saved: ", false},
};

class DiskFaultTest : public apptest::MainWindowTestBase {
 protected:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    Start();
    path_ = MakeDatabase("vault", key_, Samples({"Alpha", "Bravo"}));
    fs::create_directories(Chosen());
  }
  void TearDown() override {
    DisarmFault();
    MainWindowTestBase::TearDown();
  }

  std::string Chosen() const { return Path("chosen"); }
  std::string Journal() const { return path_ + ".jnl"; }

  // The titles the document's grid shows.
  static std::vector<std::string> GridTitles(CryptDBDocument* document) {
    std::vector<std::string> titles;
    wxGrid* grid = document->grid_frame->grid;
    for (int row = 0; row < grid->GetNumberRows(); ++row) {
      const std::string t = grid->GetCellValue(row, 0).utf8_string();
      if (!t.empty()) titles.push_back(t);
    }
    return titles;
  }
  static bool Has(const std::vector<std::string>& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  }

  // The titles the database holds, opened again as the program opens it
  // (an interrupted save finished first); the document is closed again.
  std::vector<std::string> TitlesAfterReopening() {
    CryptDBDocument* again = Open(path_, key_);
    if (again == nullptr) return {"<not opened>"};
    std::vector<std::string> titles = GridTitles(again);
    again->Close(true);
    uitest::WaitUntil([] { return TheOpenDocumentList().empty(); });
    uitest::Settle();
    return titles;
  }

  // Adds the record title through the real Add Record dialog and Save. True
  // when the dialog closed (the change acknowledged).
  bool AddThroughTheDialog(const std::string& title) {
    AddPanel* add = TheAddPanel();
    bool closed = false;
    DriveModal([&] { Command(kCmdAddRecord); }, [add] { return static_cast<wxDialog*>(add); },
               [&](wxDialog*) {
                 add->Form().Control(0)->SetValue(wxString::FromUTF8(title));
                 add->Form().Control(1)->SetValue(wxString::FromUTF8(title + " user"));
                 wxCommandEvent save(wxEVT_BUTTON, wxID_OK);
                 add->GetEventHandler()->ProcessEvent(save);
                 closed = !add->IsModal();
                 if (!closed) {
                   // Not saved: the dialog keeps what was typed to try again.
                   EXPECT_EQ(add->Form().Value(0).utf8_string(), title);
                   add->EndModal(wxID_CANCEL);
                 }
               });
    return closed;
  }

  // Runs Display Records and gives the title its dialog shows first ("" when
  // it did not open); the dialog is closed again.
  std::string FirstDisplayedTitle() {
    DisplayPanel* display = TheDisplayPanel();
    std::string first;
    // The list is built, letting events run, before the dialog is modal: a
    // timer looks for the modal dialog from within its own event loop.
    WhenModalTimer watch(display, [&] {
      first = display->Form().Value(0).utf8_string();
      display->Close();
    });
    Command(kCmdDisplayRecords);
    uitest::Settle();
    return first;
  }

  std::string path_;
  SecureBuffer key_ = doctest::MakeKey(0x45);
  apptest::DialogAnswers answers_{apptest::DialogAnswers::Unqueued::kOkBoxesRunDialogs};
};

class DiskFaultTableTest : public DiskFaultTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskFaultTableTest, TheUserIsToldWhatHappenedAndNothingIsLostOrMisreported) {
  const DiskCase& c = GetParam();
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  // A first change makes the journal; the fault meets the next one.
  ASSERT_TRUE(AddThroughTheDialog("Warm"));
  const std::string ini_before = ReadText(Ini());
  const std::string recent_list = std::string(RecentFilesPath().utf8_str());
  const std::string recent_before = ReadText(recent_list);
  const std::string csv_in = Path("in.csv");
  WriteText(csv_in, "Delta,delta user,delta pw\nEcho,echo user,echo pw\n");
  const std::string chosen = Chosen() + (c.operation == Operation::kBackup ? "/copy.ehd" : "/out.csv");

  std::vector<std::string> fault_paths;
  switch (c.target) {
    case Target::kJournal: fault_paths = {Journal()}; break;
    case Target::kDataFile: fault_paths = {path_}; break;
    case Target::kChosenFolder: fault_paths = {Chosen()}; break;
    case Target::kUserFolder: fault_paths = {Ini(), Ini() + ".tmp"}; break;
    // Its new list is written to a file of a passing name beside it.
    case Target::kRecentList: fault_paths = {Tulmora()}; break;
  }
  answers_.Reset();
  ArmFault(fault_paths, gxFileFaultWrite, c.error_number);

  // The operation; what it acknowledged.
  std::vector<std::string> acknowledged;  // titles the user was shown as added
  bool done_reported = false;             // the operation said it was done
  CsvDocumentAccess access;
  FillCsvDocumentAccess(document, access);
  switch (c.operation) {
    case Operation::kAdd:
      if (AddThroughTheDialog("Charlie")) acknowledged.push_back("Charlie");
      break;
    case Operation::kImport:
      ImportCsvFromFile(frame_, &access, UString(csv_in.c_str()));
      uitest::Settle();
      for (const char* t : {"Delta", "Echo"}) {
        if (Has(GridTitles(document), t)) acknowledged.push_back(t);
      }
      break;
    case Operation::kExport:
      done_reported = ExportCsvToFile(frame_, &access, UString(chosen.c_str())) >= 0;
      break;
    case Operation::kBackup:
      done_reported = BackupDatabaseToFile(frame_, &access, UString(chosen.c_str())).end ==
                      kBackupCompleted;
      break;
    case Operation::kSettings:
      SendToggleCommand(kCmdAccessLog, true);
      break;
    case Operation::kRecentList: {
      RecentFileEntry entry;
      entry.path = wxString::FromUTF8(Path("elsewhere.ehd").c_str());
      entry.method = "password";
      AddRecentFile(entry);
      // The fault covers the database's folder too: it ends with the list.
      DisarmFault();
      break;
    }
  }
  uitest::Settle();
  const int injected = g_fault.injected;
  const std::string told = answers_.Describe();
  const std::string status = StatusText();
  EXPECT_GT(injected, 0) << "the fault was never met";

  // 1. What the user is told: the lead-in and the cause, in a box and in the
  // status window.
  const std::string cause = gxIoCauseText(c.error_number);
  bool box = false;
  for (const wxString& m : answers_.Messages()) {
    const std::string text = m.utf8_string();
    if (text.rfind(c.lead_in, 0) == 0 && text.find(cause) != std::string::npos) box = true;
  }
  EXPECT_TRUE(box) << "expected \"" << c.lead_in << "...: " << cause << "\"; told: " << told;
  if (c.operation == Operation::kAdd || c.operation == Operation::kImport ||
      c.operation == Operation::kSettings || c.operation == Operation::kRecentList) {
    EXPECT_NE(status.find(std::string("ERROR: ") + c.lead_in), std::string::npos) << status;
  }
  // A read or write error is never taken for a change by another program.
  EXPECT_EQ(told.find("modified by another process"), std::string::npos) << told;

  // The state shown now agrees with what was said.
  if (c.operation == Operation::kAdd || c.operation == Operation::kImport) {
    if (c.saved) {
      EXPECT_EQ(acknowledged.size(), c.operation == Operation::kAdd ? 1u : 2u);
      // Kept as done: the step can be undone.
      EXPECT_FALSE(document->undo_history.UndoList().IsEmpty());
      EXPECT_EQ(std::string(document->undo_history.UndoDescription().c_str()), "Add Charlie");
    } else {
      EXPECT_TRUE(acknowledged.empty()) << "a change reported as not saved is shown as done";
    }
  }
  EXPECT_FALSE(done_reported) << "a failed " << c.name << " was reported as done";

  // The database is closed with the disk still failing, then the disk is
  // well again and the database opened anew.
  document->Close(true);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  uitest::Settle();
  DisarmFault();
  const std::vector<std::string> titles = TitlesAfterReopening();

  // 2. Every acknowledged change is there (Warm was acknowledged before).
  EXPECT_TRUE(Has(titles, "Warm"));
  for (const std::string& t : acknowledged) EXPECT_TRUE(Has(titles, t)) << t << " was lost";
  // 3. and 4. Nothing reported saved is missing, nothing reported not saved
  // is there.
  for (const char* t : {"Charlie", "Delta", "Echo"}) {
    const bool expected = c.saved && (c.operation == Operation::kAdd ? std::string(t) == "Charlie"
                                                                      : std::string(t) != "Charlie");
    EXPECT_EQ(Has(titles, t), expected) << t;
  }
  switch (c.operation) {
    case Operation::kExport:
      EXPECT_FALSE(fs::exists(chosen)) << "a failed export left a file";
      break;
    case Operation::kBackup:
      EXPECT_TRUE(fs::is_empty(Chosen())) << "a failed backup left files";
      break;
    case Operation::kRecentList:
      EXPECT_EQ(ReadText(recent_list), recent_before);
      EXPECT_EQ(recent_before.find("elsewhere.ehd"), std::string::npos);
      break;
    case Operation::kSettings: {
      // The file as it was: the setting comes back as it was stored.
      EXPECT_EQ(ReadText(Ini()), ini_before);
      gxConfig config(Ini().c_str());
      ASSERT_EQ(config.Load(Ini().c_str()), 1);
      EXPECT_EQ(config.GetInt("AccessLog"), 0);
      break;
    }
    default:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFaultTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& info) {
                           return std::string(info.param.name);
                         });

// --- reading ----------------------------------------------------------------

// A read that fails during Display Records says that the database could not
// be read and why; it never asks whether another process changed it.
TEST_F(DiskFaultTest, AReadErrorIsSaidAsSuchNotAsAChangeByAnotherProcess) {
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  answers_.Reset();
  ArmFault({Docs()}, gxFileFaultRead, EIO);
  Command(kCmdDisplayRecords);
  uitest::Settle();
  DisarmFault();
  const std::vector<wxString> told = answers_.Messages();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told[0].utf8_string(),
            "The database could not be read: Database exception: Error reading from file: "
            "the disk could not be read or written\n  ")
      << answers_.Describe();
  EXPECT_EQ(answers_.Describe().find("modified by another process"), std::string::npos);
  EXPECT_FALSE(TheDisplayPanel()->IsShown());
  // Well again, the same command shows the records.
  answers_.Reset();
  EXPECT_EQ(FirstDisplayedTitle(), "Alpha");
}

// --- mounted file systems -----------------------------------------------------

// A database on a read-only medium opens read-only and says so, in the
// status window (with why) and in the status bar; the commands that only
// read work on it, and a change is refused.
TEST_F(DiskFaultTest, ADatabaseOnAReadOnlyMediumSaysSoAndCanBeRead) {
  const std::string medium = Path("medium");
  Mount bind(Docs(), medium, nullptr, MS_BIND, nullptr);
  if (!bind.mounted() || !bind.RemountReadOnly()) {
    GTEST_SKIP() << "this user may not mount a read-only file system (" << bind.why() << ")";
  }
  const std::string on_medium = medium + "/vault.ehd";
  CryptDBDocument* document = Open(on_medium, key_);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->grid_frame->definition.writable, 0);
  EXPECT_NE(StatusText().find("WARNING: The database " + on_medium +
                              " cannot be written (the file system is read-only), it is opened "
                              "read-only"),
            std::string::npos)
      << StatusText();
  ASSERT_TRUE(uitest::WaitUntil([this] {
    return frame_->GetStatusBar()->GetStatusText(1).StartsWith("Read-only: ");
  })) << frame_->GetStatusBar()->GetStatusText(1);

  // Display Records shows the records.
  answers_.Reset();
  EXPECT_EQ(FirstDisplayedTitle(), "Alpha");
  // Copy Cell copies.
  document->grid_frame->grid->SetGridCursor(1, 1);
  Command(kCmdCopyCell);
  uitest::Settle();
  EXPECT_EQ(frame_->PendingCopy(), "Bravo user");
  // Export writes the records elsewhere.
  CsvDocumentAccess access;
  FillCsvDocumentAccess(document, access);
  const std::string out = Chosen() + "/out.csv";
  EXPECT_EQ(ExportCsvToFile(frame_, &access, UString(out.c_str())), 2);
  EXPECT_NE(ReadText(out).find("Bravo"), std::string::npos);
  // No box said anything (the Display Records dialog is the only dialog).
  for (const wxString& m : answers_.Messages()) EXPECT_TRUE(m.empty()) << answers_.Describe();
  // A change is refused, saying why.
  Command(kCmdAddRecord);
  uitest::Settle();
  ASSERT_FALSE(answers_.Messages().empty());
  EXPECT_EQ(answers_.Messages().back().utf8_string(),
            "You do not have write access to this database\n  ");
}

// A real full file system (a small tmpfs): the change that does not fit is
// said not to be saved because the disk is full, and is not there after
// reopening; the acknowledged ones are.
TEST_F(DiskFaultTest, ARealFullDiskRefusesTheChangeAndSaysWhy) {
  const std::string small = Path("small");
  Mount tmpfs("tmpfs", small, "tmpfs", 0, "size=2m,mode=0700");
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << "this user may not mount a tmpfs (" << tmpfs.why() << ")";
  }
  path_ = small + "/vault.ehd";
  doctest::CreateDatabase(path_, key_, Samples({"Alpha", "Bravo"}));
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(AddThroughTheDialog("Warm"));
  // Fill the disk.
  {
    std::ofstream filler(small + "/filler", std::ios::binary);
    const std::string block(65536, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  answers_.Reset();
  const bool acknowledged = AddThroughTheDialog("Charlie");
  EXPECT_FALSE(acknowledged);
  bool told = false;
  for (const wxString& m : answers_.Messages()) {
    const std::string text = m.utf8_string();
    if (text.rfind("The change could not be saved: ", 0) == 0 &&
        text.find("the disk is full") != std::string::npos) {
      told = true;
    }
  }
  EXPECT_TRUE(told) << answers_.Describe();
  document->Close(true);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  uitest::Settle();
  fs::remove(small + "/filler");
  const std::vector<std::string> titles = TitlesAfterReopening();
  EXPECT_TRUE(Has(titles, "Warm"));
  EXPECT_EQ(Has(titles, "Charlie"), acknowledged);
}

}  // namespace
