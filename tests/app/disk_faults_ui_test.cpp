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
// user may not mount). A medium that turns read-only under a database
// already open is the test file system (support/fuse_mount.h) told to
// refuse every change, also through the folder and files the program holds
// open (skipped, saying why, where FUSE cannot be mounted).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/grid.h>
#include <wx/timer.h>
#include <wx/statusbr.h>

#include "app/main_frame.h"
#include "app/record_browse_commands.h"
#include "appservices/command_ids.h"
#include "appservices/database_notes.h"
#include "appservices/main_window_services.h"
#include "appservices/recent_files.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/display_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "document/edit/record_change_scope.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "output/window/database_commands.h"
#include "document/open/create_database_file.h"
#include "document/open/open_database_file.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/file_handle.h"
#include "storage/gx_config.h"
#include "storage/io_cause.h"
#include "securedb/saving/files/held_databases.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/save_test_db.h"
#include "tests/support/descriptor_path.h"
#include "tests/support/file_bytes.h"
#include "tests/app/main_window_test_base.h"
#include "tests/support/fuse_mount.h"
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

  // Closes the document, then TitlesAfterReopening.
  std::vector<std::string> TitlesAfterReopeningAfterClose(CryptDBDocument* document) {
    document->Close(true);
    if (!uitest::WaitUntil([] { return TheOpenDocumentList().empty(); })) return {};
    uitest::Settle();
    return TitlesAfterReopening();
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
      for (const auto& left : fs::directory_iterator(Chosen())) {
        ADD_FAILURE() << "a failed backup left " << left.path();
      }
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

// --- the copy kept of files another program replaced -------------------------

// The database's pair is replaced by another program (an older copy renamed
// over it) after Beta was saved; then no copy can be written beside it (the
// disk filled, or its folder became read-only), and perhaps not in the
// program's own folder either. At each moment the program meets that (Add,
// Lock, closing the tab, Exit) nothing acknowledged is lost and the copy,
// or why there is none yet, is said.
enum class Moment { kAdd, kLock, kClose, kExit };
enum class Block { kFullDisk, kReadOnlyFolder };

struct KeptCase {
  const char* name;
  Moment moment;
  Block block;
  bool fallback_writable;  // the program's own folder for copies takes it
};

const KeptCase kKeptCases[] = {
    {"AddOnAFullDiskCopiesIntoTheProgramsFolder", Moment::kAdd, Block::kFullDisk, true},
    {"AddInAReadOnlyFolderWithNowhereToCopyHoldsTheFiles", Moment::kAdd, Block::kReadOnlyFolder,
     false},
    {"LockOnAFullDiskWithNowhereToCopyHoldsTheFiles", Moment::kLock, Block::kFullDisk, false},
    {"LockInAReadOnlyFolderCopiesIntoTheProgramsFolder", Moment::kLock, Block::kReadOnlyFolder,
     true},
    {"CloseOnAFullDiskCopiesIntoTheProgramsFolder", Moment::kClose, Block::kFullDisk, true},
    {"CloseInAReadOnlyFolderWithNowhereToCopyHoldsTheFiles", Moment::kClose,
     Block::kReadOnlyFolder, false},
    {"ExitOnAFullDiskWithNowhereToCopyAsksFirst", Moment::kExit, Block::kFullDisk, false},
    {"ExitInAReadOnlyFolderCopiesAndSaysItAtTheNextStart", Moment::kExit, Block::kReadOnlyFolder,
     true},
};

class KeptCopyWindowTest : public DiskFaultTest {
 protected:
  // The program lets go of what it holds on the medium before the medium
  // goes.
  void TearDown() override {
    if (medium_ != nullptr && medium_->mounted()) {
      medium_->SetReadOnly(false);
      ExitTheProgram();
    }
    medium_.reset();
    DiskFaultTest::TearDown();
  }

  std::string Folder() const { return Path("vaults"); }

  // Puts the database's folder on a medium that turns read-only at the
  // test's word (FolderReadOnly), under the folder and files the program
  // holds open. False where FUSE cannot be mounted: WhyNoMedium() says why.
  bool FolderOnAMedium() {
    medium_ = std::make_unique<SameInodeMount>(Path("medium"), Folder());
    return medium_->mounted();
  }
  std::string WhyNoMedium() const { return medium_->why(); }
  // Every change on the folder's medium refused with EROFS from now
  // (true), or let through again (false).
  ::testing::AssertionResult FolderReadOnly(bool read_only) {
    if (medium_ == nullptr || !medium_->mounted()) {
      return ::testing::AssertionFailure() << "the folder is not on a medium of its own";
    }
    if (!medium_->SetReadOnly(read_only)) return ::testing::AssertionFailure() << medium_->why();
    return ::testing::AssertionSuccess();
  }
  std::string KeptFolder() const { return Tulmora() + "/kept"; }
  std::string Index() const { return path_.substr(0, path_.size() - 4) + ".ehx"; }

  // Makes the database (Alpha) in the folder, opens it, takes a copy of
  // the pair, saves Beta through the Add dialog and renames the copy over
  // the pair, as a file-sync program does.
  CryptDBDocument* OpenSaveBetaAndReplace() {
    path_ = Folder() + "/vault.ehd";
    doctest::CreateDatabase(path_, key_, Samples({"Alpha"}));
    CryptDBDocument* document = Open(path_, key_);
    if (document == nullptr) return nullptr;
    fs::copy_file(path_, Path("older.ehd"));
    fs::copy_file(Index(), Path("older.ehx"));
    EXPECT_TRUE(AddThroughTheDialog("Beta"));
    fs::copy_file(Path("older.ehd"), Folder() + "/older.ehd");
    fs::copy_file(Path("older.ehx"), Folder() + "/older.ehx");
    EXPECT_EQ(std::rename((Folder() + "/older.ehd").c_str(), path_.c_str()), 0);
    EXPECT_EQ(std::rename((Folder() + "/older.ehx").c_str(), Index().c_str()), 0);
    return document;
  }

  // The copies kept, in the database's folder and in the program's own.
  std::vector<std::string> Copies() const {
    std::vector<std::string> found;
    for (const std::string& folder : {Folder(), KeptFolder()}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("-kept-") != std::string::npos) found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // The lines of the notes file of the given kind ("start", "unlock").
  std::vector<std::string> Notes(const std::string& kind) const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(ReadText(Tulmora() + "/database_notes.txt"))) {
      if (line.rfind(kind + "\t", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  // The first box whose text holds part, or "".
  std::string BoxWith(const std::string& part) const {
    for (const wxString& m : answers_.Messages()) {
      const std::string text = m.utf8_string();
      if (text.find(part) != std::string::npos) return text;
    }
    return std::string();
  }

 private:
  std::unique_ptr<SameInodeMount> medium_;
};

class KeptCopyMomentTest : public KeptCopyWindowTest,
                           public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptCopyMomentTest, NothingAcknowledgedIsLostAndEveryCopyIsSaid) {
  const KeptCase& c = GetParam();
  const bool full = c.block == Block::kFullDisk;
  std::unique_ptr<Mount> small;
  if (full) {
    small = std::make_unique<Mount>(Mount::Tmpfs(Folder(), "16m"));
    if (!small->mounted()) GTEST_SKIP() << "this user may not mount a tmpfs (" << small->why() << ")";
  } else if (!FolderOnAMedium()) {
    GTEST_SKIP() << WhyNoMedium();
  }
  fs::create_directories(KeptFolder());
  CryptDBDocument* document = OpenSaveBetaAndReplace();
  ASSERT_NE(document, nullptr);

  // Nothing can be written beside it; perhaps not in the program's folder.
  std::unique_ptr<Mount> read_only_kept;
  if (full) {
    FillDisk(Folder());
  } else {
    ASSERT_TRUE(FolderReadOnly(true));
  }
  if (!c.fallback_writable) {
    read_only_kept = std::make_unique<Mount>(KeptFolder(), KeptFolder(), nullptr, MS_BIND, nullptr);
    ASSERT_TRUE(read_only_kept->mounted() && read_only_kept->RemountReadOnly());
  }
  const std::string cause = full ? "the disk is full" : "the file system is read-only";
  const std::string no_copy = "could not be kept as a copy: Cannot write the copy " + Folder() +
                              "/vault-kept-";
  const std::string in_kept = "is kept as " + KeptFolder() + "/vault-kept-";
  answers_.Reset();

  switch (c.moment) {
    case Moment::kAdd: {
      // Add Record: the command's check of the files tells, and asks
      // whether to reload (no).
      answers_.Queue(wxID_NO);
      Command(kCmdAddRecord);
      uitest::Settle();
      EXPECT_FALSE(TheAddPanel()->IsShown());
      const std::string told = BoxWith("was replaced by another program");
      ASSERT_FALSE(told.empty()) << answers_.Describe();
      if (c.fallback_writable) {
        EXPECT_NE(told.find(in_kept), std::string::npos) << told;
      } else {
        EXPECT_NE(told.find(no_copy), std::string::npos) << told;
        EXPECT_NE(told.find(cause + "; Cannot write the copy " + KeptFolder() + "/vault-kept-"),
                  std::string::npos)
            << told;
        EXPECT_NE(told.find("the file system is read-only. This program keeps its files open"),
                  std::string::npos)
            << told;
      }
      answers_.Reset();
      Command(kCmdLock);
      break;
    }
    case Moment::kLock:
      Command(kCmdLock);
      break;
    case Moment::kClose:
      document->Close(true);
      break;
    case Moment::kExit:
      if (!c.fallback_writable) {
        // Asked first; tried again while nothing can be written, then again
        // once the program's folder can be written: the copy goes there.
        answers_.Queue([&](wxDialog* d) {
          const std::string asked = static_cast<wxMessageDialog*>(d)->GetMessage().utf8_string();
          EXPECT_NE(asked.find(path_ + ": Cannot write the copy"), std::string::npos) << asked;
          EXPECT_NE(asked.find(cause), std::string::npos) << asked;
          EXPECT_NE(asked.find("If it ends now, every change it saved in them that the files now "
                               "at their paths lack is lost."),
                    std::string::npos)
              << asked;
          return static_cast<int>(wxID_YES);
        });
        answers_.Queue([&](wxDialog*) {
          read_only_kept.reset();
          return static_cast<int>(wxID_YES);
        });
      }
      Command(kCmdExit);
      ASSERT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }));
      uitest::Settle();
      break;
  }
  if (c.moment != Moment::kExit) {
    ASSERT_TRUE(uitest::WaitUntil([this] {
      return TheOpenDocumentList().empty() && !BoxWith("closed without writing").empty();
    })) << answers_.Describe();
    const std::string told = BoxWith("closed without writing");
    EXPECT_NE(told.find("was replaced by another program"), std::string::npos) << told;
    if (c.fallback_writable) {
      EXPECT_NE(told.find(in_kept), std::string::npos) << told;
      EXPECT_EQ(HeldDatabaseCount(), 0u);
    } else {
      // Held: the files stay open (their key is gone), a note waits for
      // the next start in case the program ends unasked, and the copy is
      // written once it can be.
      EXPECT_NE(told.find("It could not be kept as a copy: Cannot write the copy"),
                std::string::npos)
          << told;
      EXPECT_NE(told.find("This program keeps its files open"), std::string::npos) << told;
      EXPECT_EQ(HeldDatabaseCount(), 1u);
      ASSERT_EQ(Notes("start").size(), 1u);
      // One sentence after another, the time where it belongs.
      EXPECT_NE(Notes("start")[0].find("When this program ended, it still held the database " +
                                       path_ + " as it had it open; at "),
                std::string::npos)
          << Notes("start")[0];
      EXPECT_NE(Notes("start")[0].find(" it had found that another program changed its files. "
                                       "The database file " + path_ + " was replaced by another "
                                       "program since this program opened it (a file-sync "
                                       "program may do this). No copy of it could be written: "
                                       "Cannot write the copy "),
                std::string::npos)
          << Notes("start")[0];
      answers_.Reset();
      if (full) fs::remove(Folder() + "/filler");
      if (!full) {
        ASSERT_TRUE(FolderReadOnly(false));
      }
      read_only_kept.reset();
      ASSERT_TRUE(uitest::WaitUntil([this] { return !BoxWith("is now kept as").empty(); }))
          << answers_.Describe();
      EXPECT_EQ(HeldDatabaseCount(), 0u);
      EXPECT_TRUE(Notes("start").empty());
    }
  } else {
    // Ended: the copy made while it ended is said at the next start.
    const std::vector<std::string> notes = Notes("start");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("When this program ended, it had the database " + path_ + " open; at "),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find(" it had found that another program changed its files. The database "
                            "file " + path_ + " was replaced"),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find(in_kept), std::string::npos) << notes[0];
  }

  // Beta, acknowledged before the replacement, is in the one copy kept;
  // the file at the path is as the other program left it.
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 2u);  // the .ehd and its .ehx
  std::string kept;
  for (const std::string& p : copies) {
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".ehd") == 0) kept = p;
  }
  EXPECT_EQ(doctest::ReadField(kept, key_, "Beta", 1), "Beta user");
  EXPECT_EQ(doctest::ReadField(kept, key_, "Alpha", 1), "Alpha user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Beta", 1), "<not found>");
}

INSTANTIATE_TEST_SUITE_P(Moments, KeptCopyMomentTest, ::testing::ValuesIn(kKeptCases),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                           return std::string(info.param.name);
                         });

// --- every change under the open database, at every moment ------------------

// After Beta was saved (acknowledged), another program changes the open
// database's files one way or another; a copy can be written beside it,
// only in the program's own folder, or nowhere for now; the program goes
// on (the next command asks, No), is locked, ends, or is killed while the
// question shows or after it. Each row: Beta is in the files at the path,
// in a kept copy or in a kept journal (which, laid over the files as they
// were when it began, gives it), and what the user is told, now or at the
// next start, names where.
enum class Changed {
  kRenamedOver,     // an older copy renamed over both files
  kRemoved,         // both files removed
  kTruncated,       // the data file cut short in place to the older size
  kGrown,           // bytes appended to the data file
  kEarlierState,    // the older copy written into both files in place
  kForeignBytes,    // another writer's bytes written over both in place
  kOtherDatabase,   // another database written into both in place
};
enum class Place {
  kWritable,        // beside the database
  kFullBeside,      // the disk beside it full: the program's own folder
  kReadOnlyBeside,  // its folder read-only: the program's own folder
  kNowhere,         // its folder and the program's own read-only, for now
};
enum class Then { kGoesOn, kLock, kExit, kKillAtQuestion, kKillAfter };

struct ChangeRow {
  const char* name;
  Changed changed;
  Place place;
  Then then;
  // Where Beta is: "path", "copy" or "journal".
  const char* beta_in;
};

const ChangeRow kChangeRows[] = {
    {"RenamedOverGoesOn", Changed::kRenamedOver, Place::kWritable, Then::kGoesOn, "copy"},
    {"RenamedOverNowhereGoesOnAndIsCopiedOnceItCan", Changed::kRenamedOver, Place::kNowhere,
     Then::kGoesOn, "copy"},
    {"RenamedOverKilledAtTheQuestion", Changed::kRenamedOver, Place::kWritable,
     Then::kKillAtQuestion, "copy"},
    {"RemovedFullDiskLock", Changed::kRemoved, Place::kFullBeside, Then::kLock, "copy"},
    {"RemovedExit", Changed::kRemoved, Place::kWritable, Then::kExit, "copy"},
    {"TruncatedGoesOn", Changed::kTruncated, Place::kWritable, Then::kGoesOn, "copy"},
    {"TruncatedNowhereExitAsksAndCopies", Changed::kTruncated, Place::kNowhere, Then::kExit,
     "copy"},
    {"TruncatedKilledAtTheQuestion", Changed::kTruncated, Place::kReadOnlyBeside,
     Then::kKillAtQuestion, "copy"},
    {"GrownLock", Changed::kGrown, Place::kWritable, Then::kLock, "path"},
    {"EarlierStateKilledAfterTheQuestion", Changed::kEarlierState, Place::kReadOnlyBeside,
     Then::kKillAfter, "copy"},
    {"ForeignBytesGoesOn", Changed::kForeignBytes, Place::kWritable, Then::kGoesOn, "journal"},
    {"ForeignBytesKilledAtTheQuestion", Changed::kForeignBytes, Place::kFullBeside,
     Then::kKillAtQuestion, "journal"},
    {"ForeignBytesNowhereLockHoldsThenKeepsTheJournal", Changed::kForeignBytes, Place::kNowhere,
     Then::kLock, "journal"},
    {"ForeignBytesNowhereGoesOnAndKeepsTheJournalOnceItCan", Changed::kForeignBytes,
     Place::kNowhere, Then::kGoesOn, "journal"},
    {"OtherDatabaseLock", Changed::kOtherDatabase, Place::kFullBeside, Then::kLock, "copy"},
};

class ChangedFilesRowTest : public KeptCopyWindowTest,
                            public ::testing::WithParamInterface<ChangeRow> {
 protected:
  // Writes bytes over the file in place (same inode), cut to their size.
  static void WriteInPlace(const std::string& file, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(bytes.size())), 0);
  }

  // What the next start shows of the notes file's text as it was: the
  // notes are made those of a run that has ended, as after a kill.
  std::vector<std::string> NextStart(const std::string& notes) {
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    std::string text;
    for (const std::string& line : Lines(notes)) {
      const std::size_t tab = line.find('\t');
      const std::size_t dash = line.find('-', tab);
      if (line.rfind("start\t", 0) != 0 || dash == std::string::npos) continue;
      text += "start\t" + std::to_string(ended) + line.substr(dash) + "\n";
    }
    WriteText(Tulmora() + "/database_notes.txt", text, 0600);
    answers_.Reset();
    ShowStartNotes(nullptr);
    std::vector<std::string> shown;
    for (const wxString& m : answers_.Messages()) shown.push_back(m.utf8_string());
    return shown;
  }
};

TEST_P(ChangedFilesRowTest, EveryAcknowledgedRecordIsKeptAndWhereIsSaid) {
  const ChangeRow& row = GetParam();
  const bool read_only_beside = row.place == Place::kReadOnlyBeside || row.place == Place::kNowhere;
  std::unique_ptr<Mount> small;
  if (row.place == Place::kFullBeside) {
    small = std::make_unique<Mount>(Mount::Tmpfs(Folder(), "16m"));
    if (!small->mounted()) GTEST_SKIP() << "this user may not mount a tmpfs (" << small->why() << ")";
  } else if (read_only_beside) {
    if (!FolderOnAMedium()) GTEST_SKIP() << WhyNoMedium();
  } else {
    fs::create_directories(Folder());
  }
  fs::create_directories(KeptFolder());
  path_ = Folder() + "/vault.ehd";
  doctest::CreateDatabase(path_, key_, Samples({"Alpha"}));
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  // The pair as the journal of this program's saves starts from it, and an
  // older copy of it (Alpha only).
  fs::copy_file(path_, Path("start.ehd"));
  fs::copy_file(Index(), Path("start.ehx"));
  ASSERT_TRUE(AddThroughTheDialog("Beta"));

  switch (row.changed) {
    case Changed::kRenamedOver:
      fs::copy_file(Path("start.ehd"), Folder() + "/older.ehd");
      fs::copy_file(Path("start.ehx"), Folder() + "/older.ehx");
      ASSERT_EQ(std::rename((Folder() + "/older.ehd").c_str(), path_.c_str()), 0);
      ASSERT_EQ(std::rename((Folder() + "/older.ehx").c_str(), Index().c_str()), 0);
      break;
    case Changed::kRemoved:
      ASSERT_EQ(unlink(path_.c_str()), 0);
      ASSERT_EQ(unlink(Index().c_str()), 0);
      break;
    case Changed::kTruncated:
      ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(fs::file_size(Path("start.ehd")))), 0);
      break;
    case Changed::kGrown: {
      std::ofstream out(path_, std::ios::binary | std::ios::app);
      out << std::string(1000, 'Z');
      break;
    }
    case Changed::kEarlierState:
      WriteInPlace(path_, ReadText(Path("start.ehd")));
      WriteInPlace(Index(), ReadText(Path("start.ehx")));
      break;
    case Changed::kForeignBytes: {
      std::string data(fs::file_size(path_), '\0');
      std::string index(fs::file_size(Index()), '\0');
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
      for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<char>(i * 5 + 1);
      WriteInPlace(path_, data);
      WriteInPlace(Index(), index);
      break;
    }
    case Changed::kOtherDatabase:
      doctest::CreateDatabase(Path("other.ehd"), key_, Samples({"Other"}));
      WriteInPlace(path_, ReadText(Path("other.ehd")));
      WriteInPlace(Index(), ReadText(Path("other.ehx")));
      break;
  }

  std::unique_ptr<Mount> read_only_kept;
  if (row.place == Place::kFullBeside) FillDisk(Folder());
  if (read_only_beside) {
    ASSERT_TRUE(FolderReadOnly(true));
  }
  if (row.place == Place::kNowhere) {
    read_only_kept = std::make_unique<Mount>(KeptFolder(), KeptFolder(), nullptr, MS_BIND, nullptr);
    ASSERT_TRUE(read_only_kept->mounted() && read_only_kept->RemountReadOnly());
  }
  auto make_room = [&] {
    if (read_only_beside) {
      EXPECT_TRUE(FolderReadOnly(false));
    }
    read_only_kept.reset();
  };
  const std::string notes_file = Tulmora() + "/database_notes.txt";
  const bool stops = row.changed != Changed::kGrown;
  answers_.Reset();

  std::string told;        // what the user was told while the program ran
  std::string notes_left;  // the notes file as a kill would leave it
  bool killed = false;
  switch (row.then) {
    case Then::kGoesOn:
    case Then::kKillAtQuestion:
    case Then::kKillAfter:
      // The next command finds the change and asks whether to reload: No.
      answers_.Queue([&](wxDialog* d) {
        told = static_cast<wxMessageDialog*>(d)->GetMessage().utf8_string();
        // The note for the next start is kept before the question shows.
        notes_left = ReadText(notes_file);
        return static_cast<int>(wxID_NO);
      });
      Command(kCmdAddRecord);
      uitest::Settle();
      ASSERT_FALSE(told.empty()) << answers_.Describe();
      EXPECT_NE(told.find("Nothing more is written to it."), std::string::npos) << told;
      ASSERT_TRUE(IsOpenDocument(document));
      if (row.then == Then::kKillAfter) notes_left = ReadText(notes_file);
      killed = row.then != Then::kGoesOn;
      if (row.then == Then::kGoesOn && row.place == Place::kNowhere) {
        // Said: no copy yet; the files stay open, and the copy is written
        // while the document stays open, once it can be, and said.
        EXPECT_NE(told.find("This program keeps its files open"), std::string::npos) << told;
        ASSERT_EQ(Notes("start").size(), 1u);
        answers_.Reset();
        make_room();
        ASSERT_TRUE(uitest::WaitUntil([this] { return !BoxWith("is now kept as").empty(); }))
            << answers_.Describe();
        told = BoxWith("is now kept as");
        EXPECT_TRUE(IsOpenDocument(document));
        // The copy written by the retry is said once in the status window.
        const std::string status = StatusText();
        int said = 0;
        for (std::size_t at = 0, end; at < status.size(); at = end + 1) {
          end = status.find('\n', at);
          if (end == std::string::npos) end = status.size();
          const std::string line = status.substr(at, end - at);
          if (line.find("is kept as ") != std::string::npos ||
              line.find("is now kept as ") != std::string::npos) {
            ++said;
          }
        }
        EXPECT_EQ(said, 1) << status;
      }
      break;
    case Then::kLock:
      Command(kCmdLock);
      ASSERT_TRUE(uitest::WaitUntil([this, stops] {
        return TheOpenDocumentList().empty() && (!stops || !BoxWith("closed without writing").empty());
      })) << answers_.Describe();
      told = BoxWith("closed without writing");
      if (row.place == Place::kNowhere) {
        EXPECT_EQ(HeldDatabaseCount(), 1u);
        answers_.Reset();
        make_room();
        ASSERT_TRUE(uitest::WaitUntil([this] { return !BoxWith("is now kept as").empty(); }))
            << answers_.Describe();
        told = BoxWith("is now kept as");
      }
      break;
    case Then::kExit:
      if (row.place == Place::kNowhere) {
        answers_.Queue([&](wxDialog*) {
          make_room();
          return static_cast<int>(wxID_YES);  // Try again
        });
      }
      Command(kCmdExit);
      ASSERT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }));
      uitest::Settle();
      notes_left = ReadText(notes_file);
      break;
  }
  make_room();
  EXPECT_EQ(HeldDatabaseCount(), 0u);

  // Where Beta is.
  std::string holder;
  std::string copy, journal;
  for (const std::string& p : Copies()) {
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".ehd") == 0) copy = p;
    if (p.size() > 8 && p.compare(p.size() - 8, 8, ".ehd.jnl") == 0) journal = p;
  }
  const std::string beta_in = row.beta_in;
  if (beta_in == "path") {
    EXPECT_EQ(doctest::ReadField(path_, key_, "Beta", 1), "Beta user");
    EXPECT_TRUE(Copies().empty());
  } else if (beta_in == "copy") {
    ASSERT_FALSE(copy.empty()) << "no kept copy";
    EXPECT_TRUE(journal.empty()) << journal;
    EXPECT_EQ(doctest::ReadField(copy, key_, "Beta", 1), "Beta user");
    EXPECT_EQ(doctest::ReadField(copy, key_, "Alpha", 1), "Alpha user");
    holder = copy;
  } else {
    ASSERT_FALSE(journal.empty()) << "no kept journal";
    EXPECT_TRUE(copy.empty()) << copy;
    // Laid over the files as they were when its first save began, the
    // journal gives Beta.
    const std::string replay = Path("replay");
    fs::create_directories(replay);
    fs::copy_file(Path("start.ehd"), replay + "/vault.ehd");
    fs::copy_file(Path("start.ehx"), replay + "/vault.ehx");
    fs::copy_file(journal, replay + "/vault.ehd.jnl");
    UString text;
    EXPECT_EQ(RecoverInterruptedSave((replay + "/vault.ehd").c_str(), text), 0) << text.c_str();
    EXPECT_EQ(doctest::ReadField(replay + "/vault.ehd", key_, "Beta", 1), "Beta user");
    holder = journal;
    if (!killed && row.then != Then::kExit) {
      EXPECT_NE(told.find("cannot be rebuilt: another program's bytes now cover parts of " + path_),
                std::string::npos)
          << told;
    }
  }

  // Beside the database where it could be written there (at once, or once
  // room was made), else in the program's own folder.
  if (!holder.empty()) {
    const bool beside = row.place == Place::kWritable || row.place == Place::kNowhere;
    EXPECT_EQ(holder.rfind((beside ? Folder() : KeptFolder()) + "/", 0), 0u) << holder;
  }

  // What is said, and where.
  if (!holder.empty() && !killed && row.then != Then::kExit) {
    EXPECT_NE(told.find(holder), std::string::npos) << told;
    // The user has seen it: nothing is left for the next start.
    EXPECT_TRUE(Notes("start").empty()) << ReadText(notes_file);
  }
  if (killed || row.then == Then::kExit) {
    const std::vector<std::string> shown = NextStart(notes_left);
    std::string said;
    for (const std::string& box : shown) said += box;
    if (row.then == Then::kKillAfter) {
      // The user saw where the copy is before the kill: the next start has
      // nothing more to say.
      EXPECT_TRUE(shown.empty()) << said;
    } else {
      ASSERT_EQ(shown.size(), 1u) << said;
      EXPECT_EQ(said.rfind("When this program ended, it had the database " + path_ + " open; at ",
                           0),
                0u)
          << said;
      EXPECT_NE(said.find(" it had found that another program changed its files. The database "
                          "file " + path_),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(holder), std::string::npos) << said;
      EXPECT_EQ(said.find(". ("), std::string::npos) << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangedFilesRowTest, ::testing::ValuesIn(kChangeRows),
                         [](const ::testing::TestParamInfo<ChangeRow>& info) {
                           return std::string(info.param.name);
                         });

// A save refused because the files were taken after the command's own
// look at them (a file-sync program renaming between the look and the
// save): the copy is kept and the note for the next start names it before
// the box that says the change could not be saved shows.
TEST_F(KeptCopyWindowTest, ASaveRefusedForTakenFilesKeepsTheCopyBeforeItsBox) {
  fs::create_directories(Folder());
  CryptDBDocument* document = OpenSaveBetaAndReplace();
  ASSERT_NE(document, nullptr);
  gxDatabase* data = document->Database()->DataFile();
  std::string notes_at_box;
  answers_.Reset();
  answers_.Queue([&](wxDialog*) {
    notes_at_box = ReadText(Tulmora() + "/database_notes.txt");
    return static_cast<int>(wxID_OK);
  });
  BeginDatabaseSave(data);
  EXPECT_EQ(EndSaveAndReport(data), -1);
  ASSERT_FALSE(BoxWith("The change could not be saved").empty()) << answers_.Describe();
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 2u);
  std::string kept;
  for (const std::string& p : copies) {
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".ehd") == 0) kept = p;
  }
  EXPECT_EQ(doctest::ReadField(kept, key_, "Beta", 1), "Beta user");
  EXPECT_NE(notes_at_box.find("start\t"), std::string::npos) << notes_at_box;
  EXPECT_NE(notes_at_box.find("is kept as " + kept), std::string::npos) << notes_at_box;
}

// Held files go only at the user's word: Exit asks, "Do not end" keeps the
// program and the files, "End and lose them" ends without them and leaves
// no note behind.
TEST_F(KeptCopyWindowTest, HeldFilesAreLetGoOnlyAtTheUsersWord) {
  if (!FolderOnAMedium()) GTEST_SKIP() << WhyNoMedium();
  fs::create_directories(KeptFolder());
  CryptDBDocument* document = OpenSaveBetaAndReplace();
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(FolderReadOnly(true));
  Mount read_only_kept(KeptFolder(), KeptFolder(), nullptr, MS_BIND, nullptr);
  ASSERT_TRUE(read_only_kept.mounted() && read_only_kept.RemountReadOnly());
  Command(kCmdLock);
  ASSERT_TRUE(uitest::WaitUntil([this] { return !BoxWith("closed without writing").empty(); }));
  ASSERT_EQ(HeldDatabaseCount(), 1u);

  answers_.Reset();
  answers_.Queue(wxID_CANCEL);
  Command(kCmdExit);
  uitest::Settle();
  ASSERT_NE(TheMainFrame(), nullptr) << "the program ended unasked";
  EXPECT_EQ(HeldDatabaseCount(), 1u);
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();

  answers_.Reset();
  answers_.Queue(wxID_NO);  // "End and lose them"
  Command(kCmdExit);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }));
  EXPECT_EQ(HeldDatabaseCount(), 0u);
  EXPECT_TRUE(Copies().empty());
  EXPECT_TRUE(Notes("start").empty());
}

// A document still open whose files were taken, with nowhere to copy
// them: Exit asks, and "End and lose them" ends without them; the note
// kept since the change was found goes, the user having been told.
TEST_F(KeptCopyWindowTest, AnOpenDocumentLetGoAtExitLeavesNoNote) {
  if (!FolderOnAMedium()) GTEST_SKIP() << WhyNoMedium();
  fs::create_directories(KeptFolder());
  ASSERT_NE(OpenSaveBetaAndReplace(), nullptr);
  ASSERT_TRUE(FolderReadOnly(true));
  Mount read_only_kept(KeptFolder(), KeptFolder(), nullptr, MS_BIND, nullptr);
  ASSERT_TRUE(read_only_kept.mounted() && read_only_kept.RemountReadOnly());
  answers_.Reset();
  std::vector<std::string> notes_when_asked;
  answers_.Queue([&](wxDialog*) {
    notes_when_asked = Notes("start");
    return static_cast<int>(wxID_NO);  // "End and lose them"
  });
  Command(kCmdExit);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }));
  uitest::Settle();
  // While asked, a kill would have left the note saying what was lost.
  ASSERT_EQ(notes_when_asked.size(), 1u);
  EXPECT_NE(notes_when_asked[0].find("No copy of the database as this program had it open could "
                                     "be written"),
            std::string::npos)
      << notes_when_asked[0];
  EXPECT_TRUE(Copies().empty());
  EXPECT_TRUE(Notes("start").empty());
}

// --- a write-back that failed, and a folder that cannot be written ------------

// A change saved in the journal whose pages could not be written into the
// database files, opened again while its folder is read-only: when part of
// it reached the files (the index, not the data file) the database cannot
// open without the rest, and one box says so and why; when none of it did,
// it opens read-only without the change, as the box says. Once the folder
// can be written, the change is there.
struct ReopenCase {
  const char* name;
  bool index_fails_too;  // no page of the change reached the files
};

const ReopenCase kReopenCases[] = {
    {"PartWrittenBackCannotOpenUntilWritable", false},
    {"NothingWrittenBackOpensReadOnlyWithoutTheChange", true},
};

class WriteBackReopenTest : public DiskFaultTest,
                            public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(WriteBackReopenTest, TheReopenDoesWhatItsBoxSaysAndSaysItOnce) {
  const ReopenCase& c = GetParam();
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(AddThroughTheDialog("Warm"));
  const std::string index = path_.substr(0, path_.size() - 4) + ".ehx";
  std::vector<std::string> failing = {path_};
  if (c.index_fails_too) failing.push_back(index);
  ArmFault(failing, gxFileFaultWrite, EPERM);
  answers_.Reset();
  ASSERT_TRUE(AddThroughTheDialog("Charlie"));  // saved, in the journal
  EXPECT_FALSE(answers_.Messages().empty());
  document->Close(true);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  uitest::Settle();
  DisarmFault();
  ASSERT_TRUE(IsJournalFile((path_ + ".jnl").c_str()));

  {
    Mount read_only(Docs(), Docs(), nullptr, MS_BIND, nullptr);
    if (!read_only.mounted()) GTEST_SKIP() << "this user may not mount (" << read_only.why() << ")";
    ASSERT_TRUE(read_only.RemountReadOnly()) << read_only.why();
    answers_.Reset();
    CryptDBDocument* again = Open(path_, key_);
    const std::vector<wxString> boxes = answers_.Messages();
    ASSERT_EQ(boxes.size(), 1u) << answers_.Describe();
    const std::string told = boxes[0].utf8_string();
    EXPECT_EQ(told.rfind("The database " + path_ + " has saved changes that are not yet written "
                         "into it.",
                         0),
              0u)
        << told;
    EXPECT_NE(told.find(path_ + " cannot be written: the file system is read-only"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("tampered"), std::string::npos) << told;
    if (c.index_fails_too) {
      ASSERT_NE(again, nullptr);
      EXPECT_NE(told.find("Until then the database opens read-only, without those changes."),
                std::string::npos)
          << told;
      EXPECT_EQ(again->grid_frame->definition.writable, 0);
      const std::vector<std::string> titles = GridTitles(again);
      EXPECT_TRUE(Has(titles, "Warm"));
      EXPECT_FALSE(Has(titles, "Charlie"));
      again->Close(true);
      ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
      uitest::Settle();
    } else {
      EXPECT_EQ(again, nullptr);
      EXPECT_NE(told.find("The database cannot be opened until its files and the journal can be "
                          "written"),
                std::string::npos)
          << told;
      EXPECT_EQ(told.find("opens read-only"), std::string::npos) << told;
    }
  }
  // Writable again: the change is written in and there.
  answers_.Reset();
  const std::vector<std::string> titles = TitlesAfterReopening();
  EXPECT_TRUE(Has(titles, "Warm"));
  EXPECT_TRUE(Has(titles, "Charlie"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteBackReopenTest, ::testing::ValuesIn(kReopenCases),
                         [](const ::testing::TestParamInfo<ReopenCase>& info) {
                           return std::string(info.param.name);
                         });

// --- read-only, and why ---------------------------------------------------------

// A database another program has open, and one whose folder cannot be
// written, open read-only: the box at the open says so and why, Add, Edit
// and Delete refuse with that reason, and a key typed into a cell is
// refused with it too (no editor opens, nothing typed is dropped unsaid).
enum class ReadOnlyCause { kSecondInstance, kReadOnlyFolder };

struct ReadOnlyCase {
  const char* name;
  ReadOnlyCause cause;
  const char* reason;
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"AnotherProgramHasItOpen", ReadOnlyCause::kSecondInstance, "another program has it open"},
    {"ItsFolderCannotBeWritten", ReadOnlyCause::kReadOnlyFolder,
     "its files cannot be written here: the file system is read-only"},
};

class ReadOnlyReasonTest : public DiskFaultTest,
                           public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyReasonTest, SaysWhyAtTheOpenAndAtEveryRefusal) {
  const ReadOnlyCase& c = GetParam();
  savetest::LockHolderChild other;
  std::unique_ptr<Mount> read_only;
  if (c.cause == ReadOnlyCause::kSecondInstance) {
    char reply = 0;
    other.Start(path_, &reply);
    ASSERT_EQ(reply, 'y');
  } else {
    read_only = std::make_unique<Mount>(Docs(), Docs(), nullptr, MS_BIND, nullptr);
    if (!read_only->mounted()) GTEST_SKIP() << "this user may not mount (" << read_only->why() << ")";
    ASSERT_TRUE(read_only->RemountReadOnly()) << read_only->why();
  }
  answers_.Reset();
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->grid_frame->definition.writable, 0);
  ASSERT_EQ(answers_.Messages().size(), 1u) << answers_.Describe();
  EXPECT_EQ(answers_.Messages()[0].utf8_string(),
            "The database " + path_ + " is opened read-only, because " + c.reason +
                ". Its records can be read, copied, printed and exported, but not changed.");

  const std::string refusal = "The database " + path_ + " is open read-only, because " +
                              c.reason + ". This change cannot be saved.";
  wxGrid* grid = document->grid_frame->grid;
  grid->SetGridCursor(0, 0);
  for (const int command : {kCmdAddRecord, kCmdEditRecord, kCmdDeleteRecord}) {
    SCOPED_TRACE(command);
    answers_.Reset();
    Command(command);
    uitest::Settle();
    ASSERT_EQ(answers_.Messages().size(), 1u) << answers_.Describe();
    EXPECT_EQ(answers_.Messages()[0].utf8_string(), refusal);
  }

  // A key typed into a cell: the editor does not open, the box says why.
  answers_.Reset();
  grid->SetGridCursor(0, 1);
  grid->EnableCellEditControl();
  ASSERT_TRUE(uitest::WaitUntil([this] { return !answers_.Messages().empty(); }))
      << "the edit was refused without a word";
  EXPECT_FALSE(grid->IsCellEditControlShown());
  EXPECT_EQ(answers_.Messages()[0].utf8_string(), refusal);
  EXPECT_EQ(grid->GetCellValue(0, 1), "Alpha user");
  EXPECT_EQ(GridTitles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  document->Close(true);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Causes, ReadOnlyReasonTest, ::testing::ValuesIn(kReadOnlyCases),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
                           return std::string(info.param.name);
                         });

// --- creating where nothing can be written ------------------------------------

// New Database in a folder on a full disk, on a disk with room for the
// files' headers but not for the rest of the new database, and in a
// read-only folder: the box names the cause, and nothing is left behind.
enum class CreateBlock { kFullDisk, kRoomForHeadersOnly, kReadOnlyFolder };

struct CreateCase {
  const char* name;
  CreateBlock block;
  const char* cause;
};

const CreateCase kCreateCases[] = {
    {"OnAFullDisk", CreateBlock::kFullDisk, "the disk is full"},
    {"WithRoomForItsHeadersOnly", CreateBlock::kRoomForHeadersOnly, "the disk is full"},
    {"InAReadOnlyFolder", CreateBlock::kReadOnlyFolder, "the file system is read-only"},
};

class CreateCauseTest : public DiskFaultTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateCauseTest, TheBoxNamesTheCause) {
  const CreateCase& c = GetParam();
  const std::string folder = Path("new");
  const bool read_only = c.block == CreateBlock::kReadOnlyFolder;
  std::unique_ptr<Mount> mount;
  if (!read_only) {
    mount = std::make_unique<Mount>(Mount::Tmpfs(folder, "1m"));
  } else {
    fs::create_directories(folder);
    mount = std::make_unique<Mount>(folder, folder, nullptr, MS_BIND, nullptr);
  }
  if (!mount->mounted()) GTEST_SKIP() << "this user may not mount (" << mount->why() << ")";
  if (!read_only) {
    FillDisk(folder);
    // Room for the two files' headers, not for the data file's static area.
    if (c.block == CreateBlock::kRoomForHeadersOnly) {
      fs::resize_file(folder + "/filler", fs::file_size(folder + "/filler") - 32768);
    }
  } else {
    ASSERT_TRUE(mount->RemountReadOnly()) << mount->why();
  }
  answers_.Reset();
  SecureBuffer credential;
  const std::string password = "a long enough password";
  credential.Append(password.data(), static_cast<std::uint32_t>(password.size()));
  EXPECT_EQ(CreateDatabaseDocument(frame_, (folder + "/NewOne.ehd").c_str(), "NewOne", credential),
            nullptr);
  uitest::Settle();
  // One box for one failure, naming its cause.
  ASSERT_EQ(answers_.Messages().size(), 1u) << answers_.Describe();
  EXPECT_NE(answers_.Messages()[0].utf8_string().find(c.cause), std::string::npos)
      << answers_.Describe();
  // Nothing of the create stays, not even its lock file.
  for (const char* made : {"/NewOne.ehd", "/NewOne.ehx", "/NewOne.ehd.lock", "/NewOne.ehd.jnl"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + made))) << made;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, CreateCauseTest, ::testing::ValuesIn(kCreateCases),
                         [](const ::testing::TestParamInfo<CreateCase>& info) {
                           return std::string(info.param.name);
                         });

// --- a file that grew ------------------------------------------------------------

// Bytes another program appended past the end of the database are not part
// of it; the next record is written where the database ends, over them:
// the user is told before, once, and the change is saved.
TEST_F(DiskFaultTest, AFileThatGrewIsToldBeforeItsNewBytesAreWrittenOver) {
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr);
  const std::size_t size = ReadAll(path_).size();
  std::vector<unsigned char> tail(4096, 0x5A);
  {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  ASSERT_EQ(ReadAll(path_).size(), size + tail.size());
  answers_.Reset();
  ASSERT_TRUE(AddThroughTheDialog("Charlie"));
  std::vector<std::string> grew;
  for (const wxString& m : answers_.Messages()) {
    if (m.utf8_string().find("grew by 4096 bytes") != std::string::npos) grew.push_back(m.utf8_string());
  }
  ASSERT_EQ(grew.size(), 1u) << answers_.Describe();
  EXPECT_EQ(grew[0], "The database file " + path_ +
                         " grew by 4096 bytes outside this program; the bytes past the end of the "
                         "database are not part of it. This program's next change is written over "
                         "those bytes.");
  answers_.Reset();
  ASSERT_TRUE(AddThroughTheDialog("Delta"));
  for (const wxString& m : answers_.Messages()) EXPECT_TRUE(m.empty()) << answers_.Describe();
  EXPECT_TRUE(Has(TitlesAfterReopeningAfterClose(document), "Charlie"));
}

// Bytes appended while the database was closed (locked), or a file made
// huge past its end: the open reads the database up to its own end, says
// once what lies past it, and the next change cuts those bytes off, so the
// file opens again whole and silent.
struct PastEndCase {
  const char* name;
  std::uint64_t added;
  bool sparse;
};

class PastEndAtOpenTest : public DiskFaultTest, public ::testing::WithParamInterface<PastEndCase> {};

TEST_P(PastEndAtOpenTest, BytesPastTheEndAtTheOpenAreToldAndGoAtTheNextChange) {
  const PastEndCase& c = GetParam();
  const std::size_t size = ReadAll(path_).size();
  if (c.sparse) {
    ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(size + c.added)), 0);
  } else {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << std::string(static_cast<std::size_t>(c.added), '\x5A');
  }
  answers_.Reset();
  const auto started = std::chrono::steady_clock::now();
  CryptDBDocument* document = Open(path_, key_);
  ASSERT_NE(document, nullptr) << answers_.Describe();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 30.0);
  const std::string said = "The database file " + path_ + " grew by " + std::to_string(c.added) +
                           " bytes outside this program; the bytes past the end of the database "
                           "are not part of it. This program's next change is written over those "
                           "bytes.";
  int told = 0;
  for (const wxString& m : answers_.Messages()) told += m.utf8_string() == said ? 1 : 0;
  EXPECT_EQ(told, 1) << answers_.Describe();
  EXPECT_TRUE(Has(GridTitles(document), "Alpha"));

  answers_.Reset();
  ASSERT_TRUE(AddThroughTheDialog("Charlie"));
  for (const wxString& m : answers_.Messages()) EXPECT_TRUE(m.empty()) << answers_.Describe();
  document->Close(true);
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  uitest::Settle();
  EXPECT_LT(ReadAll(path_).size(), size + 65536) << "the bytes past the end stayed in the file";

  answers_.Reset();
  const std::vector<std::string> titles = TitlesAfterReopening();
  EXPECT_TRUE(Has(titles, "Charlie"));
  EXPECT_TRUE(Has(titles, "Bravo"));
  for (const wxString& m : answers_.Messages()) EXPECT_TRUE(m.empty()) << answers_.Describe();
}

const PastEndCase kPastEndCases[] = {
    {"Appended", 1000, false},
    {"MadeOneTebibyteLong", std::uint64_t{1} << 40, true},
};

INSTANTIATE_TEST_SUITE_P(Files, PastEndAtOpenTest, ::testing::ValuesIn(kPastEndCases),
                         [](const ::testing::TestParamInfo<PastEndCase>& info) {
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
  // The files' check before the command meets the error first: it says
  // the cause, and that nothing is written until the disk reads again.
  EXPECT_NE(told[0].utf8_string().find(" cannot be checked now: the disk could not be read or written."),
            std::string::npos)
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
            "The database " + on_medium +
                " is open read-only, because its files cannot be written here: the file system is "
                "read-only. This change cannot be saved.");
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
