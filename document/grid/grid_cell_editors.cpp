#include "document/grid/grid_cell_editors.h"

#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "appservices/hidden_child.h"
#include "appservices/secret_text.h"
#include "document/clipboard/secret_text_data.h"
#include "document/edit/cell_text_limit.h"
#include "storage/secret_string.h"

LimitedCellEditor::~LimitedCellEditor() {
  WipeWxString(last_accepted_);
  WipeWxString(value_);
}

void LimitedCellEditor::Create(wxWindow* parent, wxWindowID id, wxEvtHandler* handler) {
  long style = 0;
  if (kind_ == Kind::kPassword) style = wxTE_PASSWORD;
  // No scroll bars: a cell is too low for them (GTK cannot lay them out).
  if (kind_ == Kind::kMultiLine) style = wxTE_MULTILINE | wxTE_NO_VSCROLL;
  DoCreate(parent, id, handler, style);
  if (!m_control->IsShown()) SetChildDrawn(m_control, false);
  wxTextCtrl* text = Text();
  if (kind_ == Kind::kPassword) {
    KeepOffPrimarySelection(text);
    text->Bind(wxEVT_TEXT_COPY, &LimitedCellEditor::OnCopyOrCut, this);
    text->Bind(wxEVT_TEXT_CUT, &LimitedCellEditor::OnCopyOrCut, this);
  }
  text->Bind(wxEVT_TEXT, &LimitedCellEditor::OnText, this);
  text->Bind(wxEVT_TEXT_PASTE, &LimitedCellEditor::OnPaste, this);
}

void LimitedCellEditor::SetSize(const wxRect& rect) {
  // Exactly the cell: the text editor's own placement may move a control
  // wider than its cell over the neighbouring column.
  if (m_control != nullptr) m_control->SetSize(rect, wxSIZE_ALLOW_MINUS_ONE);
}

void LimitedCellEditor::Show(bool show, wxGridCellAttr* attr) {
  if (show) SetChildDrawn(m_control, true);
  wxGridCellTextEditor::Show(show, attr);
  if (!show) SetChildDrawn(m_control, false);
}

void LimitedCellEditor::BeginEdit(int row, int col, wxGrid* grid) {
  suppress_ = true;
  // What the toolkit's text editor does, with the cell's text in value_
  // (wiped) rather than in the toolkit's own copy, which is never wiped.
  wxASSERT_MSG(m_control, "the editor must be created first");
  wxString cell = grid->GetTable()->GetValue(row, col);
  AssignSecret(value_, cell);
  WipeWxString(cell);
  DoBeginEdit(value_);
  // The toolkit's editor converted it to put it into the control.
  WipeWxStringConversions(value_);
  suppress_ = false;
  // The stored text is the first accepted value, also when it is longer
  // than the limit (set by another program): only an edit that brings it
  // within the limit is then taken.
  wxString value = ControlText();
  AssignSecret(last_accepted_, value);
  WipeWxString(value);
}

bool LimitedCellEditor::EndEdit(int, int, const wxGrid*, const wxString&, wxString* new_value) {
  wxString edited = ControlText();
  const bool changed = edited != value_;
  if (changed) {
    AssignSecret(value_, edited);
    if (new_value != nullptr) *new_value = value_;
  } else {
    // Nothing to apply: the cell's text goes now.
    WipeWxString(value_);
  }
  WipeWxString(edited);
  if (wxTextCtrl* text = Text()) {
    suppress_ = true;
    if (kind_ == Kind::kMultiLine) {
      text->ChangeValue(wxString());
    } else {
      SetSecretText(text, wxString());
    }
    suppress_ = false;
  }
  WipeWxString(last_accepted_);
  return changed;
}

void LimitedCellEditor::ApplyEdit(int row, int col, wxGrid* grid) {
  grid->GetTable()->SetValue(row, col, value_);
  WipeWxString(value_);
}

void LimitedCellEditor::Reset() {
  wxASSERT_MSG(m_control, "the editor must be created first");
  suppress_ = true;
  DoReset(value_);
  WipeWxStringConversions(value_);
  suppress_ = false;
}

bool LimitedCellEditor::Changed() const {
  wxString edited = ControlText();
  const bool changed = edited != value_;
  WipeWxString(edited);
  return changed;
}

wxString LimitedCellEditor::ControlText() const {
  const wxTextCtrl* text = Text();
  if (text == nullptr) return wxString();
  return kind_ == Kind::kMultiLine ? text->GetValue() : GetSecretText(text);
}

void LimitedCellEditor::OnText(wxCommandEvent& event) {
  event.Skip();
  if (suppress_) return;
  wxString value = ControlText();
  const bool fits = CellTextWithinLimit(value);
  if (fits) AssignSecret(last_accepted_, value);
  WipeWxString(value);
  if (fits) return;
  // The toolkit may still be inside the insertion that reported the
  // change: the text goes back once it has finished.
  put_back_caret_ = Text()->GetInsertionPoint();
  if (put_back_pending_) return;
  put_back_pending_ = true;
  Text()->CallAfter([this] { PutBackLastAccepted(); });
}

void LimitedCellEditor::PutBackLastAccepted() {
  put_back_pending_ = false;
  wxString value = ControlText();
  const bool fits = CellTextWithinLimit(value);
  WipeWxString(value);
  if (fits) return;
  suppress_ = true;
  wxTextCtrl* text = Text();
  if (kind_ == Kind::kMultiLine) {
    text->ChangeValue(last_accepted_);
  } else {
    SetSecretText(text, last_accepted_);
  }
  text->SetInsertionPoint(std::min(put_back_caret_, static_cast<long>(last_accepted_.length())));
  suppress_ = false;
  wxBell();
}

void LimitedCellEditor::OnPaste(wxClipboardTextEvent&) {
  // Judged whole before anything changes, the selection it replaces
  // included (the toolkit makes a paste over a selection a deletion and an
  // insertion).
  wxTextCtrl* text = Text();
  wxString pasted;
  ReadClipboardText(pasted);
  if (pasted.empty() || text == nullptr) return;
  wxString value = ControlText();
  wxString result = TextAfterPaste(text, value, pasted);
  const bool fits = CellTextWithinLimit(result);
  WipeWxString(result);
  WipeWxString(value);
  if (fits) {
    text->WriteText(pasted);
  } else {
    wxBell();
  }
  WipeWxString(pasted);
}

void LimitedCellEditor::OnCopyOrCut(wxClipboardTextEvent&) {
  // A password leaves the grid only through the program's timed copy.
  wxBell();
}
