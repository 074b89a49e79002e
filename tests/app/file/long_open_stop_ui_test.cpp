// Opening a database whose data file is large and slow to read (80 MB of
// bytes that hold no block behind its records, its header claiming that
// end, on a disk that takes 4 ms for each read there, as a slow removable
// disk or share does, so that the integrity check, or the rebuild of a
// missing index, searches it for seconds): File > Open Database
// through the real unlock dialog shows the pass's progress in the event
// monitor, the window answers meanwhile, and Lock or closing the new
// document's tab stops the opening within seconds: nothing stays open or
// locked, the data file is as it was, and the status window says so. A
// journal waiting beside such a pair is proved against the files first:
// that pass shows and stops the same way, and over a terabyte of holes it
// ends in seconds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/activity_clock.h"
#include "appservices/status_panel.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "tests/app/commands/main_window_fixture.h"
#include "tests/support/file_bytes.h"

namespace {

using cmdtest::MainWindowTest;
using cmdtest::ModalAnswers;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "correct horse battery";
constexpr std::int64_t kFiller = 80LL << 20;
// The data file's end-of-file field (after the free-list head).
constexpr std::int64_t kEofField = 8;

// The slow disk: every read at or behind the filler's start takes 4 ms.
std::uint64_t g_slow_from = ~std::uint64_t{0};
int SlowRead(gxFileFaultOperation operation, int, std::uint64_t offset, std::size_t) {
  if (operation == gxFileFaultRead && offset >= g_slow_from) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return 0;
}

// A slower disk for reads in large pieces: 1 ms for every 16 KiB read at
// or behind the filler's start.
int SlowReadByBytes(gxFileFaultOperation operation, int, std::uint64_t offset, std::size_t count) {
  if (operation == gxFileFaultRead && offset >= g_slow_from) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + count / 16384));
  }
  return 0;
}

// Leaves a journal beside the closed pair holding one committed save whose
// pages the files already hold (as a stop right after a save's write-back
// leaves it): the next opening must prove it against the files first.
void LeaveJournal(const std::string& data, const std::string& index) {
  const std::string journal = data + ".jnl";
  std::vector<unsigned char> bytes;
  {
    gxDatabase d;
    gxDatabase x;
    ASSERT_EQ(d.Open(data.c_str(), 1), 0);
    ASSERT_EQ(x.Open(index.c_str(), 1), 0);
    gxJournal j;
    ASSERT_EQ(j.Open(journal.c_str(), data.c_str(), index.c_str()), 0);
    ASSERT_EQ(j.AttachFile(&d, 1 << 20), 0);
    ASSERT_EQ(j.AttachFile(&x, 1 << 20), 0);
    ASSERT_EQ(j.Begin(), 0);
    // Bytes of the static area written again as they are.
    unsigned char same[16];
    ASSERT_EQ(d.Read(same, sizeof same, d.StaticAreaStart() + 64), 0);
    ASSERT_EQ(d.Write(same, sizeof same, d.StaticAreaStart() + 64), 0);
    ASSERT_EQ(j.Commit(1), 0);
    bytes = ReadAll(journal);
    ASSERT_EQ(j.Close(), 0);
  }
  ASSERT_FALSE(bytes.empty());
  FILE* f = std::fopen(journal.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
  ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What ends the opening.
enum class Stopper { kLock, kAutoLock, kCloseTab, kExit };

// Watches the opening from a timer (the test's own code cannot wait while
// the opening runs in the command below it): once the event monitor shows
// the check, a posted call must be answered, then the stopper is used.
class OpeningWatch {
 public:
  // command runs a menu command of the main window (Lock, Exit).
  OpeningWatch(wxFrame* frame, Stopper stopper, std::function<void(int)> command)
      : frame_(frame), stopper_(stopper), command_(std::move(command)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    timer_.Start(20);
  }
  ~OpeningWatch() { timer_.Stop(); }

  bool monitor_shown = false;
  int gauge_range = 0;
  int gauge_value = -1;
  wxString monitor_text;
  bool answered = false;
  double answer_seconds = -1;
  bool stop_asked = false;
  bool document_seen = false;
  Clock::time_point stop_time;

  void SetMonitor(StatusPanel* panel) { panel_ = panel; }

 private:
  void Tick() {
    if (stop_asked) return;
    if (!TheOpenDocumentList().empty()) document_seen = true;
    if (panel_ == nullptr || !panel_->IsShown() || panel_->Gauge() == nullptr) return;
    monitor_shown = true;
    if (panel_->Text() != nullptr) monitor_text = panel_->Text()->GetValue();
    if (!posted_) {
      posted_ = true;
      posted_at_ = Clock::now();
      frame_->CallAfter([this] {
        answered = true;
        answer_seconds = SecondsSince(posted_at_);
      });
      return;
    }
    if (!answered) return;
    gauge_range = panel_->Gauge()->GetRange();
    gauge_value = panel_->Gauge()->GetValue();
    stop_asked = true;
    stop_time = Clock::now();
    if (stopper_ == Stopper::kLock || stopper_ == Stopper::kAutoLock) {
      command_(kCmdLock);
    } else if (stopper_ == Stopper::kExit) {
      command_(kCmdExit);
    } else if (!TheOpenDocumentList().empty()) {
      // As the tab's close button closes its page.
      TheOpenDocumentList().Documents().front()->Close();
    }
  }

  wxFrame* frame_;
  Stopper stopper_;
  std::function<void(int)> command_;
  StatusPanel* panel_ = nullptr;
  wxTimer timer_;
  bool posted_ = false;
  Clock::time_point posted_at_;
};

// What the opening finds of the index file: whole, or missing or empty
// (the opening then makes it again from the records first, and that is
// what the stop meets).
enum class IndexFound { kWhole, kMissing, kEmpty };

// One case: what stops the opening, and the index it finds.
struct StopCase {
  const char* name;
  Stopper stopper;
  IndexFound index;
  bool index_missing() const { return index != IndexFound::kWhole; }
};

// A file's modification time in nanoseconds; -1 when it does not exist.
std::int64_t ModifiedNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class LongOpenStopTest : public MainWindowTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void Drive(int id, const std::function<wxDialog*()>& dialog,
             const std::function<void(wxDialog*)>& steps) {
    answers_.Queue(ModalAnswers::kShowForReal);
    DriveModal([&] { EXPECT_TRUE(MenuCommand(id)); }, dialog, steps,
               [this] { return answers_.Describe(); });
  }
  void PressOk(wxDialog* d) {
    wxWindow* ok = d->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);
    wxUIActionSimulator sim;
    const wxRect r = ok->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    uitest::Settle();
    sim.MouseClick();
    EXPECT_TRUE(uitest::WaitUntil([d] { return !d->IsModal(); })) << answers_.Describe();
  }
  void Create(const std::string& name) {
    Drive(kCmdNewDatabase, [this] { return frame_->NewDatabaseDialog(); }, [&](wxDialog* d) {
      NewDatabasePanel* panel = frame_->NewDatabaseDialog();
      panel->NameField()->SetValue(wxString::FromUTF8(name));
      panel->MasterPassword()->ChangeValue(kPassword);
      panel->Confirmation()->ChangeValue(kPassword);
      PressOk(d);
    });
  }
  void OpenByPath(const std::string& path) {
    Drive(kCmdOpenDatabase, [this] { return frame_->LastUnlockDialog(); }, [&](wxDialog* d) {
      UnlockDialog* unlock = frame_->LastUnlockDialog();
      unlock->DatabaseCombo()->SetValue(wxString::FromUTF8(path));
      unlock->Password()->ChangeValue(kPassword);
      PressOk(d);
    });
  }
  // A new database <name> in the documents folder, made and closed by the
  // lock; its data file's path.
  std::string CreateClosed(const std::string& name) {
    Create(name);
    EXPECT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
    EXPECT_TRUE(MenuCommand(kCmdLock));
    EXPECT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
    return Docs() + "/" + name + ".ehd";
  }
  // Writes kFiller bytes behind the data file's records; where they begin.
  static std::int64_t AppendFiller(const std::string& data) {
    struct stat st;
    EXPECT_EQ(stat(data.c_str(), &st), 0);
    const std::vector<unsigned char> chunk(1 << 20, 0xA5);
    for (std::int64_t at = 0; at < kFiller; at += static_cast<std::int64_t>(chunk.size())) {
      WriteBytes(data, st.st_size + at, chunk);
    }
    return st.st_size;
  }
  // Makes the data file end at end, a hole behind what it holds, and its
  // header claim that end.
  static void ClaimEnd(const std::string& data, std::int64_t end) {
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    if (st.st_size < end) {
      ASSERT_EQ(truncate(data.c_str(), end), 0);
    }
    std::vector<unsigned char> field;
    for (int i = 0; i < 8; ++i) field.push_back(static_cast<unsigned char>(end >> (8 * i)));
    WriteBytes(data, kEofField, field);
  }
  // The status window says that the opening was stopped, by what, and
  // what stays.
  void ExpectSaid(const StopCase& c, const std::string& data) {
    const char* by = c.stopper == Stopper::kLock || c.stopper == Stopper::kAutoLock
                         ? "by the lock"
                         : "because the database was closed";
    const std::string said =
        "The opening of " + data + " was stopped " + by + ". " +
        (c.index_missing()
             ? "The database was not opened, and its index is made again when it is next opened."
             : "The database was not opened and its files were not changed.");
    ASSERT_TRUE(uitest::WaitUntil(
        [&] { return StatusText().find(said) != std::string::npos; }, 10))
        << StatusText();
    EXPECT_FALSE(frame_->EventMonitor()->IsShown());
  }
};

TEST_P(LongOpenStopTest, ASlowLargeDataFileShowsItsPassAnswersAndStops) {
  const StopCase& c = GetParam();
  ASSERT_NE(Start([](AppSettings& settings) { settings.AutoLockMinutes = 1; }), nullptr);
  // The automatic lock comes only when a case fires it.
  frame_->AutoLockTimer()->Stop();
  const std::string data = CreateClosed("huge");
  const std::string index = Docs() + "/huge.ehx";
  // Filler behind the records, and the header says the file ends after it.
  const std::int64_t records_end = AppendFiller(data);
  const std::int64_t end = records_end + kFiller;
  ClaimEnd(data, end);
  // Its header, static areas and records, and the filler at its end.
  const std::vector<unsigned char> head = ReadBytes(data, 0, 1 << 20);
  const std::vector<unsigned char> tail = ReadBytes(data, end - (1 << 20), 1 << 20);
  if (c.index == IndexFound::kMissing) {
    ASSERT_EQ(unlink(index.c_str()), 0);
  } else if (c.index == IndexFound::kEmpty) {
    ASSERT_EQ(truncate(index.c_str(), 0), 0);
  }
  const std::vector<unsigned char> index_bytes = ReadAll(index);
  const std::int64_t data_modified = ModifiedNs(data);
  const std::int64_t index_modified = ModifiedNs(index);

  OpeningWatch watch(frame_, c.stopper, [this, &c](int id) {
    if (c.stopper == Stopper::kAutoLock) {
      // The automatic lock as its timer fires it after two idle minutes.
      frame_->SetLastActivity(ActivityClockNow());
      activity_clock_testing::SetOffset(120);
      wxTimerEvent tick(*frame_->AutoLockTimer());
      frame_->GetEventHandler()->ProcessEvent(tick);
    } else {
      EXPECT_TRUE(MenuCommand(id));
    }
  });
  watch.SetMonitor(frame_->EventMonitor());
  g_slow_from = static_cast<std::uint64_t>(records_end);
  gxFileSetReadFaultHook(SlowRead);
  OpenByPath(data);
  gxFileSetReadFaultHook(nullptr);
  // The command returned: the opening ended. It was stopped, soon after it
  // was asked to stop.
  ASSERT_TRUE(watch.stop_asked) << answers_.Describe();
  EXPECT_LT(SecondsSince(watch.stop_time), 5.0);
  EXPECT_TRUE(watch.monitor_shown);
  EXPECT_NE(watch.monitor_text.Find(c.index_missing() ? "Rebuilding the index file..."
                                                    : "Checking the database file..."),
            wxNOT_FOUND)
      << watch.monitor_text;
  // The gauge counts thousandths of the file.
  EXPECT_EQ(watch.gauge_range, 1000);
  EXPECT_GE(watch.gauge_value, 0);
  EXPECT_LE(watch.gauge_value, 1000);
  EXPECT_TRUE(watch.answered);
  EXPECT_LT(watch.answer_seconds, 1.0);
  // A file this large shows its window before it is opened.
  EXPECT_TRUE(watch.document_seen);

  if (c.stopper == Stopper::kExit) {
    // The program ends once the opening has stopped, with nothing open.
    ASSERT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }, 10));
  } else {
    ExpectSaid(c, data);
  }
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_EQ(TheOpenDocumentList().count, 0u);
  EXPECT_FALSE(DatabaseLockIsHeld(data.c_str()));
  EXPECT_EQ(LockReferenceCount(data.c_str()), 0);
  // No message box on the way: the status window says it.
  EXPECT_EQ(answers_.Describe().find("Error opening"), std::string::npos) << answers_.Describe();
  // The files are as they were.
  struct stat after;
  ASSERT_EQ(stat(data.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, end);
  EXPECT_EQ(ReadBytes(data, 0, 1 << 20), head);
  EXPECT_EQ(ReadBytes(data, end - (1 << 20), 1 << 20), tail);
  // The index as it was found (a missing one still missing), no header
  // written again with the same bytes, and nothing left of the new index.
  EXPECT_EQ(ReadAll(index), index_bytes);
  EXPECT_EQ(access(index.c_str(), F_OK) == 0, c.index != IndexFound::kMissing);
  EXPECT_EQ(ModifiedNs(data), data_modified);
  EXPECT_EQ(ModifiedNs(index), index_modified);
  EXPECT_NE(access((index + ".rebuild").c_str(), F_OK), 0);
  EXPECT_NE(access((data + ".jnl").c_str(), F_OK), 0);
}

TEST_F(LongOpenStopTest, ATerabyteSparseDataFileIsAnsweredInSeconds) {
  // A hole up to a terabyte behind the records, the header claiming that
  // end: the opening passes over the hole unread and ends within seconds.
  constexpr std::int64_t kTerabyte = 1LL << 40;
  ASSERT_NE(Start(), nullptr);
  const std::string data = CreateClosed("sparse");
  ClaimEnd(data, kTerabyte);
  const Clock::time_point start = Clock::now();
  OpenByPath(data);
  EXPECT_LT(SecondsSince(start), 15.0) << answers_.Describe();
  // It opened, asking nothing: the hole holds nothing to check.
  EXPECT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  EXPECT_EQ(answers_.Describe(), "[Create Database: ][Unlock Database: ]");
  ASSERT_TRUE(MenuCommand(kCmdLock));
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  EXPECT_FALSE(DatabaseLockIsHeld(data.c_str()));
  struct stat after;
  ASSERT_EQ(stat(data.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kTerabyte);
}

// A journal naming the pair beside a terabyte data file that is all hole
// behind its records: its proof passes over the hole and the opening ends
// within seconds, the journal proved and removed.
TEST_F(LongOpenStopTest, AJournalBesideATerabyteSparseDataFileIsProvedInSeconds) {
  constexpr std::int64_t kTerabyte = 1LL << 40;
  ASSERT_NE(Start(), nullptr);
  const std::string data = CreateClosed("journalled");
  ClaimEnd(data, kTerabyte);
  LeaveJournal(data, Docs() + "/journalled.ehx");
  ASSERT_EQ(access((data + ".jnl").c_str(), F_OK), 0);
  const Clock::time_point start = Clock::now();
  OpenByPath(data);
  EXPECT_LT(SecondsSince(start), 20.0) << answers_.Describe();
  EXPECT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  EXPECT_EQ(answers_.Describe(), "[Create Database: ][Unlock Database: ]");
  EXPECT_NE(access((data + ".jnl").c_str(), F_OK), 0);
  ASSERT_TRUE(MenuCommand(kCmdLock));
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  struct stat after;
  ASSERT_EQ(stat(data.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kTerabyte);
}

// A journal naming the pair beside a large data file on a slow disk, while
// another database is open: the journal's proof, before any key is derived
// (inside the unlock dialog's Unlock), shows in the event monitor, the
// window answers meanwhile, and the automatic lock (what can lock while the
// dialog is up) stops it: nothing stays open or locked, and the files and
// the journal are as they were.
TEST_F(LongOpenStopTest, AJournalsProofOverASlowLargeFileShowsAndIsStoppedByTheLock) {
  ASSERT_NE(Start([](AppSettings& settings) { settings.AutoLockMinutes = 1; }), nullptr);
  frame_->AutoLockTimer()->Stop();
  const std::string data = CreateClosed("proved");
  const std::string index = Docs() + "/proved.ehx";
  const std::int64_t records_end = AppendFiller(data);
  LeaveJournal(data, index);
  const std::vector<unsigned char> head = ReadBytes(data, 0, 1 << 20);
  const std::vector<unsigned char> index_bytes = ReadAll(index);
  const std::vector<unsigned char> journal_bytes = ReadAll(data + ".jnl");
  Create("other");
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();

  OpeningWatch watch(frame_, Stopper::kAutoLock, [this](int) {
    frame_->SetLastActivity(ActivityClockNow());
    activity_clock_testing::SetOffset(120);
    wxTimerEvent tick(*frame_->AutoLockTimer());
    frame_->GetEventHandler()->ProcessEvent(tick);
  });
  watch.SetMonitor(frame_->EventMonitor());
  g_slow_from = static_cast<std::uint64_t>(records_end);
  gxFileSetReadFaultHook(SlowReadByBytes);
  const std::string said = "The opening of " + data +
                           " was stopped by the lock. The database was not opened and its files "
                           "were not changed.";
  // The dialog stays, saying it, with its password wiped: the user closes it.
  Drive(kCmdOpenDatabase, [this] { return frame_->LastUnlockDialog(); }, [&](wxDialog* d) {
    UnlockDialog* unlock = frame_->LastUnlockDialog();
    unlock->DatabaseCombo()->SetValue(wxString::FromUTF8(data));
    unlock->Password()->ChangeValue(kPassword);
    wxUIActionSimulator sim;
    wxWindow* ok = d->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);
    const wxRect r = ok->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    uitest::Settle();
    sim.MouseClick();
    ASSERT_TRUE(uitest::WaitUntil([&] { return watch.stop_asked; }, 60));
    // The label as shown, its wrapping undone.
    auto shown = [unlock] {
      std::string text = unlock->StatusLabel()->GetLabel().ToStdString();
      for (char& c : text) c = c == '\n' ? ' ' : c;
      return text;
    };
    ASSERT_TRUE(uitest::WaitUntil([&] { return shown().find(said) != std::string::npos; }, 10))
        << shown();
    EXPECT_TRUE(unlock->Password()->GetValue().empty());
    wxWindow* cancel = d->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    const wxRect c = cancel->GetScreenRect();
    sim.MouseMove(c.x + c.width / 2, c.y + c.height / 2);
    uitest::Settle();
    sim.MouseClick();
    EXPECT_TRUE(uitest::WaitUntil([d] { return !d->IsModal(); })) << answers_.Describe();
  });
  gxFileSetReadFaultHook(nullptr);
  ASSERT_TRUE(watch.stop_asked) << answers_.Describe();
  EXPECT_LT(SecondsSince(watch.stop_time), 5.0);
  EXPECT_NE(watch.monitor_text.Find("Checking the journal of an interrupted save..."), wxNOT_FOUND)
      << watch.monitor_text;
  EXPECT_EQ(watch.gauge_range, 1000);
  EXPECT_TRUE(watch.answered);
  EXPECT_LT(watch.answer_seconds, 1.0);
  ExpectSaid(StopCase{"", Stopper::kAutoLock, IndexFound::kWhole}, data);
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_FALSE(DatabaseLockIsHeld(data.c_str()));
  EXPECT_EQ(LockReferenceCount(data.c_str()), 0);
  EXPECT_EQ(answers_.Describe().find("Error opening"), std::string::npos) << answers_.Describe();
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, records_end + kFiller);
  EXPECT_EQ(ReadBytes(data, 0, 1 << 20), head);
  EXPECT_EQ(ReadAll(index), index_bytes);
  EXPECT_EQ(ReadAll(data + ".jnl"), journal_bytes) << "the journal waits for the next opening";
}

TEST_F(LongOpenStopTest, ASmallDatabaseOpensAsBeforeWithoutTheMonitor) {
  ASSERT_NE(Start(), nullptr);
  OpenByPath(CreateClosed("small"));
  ASSERT_EQ(TheOpenDocumentList().size(), 1u) << answers_.Describe();
  uitest::Settle();
  StatusPanel* monitor = frame_->EventMonitor();
  EXPECT_FALSE(monitor->IsShown());
  ASSERT_NE(monitor->Text(), nullptr);
  EXPECT_EQ(monitor->Text()->GetValue().Find("Checking the database file..."), wxNOT_FOUND);
  EXPECT_EQ(StatusText().find("was stopped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stops, LongOpenStopTest,
                         ::testing::Values(
                             StopCase{"CheckStoppedByLock", Stopper::kLock, IndexFound::kWhole},
                             StopCase{"CheckStoppedByTheAutomaticLock", Stopper::kAutoLock,
                                      IndexFound::kWhole},
                             StopCase{"CheckStoppedByClosingTheTab", Stopper::kCloseTab,
                                      IndexFound::kWhole},
                             StopCase{"CheckStoppedByExit", Stopper::kExit, IndexFound::kWhole},
                             StopCase{"IndexRebuildStoppedByLock", Stopper::kLock,
                                      IndexFound::kMissing},
                             StopCase{"IndexRebuildStoppedByTheAutomaticLock", Stopper::kAutoLock,
                                      IndexFound::kMissing},
                             StopCase{"RebuildOfAnEmptyIndexStoppedByLock", Stopper::kLock,
                                      IndexFound::kEmpty},
                             StopCase{"RebuildOfAnEmptyIndexStoppedByClosingTheTab",
                                      Stopper::kCloseTab, IndexFound::kEmpty}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
