/*
 * Builds the generate-password dialog and keeps its read-only field filled with a fresh password.
 * The constructor lays out the length spinner, the symbols box, the field and the strength meter,
 * binds the buttons and option changes, and generates a first password before the dialog is shown.
 * Generate fills the field and the meter, then wipes the UString and the temporary wxString. Copy
 * and Use Password read the field into a local string, hand it on and wipe that copy; Use Password
 * also empties the field before it ends the modal loop.
 */
#include "dialogs/password/generate_password_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/icons/icon_bundles.h"
#include "appservices/secret_text.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_generator.h"
#include "dialogs/password/password_strength.h"
#include "document/clipboard/clipboard_commands.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"
#include "storage/ustring.h"

namespace {

// The initial length must lie within kMinPasswordLength to kMaxPasswordLength (8 to 256), or the
// spinner would not start at it.
constexpr int kInitialLength = 20;

wxButton* MakeIconButton(wxWindow* parent, int id, const wxString& label, const char* icon) {
  auto* button = new wxButton(parent, id, label);
  button->SetBitmap(GetSvgIconBundle(icon, 16), wxLEFT);
  return button;
}

}  // namespace

GeneratePasswordDialog::GeneratePasswordDialog(wxWindow* parent, PasswordEntry* target)
    : wxDialog(parent, wxID_ANY, "Generate Password", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      target_(target) {
  SetIcons(wxIconBundle());
  auto* top = new wxBoxSizer(wxVERTICAL);

  // Two columns, with column 1 growable, so the field and the meter stretch when the dialog is
  // resized.
  auto* grid = new wxFlexGridSizer(2, FromDIP(6), FromDIP(8));
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, "Length"), 0, wxALIGN_CENTER_VERTICAL);
  length_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxSP_ARROW_KEYS, kMinPasswordLength, kMaxPasswordLength, kInitialLength);
  grid->Add(length_);
  // The empty label cell keeps the checkbox in the value column; the spacer before the meter does
  // the same.
  grid->AddSpacer(0);
  symbols_ = new wxCheckBox(this, wxID_ANY, "Use punctuation and symbols");
  grid->Add(symbols_);
  grid->Add(new wxStaticText(this, wxID_ANY, "Password"), 0, wxALIGN_CENTER_VERTICAL);
  password_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY);
  password_->SetFont(MakeMonospaceFont());
  password_->SetMinSize(wxSize(FromDIP(320), -1));
  // The generated password is kept out of the X11 PRIMARY selection, as in PasswordEntry.
  KeepOffPrimarySelection(password_);
  grid->Add(password_, 0, wxEXPAND);
  grid->AddSpacer(0);
  meter_ = new PasswordStrength(this);
  grid->Add(meter_, 0, wxEXPAND);
  top->Add(grid, 1, wxEXPAND | wxALL, FromDIP(10));

  top->Add(MakeSecondaryLabel(this,
                              "Made with the program's cryptographic random number generator, "
                              "every character kind is used at least once.",
                              380),
           0, wxLEFT | wxRIGHT, FromDIP(10));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(MakeIconButton(this, kGenerateButtonId, "Generate", "generate"));
  buttons->Add(MakeIconButton(this, kCopyButtonId, "Copy", "copy"), 0, wxLEFT, FromDIP(6));
  buttons->AddStretchSpacer();
  // Use Password exists only with a target. As default button it takes Enter, so Enter puts the
  // password into the field.
  if (target_ != nullptr) {
    auto* use = new wxButton(this, kUsePasswordButtonId, "Use Password");
    use->SetDefault();
    buttons->Add(use, 0, wxLEFT, FromDIP(6));
  }
  // Without a target nothing is handed over, so the cancel button reads "Close". Both labels share
  // wxID_CANCEL.
  buttons->Add(new wxButton(this, wxID_CANCEL, target_ != nullptr ? "Cancel" : "Close"), 0,
               wxLEFT, FromDIP(6));
  top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(10));

  // Escape acts as the Cancel or Close button and ends the modal loop without filling the target.
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown);

  Bind(wxEVT_BUTTON, &GeneratePasswordDialog::OnGenerate, this, kGenerateButtonId);
  Bind(wxEVT_BUTTON, &GeneratePasswordDialog::OnCopy, this, kCopyButtonId);
  Bind(wxEVT_BUTTON, &GeneratePasswordDialog::OnUsePassword, this, kUsePasswordButtonId);
  length_->Bind(wxEVT_SPINCTRL, &GeneratePasswordDialog::OnOptionChanged, this);
  symbols_->Bind(wxEVT_CHECKBOX, &GeneratePasswordDialog::OnOptionChanged, this);

  // The first password is made before the dialog is shown, so the field never opens empty.
  Generate();
  CentreWindow(this, GetParent());
}

// The field's text is overwritten through SetSecretText before the controls are destroyed.
GeneratePasswordDialog::~GeneratePasswordDialog() { SetSecretText(password_, wxString()); }

void GeneratePasswordDialog::Generate() {
  UString generated;
  if (GeneratePassword(length_->GetValue(), symbols_->GetValue(), generated) != 0) {
    // After a failure out may still hold the last try, so it is wiped, and the field and meter are
    // emptied so that no old password stays shown.
    generated.Clear(1);
    SetSecretText(password_, wxString());
    meter_->Update(wxEmptyString);
    ProgramMessage(this, "Cannot generate a password", " ", " ");
    return;
  }
  // generated is wiped as soon as it is decoded. The decoded copy is wiped only after both the
  // field and the meter have received it.
  wxString text = DecodeStoredText(generated.c_str(), generated.length());
  generated.Clear(1);
  SetSecretText(password_, text);
  meter_->Update(text);
  WipeWxString(text);
}

void GeneratePasswordDialog::OnGenerate(wxCommandEvent&) { Generate(); }

void GeneratePasswordDialog::OnOptionChanged(wxCommandEvent&) { Generate(); }

void GeneratePasswordDialog::OnCopy(wxCommandEvent&) {
  // The main window's copy: the clipboard, never PRIMARY, cleared after
  // the set time.
  wxString text = GetSecretText(password_);
  CopyToClipboard(text);
  // The local copy read from the field is wiped once the clipboard has it.
  WipeWxString(text);
}

void GeneratePasswordDialog::OnUsePassword(wxCommandEvent&) {
  if (target_ != nullptr) {
    wxString text = GetSecretText(password_);
    // ChangeValue puts the text into the target without a wxEVT_TEXT. It still raises
    // EVT_PASSWORD_VALUE_CHANGED, so a meter following the target shows the new value.
    target_->ChangeValue(text);
    WipeWxString(text);
  }
  // The field is emptied on this path even without a target, before EndModal returns wxID_OK.
  SetSecretText(password_, wxString());
  EndModal(wxID_OK);
}
