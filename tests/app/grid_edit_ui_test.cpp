// Editing the records in the grid by hand, with the program's own main
// window on a real database: keys typed into the grid's cells and the
// column-name dialog, each change read back after the database is closed
// and opened again, and the cells never left showing a text the database
// does not hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>

#include "app/auto_lock.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/record.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/file_handle.h"
#include "tests/app/grid_window_fixture.h"
#include "tests/support/modal_answer.h"

namespace {

using gridtest::FocusForKeys;
using gridtest::Press;
using gridtest::TypeText;
using gridtest::WaitFor;

// Every write to a file fails, as on a disk that stopped taking data.
int FailWrites(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  return operation == gxFileFaultWrite ? EIO : 0;
}

// Runs steps inside the modal run of the next text entry dialog (after it
// is shown); other dialogs are not touched.
class TextEntrySteps : public wxModalDialogHook {
 public:
  explicit TextEntrySteps(std::function<void(wxTextEntryDialog*)> steps) : steps_(std::move(steps)) {
    Register();
  }
  ~TextEntrySteps() override { Unregister(); }
  int shown = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
    if (entry == nullptr) return wxID_NONE;
    ++shown;
    entry->CallAfter([this, entry] { steps_(entry); });
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  std::function<void(wxTextEntryDialog*)> steps_;
};

class GridEditTest : public gridtest::GridWindowTest {
 protected:
  // Types text into the cell at (row, col) of the grid (the first key
  // opens the cell's editor and replaces its text) and presses Enter;
  // true once the editor has closed again.
  bool TypeIntoCell(CryptDBDocument* document, int row, int col, const std::string& text) {
    wxGrid* grid = GridOf(document);
    if (!FocusCell(document, row, col)) return false;
    TypeText(text.substr(0, 1));
    if (!WaitFor([grid] { return grid->IsCellEditControlShown(); })) return false;
    wxGridCellEditor* editor = grid->GetCellEditor(row, col);
    auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
    editor->DecRef();
    if (control == nullptr) return false;
    TypeText(text.substr(1));
    const wxString wanted = wxString::FromUTF8(text.c_str());
    if (!WaitFor([control, &wanted] { return control->GetValue() == wanted; })) return false;
    Press(WXK_RETURN);
    return WaitFor([grid] { return !grid->IsCellEditControlShown(); });
  }

  // The label of field i as the database file stores it.
  std::string StoredLabel(int i) {
    const std::string index_path = path_.substr(0, path_.size() - 4) + ".ehx";
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(path_.c_str(), index_path.c_str(), 0, error));
    if (!db) return "<no database>";
    CurrentKeyGuard scope(key_);
    DBConfigHeader header;
    if (!header.Read(db->DataFile())) return "<unreadable>";
    char buffer[kCellSize + 1];
    return header.GetFieldName(i, buffer);
  }
};

// A title typed over a stored record's title renames the record: the
// change is stored (it survives closing and opening), Edit Record finds
// the record under its new name, and no "not found" line is written.
TEST_F(GridEditTest, ATitleTypedInTheGridRenamesTheStoredRecord) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);
  ASSERT_EQ(grid->GetCellValue(0, 0), "Alpha");

  ASSERT_TRUE(TypeIntoCell(document, 0, 0, "Zulu"));
  ASSERT_TRUE(WaitFor([&] { return StatusHas("Changed Alpha to Zulu\n"); })) << StatusText();
  EXPECT_FALSE(StatusHas("Object not found in the database")) << StatusText();
  EXPECT_EQ(grid->GetCellValue(0, 0), "Zulu");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Change Alpha"));

  // The record is found under its new title by the commands on the row.
  EXPECT_EQ(doctest::ReadField(path_, key_, "Zulu", 1), "Alpha user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "<not found>");

  ASSERT_TRUE(CloseDocument(document));
  EXPECT_EQ(doctest::ReadField(path_, key_, "Zulu", 2), "pw-Alpha");
  document = OpenVault();
  ASSERT_NE(document, nullptr);
  grid = GridOf(document);
  EXPECT_EQ(grid->GetCellValue(0, 0), "Bravo");
  EXPECT_EQ(grid->GetCellValue(1, 0), "Zulu");
  EXPECT_EQ(grid->GetCellValue(1, 1), "Alpha user");
  EXPECT_EQ(grid->GetCellValue(2, 0), "");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;  // no integrity warning
}

// A username changed and a new record typed into a spare row are stored
// and read back after closing and opening.
TEST_F(GridEditTest, AChangedUsernameAndARecordTypedIntoASpareRowAreStored) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);

  ASSERT_TRUE(TypeIntoCell(document, 1, 1, "bob"));
  ASSERT_TRUE(WaitFor([&] { return StatusHas("Updated item: Bravo\n"); })) << StatusText();
  EXPECT_EQ(grid->GetCellValue(1, 1), "bob");

  ASSERT_TRUE(TypeIntoCell(document, 2, 0, "Charlie"));
  ASSERT_TRUE(WaitFor([&] { return StatusHas("Added new object : Charlie to the database\n"); }))
      << StatusText();
  EXPECT_EQ(grid->GetCellValue(2, 0), "Charlie");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;

  ASSERT_TRUE(CloseDocument(document));
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 1), "bob");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Charlie", 0), "Charlie");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Charlie", 1), "");
  document = OpenVault();
  ASSERT_NE(document, nullptr);
  grid = GridOf(document);
  EXPECT_EQ(grid->GetCellValue(0, 0), "Alpha");
  EXPECT_EQ(grid->GetCellValue(0, 1), "Alpha user");
  EXPECT_EQ(grid->GetCellValue(1, 0), "Bravo");
  EXPECT_EQ(grid->GetCellValue(1, 1), "bob");
  EXPECT_EQ(grid->GetCellValue(2, 0), "Charlie");
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;
}

// When a typed change cannot be stored, the cell shows the stored text
// again, not the typed one: a record that is gone from the database keeps
// its row's texts, and a commit that fails reloads what the database holds.
TEST_F(GridEditTest, AnEditThatCannotBeStoredPutsTheStoredTextBack) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);

  // Bravo leaves the database behind the grid's back.
  {
    CurrentKeyGuard scope(key_);
    InfoHog<DBString> gone(document->Database(), 8);
    ASSERT_TRUE(FindRecordByTitle(gone, "Bravo"));
    ASSERT_TRUE(gone.Delete());
  }
  ASSERT_TRUE(TypeIntoCell(document, 1, 1, "mallory"));
  ASSERT_TRUE(WaitFor([&] { return StatusHas("Could not change object Bravo\n"); }))
      << StatusText();
  EXPECT_EQ(grid->GetCellValue(1, 1), "Bravo user");
  ASSERT_TRUE(TypeIntoCell(document, 1, 0, "Bluebird"));
  ASSERT_TRUE(WaitFor([&] { return StatusHas("Changing key member: Bravo\n"
                                             "Could not change object Bravo\n"
                                             "Object not found in the database\n"); }))
      << StatusText();
  EXPECT_EQ(grid->GetCellValue(1, 0), "Bravo");

  // The commit of a typed change fails: the grid shows what the database
  // still holds.
  ASSERT_TRUE(FocusCell(document, 0, 1));
  TypeText("e");
  ASSERT_TRUE(WaitFor([grid] { return grid->IsCellEditControlShown(); }));
  TypeText("ve");
  gxFileSetFaultHook(&FailWrites);
  Press(WXK_RETURN);
  const bool reported = WaitFor([&] { return StatusHas("ERROR: The change could not be saved: "); });
  gxFileSetFaultHook(nullptr);
  ASSERT_TRUE(reported) << StatusText();
  ASSERT_TRUE(WaitFor([grid] { return grid->GetCellValue(0, 1) == "Alpha user"; }))
      << grid->GetCellValue(0, 1);

  ASSERT_TRUE(CloseDocument(document));
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "Alpha user");
}

// A column renamed through its label's dialog stores the name typed: the
// grid, the details pane and the database file all show it, also after
// closing and opening.
TEST_F(GridEditTest, ARenamedColumnStoresTheTypedName) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  ASSERT_EQ(grid->GetColLabelValue(1), "Username");

  TextEntrySteps steps([](wxTextEntryDialog* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Changing column name");
    EXPECT_EQ(dialog->GetValue(), "Username");
    wxTextCtrl* text = nullptr;
    for (wxWindow* child : dialog->GetChildren()) {
      if (auto* t = dynamic_cast<wxTextCtrl*>(child)) text = t;
    }
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(FocusForKeys(text));
    text->SelectAll();
    TypeText("Login name");
    Press(WXK_RETURN);
  });

  // A right click on the label of column 1.
  wxWindow* labels = grid->GetGridColLabelWindow();
  const wxRect cell = grid->CellToRect(0, 1);
  const wxPoint at =
      labels->ClientToScreen(wxPoint(cell.x + cell.width / 2, labels->GetClientSize().y / 2));
  wxUIActionSimulator sim;
  sim.MouseMove(at);
  ASSERT_TRUE(WaitFor([&] { return wxGetMousePosition() == at; }));
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(WaitFor([&] { return grid->GetColLabelValue(1) == "Login name"; }))
      << grid->GetColLabelValue(1);
  EXPECT_EQ(steps.shown, 1);
  EXPECT_EQ(StoredLabel(1), "Login name");

  ASSERT_TRUE(CloseDocument(document));
  EXPECT_EQ(StoredLabel(1), "Login name");
  document = OpenVault();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(GridOf(document)->GetColLabelValue(1), "Login name");
  EXPECT_EQ(document->details_pane->Label(1)->GetLabel(), "Login name");
  EXPECT_EQ(GridOf(document)->GetColLabelValue(2), "Password");
}


// Text typed into a cell without Enter, then the program or the database
// closed: every way of closing ends the cell's editor the same way. Exit
// (Ctrl+Q), the main window's close box and the tab's close save it as
// Enter saves it (a text the database refuses is said in a box and not
// stored); the lock drops it and says so. Then the program is started
// again and the database opened as it is now.
struct EndingCase {
  const char* name;
  enum Way { kCtrlQ, kCloseBox, kTabClose, kLock } way;
  int row, col;
  const char* typed;
  // What the database holds afterwards: the title and the username of
  // the first record, and the box's words when a box was shown.
  const char* title;
  const char* username;
  const char* box;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class GridEditEndingTest : public GridEditTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // Types text into the cell (the first key opens its editor); true once
  // the editor holds it. No Enter.
  bool TypeWithoutEnter(CryptDBDocument* document, int row, int col, const std::string& text) {
    wxGrid* grid = GridOf(document);
    if (!FocusCell(document, row, col)) return false;
    TypeText(text.substr(0, 1));
    if (!WaitFor([grid] { return grid->IsCellEditControlShown(); })) return false;
    wxGridCellEditor* editor = grid->GetCellEditor(row, col);
    auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
    editor->DecRef();
    if (control == nullptr) return false;
    TypeText(text.substr(1));
    const wxString wanted = wxString::FromUTF8(text.c_str());
    return WaitFor([control, &wanted] { return control->GetValue() == wanted; });
  }
};

TEST_P(GridEditEndingTest, ACellBeingEditedEndsAlikeWhicheverWayItCloses) {
  const EndingCase& c = GetParam();
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  ASSERT_TRUE(TypeWithoutEnter(document, c.row, c.col, c.typed));
  ASSERT_TRUE(GridOf(document)->IsCellEditControlEnabled());

  switch (c.way) {
    case EndingCase::kCtrlQ:
      // The key goes to the cell's editor, which has the focus.
      Press('q', wxMOD_CONTROL);
      ASSERT_TRUE(WaitFor([] { return TheMainFrame() == nullptr; })) << "the program did not end";
      break;
    case EndingCase::kCloseBox:
      // What the window manager sends when the close box is clicked.
      frame_->Close();
      ASSERT_TRUE(WaitFor([] { return TheMainFrame() == nullptr; })) << "the program did not end";
      break;
    case EndingCase::kTabClose:
      ASSERT_TRUE(CloseDocument(document));
      break;
    case EndingCase::kLock:
      Press('l', wxMOD_CONTROL | wxMOD_SHIFT);
      ASSERT_TRUE(WaitFor([] { return TheOpenDocumentList().empty(); })) << "not locked";
      EXPECT_TRUE(StatusHas(
          "The text typed into a cell without Enter was not saved: the lock closed its database\n"))
          << StatusText();
      break;
  }
  if (c.box != nullptr) {
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_NE(boxes.Seen()[0].message.utf8_string().find(c.box), std::string::npos)
        << boxes.Seen()[0].message;
  } else {
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;
  }
  EXPECT_TRUE(TheOpenDocumentList().empty());

  // The program again, and the database as it is now.
  if (TheMainFrame() == nullptr) {
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 0; });
    ASSERT_NE(frame_, nullptr);
  }
  document = OpenVault();
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  const std::string title = c.title;
  EXPECT_EQ(grid->GetCellValue(title == "Alpha" ? 0 : 1, 0).utf8_string(), title);
  EXPECT_EQ(doctest::ReadField(path_, key_, title, 1), c.username);
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 1), "Bravo user");
  if (title != "Alpha") {
    EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 0), "<not found>");
  }
}

// File > Lock (Ctrl+Shift+L) with a cell's editor open: the lock's line
// about a dropped edit comes only when the editor's text differs from the
// cell's. Opened with F2 and the keys of the case typed, no Enter.
struct LockEditCase {
  const char* name;
  int col;
  // Keys pressed in the open editor (WXK_* or a character).
  std::vector<int> keys;
  const char* editor_text;
  bool said;
};

void PrintTo(const LockEditCase& c, std::ostream* out) { *out << c.name; }

class GridEditLockLineTest : public GridEditTest,
                             public ::testing::WithParamInterface<LockEditCase> {};

TEST_P(GridEditLockLineTest, TheLockNamesAnEditOnlyWhenItsTextChanged) {
  const LockEditCase& c = GetParam();
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  ASSERT_TRUE(FocusCell(document, 0, c.col));
  Press(WXK_F2);
  ASSERT_TRUE(WaitFor([grid] { return grid->IsCellEditControlShown(); }));
  wxGridCellEditor* editor = grid->GetCellEditor(0, c.col);
  auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
  editor->DecRef();
  ASSERT_NE(control, nullptr);
  for (int key : c.keys) Press(key);
  const wxString wanted = wxString::FromUTF8(c.editor_text);
  ASSERT_TRUE(WaitFor([control, &wanted] { return control->GetValue() == wanted; }))
      << "the editor holds \"" << control->GetValue() << "\"";

  Press('l', wxMOD_CONTROL | wxMOD_SHIFT);
  ASSERT_TRUE(WaitFor([] { return TheOpenDocumentList().empty(); })) << "not locked";
  EXPECT_TRUE(StatusHas(std::string(kLockMessage) + "\n")) << StatusText();
  EXPECT_EQ(StatusHas(std::string(kLockDroppedEditMessage) + "\n"), c.said) << StatusText();
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "Alpha user");
}

std::vector<LockEditCase> LockEditCases() {
  return {
      {"OpenedWithNothingTyped", 1, {}, "Alpha user", false},
      {"TypedAndTakenBack", 1, {WXK_END, 'x', WXK_BACK}, "Alpha user", false},
      {"Typed", 1, {WXK_END, 'x'}, "Alpha userx", true},
      {"TitleTyped", 0, {WXK_END, 'z'}, "Alphaz", true},
  };
}

std::string LockEditCaseName(const ::testing::TestParamInfo<LockEditCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(OpenEditor, GridEditLockLineTest, ::testing::ValuesIn(LockEditCases()),
                         LockEditCaseName);

std::vector<EndingCase> EndingCases() {
  return {
      {"CtrlQSavesATitle", EndingCase::kCtrlQ, 0, 0, "Zulu", "Zulu", "Alpha user", nullptr},
      {"CtrlQSavesAUsername", EndingCase::kCtrlQ, 0, 1, "ann", "Alpha", "ann", nullptr},
      {"CloseBoxSavesATitle", EndingCase::kCloseBox, 0, 0, "Zulu", "Zulu", "Alpha user", nullptr},
      {"CloseBoxSavesAUsername", EndingCase::kCloseBox, 0, 1, "ann", "Alpha", "ann", nullptr},
      {"TabCloseSavesAUsername", EndingCase::kTabClose, 0, 1, "ann", "Alpha", "ann", nullptr},
      // A title that exists is refused as Enter refuses it: the box, then
      // the program ends with the record as it was.
      {"CtrlQRefusesATitleThatExists", EndingCase::kCtrlQ, 0, 0, "Bravo", "Alpha", "Alpha user",
       "already exists"},
      {"CloseBoxRefusesATitleThatExists", EndingCase::kCloseBox, 0, 0, "Bravo", "Alpha",
       "Alpha user", "already exists"},
      // The lock answers nothing for the user: the edit is dropped.
      {"LockDropsTheEdit", EndingCase::kLock, 0, 1, "ann", "Alpha", "Alpha user", nullptr},
  };
}

std::string EndingCaseName(const ::testing::TestParamInfo<EndingCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryWay, GridEditEndingTest, ::testing::ValuesIn(EndingCases()),
                         EndingCaseName);

}  // namespace
