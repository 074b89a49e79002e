/*
 * Builds and runs the Add User dialog: a username field, a three-way method choice with one page
 * per method, an optional ML-KEM key row, a status line and the buttons. SelectMethod switches
 * pages and drives the smart card picker's poll timer, which runs only while the card page is
 * shown. On OK the controls are gathered into an AddUserInput, and ValidateAddUser fills the
 * AddUserResult the dialog keeps. The dialog ends with wxID_OK only when that check succeeds.
 * Cancel, Escape and the close box all clear the accepted flag and end or hide the dialog rather
 * than destroy it.
 */
#include "dialogs/database/adduser_panel.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "appservices/file_chooser.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "dialogs/database/file_row.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "storage/program_message.h"

wxBEGIN_EVENT_TABLE(AdduserPanel, wxDialog)
  EVT_CLOSE(AdduserPanel::OnClose)
  EVT_BUTTON(wxID_OK, AdduserPanel::OnOK)
  EVT_BUTTON(wxID_CANCEL, AdduserPanel::OnCancel)
  EVT_RADIOBOX(kAddUserMethodId, AdduserPanel::OnMethodChanged)
  EVT_BUTTON(kAddUserBrowsePublicKeyId, AdduserPanel::OnBrowsePublicKey)
  EVT_BUTTON(kAddUserBrowseMlKemKeyId, AdduserPanel::OnBrowseMlKemKey)
  EVT_BUTTON(kAddUserBrowseCertFileId, AdduserPanel::OnBrowseCertFile)
wxEND_EVENT_TABLE()

namespace {

// Returns an empty string when no settings exist.
wxString DocumentFolder() {
  const AppSettings* settings = TheAppSettings();
  return settings != nullptr ? wxString::FromUTF8(settings->DocumentDirectory.c_str()) : wxString();
}

// Returns the chosen path, or an empty string when the file dialog is cancelled; the callers then
// keep the field's old text.
wxString ChooseFile(wxWindow* parent, const wxString& message, const wxString& wildcard) {
  FileChooser dialog(parent, message, DocumentFolder(), wxEmptyString, wildcard,
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

constexpr char kPemWildcard[] = "PEM files (*.pem)|*.pem|All files|*";

}  // namespace

AdduserPanel::AdduserPanel(wxWindow* parent)
    : wxDialog(parent, kAddUserDialogId, "Add User", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  const int gap = FromDIP(12);
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* intro = new wxBoxSizer(wxHORIZONTAL);
  intro->Add(new wxStaticBitmap(this, wxID_ANY, GetSvgIconBundle("users", 32)), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(10));
  intro->Add(MakeSecondaryLabel(this,
                                "The user can then open this database with their own private RSA "
                                "key or smart card. Only the public key is read, no PIN is needed.",
                                420),
             1, wxALIGN_CENTER_VERTICAL);
  top->Add(intro, 0, wxEXPAND | wxALL, gap);

  auto* user_row = new wxBoxSizer(wxHORIZONTAL);
  user_row->Add(new wxStaticText(this, wxID_ANY, "Username"), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
  username_ = new wxTextCtrl(this, wxID_ANY);
  user_row->Add(username_, 1, wxALIGN_CENTER_VERTICAL);
  top->Add(user_row, 0, wxEXPAND | wxLEFT | wxRIGHT, gap);

  const wxString methods[] = {"RSA public key", "Smart card in the reader",
                              "Exported smart card cert"};
  method_choice_ = new wxRadioBox(this, kAddUserMethodId, "Add with", wxDefaultPosition,
                                  wxDefaultSize, 3, methods, 3, wxRA_SPECIFY_COLS);
  top->Add(method_choice_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

  auto make_page = [this]() {
    return new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxBORDER_NONE);
  };
  rsa_page_ = make_page();
  {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(rsa_page_, wxID_ANY, "Public key file (PEM)"), 0, wxBOTTOM,
               FromDIP(3));
    sizer->Add(MakeFileRow(rsa_page_, &rsa_key_, nullptr, kAddUserBrowsePublicKeyId,
                           wxEmptyString),
               0, wxEXPAND);
    rsa_page_->SetSizer(sizer);
  }
  card_page_ = make_page();
  {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    picker_ = new SmartCardPicker(card_page_, wxID_ANY);
    sizer->Add(picker_, 1, wxEXPAND);
    card_page_->SetSizer(sizer);
  }
  cert_page_ = make_page();
  {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(cert_page_, wxID_ANY,
                                "Cert file exported from the card (PEM, .cer or .crt)"),
               0, wxBOTTOM, FromDIP(3));
    sizer->Add(MakeFileRow(cert_page_, &cert_file_, nullptr, kAddUserBrowseCertFileId,
                           wxEmptyString),
               0, wxEXPAND);
    cert_page_->SetSizer(sizer);
  }
  // All three pages sit in the sizer at once, each one stretching, and they start hidden; a hidden
  // window takes no room, so only the page SelectMethod shows gets the space.
  for (wxPanel* page : {rsa_page_, card_page_, cert_page_}) {
    top->Add(page, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
    page->Hide();
  }

  auto* mlkem = new wxBoxSizer(wxVERTICAL);
  mlkem->Add(new wxStaticText(this, wxID_ANY,
                              "ML-KEM-1024 public key of the user (quantum-resistant user, "
                              "optional)"),
             0, wxBOTTOM, FromDIP(3));
  mlkem->Add(MakeFileRow(this, &mlkem_key_, nullptr, kAddUserBrowseMlKemKeyId, wxEmptyString), 0,
             wxEXPAND);
  mlkem->Add(MakeSecondaryLabel(this,
                                "With an ML-KEM key the user needs both the RSA key or smart card "
                                "and the ML-KEM key to open the database. Make the key with "
                                "tlmr_auth_tool --generate-pq-key or vosket --generate-pq-key.",
                                460),
             0, wxTOP, FromDIP(4));
  top->Add(mlkem, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);

  status_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  status_->SetForegroundColour(WarningTextColour());
  top->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(6));

  auto* buttons = new wxStdDialogButtonSizer();
  auto* add = new wxButton(this, wxID_OK, "Add User");
  add->SetDefault();
  buttons->AddButton(add);
  buttons->AddButton(new wxButton(this, wxID_CANCEL));
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, gap);
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);

  // The dialog starts on the RSA page, and the picker's timer is stopped because the card page is
  // not shown.
  method_ = kAddUserRsaKey;
  method_choice_->SetSelection(0);
  rsa_page_->Show();
  picker_->PollTimer().Stop();
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown);
}

// Stops the picker's timer again, whichever page was shown last.
AdduserPanel::~AdduserPanel() { picker_->PollTimer().Stop(); }

void AdduserPanel::SelectMethod(int m) {
  // An index out of range, such as -1 when the radio box has no selection, falls back to the RSA
  // method.
  if (m < kAddUserRsaKey || m > kAddUserCertFile) m = kAddUserRsaKey;
  method_ = m;
  method_choice_->SetSelection(m);
  rsa_page_->Show(m == kAddUserRsaKey);
  card_page_->Show(m == kAddUserSmartCard);
  cert_page_->Show(m == kAddUserCertFile);
  // On the card page the picker rescans once and then polls every kSmartCardPollMs; leaving that
  // page stops the polling.
  if (m == kAddUserSmartCard) {
    picker_->Rescan(false);
    picker_->PollTimer().Start(kSmartCardPollMs);
  } else {
    picker_->PollTimer().Stop();
  }
  // The dialog is fitted after the pages change, since the card page and the file pages need
  // different heights.
  FitWindowToContent(this);
}

bool AdduserPanel::Validate() {
  // The status line is emptied first, so an earlier problem does not stay beside a new result.
  status_->SetLabel(wxEmptyString);
  AddUserInput in;
  in.method = method_;
  in.username = username_->GetValue();
  in.mlkem_key_path = mlkem_key_->GetValue();
  in.rsa_key_path = rsa_key_->GetValue();
  // card_chosen is true only when the picker reports 0; the slot and cert it filled are passed in
  // any case, and ValidateAddUser refuses the card method when card_chosen is false.
  in.card_chosen = picker_->GetSelection(in.card_slot, in.card_cert) == 0;
  in.card_module_path = picker_->ModulePath();
  in.cert_file_path = cert_file_->GetValue();
  // Without settings, the engine path and engine id stay empty.
  if (const AppSettings* settings = TheAppSettings()) {
    in.engine_path = settings->SC_enginePath;
    in.engine_id = settings->SC_engine_ID;
  }
  if (ValidateAddUser(in, result_)) return true;
  // A box problem, such as an unreadable key or cert file, opens a message; a short problem goes
  // to the status line, and Layout lets the label take its new size.
  if (result_.message_in_box) {
    ProgramMessage(this, result_.message.utf8_str().data());
  } else {
    status_->SetLabel(result_.message);
    Layout();
  }
  return false;
}

void AdduserPanel::Cancel() {
  // accepted is cleared so the Add User command, which reads Accepted() afterwards, finds no user
  // to add; a modeless dialog is hidden, because the main window keeps it and uses it again.
  result_.accepted = 0;
  if (IsModal()) EndModal(wxID_CANCEL);
  else Hide();
}

// The close box cancels like the Cancel button and Escape; the window is neither destroyed nor
// skipped to the default handler.
void AdduserPanel::OnClose(wxCloseEvent&) { Cancel(); }

void AdduserPanel::OnCancel(wxCommandEvent&) { Cancel(); }

void AdduserPanel::OnOK(wxCommandEvent&) {
  // After a failed check the dialog stays open so the user can correct the input.
  if (Validate()) EndModal(wxID_OK);
}

void AdduserPanel::OnMethodChanged(wxCommandEvent&) {
  // The status line is emptied because its message belonged to the previous method.
  status_->SetLabel(wxEmptyString);
  SelectMethod(method_choice_->GetSelection());
}

void AdduserPanel::OnBrowsePublicKey(wxCommandEvent&) {
  const wxString path = ChooseFile(this, "RSA public key file", kPemWildcard);
  if (!path.empty()) rsa_key_->SetValue(path);
}

void AdduserPanel::OnBrowseMlKemKey(wxCommandEvent&) {
  const wxString path = ChooseFile(this, "ML-KEM-1024 public key file", kPemWildcard);
  if (!path.empty()) mlkem_key_->SetValue(path);
}

void AdduserPanel::OnBrowseCertFile(wxCommandEvent&) {
  const wxString path =
      ChooseFile(this, "Smart card exported cert file",
                 "Cert files (*.pem;*.cer;*.crt)|*.pem;*.cer;*.crt|All files|*");
  if (!path.empty()) cert_file_->SetValue(path);
}
