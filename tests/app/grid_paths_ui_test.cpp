// Every path the toolkit opens into the record grid keeps the program's
// rules, tried through the program's own main window on a real database as
// a person would: each clipboard key the grid knows and its cell editor, on
// a title, a password, a notes cell, a spare row, a row the filter hides and
// a block of selected cells. What other programs can read is asked of the
// X server (xclip) for CLIPBOARD and PRIMARY; copies are cleared on time and
// by Lock; what is stored is read back after the database is closed and
// opened again. Besides: the length limit of the grid's editors and of
// Paste Cell, the filter applied again after every change, and the keyboard
// path from the search box to the grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/srchctrl.h>
#include <wx/stattext.h>

#include "document/edit/cell_text_limit.h"
#include "document/edit/record_dialog_changes.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "tests/app/grid_window_fixture.h"
#include "tests/support/modal_answer.h"

namespace {

using gridtest::OtherProgramCopies;
using gridtest::OtherProgramReads;
using gridtest::Press;
using gridtest::TypeText;
using gridtest::WaitFor;

// The keys and actions of the table.
enum class Action { kCtrlC, kCtrlInsert, kCtrlX, kShiftDelete, kCtrlV, kShiftInsert, kEditor };

// The cells of the table (the database holds Alpha in row 0 and Bravo in
// row 1; rows 2 on are spare).
enum class Target { kTitle, kPassword, kNotes, kSpare, kHidden, kBlock };
constexpr Target kTargets[] = {Target::kTitle,  Target::kPassword, Target::kNotes,
                               Target::kSpare,  Target::kHidden,   Target::kBlock};

const char* TargetName(Target t) {
  switch (t) {
    case Target::kTitle: return "title";
    case Target::kPassword: return "password";
    case Target::kNotes: return "notes";
    case Target::kSpare: return "spare";
    case Target::kHidden: return "hidden";
    case Target::kBlock: return "block";
  }
  return "";
}

bool IsCopy(Action a) { return a == Action::kCtrlC || a == Action::kCtrlInsert; }
bool IsCut(Action a) { return a == Action::kCtrlX || a == Action::kShiftDelete; }
bool IsPaste(Action a) { return a == Action::kCtrlV || a == Action::kShiftInsert; }

const std::string kNotes = "First line\nsecond line";
const std::string kElsewhere = "from elsewhere";

class GridPathsTest : public gridtest::GridWindowTest,
                      public ::testing::WithParamInterface<Action> {
 protected:
  // Fires the main window's clipboard clear timer as its time would.
  void ClearTimeComes() {
    ASSERT_TRUE(frame_->ClipboardTimer().IsRunning());
    frame_->ClipboardTimer().Stop();
    frame_->ClipboardTimer().Notify();
  }

  // Types into the search box as the filter's user does.
  static void Filter(CryptDBDocument* document, const wxString& text) {
    document->search_box->SetValue(text);
    document->ApplyFilter();
  }

  // The cell a target acts on.
  static wxGridCellCoords CellOf(Target t) {
    switch (t) {
      case Target::kTitle: return {0, 0};
      case Target::kPassword: return {0, 2};
      case Target::kNotes: return {0, 7};
      case Target::kSpare: return {2, 0};
      case Target::kHidden: return {0, 3};
      case Target::kBlock: return {1, 2};
    }
    return {0, 0};
  }

  // Puts the grid in the state of the target: the cursor on its cell, the
  // keyboard in the grid; the hidden target's row hidden by the filter
  // (showing only Bravo), the block target inside a selected block.
  bool Prepare(CryptDBDocument* document, Target t) {
    wxGrid* grid = GridOf(document);
    Filter(document, wxString());
    grid->ClearSelection();
    const wxGridCellCoords cell = CellOf(t);
    if (!FocusCell(document, cell.GetRow(), cell.GetCol())) return false;
    if (t == Target::kHidden) {
      Filter(document, "Bravo");
      if (grid->IsRowShown(0) || document->match_label->GetLabel() != "1 matching record") {
        return false;
      }
      grid->GetGridWindow()->SetFocus();
    }
    if (t == Target::kBlock) {
      grid->SelectBlock(0, 1, 1, 3, true);
      grid->SetGridCursor(cell.GetRow(), cell.GetCol());
      grid->SelectBlock(0, 1, 1, 3, true);
    }
    uitest::Settle();
    return grid->GetGridCursorRow() == cell.GetRow() && grid->GetGridCursorCol() == cell.GetCol();
  }

  void PressKeyOf(Action a) {
    switch (a) {
      case Action::kCtrlC: Press('c', wxMOD_CONTROL); break;
      case Action::kCtrlInsert: Press(WXK_INSERT, wxMOD_CONTROL); break;
      case Action::kCtrlX: Press('x', wxMOD_CONTROL); break;
      case Action::kShiftDelete: Press(WXK_DELETE, wxMOD_SHIFT); break;
      case Action::kCtrlV: Press('v', wxMOD_CONTROL); break;
      case Action::kShiftInsert: Press(WXK_INSERT, wxMOD_SHIFT); break;
      case Action::kEditor: Press(WXK_F2); break;
    }
    uitest::Settle();
  }

  // No secret of the database is offered as PRIMARY.
  void ExpectNothingSecretOnPrimary(const std::string& where) {
    const std::string primary = OtherProgramReads("primary");
    for (const char* secret : {"pw-", "old-", "newpw", "P-password", "P-block"}) {
      EXPECT_EQ(primary.find(secret), std::string::npos) << where << ": PRIMARY holds " << primary;
    }
  }

  // The editor control of the cell, when it is shown.
  static wxTextCtrl* EditorControl(wxGrid* grid, int row, int col) {
    wxGridCellEditor* editor = grid->GetCellEditor(row, col);
    auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
    editor->DecRef();
    return control;
  }
};

TEST_P(GridPathsTest, EveryKeyAndTheEditorKeepTheRulesOnEveryKindOfCell) {
  const Action action = GetParam();
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);
  // The title of row 0 as the actions change it.
  std::string row0 = "Alpha";

  for (const Target t : kTargets) {
    const std::string where = std::string(TargetName(t));
    SCOPED_TRACE(where);
    const size_t boxes_before = boxes.Seen().size();
    const std::string pasted = "P-" + where;
    ASSERT_TRUE(OtherProgramCopies(IsPaste(action) ? pasted : kElsewhere, Path(".")));
    frame_->PendingCopy().clear();
    ASSERT_TRUE(Prepare(document, t));
    const wxGridCellCoords cell = CellOf(t);
    const wxString before = grid->GetCellValue(cell.GetRow(), cell.GetCol());
    PressKeyOf(action);

    if (IsCopy(action)) {
      // Copy Cell: exactly the cell's text (never the grid's block), none
      // from a hidden row.
      std::string expected = before.utf8_string();
      if (t == Target::kHidden) expected = kElsewhere;
      ASSERT_TRUE(WaitFor([&] { return OtherProgramReads("clipboard") == expected; }))
          << OtherProgramReads("clipboard");
      if (t != Target::kHidden && t != Target::kSpare) {
        EXPECT_EQ(frame_->PendingCopy(), before);
        EXPECT_TRUE(frame_->ClipboardTimer().IsRunning());
        EXPECT_EQ(frame_->ClipboardTimer().GetInterval(), 30000);
      }
      if (t == Target::kHidden) {
        EXPECT_TRUE(frame_->PendingCopy().empty());
      }
      if (t == Target::kPassword) {
        ClearTimeComes();
        EXPECT_EQ(OtherProgramReads("clipboard"), "");
      }
      EXPECT_EQ(boxes.Seen().size(), boxes_before);
    } else if (IsCut(action)) {
      // Cut Cell: the cell's text to the clipboard and out of the record;
      // never the title; nothing from a hidden row.
      if (t == Target::kTitle || t == Target::kSpare) {
        ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == boxes_before + 1; }));
        EXPECT_EQ(boxes.Seen().back().message, "The key memeber cannot be blank\n  ");
        EXPECT_EQ(OtherProgramReads("clipboard"), kElsewhere);
      } else if (t == Target::kHidden) {
        EXPECT_EQ(OtherProgramReads("clipboard"), kElsewhere);
        EXPECT_EQ(grid->GetCellValue(0, 3), "old-Alpha");
        EXPECT_EQ(boxes.Seen().size(), boxes_before);
      } else {
        ASSERT_TRUE(WaitFor([&] { return grid->GetCellValue(cell.GetRow(), cell.GetCol()).empty(); }));
        EXPECT_EQ(OtherProgramReads("clipboard"), before.utf8_string());
        EXPECT_EQ(frame_->PendingCopy(), before);
        EXPECT_EQ(boxes.Seen().size(), boxes_before);
      }
    } else if (IsPaste(action)) {
      // Paste Cell: the clipboard's text into the cell (a new record in a
      // spare row's title), nothing into a hidden row.
      if (t == Target::kHidden) {
        EXPECT_EQ(grid->GetCellValue(0, 3), "old-Alpha");
      } else {
        ASSERT_TRUE(WaitFor([&] {
          return grid->GetCellValue(cell.GetRow(), cell.GetCol()) == wxString::FromUTF8(pasted);
        })) << grid->GetCellValue(cell.GetRow(), cell.GetCol());
      }
      if (t == Target::kTitle) row0 = pasted;
      EXPECT_EQ(boxes.Seen().size(), boxes_before) << boxes.Seen().back().message;
    } else {
      // The cell editor: none on a hidden row; the password editor over its
      // own cell, masked, never offering its text as PRIMARY.
      if (t == Target::kHidden) {
        uitest::Settle();
        EXPECT_FALSE(grid->IsCellEditControlShown());
        // Typing does not open it either.
        TypeText("zz");
        Press(WXK_RETURN);
        uitest::Settle();
        EXPECT_FALSE(grid->IsCellEditControlShown());
        EXPECT_EQ(grid->GetCellValue(0, 3), "old-Alpha");
        continue;
      }
      ASSERT_TRUE(WaitFor([grid] { return grid->IsCellEditControlShown(); }));
      wxTextCtrl* control = EditorControl(grid, cell.GetRow(), cell.GetCol());
      ASSERT_NE(control, nullptr);
      const wxRect cell_rect = grid->CellToRect(cell.GetRow(), cell.GetCol());
      const wxPoint at = grid->CalcScrolledPosition(cell_rect.GetPosition());
      EXPECT_EQ(control->GetRect(), wxRect(at, cell_rect.GetSize()));
      const bool password = t == Target::kPassword || t == Target::kBlock;
      EXPECT_EQ(control->HasFlag(wxTE_PASSWORD), password);
      ExpectNothingSecretOnPrimary(where + " editing");
      const std::string typed = password ? "newpw" + where : "ed" + where;
      control->SelectAll();
      TypeText(typed);
      ASSERT_TRUE(WaitFor([&] { return control->GetValue() == wxString::FromUTF8(typed); }))
          << control->GetValue();
      ExpectNothingSecretOnPrimary(where + " typed");
      if (password) {
        // The password cannot be copied or cut out of its editor.
        control->SelectAll();
        Press('c', wxMOD_CONTROL);
        Press('x', wxMOD_CONTROL);
        Press(WXK_INSERT, wxMOD_CONTROL);
        Press(WXK_DELETE, wxMOD_SHIFT);
        uitest::Settle();
        EXPECT_EQ(OtherProgramReads("clipboard"), kElsewhere);
        EXPECT_EQ(control->GetValue(), wxString::FromUTF8(typed));
        EXPECT_TRUE(frame_->PendingCopy().empty());
      }
      Press(WXK_RETURN);
      ASSERT_TRUE(WaitFor([grid] { return !grid->IsCellEditControlShown(); }));
      ASSERT_TRUE(WaitFor([&] {
        return grid->GetCellValue(cell.GetRow(), cell.GetCol()) == wxString::FromUTF8(typed);
      }));
      // Nothing stays behind in the hidden editor.
      EXPECT_TRUE(control->GetValue().empty());
      if (t == Target::kTitle) row0 = typed;
      EXPECT_EQ(boxes.Seen().size(), boxes_before) << boxes.Seen().back().message;
    }
    ExpectNothingSecretOnPrimary(where + " after");
  }

  // Lock clears a copy that is still on the clipboard.
  Filter(document, wxString());
  grid->ClearSelection();
  ASSERT_TRUE(FocusCell(document, 1, 3));
  Press('c', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return OtherProgramReads("clipboard") == "old-Bravo"; }));
  Command(kCmdLock);
  ASSERT_TRUE(WaitFor([] { return TheOpenDocumentList().empty(); }));
  EXPECT_EQ(OtherProgramReads("clipboard"), "");
  ExpectNothingSecretOnPrimary("after Lock");

  // What is stored, read back from the closed database.
  auto field = [&](const std::string& title, int i) { return doctest::ReadField(path_, key_, title, i); };
  if (IsCopy(action)) {
    EXPECT_EQ(field("Alpha", 2), "pw-Alpha");
    EXPECT_EQ(field("Alpha", 7), kNotes);
    EXPECT_EQ(field("Bravo", 2), "pw-Bravo");
  } else if (IsCut(action)) {
    EXPECT_EQ(field("Alpha", 0), "Alpha");
    EXPECT_EQ(field("Alpha", 2), "");
    EXPECT_EQ(field("Alpha", 3), "old-Alpha");
    EXPECT_EQ(field("Alpha", 7), "");
    EXPECT_EQ(field("Bravo", 1), "Bravo user");
    EXPECT_EQ(field("Bravo", 2), "");
    EXPECT_EQ(field("Bravo", 3), "old-Bravo");
  } else if (IsPaste(action)) {
    EXPECT_EQ(field("Alpha", 0), "<not found>");
    EXPECT_EQ(field("P-title", 1), "Alpha user");
    EXPECT_EQ(field("P-title", 2), "P-password");
    EXPECT_EQ(field("P-title", 3), "old-Alpha");
    EXPECT_EQ(field("P-title", 7), "P-notes");
    EXPECT_EQ(field("P-spare", 0), "P-spare");
    EXPECT_EQ(field("Bravo", 2), "P-block");
  } else {
    EXPECT_EQ(field("Alpha", 0), "<not found>");
    EXPECT_EQ(field("edtitle", 1), "Alpha user");
    EXPECT_EQ(field("edtitle", 2), "newpwpassword");
    EXPECT_EQ(field("edtitle", 3), "old-Alpha");
    EXPECT_EQ(field("edtitle", 7), "ednotes");
    EXPECT_EQ(field("edspare", 0), "edspare");
    EXPECT_EQ(field("Bravo", 2), "newpwblock");
  }
  // The database opens again without complaint and shows the same.
  document = OpenVault();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(TheOpenDocumentList().size(), 1u);
  EXPECT_NE(GridOf(document)->GetCellValue(0, 0), "");
}

std::string ActionName(const ::testing::TestParamInfo<Action>& info) {
  switch (info.param) {
    case Action::kCtrlC: return "CtrlC";
    case Action::kCtrlInsert: return "CtrlInsert";
    case Action::kCtrlX: return "CtrlX";
    case Action::kShiftDelete: return "ShiftDelete";
    case Action::kCtrlV: return "CtrlV";
    case Action::kShiftInsert: return "ShiftInsert";
    case Action::kEditor: return "F2Editor";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(EveryKey, GridPathsTest,
                         ::testing::Values(Action::kCtrlC, Action::kCtrlInsert, Action::kCtrlX,
                                           Action::kShiftDelete, Action::kCtrlV,
                                           Action::kShiftInsert, Action::kEditor),
                         ActionName);

// The grid takes at most what a field holds, as the record form does: a
// paste or an edit past the limit is refused whole (a message says why, or
// the editor beeps and keeps its text), never cut, and never inside a
// character; a text within the limit is stored whole.
class GridRulesTest : public gridtest::GridWindowTest {
 protected:
  static std::string Repeat(const std::string& piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  }
  static wxTextCtrl* OpenEditor(CryptDBDocument* document, int row, int col) {
    wxGrid* grid = GridOf(document);
    if (!FocusCell(document, row, col)) return nullptr;
    Press(WXK_F2);
    if (!WaitFor([grid] { return grid->IsCellEditControlShown(); })) return nullptr;
    wxGridCellEditor* editor = grid->GetCellEditor(row, col);
    auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
    editor->DecRef();
    return control;
  }
};

TEST_F(GridRulesTest, TextPastTheLimitIsRefusedWholeAndTextWithinItIsStoredWhole) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);

  // The limit itself, with the database's key current.
  document->InstallKey();
  EXPECT_TRUE(CellTextFits(wxString::FromUTF8(Repeat("a", 255))));
  EXPECT_TRUE(CellTextFits(wxString::FromUTF8(Repeat("\xC3\xA9", 127) + "a")));
  EXPECT_FALSE(CellTextFits(wxString::FromUTF8(Repeat("a", 256))));
  EXPECT_FALSE(CellTextFits(wxString::FromUTF8(Repeat("\xC3\xA9", 128))));
  EXPECT_FALSE(CellTextWithinLimit(wxString::FromUTF8("T" + Repeat("\xF0\x9F\x98\x80", 100))));

  // Paste Cell: 300 x "e acute" (600 bytes) and 10,000 bytes are refused
  // with a message; 255 bytes are stored whole.
  struct PasteCase {
    int row, col;
    std::string text;
    bool fits;
    const char* label;
  };
  const PasteCase pastes[] = {
      {0, 1, Repeat("\xC3\xA9", 300), false, "Username"},
      {0, 7, Repeat("n", 10000), false, "Notes"},
      {0, 0, "T" + Repeat("\xF0\x9F\x98\x80", 100), false, "Title"},
      {1, 7, Repeat("q", 255), true, ""},
  };
  for (const PasteCase& c : pastes) {
    const size_t seen = boxes.Seen().size();
    const wxString was = grid->GetCellValue(c.row, c.col);
    ASSERT_TRUE(OtherProgramCopies(c.text, Path(".")));
    ASSERT_TRUE(FocusCell(document, c.row, c.col));
    Press('v', wxMOD_CONTROL);
    if (c.fits) {
      ASSERT_TRUE(WaitFor([&] { return grid->GetCellValue(c.row, c.col) == wxString::FromUTF8(c.text); }));
      EXPECT_EQ(boxes.Seen().size(), seen);
    } else {
      ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == seen + 1; }));
      const wxString expected = wxString::Format(
          "The text is too long for the %s field: it has %u bytes, and a field holds at most 255.\n"
          "Nothing was changed.\n  ", c.label, static_cast<unsigned>(c.text.size()));
      EXPECT_EQ(boxes.Seen().back().message, expected);
      EXPECT_EQ(grid->GetCellValue(c.row, c.col), was);
    }
  }

  // The editor: a paste past the limit is refused whole with a beep, the
  // editor keeping its text; Escape leaves the cell as it was.
  wxTextCtrl* editor = OpenEditor(document, 1, 4);
  ASSERT_NE(editor, nullptr);
  const wxString questions = editor->GetValue();
  ASSERT_TRUE(OtherProgramCopies(Repeat("x", 10000), Path(".")));
  editor->SetFocus();
  editor->SetInsertionPointEnd();
  Press('v', wxMOD_CONTROL);
  uitest::Settle();
  EXPECT_EQ(editor->GetValue(), questions);
  // Within the limit a paste is taken.
  ASSERT_TRUE(OtherProgramCopies(" ok", Path(".")));
  editor->SetInsertionPointEnd();
  Press('v', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return editor->GetValue() == questions + " ok"; })) << editor->GetValue();
  Press(WXK_ESCAPE);
  ASSERT_TRUE(WaitFor([grid] { return !grid->IsCellEditControlShown(); }));

  // A text past the limit that reaches the save (set without an edit the
  // editor judges) is refused with a message and the cell gets its text
  // back: a title of "T" and 100 emoji is not cut inside a character.
  editor = OpenEditor(document, 1, 0);
  ASSERT_NE(editor, nullptr);
  size_t seen = boxes.Seen().size();
  editor->ChangeValue(wxString::FromUTF8("T" + Repeat("\xF0\x9F\x98\x80", 100)));
  Press(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == seen + 1; }));
  EXPECT_EQ(boxes.Seen().back().message,
            "The text is too long for the Title field: it has 401 bytes, and a field holds at most "
            "255.\nNothing was changed.\n  ");
  ASSERT_TRUE(WaitFor([grid] { return grid->GetCellValue(1, 0) == "Bravo"; }));

  // 127 two-byte letters (254 bytes) typed over a username are stored whole.
  editor = OpenEditor(document, 1, 1);
  ASSERT_NE(editor, nullptr);
  seen = boxes.Seen().size();
  const std::string accents = Repeat("\xC3\xA9", 127);
  editor->ChangeValue(wxString::FromUTF8(accents));
  Press(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return grid->GetCellValue(1, 1) == wxString::FromUTF8(accents); }));
  EXPECT_EQ(boxes.Seen().size(), seen) << boxes.Seen().back().message;

  ASSERT_TRUE(CloseDocument(document));
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 0), "Alpha");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 1), "Alpha user");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Alpha", 7), kNotes);
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 1), accents);
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 4), "Q: pet?\r\nA: cat");
  EXPECT_EQ(doctest::ReadField(path_, key_, "Bravo", 7), Repeat("q", 255));
}

// After every change of the records the filter is applied again: the rows
// that no longer match are hidden, those that match again are shown, and
// the match count is true.
TEST_F(GridRulesTest, TheFilterIsAppliedAgainAfterEveryChange) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_YES);
  wxGrid* grid = GridOf(document);
  auto label = [document] { return document->match_label->GetLabel(); };
  auto shows = [&](const wxString& count, bool alpha, bool bravo) {
    return WaitFor([&] {
      return label() == count && grid->IsRowShown(0) == alpha && grid->IsRowShown(1) == bravo;
    });
  };
  document->search_box->SetValue("user");
  ASSERT_TRUE(shows("2 matching records", true, true)) << label();

  // Paste: Alpha's username no longer holds the text.
  ASSERT_TRUE(OtherProgramCopies("nobody", Path(".")));
  grid->SetGridCursor(0, 1);
  Command(kCmdPasteCell);
  ASSERT_TRUE(shows("1 matching record", false, true)) << label();
  // Undo and Redo.
  Command(kCmdUndo);
  ASSERT_TRUE(shows("2 matching records", true, true)) << label();
  Command(kCmdRedo);
  ASSERT_TRUE(shows("1 matching record", false, true)) << label();
  // Cut: Bravo's username goes.
  grid->SetGridCursor(1, 1);
  Command(kCmdCutCell);
  ASSERT_TRUE(shows("0 matching records", false, false)) << label();
  Command(kCmdUndo);
  ASSERT_TRUE(shows("1 matching record", false, true)) << label();
  // Add (as the Add Record dialog and the import add): a matching record.
  RecordTexts texts;
  texts[0] = "Charlie";
  texts[1] = "Charlie user";
  ASSERT_EQ(AddRecordFromTexts(document, texts), 1);
  ASSERT_TRUE(WaitFor([&] { return label() == "2 matching records"; })) << label();
  // Delete: the only other match.
  grid->SetGridCursor(1, 0);
  ASSERT_EQ(grid->GetCellValue(1, 0), "Bravo");
  Command(kCmdDeleteRecord);
  ASSERT_TRUE(WaitFor([&] { return label() == "1 matching record"; })) << label();
  EXPECT_EQ(grid->GetCellValue(1, 0), "Charlie");
  EXPECT_TRUE(grid->IsRowShown(1));
  EXPECT_FALSE(grid->IsRowShown(0));
  // An edit typed into the grid: Charlie's username.
  ASSERT_TRUE(FocusCell(document, 1, 1));
  Press(WXK_F2);
  ASSERT_TRUE(WaitFor([grid] { return grid->IsCellEditControlShown(); }));
  TypeText("x");
  Press(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return label() == "0 matching records"; })) << label();
  EXPECT_FALSE(grid->IsRowShown(1));
  // Import: records exported from another database come in; the one that
  // matches is counted.
  document->search_box->SetValue("delta");
  ASSERT_TRUE(WaitFor([&] { return label() == "0 matching records"; })) << label();
  const std::string other_path = Path("other.ehd");
  doctest::CreateDatabase(other_path, key_, {doctest::SampleRecord("Delta"), doctest::SampleRecord("Echo")});
  CryptDBDocument* other = OpenDocumentWindow(frame_, other_path.c_str(), key_, "Unlocked with password");
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(WaitFor([other] { return other->details_pane->HasControls() && !IsCommandHeld(other->HoldId()); }));
  CsvDocumentAccess from;
  FillCsvDocumentAccess(other, from);
  const std::string csv = Path("other.csv");
  ASSERT_EQ(ExportCsvToFile(frame_, &from, UString(csv.c_str())), 2);
  ASSERT_TRUE(CloseDocument(other));
  frame_->SetActiveChild(document);
  CsvDocumentAccess into;
  FillCsvDocumentAccess(document, into);
  EXPECT_EQ(ImportCsvFromFile(frame_, &into, UString(csv.c_str())).added, 2);
  ASSERT_TRUE(WaitFor([&] { return label() == "1 matching record"; })) << label();
  const int delta = document->grid_frame->FindTitleRow("Delta");
  ASSERT_GE(delta, 0);
  EXPECT_TRUE(grid->IsRowShown(delta));
  EXPECT_FALSE(grid->IsRowShown(document->grid_frame->FindTitleRow("Echo")));
  // Without a search text every row is shown again.
  document->search_box->SetValue(wxString());
  ASSERT_TRUE(WaitFor([&] { return label().empty() && grid->IsRowShown(0) && grid->IsRowShown(1); }));
}

// Tab or Down in the search box moves the keyboard to the first row the
// filter shows and selects it: the record commands then work without a
// mouse.
TEST_F(GridRulesTest, TabOrDownInTheSearchBoxLeadsToTheFirstShownRow) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  ModalAnswerHook boxes(wxID_OK);
  wxGrid* grid = GridOf(document);
  auto copy_password_enabled = [this] {
    wxUpdateUIEvent update(kCmdCopyPassword);
    update.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(update);
    return update.GetEnabled();
  };
  for (const int key : {WXK_TAB, WXK_DOWN}) {
    document->search_box->SetValue(wxString());
    ASSERT_TRUE(FocusCell(document, 0, 3));
    Press('f', wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([document] {
      wxWindow* focus = wxWindow::FindFocus();
      return focus != nullptr && (focus == document->search_box || focus->GetParent() == document->search_box);
    }));
    TypeText("bravo");
    ASSERT_TRUE(WaitFor([document] { return document->match_label->GetLabel() == "1 matching record"; }));
    EXPECT_FALSE(copy_password_enabled());
    Press(key);
    ASSERT_TRUE(WaitFor([grid] {
      wxWindow* focus = wxWindow::FindFocus();
      return focus == grid || focus == grid->GetGridWindow();
    })) << key;
    EXPECT_EQ(grid->GetGridCursorRow(), 1);
    EXPECT_EQ(grid->GetGridCursorCol(), 0);
    EXPECT_EQ(document->search_box->GetValue(), "bravo");
    EXPECT_EQ(document->GetSelectedRecordRow(), 1);
    EXPECT_TRUE(copy_password_enabled());
    EXPECT_EQ(document->details_pane->Heading()->GetLabel(), "Bravo");
    Press('c', wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(WaitFor([] { return OtherProgramReads("clipboard") == "pw-Bravo"; })) << key;
    ASSERT_TRUE(OtherProgramCopies(kElsewhere, Path(".")));
  }
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].message;
}

}  // namespace
