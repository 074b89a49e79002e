// The Add Record and Edit Record dialogs under a real X server on real v2
// databases, driven through their own modal runs with real keys and clicks:
// each change lands in the database files, in the grid, in the undo history
// and as exactly one access-log line; the databases reopen without an
// integrity warning; refused changes leave the files byte for byte as they
// were; a change whose save is not committed is not shown as done; and
// closing or locking the database empties the forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/grid.h>
#include <wx/stattext.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "appservices/app_settings.h"
#include "appservices/open_documents.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength.h"
#include "dialogs/password/password_strength_estimate.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "dialogs/record/record_form.h"
#include "document/edit/cell_text_limit.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "document/document_settings.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/commit/crash_points.h"
#include "storage/file_handle.h"
#include "tests/appservices/test_main_window.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"

namespace {

using dialogs_test::Click;
using dialogs_test::ClickUntil;
using dialogs_test::FocusForKeys;
using dialogs_test::Settle;
using dialogs_test::RunUntil;
using dialogs_test::TypeUntil;
using doctest::Fields;
using doctest::SampleRecord;

// Answers every message box with OK (recording it) and lets every other
// dialog run for real.
class MessageBoxHook : public wxModalDialogHook {
 public:
  // Registering in the constructor makes the hook active for as long as the fixture member lives,
  // SetUp and TearDown included.
  MessageBoxHook() { Register(); }
  ~MessageBoxHook() override { Unregister(); }
  std::vector<wxString> messages;
  std::vector<wxString> titles;

 protected:
  // Returning wxID_NONE lets a dialog show and run normally; any other value is used as the
  // dialog's result without showing it. A message box has its message and title recorded and gets
  // wxID_NO when it offers Yes/No, otherwise wxID_OK.
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box == nullptr) return wxID_NONE;
    messages.push_back(box->GetMessage());
    titles.push_back(dialog->GetTitle());
    return (box->GetMessageDialogStyle() & wxYES_NO) != 0 ? wxID_NO : wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// Types text as keys, capitals with Shift held.
void TypeKeys(const std::string& text) {
  // Each character is sent as a key, then Settle runs, so each keystroke's handlers (field limit,
  // strength meter) finish before the next key arrives.
  wxUIActionSimulator sim;
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') {
      sim.Char(c - 'A' + 'a', wxMOD_SHIFT);
    } else {
      // The cast to unsigned char keeps bytes at or above 0x80 from turning into negative ints.
      sim.Char(static_cast<unsigned char>(c));
    }
    Settle();
  }
  Settle();
}

// The text a single-text ProgramMessage shows.
wxString Box(const wxString& text) { return text + "  "; }

// Counts access-log lines for one action by searching for "\taction=<action>\t". The tabs on both
// sides keep a longer action name that starts with the same text from matching. The next search
// starts one past the last hit, so two lines with action=add-record give 2.
int CountLines(const std::string& log, const std::string& action) {
  int n = 0;
  for (size_t at = log.find("\taction=" + action + "\t"); at != std::string::npos;
       at = log.find("\taction=" + action + "\t", at + 1)) {
    ++n;
  }
  return n;
}

// When g_fail_from is set, the first write or flush of the next commit
// fails with EIO, as on a failing disk.
int g_fail_from = 0;
// How many file operations the fault hook still makes fail.
int g_failures_left = 0;
// File fault hook: while failures are left it uses one up and returns EIO; after that it returns 0
// and operations go through. With g_failures_left set to 1, exactly one write or flush fails.
int FailOnce(gxFileFaultOperation, int, std::uint64_t, std::size_t) {
  if (g_failures_left <= 0) return 0;
  --g_failures_left;
  return EIO;
}
// Save-step hook: only when g_fail_from is nonzero and the step is kStepSaveBeforeCommit does it
// arm one failure and install FailOnce. The fault hook stays installed until the test removes it,
// which the tests do right after the Press that saves.
void FailTheCommit(const char* step) {
  if (g_fail_from && std::string(step) == kStepSaveBeforeCommit) {
    g_failures_left = 1;
    gxFileSetFaultHook(&FailOnce);
  }
}

class RecordDialogsTest : public WithCrypto<TempDirTest> {
 protected:
  // Turns the access log on, pointing it at a file in the temporary folder so Log() can read it
  // back, and installs these settings before the main window and the record dialogs are created.
  void SetUp() override {
    TempDirTest::SetUp();
    auto settings = std::make_unique<AppSettings>();
    settings->AccessLog = 1;
    settings->AccessLogFile = Path("access.log").c_str();
    InstallAppSettings(std::move(settings));
    window_ = new TestMainWindow;
    window_->Show();
    // Creates the dialogs that TheAddPanel and TheChangePanel return for the rest of the test.
    CreateRecordEditDialogs(window_);
    Settle();
  }
  void TearDown() override {
    // Both hooks are cleared first, so nothing done while documents close and the window is
    // destroyed is made to fail.
    gxFileSetFaultHook(nullptr);
    SetSaveStepHook(nullptr);
    g_fail_from = 0;
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    Settle();
    // The key is wiped after every document is gone.
    WipeCurrentDatabaseKey();
    FreeAppSettings();
    TempDirTest::TearDown();
  }

  // Writes a database named name.ehd in the temporary folder with one sample record per title,
  // encrypted with key_, and returns its path.
  std::string MakeDatabase(const std::string& name, const std::vector<std::string>& titles) {
    std::vector<Fields> records;
    for (const std::string& t : titles) records.push_back(SampleRecord(t));
    const std::string path = Path(name + ".ehd");
    doctest::CreateDatabase(path, key_, records);
    return path;
  }
  // Opens the database in a document window with the fixture key; the result can be null, so tests
  // assert on it before use.
  CryptDBDocument* Open(const std::string& path) {
    CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key_, "Unlocked");
    Settle();
    return document;
  }
  void Close(CryptDBDocument* document) {
    document->Close();
    Settle();
  }
  std::string Log() const { return ReadText(Path("access.log")); }

  // Opens a dialog with open() and runs steps inside its modal run; the
  // dialog is closed with Cancel afterwards when the steps left it open.
  void InDialog(wxDialog* dialog, const std::function<void()>& open,
                const std::function<void()>& steps) {
    // The steps are queued with CallAfter because open() starts the modal run and does not return
    // until it ends; the queued lambda therefore runs inside that run. It first waits until the
    // dialog is shown and modal. A failed ASSERT inside the lambda returns only from the lambda,
    // leaving done false, which the check after open() reports.
    bool done = false;
    window_->CallAfter([&] {
      ASSERT_TRUE(RunUntil([&] { return dialog->IsShown() && dialog->IsModal(); }));
      Settle();
      steps();
      done = true;
      // Ends the run with Cancel only when the steps left the dialog modal; steps that saved or
      // closed it are left alone.
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    open();
    EXPECT_TRUE(done);
    EXPECT_FALSE(dialog->IsShown());
  }
  // Clicks the dialog's button with id and lets the click be handled.
  void Press(wxDialog* dialog, int id) {
    // FindWindow searches the dialog's children by id; a null result stops the test with the id in
    // the message.
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    Click(button);
    Settle();
  }
  // Types text into field i of form (after what it holds).
  void TypeInto(RecordForm& form, int i, const std::string& text) {
    // Picks the control keys go to: for a password field the entry's visible control (masked or
    // plain), for other fields the text control.
    RecordFieldCtrl* control = form.Control(i);
    wxTextCtrl* editor =
        control->Entry() != nullptr ? control->Entry()->VisibleControl() : control->TextControl();
    ASSERT_TRUE(FocusForKeys(editor));
    // The caret goes to the end so typed text is appended to what the field holds.
    editor->SetInsertionPointEnd();
    TypeKeys(text);
  }
  // Opens the Edit Record dialog on the grid's record at row.
  void OpenEdit(CryptDBDocument* document, int row) {
    // No events run before the dialog opens (the steps wait for it).
    document->grid_frame->grid->SetGridCursor(row, 0);
    // Makes this document the active one so the command acts on it and on the grid cursor set just
    // above.
    window_->SetActiveChild(document);
    OpenEditRecordCommand();
  }

  // One key both creates and opens every database of a test, and ReadField decrypts the files with
  // it.
  SecureBuffer key_ = doctest::MakeKey(0x5a);
  TestMainWindow* window_ = nullptr;
  // A fixture member, so every message box from SetUp to TearDown is answered and recorded.
  MessageBoxHook boxes_;
};

// Three rounds of typing a title, user and password and pressing Save and Add Another: each round
// must leave the dialog modal, the form empty and focus back in the title field. The grid then
// holds the three new titles sorted ahead of "Existing", and the undo entry names the last one
// added.
TEST_F(RecordDialogsTest, SaveAndAddAnotherThreeTimesAddsThreeRecords) {
  const std::string path = MakeDatabase("three", {"Existing"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  AddPanel* panel = TheAddPanel();
  ASSERT_NE(panel, nullptr);
  InDialog(panel, [] { OpenAddRecordCommand(); }, [&] {
    EXPECT_EQ(panel->GetTitle(), "Add Record");
    const char* titles[] = {"Bank", "Cloud", "Dentist"};
    for (const char* title : titles) {
      EXPECT_EQ(wxWindow::FindFocus(), panel->Form().Control(0)->TextControl());
      TypeInto(panel->Form(), 0, title);
      TypeInto(panel->Form(), 1, std::string(title) + "-user");
      TypeInto(panel->Form(), 2, std::string("pw-") + title);
      Press(panel, kAddAnotherButtonId);
      EXPECT_TRUE(panel->IsModal());
      // The form has eight fields, indexes 0 to 7.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(panel->Form().Value(i), "") << title << " " << i;
    }
  });
  // The streamed operand is built only when the expectation fails, that is when messages is not
  // empty, so messages[0] exists whenever it is read.
  EXPECT_TRUE(boxes_.messages.empty()) << boxes_.messages[0];
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(0, 0), "Bank");
  EXPECT_EQ(grid->GetCellValue(1, 0), "Cloud");
  EXPECT_EQ(grid->GetCellValue(2, 0), "Dentist");
  EXPECT_EQ(grid->GetCellValue(3, 0), "Existing");
  EXPECT_EQ(grid->GetCellValue(1, 1), "Cloud-user");
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 4);
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Add Dentist"));
  const wxString status = window_->StatusText()->GetValue();
  EXPECT_NE(status.find("Added entry Cloud to the database\n"), wxString::npos) << status;

  Close(document);
  // One add-record log line per added record: three.
  EXPECT_EQ(CountLines(Log(), "add-record"), 3) << Log();
  EXPECT_EQ(doctest::ReadField(path, key_, "Cloud", 2), "pw-Cloud");
  EXPECT_EQ(doctest::ReadField(path, key_, "Dentist", 1), "Dentist-user");
  // Field 7 was never typed into, so it is stored empty.
  EXPECT_EQ(doctest::ReadField(path, key_, "Bank", 7), "");
  document = Open(path);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 4);
  // No box at all was shown, the reopen included, so no integrity warning appeared.
  EXPECT_TRUE(boxes_.titles.empty()) << boxes_.titles[0];  // no integrity warning
}

// A title of blanks and a title equal to an existing one in another letter case ("mAIL" against
// "Mail") are both refused with the dialog still open and its values kept. The database file is
// compared as a whole before and after.
TEST_F(RecordDialogsTest, AddRefusesABlankOrExistingTitleAndKeepsTheValues) {
  const std::string path = MakeDatabase("refuse", {"Mail"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  const std::string data_before = ReadText(path);
  AddPanel* panel = TheAddPanel();
  InDialog(panel, [] { OpenAddRecordCommand(); }, [&] {
    TypeInto(panel->Form(), 0, "   ");
    TypeInto(panel->Form(), 1, "someone");
    Press(panel, wxID_OK);
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0], Box("You must enter a valid name for this entry\n"));
    EXPECT_TRUE(panel->IsModal());
    EXPECT_EQ(panel->Form().Value(1), "someone");

    // SetValue replaces the whole field, unlike TypeInto, which appends.
    panel->Form().Control(0)->SetValue("mAIL");
    Press(panel, wxID_OK);
    ASSERT_EQ(boxes_.messages.size(), 2u);
    EXPECT_EQ(boxes_.messages[1], "Item: mAIL\nalready exists in the database");
    EXPECT_TRUE(panel->IsModal());
    EXPECT_EQ(panel->Form().Value(0), "mAIL");
    // Cancel keeps what was typed for the next opening.
    Press(panel, wxID_CANCEL);
    EXPECT_FALSE(panel->IsShown());
  });
  EXPECT_EQ(ReadText(path), data_before);
  InDialog(panel, [] { OpenAddRecordCommand(); }, [&] {
    EXPECT_EQ(panel->Form().Value(1), "someone");
    // The Add dialog's clear button empties all eight fields.
    Press(panel, kAddClearButtonId);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(panel->Form().Value(i), "") << i;
    // A title with a leading blank is stored with it.
    TypeInto(panel->Form(), 0, " Spaced");
    Press(panel, wxID_OK);
  });
  // The leading blank is kept, not trimmed: the record is found under " Spaced" on row 0, ahead of
  // "Mail", and the log line carries "record= Spaced".
  EXPECT_EQ(document->grid_frame->FindTitleRow(" Spaced"), 0);
  EXPECT_EQ(document->undo_history.UndoList().Count(), 1u);
  Close(document);
  EXPECT_EQ(CountLines(Log(), "add-record"), 1) << Log();
  EXPECT_NE(Log().find("\trecord= Spaced\t"), std::string::npos) << Log();
}

// Saving with nothing changed and saving with a blank title each show a box and keep the dialog
// open; Revert restores every field; a change of one password letter's case counts as a change and
// is saved once, with one update-record log line.
TEST_F(RecordDialogsTest, EditSavesAChangeOnceAndRefusesNoChangeAndAnEmptyTitle) {
  const std::string path = MakeDatabase("edit", {"Alpha", "Bravo"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  ChangePanel* panel = TheChangePanel();
  ASSERT_NE(panel, nullptr);
  InDialog(panel, [&] { OpenEdit(document, 1); }, [&] {
    RecordForm& form = panel->Form();
    EXPECT_EQ(panel->GetTitle(), "Edit Record");
    EXPECT_EQ(form.Value(0), "Bravo");
    EXPECT_EQ(form.Value(2), "pw-Bravo");
    // The loaded password starts masked.
    EXPECT_FALSE(form.Control(2)->Entry()->IsValueShown());
    // Nothing touched: no changes, the dialog stays open.
    Press(panel, kChangeSaveButtonId);
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0], Box("There are no changes to commit\n"));
    EXPECT_TRUE(panel->IsModal());
    // An emptied title: the Add dialog's text, still open.
    form.Control(0)->SetValue("  ");
    Press(panel, kChangeSaveButtonId);
    ASSERT_EQ(boxes_.messages.size(), 2u);
    EXPECT_EQ(boxes_.messages[1], Box("You must enter a valid name for this entry\n"));
    EXPECT_TRUE(panel->IsModal());
    // Revert puts every field back, the masked password too.
    form.Control(2)->SetValue("changed");
    form.Control(7)->SetValue("other notes");
    Press(panel, kChangeRevertButtonId);
    EXPECT_EQ(form.Value(0), "Bravo");
    EXPECT_EQ(form.Value(2), "pw-Bravo");
    // The sample record's notes, two lines joined by LF.
    EXPECT_EQ(form.Value(7), "First line\nsecond line");
    // Only the case of one password letter: a change.
    form.Control(2)->SetValue("pw-bravo");
    // Appends to the loaded "Bravo user", giving "Bravo user-2".
    TypeInto(form, 1, "-2");
    Press(panel, kChangeSaveButtonId);
    EXPECT_FALSE(panel->IsShown());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(form.Value(i), "") << i;
  });
  // Still two: the successful save added no box.
  EXPECT_EQ(boxes_.messages.size(), 2u);
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(1, 1), "Bravo user-2");
  EXPECT_EQ(grid->GetCellValue(1, 2), "pw-bravo");
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Change Bravo"));
  const wxString status = window_->StatusText()->GetValue();
  EXPECT_NE(status.find("Updated item: Bravo\n"), wxString::npos) << status;
  Close(document);
  EXPECT_EQ(CountLines(Log(), "update-record"), 1) << Log();
  EXPECT_EQ(doctest::ReadField(path, key_, "Bravo", 2), "pw-bravo");
  // Field 3 keeps the value the sample record wrote; the password change does not touch it.
  EXPECT_EQ(doctest::ReadField(path, key_, "Bravo", 3), "old-Bravo");
  EXPECT_EQ(doctest::ReadField(path, key_, "Alpha", 1), "Alpha user");
  document = Open(path);
  ASSERT_NE(document, nullptr);
  // The reopen shows no box titled as an integrity warning.
  for (const wxString& title : boxes_.titles) EXPECT_NE(title, "Database Integrity Warning");
}

// A text within the form's 255 bytes that does not compress enough to fit
// its cell is refused whole: the dialog stays open, and nothing is stored
// (before, the field was saved empty without a word).
TEST_F(RecordDialogsTest, EditRefusesATextItsCellCannotHoldAndStoresNothing) {
  const std::string path = MakeDatabase("dense", {"Alpha", "Bravo"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  // 255 one-byte characters (any but NUL, CR and LF) that hardly compress.
  document->InstallKey();
  std::string dense;
  std::uint32_t seed = 12345;
  // A fixed seed makes the same text on every run. Each step keeps the seed's upper bits, takes
  // them modulo 127 and adds 1, so every character lies in 1..127 and is never NUL; CR and LF are
  // skipped, and the loop runs until there are 255 one-byte characters.
  while (dense.size() < 255) {
    seed = seed * 1103515245u + 12345u;
    const char c = static_cast<char>(1 + (seed >> 16) % 127);
    if (c != '\n' && c != '\r') dense.push_back(c);
  }
  // The test proves something only if this text really does not fit its cell, so that is checked
  // first.
  ASSERT_FALSE(CellTextFits(wxString::FromUTF8(dense)));
  ChangePanel* panel = TheChangePanel();
  ASSERT_NE(panel, nullptr);
  InDialog(panel, [&] { OpenEdit(document, 1); }, [&] {
    RecordForm& form = panel->Form();
    ASSERT_EQ(form.Value(0), "Bravo");
    form.Control(7)->SetValue(wxString::FromUTF8(dense));
    // A valid change made together with the refused one; the refusal must drop it too, so the user
    // field stays "Bravo user" in the grid and in the file.
    form.Control(1)->SetValue("changed user");
    Press(panel, kChangeSaveButtonId);
    ASSERT_EQ(boxes_.messages.size(), 1u);
    EXPECT_EQ(boxes_.messages[0],
              Box("The text cannot be stored in the Notes field: it does not compress enough "
                  "to fit.\nNothing was changed.\n"));
    EXPECT_TRUE(panel->IsModal());
    // The refused text stays in the form so it can be shortened and saved again.
    EXPECT_FALSE(CellTextFits(form.Value(7)));
  });
  EXPECT_EQ(document->grid_frame->grid->GetCellValue(1, 1), "Bravo user");
  Close(document);
  EXPECT_EQ(doctest::ReadField(path, key_, "Bravo", 1), "Bravo user");
  EXPECT_EQ(doctest::ReadField(path, key_, "Bravo", 7), "First line\nsecond line");
  // Nothing saved, so no update-record line.
  EXPECT_EQ(CountLines(Log(), "update-record"), 0) << Log();
}

// The meter under the Password shows the strength of what the field holds:
// after the record is loaded, while typing, and after Revert put the loaded
// password back.
TEST_F(RecordDialogsTest, TheStrengthMeterFollowsThePasswordThroughRevert) {
  // Opens the Edit dialog through a CallAfter of its own instead of InDialog, waiting until it is
  // shown on screen. shows() asks EstimatePasswordStrength for the expected percentage and label,
  // so the test compares the meter with the estimator rather than with fixed numbers.
  const std::string path = MakeDatabase("meter", {"Alpha", "Bravo"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  ChangePanel* panel = TheChangePanel();
  RecordForm& form = panel->Form();
  PasswordStrength* meter = form.Strength();
  ASSERT_NE(meter, nullptr);
  const auto shows = [&](const wxString& text) {
    wxString label;
    const int percent = EstimatePasswordStrength(text, label);
    return meter->Gauge()->GetValue() == percent && meter->Label()->GetLabel() == label;
  };
  bool ran = false;
  window_->CallAfter([&] {
    ASSERT_TRUE(RunUntil([&] { return panel->IsShownOnScreen() && panel->IsModal(); }));
    ASSERT_EQ(form.Value(2), "pw-Bravo");
    EXPECT_TRUE(shows("pw-Bravo")) << meter->Label()->GetLabel().utf8_string();
    EXPECT_NE(meter->Label()->GetLabel(), "");

    wxTextCtrl* password = form.Control(2)->Entry()->VisibleControl();
    ASSERT_TRUE(FocusForKeys(password));
    password->SetInsertionPointEnd();
    // Types after the loaded password and waits for the field to hold the longer password.
    EXPECT_TRUE(TypeUntil("+X9!q", [&] { return form.Value(2) == "pw-Bravo+X9!q"; }));
    EXPECT_TRUE(shows("pw-Bravo+X9!q")) << meter->Label()->GetLabel().utf8_string();

    // Clicks Revert and waits until the loaded password is back.
    EXPECT_TRUE(ClickUntil(panel->FindWindow(kChangeRevertButtonId),
                           [&] { return form.Value(2) == "pw-Bravo"; }));
    EXPECT_TRUE(shows("pw-Bravo")) << meter->Label()->GetLabel().utf8_string();
    EXPECT_NE(meter->Label()->GetLabel(), "");
    // Set before Cancel is clicked, so a Cancel that fails to close the dialog is still told apart
    // from steps that never ran.
    ran = true;
    EXPECT_TRUE(ClickUntil(panel->FindWindow(wxID_CANCEL), [&] { return !panel->IsShown(); }));
  });
  // Starts the modal run in which the queued lambda above runs; it returns once the dialog is
  // closed.
  OpenEdit(document, 1);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(panel->IsShown());
  // Emptied with the form.
  EXPECT_TRUE(shows(wxString()));
  EXPECT_TRUE(boxes_.messages.empty());
}

// The grid is kept sorted by title: renaming "Alpha" to "Zulu" moves the record from row 0 to row
// 2 and "Bravo" up to row 0, and the undo entry is named with the old title. A second save that
// only changes the letter case keeps the record on row 2.
TEST_F(RecordDialogsTest, RenamingMovesTheRowAndUndoRestoresIt) {
  const std::string path = MakeDatabase("rename", {"Alpha", "Bravo", "Charlie"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  ChangePanel* panel = TheChangePanel();
  InDialog(panel, [&] { OpenEdit(document, 0); }, [&] {
    panel->Form().Control(0)->SetValue("Zulu");
    // Field 5 of the sample record holds "Account Alpha"; the typed text is appended.
    TypeInto(panel->Form(), 5, " more");
    Press(panel, kChangeSaveButtonId);
  });
  EXPECT_TRUE(boxes_.messages.empty()) << boxes_.messages[0];
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(0, 0), "Bravo");
  EXPECT_EQ(grid->GetCellValue(2, 0), "Zulu");
  EXPECT_EQ(grid->GetCellValue(2, 5), "Account Alpha more");
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 3);
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Change Alpha"));
  // A change of letter case only is saved in place.
  InDialog(panel, [&] { OpenEdit(document, 2); }, [&] {
    panel->Form().Control(0)->SetValue("ZULU");
    Press(panel, kChangeSaveButtonId);
  });
  EXPECT_EQ(grid->GetCellValue(2, 0), "ZULU");
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 3);
  Close(document);
  EXPECT_EQ(CountLines(Log(), "update-record"), 2) << Log();
  EXPECT_NE(Log().find("\trecord=Zulu\t"), std::string::npos);
  // The old title no longer exists in the file.
  EXPECT_EQ(doctest::ReadField(path, key_, "Alpha", 0), "<not found>");
  EXPECT_EQ(doctest::ReadField(path, key_, "ZULU", 5), "Account Alpha more");
}

// Renaming "Alpha" to "bravo" clashes with "Bravo" in another letter case. Unlike the Add refusal,
// the Edit dialog closes with an error box; the data file and its .ehx index stay byte for byte as
// they were, before and after Close, the grid and the undo list are untouched, and the form is
// emptied.
TEST_F(RecordDialogsTest, RenamingToAnExistingTitleChangesNoByte) {
  const std::string path = MakeDatabase("taken", {"Alpha", "Bravo"});
  const std::string index = Path("taken.ehx");
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  const std::string data_before = ReadText(path);
  const std::string index_before = ReadText(index);
  ChangePanel* panel = TheChangePanel();
  InDialog(panel, [&] { OpenEdit(document, 0); }, [&] {
    panel->Form().Control(0)->SetValue("bravo");
    panel->Form().Control(1)->SetValue("new user");
    Press(panel, kChangeSaveButtonId);
    EXPECT_FALSE(panel->IsShown());
  });
  ASSERT_EQ(boxes_.messages.size(), 1u);
  EXPECT_EQ(boxes_.messages[0],
            Box("Error changing Alpha\nThe database bravo object already exists\n"));
  EXPECT_EQ(ReadText(path), data_before);
  EXPECT_EQ(ReadText(index), index_before);
  EXPECT_EQ(document->grid_frame->grid->GetCellValue(0, 1), "Alpha user");
  EXPECT_EQ(document->undo_history.UndoList().Count(), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(panel->Form().Value(i), "") << i;
  Close(document);
  EXPECT_EQ(ReadText(path), data_before);
  EXPECT_EQ(ReadText(index), index_before);
  EXPECT_EQ(CountLines(Log(), "update-record"), 0);
}

// Run twice, with the Cancel button and with the close box (Close on the panel): both hide the
// dialog, empty the form and stop its tracking, and nothing is saved or logged.
TEST_F(RecordDialogsTest, CancelAndTheCloseBoxSaveNothingAndEmptyTheForm) {
  const std::string path = MakeDatabase("cancel", {"Alpha"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  ChangePanel* panel = TheChangePanel();
  for (bool close_box : {false, true}) {
    InDialog(panel, [&] { OpenEdit(document, 0); }, [&] {
      panel->Form().Control(1)->SetValue("not saved");
      if (close_box) {
        panel->Close();
        Settle();
      } else {
        Press(panel, wxID_CANCEL);
      }
      EXPECT_FALSE(panel->IsShown());
      for (int i = 0; i < 8; ++i) EXPECT_EQ(panel->Form().Value(i), "") << i;
      EXPECT_FALSE(panel->Form().IsTracking());
    });
  }
  EXPECT_EQ(document->grid_frame->grid->GetCellValue(0, 1), "Alpha user");
  EXPECT_TRUE(boxes_.messages.empty());
  Close(document);
  EXPECT_EQ(CountLines(Log(), "update-record"), 0);
}

// Three cases: a cancelled Add form keeps its text while the database stays open; closing every
// document and emptying the record dialogs clears a hidden form and detaches it from its document;
// closing documents while a dialog is open ends that dialog with an empty form.
TEST_F(RecordDialogsTest, ClosingOrLockingTheDatabaseEmptiesTheForms) {
  const std::string path = MakeDatabase("lock", {"Alpha"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  AddPanel* add = TheAddPanel();
  ChangePanel* change = TheChangePanel();
  // Typed, then cancelled: the Add form keeps the text while the database
  // stays open.
  InDialog(add, [] { OpenAddRecordCommand(); }, [&] {
    add->Form().Control(2)->SetValue("typed secret");
    Press(add, wxID_CANCEL);
  });
  EXPECT_EQ(add->Form().Value(2), "typed secret");
  // The lock closes the documents: the hidden form is emptied.
  GetOpenDocuments().CloseAll();
  // Here the Add dialog is hidden, and the test empties the record dialogs itself after closing
  // the documents.
  EmptyRecordEditDialogs();
  Settle();
  EXPECT_EQ(add->Form().Value(2), "");
  EXPECT_EQ(add->Document(), nullptr);

  // A lock while a dialog is open ends it with its form emptied.
  document = Open(path);
  ASSERT_NE(document, nullptr);
  InDialog(add, [] { OpenAddRecordCommand(); }, [&] {
    add->Form().Control(2)->SetValue("typed secret");
    // Closing every document while the Add dialog runs ends its modal run.
    GetOpenDocuments().CloseAll();
    Settle();
    EXPECT_FALSE(add->IsShown());
  });
  EXPECT_EQ(add->Form().Value(2), "");
  document = Open(path);
  ASSERT_NE(document, nullptr);
  InDialog(change, [&] { OpenEdit(document, 0); }, [&] {
    EXPECT_EQ(change->Form().Value(2), "pw-Alpha");
    // Closing just this document also ends the Edit dialog and clears its loaded record and
    // document.
    document->Close();  // its tab
    Settle();
    EXPECT_FALSE(change->IsShown());
  });
  for (int i = 0; i < 8; ++i) EXPECT_EQ(change->Form().Value(i), "") << i;
  EXPECT_EQ(change->LoadedRecord(), nullptr);
  EXPECT_EQ(change->Document(), nullptr);
  EXPECT_TRUE(boxes_.messages.empty());
  // No record was added or changed in any of the three cases.
  EXPECT_EQ(CountLines(Log(), "update-record") + CountLines(Log(), "add-record"), 0);
}

// The commit of one Add and of one Edit is made to fail. g_fail_from is set only around the Press
// that saves, and the fault hook is removed right after, so only that commit fails. The failed Add
// keeps the dialog open with its values; neither failure adds a grid row or an undo entry, and the
// status text reports the error.
TEST_F(RecordDialogsTest, AChangeNotCommittedIsNotShownAsDone) {
  const std::string path = MakeDatabase("fails", {"Alpha", "Bravo"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  SetSaveStepHook(&FailTheCommit);
  AddPanel* add = TheAddPanel();
  InDialog(add, [] { OpenAddRecordCommand(); }, [&] {
    add->Form().Control(0)->SetValue("Charlie");
    g_fail_from = 1;
    Press(add, wxID_OK);
    gxFileSetFaultHook(nullptr);
    g_fail_from = 0;
    // Not added: the dialog keeps the values to try again.
    EXPECT_TRUE(add->IsModal());
    EXPECT_EQ(add->Form().Value(0), "Charlie");
  });
  ASSERT_EQ(boxes_.messages.size(), 1u);
  EXPECT_EQ(boxes_.messages[0].Find("The change could not be saved: "), 0) << boxes_.messages[0];
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(document->grid_frame->FindTitleRow("Charlie"), -1);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 2);
  EXPECT_EQ(document->undo_history.UndoList().Count(), 0u);
  const wxString status = window_->StatusText()->GetValue();
  EXPECT_NE(status.find("ERROR: The change could not be saved: "), wxString::npos) << status;

  // An edit whose save fails: the grid shows what the database holds.
  ChangePanel* change = TheChangePanel();
  // After the failed save the grid shows the user still stored, not the typed "lost user";
  // InDialog cancels the dialog if the failure left it open.
  InDialog(change, [&] { OpenEdit(document, 1); }, [&] {
    change->Form().Control(1)->SetValue("lost user");
    g_fail_from = 1;
    Press(change, kChangeSaveButtonId);
    gxFileSetFaultHook(nullptr);
    g_fail_from = 0;
  });
  EXPECT_EQ(boxes_.messages.size(), 2u);
  EXPECT_EQ(grid->GetCellValue(1, 1), "Bravo user");
  EXPECT_EQ(document->undo_history.UndoList().Count(), 0u);

  // The next change saves as usual.
  InDialog(change, [&] { OpenEdit(document, 1); }, [&] {
    change->Form().Control(1)->SetValue("kept user");
    Press(change, kChangeSaveButtonId);
  });
  EXPECT_EQ(grid->GetCellValue(1, 1), "kept user");
  EXPECT_EQ(document->undo_history.UndoList().Count(), 1u);
  Close(document);
  // The failed Add left no record in the file.
  EXPECT_EQ(doctest::ReadField(path, key_, "Charlie", 0), "<not found>");
  EXPECT_EQ(doctest::ReadField(path, key_, "Bravo", 1), "kept user");
  document = Open(path);
  ASSERT_NE(document, nullptr);
  for (const wxString& title : boxes_.titles) EXPECT_NE(title, "Database Integrity Warning");
}

}  // namespace

namespace {

// Pictures of both dialogs for a person to look at (only when a folder is
// named): TULMORA_SCREENSHOTS=/tmp/shots, GTK_THEME=Adwaita:dark for the
// dark look.
TEST_F(RecordDialogsTest, Screenshots) {
  // Skipped unless a screenshot folder is set; the optional suffix is added to each file name, so
  // runs with another theme write different files.
  if (test_screenshot::Folder() == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS not set";
  const std::string suffix = std::getenv("TULMORA_SCREENSHOT_SUFFIX") != nullptr
                                 ? std::getenv("TULMORA_SCREENSHOT_SUFFIX")
                                 : "";
  // The screen as X holds it, cut to the dialog.
  const auto shoot = [&](wxDialog* dialog, const std::string& name) {
    Settle();
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf(name + suffix + ".png"),
                                      dialog->GetScreenRect()));
  };
  const std::string path = MakeDatabase("shots", {"Bank of Tulmora"});
  CryptDBDocument* document = Open(path);
  ASSERT_NE(document, nullptr);
  AddPanel* add = TheAddPanel();
  // Both pictures are taken inside the modal runs, while the dialogs are shown and filled.
  InDialog(add, [] { OpenAddRecordCommand(); }, [&] {
    RecordForm& form = add->Form();
    form.Control(0)->SetValue("Mail server");
    TypeInto(form, 1, "alice");
    TypeInto(form, 2, "Xk8#pL2q");
    form.Control(6)->SetValue("https://mail.example.com");
    form.Control(7)->SetValue("Second factor on the phone.\nRecovery codes in the safe.");
    shoot(add, "add_record");
  });
  ChangePanel* change = TheChangePanel();
  InDialog(change, [&] { OpenEdit(document, 0); }, [&] {
    TypeInto(change->Form(), 2, "-new");
    shoot(change, "edit_record");
  });
}

}  // namespace
