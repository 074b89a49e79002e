// GeneratePasswordDialog: makes a random password (GeneratePassword) of the
// chosen length, with or without symbols, shows it with a strength meter,
// copies it to the clipboard, and, when opened for a password field, puts
// it into that field. Made for one use and destroyed after ShowModal; the
// destructor empties the password text first, so no generated value stays
// in a control. GUI thread only.
#ifndef TULMORA_DIALOGS_PASSWORD_GENERATE_PASSWORD_DIALOG_H
#define TULMORA_DIALOGS_PASSWORD_GENERATE_PASSWORD_DIALOG_H

#include <wx/dialog.h>

class PasswordEntry;
class PasswordStrength;
class wxCheckBox;
class wxSpinCtrl;
class wxTextCtrl;

// Button ids.
constexpr int kGenerateButtonId = 6401;
constexpr int kCopyButtonId = 6402;
constexpr int kUsePasswordButtonId = 6403;

class GeneratePasswordDialog : public wxDialog {
 public:
  // target: the field that "Use Password" fills, or null (then the dialog
  // has no "Use Password" and its last button reads "Close").
  GeneratePasswordDialog(wxWindow* parent, PasswordEntry* target);
  ~GeneratePasswordDialog() override;

  // A new password from the current length and symbols choice, shown with
  // its strength; on failure the text is emptied and a message shown.
  void Generate();

  wxSpinCtrl* LengthControl() const { return length_; }
  wxCheckBox* SymbolsBox() const { return symbols_; }
  wxTextCtrl* PasswordControl() const { return password_; }
  PasswordStrength* Meter() const { return meter_; }

 private:
  void OnGenerate(wxCommandEvent& event);
  void OnCopy(wxCommandEvent& event);
  void OnUsePassword(wxCommandEvent& event);
  void OnOptionChanged(wxCommandEvent& event);

  wxSpinCtrl* length_ = nullptr;
  wxCheckBox* symbols_ = nullptr;
  wxTextCtrl* password_ = nullptr;
  PasswordStrength* meter_ = nullptr;
  PasswordEntry* target_ = nullptr;
};

#endif  // TULMORA_DIALOGS_PASSWORD_GENERATE_PASSWORD_DIALOG_H
