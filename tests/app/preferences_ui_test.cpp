// The Preferences dialog on a real main window: OK without changes leaves
// tulmora.ini byte for byte as it was, a new documents folder is made and
// stored, a folder that cannot be made saves nothing, a lock delay of 0
// stops the automatic lock (and 5 starts it again from the moment of OK),
// the switches go through the main window's commands, and Restore Defaults
// followed by Cancel changes nothing.
#include <sys/stat.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "dialogs/preferences/edit_tab_panel.h"
#include "document/window/details_pane.h"
#include "tests/app/security/app_window_test.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_wait.h"

namespace {

using apptest::AppWindowTest;
using apptest::Pump;
using apptest::ReadFile;

// Adds to the window fixture a way to run the Preferences dialog modally and press its buttons by
// id from inside its modal loop; the dialog answers in answers_ come from the base fixture.
class PreferencesTest : public AppWindowTest {
 protected:
  // Runs the Preferences command; while the dialog is modal, fill() changes
  // its controls and then the button id is clicked. The dialog's result.
  int RunPreferences(const std::function<void(EditTabPanel*)>& fill, int button,
                     int second_button = 0) {
    // Fetched before the command runs, so the queued callback and the return-code read afterwards
    // act on the same object that the command shows modally.
    EditTabPanel* dialog = frame_->PreferencesDialog();
    int result = -1;
    // The callback is only queued here; it runs once the modal loop started by Command below
    // handles pending calls, so fill sees the dialog already shown and filled from the settings.
    frame_->CallAfter([=] {
      fill(dialog);
      Click(dialog, button);
      // The second button is pressed only when the first left the dialog open, as OK does when a
      // refused folder brings up a message, or as Restore Defaults does before a Cancel.
      if (second_button != 0 && dialog->IsModal()) Click(dialog, second_button);
    });
    // Returns only after the modal loop has ended, which the clicks in the callback cause.
    Command(kCmdPreferences);
    result = dialog->GetReturnCode();
    Pump();
    return result;
  }
  static void Click(wxDialog* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    // An ASSERT in this void helper returns only from Click; the caller goes on, and the test
    // records the failure.
    ASSERT_NE(button, nullptr) << id;
    // The click is sent as the button's command event through its own handler, which is the same
    // path a mouse click takes to the dialog.
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
  }
};

TEST_F(PreferencesTest, LayoutAndFilledFromTheSettings) {
  ASSERT_NE(Start(), nullptr);
  TheAppSettings()->ClipboardClearSeconds = 45;
  TheAppSettings()->AutoLockMinutes = 9;
  // Mode 2 must show as strength index 1 below; the selection index is the mode minus one.
  ASSERT_EQ(SetEncryptionMode(2), 1);
  EditTabPanel* dialog = frame_->PreferencesDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(dialog->GetId(), kPreferencesDialogId);
  EXPECT_EQ(dialog->GetTitle(), "Preferences");
  ASSERT_EQ(dialog->notebook->GetPageCount(), 3u);
  EXPECT_EQ(dialog->notebook->GetPageText(0), "File Locations");
  EXPECT_EQ(dialog->notebook->GetPageText(1), "Security");
  EXPECT_EQ(dialog->notebook->GetPageText(2), "Appearance");

  bool checked = false;
  // The checks run inside the modal loop; checked proves afterwards that they ran at all.
  frame_->CallAfter([&] {
    EXPECT_TRUE(dialog->IsModal());
    EXPECT_EQ(dialog->notebook->GetSelection(), 0);
    EXPECT_EQ(std::string(dialog->folder_field->GetValue().utf8_str()), Docs());
    EXPECT_EQ(dialog->strength->GetSelection(), 1);
    EXPECT_EQ(dialog->strength->GetString(2), "256-bit");
    EXPECT_EQ(dialog->clipboard_spin->GetValue(), 45);
    EXPECT_EQ(dialog->clipboard_spin->GetMax(), 3600);
    EXPECT_EQ(dialog->lock_spin->GetValue(), 9);
    EXPECT_EQ(dialog->lock_spin->GetMax(), 1440);
    EXPECT_FALSE(dialog->access_log_box->GetValue());
    EXPECT_FALSE(dialog->show_passwords_box->GetValue());
    EXPECT_TRUE(dialog->details_pane_box->GetValue());
    EXPECT_TRUE(dialog->tool_bar_box->GetValue());
    EXPECT_EQ(dialog->GetEscapeId(), wxID_CANCEL);
    auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(dialog->GetDefaultItem(), ok);
    // Every label fits its control (nothing clipped).
    for (wxWindow* page : {dialog->notebook->GetPage(0), dialog->notebook->GetPage(1)}) {
      for (wxWindow* child : page->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
          // One pixel of slack: a label whose best width is 120 passes at 119 and fails at 118.
          EXPECT_GE(label->GetSize().x, label->GetBestSize().x - 1) << label->GetLabel();
        }
      }
    }
    checked = true;
    // Cancel ends the modal loop so that the Command call below can return.
    Click(dialog, wxID_CANCEL);
  });
  Command(kCmdPreferences);
  EXPECT_TRUE(checked);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
  // Puts the mode back to 3, as the switches test also does, so later tests do not start with mode
  // 2.
  SetEncryptionMode(3);
}

TEST_F(PreferencesTest, OkWithoutChangesLeavesTheFileByteForByte) {
  ASSERT_NE(Start(), nullptr);
  const std::string before = ReadFile(Ini());
  // An empty file would make the byte-for-byte comparison below prove nothing.
  ASSERT_FALSE(before.empty());
  struct stat st_before;
  ASSERT_EQ(stat(Ini().c_str(), &st_before), 0);
  EXPECT_EQ(RunPreferences([](EditTabPanel*) {}, wxID_OK), wxID_OK);
  EXPECT_EQ(ReadFile(Ini()), before);
  EXPECT_NE(frame_->GetToolBar(), nullptr);

  // The same after Restore Defaults and Cancel.
  TheAppSettings()->ClipboardClearSeconds = 12;
  EXPECT_EQ(RunPreferences([](EditTabPanel*) {}, kRestoreDefaultsButtonId, wxID_CANCEL),
            wxID_CANCEL);
  EXPECT_EQ(ReadFile(Ini()), before);
  EXPECT_EQ(TheAppSettings()->ClipboardClearSeconds, 12);
}

TEST_F(PreferencesTest, ANewDocumentsFolderIsMadeAndStored) {
  ASSERT_NE(Start(), nullptr);
  const std::string folder = Path("new/deeper/docs");
  EXPECT_EQ(RunPreferences(
                [&](EditTabPanel* d) { d->folder_field->SetValue(wxString::FromUTF8(folder + "/")); },
                wxID_OK),
            wxID_OK);
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_STREQ(TheAppSettings()->DocumentDirectory.c_str(), folder.c_str());
  EXPECT_EQ(IniValue("DocumentDirectory"), folder);
}

TEST_F(PreferencesTest, AFolderThatCannotBeMadeSavesNothing) {
  ASSERT_NE(Start(), nullptr);
  // A plain file where a folder is expected means plain_file/docs can never be made.
  apptest::WriteFile(Path("plain_file"), "x");
  const std::string before = ReadFile(Ini());
  int result = RunPreferences(
      [&](EditTabPanel* d) {
        d->folder_field->SetValue(wxString::FromUTF8(Path("plain_file/docs")));
        d->lock_spin->SetValue(3);
      },
      wxID_OK, wxID_CANCEL);
  EXPECT_EQ(result, wxID_CANCEL);  // OK left it open; Cancel closed it
  // The first dialog seen is Preferences itself and the second is the refusal box, which answers_
  // confirms with OK.
  ASSERT_EQ(answers_.seen().size(), 2u);  // the dialog, then the message
  EXPECT_EQ(answers_.seen()[1].message, "Cannot make new document directory  ");
  EXPECT_EQ(ReadFile(Ini()), before);
  // The 3 typed into the lock delay is not applied either, so a refused OK saves nothing at all.
  EXPECT_EQ(TheAppSettings()->AutoLockMinutes, 15);
  EXPECT_STREQ(TheAppSettings()->DocumentDirectory.c_str(), Docs().c_str());
}

TEST_F(PreferencesTest, LockDelayZeroStopsTheAutomaticLock) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(61);
  CryptDBDocument* document = Open(MakeDatabase("idle", key, {"one"}), key);
  ASSERT_NE(document, nullptr);
  // Opening a document is what starts the automatic-lock timer.
  ASSERT_TRUE(frame_->AutoLockTimer()->IsRunning());

  EXPECT_EQ(RunPreferences([](EditTabPanel* d) { d->lock_spin->SetValue(0); }, wxID_OK), wxID_OK);
  EXPECT_FALSE(frame_->AutoLockTimer()->IsRunning());
  EXPECT_EQ(TheAppSettings()->AutoLockMinutes, 0);
  EXPECT_EQ(IniValue("AutoLockMinutes"), "0");

  // A day without input: the timer's check (were it to fire) locks nothing.
  activity_clock_testing::SetOffset(24 * 3600);
  wxTimerEvent tick(*frame_->AutoLockTimer());
  frame_->GetEventHandler()->ProcessEvent(tick);
  Pump();
  EXPECT_EQ(GetOpenDocuments().Count(), 1);

  // 5 starts it again, counting the idle time from the moment of OK.
  EXPECT_EQ(RunPreferences([](EditTabPanel* d) { d->lock_spin->SetValue(5); }, wxID_OK), wxID_OK);
  EXPECT_TRUE(frame_->AutoLockTimer()->IsRunning());
  // OK resets the last activity to the current clock, offset included, so the idle time counts
  // from there.
  EXPECT_LE(ActivityClockNow() - frame_->LastActivity(), 2);
  EXPECT_EQ(IniValue("AutoLockMinutes"), "5");
  // Right after OK the idle time is about zero, so this tick locks nothing.
  frame_->GetEventHandler()->ProcessEvent(tick);
  Pump();
  EXPECT_EQ(GetOpenDocuments().Count(), 1);
  // Idle is now 301 seconds, one more than 5 × 60, so the next tick locks and closes the document
  // and the count drops to 0.
  activity_clock_testing::SetOffset(24 * 3600 + 5 * 60 + 1);
  frame_->GetEventHandler()->ProcessEvent(tick);
  Pump();
  EXPECT_EQ(GetOpenDocuments().Count(), 0);
}

TEST_F(PreferencesTest, SwitchesAndDelaysAreSavedThroughTheirCommands) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(62);
  CryptDBDocument* document = Open(MakeDatabase("notes", key, {"one"}), key);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(RunPreferences(
                [](EditTabPanel* d) {
                  d->tool_bar_box->SetValue(false);
                  d->access_log_box->SetValue(true);
                  d->show_passwords_box->SetValue(true);
                  d->clipboard_spin->SetValue(0);
                  // Index 0 is saved as encryption mode 1, which the checks at 511 and 512 expect.
                  d->strength->SetSelection(0);
                },
                wxID_OK),
            wxID_OK);
  // The switches take effect through the main window's commands: the toolbar goes, and the menu
  // items become checked.
  EXPECT_EQ(frame_->GetToolBar(), nullptr);
  EXPECT_EQ(IniValue("ViewToolBar"), "FALSE");
  EXPECT_EQ(IniValue("AccessLog"), "1");
  EXPECT_EQ(IniValue("ClipboardClearSeconds"), "0");
  EXPECT_EQ(IniValue("EncryptionMode"), "1");
  EXPECT_EQ(EncryptionMode(), 1);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(kCmdAccessLog));
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(kCmdShowPasswords));
  EXPECT_EQ(TheAppSettings()->show_passwords, 1);
  ASSERT_NE(document->details_pane, nullptr);
  wxString note = document->details_pane->ClipboardNote()->GetLabel();
  // The label wraps, so its line breaks are turned into spaces before the text is compared.
  note.Replace("\n", " ");  // the note wraps
  EXPECT_EQ(std::string(note.utf8_str()),
            "Copied values stay on the clipboard (set a clear time in Preferences).");
  SetEncryptionMode(3);
}

// The DISABLED_ prefix keeps this out of normal runs; gtest runs it only when disabled tests are
// asked for.
TEST_F(PreferencesTest, DISABLED_Screenshot) {
  const char* dir = test_screenshot::Folder();
  // Without a screenshot folder the test fails here instead of writing files elsewhere.
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(Start(), nullptr);
  EditTabPanel* dialog = frame_->PreferencesDialog();
  // Shown modelessly rather than through the command, so the dialog's values are loaded by hand
  // first.
  dialog->LoadSettings();
  dialog->Move(40, 40);
  dialog->Show();
  Pump();
  for (int page = 0; page < 3; ++page) {
    // A click on the page's tab, as a person switches pages.
    if (page > 0) {
      const wxRect tab = dialog->notebook->GetScreenRect();
      wxUIActionSimulator sim;
      // Aims at the tab through fixed offsets from the notebook's corner: page 1 at x + 170, page
      // 2 at x + 280, 12 pixels down.
      sim.MouseMove(tab.x + 60 + 110 * page, tab.y + 12);
      Pump();
      sim.MouseClick();
      uitest::WaitUntil([&] { return dialog->notebook->GetSelection() == page; });
    }
    EXPECT_EQ(dialog->notebook->GetSelection(), page);
    EXPECT_TRUE(apptest::SaveScreenshot(dialog, std::string(dir) + "/preferences_" +
                                                    std::to_string(page) + ".png"));
  }
  // The dialog was shown without a modal loop, so it must be hidden explicitly before the test
  // ends.
  dialog->Hide();
}

}  // namespace
