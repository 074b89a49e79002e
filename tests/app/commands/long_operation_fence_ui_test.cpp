// While a long operation runs on a database (a 20,000-row import, an
// export, a print preview), every command that reads or changes it is
// refused on every path a person has: its menu item, its tool, its
// shortcut, the grid's keys and cell editors, a double click, the details
// pane's buttons, the grid's labels. The table below is pressed while the
// operation runs (from a timer the operation's own events run); afterwards
// nothing but the operation has changed: every row is there, the import is
// one undo step that undoes whole, no dialog opened, the clipboard and the
// settings are as they were; what was typed in the search box meanwhile
// filters once the import has ended. A lock during an import stops it, undoes it
// and says so.
//
// Keys and the mouse go through the X server from xdotool, started without
// waiting for it: the program handles them while the operation lets events
// run, as it handles a person's.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <wx/eventfilter.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <wx/gauge.h>

#include <atomic>
#include <thread>

#include "app/auto_lock.h"
#include "app/command_rules.h"
#include "app/main_menus.h"
#include "appservices/database_notes.h"
#include "appservices/long_operation.h"
#include "document/commands/record_commands.h"
#include "document/window/details_pane.h"
#include "output/print/document_print.h"
#include "output/print/tlmr_printout.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "appservices/main_window_services.h"
#include "appservices/status_panel.h"
#include "securedb/format/db_definition.h"
#include "securedb/saving/commit/crash_points.h"
#include "tests/app/commands/main_window_fixture.h"
#include "tests/support/screenshot.h"

extern char** environ;

namespace {

using cmdtest::MainWindowTest;

constexpr int kImportRows = 20000;

// Runs a program (args[0], found on PATH) without waiting for it; Wait()
// reaps it.
class Spawned {
 public:
  explicit Spawned(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Spawned() { Wait(); }
  bool Started() const { return pid_ > 0; }
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A key as xdotool names it and as the program sees it.
struct Key {
  const char* xdotool;
  int code;
  int modifiers;
  const char* path;  // "accelerator" or "grid key" or "editor"
};

// The keys pressed during an import: every shortcut of a command that reads
// or changes the database, the grid's own clipboard keys, and the keys that
// open a cell editor.
const Key kImportKeys[] = {
    {"ctrl+z", 'Z', wxMOD_CONTROL, "accelerator"},
    {"ctrl+y", 'Y', wxMOD_CONTROL, "accelerator"},
    {"ctrl+shift+z", 'Z', wxMOD_CONTROL | wxMOD_SHIFT, "accelerator"},
    {"ctrl+c", 'C', wxMOD_CONTROL, "accelerator"},
    {"ctrl+x", 'X', wxMOD_CONTROL, "accelerator"},
    {"ctrl+v", 'V', wxMOD_CONTROL, "accelerator"},
    {"alt+a", 'A', wxMOD_ALT, "accelerator"},
    {"alt+c", 'C', wxMOD_ALT, "accelerator"},
    {"alt+d", 'D', wxMOD_ALT, "accelerator"},
    {"alt+f", 'F', wxMOD_ALT, "accelerator"},
    {"ctrl+shift+u", 'U', wxMOD_CONTROL | wxMOD_SHIFT, "accelerator"},
    {"ctrl+shift+c", 'C', wxMOD_CONTROL | wxMOD_SHIFT, "accelerator"},
    {"ctrl+shift+o", 'O', wxMOD_CONTROL | wxMOD_SHIFT, "accelerator"},
    {"ctrl+p", 'P', wxMOD_CONTROL, "accelerator"},
    {"ctrl+Insert", WXK_INSERT, wxMOD_CONTROL, "grid key"},
    {"shift+Insert", WXK_INSERT, wxMOD_SHIFT, "grid key"},
    {"shift+Delete", WXK_DELETE, wxMOD_SHIFT, "grid key"},
    {"F2", WXK_F2, 0, "editor"},
    {"x", 'X', 0, "editor"},
    {"Delete", WXK_DELETE, 0, "editor"},
};

// Notes every key the main window sees (its char hook comes first), with
// whether the document was busy then.
class KeyWitness : public wxEventFilter {
 public:
  explicit KeyWitness(const void* document) : document_(document) { wxEvtHandler::AddFilter(this); }
  ~KeyWitness() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_CHAR_HOOK) {
      auto& key = static_cast<wxKeyEvent&>(event);
      seen.push_back({key.GetKeyCode(), key.GetModifiers(), DocumentBusy(document_)});
    }
    return Event_Skip;
  }
  struct Seen {
    int code;
    int modifiers;
    bool busy;
  };
  std::vector<Seen> seen;
  // Whether the key came while the document was busy (and never after).
  std::string Check(const Key& k) const {
    bool busy = false, free = false;
    for (const Seen& s : seen) {
      if (s.code != k.code || s.modifiers != k.modifiers) continue;
      (s.busy ? busy : free) = true;
    }
    if (!busy) return std::string(k.xdotool) + " did not come while the operation ran";
    if (free) return std::string(k.xdotool) + " came again after the operation";
    return std::string();
  }

 private:
  const void* document_;
};

// Calls step from the event loop every millisecond while it returns true.
class Ticker : public wxTimer {
 public:
  explicit Ticker(std::function<bool()> step) : step_(std::move(step)) { Start(1); }
  void Notify() override {
    if (running_) return;
    running_ = true;
    if (!step_()) Stop();
    running_ = false;
  }

 private:
  std::function<bool()> step_;
  bool running_ = false;
};

// What a press found: the path, the command and whether it was refused.
struct Press {
  std::string path;
  std::string what;
  bool refused;
};

class LongOperationFenceTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_NE(Start(), nullptr);
    key_ = doctest::MakeKey(0x46);
    path_ = MakeDatabase("fenced", key_, Samples({"Alpha", "Bravo", "Charlie", "Delta"}));
    document_ = Open(path_, key_);
    ASSERT_NE(document_, nullptr);
    // A step of its own before the operation: Undo during it must not take
    // it back.
    ASSERT_EQ(DeleteRecordTitled(document_, "Charlie"), 1);
    SelectCell(document_, 0, 0);
    ASSERT_EQ(document_->GetSelectedRecordRow(), 0);
    ASSERT_TRUE(FocusForKeys(document_->grid_frame->Grid()));
    SetClipboardText("probe");
    WriteRows(Path("rows.csv"), kImportRows);
    answers_.Reset();
  }

  static void WriteRows(const std::string& path, int n) {
    std::string text;
    char line[96];
    for (int i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, "Imp%05d,user%d,pw-%d,,,,,note %d\n", i, i, i, i);
      text += line;
    }
    WriteText(path, text);
  }

  CsvImportResult Import(const std::string& csv) {
    CsvDocumentAccess access;
    FillCsvDocumentAccess(document_, access);
    return ImportCsvFromFile(frame_, &access, UString(csv.c_str()));
  }
  int Export(const std::string& out) {
    CsvDocumentAccess access;
    FillCsvDocumentAccess(document_, access);
    return ExportCsvToFile(frame_, &access, UString(out.c_str()));
  }

  std::vector<std::string> UndoSteps() const {
    std::vector<std::string> steps;
    for (const UndoAction* a = document_->undo_history.UndoList().head(); a != nullptr; a = a->next) {
      steps.push_back(a->description.c_str());
    }
    return steps;
  }
  std::set<std::string> Titles() const {
    std::set<std::string> titles;
    wxGrid* grid = document_->grid_frame->Grid();
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      const wxString t = grid->GetCellValue(r, 0);
      if (!t.empty()) titles.insert(t.utf8_string());
    }
    return titles;
  }
  std::vector<std::string> RowTexts(const std::string& title) const {
    wxGrid* grid = document_->grid_frame->Grid();
    std::vector<std::string> texts;
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      if (grid->GetCellValue(r, 0) != wxString::FromUTF8(title)) continue;
      for (int c = 0; c < 8; ++c) texts.push_back(grid->GetCellValue(r, c).utf8_string());
    }
    return texts;
  }

  // The screen point of a grid cell's middle.
  wxPoint CellPoint(int row, int col) const {
    wxGrid* grid = document_->grid_frame->Grid();
    wxRect r = grid->CellToRect(row, col);
    wxPoint p = grid->CalcScrolledPosition(r.GetPosition());
    return grid->GetGridWindow()->ClientToScreen(p + wxPoint(r.width / 2, r.height / 2));
  }

  // Every menu command that a long operation fences off.
  std::vector<int> FencedMenuCommands() const {
    std::vector<int> ids;
    for (int id : RuledCommands()) {
      if (FenceOf(id) != CommandFence::kNone && frame_->GetMenuBar()->FindItem(id) != nullptr) {
        ids.push_back(id);
      }
    }
    return ids;
  }

  // Presses id through its menu item: the item (brought up to date as
  // opening its menu does) must be disabled, and its command sent anyway
  // must be refused.
  void PressMenu(int id) {
    wxMenuBar* bar = frame_->GetMenuBar();
    wxMenu* menu = nullptr;
    wxMenuItem* item = bar->FindItem(id, &menu);
    while (menu->GetParent() != nullptr) menu = menu->GetParent();
    menu->UpdateUI(frame_);
    const bool enabled = item->IsEnabled();
    Command(id);
    presses_.push_back({"menu", item->GetItemLabelText().utf8_string(), !enabled});
  }
  void PressTool(int id) {
    wxToolBar* toolbar = frame_->GetToolBar();
    toolbar->UpdateWindowUI(wxUPDATE_UI_FROMIDLE);
    const bool enabled = toolbar->GetToolEnabled(id);
    toolbar->OnLeftClick(id, false);
    presses_.push_back({"tool", toolbar->FindById(id)->GetLabel().utf8_string(), !enabled});
  }
  void PressPaneButton(int id, const char* what) {
    DetailsPane* pane = document_->details_pane;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(pane);
    pane->GetEventHandler()->ProcessEvent(click);
    presses_.push_back({"pane button", what, !pane->IsEnabled()});
  }
  void PressEditor() {
    wxGrid* grid = document_->grid_frame->Grid();
    grid->SetGridCursor(0, 1);
    grid->EnableCellEditControl(true);
    presses_.push_back({"editor", "edit a cell", !grid->IsCellEditControlShown()});
    if (grid->IsCellEditControlShown()) grid->DisableCellEditControl();
  }
  void PressLabel(wxEventType type, int col, const char* what) {
    wxGrid* grid = document_->grid_frame->Grid();
    wxGridEvent event(grid->GetId(), type, grid, -1, col);
    grid->GetEventHandler()->ProcessEvent(event);
    presses_.push_back({"grid label", what, true});
  }

  // The presses common to every operation: every fenced menu item, every
  // tool but Lock, New and Open, the pane's buttons, a cell editor, the
  // column labels; and the drag of rows and columns is off.
  void PressEverything() {
    for (int id : FencedMenuCommands()) PressMenu(id);
    std::size_t n = 0;
    const ToolEntry* tools = MainTools(&n);
    for (std::size_t i = 0; i < n; ++i) {
      if (tools[i].id > 0 && FenceOf(tools[i].id) != CommandFence::kNone) PressTool(tools[i].id);
    }
    PressPaneButton(kCopyUsernameButtonId, "Copy username");
    PressPaneButton(kCopyPasswordButtonId, "Copy password");
    PressPaneButton(kOpenLinkButtonId, "Open link");
    PressPaneButton(kEditButtonId, "Edit...");
    PressPaneButton(kCopyAsCommandButtonId, "Copy as command...");
    PressEditor();
    PressLabel(wxEVT_GRID_LABEL_RIGHT_CLICK, 1, "rename a column");
    PressLabel(wxEVT_GRID_LABEL_LEFT_CLICK, 0, "fill the grid again");
    presses_.push_back({"drag", "resize a column", !document_->grid_frame->Grid()->CanDragColSize(0)});
  }

  // Runs operation with a ticker that, once the document is busy, makes the
  // presses of press() and starts xdotool with the keys and clicks (all
  // while the operation runs). The presses must all have been made while
  // it ran.
  template <class Operation>
  void RunPressing(Operation operation, const std::function<void()>& press,
                   const std::vector<std::string>& xdotool_args) {
    bool pressed = false;
    std::unique_ptr<Spawned> xdotool;
    std::string busy_when_pressed;
    Ticker ticker([&] {
      if (!DocumentBusy(document_->HoldId())) return true;
      busy_when_pressed = BusyOperationName(document_->HoldId());
      if (!xdotool_args.empty()) {
        std::vector<std::string> args = {"xdotool"};
        args.insert(args.end(), xdotool_args.begin(), xdotool_args.end());
        xdotool = std::make_unique<Spawned>(args);
      }
      press();
      pressed = true;
      return false;
    });
    operation();
    ticker.Stop();
    EXPECT_TRUE(pressed) << "the operation ended before the presses";
    EXPECT_FALSE(busy_when_pressed.empty());
    if (xdotool) {
      EXPECT_TRUE(xdotool->Started());
      EXPECT_EQ(xdotool->Wait(), 0);
    }
    EXPECT_FALSE(DocumentBusy(nullptr));
  }

  void ExpectAllRefused(const char* operation) {
    ASSERT_FALSE(presses_.empty());
    for (const Press& p : presses_) {
      EXPECT_TRUE(p.refused) << operation << ": " << p.path << " \"" << p.what
                             << "\" was not refused";
    }
  }

  SecureBuffer key_;
  std::string path_;
  CryptDBDocument* document_ = nullptr;
  std::vector<Press> presses_;
};

TEST_F(LongOperationFenceTest, EveryCommandIsRefusedOnEveryPathDuringAnImport) {
  AppSettings* settings = TheAppSettings();
  const int show_passwords = settings->show_passwords;
  const bool pane_shown = document_->splitter->IsSplit();
  const bool grid_lines = document_->grid_frame->Grid()->GridLinesEnabled();
  const std::vector<std::string> alpha = RowTexts("Alpha");
  ASSERT_EQ(UndoSteps(), (std::vector<std::string>{"Delete Charlie"}));

  std::vector<std::string> args;
  for (const Key& k : kImportKeys) {
    args.push_back("key");
    args.push_back(k.xdotool);
  }
  // Double clicks on a record's title (Edit Record) and on an empty row
  // (Add Record).
  const wxPoint title = CellPoint(0, 0);
  const wxPoint empty = CellPoint(document_->grid_frame->Grid()->GetNumberRows() - 1, 0);
  for (const wxPoint& p : {title, empty}) {
    args.insert(args.end(), {"mousemove", std::to_string(p.x), std::to_string(p.y), "click",
                             "--repeat", "2", "--delay", "60", "1"});
  }
  KeyWitness witness(document_->HoldId());
  std::unique_ptr<Spawned> screen;
  CsvImportResult result;
  std::string field0;
  wxString matches_during = "unset";
  RunPressing([&] { result = Import(Path("rows.csv")); },
              [&] {
                PressEverything();
                field0 = Field0().utf8_string();
                // The whole screen as a person sees it meanwhile (greyed
                // tools, disabled pane), when pictures are asked for.
                if (const char* folder = test_screenshot::Folder()) {
                  screen = std::make_unique<Spawned>(std::vector<std::string>{
                      "import", "-window", "root",
                      std::string(folder) + "/long_operation_during_import.png"});
                }
                // Typing in the search box stays; it filters afterwards.
                document_->search_box->SetValue("Imp1234");
                matches_during = document_->match_label->GetLabel();
              },
              args);
  EXPECT_EQ(matches_during, "");
  EXPECT_EQ(document_->match_label->GetLabel(), "10 matching records");

  ExpectAllRefused("import");
  EXPECT_NE(field0.find("The import is running"), std::string::npos) << field0;
  for (const Key& k : kImportKeys) {
    const std::string problem = witness.Check(k);
    EXPECT_TRUE(problem.empty()) << k.path << ": " << problem;
  }
  // Let what the clicks queued run: nothing opens.
  uitest::Settle();
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
  EXPECT_EQ(ClipboardText(), "probe");

  // Every row is there, and nothing else changed.
  EXPECT_EQ(result.end, kCsvImportCompleted);
  EXPECT_EQ(result.added, kImportRows);
  document_->search_box->ChangeValue(wxString());
  document_->ApplyFilter();
  const std::set<std::string> titles = Titles();
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kImportRows + 3));
  for (const char* t : {"Alpha", "Bravo", "Delta", "Imp00000", "Imp19999"}) {
    EXPECT_EQ(titles.count(t), 1u) << t;
  }
  EXPECT_EQ(titles.count("Charlie"), 0u);
  EXPECT_EQ(RowTexts("Alpha"), alpha);
  EXPECT_EQ(RowTexts("Imp12345"),
            (std::vector<std::string>{"Imp12345", "user12345", "pw-12345", "", "", "", "",
                                      "note 12345"}));
  EXPECT_EQ(settings->show_passwords, show_passwords);
  EXPECT_EQ(document_->splitter->IsSplit(), pane_shown);
  EXPECT_EQ(document_->grid_frame->Grid()->GridLinesEnabled(), grid_lines);
  EXPECT_TRUE(document_->details_pane->IsEnabled());
  EXPECT_TRUE(document_->grid_frame->Grid()->CanDragColSize(0));

  // The import is one undo step, and it undoes whole.
  EXPECT_EQ(UndoSteps(), (std::vector<std::string>{"Import", "Delete Charlie"}));
  ASSERT_TRUE(MenuCommand(kCmdUndo));
  EXPECT_TRUE(uitest::WaitUntil([this] { return Titles().size() == 3u; }));
  EXPECT_EQ(Titles(), (std::set<std::string>{"Alpha", "Bravo", "Delta"}));
  EXPECT_EQ(UndoSteps(), (std::vector<std::string>{"Delete Charlie"}));
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
}

// An export and a print preview fence the database off the same way.
TEST_F(LongOperationFenceTest, ExportAndPreviewRefuseTheCommandsToo) {
  ASSERT_EQ(Import(Path("rows.csv")).added, kImportRows);
  answers_.Reset();
  const std::vector<std::string> steps = UndoSteps();
  const std::vector<std::string> few = {"key", "ctrl+z", "key", "alt+d", "key", "ctrl+shift+c",
                                        "key", "F2"};
  auto press = [this] {
    for (int id : {kCmdUndo, kCmdDeleteRecord, kCmdAddRecord, kCmdPasteCell, kCmdExportCsv,
                   kCmdImportCsv, kCmdPrintPreview}) {
      PressMenu(id);
    }
    PressTool(kCmdDeleteRecord);
    PressTool(kCmdCopyPassword);
    PressPaneButton(kCopyPasswordButtonId, "Copy password");
    PressEditor();
  };
  int exported = -2;
  RunPressing([&] { exported = Export(Path("out.csv")); }, press, few);
  ExpectAllRefused("export");
  EXPECT_EQ(exported, kImportRows + 3);

  presses_.clear();
  RunPressing([&] { RunQuickPreview(frame_); }, press, few);
  ExpectAllRefused("print preview");
  EXPECT_EQ(OpenPrintPreviews(document_->HoldId()), 1);
  ClosePrintPreviews(nullptr);
  uitest::WaitUntil([] { return OpenPrintPreviews(nullptr) == 0; });

  uitest::Settle();
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
  EXPECT_EQ(ClipboardText(), "probe");
  EXPECT_EQ(UndoSteps(), steps);
  EXPECT_EQ(Titles().size(), static_cast<std::size_t>(kImportRows + 3));
}

// The lock during an import stops it and undoes it whole; once the lock
// has run a box says which file, how many rows had been imported and that
// the lock stopped it. The database holds what it held before the import.
TEST_F(LongOperationFenceTest, TheLockStopsAnImportUndoesItAndSaysSo) {
  CsvImportResult result;
  RunPressing([&] { result = Import(Path("rows.csv")); },
              [&] {
                // Once a few rows have gone in.
                Command(kCmdLock);
              },
              {});
  EXPECT_EQ(result.end, kCsvImportStopped);
  EXPECT_EQ(result.added, 0);
  EXPECT_FALSE(result.undo_failed);
  EXPECT_TRUE(uitest::WaitUntil([this] { return !answers_.seen().empty(); }));
  EXPECT_TRUE(TheOpenDocumentList().empty());
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  const std::string message = answers_.seen()[0].message.utf8_string();
  EXPECT_NE(message.find("The import of " + Path("rows.csv") + " into "), std::string::npos)
      << message;
  EXPECT_NE(message.find("fenced.ehd was stopped by the lock"), std::string::npos) << message;
  const std::string rows = result.undone == 0
                               ? std::string("before any row was imported")
                               : " after " + std::to_string(result.undone) +
                                     (result.undone == 1 ? " row was" : " rows were") + " imported";
  EXPECT_NE(message.find(rows), std::string::npos) << message;
  EXPECT_TRUE(TakeDatabaseNotes(path_).empty());

  // Opened again: the records before the import, nothing of it.
  document_ = Open(path_, key_);
  ASSERT_NE(document_, nullptr);
  EXPECT_EQ(Titles(), (std::set<std::string>{"Alpha", "Bravo", "Delta"}));
}

// Closing the program during an import stops it as the lock does; the note
// waits for the next unlock of the database.
TEST_F(LongOperationFenceTest, ExitDuringAnImportKeepsTheNoteForTheNextUnlock) {
  CsvImportResult result;
  RunPressing([&] { result = Import(Path("rows.csv")); }, [&] { Command(kCmdExit); }, {});
  EXPECT_EQ(result.end, kCsvImportStopped);
  EXPECT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }));
  uitest::Settle();
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
  const std::vector<std::string> notes = TakeDatabaseNotes(path_);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("The import of " + Path("rows.csv")), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("because the program was closed"), std::string::npos) << notes[0];
}

// The end of an import: the steps of its save, as the save reaches them.
std::vector<std::string>& SaveSteps() {
  static std::vector<std::string> steps;
  return steps;
}
void NoteSaveStep(const char* step) { SaveSteps().push_back(step); }
bool SaveStepSeen(const char* step) {
  return std::find(SaveSteps().begin(), SaveSteps().end(), step) != SaveSteps().end();
}

// Queues a key press for a window every 5 ms from its own thread, as the
// toolkit queues what the X server sends, and notes in what state the
// program was when it handled each one.
class KeyPresses : public wxEventFilter {
 public:
  KeyPresses(wxWindow* target, std::function<std::string()> state)
      : target_(target), state_(std::move(state)) {
    wxEvtHandler::AddFilter(this);
    thread_ = std::thread([this] {
      while (!stop_) {
        auto* press = new wxKeyEvent(wxEVT_KEY_DOWN);
        press->m_keyCode = WXK_SHIFT;
        press->SetEventObject(target_);
        wxQueueEvent(target_, press);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~KeyPresses() override {
    Stop();
    wxEvtHandler::RemoveFilter(this);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_KEY_DOWN && event.GetEventObject() == target_) {
      handled.push_back(state_());
    }
    return Event_Skip;
  }
  int Count(const std::string& state) const {
    return static_cast<int>(std::count(handled.begin(), handled.end(), state));
  }
  std::vector<std::string> handled;

 private:
  wxWindow* target_;
  std::function<std::string()> state_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ImportEndTest : public LongOperationFenceTest {
 protected:
  // Rows enough for a grid filled again from the file.
  static constexpr int kEndRows = 3000;
  void SetUp() override {
    LongOperationFenceTest::SetUp();
    SaveSteps().clear();
    previous_hook_ = SetSaveStepHook(&NoteSaveStep);
  }
  void TearDown() override {
    SetSaveStepHook(previous_hook_);
    LongOperationFenceTest::TearDown();
  }
  // The import's gauge: every row handled once it reaches the rows.
  static int Gauge() {
    MainWindowServices* window = MainWindow();
    StatusPanel* panel = window != nullptr ? window->EventMonitor() : nullptr;
    return panel != nullptr && panel->Gauge() != nullptr ? panel->Gauge()->GetValue() : -1;
  }
  SaveStepHook previous_hook_ = nullptr;
};

// After the last row the import ends its save and fills the grid again;
// the window goes on answering keys through that end, as it does between
// rows: presses are handled while the grid is being filled.
TEST_F(ImportEndTest, TheImportsEndAnswersKeysWhileTheGridIsFilledAgain) {
  constexpr int kRows = kEndRows;
  WriteRows(Path("end.csv"), kRows);
  const int total = kRows + 3;  // with Alpha, Bravo and Delta
  KeyPresses presses(frame_, [&] {
    if (!DocumentBusy(document_->HoldId())) return std::string("free");
    if (!SaveStepSeen(kStepSaveCommitted)) return std::string("import");
    const int filled = document_->grid_frame->CountFilledRows();
    return std::string(filled > 0 && filled < total ? "filling" : "end");
  });
  const CsvImportResult result = Import(Path("end.csv"));
  ASSERT_TRUE(uitest::WaitUntil([&] { return presses.Count("free") > 0; }));
  presses.Stop();
  EXPECT_EQ(result.end, kCsvImportCompleted);
  EXPECT_EQ(result.added, kRows);
  EXPECT_FALSE(result.saved_at_stop);
  EXPECT_GT(presses.Count("filling"), 0) << "no key was answered while the grid was filled";
  EXPECT_EQ(document_->grid_frame->CountFilledRows(), total);
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
}

// A lock asked for after the last row, while the import's save computes
// the database MAC and before its commit begins, stops the import as a
// lock between rows does: undone whole, and said.
TEST_F(ImportEndTest, ALockBeforeTheCommitOfTheImportsEndUndoesItWhole) {
  WriteRows(Path("end.csv"), kEndRows);
  CsvImportResult result;
  bool asked = false;
  Ticker ticker([&] {
    if (!DocumentBusy(document_->HoldId()) || Gauge() < kEndRows) return true;
    EXPECT_FALSE(SaveStepSeen(kStepSaveBeforeCommit));
    Command(kCmdLock);
    asked = true;
    return false;
  });
  result = Import(Path("end.csv"));
  ticker.Stop();
  ASSERT_TRUE(asked) << "the import ended before its save's end let events run";
  EXPECT_EQ(result.end, kCsvImportStopped);
  EXPECT_EQ(result.undone, kEndRows);
  EXPECT_FALSE(result.undo_failed);
  EXPECT_FALSE(SaveStepSeen(kStepSaveCommitted));
  EXPECT_TRUE(uitest::WaitUntil([this] { return !answers_.seen().empty(); }));
  EXPECT_TRUE(TheOpenDocumentList().empty());
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  const std::string message = answers_.seen()[0].message.utf8_string();
  EXPECT_NE(message.find("was stopped by the lock after " + std::to_string(kEndRows) +
                         " rows were imported"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("undone whole"), std::string::npos) << message;
  document_ = Open(path_, key_);
  ASSERT_NE(document_, nullptr);
  EXPECT_EQ(Titles(), (std::set<std::string>{"Alpha", "Bravo", "Delta"}));
}

// A lock asked for once the import's commit is under way finds the import
// saved: it is kept whole, the grid is not filled again for a window that
// closes, and the user is told that it was saved.
TEST_F(ImportEndTest, ALockOnceTheImportsCommitIsUnderWayKeepsItAndSaysItWasSaved) {
  WriteRows(Path("end.csv"), kEndRows);
  CsvImportResult result;
  bool asked = false;
  Ticker ticker([&] {
    if (!DocumentBusy(document_->HoldId()) || !SaveStepSeen(kStepSaveBeforeCommit)) return true;
    Command(kCmdLock);
    asked = true;
    return false;
  });
  result = Import(Path("end.csv"));
  ticker.Stop();
  ASSERT_TRUE(asked) << "no events ran once the commit had begun";
  EXPECT_EQ(result.end, kCsvImportCompleted);
  EXPECT_TRUE(result.saved_at_stop);
  EXPECT_EQ(result.added, kEndRows);
  EXPECT_TRUE(SaveStepSeen(kStepSaveCommitted));
  EXPECT_TRUE(uitest::WaitUntil([this] { return !answers_.seen().empty(); }));
  EXPECT_TRUE(TheOpenDocumentList().empty());
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  const std::string message = answers_.seen()[0].message.utf8_string();
  EXPECT_NE(message.find("was saved whole before the lock could stop it: " +
                         std::to_string(kEndRows) + " records were added"),
            std::string::npos)
      << message;
  document_ = Open(path_, key_);
  ASSERT_NE(document_, nullptr);
  EXPECT_EQ(static_cast<int>(Titles().size()), kEndRows + 3);
}

// A lock pressed after the import's save, while its grid is filled again
// (the progress counting the loaded objects), finds the import saved
// whole: the user is told so in a box after the lock, and the status
// window keeps the line after the lock's own. Unlocked again, the
// database holds every row and nothing more is said.
TEST_F(ImportEndTest, ALockWhileTheImportsGridIsFilledAgainSaysItWasSaved) {
  WriteRows(Path("end.csv"), kEndRows);
  const int total = kEndRows + 3;  // with Alpha, Bravo and Delta
  CsvImportResult result;
  bool asked = false;
  Ticker ticker([&] {
    if (!DocumentBusy(document_->HoldId()) || !SaveStepSeen(kStepSaveCommitted)) return true;
    const int filled = document_->grid_frame->CountFilledRows();
    if (filled <= 0 || filled >= total) return true;
    Command(kCmdLock);
    asked = true;
    return false;
  });
  result = Import(Path("end.csv"));
  ticker.Stop();
  ASSERT_TRUE(asked) << "no events ran while the grid was filled again";
  EXPECT_EQ(result.end, kCsvImportCompleted);
  EXPECT_TRUE(result.saved_at_stop);
  EXPECT_EQ(result.added, kEndRows);
  EXPECT_TRUE(uitest::WaitUntil([this] { return !answers_.seen().empty(); }));
  EXPECT_TRUE(TheOpenDocumentList().empty());
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  const std::string said = "was saved whole before the lock could stop it: " +
                           std::to_string(kEndRows) + " records were added";
  const std::string message = answers_.seen()[0].message.utf8_string();
  EXPECT_NE(message.find(said), std::string::npos) << message;
  const std::string status = StatusText();
  const std::size_t lock_line = status.find(std::string(kLockMessage) + "\n");
  const std::size_t note_line = status.find("NOTE: The import of ");
  ASSERT_NE(lock_line, std::string::npos) << status;
  ASSERT_NE(note_line, std::string::npos) << status;
  EXPECT_LT(lock_line, note_line) << status;
  EXPECT_NE(status.find(said, note_line), std::string::npos) << status;
  answers_.Reset();
  document_ = Open(path_, key_);
  ASSERT_NE(document_, nullptr);
  EXPECT_EQ(static_cast<int>(Titles().size()), total);
  uitest::Settle();
  EXPECT_TRUE(answers_.seen().empty()) << "said again at the unlock: " << answers_.Describe();
}

}  // namespace
