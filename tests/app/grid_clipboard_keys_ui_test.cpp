// The clipboard keys in the grid and the clipboard clearing of the main
// window, with the program's own main window on a real database: Ctrl+C,
// Ctrl+X and Ctrl+V in the grid run the program's Copy Cell, Cut Cell and
// Paste Cell (the text reaches CLIPBOARD only, is cleared on time and by
// Lock, and a read-only database refuses), the details pane follows every
// change, and the one clearing of the program empties a copy still on the
// clipboard however it is offered.
#include <gtest/gtest.h>

#include <string>

#include <wx/bmpbuttn.h>

#include "document/clipboard/clipboard_commands.h"
#include "tests/app/grid_window_fixture.h"
#include "tests/support/modal_answer.h"

namespace {

using gridtest::ClipboardText;
using gridtest::OtherProgramCopies;
using gridtest::OtherProgramReads;
using gridtest::Press;
using gridtest::WaitFor;

class GridClipboardKeysTest : public gridtest::GridWindowTest {
 protected:
  // Fires the main window's clipboard clear timer as its time would.
  void ClearTimeComes() {
    ASSERT_TRUE(frame_->ClipboardTimer().IsRunning());
    frame_->ClipboardTimer().Stop();
    frame_->ClipboardTimer().Notify();
  }
};

// Ctrl+C in the grid copies the cursor's cell through Copy Cell: exactly
// the cell's text on CLIPBOARD (never the grid's tab-separated block with
// its line break, never PRIMARY), remembered for clearing, the 30-second
// timer armed; a database opened read-only refuses it. Ctrl+X and Ctrl+V
// run Cut Cell and Paste Cell.
TEST_F(GridClipboardKeysTest, ClipboardKeysInTheGridRunTheCellCommands) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);

  // A block is selected around the cursor: still only the cursor's cell.
  ASSERT_TRUE(FocusCell(document, 0, 2));
  grid->SelectBlock(0, 0, 1, 3, true);
  grid->SetGridCursor(0, 2);
  Press('c', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return frame_->PendingCopy() == "pw-Alpha"; }))
      << frame_->PendingCopy();
  EXPECT_EQ(OtherProgramReads("clipboard"), "pw-Alpha");
  EXPECT_EQ(OtherProgramReads("primary").find("pw-Alpha"), std::string::npos);
  EXPECT_TRUE(frame_->ClipboardTimer().IsRunning());
  EXPECT_TRUE(frame_->ClipboardTimer().IsOneShot());
  EXPECT_EQ(frame_->ClipboardTimer().GetInterval(), 30000);

  // Ctrl+X: Cut Cell empties the stored field and puts its text on the
  // clipboard (the title column refuses).
  grid->ClearSelection();
  ASSERT_TRUE(FocusCell(document, 1, 1));
  Press('x', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return grid->GetCellValue(1, 1).empty(); }));
  EXPECT_EQ(frame_->PendingCopy(), "Bravo user");
  EXPECT_EQ(OtherProgramReads("clipboard"), "Bravo user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 1), "");
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Change Bravo"));

  // Ctrl+V: Paste Cell stores the clipboard's text into the cursor's cell.
  ASSERT_TRUE(OtherProgramCopies("pasted link", Path(".")));
  ASSERT_TRUE(FocusCell(document, 0, 6));
  Press('v', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return grid->GetCellValue(0, 6) == "pasted link"; }));
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 6), "pasted link");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;

  // Read-only: Copy Cell only reads, so it copies; Cut Cell says that the
  // database cannot be written and changes nothing.
  ASSERT_TRUE(OtherProgramCopies("from elsewhere", Path(".")));
  frame_->PendingCopy().clear();
  document->grid_frame->definition.writable = 0;
  ASSERT_TRUE(FocusCell(document, 0, 2));
  Press('c', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return frame_->PendingCopy() == "pw-Alpha"; }));
  EXPECT_EQ(OtherProgramReads("clipboard"), "pw-Alpha");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;
  ASSERT_TRUE(FocusCell(document, 0, 1));
  Press('x', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == 1; }));
  EXPECT_EQ(boxes.Seen()[0].message.utf8_string(),
            "The database " + path_ + " is open read-only. This change cannot be saved.");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "Alpha user");
}

// A value copied with Ctrl+C in the grid is cleared when its time comes,
// and by Lock before that.
TEST_F(GridClipboardKeysTest, ACopyFromTheGridIsClearedOnTimeAndByLock) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(FocusCell(document, 1, 2));
  Press('c', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return frame_->PendingCopy() == "pw-Bravo"; }));
  EXPECT_EQ(OtherProgramReads("clipboard"), "pw-Bravo");
  ClearTimeComes();
  EXPECT_EQ(OtherProgramReads("clipboard"), "");
  EXPECT_TRUE(frame_->PendingCopy().empty());

  ASSERT_TRUE(FocusCell(document, 0, 3));
  Press('c', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return frame_->PendingCopy() == "old-Alpha"; }));
  EXPECT_EQ(OtherProgramReads("clipboard"), "old-Alpha");
  Command(kCmdLock);
  ASSERT_TRUE(WaitFor([] { return TheOpenDocumentList().empty(); }));
  EXPECT_EQ(OtherProgramReads("clipboard"), "");
  EXPECT_TRUE(frame_->PendingCopy().empty());
}

// After Cut Cell and Paste Cell the details pane shows what the database
// now holds, and its Copy Username button copies the new username.
TEST_F(GridClipboardKeysTest, CutAndPasteCellShowTheNewValuesInTheDetailsPane) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);
  DetailsPane* pane = document->details_pane;

  grid->SetGridCursor(0, 1);
  ASSERT_EQ(pane->ShownRow(), 0);
  ASSERT_EQ(pane->Value(1)->GetValue(), "Alpha user");
  Command(kCmdCutCell);
  ASSERT_EQ(grid->GetCellValue(0, 1), "");
  EXPECT_EQ(pane->Value(1)->GetValue(), "");

  grid->SetGridCursor(0, 7);
  Command(kCmdCutCell);
  EXPECT_EQ(pane->Value(7)->GetValue(), "");

  ASSERT_TRUE(OtherProgramCopies("new user", Path(".")));
  grid->SetGridCursor(0, 1);
  Command(kCmdPasteCell);
  ASSERT_EQ(grid->GetCellValue(0, 1), "new user");
  EXPECT_EQ(pane->Value(1)->GetValue(), "new user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "new user");

  ASSERT_TRUE(OtherProgramCopies("Avocado", Path(".")));
  grid->SetGridCursor(0, 0);
  Command(kCmdPasteCell);
  ASSERT_EQ(grid->GetCellValue(0, 0), "Avocado");
  EXPECT_EQ(pane->Heading()->GetLabel(), "Avocado");

  // The pane's Copy Username copies what it shows.
  wxCommandEvent click(wxEVT_BUTTON, kCopyUsernameButtonId);
  pane->OnCopyUsername(click);
  EXPECT_EQ(frame_->PendingCopy(), "new user");
  EXPECT_EQ(OtherProgramReads("clipboard"), "new user");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;
}

// The main window's clearing (its timer, Lock) is the program's one
// clearing: a copy still on the clipboard is emptied also when another
// program (a clipboard manager) now offers the same text, as plain 8-bit
// text only; a different text stays.
TEST_F(GridClipboardKeysTest, TheMainWindowClearsTheCopyHoweverTheClipboardOffersIt) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  GridOf(document)->SetGridCursor(0, 0);
  Command(kCmdCopyPassword);
  ASSERT_EQ(frame_->PendingCopy(), "pw-Alpha");
  ASSERT_TRUE(OtherProgramCopies("pw-Alpha", Path("."), "STRING"));
  ClearTimeComes();
  EXPECT_EQ(OtherProgramReads("clipboard"), "");
  EXPECT_TRUE(frame_->PendingCopy().empty());

  Command(kCmdCopyUsername);
  ASSERT_EQ(frame_->PendingCopy(), "Alpha user");
  ASSERT_TRUE(OtherProgramCopies("Alpha user", Path("."), "STRING"));
  Command(kCmdLock);
  ASSERT_TRUE(WaitFor([] { return TheOpenDocumentList().empty(); }));
  EXPECT_EQ(OtherProgramReads("clipboard"), "");

  document = OpenVault();
  ASSERT_NE(document, nullptr);
  GridOf(document)->SetGridCursor(1, 0);
  Command(kCmdCopyPassword);
  ASSERT_TRUE(OtherProgramCopies("something else", Path("."), "STRING"));
  ClearTimeComes();
  EXPECT_EQ(OtherProgramReads("clipboard"), "something else");
}

}  // namespace
