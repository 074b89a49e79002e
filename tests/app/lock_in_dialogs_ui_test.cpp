// The automatic lock inside every modal loop a user reaches on an open
// database: a menu command, a grid label's or cell's click, a double click.
//
// Each case opens its dialog on a real database and then either
//
//   - ends the dialog one way (OK, Cancel, Escape, the close box) just as
//     the lock comes: the automatic lock's own timer handler fires (nobody
//     has touched the program for two minutes) before the dialog's loop has
//     returned to its command; or
//   - leaves it (no answer): nobody has touched the program for the lock
//     time, and the lock comes at its timer's next tick, ends the dialog
//     with its cancelling answer and locks once the command has finished;
//     or
//   - leaves it past the lock time, the lock's timer not yet come round,
//     and then sends a key chord (Alt+Y, Ctrl+Return) through the X server:
//     the first input after the lock time locks, and no key of the chord
//     reaches any window; the dialog, whose command holds no database, is
//     cancelled by the lock as it closes the databases.
//
// Then: no sanitizer report (the process would have ended), no message box
// after the dialog, no dialog left open, every database closed, the program
// still answers, a second database opens, and the database files hold what
// they should: nothing changed, or the result of a command that was held
// until it finished.
//
// The toolkit's own dialogs (message boxes, colour, font, file and printer
// dialogs) are answered by the modal hook, which fires the lock while their
// command waits in ShowModal, or shown for real when nobody answers; the
// program's own dialogs run for real and the lock fires inside their event
// loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/filedlg.h>
#include <wx/fontdlg.h>
#include <wx/grid.h>
#include <wx/gtk/print.h>
#include <wx/msgdlg.h>
#include <wx/print.h>
#include <wx/printdlg.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "app/activity_clock.h"
#include "dialogs/record/display_panel.h"
#include "dialogs/record/find_panel.h"
#include "dialogs/password/generate_password_dialog.h"
#include "cmdbuilder/command_builder_dialog.h"
#include "cmdbuilder/command_options.h"
#include "cmdbuilder/tool_command.h"
#include "cmdbuilder/secret_source_panel.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "dialogs/record/record_form.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/details_pane.h"
#include "app/help/program_help.h"
#include "app/security/user_admin.h"
#include "document/log/access_event.h"
#include "securedb/users/db_auth.h"
#include "document/open/open_database_file.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "storage/gx_database.h"
#include "securedb/format/record.h"
#include "app/security/database_security.h"
#include "tests/app/main_window_test_base.h"
#include "tests/app/security/app_window_test.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/ui_wait.h"

namespace {

// How a dialog is ended as the lock fires.
enum class End {
  kAccept,    // OK, Select, Yes, Preview, Print: the case's accept id
  kCancel,    // Cancel or No
  kEscape,    // the Escape key
  kCloseBox,  // the window's close box
  kNoAnswer,  // not at all: the lock comes due and ends it
  kChord,     // a key chord comes just after the lock time (the case's chord)
};

using Clock = std::chrono::steady_clock;

// The auto-lock timer's period in these tests, and what a loaded machine
// may add to it. (The program's own period is longer; what is tested is
// that a tick of the real timer, wherever it comes, ends the dialog, and a
// case without an answer waits for one whole period.)
constexpr double kTickSeconds = 5;
constexpr double kTickSlackSeconds = 10;

// What the database files hold afterwards.
enum class Files {
  kUnchanged,
  kColumnRenamed,  // the held rename was written before the lock
  kBravoDeleted,   // the held delete was done before the lock
  kAlphaDeleted,   // the same from Display Records (its first record)
  kRewritten,      // a held command rewrote parts of the files; every record reads
  kEchoAdded,      // another program added "Echo" before the command; nothing else
  kLogOn,          // the held in-file access log switch was written
  kCheckedByCase,  // the case's own steps check the files
};

class LockInDialogsTest;

struct LockCase {
  const char* name;
  // Opens the loop (returns once the command's handler has returned, or
  // after sending the input that opens it).
  std::function<void(LockInDialogsTest&)> open;
  // True for the toolkit's dialogs and message boxes (answered by the hook).
  bool toolkit = false;
  End end = End::kAccept;
  int accept_id = wxID_OK;
  Files files = Files::kUnchanged;
  // The modal dialogs the case sees.
  size_t dialogs = 1;
  // When set, a first dialog runs for real and this drives it (no lock
  // yet) to the case's dialog, which opens inside it.
  std::function<void(wxDialog*)> first;
  // What is typed into the dialog before the lock fires (may be empty).
  std::function<void(wxDialog*)> fill;
  // When set, the text of the case's message box holds this.
  const char* message = nullptr;
  // End::kChord: the key and its modifiers (wxMOD_*), and what the case
  // checks once the chord came (nothing it would have done was done); a
  // case without an answer checks it once the lock came.
  int chord_key = 0;
  int chord_modifiers = 0;
  std::function<void(LockInDialogsTest&)> after_chord;
};

// Test names and failures show a case by its name.
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

constexpr char kRenamed[] = "Renamed column";
// The database a New Database case would make, in the documents folder.
constexpr char kFreshName[] = "fresh";
constexpr char kFreshPassword[] = "correct horse";
constexpr char kOldPassword[] = "old password";

class LockInDialogsTest : public apptest::MainWindowTestBase,
                          public ::testing::WithParamInterface<LockCase> {
 public:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    frame_size_ = wxSize(1200, 900);
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 1; });
    // The lock comes when a case fires it: on a loaded machine the set-up
    // alone can take longer than the idle minute.
    frame_->AutoLockTimer()->Stop();
    vault_ = MakeDatabase("vault", key_, Samples({"Alpha", "Bravo", "Charlie"}));
    // With its key check, as New Database makes it: the commands that
    // check the key (the in-file log, the self-destruct settings) work.
    apptest::StoreKeyCheck(vault_, key_);
    other_ = MakeDatabase("other", other_key_, Samples({"Delta"}));
    document_ = Open(vault_, key_);
    ASSERT_NE(document_, nullptr);
    grid_ = document_->grid_frame->grid;
    grid_->SetGridCursor(1, 0);
    uitest::Settle();
    vault_data_ = ReadAll(vault_);
    vault_index_ = ReadAll(IndexOf(vault_));
  }

  // The automatic lock as its timer fires it after two idle minutes.
  void FireAutoLock() {
    frame_->SetLastActivity(ActivityClockNow());
    activity_clock_testing::SetOffset(120);
    wxTimerEvent tick(*frame_->AutoLockTimer());
    frame_->GetEventHandler()->ProcessEvent(tick);
    lock_fired_ = true;
  }

  // Nobody has touched the program for the lock time from now on, and
  // nobody answers: the lock comes at its timer's next tick.
  void MakeLockDue() {
    frame_->SetLastActivity(ActivityClockNow() - 60);
    due_at_ = Clock::now();
    // The set-up stopped the real timer; from here its ticks bring the lock.
    frame_->AutoLockTimer()->Start(static_cast<int>(kTickSeconds * 1000));
    lock_fired_ = true;
    ended_ = true;
    // Should the lock not end the dialog, the test ends it itself rather
    // than wait for ever in its loop.
    deadline_ = g_timeout_add_seconds(static_cast<guint>(kTickSeconds + 3 * kTickSlackSeconds),
                                      &LockInDialogsTest::ArmEndingWhatTheLockLeft, this);
  }

  static gboolean ArmEndingWhatTheLockLeft(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    self->deadline_ = g_timeout_add_seconds(1, &LockInDialogsTest::EndWhatTheLockLeft, self);
    return G_SOURCE_REMOVE;
  }

  // Ends what the lock left, a window at a time (the toolkit's first, then
  // the program's last-made one), once a second, until nothing is left.
  static gboolean EndWhatTheLockLeft(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    const std::string open = OpenModalWindows();
    if (open.empty()) {
      self->deadline_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (!self->left_open_reported_) {
      ADD_FAILURE() << "the lock left the dialogs open: " << open;
      self->left_open_reported_ = true;
    }
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* toolkit = nullptr;
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(w) && gtk_window_get_modal(GTK_WINDOW(w))) {
        toolkit = w;
      }
    }
    g_list_free(windows);
    if (toolkit != nullptr) {
      gtk_dialog_response(GTK_DIALOG(toolkit), GTK_RESPONSE_CANCEL);
      return G_SOURCE_CONTINUE;
    }
    wxDialog* last = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (dialog != nullptr && dialog->IsModal()) last = dialog;
    }
    if (last != nullptr) last->EndModal(wxID_CANCEL);
    return G_SOURCE_CONTINUE;
  }

  void TearDown() override {
    if (deadline_ != 0) g_source_remove(deadline_);
    deadline_ = 0;
    MainWindowTestBase::TearDown();
  }

  static bool NoAnswer() { return GetParam().end == End::kNoAnswer; }

  // The modal windows still open: the program's dialogs in their modal
  // loop, and the toolkit's modal windows on the screen.
  static std::string OpenModalWindows() {
    std::string open;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(w);
      if (dialog != nullptr && dialog->IsModal()) open += "[" + dialog->GetTitle().utf8_string() + "]";
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (!gtk_widget_get_visible(GTK_WIDGET(w)) || !gtk_window_get_modal(w)) continue;
      const char* title = gtk_window_get_title(w);
      open += std::string("{") + (title != nullptr ? title : "") + "}";
    }
    g_list_free(windows);
    return open;
  }

  void MenuCommand(int id) { Command(id); }

  // File > Upgrade Database Format on a second, v1 database: its question.
  // The lock wins; the v1 files stay as they were.
  void UpgradeV1Database() {
    const SecureBuffer key = v1db::KeyFromText(kOldPassword);
    const std::string path = MakeV1Database("old", {{"one", "u", "p"}});
    ASSERT_NE(Open(path, key), nullptr);
    const std::vector<unsigned char> before = ReadAll(path);
    Command(kCmdUpgradeDatabaseFormat);
    WaitForTheCase();
    EXPECT_TRUE(ReadAll(path) == before) << "the v1 database changed";
  }

  // A v1 database (under the password kOldPassword) of the records given
  // by their first fields.
  std::string MakeV1Database(const std::string& name,
                             const std::vector<std::vector<std::string>>& records) {
    const std::string path = Docs() + "/" + name + ".ehd";
    v1db::DatabaseWriter writer;
    EXPECT_TRUE(writer.Create(path, v1db::KeyFromText(kOldPassword)));
    EXPECT_TRUE(writer.WriteSettings());
    for (std::vector<std::string> fields : records) {
      fields.resize(8);
      EXPECT_TRUE(writer.AddRecord(v1db::TextRecord(fields)));
    }
    EXPECT_TRUE(writer.Close());
    return path;
  }

  // File > Open Database with the vault open: a v1 database unlocked in the
  // dialog, whose last box is the old-format warning. The lock comes in
  // that box: it closes the vault and wipes the key, and nothing opens.
  void UnlockV1WithTheLockInTheLastBox() {
    const std::string path = MakeV1Database("old", {{"one", "u", "p"}});
    answers_.Reset();
    answers_.Queue([path](wxDialog* dialog) {
      auto* unlock = dynamic_cast<UnlockDialog*>(dialog);
      EXPECT_NE(unlock, nullptr) << dialog->GetTitle();
      if (unlock == nullptr) return static_cast<int>(wxID_CANCEL);
      wxTheApp->CallAfter([unlock, path] {
        EXPECT_TRUE(uitest::WaitUntil(
            [unlock] { return unlock->IsModal() && unlock->IsShownOnScreen(); }));
        unlock->DatabaseCombo()->SetValue(wxString::FromUTF8(path));
        unlock->Password()->ChangeValue(kOldPassword);
        PressButton(unlock, wxID_OK);
        uitest::Settle();
        if (unlock->IsModal()) {
          ADD_FAILURE() << "the unlock dialog stayed: " << unlock->StatusLabel()->GetLabel();
          unlock->EndModal(wxID_CANCEL);
        }
      });
      return apptest::DialogAnswers::kShowForReal;
    });
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Old Database Format");
      return Answer(dialog);
    });
    MenuCommand(kCmdOpenDatabase);
    WaitForTheCase();
    uitest::Settle();
    EXPECT_EQ(TheOpenDocumentList().count, 0u) << "a database opened after the lock";
  }

  // File > Merge Database on an open v1 database (the merge takes only v1
  // databases under the same key): the file chooser picks another v1
  // database, whose "Bravo" is already there (its last record), and the
  // lock comes in the duplicate question. The merge is held until the
  // question is answered; the lock then undoes it whole, whatever the
  // answer (a question the lock ends, or answered as it comes, is no
  // answer), and a box after the lock says so: no Alpha, Bravo as it was.
  void MergeWithTheLockInTheDuplicateQuestion() {
    const std::string target = MakeV1Database("target", {{"Bravo", "old"}});
    chosen_ = MakeV1Database("source", {{"Alpha", "a"}, {"Bravo", "new"}});
    ASSERT_NE(Open(target, v1db::KeyFromText(kOldPassword)), nullptr);
    answers_.Reset();
    // The toolkit's file chooser meets the hook twice (its own ShowModal,
    // then the dialog's).
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Merging objects") << answers_.Describe();
      return Answer(dialog);
    });
    const guint poll = g_timeout_add(50, &LockInDialogsTest::AnswerFileChooser, this);
    MenuCommand(kCmdMergeDatabase);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(chooser_answered_);
    gxDatabase data;
    ASSERT_EQ(data.Open(target.c_str(), 0), 0);
    std::vector<v1db::Record> records;
    ASSERT_TRUE(v1db::ReadRecords(&data, v1db::KeyFromText(kOldPassword), records));
    data.Close();
    std::string bravo = "<not found>";
    bool alpha = false;
    for (const v1db::Record& r : records) {
      if (r.size() > 1 && r[0].bytes == "Bravo") bravo = r[1].bytes;
      if (!r.empty() && r[0].bytes == "Alpha") alpha = true;
    }
    EXPECT_EQ(bravo, "old");
    EXPECT_FALSE(alpha) << "the merge kept a record";
  }

  // File > Import from CSV: the file chooser picks a file in which "Bravo"
  // comes again (its first, a middle or its last row), and the lock comes
  // in the import's duplicate question. The import is held until the
  // question is answered; the lock then undoes it whole, whatever the
  // answer and wherever the row, and a box after the lock says so: Bravo
  // is as it was and no other row of the file is there.
  void ImportWithTheLockInTheDuplicateQuestion(const std::vector<std::string>& titles) {
    chosen_ = Path("in.csv");
    {
      std::ofstream csv(chosen_);
      for (const std::string& title : titles) csv << title << "," << (title == "Bravo" ? "new" : "x") << "\n";
    }
    answers_.Reset();
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Importing Objects") << answers_.Describe();
      return Answer(dialog);
    });
    const guint poll = g_timeout_add(50, &LockInDialogsTest::AnswerFileChooser, this);
    MenuCommand(kCmdImportCsv);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(chooser_answered_);
    EXPECT_EQ(doctest::ReadField(vault_, key_, "Bravo", 1), "Bravo user");
    for (const std::string& title : titles) {
      if (title == "Bravo") continue;
      EXPECT_EQ(doctest::ReadField(vault_, key_, title, 0), "<not found>") << title;
    }
    for (const char* title : {"Alpha", "Charlie"}) {
      EXPECT_EQ(doctest::ReadField(vault_, key_, title, 2), std::string("pw-") + title);
    }
  }

  // The toolkit's visible, mapped window of the type (the innermost one
  // when there are several), or null.
  static GtkWidget* ShownToolkitWindow(GType type) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(w) &&
          gtk_widget_get_mapped(w)) {
        found = w;
      }
    }
    g_list_free(windows);
    return found;
  }

  // The window's place on the screen.
  static wxRect ScreenRectOf(GtkWidget* window) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    return wxRect(x, y, gtk_widget_get_allocated_width(window),
                  gtk_widget_get_allocated_height(window));
  }

  // The pointer rests on the toolkit's window and the keyboard goes to it,
  // as when a person clicked into it (no window manager runs).
  static bool FocusToolkitWindow(GtkWidget* window) {
    const wxRect area = ScreenRectOf(window);
    wxUIActionSimulator sim;
    sim.MouseMove(area.x + area.width / 2, area.y + area.height / 2);
    gtk_window_present(GTK_WINDOW(window));
    const bool focused = uitest::WaitUntil(
        [window] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) != FALSE; });
    uitest::Settle();
    return focused;
  }

  // The texts of the entries inside the window, joined.
  static std::string EntryTexts(GtkWidget* widget) {
    std::string texts;
    if (GTK_IS_ENTRY(widget)) texts += gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* l = children; l != nullptr; l = l->next) {
        texts += " " + EntryTexts(GTK_WIDGET(l->data));
      }
      g_list_free(children);
    }
    return texts;
  }

  // File > Import from CSV, and a person types a file name into the
  // toolkit's file chooser: a pointer movement and a key every 20 seconds
  // for two minutes, twice the lock time (the activity clock moved as the
  // time passes). Each is activity: the lock's
  // timer finds nothing due at any tick, the chooser stays and gets every
  // key. Then nobody does anything more: the lock comes at its timer's
  // next tick and ends the chooser.
  void TypeIntoTheChooserPastTheLockTime() {
    answers_.Reset();
    // The toolkit's file chooser meets the hook twice.
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    const guint poll = g_timeout_add(50, &LockInDialogsTest::TypeIntoTheChooser, this);
    MenuCommand(kCmdImportCsv);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(chooser_answered_) << "no file chooser";
  }

  static gboolean TypeIntoTheChooser(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    if (self->chooser_answered_) return G_SOURCE_CONTINUE;
    GtkWidget* chooser = ShownToolkitWindow(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (chooser == nullptr) return G_SOURCE_CONTINUE;
    self->chooser_answered_ = true;
    self->TypeWhileTheClockRuns(chooser);
    self->MakeLockDue();
    return G_SOURCE_CONTINUE;
  }

  void TypeWhileTheClockRuns(GtkWidget* chooser) {
    EXPECT_TRUE(FocusToolkitWindow(chooser)) << "the chooser did not get the keyboard";
    frame_->SetLastActivity(ActivityClockNow());
    const wxRect area = ScreenRectOf(chooser);
    wxUIActionSimulator sim;
    std::string typed;
    for (int step = 1; step <= 6; ++step) {
      // The pointer moves too (it is activity where the window under it
      // asks the server for its movements, which the chooser's parts do
      // not all do), then a key ten seconds later.
      activity_clock_testing::SetOffset(20 * step);
      sim.MouseMove(area.x + area.width / 2 + step * 3, area.y + area.height / 2);
      uitest::Settle();
      activity_clock_testing::SetOffset(20 * step + 10);
      const std::int64_t before = frame_->LastActivity();
      const char key = static_cast<char>('a' + step);
      sim.Char(key);
      typed += key;
      EXPECT_TRUE(uitest::WaitUntil([&] { return frame_->LastActivity() != before; }))
          << "the key typed into the chooser was no activity (step " << step << ")";
      uitest::Settle();
      // The lock's timer comes round.
      wxTimerEvent tick(*frame_->AutoLockTimer());
      frame_->GetEventHandler()->ProcessEvent(tick);
      uitest::Settle();
      ASSERT_EQ(TheOpenDocumentList().size(), 1u) << "locked while typing (step " << step << ")";
      ASSERT_TRUE(gtk_widget_get_visible(chooser)) << "the chooser ended while typing";
    }
    EXPECT_NE(EntryTexts(chooser).find(typed), std::string::npos)
        << "the keys did not reach the chooser: " << EntryTexts(chooser);
  }

  // Delete Record, whose toolkit Yes/No box nobody answers for the lock
  // time (the lock's timer has not come round yet); then Return, which
  // answers Yes. The first input after the lock time locks and is dropped:
  // the box ends with No, nothing is deleted, and the lock runs.
  void ReturnInTheDeleteBoxAfterTheLockTime() {
    answers_.Reset();
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    const guint poll = g_timeout_add(50, &LockInDialogsTest::PressReturnInTheBox, this);
    MenuCommand(kCmdDeleteRecord);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(chooser_answered_) << "no message box";
  }

  static gboolean PressReturnInTheBox(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    if (self->chooser_answered_) return G_SOURCE_CONTINUE;
    GtkWidget* box = ShownToolkitWindow(GTK_TYPE_MESSAGE_DIALOG);
    if (box == nullptr) return G_SOURCE_CONTINUE;
    self->chooser_answered_ = true;
    EXPECT_TRUE(FocusToolkitWindow(box)) << "the box did not get the keyboard";
    self->frame_->SetLastActivity(ActivityClockNow() - 61);
    self->lock_fired_ = true;
    self->ended_ = true;
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    return G_SOURCE_CONTINUE;
  }

  // File > Backup Database: the lock comes in the file chooser, which then
  // picks a new file. The command is held, and the copy, a long operation,
  // gives way to the waiting lock before it writes anything.
  void BackupWithTheLockInTheChooser() {
    chosen_ = Docs() + "/copy.ehd";
    lock_in_chooser_ = true;
    answers_.Reset();
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    const guint poll = g_timeout_add(50, &LockInDialogsTest::AnswerFileChooser, this);
    MenuCommand(kCmdBackupDatabase);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(chooser_answered_);
    // A backup stops when a close waits for it: no copy, not even a part
    // of one, is left behind.
    EXPECT_FALSE(std::filesystem::exists(chosen_));
    EXPECT_FALSE(std::filesystem::exists(IndexOf(chosen_)));
  }

  // File > Export to CSV: Yes to the warning, then the lock comes in the
  // file chooser, which then picks a new file. The command is held; the
  // export gives way to the waiting lock, and no plain-text file, whole or
  // in part, is left.
  void ExportWithTheLockInTheChooser() {
    chosen_ = Path("export.csv");
    lock_in_chooser_ = true;
    answers_.Reset();
    answers_.Queue(wxID_YES);
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    const guint poll = g_timeout_add(50, &LockInDialogsTest::AnswerFileChooser, this);
    MenuCommand(kCmdExportCsv);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(chooser_answered_);
    if (std::filesystem::exists(chosen_)) {
      std::ifstream in(chosen_);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ADD_FAILURE() << "an export was left: " << text;
    }
  }

  // Picks chosen_ in the toolkit's file chooser once it shows it, and
  // accepts it.
  static gboolean AnswerFileChooser(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    if (self->chooser_answered_) return G_SOURCE_CONTINUE;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(w) || !GTK_IS_FILE_CHOOSER_DIALOG(w)) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
      gchar* current = gtk_file_chooser_get_filename(chooser);
      const bool ready = current != nullptr && self->chosen_ == current;
      g_free(current);
      if (!ready) {
        if (!self->chooser_set_) {
          self->chooser_set_ = true;
          const std::filesystem::path chosen(self->chosen_);
          if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_current_folder(chooser, chosen.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, chosen.filename().c_str());
          } else {
            gtk_file_chooser_set_filename(chooser, self->chosen_.c_str());
          }
        }
        continue;
      }
      self->chooser_answered_ = true;
      if (self->lock_in_chooser_) {
        // Nobody picks the file: the lock ends the chooser.
        if (NoAnswer()) {
          self->MakeLockDue();
          break;
        }
        self->FireAutoLock();
        self->ended_ = true;
      }
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      break;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  // Security > Remove User on a second database with one RSA key user: the
  // lock comes in the choice of the user. The removal is held: OK removes
  // the user (and its box follows), Cancel leaves the files as they were.
  void RemoveUserChoice() {
    const SecureBuffer key = doctest::MakeKey(0x63);
    const std::string path = MakeDatabase("team", key, Samples({"Golf"}));
    apptest::StoreKeyCheck(path, key);
    {
      EVP_PKEY* pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      ASSERT_NE(pair, nullptr);
      BIO* out = BIO_new(BIO_s_mem());
      ASSERT_EQ(PEM_write_bio_PUBKEY(out, pair), 1);
      char* pem = nullptr;
      const long length = BIO_get_mem_data(out, &pem);
      UString error;
      std::unique_ptr<gxObjectDatabase> db(
          OpenObjectDatabase(path.c_str(), IndexOf(path).c_str(), 2, error));
      ASSERT_TRUE(db) << error.c_str();
      DBAuth auth(db->DataFile());
      EXPECT_EQ(auth.AddRsaUser(key, pem, static_cast<std::size_t>(length), UString("alice"),
                                nullptr),
                0)
          << auth.ErrorText();
      db->Close();
      BIO_free(out);
      EVP_PKEY_free(pair);
    }
    ASSERT_NE(Open(path, key), nullptr);
    const std::vector<unsigned char> before = ReadAll(path);
    answers_.Reset();
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Remove User");
      return Answer(dialog);
    });
    MenuCommand(kCmdRemoveUser);
    WaitForTheCase();
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(path.c_str(), IndexOf(path).c_str(), 0, error));
    ASSERT_TRUE(db) << error.c_str();
    DBAuth auth(db->DataFile());
    ASSERT_EQ(auth.ReadUsers(), 0) << auth.ErrorText();
    if (GetParam().end == End::kAccept) {
      EXPECT_TRUE(RemoveUserChoices(auth.users).empty()) << "the user was not removed";
    } else {
      EXPECT_EQ(RemoveUserChoices(auth.users).size(), 1u);
      EXPECT_TRUE(ReadAll(path) == before) << "the database changed";
    }
  }

  // Edit > Paste Cell with a text longer than a field holds on the
  // clipboard: the clipboard is read (a loop of its own), then the refusal
  // box, in which the lock comes. The paste is held; nothing is written.
  void PasteTooLong() {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->SetData(new wxTextDataObject(wxString('x', 300)));
    wxTheClipboard->Close();
    grid_->SetGridCursor(1, 1);
    uitest::Settle();
    MenuCommand(kCmdPasteCell);
    WaitForTheCase();
  }

  // The title of Bravo typed over with "Alpha" in the grid's own cell
  // editor: Enter saves the cell, whose box says the title exists. The
  // save is held; nothing is written.
  void TypeExistingTitle() {
    grid_->SetGridCursor(1, 0);
    grid_->MakeCellVisible(1, 0);
    uitest::Settle();
    // The editor opens as a key press opens it (its shown event marks the
    // edit), takes the text, and is saved as Enter saves it.
    grid_->EnableCellEditControl();
    ASSERT_TRUE(uitest::WaitUntil([this] { return grid_->IsCellEditControlShown(); }));
    wxGridCellEditor* editor = grid_->GetCellEditor(1, 0);
    auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
    editor->DecRef();
    ASSERT_NE(control, nullptr);
    control->SetValue("Alpha");
    grid_->SaveEditControlValue();
    grid_->HideCellEditControl();
    WaitForTheCase();
  }

  // The access log in a folder that does not exist: Delete Record (Yes),
  // whose log entry fails, and the warning box, which holds every
  // document; the lock comes in it and waits for the delete to finish.
  void AccessLogWarningAfterDelete() {
    TheAppSettings()->AccessLog = 1;
    TheAppSettings()->AccessLogFile = Path("no such folder/access.log").c_str();
    answers_.Reset();
    answers_.Queue(wxID_YES);
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Access Log");
      return Answer(dialog);
    });
    MenuCommand(kCmdDeleteRecord);
    WaitForTheCase();
  }

  // Security > Verify Access Log after a line of the per-user access log
  // was changed by hand: the tamper box, after which nothing is used.
  void VerifyTamperedAccessLog() {
    const std::string log = Path("access.log");
    TheAppSettings()->AccessLog = 1;
    TheAppSettings()->AccessLogFile = log.c_str();
    for (const char* title : {"Alpha", "Bravo"}) {
      LogDocumentEvent(document_, "update-record", UString(title), 1, nullptr);
    }
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t line = text.find("Bravo");
    ASSERT_NE(line, std::string::npos) << text;
    text[line] = 'C';
    std::ofstream(log, std::ios::trunc) << text;
    answers_.Reset();
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Access Log");
      return Answer(dialog);
    });
    MenuCommand(kCmdVerifyAccessLog);
    WaitForTheCase();
  }

  // File > Print Preview, then the preview's Print button and the toolkit's
  // print dialog: the lock (which closes the preview with its document)
  // waits until the print is done.
  void PrintFromThePreview() {
    SetFilePrinter();
    answers_.Reset();
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    Command(kCmdPrintPreview);
    wxPreviewFrame* preview = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&preview] {
      for (wxWindow* w : wxTopLevelWindows) {
        if ((preview = dynamic_cast<wxPreviewFrame*>(w)) != nullptr && w->IsShown()) return true;
      }
      return false;
    }));
    uitest::Settle();
    const guint poll = g_timeout_add(50, &LockInDialogsTest::AnswerPrintDialog, this);
    wxWindow* print = preview->FindWindow(wxID_PREVIEW_PRINT);
    ASSERT_NE(print, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, wxID_PREVIEW_PRINT);
    press.SetEventObject(print);
    print->GetEventHandler()->ProcessEvent(press);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(print_dialog_seen_) << "no print dialog: " << answers_.Describe();
    EXPECT_TRUE(uitest::WaitUntil([] {
      for (wxWindow* w : wxTopLevelWindows) {
        if (dynamic_cast<wxPreviewFrame*>(w) != nullptr) return false;
      }
      return true;
    })) << "the preview stayed open after the lock";
    ExpectPrinted(!NoAnswer());
  }

  // File > Print Preview on a second database, one without records: the
  // command's box says there is nothing to print.
  void PrintPreviewOfNoRecords() {
    const std::string path = MakeDatabase("empty", other_key_, {});
    ASSERT_NE(Open(path, other_key_), nullptr);
    Command(kCmdPrintPreview);
    WaitForTheCase();
  }

  // The document prints to a file through the toolkit's file printer.
  void SetFilePrinter() {
    printed_ = Path("printed.pdf");
    wxPrintData& data = document_->print_data;
    data.SetPrinterName("Print to File");
    auto* native = static_cast<wxGtkPrintNativeData*>(data.GetNativeData());
    GtkPrintSettings* settings = native->GetPrintConfig();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, ("file://" + printed_).c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  }

  // File > Print, Print in the options, and the toolkit's print dialog,
  // set to print to a file. The lock fires inside that dialog, which then
  // prints: the job holds the document until it is handed over, then the
  // lock closes it.
  void PrintThroughTheToolkitDialog() {
    answers_.Reset();
    answers_.Queue([](wxDialog*) { return static_cast<int>(wxID_PRINT); });
    answers_.Queue(apptest::DialogAnswers::kShowForReal);
    SetFilePrinter();
    // The toolkit's dialog runs loops of its own: a GLib poll answers it.
    const guint poll = g_timeout_add(50, &LockInDialogsTest::AnswerPrintDialog, this);
    Command(kCmdPrint);
    WaitForTheCase();
    g_source_remove(poll);
    EXPECT_TRUE(print_dialog_seen_) << "no print dialog: " << answers_.Describe();
    ExpectPrinted(!NoAnswer());
  }

  // A print in the file the toolkit's print dialog chose, or none.
  void ExpectPrinted(bool printed) {
    const auto size = std::filesystem::exists(printed_) ? std::filesystem::file_size(printed_) : 0u;
    if (printed) {
      EXPECT_GT(size, 0u) << "nothing printed";
    } else {
      EXPECT_EQ(size, 0u) << "printed without an answer";
    }
  }

  static gboolean AnswerPrintDialog(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(w) || !GTK_IS_PRINT_UNIX_DIALOG(w) || self->print_dialog_seen_) {
        continue;
      }
      GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(w));
      GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
      if (printer == nullptr || std::string(gtk_printer_get_name(printer)) != "Print to File" ||
          ok == nullptr || !gtk_widget_is_sensitive(ok)) {
        continue;
      }
      self->print_dialog_seen_ = true;
      // Nobody prints: the lock ends the print dialog.
      if (NoAnswer()) {
        self->MakeLockDue();
        break;
      }
      self->FireAutoLock();
      self->ended_ = true;
      gtk_button_clicked(GTK_BUTTON(ok));
      break;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  // Edit > Find: "Bravo" searched for, then the question whether to show
  // the records found. The lock comes in the question; the search holds
  // the document, and nothing is shown after.
  void FindThenAnswerTheQuestion() {
    answers_.Reset();
    answers_.Queue([this](wxDialog* dialog) {
      auto* find = dynamic_cast<FindPanel*>(dialog);
      EXPECT_NE(find, nullptr) << dialog->GetTitle();
      if (find == nullptr) return static_cast<int>(wxID_CANCEL);
      wxTheApp->CallAfter([find] {
        EXPECT_TRUE(uitest::WaitUntil([find] { return find->IsModal() && find->IsShownOnScreen(); }));
        find->SearchText()->ChangeValue("Bravo");
        PressButton(find, kFindButtonId);
      });
      return apptest::DialogAnswers::kShowForReal;
    });
    answers_.Queue([this](wxDialog*) {
      if (NoAnswer()) {
        MakeLockDue();
        return static_cast<int>(apptest::DialogAnswers::kShowForReal);
      }
      FireAutoLock();
      ended_ = true;
      return static_cast<int>(wxID_YES);
    });
    Command(kCmdFind);
    WaitForTheCase();
    // No record dialog shows anything.
    for (wxWindow* w : wxTopLevelWindows) {
      if (dynamic_cast<FindPanel*>(w) != nullptr || dynamic_cast<DisplayPanel*>(w) != nullptr) {
        EXPECT_FALSE(w->IsShown()) << w->GetName();
      }
    }
  }

  // A record deleted first (so there is something to undo), then Security >
  // Self-Destruct Settings, OK, and the question whether to clear the undo
  // history: the lock comes in that question, which the command holds.
  void UndoHistoryQuestion() {
    answers_.Reset();
    answers_.Queue(wxID_YES);
    Command(kCmdDeleteRecord);
    ASSERT_EQ(doctest::ReadField(vault_, key_, "Bravo", 0), "<not found>");
    answers_.Reset();
    answers_.Queue([](wxDialog* dialog) {
      wxTheApp->CallAfter([dialog] {
        EXPECT_TRUE(uitest::WaitUntil([dialog] { return dialog->IsModal() && dialog->IsShownOnScreen(); }));
        PressButton(dialog, wxID_OK);
      });
      return apptest::DialogAnswers::kShowForReal;
    });
    answers_.Queue([this](wxDialog* dialog) {
      EXPECT_EQ(dialog->GetTitle(), "Undo History");
      return Answer(dialog);
    });
    Command(kCmdSelfDestructSettings);
    WaitForTheCase();
  }

  // Another program (another instance of this one, or an older build when
  // titles are compared with case) adds a record to a database through its
  // own handles, sealed as a save seals it.
  static void AddFromOutside(const std::string& path, const SecureBuffer& key,
                             const std::string& title, bool ignore_case = true) {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(path.c_str(), IndexOf(path).c_str(), 2, error));
    ASSERT_TRUE(db) << error.c_str();
    {
      CurrentKeyGuard scope(key, ignore_case);
      const doctest::Fields f = doctest::SampleRecord(title);
      InfoHog<DBString> record(db.get(), 8);
      for (unsigned i = 0; i < 8; ++i) ASSERT_EQ(SetRecordFieldText(record, i, f[i].c_str()), 1);
      ASSERT_EQ(record.Write(), 0);
    }
    ASSERT_EQ(WriteDatabaseMAC(db->DataFile(), key, error), 0) << error.c_str();
    ASSERT_EQ(db->Close(), 0);
  }

  void AddEchoFromOutside() {
    AddFromOutside(vault_, key_, "Echo");
    vault_data_ = ReadAll(vault_);
    vault_index_ = ReadAll(IndexOf(vault_));
  }

  // A second database opened as an unlock opens it, while the vault is
  // open. What it returns is not used: the lock closes it.
  void OpenSecond(const std::string& path, const SecureBuffer& key) {
    LastUnlockMethod() = "password";
    LastUnlockUser().Clear();
    OpenDocumentWindow(frame_, path.c_str(), key, "Unlocked");
    WaitForTheCase();
  }

  // A second database whose seal no longer matches (a byte of its first
  // record changed): the integrity question at open. Yes re-seals and
  // opens it (held); No leaves it closed and as it was.
  void OpenTampered() {
    const std::string path = MakeDatabase("tampered", other_key_, Samples({"Foxtrot"}));
    std::int64_t object = 0;
    {
      gxDatabase data;
      ASSERT_EQ(data.Open(path.c_str(), 0), 0);
      UString message;
      ASSERT_EQ(ForEachDatabaseObject(
                    &data,
                    [](void* context, std::int64_t, std::int64_t address, const unsigned char*,
                       std::uint32_t) {
                      *static_cast<std::int64_t*>(context) = address;
                      return 1;
                    },
                    &object, message),
                1);
      data.Close();
    }
    ASSERT_GT(object, 0);
    std::vector<unsigned char> byte = ReadBytes(path, object + 16 + 8 + 100, 1);
    ASSERT_EQ(byte.size(), 1u);
    byte[0] ^= 0x01;
    WriteBytes(path, object + 16 + 8 + 100, byte);
    const std::vector<unsigned char> before = ReadAll(path);
    OpenSecond(path, other_key_);
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(path.c_str(), IndexOf(path).c_str(), 0, error));
    ASSERT_TRUE(db) << error.c_str();
    UString message;
    const int intact = CheckDatabaseIntegrity(db.get(), other_key_, message);
    if (GetParam().end == End::kAccept) {
      EXPECT_EQ(intact, 0) << "not re-sealed: " << message.c_str();
    } else {
      EXPECT_NE(intact, 0);
      EXPECT_TRUE(ReadAll(path) == before) << "the refused database changed";
    }
  }

  // A second database whose index an older build made (titles compared
  // with case: upper case before lower): the index question after the
  // open. Rebuild (held) makes an index that finds every title; Not now
  // leaves the files as they were.
  void OpenWithOldIndex() {
    const std::string path = MakeDatabase("oldindex", other_key_, {});
    for (const char* title : {"Zulu", "alpha", "Mike", "bravo"}) {
      AddFromOutside(path, other_key_, title, false);
    }
    const std::vector<unsigned char> data = ReadAll(path);
    const std::vector<unsigned char> index = ReadAll(IndexOf(path));
    OpenSecond(path, other_key_);
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(path.c_str(), IndexOf(path).c_str(), 0, error));
    ASSERT_TRUE(db) << error.c_str();
    long checked = 0, missing = 0;
    EXPECT_GE(CheckIndexConsistency(db.get(), other_key_, checked, missing), 0);
    EXPECT_EQ(checked, 4);
    if (GetParam().end == End::kAccept) {
      EXPECT_EQ(missing, 0) << "the index was not rebuilt: " << answers_.Describe();
    } else {
      EXPECT_GT(missing, 0);
      EXPECT_TRUE(ReadAll(path) == data) << "the data file changed";
      EXPECT_TRUE(ReadAll(IndexOf(path)) == index) << "the index file changed";
    }
  }

  // Help > Online Help: its window is not modal and shows no document; the
  // lock leaves it open, and it closes afterwards.
  void OnlineHelpWindow() {
    MenuCommand(kCmdOnlineHelp);
    HelpFrame* help = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&help] {
      for (wxWindow* w : wxTopLevelWindows) {
        if ((help = dynamic_cast<HelpFrame*>(w)) != nullptr && w->IsShownOnScreen()) return true;
      }
      return false;
    }));
    FireAutoLock();
    ended_ = true;
    WaitForTheCase();
    EXPECT_TRUE(help->IsShown());
    help->Close();
    uitest::Settle();
  }

  // Help > About: the toolkit's own about box (not a modal dialog of the
  // program); the lock closes the database behind it, then it is closed.
  void AboutBox() {
    MenuCommand(kCmdAbout);
    GtkWidget* about = nullptr;
    ASSERT_TRUE(uitest::WaitUntil([&about] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* l = windows; l != nullptr; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (GTK_IS_ABOUT_DIALOG(w) && gtk_widget_get_visible(w)) about = w;
      }
      g_list_free(windows);
      return about != nullptr;
    }));
    FireAutoLock();
    ended_ = true;
    WaitForTheCase();
    gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_DELETE_EVENT);
    uitest::Settle();
  }

  // A button of the details pane, pressed as the user does.
  void PressPaneButton(int id) {
    wxWindow* button = document_->details_pane->FindWindow(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, id);
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
    WaitForTheCase();
  }

  // A real right click on a column label.
  void RightClickColumnLabel(int col) {
    wxWindow* labels = grid_->GetGridColLabelWindow();
    int x = 0, y = 0;
    const wxRect cell = grid_->CellToRect(0, col);
    grid_->CalcScrolledPosition(cell.x + cell.width / 2, 0, &x, &y);
    const wxPoint at = labels->ClientToScreen(wxPoint(x, labels->GetClientSize().y / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    WaitForTheCase();
  }

  // A real double click on a cell (a row past the records for an empty
  // one).
  void DoubleClickCell(int row, int col) {
    if (row >= grid_->GetNumberRows()) grid_->AppendRows(row - grid_->GetNumberRows() + 1);
    grid_->MakeCellVisible(row, col);
    uitest::Settle();
    const wxRect cell = grid_->CellToRect(row, col);
    int x = 0, y = 0;
    grid_->CalcScrolledPosition(cell.x + std::min(cell.width / 2, 20), cell.y + cell.height / 2, &x,
                                &y);
    const wxPoint at = grid_->GetGridWindow()->ClientToScreen(wxPoint(x, y));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    sim.MouseDblClick();
    WaitForTheCase();
  }

 public:
  static std::string IndexOf(const std::string& data) {
    return data.substr(0, data.size() - 4) + ".ehx";
  }

  // Waits until the case's dialog was seen and ended and the lock has run.
  void WaitForTheCase() {
    // Without an answer the lock comes at the timer's next tick.
    const double seconds = NoAnswer() ? kTickSeconds + 3 * kTickSlackSeconds : uitest::kWaitSeconds;
    uitest::WaitUntil([&] { return ended_ && TheOpenDocumentList().empty(); }, seconds);
    if (ended_ && TheOpenDocumentList().empty() && locked_at_ == Clock::time_point()) {
      locked_at_ = Clock::now();
    }
  }

  // Counts the key events GTK hands any widget of the process while it
  // lives.
  class KeyEventsSeen {
   public:
    KeyEventsSeen() {
      for (const char* name : {"key-press-event", "key-release-event"}) {
        const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
        hooks_.push_back({signal, g_signal_add_emission_hook(signal, 0, &Count, this, nullptr)});
      }
    }
    ~KeyEventsSeen() {
      for (const auto& hook : hooks_) g_signal_remove_emission_hook(hook.first, hook.second);
    }
    int count = 0;

   private:
    static gboolean Count(GSignalInvocationHint*, guint, const GValue*, gpointer self) {
      ++static_cast<KeyEventsSeen*>(self)->count;
      return TRUE;
    }
    std::vector<std::pair<guint, gulong>> hooks_;
  };

  // The case's chord into the window, the first input after the lock time
  // (the lock's timer does not come round meanwhile): it locks, no key of
  // it reaches any window, and the lock cancels the window.
  void ChordAfterTheLockTime(GtkWidget* window) {
    const LockCase& c = GetParam();
    EXPECT_TRUE(FocusToolkitWindow(window)) << "the window did not get the keyboard";
    uitest::Settle();
    KeyEventsSeen keys;
    frame_->SetLastActivity(ActivityClockNow() - 60);
    lock_fired_ = true;
    wxUIActionSimulator sim;
    sim.Char(c.chord_key, c.chord_modifiers);
    EXPECT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }))
        << "the chord did not lock";
    // Every key of the chord came back from the server and was handled.
    uitest::Settle();
    EXPECT_EQ(keys.count, 0) << "a key of the chord reached a window";
    if (GTK_IS_DIALOG(window)) {
      // The toolkit's box runs its own loop, which this runs inside: it
      // closes once this returns; the lock gave it its cancelling answer.
      EXPECT_TRUE(uitest::WaitUntil([this] { return box_response_ != 0; }))
          << "the lock left the box unanswered";
      EXPECT_EQ(box_response_, GTK_RESPONSE_NO);
    } else {
      EXPECT_TRUE(uitest::WaitUntil([window] { return !gtk_widget_get_visible(window); }))
          << "the lock left the window open";
    }
    if (c.after_chord) c.after_chord(*this);
  }

  // The toolkit's box of a chord case, once it shows: the chord, then No.
  static gboolean ChordIntoTheBox(gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    GtkWidget* box = ShownToolkitWindow(GTK_TYPE_MESSAGE_DIALOG);
    if (box == nullptr) return G_SOURCE_CONTINUE;
    g_signal_connect(box, "response", G_CALLBACK(&LockInDialogsTest::NoteBoxResponse), self);
    self->ChordAfterTheLockTime(box);
    if (gtk_widget_get_visible(box)) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    self->ended_ = true;
    return G_SOURCE_REMOVE;
  }

  static void NoteBoxResponse(GtkDialog*, gint response, gpointer self_pointer) {
    auto* self = static_cast<LockInDialogsTest*>(self_pointer);
    if (self->box_response_ == 0) self->box_response_ = response;
  }

  // New Database's name and two matching passwords, in the test's folder.
  static void FillNewDatabase(wxDialog* dialog) {
    auto* panel = dynamic_cast<NewDatabasePanel*>(dialog);
    ASSERT_NE(panel, nullptr) << dialog->GetTitle();
    panel->NameField()->SetValue(kFreshName);
    panel->MasterPassword()->ChangeValue(kFreshPassword);
    panel->Confirmation()->ChangeValue(kFreshPassword);
  }

  // Nothing of New Database was done: no database made or opened, the
  // journal (when one lay there) where it was and none set aside.
  void NothingCreated() {
    const std::string data = Docs() + "/" + kFreshName + ".ehd";
    EXPECT_FALSE(std::filesystem::exists(data)) << "the database was created";
    EXPECT_FALSE(std::filesystem::exists(IndexOf(data))) << "the database was created";
    EXPECT_TRUE(TheOpenDocumentList().empty()) << "a database was opened";
    for (const auto& entry : std::filesystem::directory_iterator(Docs())) {
      EXPECT_EQ(entry.path().filename().string().find(".set-aside-"), std::string::npos)
          << "set aside: " << entry.path();
    }
    if (!journal_.empty()) {
      EXPECT_TRUE(std::filesystem::exists(journal_)) << "the journal was moved";
    }
  }

  // The journal of an earlier database named as New Database's: Create
  // asks whether to set it aside.
  void LayAJournal() {
    journal_ = Docs() + "/" + kFreshName + ".ehd.jnl";
    std::string bytes = "GXDWAL01";
    bytes.resize(8192, 'j');
    std::ofstream out(journal_, std::ios::binary);
    out << bytes;
  }

  // The hook's answer to the case's dialog.
  int Answer(wxDialog* dialog) {
    const LockCase& c = GetParam();
    dialog_title_ = dialog->GetTitle().utf8_string();
    if (c.fill) c.fill(dialog);
    if (c.end == End::kChord) {
      if (c.toolkit) {
        g_timeout_add(50, &LockInDialogsTest::ChordIntoTheBox, this);
        return apptest::DialogAnswers::kShowForReal;
      }
      wxTheApp->CallAfter([this, dialog] {
        EXPECT_TRUE(uitest::WaitUntil([dialog] { return dialog->IsModal() && dialog->IsShownOnScreen(); }));
        ChordAfterTheLockTime(GTK_WIDGET(dialog->GetHandle()));
        // The lock ended the dialog as its Cancel does.
        EXPECT_FALSE(dialog->IsModal()) << "the lock left the dialog open";
        if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
        ended_ = true;
      });
      return apptest::DialogAnswers::kShowForReal;
    }
    if (c.toolkit) {
      if (c.end == End::kNoAnswer) {
        // The toolkit's file chooser meets the hook twice (its own
        // ShowModal, then the dialog's): shown for real both times.
        if (dynamic_cast<wxFileDialog*>(dialog) != nullptr) {
          answers_.Queue(apptest::DialogAnswers::kShowForReal);
          ++chooser_entries_;
        }
        MakeLockDue();
        return apptest::DialogAnswers::kShowForReal;
      }
      FireAutoLock();
      ended_ = true;
      if (c.end == End::kAccept) return c.accept_id;
      return c.accept_id == wxID_YES ? wxID_NO : wxID_CANCEL;
    }
    wxTheApp->CallAfter([this, dialog, c] {
      EXPECT_TRUE(uitest::WaitUntil([dialog] { return dialog->IsModal() && dialog->IsShownOnScreen(); }));
      if (c.end == End::kNoAnswer) {
        MakeLockDue();
        return;
      }
      // The answer and the lock come together: the dialog is answered, and
      // the lock fires before the dialog's loop has returned to its command.
      EndDialog(dialog, c, false);
      FireAutoLock();
      uitest::Settle();
      EXPECT_FALSE(dialog->IsModal()) << "the dialog did not end";
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
      ended_ = true;
    });
    return apptest::DialogAnswers::kShowForReal;
  }

  static void PressButton(wxWindow* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  // Ends the dialog the case's way; with settle, lets the events run and
  // checks that it ended.
  static void EndDialog(wxDialog* dialog, const LockCase& c, bool settle = true) {
    switch (c.end) {
      case End::kAccept:
        PressButton(dialog, c.accept_id);
        break;
      case End::kCancel:
        // A dialog without a Cancel button (Find) is cancelled by its close
        // box.
        if (dialog->FindWindow(wxID_CANCEL) == nullptr) {
          dialog->Close();
        } else {
          PressButton(dialog, wxID_CANCEL);
        }
        break;
      case End::kEscape: {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(dialog);
        dialog->GetEventHandler()->ProcessEvent(key);
        break;
      }
      case End::kCloseBox:
        dialog->Close();
        break;
      case End::kNoAnswer:
      case End::kChord:
        return;
    }
    if (!settle) return;
    uitest::Settle();
    EXPECT_FALSE(dialog->IsModal()) << "the dialog did not end";
    if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  }

 public:
  SecureBuffer key_ = doctest::MakeKey(0x41);
  SecureBuffer other_key_ = doctest::MakeKey(0x52);
  std::string vault_;
  std::string other_;
  std::vector<unsigned char> vault_data_;
  std::vector<unsigned char> vault_index_;
  CryptDBDocument* document_ = nullptr;
  wxGrid* grid_ = nullptr;
  apptest::DialogAnswers answers_{apptest::DialogAnswers::Unqueued::kCancel};
  bool lock_fired_ = false;
  bool print_dialog_seen_ = false;
  std::string chosen_;
  bool chooser_answered_ = false;
  bool lock_in_chooser_ = false;
  bool chooser_set_ = false;
  std::string printed_;
  bool ended_ = false;
  std::string dialog_title_;
  // When the lock came due with nobody to answer, and when it had locked.
  Clock::time_point due_at_;
  Clock::time_point locked_at_;
  guint deadline_ = 0;
  // The hook's second sight of a file chooser shown for real.
  size_t chooser_entries_ = 0;
  bool left_open_reported_ = false;
  // The response the toolkit box of a chord case got (0: none yet).
  gint box_response_ = 0;
  // A journal the case laid in the folder (empty: none).
  std::string journal_;
};

TEST_P(LockInDialogsTest, TheLockInsideTheDialogLeavesNothingBroken) {
  const LockCase& c = GetParam();
  if (c.first) {
    answers_.Queue([&c](wxDialog* dialog) {
      wxTheApp->CallAfter([dialog, &c] {
        EXPECT_TRUE(uitest::WaitUntil([dialog] { return dialog->IsModal() && dialog->IsShownOnScreen(); }));
        c.first(dialog);
      });
      return apptest::DialogAnswers::kShowForReal;
    });
  }
  answers_.Queue([this](wxDialog* dialog) { return Answer(dialog); });
  c.open(*this);
  WaitForTheCase();
  ASSERT_TRUE(lock_fired_) << "the dialog never opened: " << answers_.Describe();
  ASSERT_TRUE(ended_);
  if (c.end == End::kNoAnswer) {
    // The lock came at the timer's tick after its due time.
    ASSERT_NE(locked_at_, Clock::time_point())
        << "not locked; open: " << OpenModalWindows() << " " << answers_.Describe();
    EXPECT_LE(std::chrono::duration<double>(locked_at_ - due_at_).count(),
              kTickSeconds + kTickSlackSeconds);
  }
  // No dialog or box is left open.
  if (c.dialogs > 0) {
    EXPECT_TRUE(uitest::WaitUntil([] { return OpenModalWindows().empty(); }))
        << "left open: " << OpenModalWindows();
  }
  // The command ended quietly: no message box after its own dialog (and
  // the toolkit's print dialog after the print options); once the lock has
  // come, a box the command asks is answered unseen.
  EXPECT_EQ(answers_.seen().size(), c.dialogs + chooser_entries_) << answers_.Describe();
  if (c.message != nullptr) {
    EXPECT_NE(answers_.Describe().find(c.message), std::string::npos) << answers_.Describe();
  }
  // The lock ran: every database closed, nothing left waiting.
  EXPECT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  EXPECT_EQ(PendingCloseCount(), 0);
  EXPECT_FALSE(AnyCommandHeld());
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
  // No typed or generated secret stays in the hidden record dialogs, nor
  // in New Database, which is kept for the next time.
  for (RecordForm* form : {&TheAddPanel()->Form(), &TheChangePanel()->Form()}) {
    EXPECT_TRUE(form->Value(2).empty()) << "a password stayed in a record dialog";
  }
  if (NewDatabasePanel* created = frame_->NewDatabaseDialog()) {
    EXPECT_TRUE(created->MasterPassword()->GetValue().empty()) << "a password stayed in New Database";
    EXPECT_TRUE(created->Confirmation()->GetValue().empty()) << "a password stayed in New Database";
  }
  EXPECT_EQ(TheAppSettings()->KeyBuffer().length(), 0u);
  if (c.end == End::kNoAnswer && c.after_chord) c.after_chord(*this);
  // The program still answers.
  bool answered = false;
  frame_->CallAfter([&answered] { answered = true; });
  EXPECT_TRUE(uitest::WaitUntil([&answered] { return answered; }));
  frame_->UpdateStatusBar();
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(1), "No database open");

  // What the files hold.
  switch (c.files) {
    case Files::kUnchanged:
      EXPECT_TRUE(ReadAll(vault_) == vault_data_) << "the data file changed";
      EXPECT_TRUE(ReadAll(IndexOf(vault_)) == vault_index_) << "the index file changed";
      break;
    case Files::kColumnRenamed:
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Bravo", 1), "Bravo user");
      break;
    case Files::kBravoDeleted:
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Bravo", 0), "<not found>");
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Alpha", 1), "Alpha user");
      break;
    case Files::kAlphaDeleted:
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Alpha", 0), "<not found>");
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Bravo", 1), "Bravo user");
      break;
    case Files::kEchoAdded:
      EXPECT_TRUE(ReadAll(vault_) == vault_data_) << "the data file changed";
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Echo", 1), "Echo user");
      EXPECT_EQ(doctest::ReadField(vault_, key_, "Alpha", 2), "pw-Alpha");
      break;
    case Files::kLogOn: {
      UString error;
      std::unique_ptr<gxObjectDatabase> db(
          OpenObjectDatabase(vault_.c_str(), IndexOf(vault_).c_str(), 0, error));
      ASSERT_TRUE(db) << error.c_str();
      EXPECT_TRUE(InFileAccessLogOn(db->DataFile()));
      db->Close();
      for (const char* title : {"Alpha", "Bravo", "Charlie"}) {
        EXPECT_EQ(doctest::ReadField(vault_, key_, title, 2), std::string("pw-") + title);
      }
      break;
    }
    case Files::kCheckedByCase:
      break;
    case Files::kRewritten:
      for (const char* title : {"Alpha", "Bravo", "Charlie"}) {
        EXPECT_EQ(doctest::ReadField(vault_, key_, title, 2), std::string("pw-") + title);
      }
      break;
  }

  // A second database opens, and the first again, as it is now.
  answers_.Reset();
  activity_clock_testing::SetOffset(0);
  frame_->SetLastActivity(ActivityClockNow());
  CryptDBDocument* other = Open(other_, other_key_);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->grid_frame->grid->GetCellValue(0, 0), "Delta");
  CryptDBDocument* again = Open(vault_, key_);
  ASSERT_NE(again, nullptr);
  wxGrid* grid = again->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(0, 0), c.files == Files::kAlphaDeleted ? "Bravo" : "Alpha");
  EXPECT_EQ(grid->GetColLabelValue(2).utf8_string(),
            c.files == Files::kColumnRenamed ? kRenamed : "Password");
  EXPECT_EQ(grid->GetCellValue(1, 0),
            c.files == Files::kBravoDeleted || c.files == Files::kAlphaDeleted ? "Charlie" : "Bravo");
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
}

// The rename dialog: typed into, then ended.
LockCase Rename(const char* name, End end) {
  LockCase c;
  c.name = name;
  c.open = [](LockInDialogsTest& t) { t.RightClickColumnLabel(2); };
  c.fill = [](wxDialog* dialog) {
    if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) entry->SetValue(kRenamed);
  };
  c.end = end;
  c.files = end == End::kAccept ? Files::kColumnRenamed : Files::kUnchanged;
  return c;
}

LockCase Menu(const char* name, int id, bool toolkit, End end, int accept_id = wxID_OK,
              Files files = Files::kUnchanged) {
  LockCase c;
  c.name = name;
  c.open = [id](LockInDialogsTest& t) { t.MenuCommand(id); };
  c.toolkit = toolkit;
  c.end = end;
  c.accept_id = accept_id;
  c.files = files;
  return c;
}

LockCase Input(const char* name, std::function<void(LockInDialogsTest&)> open, bool toolkit,
               End end, int accept_id = wxID_OK) {
  LockCase c;
  c.name = name;
  c.open = std::move(open);
  c.toolkit = toolkit;
  c.end = end;
  c.accept_id = accept_id;
  return c;
}

// Display Records, one of its buttons, then the case's dialog.
LockCase FromDisplay(const char* name, int button, bool toolkit, End end, int accept_id,
                     Files files) {
  LockCase c = Menu(name, kCmdDisplayRecords, toolkit, end, accept_id, files);
  c.first = [button](wxDialog* display) { LockInDialogsTest::PressButton(display, button); };
  c.dialogs = 2;
  return c;
}

// Add or Edit Record, its Generate button, then the generator dialog.
LockCase GenerateInRecordDialog(const char* name, int command, End end) {
  LockCase c = Menu(name, command, false, end, kUsePasswordButtonId);
  c.first = [](wxDialog* dialog) {
    RecordForm* form = nullptr;
    if (auto* add = dynamic_cast<AddPanel*>(dialog)) form = &add->Form();
    if (auto* change = dynamic_cast<ChangePanel*>(dialog)) form = &change->Form();
    ASSERT_NE(form, nullptr);
    form->Control(2)->SetValue("typed secret");
    wxButton* generate = form->GenerateButton();
    ASSERT_NE(generate, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, generate->GetId());
    press.SetEventObject(generate);
    generate->GetEventHandler()->ProcessEvent(press);
  };
  c.dialogs = 2;
  return c;
}

LockCase UndoHistoryCase(const char* name, End end) {
  LockCase c = Input(name, [](LockInDialogsTest& t) { t.UndoHistoryQuestion(); }, true, end,
                     wxID_YES);
  c.files = Files::kBravoDeleted;
  c.dialogs = 2;
  return c;
}

// Another program wrote into the open database's files in place: the
// guard of File > Test Database says so and asks whether to reload the
// database (held); the test's box that would follow comes after the lock
// came, and is answered unseen. Not reloaded, the lock closes the database
// without writing anything more to it and says so in a box of its own.
LockCase ReloadCase(const char* name, End end) {
  LockCase c = Input(name,
                     [](LockInDialogsTest& t) {
                       t.AddEchoFromOutside();
                       t.MenuCommand(kCmdTestDatabase);
                     },
                     true, end, wxID_YES);
  c.files = Files::kEchoAdded;
  c.message = "was rewritten in place by another program";
  if (end != End::kAccept) c.dialogs = 2;
  return c;
}

// A second database opened with a question at its opening. A box the
// opening shows after the answer (the lock has come by then) is answered
// unseen.
LockCase OpenQuestionCase(const char* name, void (LockInDialogsTest::*open)(), End end) {
  return Input(name, [open](LockInDialogsTest& t) { (t.*open)(); }, true, end, wxID_YES);
}

LockCase UnlockLastBoxCase() {
  LockCase c = Input("OpenDatabaseOldFormatBox",
                     [](LockInDialogsTest& t) { t.UnlockV1WithTheLockInTheLastBox(); }, true,
                     End::kAccept);
  c.dialogs = 2;
  return c;
}

LockCase MergeCase(const char* name, End end) {
  LockCase c = Input(name, [](LockInDialogsTest& t) { t.MergeWithTheLockInTheDuplicateQuestion(); },
                     true, end);
  // The file chooser's two, the question, and the box after the lock that
  // says the merge was undone.
  c.dialogs = 4;
  c.message = "was stopped by the lock";
  return c;
}

// A dialog of a menu command and one of the dialogs or boxes it opens
// itself: prepare readies the first dialog and names the button that
// opens the case's dialog, in which the lock comes; the first dialog is
// cancelled after, when the lock left it open.
LockCase FromDialog(const char* name, int command, std::function<wxWindow*(wxDialog*)> prepare,
                    bool toolkit, End end, int accept_id = wxID_OK) {
  LockCase c = Menu(name, command, toolkit, end, accept_id);
  c.first = [prepare](wxDialog* dialog) {
    wxWindow* button = prepare(dialog);
    ASSERT_NE(button, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, button->GetId());
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
    uitest::Settle();
    // Without an answer the lock ends this dialog too.
    if (!LockInDialogsTest::NoAnswer() && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  };
  c.dialogs = 2;
  return c;
}

// The Command Builder (from the Tools menu, on the open database) and one
// of its own dialogs; the builder shows no document.
LockCase FromBuilder(const char* name, std::function<wxWindow*(CommandBuilderDialog*)> prepare,
                     bool toolkit, End end) {
  return FromDialog(
      name, kCmdCommandBuilder,
      [prepare](wxDialog* dialog) -> wxWindow* {
        auto* builder = dynamic_cast<CommandBuilderDialog*>(dialog);
        EXPECT_NE(builder, nullptr) << dialog->GetTitle();
        return builder != nullptr ? prepare(builder) : nullptr;
      },
      toolkit, end);
}

// A button of the dialog by its id.
std::function<wxWindow*(wxDialog*)> Button(int id) {
  return [id](wxDialog* dialog) { return dialog->FindWindow(id); };
}

// New Database with a name and two passwords that differ: its Create
// button answers with a box.
wxWindow* MismatchedPasswords(wxDialog* dialog) {
  auto* panel = dynamic_cast<NewDatabasePanel*>(dialog);
  EXPECT_NE(panel, nullptr) << dialog->GetTitle();
  if (panel == nullptr) return nullptr;
  panel->NameField()->SetValue("fresh");
  panel->MasterPassword()->ChangeValue("first password 1");
  panel->Confirmation()->ChangeValue("other password 2");
  return panel->FindWindow(wxID_OK);
}

// The builder set to remove a user with a password file, as a complete
// command that a test run may start.
wxWindow* RemoveUserCommand(CommandBuilderDialog* builder, const std::string& tool) {
  if (!tool.empty()) builder->ToolPathText()->SetValue(wxString::FromUTF8(tool));
  wxChoice* operation = builder->OperationChoice();
  operation->SetSelection(kOpRemoveUser);
  wxCommandEvent chosen(wxEVT_CHOICE, operation->GetId());
  chosen.SetEventObject(operation);
  chosen.SetInt(kOpRemoveUser);
  operation->GetEventHandler()->ProcessEvent(chosen);
  builder->PasswordPanel()->TextField()->SetValue("/nonexistent/pw");
  builder->UsernameText()->SetValue("erin");
  EXPECT_TRUE(builder->CommandsComplete()) << builder->ErrorLine();
  return nullptr;
}

LockCase BoxCase(const char* name, void (LockInDialogsTest::*open)(), End end = End::kAccept,
                 const char* message = nullptr) {
  LockCase c = Input(name, [open](LockInDialogsTest& t) { (t.*open)(); }, true, end);
  c.message = message;
  return c;
}

LockCase WithMessage(LockCase c, const char* message) {
  c.message = message;
  return c;
}

LockCase AccessLogWarningCase() {
  LockCase c = BoxCase("AccessLogWarningBoxAfterDelete",
                       &LockInDialogsTest::AccessLogWarningAfterDelete, End::kAccept,
                       "without the access log");
  c.files = Files::kBravoDeleted;
  c.dialogs = 2;
  return c;
}

// The user's removal is held; the box that says it was done comes after the
// lock came, and is answered unseen.
LockCase RemoveUserCase(const char* name, End end) {
  return BoxCase(name, &LockInDialogsTest::RemoveUserChoice, end);
}

LockCase ImportCase(const char* name, End end,
                    std::vector<std::string> titles = {"Bravo", "Hotel"}) {
  LockCase c = Input(
      name,
      [titles](LockInDialogsTest& t) { t.ImportWithTheLockInTheDuplicateQuestion(titles); }, true,
      end);
  // The file chooser's two, the question, and the box after the lock that
  // says the import was undone.
  c.dialogs = 4;
  c.message = "was stopped by the lock";
  c.files = Files::kCheckedByCase;
  return c;
}

// Typing into the toolkit's file chooser past the lock time: no lock while
// typing; then nobody answers, and the lock ends it.
LockCase TypingInTheChooserCase() {
  LockCase c = Input("ImportCsvChooserTypedIntoPastTheLockTime",
                     [](LockInDialogsTest& t) { t.TypeIntoTheChooserPastTheLockTime(); }, true,
                     End::kNoAnswer);
  c.dialogs = 2;
  return c;
}

// The toolkit's Yes/No box of Delete Record answered Yes with Return after
// the lock time: locked, nothing deleted.
LockCase ReturnInTheDeleteBoxCase() {
  LockCase c = Input("DeleteRecordBoxReturnAfterTheLockTime",
                     [](LockInDialogsTest& t) { t.ReturnInTheDeleteBoxAfterTheLockTime(); }, true,
                     End::kAccept, wxID_YES);
  c.files = Files::kUnchanged;
  return c;
}

LockCase BackupCase() {
  LockCase c = Input("BackupChooserOk",
                     [](LockInDialogsTest& t) { t.BackupWithTheLockInTheChooser(); }, true,
                     End::kAccept);
  c.dialogs = 2;
  return c;
}

LockCase ExportCase() {
  LockCase c = Input("ExportCsvChooserOk",
                     [](LockInDialogsTest& t) { t.ExportWithTheLockInTheChooser(); }, true,
                     End::kAccept);
  c.dialogs = 3;
  return c;
}

LockCase NoDialogCase(const char* name, std::function<void(LockInDialogsTest&)> open) {
  LockCase c = Input(name, std::move(open), true, End::kAccept);
  c.dialogs = 0;
  return c;
}

LockCase FindCase() {
  LockCase c = Input("FindFoundQuestionYes",
                     [](LockInDialogsTest& t) { t.FindThenAnswerTheQuestion(); }, true,
                     End::kAccept, wxID_YES);
  c.dialogs = 2;
  return c;
}

// A dialog whose command holds no database, left open past the lock time;
// then a key chord, the first input after the lock time: it locks, no key
// of it reaches any window (Alt+Y would answer Yes, Ctrl+Return press the
// default button), and the lock cancels the dialog.
LockCase Chord(const char* name, int command, int key, int modifiers,
               std::function<void(wxDialog*)> fill = nullptr,
               std::function<void(LockInDialogsTest&)> after = nullptr) {
  LockCase c = Menu(name, command, false, End::kChord);
  c.chord_key = key;
  c.chord_modifiers = modifiers;
  c.fill = std::move(fill);
  c.after_chord = std::move(after);
  return c;
}

// New Database filled in, Create pressed: the question about the journal
// of an earlier database of the name, in which the chord comes. Nothing is
// set aside or made; the lock cancels the question, then New Database.
LockCase JournalQuestionChord(const char* name, int key, int modifiers) {
  LockCase c = Input(
      name,
      [](LockInDialogsTest& t) {
        t.LayAJournal();
        t.MenuCommand(kCmdNewDatabase);
      },
      true, End::kChord, wxID_YES);
  c.first = [](wxDialog* dialog) {
    LockInDialogsTest::FillNewDatabase(dialog);
    LockInDialogsTest::PressButton(dialog, wxID_OK);
    EXPECT_TRUE(uitest::WaitUntil([dialog] { return !dialog->IsModal(); }))
        << "the lock left New Database open";
    if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  };
  c.chord_key = key;
  c.chord_modifiers = modifiers;
  c.after_chord = [](LockInDialogsTest& t) { t.NothingCreated(); };
  c.dialogs = 2;
  return c;
}

// New Database with a name and two passwords typed: nothing is made.
LockCase NothingCreatedCase(LockCase c) {
  c.fill = &LockInDialogsTest::FillNewDatabase;
  c.after_chord = [](LockInDialogsTest& t) { t.NothingCreated(); };
  return c;
}

// Open Database with a password typed.
LockCase TypedPasswordCase(LockCase c) {
  c.fill = [](wxDialog* dialog) {
    auto* unlock = dynamic_cast<UnlockDialog*>(dialog);
    ASSERT_NE(unlock, nullptr) << dialog->GetTitle();
    unlock->Password()->ChangeValue("typed password");
  };
  return c;
}

// The same dialog left without an answer: the lock comes due while it is
// open and ends it.
LockCase Unanswered(LockCase c, const char* name) {
  c.name = name;
  c.end = End::kNoAnswer;
  return c;
}

// File > Print Preview on a database without records: the box that says so
// comes while the command holds the database.
LockCase NoRecordsToPrintCase(const char* name, End end) {
  LockCase c = BoxCase(name, &LockInDialogsTest::PrintPreviewOfNoRecords, end,
                       "There are no records to print.");
  return c;
}

LockCase PrintDialogCase() {
  LockCase c = Input("PrintDialogPrintsToFile",
                     [](LockInDialogsTest& t) { t.PrintThroughTheToolkitDialog(); }, true,
                     End::kAccept);
  c.dialogs = 2;
  return c;
}

std::vector<LockCase> Cases() {
  std::vector<LockCase> cases = {
      // Column label right click: the rename is held until the dialog ends.
      Rename("RenameColumnOk", End::kAccept),
      Rename("RenameColumnCancel", End::kCancel),
      Rename("RenameColumnEscape", End::kEscape),
      Rename("RenameColumnCloseBox", End::kCloseBox),
      // View > Grid Appearance: the lock wins, the command ends quietly.
      Menu("LabelBackgroundColourSelect", kCmdGridLabelBackgroundColour, true, End::kAccept),
      Menu("LabelTextColourSelect", kCmdGridLabelTextColour, true, End::kAccept),
      Menu("GridLineColourSelect", kCmdGridLineColour, true, End::kAccept),
      Menu("GridBackgroundColourSelect", kCmdGridBackgroundColour, true, End::kAccept),
      Menu("GridBackgroundColourCancel", kCmdGridBackgroundColour, true, End::kCancel),
      Menu("GridTextColourSelect", kCmdGridTextColour, true, End::kAccept),
      Menu("HyperlinkColourSelect", kCmdHyperlinkTextColour, true, End::kAccept),
      Menu("SkipLineColourSelect", kCmdSkipLineColour, true, End::kAccept),
      Menu("LabelFontOk", kCmdGridLabelFont, true, End::kAccept),
      Menu("GridTextFontOk", kCmdGridTextFont, true, End::kAccept),
      Menu("GridTextFontCancel", kCmdGridTextFont, true, End::kCancel),
      Menu("HyperlinkFontOk", kCmdHyperlinkTextFont, true, End::kAccept),
      // File > Print and Page Setup: the print options dialog.
      Menu("PrintOptionsPreview", kCmdPrint, false, End::kAccept, wxID_PREVIEW),
      Menu("PrintOptionsPrint", kCmdPrint, false, End::kAccept, wxID_PRINT),
      Menu("PrintOptionsCancel", kCmdPrint, false, End::kCancel),
      Menu("PrintOptionsEscape", kCmdPrint, false, End::kEscape),
      Menu("PrintOptionsCloseBox", kCmdPrint, false, End::kCloseBox),
      PrintDialogCase(),
      Input("PreviewPrintButton", [](LockInDialogsTest& t) { t.PrintFromThePreview(); }, true,
            End::kAccept),
      Menu("PageSetupPreview", kCmdPageSetup, false, End::kAccept, wxID_PREVIEW),
      Menu("PrinterSetupOk", kCmdPrinterSetup, true, End::kAccept),
      Menu("PrinterSetupCancel", kCmdPrinterSetup, true, End::kCancel),
      // Record commands: the delete question holds the command.
      Menu("DeleteRecordYes", kCmdDeleteRecord, true, End::kAccept, wxID_YES, Files::kBravoDeleted),
      Menu("DeleteRecordNo", kCmdDeleteRecord, true, End::kCancel, wxID_YES),
      AccessLogWarningCase(),
      WithMessage(Menu("CutTitleCellBox", kCmdCutCell, true, End::kAccept), "cannot be blank"),
      BoxCase("PasteTooLongBox", &LockInDialogsTest::PasteTooLong, End::kAccept, "300"),
      BoxCase("CellEditorTitleExistsBox", &LockInDialogsTest::TypeExistingTitle, End::kAccept,
              "already exists"),
      // The record dialogs close with the lock.
      Menu("AddRecordDialog", kCmdAddRecord, false, End::kCancel),
      Menu("EditRecordDialog", kCmdEditRecord, false, End::kCancel),
      GenerateInRecordDialog("AddRecordGeneratorOk", kCmdAddRecord, End::kAccept),
      GenerateInRecordDialog("AddRecordGeneratorCancel", kCmdAddRecord, End::kCancel),
      GenerateInRecordDialog("EditRecordGeneratorOk", kCmdEditRecord, End::kAccept),
      Menu("FindDialog", kCmdFind, false, End::kCancel),
      FindCase(),
      Menu("DisplayRecordsDialog", kCmdDisplayRecords, false, End::kCancel),
      FromDisplay("DisplayEditCancel", kDisplayEditId, false, End::kCancel, wxID_OK,
                  Files::kUnchanged),
      FromDisplay("DisplayDeleteYes", kDisplayDeleteId, true, End::kAccept, wxID_YES,
                  Files::kAlphaDeleted),
      FromDisplay("DisplayDeleteNo", kDisplayDeleteId, true, End::kCancel, wxID_YES,
                  Files::kUnchanged),
      FromDisplay("DisplayExportWarningNo", kDisplayExportId, true, End::kCancel, wxID_YES,
                  Files::kUnchanged),
      FromDisplay("DisplayPrintOptionsPreview", kDisplayPrintId, false, End::kAccept, wxID_PREVIEW,
                  Files::kUnchanged),
      // Double clicks on the grid.
      Input("DoubleClickEmptyRowAddsRecord", [](LockInDialogsTest& t) { t.DoubleClickCell(3, 1); },
            false, End::kCancel),
      Input("DoubleClickTitleEditsRecord", [](LockInDialogsTest& t) { t.DoubleClickCell(2, 0); },
            false, End::kCancel),
      Menu("OpenLinkMenuQuestionNo", kCmdOpenWebsiteLink, true, End::kCancel, wxID_YES),
      Input("DoubleClickLinkQuestionNo", [](LockInDialogsTest& t) { t.DoubleClickCell(1, 6); },
            true, End::kCancel, wxID_YES),
      // The details pane's buttons.
      Input("DetailsPaneEditButton",
            [](LockInDialogsTest& t) { t.PressPaneButton(kEditButtonId); }, false, End::kCancel),
      Input("DetailsPaneLinkQuestionNo",
            [](LockInDialogsTest& t) { t.PressPaneButton(kOpenLinkButtonId); }, true, End::kCancel,
            wxID_YES),
      Input("DetailsPaneCommandBuilderCloseBox",
            [](LockInDialogsTest& t) { t.PressPaneButton(kCopyAsCommandButtonId); }, false,
            End::kCloseBox),
      // Data exchange: the first question or file chooser holds the command.
      Menu("ExportCsvWarningNo", kCmdExportCsv, true, End::kCancel, wxID_YES),
      ExportCase(),
      Menu("ImportCsvChooserCancel", kCmdImportCsv, true, End::kCancel),
      ImportCase("ImportDuplicateQuestionUpdate", End::kAccept),
      ImportCase("ImportDuplicateQuestionQuit", End::kCancel),
      ImportCase("ImportDuplicateAtTheLastRowUpdate", End::kAccept, {"Hotel", "India", "Bravo"}),
      // Input that only the toolkit's own dialogs see.
      TypingInTheChooserCase(),
      ReturnInTheDeleteBoxCase(),
      Menu("CsvTemplateChooserCancel", kCmdCreateCsvTemplate, true, End::kCancel),
      Menu("BackupChooserCancel", kCmdBackupDatabase, true, End::kCancel),
      BackupCase(),
      Menu("MergeChooserCancel", kCmdMergeDatabase, true, End::kCancel),
      MergeCase("MergeDuplicateQuestionUpdate", End::kAccept),
      MergeCase("MergeDuplicateQuestionQuit", End::kCancel),
      // File menu checks and repairs: their last box comes after the work.
      Menu("TestDatabaseBox", kCmdTestDatabase, true, End::kAccept),
      Menu("RebuildIndexBox", kCmdRebuildDatabase, true, End::kAccept, wxID_OK, Files::kRewritten),
      Menu("RebuildConfigBox", kCmdRebuildDatabaseConfig, true, End::kAccept, wxID_OK,
           Files::kRewritten),
      Menu("UpgradeFormatBox", kCmdUpgradeDatabaseFormat, true, End::kAccept),
      Input("UpgradeV1QuestionYes", [](LockInDialogsTest& t) { t.UpgradeV1Database(); }, true,
            End::kAccept, wxID_YES),
      // Opening a second database: the integrity and index questions hold
      // the opening.
      OpenQuestionCase("OpenIntegrityQuestionYes", &LockInDialogsTest::OpenTampered, End::kAccept),
      OpenQuestionCase("OpenIntegrityQuestionNo", &LockInDialogsTest::OpenTampered, End::kCancel),
      OpenQuestionCase("OpenIndexQuestionRebuild", &LockInDialogsTest::OpenWithOldIndex,
                       End::kAccept),
      OpenQuestionCase("OpenIndexQuestionNotNow", &LockInDialogsTest::OpenWithOldIndex,
                       End::kCancel),
      // Open and New with a database open: the lock closes that one.
      Menu("OpenDatabaseDialogCancel", kCmdOpenDatabase, false, End::kCancel),
      Menu("OpenDatabaseDialogEscape", kCmdOpenDatabase, false, End::kEscape),
      Menu("OpenDatabaseDialogCloseBox", kCmdOpenDatabase, false, End::kCloseBox),
      UnlockLastBoxCase(),
      FromDialog("OpenDatabaseBrowseChooserCancel", kCmdOpenDatabase,
                 Button(kUnlockBrowseDatabaseId), true, End::kCancel),
      FromDialog("OpenDatabaseKeyFileChooserCancel", kCmdOpenDatabase,
                 Button(kUnlockBrowseKeyFileId), true, End::kCancel),
      FromDialog("NewDatabaseFolderChooserCancel", kCmdNewDatabase,
                 Button(kNewDatabaseBrowseFolderId), true, End::kCancel),
      FromDialog("NewDatabaseKeyFileChooserCancel", kCmdNewDatabase,
                 Button(kNewDatabaseBrowseKeyFileId), true, End::kCancel),
      FromDialog("NewDatabaseGeneratorUse", kCmdNewDatabase, Button(kNewDatabaseGenerateId), false,
                 End::kAccept, kUsePasswordButtonId),
      FromDialog("NewDatabaseGeneratorCancel", kCmdNewDatabase, Button(kNewDatabaseGenerateId),
                 false, End::kCancel),
      WithMessage(FromDialog("NewDatabasePasswordsDifferBox", kCmdNewDatabase, MismatchedPasswords,
                             true, End::kAccept),
                  "Your passwords do not match"),
      Menu("NewDatabaseDialogCancel", kCmdNewDatabase, false, End::kCancel),
      Menu("NewDatabaseDialogCloseBox", kCmdNewDatabase, false, End::kCloseBox),
      // Security and tools.
      Menu("InFileAccessLogQuestionNo", kCmdInFileAccessLog, true, End::kCancel, wxID_YES),
      Menu("RemoveUserNoUsersBox", kCmdRemoveUser, true, End::kAccept),
      WithMessage(BoxCase("VerifyAccessLogTamperBox", &LockInDialogsTest::VerifyTamperedAccessLog),
                  "changed, removed or inserted"),
      RemoveUserCase("RemoveUserChoiceOk", End::kAccept),
      RemoveUserCase("RemoveUserChoiceCancel", End::kCancel),
      Menu("AddUserCancel", kCmdAddUser, false, End::kCancel),
      Menu("AddUserEscape", kCmdAddUser, false, End::kEscape),
      Menu("AddUserCloseBox", kCmdAddUser, false, End::kCloseBox),
      Menu("InFileAccessLogQuestionYes", kCmdInFileAccessLog, true, End::kAccept, wxID_YES,
           Files::kLogOn),
      UndoHistoryCase("UndoHistoryQuestionNo", End::kCancel),
      UndoHistoryCase("UndoHistoryQuestionYes", End::kAccept),
      // Another program changed the database: the reload question.
      ReloadCase("ReloadQuestionYes", End::kAccept),
      ReloadCase("ReloadQuestionNo", End::kCancel),
      Menu("SelfDestructCancel", kCmdSelfDestructSettings, false, End::kCancel),
      Menu("SelfDestructEscape", kCmdSelfDestructSettings, false, End::kEscape),
      Menu("SelfDestructCloseBox", kCmdSelfDestructSettings, false, End::kCloseBox),
      Menu("PreferencesOk", kCmdPreferences, false, End::kAccept),
      Menu("PreferencesCancel", kCmdPreferences, false, End::kCancel),
      Menu("PreferencesCloseBox", kCmdPreferences, false, End::kCloseBox),
      Menu("CommandBuilderCloseBox", kCmdCommandBuilder, false, End::kCloseBox),
      FromBuilder("CommandBuilderSaveChooserCancel",
                  [](CommandBuilderDialog* b) {
                    RemoveUserCommand(b, "");
                    return b->FindWindow(kCommandBuilderSaveId);
                  },
                  true, End::kCancel),
      FromBuilder("CommandBuilderBrowseChooserCancel",
                  [](CommandBuilderDialog* b) {
                    return wxWindow::FindWindowByLabel("Browse...", b);
                  },
                  true, End::kCancel),
      FromBuilder("CommandBuilderTestRunOutputOk",
                  [](CommandBuilderDialog* b) {
                    // A tool that cannot start answers at once.
                    RemoveUserCommand(b, "/nonexistent/tlmr_auth_tool");
                    return b->FindWindow(kCommandBuilderTestId);
                  },
                  false, End::kAccept),
      FromBuilder("CommandBuilderTestRunOutputCloseBox",
                  [](CommandBuilderDialog* b) {
                    RemoveUserCommand(b, "/nonexistent/tlmr_auth_tool");
                    return b->FindWindow(kCommandBuilderTestId);
                  },
                  false, End::kCloseBox),
      Menu("GeneratePasswordCancel", kCmdGeneratePassword, false, End::kCancel),
      Menu("GeneratePasswordEscape", kCmdGeneratePassword, false, End::kEscape),
      Menu("GeneratePasswordCloseBox", kCmdGeneratePassword, false, End::kCloseBox),
      // Help: windows that are not the program's modal dialogs.
      NoDialogCase("AboutBox", [](LockInDialogsTest& t) { t.AboutBox(); }),
      NoDialogCase("OnlineHelpWindow", [](LockInDialogsTest& t) { t.OnlineHelpWindow(); }),
      NoRecordsToPrintCase("PrintPreviewNoRecordsBox", End::kAccept),
  };
  // Nobody answers: the lock comes due while the dialog is open, ends it
  // with its cancelling answer and locks within a tick of its timer. For
  // the dialogs and boxes whose command holds its database the lock waits;
  // the record dialogs it closes itself; the ones whose command holds
  // nothing (Open and New Database, Preferences, the generator from the
  // Tools menu) it ends once it closed the databases under them, what was
  // typed into them taken as no answer.
  const std::vector<LockCase> unanswered = {
      Unanswered(Rename("", End::kCancel), "RenameColumnNoAnswer"),
      Unanswered(PrintDialogCase(), "PrintDialogNoAnswer"),
      Unanswered(Input("", [](LockInDialogsTest& t) { t.PrintFromThePreview(); }, true,
                       End::kCancel),
                 "PreviewPrintButtonNoAnswer"),
      Unanswered(NoRecordsToPrintCase("", End::kAccept), "PrintPreviewNoRecordsBoxNoAnswer"),
      Unanswered(Menu("", kCmdDeleteRecord, true, End::kCancel, wxID_YES), "DeleteRecordNoAnswer"),
      Unanswered(AccessLogWarningCase(), "AccessLogWarningBoxNoAnswer"),
      Unanswered(WithMessage(Menu("", kCmdCutCell, true, End::kAccept), "cannot be blank"),
                 "CutTitleCellBoxNoAnswer"),
      Unanswered(BoxCase("", &LockInDialogsTest::PasteTooLong, End::kAccept, "300"),
                 "PasteTooLongBoxNoAnswer"),
      Unanswered(BoxCase("", &LockInDialogsTest::TypeExistingTitle, End::kAccept, "already exists"),
                 "CellEditorTitleExistsBoxNoAnswer"),
      Unanswered(Menu("", kCmdAddRecord, false, End::kCancel), "AddRecordDialogNoAnswer"),
      Unanswered(Menu("", kCmdEditRecord, false, End::kCancel), "EditRecordDialogNoAnswer"),
      Unanswered(GenerateInRecordDialog("", kCmdAddRecord, End::kCancel),
                 "AddRecordGeneratorNoAnswer"),
      Unanswered(Menu("", kCmdFind, false, End::kCancel), "FindDialogNoAnswer"),
      Unanswered(FindCase(), "FindFoundQuestionNoAnswer"),
      Unanswered(Menu("", kCmdDisplayRecords, false, End::kCancel), "DisplayRecordsDialogNoAnswer"),
      Unanswered(FromDisplay("", kDisplayEditId, false, End::kCancel, wxID_OK, Files::kUnchanged),
                 "DisplayEditNoAnswer"),
      Unanswered(FromDisplay("", kDisplayDeleteId, true, End::kCancel, wxID_YES, Files::kUnchanged),
                 "DisplayDeleteNoAnswer"),
      Unanswered(FromDisplay("", kDisplayExportId, true, End::kCancel, wxID_YES, Files::kUnchanged),
                 "DisplayExportWarningNoAnswer"),
      Unanswered(Input("", [](LockInDialogsTest& t) { t.PressPaneButton(kOpenLinkButtonId); }, true,
                       End::kCancel, wxID_YES),
                 "DetailsPaneLinkQuestionNoAnswer"),
      Unanswered(Menu("", kCmdExportCsv, true, End::kCancel, wxID_YES), "ExportCsvWarningNoAnswer"),
      Unanswered(ExportCase(), "ExportCsvChooserNoAnswer"),
      Unanswered(Menu("", kCmdImportCsv, true, End::kCancel), "ImportCsvChooserNoAnswer"),
      Unanswered(ImportCase("", End::kCancel), "ImportDuplicateQuestionNoAnswer"),
      Unanswered(ImportCase("", End::kCancel, {"Hotel", "Bravo", "India"}),
                 "ImportDuplicateAtAMiddleRowNoAnswer"),
      Unanswered(ImportCase("", End::kCancel, {"Hotel", "India", "Bravo"}),
                 "ImportDuplicateAtTheLastRowNoAnswer"),
      Unanswered(Menu("", kCmdCreateCsvTemplate, true, End::kCancel), "CsvTemplateChooserNoAnswer"),
      Unanswered(BackupCase(), "BackupChooserNoAnswer"),
      Unanswered(Menu("", kCmdMergeDatabase, true, End::kCancel), "MergeChooserNoAnswer"),
      Unanswered(MergeCase("", End::kCancel), "MergeDuplicateQuestionNoAnswer"),
      Unanswered(OpenQuestionCase("", &LockInDialogsTest::OpenTampered, End::kCancel),
                 "OpenIntegrityQuestionNoAnswer"),
      Unanswered(OpenQuestionCase("", &LockInDialogsTest::OpenWithOldIndex, End::kCancel),
                 "OpenIndexQuestionNoAnswer"),
      Unanswered(Menu("", kCmdInFileAccessLog, true, End::kCancel, wxID_YES),
                 "InFileAccessLogQuestionNoAnswer"),
      Unanswered(Menu("", kCmdRemoveUser, true, End::kAccept), "RemoveUserNoUsersBoxNoAnswer"),
      Unanswered(RemoveUserCase("", End::kCancel), "RemoveUserChoiceNoAnswer"),
      Unanswered(Menu("", kCmdAddUser, false, End::kCancel), "AddUserNoAnswer"),
      Unanswered(UndoHistoryCase("", End::kCancel), "UndoHistoryQuestionNoAnswer"),
      Unanswered(ReloadCase("", End::kCancel), "ReloadQuestionNoAnswer"),
      Unanswered(Menu("", kCmdSelfDestructSettings, false, End::kCancel), "SelfDestructNoAnswer"),
      Unanswered(NothingCreatedCase(Menu("", kCmdNewDatabase, false, End::kCancel)),
                 "NewDatabaseFilledNoAnswer"),
      Unanswered(TypedPasswordCase(Menu("", kCmdOpenDatabase, false, End::kCancel)),
                 "OpenDatabaseTypedPasswordNoAnswer"),
      Unanswered(Menu("", kCmdPreferences, false, End::kCancel), "PreferencesNoAnswer"),
      Unanswered(Menu("", kCmdGeneratePassword, false, End::kCancel), "GeneratePasswordNoAnswer"),
  };
  cases.insert(cases.end(), unanswered.begin(), unanswered.end());
  // A chord just after the lock time in each dialog that stays open
  // through the lock.
  const auto nothing_created = [](LockInDialogsTest& t) { t.NothingCreated(); };
  const std::vector<LockCase> chords = {
      Chord("NewDatabaseCtrlReturnAfterTheLockTime", kCmdNewDatabase, WXK_RETURN, wxMOD_CONTROL,
            &LockInDialogsTest::FillNewDatabase, nothing_created),
      Chord("NewDatabaseShiftReturnAfterTheLockTime", kCmdNewDatabase, WXK_RETURN, wxMOD_SHIFT,
            &LockInDialogsTest::FillNewDatabase, nothing_created),
      JournalQuestionChord("NewDatabaseJournalQuestionAltYAfterTheLockTime", 'Y', wxMOD_ALT),
      JournalQuestionChord("NewDatabaseJournalQuestionCtrlReturnAfterTheLockTime", WXK_RETURN,
                           wxMOD_CONTROL),
      Chord("UnlockCtrlReturnAfterTheLockTime", kCmdOpenDatabase, WXK_RETURN, wxMOD_CONTROL,
            [](wxDialog* dialog) {
              auto* unlock = dynamic_cast<UnlockDialog*>(dialog);
              ASSERT_NE(unlock, nullptr) << dialog->GetTitle();
              unlock->Password()->ChangeValue("typed password");
            }),
      Chord("UnlockAltShiftTabAfterTheLockTime", kCmdOpenDatabase, WXK_TAB,
            wxMOD_ALT | wxMOD_SHIFT),
      Chord("PreferencesCtrlReturnAfterTheLockTime", kCmdPreferences, WXK_RETURN, wxMOD_CONTROL),
      Chord("PreferencesAltYAfterTheLockTime", kCmdPreferences, 'Y', wxMOD_ALT),
      Chord("GeneratePasswordCtrlReturnAfterTheLockTime", kCmdGeneratePassword, WXK_RETURN,
            wxMOD_CONTROL),
      Chord("GeneratePasswordShiftAAfterTheLockTime", kCmdGeneratePassword, 'A', wxMOD_SHIFT),
  };
  cases.insert(cases.end(), chords.begin(), chords.end());
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryLoop, LockInDialogsTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
