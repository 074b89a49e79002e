// Over the main window's command table: every menu item, tool and keyboard
// shortcut, in each state that matters (no database; a database opened
// read-only; a writable one with a record selected and without), is either
// disabled or does something a person can see: a window or message opens,
// something changes (the database, the grid, a setting, a check mark, the
// status window or bar, the keyboard focus), or the clipboard or the browser
// receives something. A command that is enabled and does nothing fails.
//
// Menu items run as a click does (their menu brought up to date first, as
// opening it does), tools as a click on them does, shortcuts as keys pressed
// through the X server. Modal dialogs are answered by the hook (Cancel);
// windows that a command opens are closed again; each state is set up
// again when a command changed it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/accel.h>
#include <wx/aui/auibook.h>
#include <wx/dialog.h>
#include <wx/print.h>
#include <wx/srchctrl.h>
#include <wx/splitter.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_rules.h"
#include "app/help/program_help.h"
#include "app/main_menus.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"
#include "tests/app/commands/main_window_fixture.h"

namespace {

using cmdtest::BrowserStandIn;
using cmdtest::MainWindowTest;
using cmdtest::SecondCopy;

enum class DatabaseState { kNone, kReadOnly, kSelectedRecord, kNoSelectedRecord };

const char* StateName(DatabaseState state) {
  switch (state) {
    case DatabaseState::kNone:
      return "no database";
    case DatabaseState::kReadOnly:
      return "read-only database";
    case DatabaseState::kSelectedRecord:
      return "writable, record selected";
    case DatabaseState::kNoSelectedRecord:
      return "writable, no record selected";
  }
  return "";
}

struct Action {
  enum Kind { kMenu, kTool, kKey } kind;
  int id;
  int key = 0;
  int modifiers = 0;
  std::string name;
};

// Every GTK top-level window shown now (the program's windows and the
// toolkit's own, such as the About box), with its title.
std::map<GtkWindow*, std::string> ShownWindows() {
  std::map<GtkWindow*, std::string> shown;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l != nullptr; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    const char* title = gtk_window_get_title(window);
    shown[window] = title != nullptr ? title : "";
  }
  g_list_free(list);
  return shown;
}

// Answers a modal dialog of the toolkit that the program's hook does not
// see (it would otherwise wait for a person): every 100 ms, a modal GTK
// dialog that was not there before is cancelled and noted.
class NativeDialogWatch : public wxTimer {
 public:
  explicit NativeDialogWatch(std::map<GtkWindow*, std::string> before) : before_(std::move(before)) {
    Start(100);
  }
  void Notify() override {
    for (const auto& [window, title] : ShownWindows()) {
      if (before_.count(window) != 0 || !gtk_window_get_modal(window)) continue;
      if (!GTK_IS_DIALOG(window)) continue;
      answered.push_back(title);
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
  }
  std::vector<std::string> answered;

 private:
  std::map<GtkWindow*, std::string> before_;
};

class CommandTableTest : public MainWindowTest {
 protected:
  // What a person could see of the program.
  struct Snapshot {
    bool window_alive = true;
    size_t modal_boxes = 0;
    std::map<GtkWindow*, std::string> windows;
    std::string status_text;
    std::string field0;
    std::string clipboard;
    size_t documents = 0;
    const void* active = nullptr;
    std::string files;
    std::string grid;
    std::string checks;
    bool toolbar = false;
    const wxWindow* focus = nullptr;
    bool browser = false;
    std::string settings;
    bool details_pane = false;
    bool status_window = false;
  };

  void SetUp() override {
    MainWindowTest::SetUp();
    browser_ = std::make_unique<BrowserStandIn>(dir_);
  }
  void TearDown() override {
    browser_.reset();
    second_copy_.reset();
    MainWindowTest::TearDown();
  }

  void StartProgram() {
    ASSERT_NE(Start([](AppSettings& s) { s.AutoLockMinutes = 0; }), nullptr);
    // The completion lines of long operations close at once: the monitor
    // is not taken for a window that a command opened.
    frame_->EventMonitor()->SetClosingPauseMs(0);
  }

  std::string Data() const { return Docs() + "/table.ehd"; }
  std::string Index() const { return Docs() + "/table.ehx"; }

  // The database of the states with one: five records, kept aside as made.
  void MakeTableDatabase() {
    key_ = doctest::MakeKey(0x91);
    MakeDatabase("table", key_, Samples({"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
    std::filesystem::copy_file(Data(), Path("pristine.ehd"));
    std::filesystem::copy_file(Index(), Path("pristine.ehx"));
  }

  static std::string FileStamp(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const auto time = std::filesystem::last_write_time(path, ec);
    std::ostringstream out;
    out << size << "@" << time.time_since_epoch().count();
    return out.str();
  }
  std::string Files() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(Docs())) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".ehd" && ext != ".ehx" && ext != ".csv") continue;
      text += entry.path().filename().string() + "=" + FileStamp(entry.path().string()) + ";";
    }
    return text;
  }

  static std::string Colour(const wxColour& c) { return c.GetAsString(wxC2S_HTML_SYNTAX).utf8_string(); }
  static std::string Font(const wxFont& f) { return f.IsOk() ? f.GetNativeFontInfoDesc().utf8_string() : "-"; }

  std::string GridLook() const {
    CryptDBDocument* document = TheOpenDocumentList().empty() ? nullptr : TheOpenDocumentList().Documents().front();
    if (document == nullptr || document->grid_frame == nullptr) return "-";
    wxGrid* g = document->grid_frame->Grid();
    std::ostringstream out;
    out << g->GetColLabelSize() << "," << g->GetRowLabelSize() << "," << g->GridLinesEnabled() << ","
        << g->GetDefaultCellOverflow() << "," << Colour(g->GetGridLineColour()) << ","
        << Colour(g->GetLabelBackgroundColour()) << "," << Colour(g->GetLabelTextColour()) << ","
        << Font(g->GetLabelFont()) << "," << Font(g->GetDefaultCellFont()) << ","
        << Colour(g->GetDefaultCellTextColour()) << "," << Colour(g->GetDefaultCellBackgroundColour())
        << "," << g->GetNumberRows() << ";";
    for (int c = 0; c < g->GetNumberCols(); ++c) out << g->GetColSize(c) << ",";
    for (int r = 0; r < std::min(g->GetNumberRows(), 8); ++r) {
      out << "|" << g->GetRowSize(r) << Colour(g->GetCellBackgroundColour(r, 0))
          << Colour(g->GetCellTextColour(r, 6)) << Font(g->GetCellFont(r, 6));
      for (int c = 0; c < g->GetNumberCols(); ++c) out << "," << g->GetCellValue(r, c).utf8_string();
    }
    out << "|cursor " << g->GetGridCursorRow() << "," << g->GetGridCursorCol();
    if (document->search_box != nullptr) out << "|search " << document->search_box->GetValue().utf8_string();
    return out.str();
  }

  Snapshot Take() {
    Snapshot s;
    s.window_alive = TheMainFrame() != nullptr;
    s.modal_boxes = answers_.seen().size();
    s.windows = ShownWindows();
    if (!s.window_alive) return s;
    s.status_text = StatusText();
    s.field0 = Field0().utf8_string();
    s.clipboard = ClipboardText().utf8_string();
    s.documents = TheOpenDocumentList().size();
    s.active = frame_->GetActiveChild();
    s.files = Files();
    s.grid = GridLook();
    for (int id : {kCmdDetailsPane, kCmdToolbar, kCmdShowPasswords, kCmdAccessLog}) {
      s.checks += frame_->GetMenuBar()->IsChecked(id) ? "1" : "0";
    }
    s.toolbar = frame_->GetToolBar() != nullptr;
    s.focus = wxWindow::FindFocus();
    s.browser = browser_->Launched();
    s.settings = ReadText(Ini());
    s.status_window = frame_->StatusWindow() != nullptr && frame_->StatusWindow()->IsShown();
    if (!TheOpenDocumentList().empty()) {
      CryptDBDocument* d = TheOpenDocumentList().Documents().front();
      s.details_pane = d->splitter != nullptr && d->splitter->IsSplit();
    }
    return s;
  }

  // What changed between two snapshots, as words; empty when nothing did.
  static std::string Changes(const Snapshot& a, const Snapshot& b) {
    std::string out;
    auto note = [&out](bool changed, const char* what) {
      if (changed) out += std::string(out.empty() ? "" : ", ") + what;
    };
    note(a.window_alive != b.window_alive, "main window closed");
    note(a.modal_boxes != b.modal_boxes, "dialog or message");
    std::string opened;
    for (const auto& [w, title] : b.windows) {
      if (a.windows.count(w) == 0) opened += (opened.empty() ? "" : "/") + title;
    }
    std::string closed;
    for (const auto& [w, title] : a.windows) {
      if (b.windows.count(w) == 0) closed += (closed.empty() ? "" : "/") + title;
    }
    note(!opened.empty(), ("window " + opened).c_str());
    note(!closed.empty(), ("window closed " + closed).c_str());
    if (!b.window_alive) return out;
    note(a.status_text != b.status_text, "status window text");
    note(a.field0 != b.field0, "status bar");
    note(a.clipboard != b.clipboard, "clipboard");
    note(a.documents != b.documents || a.active != b.active, "documents");
    note(a.files != b.files, "database files");
    note(a.grid != b.grid, "grid");
    note(a.checks != b.checks, "check mark");
    note(a.toolbar != b.toolbar, "tool bar");
    note(a.focus != b.focus, "keyboard focus");
    note(a.browser != b.browser, "browser");
    note(a.settings != b.settings, "settings file");
    note(a.details_pane != b.details_pane, "details pane");
    note(a.status_window != b.status_window, "status window shown or hidden");
    return out;
  }

  // Sets the state up (again, when a command changed it) and the things a
  // command shows its effect on: a text on the clipboard, a line in the
  // status window (shown only for Close Status Window), a text in status
  // bar field 0, the tool bar on, the focus in the grid.
  void Establish(DatabaseState state, int next_id) {
    if (TheMainFrame() == nullptr) {
      FreeAppSettings();
      StartProgram();
      pristine_files_.clear();
    }
    if (state != DatabaseState::kNone) {
      const bool intact = TheOpenDocumentList().size() == 1 && Files() == pristine_files_;
      if (!intact) {
        while (!TheOpenDocumentList().empty()) {
          TheOpenDocumentList().Documents().front()->Close(true);
          uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }, 10);
        }
        std::filesystem::copy_file(Path("pristine.ehd"), Data(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(Path("pristine.ehx"), Index(),
                                   std::filesystem::copy_options::overwrite_existing);
        CryptDBDocument* document = Open(Data(), key_);
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(document->Definition()->writable, state == DatabaseState::kReadOnly ? 0 : 1);
        pristine_files_ = Files();
      }
      CryptDBDocument* document = TheOpenDocumentList().Documents().front();
      if (!document->search_box->GetValue().empty()) {
        document->search_box->SetValue("");
        uitest::Settle();
      }
      SelectCell(document, state == DatabaseState::kNoSelectedRecord ? 7 : 1, 0);
      ASSERT_EQ(document->GetSelectedRecordRow() >= 0, state != DatabaseState::kNoSelectedRecord);
    } else {
      while (!TheOpenDocumentList().empty()) {
        TheOpenDocumentList().Documents().front()->Close(true);
        uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }, 10);
      }
    }
    if (frame_->GetToolBar() == nullptr) {
      ASSERT_TRUE(MenuCommand(kCmdToolbar));
    }
    StatusFrame* status = frame_->StatusWindow();
    const bool show_status = next_id == kCmdCloseStatusWindow;
    status->Show(show_status);
    EXPECT_TRUE(uitest::WaitUntil([status, show_status] {
      return show_status ? status->IsShownOnScreen() : !status->IsShown();
    }, 30));
    if (frame_->StatusText()->IsEmpty()) *frame_->StatusText() << "a line\n";
    SetClipboardText("no secret");
    frame_->SetStatusText("probe", 0);
    browser_->Forget();
    if (TheOpenDocumentList().empty()) {
      PointAtMainWindow();
    } else {
      ASSERT_TRUE(FocusForKeys(TheOpenDocumentList().Documents().front()->grid_frame->Grid()));
    }
  }

  // Closes what an action left open: windows of the program are closed or
  // hidden as their close box does, the toolkit's own are destroyed.
  void CloseNewWindows(const std::map<GtkWindow*, std::string>& before) {
    for (const auto& [window, title] : ShownWindows()) {
      if (before.count(window) != 0) continue;
      wxTopLevelWindow* wx_window = nullptr;
      for (wxWindow* w : wxTopLevelWindows) {
        if (w->GetHandle() == GTK_WIDGET(window)) wx_window = static_cast<wxTopLevelWindow*>(w);
      }
      if (wx_window == nullptr) {
        // The toolkit's own window closes as its close button does (the
        // library keeps a pointer to the About box until it answers).
        if (GTK_IS_DIALOG(window)) gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        else gtk_window_close(window);
        continue;
      }
      if (wx_window == frame_) continue;
      if (auto* dialog = dynamic_cast<wxDialog*>(wx_window)) {
        if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
        else dialog->Close();
      } else if (wx_window == frame_->StatusWindow() || wx_window == FindProgramHelp(frame_)) {
        wx_window->Hide();
      } else {
        wx_window->Close(true);
      }
    }
    uitest::WaitUntil([&before] {
      for (const auto& [window, title] : ShownWindows()) {
        if (before.count(window) == 0) return false;
      }
      return true;
    }, 20);
    for (const auto& [window, title] : ShownWindows()) {
      if (before.count(window) != 0) continue;
      for (wxWindow* w : wxTopLevelWindows) {
        if (w->GetHandle() == GTK_WIDGET(window)) w->Hide();
      }
    }
  }

  // Runs the action; false when it is disabled (nothing ran).
  bool Run(const Action& a) {
    switch (a.kind) {
      case Action::kMenu:
        return MenuCommand(a.id);
      case Action::kTool:
        return ToolCommand(a.id);
      case Action::kKey: {
        const bool enabled = CommandEnabled(a.id, frame_->GetActiveChild());
        if (a.id == kCmdExit) {
          // The window goes: no witness key can follow.
          wxUIActionSimulator sim;
          sim.Char(a.key, a.modifiers);
          uitest::WaitUntil([] { return TheMainFrame() == nullptr; }, 30);
        } else {
          PressKey(a.key, a.modifiers);
        }
        return enabled;
      }
    }
    return false;
  }

  // Every menu item, tool and shortcut of the main window.
  std::vector<Action> AllActions() {
    std::vector<Action> actions;
    std::vector<std::pair<int, std::string>> keyed;
    std::size_t menu_count = 0;
    const MenuTable* menus = MainMenus(&menu_count);
    std::vector<const MenuTable*> tables;
    for (std::size_t i = 0; i < menu_count; ++i) tables.push_back(&menus[i]);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      for (std::size_t i = 0; i < tables[t]->count; ++i) {
        const MenuEntry& e = tables[t]->entries[i];
        if (e.kind == MenuEntryKind::kSubmenu) tables.push_back(e.submenu);
        if (e.id < 0) continue;
        std::string label = e.label;
        const std::size_t tab = label.find('\t');
        std::string name = label.substr(0, tab);
        name.erase(std::remove(name.begin(), name.end(), '&'), name.end());
        actions.push_back({Action::kMenu, e.id, 0, 0, "menu " + name});
        if (tab != std::string::npos) {
          wxAcceleratorEntry accel;
          if (accel.FromString(wxString::FromUTF8(e.label))) {
            actions.push_back({Action::kKey, e.id, accel.GetKeyCode(), accel.GetFlags(),
                               "key " + label.substr(tab + 1) + " (" + name + ")"});
          }
        }
      }
    }
    std::size_t tool_count = 0;
    const ToolEntry* tools = MainTools(&tool_count);
    for (std::size_t i = 0; i < tool_count; ++i) {
      if (tools[i].id < 0) continue;
      actions.push_back({Action::kTool, tools[i].id, 0, 0, std::string("tool ") + tools[i].label});
    }
    std::size_t extra_count = 0;
    const AcceleratorEntry* extra = ExtraAccelerators(&extra_count);
    for (std::size_t i = 0; i < extra_count; ++i) {
      int id = extra[i].id;
      if (id == kNextDocumentCommand) id = frame_->NextDocumentId();
      if (id == kPreviousDocumentCommand) id = frame_->PreviousDocumentId();
      wxAcceleratorEntry accel(extra[i].flags, extra[i].key_code, id);
      actions.push_back({Action::kKey, id, extra[i].key_code, extra[i].flags,
                         "key " + accel.ToString().utf8_string()});
    }
    // Exit last: it ends the main window (a new one is started after it).
    std::stable_partition(actions.begin(), actions.end(),
                          [](const Action& a) { return a.id != kCmdExit; });
    return actions;
  }

  void RunTable(DatabaseState state) {
    StartProgram();
    if (state != DatabaseState::kNone) MakeTableDatabase();
    if (state == DatabaseState::kReadOnly) {
      second_copy_ = std::make_unique<SecondCopy>(Data());
      ASSERT_TRUE(second_copy_->holding());
    }
    std::ostringstream report;
    for (const Action& action : AllActions()) {
      Establish(state, action.id);
      if (HasFatalFailure()) return;
      const Snapshot before = Take();
      NativeDialogWatch watch(before.windows);
      const bool enabled = Run(action);
      if (action.id == kCmdExit && enabled) uitest::WaitUntil([] { return TheMainFrame() == nullptr; }, 30);
      // Launching the browser is done by a child process.
      if (enabled && (action.id == kCmdOpenWebsiteLink)) uitest::WaitUntil([this] { return browser_->Launched(); }, 10);
      watch.Stop();
      const Snapshot after = Take();
      std::string changes = Changes(before, after);
      for (const std::string& title : watch.answered) changes += ", native dialog " + title;
      if (enabled) {
        EXPECT_FALSE(changes.empty()) << StateName(state) << ": " << action.name
                                      << " is enabled and does nothing";
      } else {
        EXPECT_TRUE(changes.empty()) << StateName(state) << ": " << action.name
                                     << " is disabled but did: " << changes;
      }
      report << "  " << action.name << ": " << (enabled ? changes : std::string("disabled")) << "\n";
      if (TheMainFrame() == nullptr) {
        frame_ = nullptr;
        continue;
      }
      CloseNewWindows(before.windows);
    }
    std::cout << "Commands, " << StateName(state) << ":\n" << report.str();
  }

  SecureBuffer key_;
  std::string pristine_files_;
  std::unique_ptr<BrowserStandIn> browser_;
  std::unique_ptr<SecondCopy> second_copy_;
};

TEST_F(CommandTableTest, WithNoDatabase) { RunTable(DatabaseState::kNone); }

TEST_F(CommandTableTest, WithADatabaseOpenedReadOnly) { RunTable(DatabaseState::kReadOnly); }

TEST_F(CommandTableTest, WithAWritableDatabaseAndASelectedRecord) {
  RunTable(DatabaseState::kSelectedRecord);
}

TEST_F(CommandTableTest, WithAWritableDatabaseAndNoSelectedRecord) {
  RunTable(DatabaseState::kNoSelectedRecord);
}

}  // namespace
