// The cell editors of the record grid. Every column's editor takes at most
// what a record field holds (cell_text_limit.h), as the record form does: an
// edit or a paste that would make the text longer is refused as a whole
// with a beep, the editor keeping the text it had (nothing is cut). Saving
// the edit checks again (SaveEditedCell) and says why a text is refused.
//
// The editor opens exactly over its own cell. The password columns' editor
// masks its text and never offers it as the X11 PRIMARY selection, neither
// while it edits nor afterwards (the editor control lives on, hidden); its
// text cannot be copied or cut out of it. Once an edit ends, the editor
// control is emptied, and the editor's own copies of the text (and what
// the toolkit's conversions leave in them) are wiped once the edit is
// applied (at once when nothing changed).
#ifndef TULMORA_DOCUMENT_GRID_GRID_CELL_EDITORS_H
#define TULMORA_DOCUMENT_GRID_GRID_CELL_EDITORS_H

#include <wx/grid.h>

class LimitedCellEditor : public wxGridCellTextEditor {
 public:
  enum class Kind { kLine, kPassword, kMultiLine };
  explicit LimitedCellEditor(Kind kind) : kind_(kind) {}
  ~LimitedCellEditor() override;

  void Create(wxWindow* parent, wxWindowID id, wxEvtHandler* handler) override;
  void SetSize(const wxRect& rect) override;
  // A hidden editor stays out of GTK's way when the grid scrolls
  // (appservices/hidden_child.h).
  void Show(bool show, wxGridCellAttr* attr = nullptr) override;
  void BeginEdit(int row, int col, wxGrid* grid) override;
  // Takes the edited text as the toolkit's editor does, then empties the
  // control: the text does not stay behind in the hidden editor.
  bool EndEdit(int row, int col, const wxGrid* grid, const wxString& old_value,
               wxString* new_value) override;
  // Puts the edited text into the cell and wipes the editor's copy.
  void ApplyEdit(int row, int col, wxGrid* grid) override;
  // Puts the cell's text back into the control.
  void Reset() override;
  // True while an edit is open and the control's text differs from the
  // cell's (what was typed would change the cell).
  bool Changed() const;
  wxGridCellEditor* Clone() const override { return new LimitedCellEditor(kind_); }

  Kind GetKind() const { return kind_; }

 private:
  wxString ControlText() const;
  void OnText(wxCommandEvent& event);
  void OnPaste(wxClipboardTextEvent& event);
  void OnCopyOrCut(wxClipboardTextEvent& event);
  void PutBackLastAccepted();

  Kind kind_;
  bool suppress_ = false;
  bool put_back_pending_ = false;
  long put_back_caret_ = 0;
  wxString last_accepted_;
  // The cell's text while it is edited, then the edited text until it is
  // applied: the toolkit's editor keeps both in a copy of its own that it
  // empties without wiping; this one is wiped once the edit ends.
  wxString value_;
};

#endif  // TULMORA_DOCUMENT_GRID_GRID_CELL_EDITORS_H
