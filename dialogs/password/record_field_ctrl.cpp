#include "dialogs/password/record_field_ctrl.h"

#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "appservices/secret_text.h"
#include "appservices/theme.h"
#include "dialogs/password/password_entry.h"
#include "document/clipboard/secret_text_data.h"
#include "storage/stored_text.h"

namespace {

bool IsPasswordField(int index) { return index == 2 || index == 3; }
bool IsMultiLineField(int index) { return index == 4 || index == 5 || index == 7; }
bool HasCounter(int index) { return index == 0 || IsMultiLineField(index); }

}  // namespace

RecordFieldCtrl::RecordFieldCtrl(wxWindow* parent, int field_index, bool read_only)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      field_index_(field_index),
      read_only_(read_only ? 1 : 0) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  if (IsPasswordField(field_index)) {
    entry_ = new PasswordEntry(this, wxID_ANY, true, 0);
    if (read_only) {
      // The eye button stays usable, so a shown record's password can be
      // revealed.
      entry_->MaskedControl()->SetEditable(false);
      entry_->PlainControl()->SetEditable(false);
    }
    sizer->Add(entry_, 0, wxEXPAND);
    entry_->Bind(wxEVT_TEXT, &RecordFieldCtrl::OnText, this);
    entry_->MaskedControl()->Bind(wxEVT_TEXT_PASTE, &RecordFieldCtrl::OnPaste, this);
    entry_->PlainControl()->Bind(wxEVT_TEXT_PASTE, &RecordFieldCtrl::OnPaste, this);
  } else {
    long style = 0;
    if (IsMultiLineField(field_index)) style |= wxTE_MULTILINE;
    if (read_only) style |= wxTE_READONLY;
    text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    int height = -1;
    if (IsMultiLineField(field_index)) height = FromDIP(10) + 3 * text_->GetCharHeight();
    text_->SetMinSize(wxSize(FromDIP(260), height));
    sizer->Add(text_, 1, wxEXPAND);
    text_->Bind(wxEVT_TEXT, &RecordFieldCtrl::OnText, this);
    text_->Bind(wxEVT_TEXT_PASTE, &RecordFieldCtrl::OnPaste, this);
  }
  if (!read_only && HasCounter(field_index)) {
    counter_ = MakeSecondaryLabel(this, wxEmptyString, 0);
    counter_->SetMinSize(wxSize(counter_->GetTextExtent("255 / 255").x + FromDIP(4), -1));
    sizer->Add(counter_, 0, wxALIGN_RIGHT | wxTOP, FromDIP(1));
  }
  SetSizer(sizer);
  UpdateCounter();
}

RecordFieldCtrl::~RecordFieldCtrl() = default;

wxString RecordFieldCtrl::LastAcceptedValue() const {
  return DecodeStoredText(last_accepted_.chars(), last_accepted_.length());
}

void RecordFieldCtrl::WipeLastAcceptedValue() { last_accepted_.Clear(); }

void RecordFieldCtrl::SetLastAcceptedValue(const wxString& value) { SecretUtf8(value, last_accepted_); }

void RecordFieldCtrl::SetValue(const wxString& text) {
  const int was = suppress_;
  suppress_ = 1;
  if (entry_ != nullptr) {
    entry_->ChangeValue(text);
  } else {
    text_->ChangeValue(text);
  }
  SecretUtf8(text, last_accepted_);
  suppress_ = was;
  UpdateCounter();
}

wxString RecordFieldCtrl::GetValue() const {
  wxString value = entry_ != nullptr ? entry_->GetValue() : text_->GetValue();
  JoinCrLf(value);
  return value;
}

void RecordFieldCtrl::UpdateCounter() {
  if (counter_ == nullptr) return;
  wxString value = GetValue();
  counter_->SetLabel(RecordFieldCounterText(value));
  counter_->SetForegroundColour(Utf8ByteLength(value) < kRecordFieldMaxBytes ? SecondaryTextColour()
                                                                             : WarningTextColour());
  WipeWxString(value);
  counter_->Refresh();
}

void RecordFieldCtrl::OnPaste(wxClipboardTextEvent& event) {
  auto* control = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
  if (control == nullptr || !control->IsEditable() || read_only_) {
    event.Skip();
    return;
  }
  // The paste is judged as one edit, the selected text it replaces
  // included: the toolkit would report a paste over a selection as a
  // deletion and an insertion, and the deletion alone would be taken.
  wxString pasted;
  ReadClipboardText(pasted);
  if (pasted.empty()) return;
  wxString value = GetSecretText(control);
  wxString result = TextAfterPaste(control, value, pasted);
  JoinCrLf(result);
  const bool fits = RecordFieldValueFits(result);
  WipeWxString(result);
  WipeWxString(value);
  if (fits) {
    control->WriteText(pasted);
  } else {
    wxBell();
  }
  WipeWxString(pasted);
}

void RecordFieldCtrl::OnText(wxCommandEvent&) {
  // The incoming event is consumed; the control sends its own once the
  // change is judged.
  if (suppress_) return;
  wxString value = GetValue();
  const bool fits = RecordFieldValueFits(value);
  if (fits) SecretUtf8(value, last_accepted_);
  WipeWxString(value);
  if (fits) {
    UpdateCounter();
    SendTextEvent();
    return;
  }
  // Too long. The toolkit may still be inside its insertion when it reports
  // the change (a text pasted from another program into a multi-line field
  // arrives in the middle of the text buffer's insert signal, whose later
  // handlers go on with positions in the inserted text): the text must not
  // change under it, so the last accepted value goes back as soon as the
  // insertion has finished.
  wxTextCtrl* control = entry_ != nullptr ? entry_->VisibleControl() : text_;
  put_back_caret_ = control->GetInsertionPoint();
  if (put_back_pending_) return;
  put_back_pending_ = true;
  CallAfter(&RecordFieldCtrl::PutBackLastAccepted);
}

void RecordFieldCtrl::PutBackLastAccepted() {
  put_back_pending_ = false;
  wxString value = GetValue();
  const bool fits = RecordFieldValueFits(value);
  WipeWxString(value);
  // The program set a value meanwhile (a form emptied by a lock): it stays.
  if (fits) return;
  suppress_ = 1;
  // The caret goes back where the edit left it, or to the end of the
  // restored text when that is shorter (for a password field too).
  wxTextCtrl* control = entry_ != nullptr ? entry_->VisibleControl() : text_;
  wxString last = LastAcceptedValue();
  if (entry_ != nullptr) {
    entry_->ChangeValue(last);
  } else {
    text_->ChangeValue(last);
  }
  control->SetInsertionPoint(std::min(put_back_caret_, static_cast<long>(last.length())));
  WipeWxString(last);
  suppress_ = 0;
  wxBell();
  UpdateCounter();
  SendTextEvent();
}

void RecordFieldCtrl::SendTextEvent() {
  wxCommandEvent event(wxEVT_TEXT, GetId());
  event.SetEventObject(this);
  GetEventHandler()->ProcessEvent(event);
}
