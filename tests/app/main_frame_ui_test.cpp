// The program's start and end, the main window's menus, accelerators and
// tool bar, and the automatic lock, on a real X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/aui/aui.h>
#include <wx/aui/tabmdi.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <wx/display.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/activity_clock.h"
#include "app/activity_filter.h"
#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/open_documents.h"
#include "appservices/status_frame.h"
#include "app/main_frame.h"
#include "app/main_menus.h"
#include "app/window_placement.h"
#include "dialogs/password/generate_password_dialog.h"
#include "dialogs/preferences/edit_tab_panel.h"
#include "securedb/format/current_key.h"
#include <openssl/crypto.h>
#include <cstdio>
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/file_handle.h"
#include "tests/support/modal_answer.h"
#include "tests/support/ui_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace fs = std::filesystem;

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

// True when another open of the lock file can take the database's lock
// byte, i.e. nobody holds the database.
bool LockFree(const std::string& data_path) {
  const std::string lock = data_path + ".lock";
  const int fd = open(lock.c_str(), O_RDWR);
  if (fd < 0) return true;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(gxLockByteOffset);
  fl.l_len = 1;
  const bool free = fcntl(fd, F_OFD_SETLK, &fl) == 0;
  close(fd);
  return free;
}

// A document window over a real database pair: it takes the lock file and
// registers the database for crash-safe saves as the program's documents
// do, and gives all of it back when it is destroyed.
class TestDocument : public wxAuiMDIChildFrame {
 public:
  // A tab page, not a top-level window (as CryptDBDocument).
  void GTKHandleRealized() override { wxWindow::GTKHandleRealized(); }
  TestDocument(wxAuiMDIParentFrame* parent, const std::string& data_path, int filled_rows,
               bool v2)
      : data_path_(data_path), filled_rows_(filled_rows), v2_(v2) {
    // In two steps, as the program's document window is made, so that
    // GTKHandleRealized below applies while the window is made.
    Create(parent, wxID_ANY, fs::path(data_path).filename().string());
    UString error;
    const std::string index_path = fs::path(data_path).replace_extension(".ehx").string();
    object_.reset(OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error));
    if (object_) RegisterOpenDatabase(object_.get(), data_path.c_str(), nullptr, this, &error);
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    key_.InsertAt(0, key, sizeof key);
    All().push_back(this);
  }
  ~TestDocument() override {
    All().erase(std::find(All().begin(), All().end(), this));
    if (object_) {
      UnregisterOpenDatabase(object_.get());
      object_->Close();
    }
  }

  // What a command does with its document after a prompt.
  int Use() { return object_->Flush() + static_cast<int>(key_.length()); }

  static std::vector<TestDocument*>& All() {
    static std::vector<TestDocument*> all;
    return all;
  }

  std::string data_path_;
  int filled_rows_;
  bool v2_;
  bool selected_row_ = false;
  std::unique_ptr<gxObjectDatabase> object_;
  SecureBuffer key_;
};

// The open-document services over the test documents.
class TestDocuments : public OpenDocuments {
 public:
  int Count() const override { return static_cast<int>(TestDocument::All().size()); }
  const void* Find(const wxWindow* window) const override {
    for (TestDocument* d : TestDocument::All()) {
      if (d == window) return d;
    }
    return nullptr;
  }
  bool Describe(const wxWindow* window, DocumentStatus* status) const override {
    const TestDocument* d = static_cast<const TestDocument*>(Find(window));
    if (d == nullptr) return false;
    status->has_database = true;
    status->database_name = fs::path(d->data_path_).filename().string();
    status->open_note = "Unlocked with password";
    status->filled_rows = d->filled_rows_;
    status->v2_key = d->v2_;
    return true;
  }
  bool HasSelectedRow(const wxWindow* window) const override {
    const TestDocument* d = static_cast<const TestDocument*>(Find(window));
    return d != nullptr && d->selected_row_;
  }
  void CloseAll() override {
    const std::vector<TestDocument*> copy = TestDocument::All();
    for (TestDocument* d : copy) d->Close(true);
  }
  void SealChangedDatabases() override { ++seals; }
  void SaveDetailsPaneWidths() override {}
  void ShowDetailsPanes(bool show) override { panes_shown = show; }
  void RefreshGrids() override { ++refreshes; }

  int seals = 0;
  int refreshes = 0;
  bool panes_shown = true;
};

class MainFrameTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    home_ = Path("home");
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TLMR_CFG");
    unsetenv("TLMR_FIPS");
    unsetenv("VOSKET_FIPS");
    command_hold_testing::Reset();
    activity_clock_testing::SetOffset(0);
  }
  void TearDown() override {
    if (TheMainFrame() != nullptr) CloseProgram();
    RegisterOpenDocuments(nullptr);
    activity_clock_testing::SetOffset(0);
    TempDirTest::TearDown();
  }

  // The settings of a fresh user (with auto_lock_minutes_) and a main
  // window over them, made as the program makes it but not shown yet.
  MainFrame* Make() {
    fs::create_directories(Tulmora() + "/docs");
    if (!fs::exists(Ini())) WriteText(Ini(), "# settings\n");
    auto settings = std::make_unique<AppSettings>();
    settings->user_folder = Tulmora().c_str();
    settings->DocumentDirectory = (Tulmora() + "/docs").c_str();
    settings->config_path = Ini().c_str();
    settings->AutoLockMinutes = auto_lock_minutes_;
    settings->config_problem = config_problem_.c_str();
    InstallAppSettings(std::move(settings));
    frame_ = new MainFrame(nullptr, kMainFrameId, "Tulmora", wxDefaultPosition, wxSize(900, 700),
                           wxDEFAULT_FRAME_STYLE | wxHSCROLL | wxVSCROLL);
    return frame_;
  }
  // The same, shown.
  MainFrame* Start() {
    Make();
    frame_->Show(true);
    Pump();
    return frame_;
  }
  // Exit, as the menu does, then the settings go.
  void CloseProgram() {
    wxCommandEvent exit(wxEVT_MENU, kCmdExit);
    TheMainFrame()->GetEventHandler()->ProcessEvent(exit);
    Pump();
    if (TheMainFrame() == nullptr) FreeAppSettings();
    frame_ = nullptr;
  }
  std::string Tulmora() const { return home_ + "/.tulmora"; }
  std::string Ini() const { return Tulmora() + "/tulmora.ini"; }

  // A database pair in the documents folder, opened as a document window.
  TestDocument* OpenDocument(const std::string& name, int rows = 3, bool v2 = true) {
    auto* doc = new TestDocument(frame_, Tulmora() + "/docs/" + name, rows, v2);
    doc->Show();
    return doc;
  }

  void FireTimer(wxTimer* timer) {
    ASSERT_NE(timer, nullptr);
    wxTimerEvent event(*timer);
    frame_->GetEventHandler()->ProcessEvent(event);
  }

  std::string StatusWindowText() {
    return std::string(frame_->StatusText()->GetValue().utf8_str());
  }

  std::string home_;
  int auto_lock_minutes_ = 15;
  std::string config_problem_;
  MainFrame* frame_ = nullptr;
  ModalAnswerHook hook_{wxID_OK};
  TestDocuments documents_;
};

TEST_F(MainFrameTest, MenusToolsAndTheirStateWithNoDocument) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  wxMenuBar* bar = frame_->GetMenuBar();
  ASSERT_EQ(bar->GetMenuCount(), 8u);
  const char* titles[] = {"File", "&Edit", "&Records", "&View", "&Users", "&Security", "&Tools", "&Help"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bar->GetMenuLabel(i), titles[i]);

  // Every item of the tables is there, with its label and help text.
  size_t menu_count = 0;
  const MenuTable* menus = MainMenus(&menu_count);
  std::set<int> ids;
  std::function<void(const MenuTable&)> collect = [&](const MenuTable& table) {
    for (size_t i = 0; i < table.count; ++i) {
      const MenuEntry& e = table.entries[i];
      if (e.kind == MenuEntryKind::kSubmenu) collect(*e.submenu);
      if (e.id < 0) continue;
      ids.insert(e.id);
      wxMenuItem* item = bar->FindItem(e.id);
      ASSERT_NE(item, nullptr) << e.id;
      EXPECT_EQ(item->GetItemLabel(), wxString::FromUTF8(e.label)) << e.id;
      EXPECT_EQ(item->GetHelp(), wxString::FromUTF8(e.help)) << e.id;
      EXPECT_EQ(item->IsCheckable(), e.kind == MenuEntryKind::kCheck) << e.id;
    }
  };
  for (size_t m = 0; m < menu_count; ++m) collect(menus[m]);
  EXPECT_EQ(ids.size(), 69u);
  EXPECT_TRUE(bar->IsChecked(kCmdDetailsPane));
  EXPECT_TRUE(bar->IsChecked(kCmdToolbar));
  EXPECT_FALSE(bar->IsChecked(kCmdShowPasswords));
  EXPECT_FALSE(bar->IsChecked(kCmdAccessLog));

  wxToolBar* toolbar = frame_->GetToolBar();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->GetId(), kToolBarId);
  EXPECT_EQ(toolbar->GetToolsCount(), 13u);  // ten tools in four groups

  // With no document the document commands are disabled, all else enabled.
  const std::set<int> document_commands = {kCmdEditRecord,    kCmdDeleteRecord, kCmdCopyUsername,
                                           kCmdCopyPassword,  kCmdOpenWebsiteLink,
                                           kCmdAddRecord,     kCmdLock,         kCmdPrint};
  // Undo and Redo are enabled only with a step to take back or do again,
  // which these documents never have; their labels say so.
  const std::set<int> undo_commands = {kCmdUndo, kCmdRedo};
  auto check_state = [&](bool documents_enabled) {
    bar->UpdateMenus();
    toolbar->UpdateWindowUI();
    EXPECT_EQ(bar->FindItem(kCmdUndo)->GetItemLabel(), "Undo\tCtrl-Z");
    EXPECT_EQ(bar->FindItem(kCmdRedo)->GetItemLabel(), "Redo\tCtrl-Y");
    for (int id : ids) {
      const bool expected = undo_commands.count(id) == 0 &&
                            (documents_enabled || document_commands.count(id) == 0);
      EXPECT_EQ(bar->IsEnabled(id), expected) << "menu item " << id;
      if (toolbar->FindById(id) != nullptr) {
        EXPECT_EQ(toolbar->GetToolEnabled(id), expected) << "tool " << id;
      }
    }
  };
  check_state(false);

  // An active document with a selected row enables them.
  TestDocument* doc = OpenDocument("vault.ehd");
  doc->selected_row_ = true;
  doc->Activate();
  Pump();
  check_state(true);
}

TEST_F(MainFrameTest, AcceleratorsReachTheirCommands) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  TestDocument* docs[3] = {OpenDocument("a.ehd"), OpenDocument("b.ehd"), OpenDocument("c.ehd")};
  docs[0]->Activate();
  wxAuiNotebook* notebook = frame_->GetNotebook();
  ASSERT_TRUE(uitest::WaitUntil([notebook] { return notebook->GetPageCount() == 3u; }));
  ASSERT_TRUE(uitest::WaitUntil([notebook] { return notebook->GetSelection() == 0; }));

  // Redo's accelerator follows the undo history (the shortcut tests of the
  // commands show it on real databases); the others always run.
  std::vector<int> seen;
  const int recorded[] = {kCmdFind, kCmdAbout, kCmdSearchRecords, kCmdNewDatabase};
  for (int id : recorded) {
    frame_->Bind(wxEVT_MENU, [&seen](wxCommandEvent& e) { seen.push_back(e.GetId()); }, id);
  }

  frame_->Raise();
  wxUIActionSimulator sim;
  const wxPoint centre = frame_->GetScreenRect().GetPosition() + frame_->GetSize() / 2;
  sim.MouseMove(centre);
  frame_->SetFocus();
  uitest::Settle();

  struct Key {
    int key;
    int modifiers;
    int expect_id;  // recorded command, or -1 for a tab change
    int expect_tab;
  };
  const Key keys[] = {
      {'F', wxMOD_ALT, kCmdFind, -1},
      {WXK_F1, 0, kCmdAbout, -1},
      {'F', wxMOD_CONTROL, kCmdSearchRecords, -1},
      {'N', wxMOD_CONTROL, kCmdNewDatabase, -1},
      {WXK_TAB, wxMOD_CONTROL, -1, 1},
      {WXK_F6, wxMOD_CONTROL, -1, 2},
      {WXK_TAB, wxMOD_CONTROL, -1, 0},  // after the last comes the first
      {WXK_F6, wxMOD_CONTROL | wxMOD_SHIFT, -1, 2},  // before the first comes the last
      {WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, -1, 1},
  };
  for (const Key& k : keys) {
    seen.clear();
    sim.Char(k.key, k.modifiers);
    if (k.expect_id >= 0) {
      EXPECT_TRUE(uitest::WaitUntil([&seen] { return !seen.empty(); }, 30)) << "key " << k.key;
      EXPECT_EQ(seen, std::vector<int>{k.expect_id}) << "key " << k.key;
    } else {
      EXPECT_TRUE(uitest::WaitUntil([&] { return notebook->GetSelection() == k.expect_tab; }, 30))
          << "key " << k.key;
    }
  }
}

TEST_F(MainFrameTest, SwitchingDocumentsWithNoneOpenDoesNothing) {
  ASSERT_NE(Start(), nullptr);
  wxCommandEvent next(wxEVT_MENU, frame_->NextDocumentId());
  wxCommandEvent previous(wxEVT_MENU, frame_->PreviousDocumentId());
  EXPECT_TRUE(frame_->GetEventHandler()->ProcessEvent(next));
  EXPECT_TRUE(frame_->GetEventHandler()->ProcessEvent(previous));
  EXPECT_EQ(frame_->GetNotebook()->GetPageCount(), 0u);
}

TEST_F(MainFrameTest, StatusBarShowsTheActiveDatabaseWithoutTouchingTheCurrentKey) {
  auto_lock_minutes_ = 1;
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  TestDocument* v1 = OpenDocument("old.ehd", 1, false);
  TestDocument* v2 = OpenDocument("vault.ehd", 12, true);
  v2->Activate();
  Pump();

  // A long operation on another database has its key installed.
  const unsigned char other_key[4] = {9, 9, 9, 9};
  SetCurrentDatabaseKey(other_key, sizeof other_key);
  frame_->SetLastActivity(ActivityClockNow());
  frame_->UpdateStatusBar();
  wxStatusBar* bar = frame_->GetStatusBar();
  EXPECT_EQ(frame_->GetTitle(), "Tulmora - vault.ehd");
  EXPECT_EQ(bar->GetStatusText(1), "Unlocked with password");
  EXPECT_EQ(bar->GetStatusText(2), "12 records");
  EXPECT_EQ(bar->GetStatusText(3), "Format v2");
  // (a second may pass between setting the activity and the refresh)
  const wxString countdown = bar->GetStatusText(4);
  EXPECT_TRUE(countdown == "Auto-lock in 1:00" || countdown == "Auto-lock in 0:59") << countdown;
  ASSERT_EQ(CurrentDatabaseKey().length(), sizeof other_key);
  EXPECT_EQ(std::memcmp(CurrentDatabaseKey().data(), other_key, sizeof other_key), 0);

  v1->Activate();
  Pump();
  frame_->UpdateStatusBar();
  EXPECT_EQ(bar->GetStatusText(2), "1 record");
  EXPECT_EQ(bar->GetStatusText(3), "Format v1 (upgrade)");
  EXPECT_EQ(std::memcmp(CurrentDatabaseKey().data(), other_key, sizeof other_key), 0);
}

// A message in the first field longer than its share (the copy message
// with its clearing time) is shown whole while the second field's text
// leaves room; a short one gives the two fields their shares again.
TEST_F(MainFrameTest, TheFirstStatusFieldShowsALongMessageWhole) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  // The size the program gives its window at first.
  frame_->SetSize(InitialFrameSize(wxSize(0, 0), wxDisplay(0u).GetClientArea()));
  OpenDocument("vault.ehd", 12, true)->Activate();
  Pump();
  frame_->UpdateStatusBar();
  wxStatusBar* bar = frame_->GetStatusBar();
  const wxString message = "Password copied to the clipboard, cleared in 30 seconds";
  frame_->SetStatusField0(message);
  Pump();
  wxRect first;
  ASSERT_TRUE(bar->GetFieldRect(0, first));
  EXPECT_GE(first.width, bar->GetTextExtent(message).x) << "the message is cut";
  wxRect second;
  ASSERT_TRUE(bar->GetFieldRect(1, second));
  EXPECT_GE(second.width, bar->GetTextExtent(bar->GetStatusText(1)).x)
      << "the database's field is cut for it";
  frame_->SetStatusField0("Locked");
  Pump();
  ASSERT_TRUE(bar->GetFieldRect(0, first));
  ASSERT_TRUE(bar->GetFieldRect(1, second));
  EXPECT_LE(std::abs(first.width - second.width), 2) << "the shared fields are not even again";
}

TEST_F(MainFrameTest, TheStatusFieldsAreFilledBeforeTheWindowShowsAndTheDialogsBuiltAfter) {
  // The window made as the program makes it, looked at before any event
  // has run: its status bar is filled already (not a second later by the
  // status timer), and the dialogs it reuses are not built yet.
  ASSERT_NE(Make(), nullptr);
  const auto reused_dialogs = [this] {
    int n = 0;
    for (wxWindow* child : frame_->GetChildren()) {
      if (dynamic_cast<wxDialog*>(child) != nullptr) ++n;
    }
    return n;
  };
  ASSERT_NE(frame_->GetStatusBar(), nullptr);
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(1), "No database open");
  const int before = reused_dialogs();
  frame_->Show(true);
  ASSERT_TRUE(uitest::WaitUntil([this] { return frame_->IsShownOnScreen(); }));
  // Once the window is up they are built, once, and hidden.
  ASSERT_TRUE(uitest::WaitUntil([&] { return reused_dialogs() == before + 4; }));
  uitest::Settle();
  EXPECT_EQ(reused_dialogs(), before + 4);
  EditTabPanel* preferences = frame_->PreferencesDialog();
  ASSERT_NE(preferences, nullptr);
  EXPECT_FALSE(preferences->IsShown());
  EXPECT_EQ(frame_->PreferencesDialog(), preferences);
  EXPECT_NE(frame_->AddUserDialog(), nullptr);
  EXPECT_NE(frame_->NewDatabaseDialog(), nullptr);
  EXPECT_NE(frame_->LastUnlockDialog(), nullptr);
  EXPECT_EQ(reused_dialogs(), before + 4);
}

TEST_F(MainFrameTest, AutoLockClosesTheDatabasesAfterTheIdleMinutes) {
  auto_lock_minutes_ = 1;
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  ASSERT_TRUE(frame_->AutoLockTimer()->IsRunning());
  TestDocument* a = OpenDocument("a.ehd");
  TestDocument* b = OpenDocument("b.ehd");
  const std::string a_path = a->data_path_;
  const std::string b_path = b->data_path_;
  Pump();
  ASSERT_FALSE(LockFree(a_path));
  ASSERT_FALSE(LockFree(b_path));
  SetCurrentDatabaseKey(a->key_);
  frame_->StatusText()->AppendText("earlier line\n");
  // A password copied just before: what the bar says of it is not true
  // after the lock has emptied the clipboard.
  frame_->SetStatusField0("Password copied to the clipboard, cleared in 30 seconds");

  // Less than a minute without input (50 seconds, and a few more while the
  // test runs): nothing happens.
  frame_->SetLastActivity(ActivityClockNow());
  activity_clock_testing::SetOffset(50);
  FireTimer(frame_->AutoLockTimer());
  Pump();
  EXPECT_EQ(documents_.Count(), 2);

  // A minute: every database is closed, its lock file released, the key
  // wiped, and the status window says why.
  activity_clock_testing::SetOffset(61);
  FireTimer(frame_->AutoLockTimer());
  Pump();
  EXPECT_EQ(documents_.Count(), 0);
  EXPECT_TRUE(LockFree(a_path));
  EXPECT_TRUE(LockFree(b_path));
  EXPECT_EQ(LockReferenceCount(a_path.c_str()), 0);
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
  EXPECT_EQ(StatusWindowText(), "Closed the open databases after 1 minute with no activity\n");
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0), "Locked");
  EXPECT_EQ(frame_->GetNotebook()->GetPageCount(), 0u);
}

TEST_F(MainFrameTest, UserActivityResetsTheCountdown) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  ActivityFilter filter;
  wxEvtHandler::AddFilter(&filter);
  frame_->SetLastActivity(0);
  wxUIActionSimulator sim;
  const wxPoint centre = frame_->GetScreenRect().GetPosition() + frame_->GetSize() / 2;
  int moves = 0;
  uitest::WaitUntil([&] {
    if (frame_->LastActivity() != 0) return true;
    ++moves;
    sim.MouseMove(centre + wxPoint(moves % 7, moves % 5));
    Pump();
    return frame_->LastActivity() != 0;
  });
  wxEvtHandler::RemoveFilter(&filter);
  EXPECT_GE(frame_->LastActivity(), ActivityClockNow() - 60);
  // Releases alone are no activity.
  EXPECT_TRUE(IsUserActivityEvent(wxEVT_KEY_DOWN));
  EXPECT_TRUE(IsUserActivityEvent(wxEVT_MOUSEWHEEL));
  EXPECT_FALSE(IsUserActivityEvent(wxEVT_KEY_UP));
  EXPECT_FALSE(IsUserActivityEvent(wxEVT_LEFT_UP));
}

// A command that asks before it works on its document, as delete does.
constexpr int kPromptingCommand = wxID_HIGHEST + 77;

TEST_F(MainFrameTest, LockDuringACommandsPromptWaitsUntilTheCommandEnds) {
  auto_lock_minutes_ = 1;
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  TestDocument* doc = OpenDocument("vault.ehd");
  const std::string path = doc->data_path_;
  doc->Activate();
  Pump();

  int used = -1;
  frame_->Bind(
      wxEVT_MENU,
      [&](wxCommandEvent&) {
        TestDocument* d = TestDocument::All().front();
        CommandHold hold(d);
        if (wxMessageBox("Delete the selected record?", "Program Message", wxYES_NO) != wxYES) {
          return;
        }
        used = d->Use();  // freed memory here without the hold
      },
      kPromptingCommand);

  // While the prompt is open the user is away: the automatic lock fires, and
  // Lock and Exit are asked for.
  hook_.Queue(wxID_YES);
  hook_.OnShow([&](wxDialog*) {
    frame_->SetLastActivity(ActivityClockNow());
    activity_clock_testing::SetOffset(120);
    FireTimer(frame_->AutoLockTimer());
    wxCommandEvent lock(wxEVT_MENU, kCmdLock);
    frame_->GetEventHandler()->ProcessEvent(lock);
    Pump();  // the prompt's own event loop runs meanwhile
    EXPECT_EQ(documents_.Count(), 1) << "closed under the open prompt";
    EXPECT_TRUE(ClosePending(doc));
  });
  wxCommandEvent command(wxEVT_MENU, kPromptingCommand);
  frame_->GetEventHandler()->ProcessEvent(command);
  EXPECT_EQ(used, 8);

  // The lock runs from the event loop once the command is over.
  EXPECT_FALSE(LockFree(path));
  Pump();
  EXPECT_EQ(documents_.Count(), 0);
  EXPECT_TRUE(LockFree(path));
  EXPECT_EQ(PendingCloseCount(), 0);
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0), "Locked");
}

TEST_F(MainFrameTest, ExitDuringACommandsPromptClosesAfterIt) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  TestDocument* doc = OpenDocument("vault.ehd");
  const std::string path = doc->data_path_;
  Pump();
  int used = -1;
  frame_->Bind(
      wxEVT_MENU,
      [&](wxCommandEvent&) {
        CommandHold hold(doc);
        wxMessageBox("Continue?", "Program Message", wxYES_NO);
        used = doc->Use();
      },
      kPromptingCommand);
  hook_.Queue(wxID_YES);
  hook_.OnShow([&](wxDialog*) {
    wxCommandEvent exit(wxEVT_MENU, kCmdExit);
    frame_->GetEventHandler()->ProcessEvent(exit);
    Pump();
    EXPECT_NE(TheMainFrame(), nullptr);
  });
  wxCommandEvent command(wxEVT_MENU, kPromptingCommand);
  frame_->GetEventHandler()->ProcessEvent(command);
  EXPECT_EQ(used, 8);
  Pump();
  EXPECT_EQ(TheMainFrame(), nullptr);
  EXPECT_TRUE(LockFree(path));
  FreeAppSettings();
  frame_ = nullptr;
}

TEST_F(MainFrameTest, ViewCommandsAndToolbarToggle) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  // Tool bar off: deleted, "ViewToolBar" stored as FALSE; on: TRUE.
  SendToggleCommand(kCmdToolbar, false);
  EXPECT_EQ(frame_->GetToolBar(), nullptr);
  EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(kCmdToolbar));
  EXPECT_NE(ReadText(Ini()).find("ViewToolBar=FALSE"), std::string::npos);
  SendToggleCommand(kCmdToolbar, true);
  ASSERT_NE(frame_->GetToolBar(), nullptr);
  EXPECT_EQ(frame_->GetToolBar()->GetToolsCount(), 13u);
  EXPECT_NE(ReadText(Ini()).find("ViewToolBar=TRUE"), std::string::npos);

  SendToggleCommand(kCmdDetailsPane, false);
  EXPECT_FALSE(documents_.panes_shown);
  EXPECT_EQ(TheAppSettings()->ShowDetailsPane, 0);
  EXPECT_NE(ReadText(Ini()).find("ShowDetailsPane=0"), std::string::npos);
  SendToggleCommand(kCmdShowPasswords, true);
  EXPECT_EQ(TheAppSettings()->show_passwords, 1);
  EXPECT_EQ(documents_.refreshes, 1);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(kCmdShowPasswords));
}

TEST_F(MainFrameTest, MacTimerSealsOnlyWhenNoCommandIsInTheMiddleOfAChange) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  TestDocument* doc = OpenDocument("vault.ehd");
  Pump();
  wxTimer mac_timer(frame_, kMacTimerId);
  wxTimerEvent tick(mac_timer);
  // The window's own timer may have sealed already; no event loop runs
  // from here on.
  const int before = documents_.seals;
  {
    CommandHold hold(doc);
    frame_->GetEventHandler()->ProcessEvent(tick);
    EXPECT_EQ(documents_.seals, before);
  }
  frame_->GetEventHandler()->ProcessEvent(tick);
  EXPECT_EQ(documents_.seals, before + 1);
}

TEST_F(MainFrameTest, AConfigurationFileThatCouldNotBeReadIsReported) {
  config_problem_ = "The configuration file /x/tulmora.ini cannot be read; it was left as it is";
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(StatusWindowText(), "Database Engine: Idle\nWARNING: " + config_problem_ + "\n");
  EXPECT_TRUE(frame_->StatusWindow()->IsShown());
}

TEST_F(MainFrameTest, NothingIsReportedWithoutAProblem) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(StatusWindowText(), "Database Engine: Idle\n");
  EXPECT_FALSE(frame_->StatusWindow()->IsShown());
}

TEST_F(MainFrameTest, AboutNamesThePlatformAndTheLinkedOpenSsl) {
  ASSERT_NE(Start(), nullptr);
  AppSettings& settings = *TheAppSettings();
  const std::string text = AboutDescription(settings);
  char number[32];
  std::snprintf(number, sizeof number, "0x%lx", static_cast<unsigned long>(OpenSSL_version_num()));
  const std::string expected =
      std::string("Build: ") + settings.build_kind.c_str() + ", released " +
      settings.release_date.c_str() + "\n" + "Designed for " + settings.system_name.c_str() +
      "\n" + "GUI framework: wxWidgets " + std::to_string(wxMAJOR_VERSION) + "." +
      std::to_string(wxMINOR_VERSION) + "." + std::to_string(wxRELEASE_NUMBER) + "\n\n" +
      "Encryption engine: " + OpenSSL_version(OPENSSL_VERSION) + "\n" +
      "OpenSSL version number: " + number + "\n\n" + "Smart card enabled for PKCS#11\n" +
      "Smart card module: " + settings.SC_modulePath.c_str();
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_VERSION)).rfind("OpenSSL 3.5", 0), 0u);
  EXPECT_EQ(std::string(settings.system_name.c_str()).find("Windows"), std::string::npos);
}

}  // namespace

namespace {

// The commands whose work lives in the lower layers are bound: with no
// database open each answers with its check's message instead of nothing.
TEST_F(MainFrameTest, LayerCommandsAnswerWithoutADatabase) {
  Start();
  const int commands[] = {kCmdPrint,       kCmdPrintPreview,      kCmdPageSetup,
                          kCmdPrinterSetup, kCmdExportCsv,        kCmdImportCsv,
                          kCmdBackupDatabase, kCmdMergeDatabase,  kCmdViewDatabaseStats,
                          kCmdToggleGridLines};
  for (int id : commands) {
    const size_t before = hook_.Seen().size();
    wxCommandEvent event(wxEVT_MENU, id);
    frame_->GetEventHandler()->ProcessEvent(event);
    Pump();
    ASSERT_EQ(hook_.Seen().size(), before + 1) << "command " << id;
    // "No database frame is currently open" (the check) or "No database is
    // currently open" (Page Setup, Printer Setup).
    const wxString& message = hook_.Seen().back().message;
    EXPECT_TRUE(message.StartsWith("No database") && message.Contains("is currently open"))
        << "command " << id << ": " << message;
  }
}

}  // namespace

namespace {

// The open generator dialog, or null.
GeneratePasswordDialog* OpenGenerator() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<GeneratePasswordDialog*>(window);
    if (dialog != nullptr && dialog->IsShownOnScreen()) return dialog;
  }
  return nullptr;
}

// A real click in the middle of a window.
void ClickOn(wxWindow* window) {
  wxUIActionSimulator sim;
  sim.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
  Pump();
  sim.MouseClick();
  Pump();
}

// Tools > Generate Password opens the generator on its own, over the main
// window: there is no field to fill, so there is no "Use Password" and the
// last button reads "Close". Copy goes through the main window's timed
// clipboard, and Close ends the dialog, which leaves nothing behind.
TEST_F(MainFrameTest, GeneratePasswordOpensTheGeneratorAndCloseEndsIt) {
  ASSERT_NE(Start(), nullptr);
  ASSERT_NE(frame_->GetMenuBar()->FindItem(kCmdGeneratePassword), nullptr);
  // The dialog is shown and driven for real here, so the fixture's answers
  // step aside for the test.
  struct RealModals {
    explicit RealModals(ModalAnswerHook& h) : hook(h) { hook.Unregister(); }
    ~RealModals() { hook.Register(); }
    ModalAnswerHook& hook;
  } real_modals(hook_);

  bool seen = false;
  wxWindow* parent = nullptr;
  wxString title, last_label, password, pending;
  bool has_use_password = true;
  bool timer_running = false;
  frame_->CallAfter([&] {
    GeneratePasswordDialog* dialog = nullptr;
    uitest::WaitUntil([&] {
      dialog = OpenGenerator();
      return dialog != nullptr;
    });
    if (dialog == nullptr) return;  // the command opened nothing
    seen = true;
    parent = dialog->GetParent();
    title = dialog->GetTitle();
    has_use_password = dialog->FindWindow(kUsePasswordButtonId) != nullptr;
    wxWindow* close = dialog->FindWindow(wxID_CANCEL);
    if (close != nullptr) last_label = close->GetLabel();
    password = dialog->PasswordControl()->GetValue();
    ClickOn(dialog->FindWindow(kCopyButtonId));
    pending = frame_->PendingCopy();
    timer_running = frame_->ClipboardTimer().IsRunning();
    if (close != nullptr) ClickOn(close);
    // Should the click have been lost, the test still ends.
    if (dialog->IsModal()) dialog->EndModal(wxID_ABORT);
  });
  // The menu item, as a click on it sends it.
  EXPECT_TRUE(frame_->ProcessCommand(kCmdGeneratePassword));
  ASSERT_TRUE(seen) << "Tools > Generate Password opened no dialog";
  EXPECT_EQ(parent, frame_);
  EXPECT_EQ(title, "Generate Password");
  EXPECT_FALSE(has_use_password);
  EXPECT_EQ(last_label, "Close");
  EXPECT_EQ(password.length(), 20u);
  EXPECT_EQ(pending, password);
  EXPECT_TRUE(timer_running);
  Pump();
  EXPECT_EQ(OpenGenerator(), nullptr);
  // The command comes back the same way a second time (a new dialog).
  frame_->CallAfter([&] {
    GeneratePasswordDialog* dialog = nullptr;
    uitest::WaitUntil([&] {
      dialog = OpenGenerator();
      return dialog != nullptr;
    });
    if (dialog == nullptr) return;
    password = dialog->PasswordControl()->GetValue();
    dialog->EndModal(wxID_CANCEL);
  });
  password.clear();
  EXPECT_TRUE(frame_->ProcessCommand(kCmdGeneratePassword));
  EXPECT_EQ(password.length(), 20u);
  EXPECT_NE(password, pending);
}

}  // namespace

namespace {

// The program's Ctrl+Shift+U (Copy Username) reaches its command while a
// text field of the main window has the focus. The input method takes the
// same keys for typing a character by its code, and then swallowed every
// key that followed, so the program seemed deaf.
TEST_F(MainFrameTest, CopyUsernameShortcutWinsInATextField) {
  RegisterOpenDocuments(&documents_);
  ASSERT_NE(Start(), nullptr);
  TestDocument* doc = OpenDocument("a.ehd");
  doc->selected_row_ = true;
  auto* field = new wxTextCtrl(doc, wxID_ANY, wxEmptyString);
  doc->Activate();
  Pump();
  frame_->GetMenuBar()->UpdateMenus();
  ASSERT_TRUE(frame_->GetMenuBar()->IsEnabled(kCmdCopyUsername));

  std::vector<int> seen;
  for (int id : {kCmdCopyUsername, kCmdAbout}) {
    frame_->Bind(wxEVT_MENU, [&seen](wxCommandEvent& e) { seen.push_back(e.GetId()); }, id);
  }
  frame_->Raise();
  wxUIActionSimulator sim;
  sim.MouseMove(field->GetScreenRect().GetPosition() + field->GetSize() / 2);
  Pump();
  field->SetFocus();
  uitest::WaitUntil([&] { return wxWindow::FindFocus() == field; });
  ASSERT_EQ(wxWindow::FindFocus(), field);

  sim.Char('U', wxMOD_CONTROL | wxMOD_SHIFT);
  Pump();
  EXPECT_EQ(seen, std::vector<int>{kCmdCopyUsername});
  // The keys after it still reach the program.
  sim.Char(WXK_F1);
  Pump();
  sim.Text("ab");
  Pump();
  EXPECT_EQ(seen, (std::vector<int>{kCmdCopyUsername, kCmdAbout}));
  EXPECT_EQ(field->GetValue(), "ab");
}

}  // namespace
