// Editing the records in the grid by hand, with the program's own main
// window on a real database: keys typed into the grid's cells and the
// column-name dialog, each change read back after the database is closed
// and opened again, and the cells never left showing a text the database
// does not hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/textdlg.h>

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

}  // namespace
