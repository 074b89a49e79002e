/*
 * Implements the masked entry with two text controls, only one of them shown, and routes their
 * events through the panel. Typing in either control reaches OnText, which always announces
 * EVT_PASSWORD_VALUE_CHANGED and, unless quiet_ is set, sends wxEVT_TEXT as the panel's own event.
 * ChangeValue, Clear and ShowValue raise quiet_ around their writes and then restore its earlier
 * value, so a caller's own SetQuiet(true) outlasts them.
 */
#include "dialogs/password/password_entry.h"

#include <wx/bmpbuttn.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appservices/icons/icon_bundles.h"
#include "appservices/secret_text.h"

namespace {

constexpr int kEyeIconSize = 16;

}  // namespace

wxDEFINE_EVENT(EVT_PASSWORD_VALUE_CHANGED, wxCommandEvent);

PasswordEntry::PasswordEntry(wxWindow* parent, wxWindowID id, bool with_eye_button,
                             long extra_style)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER) {
  masked_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           extra_style | wxTE_PROCESS_ENTER | wxTE_PASSWORD);
  plain_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          extra_style | wxTE_PROCESS_ENTER);
  // The plain control starts hidden, matching shown_ at 0, so the masked control is the visible
  // one.
  plain_->Hide();
  KeepOffPrimarySelection(masked_);
  KeepOffPrimarySelection(plain_);

  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(masked_, 1, wxALIGN_CENTER_VERTICAL);
  sizer->Add(plain_, 1, wxALIGN_CENTER_VERTICAL);
  if (with_eye_button) {
    eye_ = new wxBitmapButton(this, wxID_ANY, GetSvgIconBundle("eye", kEyeIconSize));
    eye_->SetToolTip("Show the value");
    sizer->Add(eye_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(4));
    eye_->Bind(wxEVT_BUTTON, &PasswordEntry::OnToggleShow, this);
  }
  SetSizer(sizer);

  // Both controls are bound, because which one is shown changes with ShowValue.
  for (wxTextCtrl* control : {masked_, plain_}) {
    control->Bind(wxEVT_TEXT, &PasswordEntry::OnText, this);
    control->Bind(wxEVT_TEXT_ENTER, &PasswordEntry::OnTextEnter, this);
  }
}

PasswordEntry::~PasswordEntry() {
  // The controls go with the panel; their text is wiped first.
  quiet_ = 1;
  SetSecretText(masked_, wxString());
  SetSecretText(plain_, wxString());
}

wxString PasswordEntry::GetValue() const { return GetSecretText(VisibleControl()); }

void PasswordEntry::ChangeValue(const wxString& text) {
  const int was_quiet = quiet_;
  quiet_ = 1;
  SetSecretText(VisibleControl(), text);
  quiet_ = was_quiet;
  // The announcement comes after quiet_ is restored, so it is made whether or not the write
  // reached OnText.
  ValueChanged();
}

void PasswordEntry::Clear() {
  const int was_quiet = quiet_;
  quiet_ = 1;
  // Both controls are emptied, not just the shown one, so nothing stays in the hidden control
  // either.
  SetSecretText(masked_, wxString());
  SetSecretText(plain_, wxString());
  quiet_ = was_quiet;
  ValueChanged();
}

void PasswordEntry::ShowValue(bool show) {
  const int wanted = show ? 1 : 0;
  // Asking for the state already shown returns at once, so no value moves and no event is sent.
  if (wanted == shown_) return;
  wxTextCtrl* old_control = VisibleControl();
  wxString value = GetSecretText(old_control);

  const int was_quiet = quiet_;
  quiet_ = 1;
  shown_ = wanted;
  wxTextCtrl* new_control = VisibleControl();
  // The new control is filled before the old one is emptied. Afterwards only the shown control
  // holds the value.
  SetSecretText(new_control, value);
  SetSecretText(old_control, wxString());
  quiet_ = was_quiet;

  old_control->Hide();
  new_control->Show();
  if (eye_ != nullptr) {
    eye_->SetBitmap(GetSvgIconBundle(shown_ ? "eye_off" : "eye", kEyeIconSize), wxLEFT);
    eye_->SetToolTip(shown_ ? "Hide the value" : "Show the value");
  }
  Layout();
  // The local copy that carried the value across is wiped last.
  WipeWxString(value);
}

bool PasswordEntry::Enable(bool enable) {
  // The text controls and the eye button are switched one by one, besides the panel itself.
  masked_->Enable(enable);
  plain_->Enable(enable);
  if (eye_ != nullptr) eye_->Enable(enable);
  return wxPanel::Enable(enable);
}

void PasswordEntry::SetFocus() { VisibleControl()->SetFocus(); }

void PasswordEntry::ValueChanged() {
  wxCommandEvent event(EVT_PASSWORD_VALUE_CHANGED, GetId());
  event.SetEventObject(this);
  // StopPropagation keeps the event from travelling up to parent windows; only the entry's own
  // handlers see it.
  event.StopPropagation();
  GetEventHandler()->ProcessEvent(event);
}

void PasswordEntry::OnText(wxCommandEvent&) {
  // The control's own event stops here; the entry's takes its place.
  ValueChanged();
  // Worked example: during ChangeValue quiet_ is 1, so OnText announces the change but returns
  // before sending wxEVT_TEXT.
  if (quiet_) return;
  wxCommandEvent event(wxEVT_TEXT, GetId());
  event.SetEventObject(this);
  // The string is left empty, so the value never travels in the event; listeners read it with
  // GetValue.
  event.SetString(wxEmptyString);
  GetEventHandler()->ProcessEvent(event);
}

void PasswordEntry::OnTextEnter(wxCommandEvent& control_event) {
  wxCommandEvent event(wxEVT_TEXT_ENTER, GetId());
  event.SetEventObject(this);
  // When nobody takes the entry's Enter, the control's own event goes on,
  // and the text control then presses the dialog's default button, as
  // Enter does in any other field of the dialog.
  if (!GetEventHandler()->ProcessEvent(event)) control_event.Skip();
}

void PasswordEntry::OnToggleShow(wxCommandEvent&) {
  ShowValue(!shown_);
  // The eye button had the focus, so the focus moves to the control that is now shown.
  VisibleControl()->SetFocus();
}
