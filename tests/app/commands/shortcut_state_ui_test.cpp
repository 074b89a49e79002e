// A keyboard shortcut decides by its command's rule at the moment it is
// pressed, not by the state its menu item was last given (GTK refreshes a
// menu's items only when that menu opens).
#include <gtest/gtest.h>

#include <wx/menu.h>

#include <string>
#include <vector>

#include "app/command_rules.h"
#include "tests/app/commands/main_window_fixture.h"

namespace {

using cmdtest::MainWindowTest;

class ShortcutStateTest : public MainWindowTest {
 protected:
  // What opening every menu does: its items take the state of now.
  void RefreshAllMenus() {
    wxMenuBar* bar = frame_->GetMenuBar();
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(frame_);
  }
};

// The fault: the menus were last refreshed with no database open, then a
// database opened and a record was selected without any menu being opened;
// the shortcuts of the record commands did nothing.
TEST_F(ShortcutStateTest, RecordShortcutsWorkBeforeTheirMenuWasOpenedAgain) {
  cmdtest::BrowserStandIn browser(dir_);
  ASSERT_NE(Start(), nullptr);
  RefreshAllMenus();
  ASSERT_FALSE(frame_->GetMenuBar()->IsEnabled(kCmdCopyUsername));

  const SecureBuffer key = doctest::MakeKey(0x41);
  const std::string path = MakeDatabase("keys", key, Samples({"Alpha", "Bravo"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  SelectCell(document, 1, 0);
  ASSERT_EQ(document->GetSelectedRecordRow(), 1);
  ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));

  // Copy Username, Copy Password.
  SetClipboardText("probe");
  PressKey('U', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(ClipboardText(), "Bravo user");
  EXPECT_EQ(Field0(), "Username copied to the clipboard");
  PressKey('C', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(ClipboardText(), "pw-Bravo");

  // Open Website Link: the question, answered Yes, then the browser.
  answers_.Reset();
  answers_.Queue(wxID_YES);
  PressKey('O', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(browser.WaitForLaunch(), "1\nhttps://example.com/Bravo\n");
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  EXPECT_EQ(answers_.seen()[0].title, "Open Link");

  // Edit Record, Delete Record (its question answered No), Add Record.
  struct Dialog {
    int key;
    int modifiers;
    const char* title;
  } dialogs[] = {{'C', wxMOD_ALT, "Edit Record"},
                 {'D', wxMOD_ALT, "Program Message"},
                 {'A', wxMOD_ALT, "Add Record"},
                 {'P', wxMOD_CONTROL, "Print"}};
  for (const Dialog& d : dialogs) {
    answers_.Reset();
    ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
    PressKey(d.key, d.modifiers);
    ASSERT_EQ(answers_.seen().size(), 1u) << d.title << " " << answers_.Describe();
    EXPECT_EQ(answers_.seen()[0].title, d.title);
  }
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 2);

  // Lock.
  ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
  PressKey('L', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
  EXPECT_EQ(Field0(), "Locked");
}

// The other way round: the menus were refreshed while a record was
// selected; with no record selected any more, the shortcuts of the record
// commands do nothing, as their menu items would.
TEST_F(ShortcutStateTest, RecordShortcutsDoNothingOnceTheRuleSaysNo) {
  cmdtest::BrowserStandIn browser(dir_);
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(0x42);
  const std::string path = MakeDatabase("keys", key, Samples({"Alpha"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  SelectCell(document, 0, 0);
  RefreshAllMenus();
  ASSERT_TRUE(frame_->GetMenuBar()->IsEnabled(kCmdDeleteRecord));

  // A spare row below the records: no record is selected.
  SelectCell(document, 3, 0);
  ASSERT_EQ(document->GetSelectedRecordRow(), -1);
  ASSERT_FALSE(CommandEnabled(kCmdDeleteRecord, frame_->GetActiveChild()));
  ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
  SetClipboardText("probe");
  const wxString field0 = Field0();
  answers_.Reset();
  for (const auto& k : std::vector<std::pair<int, int>>{{'C', wxMOD_ALT},
                                                        {'D', wxMOD_ALT},
                                                        {'U', wxMOD_CONTROL | wxMOD_SHIFT},
                                                        {'C', wxMOD_CONTROL | wxMOD_SHIFT},
                                                        {'O', wxMOD_CONTROL | wxMOD_SHIFT}}) {
    PressKey(k.first, k.second);
  }
  EXPECT_EQ(answers_.Describe(), "");
  EXPECT_EQ(ClipboardText(), "probe");
  EXPECT_EQ(Field0(), field0);
  EXPECT_FALSE(browser.Launched());
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 1);
  // The menu item shows what the key found.
  EXPECT_FALSE(frame_->GetMenuBar()->IsEnabled(kCmdDeleteRecord));
}

// Redo has two shortcuts, Ctrl+Y in its label and Ctrl+Shift+Z in the
// accelerator table: both follow the rule.
TEST_F(ShortcutStateTest, BothRedoShortcutsFollowTheUndoHistory) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(0x43);
  const std::string path = MakeDatabase("keys", key, Samples({"Alpha", "Bravo"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  SelectCell(document, 0, 0);
  RefreshAllMenus();
  ASSERT_FALSE(frame_->GetMenuBar()->IsEnabled(kCmdUndo));

  // Delete Alpha (the question answered Yes): one step to undo.
  answers_.Queue(wxID_YES);
  ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
  PressKey('D', wxMOD_ALT);
  ASSERT_EQ(document->grid_frame->CountFilledRows(), 1) << answers_.Describe();

  PressKey('Z', wxMOD_CONTROL);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 2);
  PressKey('Z', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 1);
  PressKey('Z', wxMOD_CONTROL);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 2);
  PressKey('Y', wxMOD_CONTROL);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 1);
  // Nothing more to redo: neither key does anything.
  const std::string before = StatusText();
  PressKey('Y', wxMOD_CONTROL);
  PressKey('Z', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 1);
  EXPECT_EQ(StatusText(), before);
}

}  // namespace
