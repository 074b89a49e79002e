#include "app/main_frame.h"

#include <wx/aboutdlg.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/activity_clock.h"
#include "app/auto_lock.h"
#include "app/command_rules.h"
#include "appservices/app_settings.h"
#include "appservices/command_gate.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/long_operation.h"
#include "appservices/config_file.h"
#include "appservices/database_notes.h"
#include "appservices/settings_save.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/lock/pointer_release.h"
#include "appservices/lock/toolkit_input_watch.h"
#include "appservices/lock/unanswered_dialogs.h"
#include "appservices/open_documents.h"
#include "appservices/open_link.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"
#include "appservices/save_write_back_report.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "app/layer_commands.h"
#include "app/main_menus.h"
#include "app/record_edit_commands.h"
#include "app/window_placement.h"
#include "app/win_app.h"
#include "document/clipboard/clipboard_commands.h"
#include "document/open/changed_database_files.h"
#include "document/open/held_database_files.h"
#include "dialogs/database/adduser_panel.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/preferences/edit_tab_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/files/kept_copy.h"
#include "storage/freed_memory.h"
#include "storage/gx_config.h"
#include "storage/program_message.h"

namespace {

MainFrame* g_main_frame = nullptr;

// Status bar widths: two shared fields, then three fixed ones in DIP.
constexpr int kStatusFieldCount = 5;
constexpr int kStatusWidthsDip[kStatusFieldCount] = {-3, -3, 110, 80, 150};

// Room beside a status field's text, in DIP.
constexpr int kStatusTextMarginDip = 12;

// The widest texts the fixed status fields show in common use: a field is
// at least as wide as these at the window's font (larger text needs more
// than the DIP widths).
const char* const kStatusWidestTexts[kStatusFieldCount][2] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"99999 records", nullptr},
    {"Format v1 (upgrade)", "Format v2"},
    {"Auto-lock in 999:59", "Auto-lock off"},
};

constexpr int kAutoLockPeriodMs = 15000;
// How long the lock goes on ending the dialogs left open: a dialog that
// has not ended by then is left as it is.
constexpr std::chrono::seconds kEndDialogsLeftOpenLimit{10};
// The name the automatic lock waits under (appservices/command_hold.h).
constexpr char kAutoLockActionName[] = "auto-lock";
constexpr int kMacPeriodMs = 2000;
constexpr int kStatusPeriodMs = 1000;

wxString FromUtf8(const UString& text) { return wxString::FromUTF8(text.c_str()); }
wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

AppSettings* Settings() { return TheAppSettings(); }

// Overwrites the characters of a text before it is dropped.
void WipeText(wxString& text) {
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0);
  text.clear();
}

}  // namespace

MainFrame* TheMainFrame() { return g_main_frame; }

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxAuiMDIParentFrame)
  EVT_CLOSE(MainFrame::OnClose)
  EVT_MENU(kCmdExit, MainFrame::OnExit)
  EVT_TIMER(kClipboardTimerId, MainFrame::OnClipboardTimer)
  EVT_TIMER(kAutoLockTimerId, MainFrame::OnAutoLockTimer)
  EVT_MENU(kCmdShowPasswords, MainFrame::OnShowPasswords)
  EVT_TIMER(kMacTimerId, MainFrame::OnMacTimer)
  EVT_MENU(kCmdClearStatusWindow, MainFrame::OnClearStatusWindow)
  EVT_MENU(kCmdViewStatusWindow, MainFrame::OnViewStatusWindow)
  EVT_MENU(kCmdCloseStatusWindow, MainFrame::OnCloseStatusWindow)
  EVT_MENU(kCmdToolbar, MainFrame::OnToolbar)
  EVT_MENU(kCmdAbout, MainFrame::OnAbout)
  EVT_MENU(kCmdLock, MainFrame::OnLock)
  EVT_MENU(kCmdDetailsPane, MainFrame::OnDetailsPane)
  EVT_TIMER(kStatusTimerId, MainFrame::OnStatusTimer)
  EVT_UPDATE_UI(kCmdCopyUsername, MainFrame::OnUpdateRecordSelected)
  EVT_UPDATE_UI(kCmdCopyPassword, MainFrame::OnUpdateRecordSelected)
  EVT_UPDATE_UI(kCmdOpenWebsiteLink, MainFrame::OnUpdateRecordSelected)
  EVT_UPDATE_UI(kCmdEditRecord, MainFrame::OnUpdateRecordSelected)
  EVT_UPDATE_UI(kCmdDeleteRecord, MainFrame::OnUpdateRecordSelected)
  EVT_UPDATE_UI(kCmdAddRecord, MainFrame::OnUpdateDatabaseOpen)
  EVT_UPDATE_UI(kCmdLock, MainFrame::OnUpdateDatabaseOpen)
  EVT_UPDATE_UI(kCmdPrint, MainFrame::OnUpdateDatabaseOpen)
  EVT_MENU(kCmdOnlineHelp, MainFrame::OnOnlineHelp)
  EVT_MENU(kCmdOpenWebsiteLink, MainFrame::OnOpenWebsiteLink)
  EVT_MENU(kCmdAddUser, MainFrame::OnAddUser)
  EVT_MENU(kCmdRemoveUser, MainFrame::OnRemoveUser)
  EVT_MENU(kCmdListUsers, MainFrame::OnListUsers)
  EVT_MENU(kCmdAccessLog, MainFrame::OnAccessLog)
  EVT_MENU(kCmdInFileAccessLog, MainFrame::OnInFileAccessLog)
  EVT_MENU(kCmdShowAccessLog, MainFrame::OnShowAccessLog)
  EVT_MENU(kCmdVerifyAccessLog, MainFrame::OnVerifyAccessLog)
  EVT_MENU(kCmdSelfDestructSettings, MainFrame::OnSelfDestructSettings)
  EVT_MENU(kCmdPreferences, MainFrame::OnPreferences)
  EVT_MENU(kCmdNewDatabase, MainFrame::OnNewDatabase)
  EVT_MENU(kCmdOpenDatabase, MainFrame::OnOpenDatabase)
  EVT_MENU(kCmdGeneratePassword, MainFrame::OnGeneratePassword)
  EVT_CHAR_HOOK(MainFrame::OnCharHook)
wxEND_EVENT_TABLE()
// clang-format on

MainFrame::MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxAuiMDIParentFrame(parent, id, title, pos, size, style, "frame") {
  AppSettings* settings = Settings();
  SetIcons(GetAppIconBundle());
  SetTitle(title);

  // Timers: clipboard clear (started by a copy), automatic lock, MAC.
  clipboard_timer_ = new wxTimer(this, kClipboardTimerId);
  auto_lock_timer_ = new wxTimer(this, kAutoLockTimerId);
  last_activity_ = ActivityClockNow();
  if (settings != nullptr && settings->AutoLockMinutes > 0) auto_lock_timer_->Start(kAutoLockPeriodMs);
  mac_timer_ = new wxTimer(this, kMacTimerId);
  mac_timer_->Start(kMacPeriodMs);

  // Menus. The AUI parent would add a "Window" menu of its own; the
  // program's eight menus are all there is.
  SetWindowMenu(nullptr);
  SetMenuBar(CreateMainMenuBar());
  if (settings != nullptr) {
    GetMenuBar()->Check(kCmdAccessLog, settings->AccessLog != 0);
    GetMenuBar()->Check(kCmdDetailsPane, settings->ShowDetailsPane != 0);
    GetMenuBar()->Check(kCmdShowPasswords, settings->show_passwords != 0);
  }

  // Accelerators beyond the menus' own, and the document-switching commands.
  next_document_id_ = wxWindow::NewControlId();
  previous_document_id_ = wxWindow::NewControlId();
  SetDocumentSwitchCommands(next_document_id_, previous_document_id_);
  Bind(wxEVT_MENU, &MainFrame::OnNextDocument, this, next_document_id_);
  BindLayerCommands(this);
  BindRecordEditCommands(this);
  Bind(wxEVT_MENU, &MainFrame::OnPreviousDocument, this, previous_document_id_);
  SetAcceleratorTable(CreateMainAccelerators(next_document_id_, previous_document_id_));

  const bool toolbar = settings == nullptr || settings->ViewToolBar == 1;
  GetMenuBar()->Check(kCmdToolbar, toolbar);

  // Default look of the document grids.
  grid_text_font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  hyperlink_font_ = grid_text_font_;
  grid_line_colour_ = wxColour(0, 0, 0);
  grid_text_colour_ = GridTextColour();
  hyperlink_colour_ = wxColour(0, 0, 255);
  monospace_font_ = MakeMonospaceFont();

  CreateStatusLine();
  // The fields are filled before the window first shows, not a second later
  // by the timer.
  UpdateStatusBar();
  status_timer_ = new wxTimer(this, kStatusTimerId);
  status_timer_->Start(kStatusPeriodMs);

  const wxString program_title = settings != nullptr ? FromUtf8(settings->program_title) : title;
  status_frame_ = CreateStatusFrame(this, monospace_font_, program_title);
  status_text_ = status_frame_->Text();
  status_text_->AppendText("Database Engine: Idle\n");
  event_monitor_ = CreateStatusPanel(this);
  // The reused dialogs are built once the window shows (or when first
  // needed, if sooner).
  CallAfter([this] { BuildReusedDialogs(); });
  // What the last run could not say before it ended.
  CallAfter([this] {
    const std::vector<std::string> folders = KeptCopyFolders();
    std::vector<std::string> finished;
    if (folders.size() > 1) RemoveUnfinishedKeptCopies(folders.back(), std::string(), &finished);
    for (const std::string& kept : finished) ProgramMessage(this, FinishedKeptCopyText(kept).c_str());
    ShowStartNotes(this);
  });

  if (toolbar) BuildToolBar();

  Bind(wxEVT_DPI_CHANGED, &MainFrame::OnDpiChanged, this);
  Bind(wxEVT_IDLE, &MainFrame::OnIdle, this);
  Bind(wxEVT_DISPLAY_CHANGED, &MainFrame::OnDisplayChanged, this);

  g_main_frame = this;
  SetMainWindow(this);
  // The command rules decide for the lower layers too, and the commands
  // show as they say the moment a document becomes busy or free.
  SetCommandGate(
      [this](int id, const wxWindow* document) {
        return CommandEnabled(id, document != nullptr ? document : GetActiveChild());
      },
      [this](int id, const wxWindow* document) {
        const std::string text =
            FencedCommandText(id, document != nullptr ? document : GetActiveChild());
        if (!text.empty()) SetStatusField0(FromUtf8(text));
      });
  busy_listener_ = AddBusyStateListener([this](const void*, bool) { ShowRuledCommandStates(); });
  // Every input to any window of the process, the toolkit's own dialogs
  // included, meets the lock's due check before it is dispatched.
  StartToolkitInputWatch(this, [this](bool activity) { return NoteUserInput(activity); });
  WidenMessageBoxesToTheirCaption();
  CentreToolkitBoxesOverTheirWindows();
  // Shown realized, so a window manager frames it at its own size and place.
  RealizeBeforeShowing(this);

  // A configuration file that exists but could not be read was left as it
  // is; the program runs with the defaults and says so.
  if (settings != nullptr && settings->config_problem.length() > 0) {
    *status_text_ << "WARNING: " << FromUtf8(settings->config_problem) << "\n";
    status_frame_->Show(true);
  }
}

void MainFrame::BuildReusedDialogs() {
  if (reused_dialogs_built_) return;
  reused_dialogs_built_ = true;
  preferences_ = new EditTabPanel(this);
  add_user_ = new AdduserPanel(this);
  new_database_ = new NewDatabasePanel(this);
  unlock_dialog_ = new UnlockDialog(this);
}

MainFrame::~MainFrame() {
  if (g_main_frame == this) {
    g_main_frame = nullptr;
    SetCommandGate(nullptr, nullptr);
  }
  RemoveBusyStateListener(busy_listener_);
  StopToolkitInputWatch(this);
  StopEndingModalDialogs();
  if (MainWindow() == this) SetMainWindow(nullptr);
  // Timers still here when the window goes without its close handler.
  delete status_timer_;
  delete clipboard_timer_;
  delete auto_lock_timer_;
  delete mac_timer_;
  WipeText(pending_copy_);
}

void MainFrame::CreateStatusLine() {
  CreateStatusBar(kStatusFieldCount, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  LayOutStatusFields();
  ShowProgramTitleInField0();
}

void MainFrame::ShowProgramTitleInField0() {
  AppSettings* settings = Settings();
  SetStatusField0(settings != nullptr ? FromUtf8(settings->program_title) : GetTitle());
}

void MainFrame::ShowField0AfterOpening() {
  // Where the user looks once a database is open: a wipe of freed memory
  // that is off (its secrets then outlive Lock in freed memory) is said
  // there once, with the reason, without a box to dismiss.
  if (!freed_memory_line_shown_) {
    freed_memory_line_shown_ = true;
    const wxString line = FreedMemoryOffLine(FreedMemoryOffNotes());
    if (!line.empty()) {
      SetStatusField0(line);
      return;
    }
  }
  ShowProgramTitleInField0();
}

void MainFrame::LayOutStatusFields() {
  wxStatusBar* bar = GetStatusBar();
  if (bar == nullptr) return;
  int widths[kStatusFieldCount];
  for (int i = 0; i < kStatusFieldCount; ++i) {
    widths[i] = kStatusWidthsDip[i] < 0 ? kStatusWidthsDip[i] : FromDIP(kStatusWidthsDip[i]);
    if (widths[i] < 0) continue;
    // Measured with the status bar's own font, the texts of common use and
    // the text shown now.
    std::vector<wxString> texts = {bar->GetStatusText(i)};
    for (const char* text : kStatusWidestTexts[i]) {
      if (text != nullptr) texts.emplace_back(text);
    }
    // The last field's text ends before the size grip (square, the bar's
    // height).
    int grip = 0;
    if (i == kStatusFieldCount - 1 && bar->HasFlag(wxSTB_SIZEGRIP)) {
      grip = std::max(bar->GetClientSize().y, bar->GetCharHeight());
    }
    for (const wxString& text : texts) {
      if (text.empty()) continue;
      widths[i] = std::max(widths[i], bar->GetTextExtent(text).x + bar->FromDIP(kStatusTextMarginDip) + grip);
    }
  }
  // The two shared fields split what the fixed ones leave, as their weights
  // say, while the first field's text fits its share. A longer message
  // there ("Password copied to the clipboard, cleared in 30 seconds") takes
  // what it needs from the second field, as far as the second field's own
  // text leaves room, and never more than three quarters.
  int fixed = 0;
  for (int i = 0; i < kStatusFieldCount; ++i) fixed += std::max(widths[i], 0);
  const int shared = bar->GetClientSize().x - fixed;
  const wxString first = bar->GetStatusText(0);
  const wxString second = bar->GetStatusText(1);
  const int margin = bar->FromDIP(kStatusTextMarginDip);
  const int first_needs = first.empty() ? 0 : bar->GetTextExtent(first).x + margin;
  const int second_needs = second.empty() ? 0 : bar->GetTextExtent(second).x + margin;
  const int share = shared * -kStatusWidthsDip[0] / -(kStatusWidthsDip[0] + kStatusWidthsDip[1]);
  if (shared > 0 && first_needs > share) {
    widths[0] = std::min({first_needs, std::max(share, shared - second_needs), shared * 3 / 4});
    widths[1] = -1;
  }
  // Set only when changed: the bar repaints whole on every setting.
  bool same = status_widths_.size() == static_cast<size_t>(kStatusFieldCount);
  for (int i = 0; same && i < kStatusFieldCount; ++i) same = status_widths_[i] == widths[i];
  if (same) return;
  status_widths_.assign(widths, widths + kStatusFieldCount);
  bar->SetStatusWidths(kStatusFieldCount, widths);
}

void MainFrame::BuildToolBar() {
  long style = wxTB_FLAT | wxTB_TEXT | wxTB_DOCKABLE;
  if (wxToolBar* old = GetToolBar()) {
    style = old->GetWindowStyleFlag();
    SetToolBar(nullptr);
    old->Destroy();
  }
  style = (style & ~wxTB_VERTICAL) | wxTB_HORIZONTAL;
  wxToolBar* toolbar = CreateToolBar(style, kToolBarId, "toolbar");
  AddMainTools(toolbar);
}

// ---------------------------------------------------------------- services

wxAuiMDIParentFrame* MainFrame::ParentFrame() { return this; }
wxAuiMDIChildFrame* MainFrame::ActiveChild() { return GetActiveChild(); }
StatusFrame* MainFrame::StatusWindow() { return status_frame_; }
wxTextCtrl* MainFrame::StatusText() { return status_text_; }
void MainFrame::SetStatusField0(const wxString& text) {
  if (GetStatusBar() == nullptr) return;
  SetStatusText(text, 0);
  LayOutStatusFields();
}
StatusPanel* MainFrame::EventMonitor() { return event_monitor_; }
wxTimer& MainFrame::ClipboardTimer() { return *clipboard_timer_; }
wxString& MainFrame::PendingCopy() { return pending_copy_; }
const wxFont& MainFrame::DefaultGridTextFont() { return grid_text_font_; }
const wxFont& MainFrame::DefaultHyperlinkFont() { return hyperlink_font_; }
const wxColour& MainFrame::DefaultGridLineColour() { return grid_line_colour_; }
const wxColour& MainFrame::DefaultGridTextColour() { return grid_text_colour_; }
const wxColour& MainFrame::DefaultHyperlinkColour() { return hyperlink_colour_; }

void MainFrame::RestartAutoLock(int minutes) {
  last_activity_ = ActivityClockNow();
  if (auto_lock_timer_ == nullptr) return;
  if (minutes < 1) auto_lock_timer_->Stop();
  else auto_lock_timer_->Start(kAutoLockPeriodMs);
}

// ---------------------------------------------------------------- closing

void MainFrame::OnExit(wxCommandEvent&) {
  // Asked here, where the user may still choose to stay: the close below
  // cannot be vetoed.
  if (!AnyCommandHeld() && !HeldDatabasesMayEnd(this, true)) return;
  Close(true);
}

void MainFrame::OnClose(wxCloseEvent& event) {
  // A close request from outside (the close box, Alt+F4 through the
  // window manager) is the user's input like a key: after the lock time it
  // locks instead of ending the program, and within the gesture dropped at
  // the lock (the Alt of an Alt+F4) it does nothing.
  if (event.CanVeto() && !NoteUserInput(false)) {
    event.Veto();
    return;
  }
  // A command still holds a document (a prompt is open, a long operation
  // yields): the window closes once it has finished.
  if (AnyCommandHeld()) {
    if (event.CanVeto()) event.Veto();
    RunWhenFree("exit", nullptr, [this] { Close(true); });
    return;
  }
  // A cell still being edited is saved as Enter saves it, as when its tab
  // is closed (a box saying why it is refused comes first). Something
  // asked while such a box was open (the lock) runs before the window
  // closes.
  if (GetOpenDocuments().EndCellEdits(true) > 0 && (AnyCommandHeld() || PendingCloseCount() > 0)) {
    if (event.CanVeto()) event.Veto();
    RunWhenFree("exit", nullptr, [this] { CallAfter([this] { Close(true); }); });
    return;
  }
  // A database whose files another program took and of which no copy can
  // be written lives only in this program: it does not end unasked.
  if (!HeldDatabasesMayEnd(this, event.CanVeto()) && event.CanVeto()) {
    event.Veto();
    return;
  }
  AppSettings* settings = Settings();

  if (settings != nullptr) {
    SettingsWrite write;
    if (!IsIconized() && !IsMaximized()) {
      const wxSize dip = ToDIP(GetSize());
      write.SetInt("MainWindowWidthDIP", dip.x);
      write.SetInt("MainWindowHeightDIP", dip.y);
    }
    GetOpenDocuments().SaveDetailsPaneWidths();
    write.SetInt("DetailsPaneWidthDIP", settings->DetailsPaneWidthDIP);
  }

  // Timers, in this order: status, clipboard, automatic lock, MAC.
  for (wxTimer** timer : {&status_timer_, &clipboard_timer_, &auto_lock_timer_, &mac_timer_}) {
    if (*timer != nullptr) {
      (*timer)->Stop();
      delete *timer;
      *timer = nullptr;
    }
  }

  ClearClipboardIfUnchanged();

  WipeCurrentDatabaseKey();
  if (settings != nullptr) settings->KeyBuffer().Clear(true);

  if (status_frame_ != nullptr) {
    status_text_ = nullptr;
    status_frame_->Destroy();
    status_frame_ = nullptr;
  }
  // The document windows close before the main window goes: each finishes
  // its database as it is destroyed, and a child window of the AUI frame
  // must not outlive the frame's own part. The settings are freed after the
  // event loop ended (WinApp::OnExit), when no document window is left.
  GetOpenDocuments().CloseAll();
  // A copy kept, or a journal set aside, as the documents closed is said
  // at the next start.
  KeepClosedDatabaseNotesForNextStart();
  KeepSaveNotesForNextStart();
  if (wxAuiNotebook* notebook = GetNotebook()) {
    std::vector<wxWindow*> pages;
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) pages.push_back(notebook->GetPage(i));
    for (wxWindow* page : pages) page->Close(true);
  }
  Destroy();
}

void MainFrame::CloseAllDatabases(const char* message) {
  const std::string text = message != nullptr ? message : "";
  const bool with_message = message != nullptr;
  RunWhenFree("lock", nullptr, [this, text, with_message] {
    CloseAllDatabasesNow(with_message ? &text : nullptr);
  });
}

void MainFrame::CloseAllDatabasesNow(const std::string* message) {
  // A button still held on a document window (a tab, a scroll bar, a column
  // border, a selection being dragged) lets go before the window goes.
  ReleasePointer();
  // A cell being edited is not saved: nobody pressed Enter, and the lock
  // answers nothing for the user (as it cancels the dialogs left open). It
  // is said only when the editor's text differed from its cell's.
  int changed_edits = 0;
  GetOpenDocuments().EndCellEdits(false, &changed_edits);
  const bool edit_dropped = changed_edits > 0;
  GetOpenDocuments().CloseAll();
  // No record text stays in a hidden dialog.
  EmptyRecordEditDialogs();
  ClearClipboardIfUnchanged();
  if (clipboard_timer_ != nullptr) clipboard_timer_->Stop();
  WipeCurrentDatabaseKey();
  if (AppSettings* settings = Settings()) settings->KeyBuffer().Clear(true);
  if (status_text_ != nullptr) {
    status_text_->Clear();
    if (message != nullptr) *status_text_ << FromUtf8(*message) << "\n";
    if (edit_dropped) *status_text_ << kLockDroppedEditMessage << "\n";
  }
  // What field 0 said before (a copy's clearing time, a command's result)
  // is no longer true.
  SetStatusField0("Locked");
  // A database whose files another program replaced or cut short was
  // closed without writing to it: the lock says so.
  std::vector<std::string> note_tags;
  const std::vector<UString> notes = TakeClosedDatabaseNotes(&note_tags);
  if (!notes.empty()) {
    wxString text;
    for (const UString& note : notes) {
      if (status_text_ != nullptr) *status_text_ << "WARNING: " << FromUtf8(note) << "\n";
      if (!text.empty()) text << "\n\n";
      text << FromUtf8(note);
    }
    // Their notes for the next start go once the box was closed; the box
    // waits for the dialogs the lock ends (it would be answered unseen).
    CallAfter([text, note_tags] {
      WhenModalDialogsEnded([text, note_tags] {
        ProgramMessage(nullptr, text.utf8_str().data());
        ClosedDatabaseNotesSeen(note_tags);
      });
    });
  }
  // What the closed databases' windows held goes back to the system.
  GiveFreedMemoryBack();
}

void MainFrame::OnLock(wxCommandEvent&) {
  if (GetOpenDocuments().Count() == 0) return;
  RunWhenFree("lock", nullptr, [this] {
    if (GetOpenDocuments().Count() == 0) return;
    const std::string message = kLockMessage;
    CloseAllDatabasesNow(&message);
    SetStatusField0("Locked");
  });
}

bool MainFrame::AutoLockIsDue() const {
  const AppSettings* settings = Settings();
  return settings != nullptr && AutoLockDue(settings->AutoLockMinutes, GetOpenDocuments().Count(),
                                            last_activity_, ActivityClockNow());
}

bool MainFrame::NoteUserInput(bool activity) {
  // The rest of a gesture that began after the lock time, past the watch
  // (the lock may have run already): dropped, and no activity.
  if (ToolkitGestureDropped()) return false;
  if (AutoLockIsDue()) {
    // Not from inside the event's own dispatch, whose window the lock may
    // destroy: from the event loop, before the timer comes round.
    if (!auto_lock_asked_) {
      auto_lock_asked_ = true;
      CallAfter([this] {
        auto_lock_asked_ = false;
        StartAutoLock();
      });
    }
    return false;
  }
  if (activity) last_activity_ = ActivityClockNow();
  return true;
}

void MainFrame::OnAutoLockTimer(wxTimerEvent&) { StartAutoLock(); }

void MainFrame::StartAutoLock() {
  if (!AutoLockIsDue()) return;
  // When a command holds a document the lock waits for it, and then only
  // locks when nobody has been active in the meantime.
  const bool ran = RunWhenFree(kAutoLockActionName, nullptr, [this] {
    StopEndingModalDialogs();
    if (!AutoLockIsDue()) return;
    const std::string message = AutoLockMessage(Settings()->AutoLockMinutes);
    CloseAllDatabasesNow(&message);
    EndDialogsLeftOpen();
  });
  // Nobody answers the dialogs the commands wait in: they end with their
  // cancelling answer, and the commands finish as a cancel finishes them.
  if (!ran) EndModalDialogsWhile([] { return IsQueued(kAutoLockActionName); });
}

void MainFrame::EndDialogsLeftOpen() {
  // Dialogs whose command holds no database (Preferences, New Database,
  // Open Database, the password generator, the print options...) are still
  // open: nobody is there to answer them either. Each ends with its
  // cancelling answer, the innermost first, so that nothing typed into
  // them is taken as an answer; their commands wipe what they held as a
  // cancel does. A dialog that does not end is left after a while.
  if (!ModalDialogOpen()) return;
  const auto until = std::chrono::steady_clock::now() + kEndDialogsLeftOpenLimit;
  EndModalDialogsWhile(
      [until] { return ModalDialogOpen() && std::chrono::steady_clock::now() < until; });
}

void MainFrame::OnMacTimer(wxTimerEvent&) {
  // A command that holds a document may be in the middle of a save; its
  // database is sealed on a later tick.
  if (AnyCommandHeld()) return;
  GetOpenDocuments().SealChangedDatabases();
}

// ---------------------------------------------------------------- status bar

void MainFrame::OnStatusTimer(wxTimerEvent&) {
  UpdateStatusBar();
  ReportSecretLockFailure();
  // A change saved in the journal but not written into its database file,
  // by a save whose command did not say so itself (the MAC sealing, an
  // undo, a settings record): told once no command is in the middle of its
  // work.
  if (!AnyCommandHeld()) ReportSaveWriteBackFailure();
  // Databases held because no copy of them could be written: the copy is
  // tried again now and then.
  if (!AnyCommandHeld()) RetryHeldDatabaseCopies(false);
}

void MainFrame::UpdateStatusBar() {
  wxStatusBar* bar = GetStatusBar();
  if (bar == nullptr || bar->GetFieldsCount() < kStatusFieldCount) return;
  AppSettings* settings = Settings();
  const std::string program_title =
      settings != nullptr ? settings->program_title.c_str() : std::string(GetTitle().utf8_str());

  DocumentStatus status;
  const bool found = GetOpenDocuments().Describe(GetActiveChild(), &status) && status.has_database;

  const wxString title = FromUtf8(MainWindowTitle(program_title, found ? status.database_name : ""));
  if (GetTitle() != title) SetTitle(title);

  if (found) {
    SetStatusText(FromUtf8(DatabaseStatusText(status)), 1);
    SetStatusText(FromUtf8(RecordCountText(status.filled_rows)), 2);
    SetStatusText(FromUtf8(DatabaseFormatText(status.v2_key)), 3);
    const int minutes = settings != nullptr ? settings->AutoLockMinutes : 0;
    SetStatusText(FromUtf8(AutoLockStatusText(minutes, last_activity_, ActivityClockNow())), 4);
  } else {
    SetStatusText("No database open", 1);
    SetStatusText(wxEmptyString, 2);
    SetStatusText(wxEmptyString, 3);
    SetStatusText(wxEmptyString, 4);
  }
  // A text wider than its field (a great many records, a long message in
  // the first field, a narrower window) widens it.
  LayOutStatusFields();
}

void MainFrame::OnDpiChanged(wxDPIChangedEvent& event) {
  event.Skip();
  LayOutStatusFields();
}

void MainFrame::OnDisplayChanged(wxDisplayChangedEvent& event) {
  event.Skip();
  CallAfter([this] { KeepOnDisplay(this, true); });
}

// ---------------------------------------------------------------- clipboard

void MainFrame::ClearClipboardIfUnchanged() { ::ClearClipboardIfUnchanged(); }

void MainFrame::OnClipboardTimer(wxTimerEvent&) { ClearClipboardIfUnchanged(); }

// ---------------------------------------------------------------- documents

void MainFrame::SelectDocumentTab(int step) {
  wxAuiNotebook* notebook = GetNotebook();
  if (notebook == nullptr) return;
  const int count = static_cast<int>(notebook->GetPageCount());
  if (count == 0) return;
  int current = notebook->GetSelection();
  if (current < 0) current = 0;
  notebook->SetSelection(static_cast<size_t>(((current + step) % count + count) % count));
}

bool MainFrame::ShortcutAllowedNow(int command, bool* fenced_said) {
  // The command's rule decides now, and its menu item and tool show the
  // same; a disabled command does nothing, as its menu item would, and
  // says why where it is fenced.
  const bool enabled = CommandEnabled(command, GetActiveChild());
  ShowCommandState(command, enabled);
  *fenced_said = false;
  if (enabled) return true;
  const std::string fenced = FencedCommandText(command, GetActiveChild());
  if (!fenced.empty()) {
    SetStatusField0(FromUtf8(fenced));
    *fenced_said = true;
  }
  return false;
}

bool MainFrame::RunShortcut(int key_code, int modifiers) {
  const int command = ShortcutCommand(key_code, modifiers, next_document_id_, previous_document_id_);
  if (command == wxID_NONE) return false;
  bool fenced = false;
  if (!ShortcutAllowedNow(command, &fenced)) return true;
  wxCommandEvent run(wxEVT_MENU, command);
  run.SetEventObject(this);
  ProcessWindowEvent(run);
  return true;
}

void MainFrame::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const int modifiers = event.GetModifiers();
  const int command = ShortcutCommand(key, modifiers, next_document_id_, previous_document_id_);
  if (command == wxID_NONE) {
    event.Skip();
    return;
  }
  bool fenced = false;
  if (!ShortcutAllowedNow(command, &fenced)) {
    // A text field (the search box) still gets its own keys; the command
    // itself is refused (ProcessEvent) and its item disabled.
    if (fenced && dynamic_cast<wxTextEntry*>(wxWindow::FindFocus()) != nullptr) event.Skip();
    return;
  }
  // Keys that a focused text field's input method would take run here and
  // never reach it.
  if (ShortcutBeforeInputMethod(key, modifiers) == command) {
    wxCommandEvent run(wxEVT_MENU, command);
    run.SetEventObject(this);
    ProcessWindowEvent(run);
    return;
  }
  // The focused control first, then the shortcut of the menu item or of the
  // accelerator table.
  event.Skip();
}

void MainFrame::OnIdle(wxIdleEvent& event) {
  event.Skip();
  // The toolkit's yield put its own dispatch back in front of the watch.
  KeepToolkitInputWatch();
  // The menu items of the commands with a rule follow it between events,
  // not only when their menu opens: a shortcut that reaches the menu's own
  // accelerator with no control focused (no document open) finds them as
  // the rule says.
  if (closing_) return;
  ShowRuledCommandStates();
}

void MainFrame::ShowRuledCommandStates() {
  const wxWindow* active = GetActiveChild();
  for (int id : RuledCommands()) ShowCommandState(id, CommandEnabled(id, active));
}

bool MainFrame::ProcessEvent(wxEvent& event) {
  if (event.GetEventType() == wxEVT_MENU) {
    const std::string fenced = FencedCommandText(event.GetId(), GetActiveChild());
    if (!fenced.empty()) {
      ShowCommandState(event.GetId(), false);
      SetStatusField0(FromUtf8(fenced));
      return true;
    }
  }
  return wxAuiMDIParentFrame::ProcessEvent(event);
}

void MainFrame::ShowCommandState(int id, bool enabled) {
  if (wxMenuBar* bar = GetMenuBar()) {
    wxMenuItem* item = bar->FindItem(id);
    if (item != nullptr && item->IsEnabled() != enabled) item->Enable(enabled);
  }
  if (wxToolBar* toolbar = GetToolBar()) {
    if (toolbar->FindById(id) != nullptr && toolbar->GetToolEnabled(id) != enabled) {
      toolbar->EnableTool(id, enabled);
    }
  }
}

void MainFrame::OnNextDocument(wxCommandEvent&) { SelectDocumentTab(1); }
void MainFrame::OnPreviousDocument(wxCommandEvent&) { SelectDocumentTab(-1); }

void MainFrame::OnUpdateDatabaseOpen(wxUpdateUIEvent& event) {
  event.Enable(CommandEnabled(event.GetId(), GetActiveChild()));
}

void MainFrame::OnUpdateRecordSelected(wxUpdateUIEvent& event) {
  event.Enable(CommandEnabled(event.GetId(), GetActiveChild()));
}

// ---------------------------------------------------------------- status window

void MainFrame::OnViewStatusWindow(wxCommandEvent&) {
  if (status_frame_ != nullptr) status_frame_->Show(true);
}

void MainFrame::OnCloseStatusWindow(wxCommandEvent&) {
  if (status_frame_ != nullptr) status_frame_->Show(false);
}

void MainFrame::OnClearStatusWindow(wxCommandEvent&) {
  if (status_text_ != nullptr) status_text_->Clear();
}
