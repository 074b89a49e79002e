// UnlockDialog: the modal "Unlock Database" dialog, in which the user names
// the database file and chooses one way to unlock it: a password, a
// symmetric key file, a private RSA key (optionally with an ML-KEM-1024
// private key) or a smart card (optionally with an ML-KEM-1024 private
// key).
//
// The dialog collects the choice and the secrets; it does not unlock by
// itself. Its Unlock button (and Enter in any field) runs TryUnlock, which
// hands what was entered to the documents layer's unlock
// (TryUnlockDatabase) and shows what comes back: messages in the status
// label, secret entries emptied, and on success the accepted flag, the
// database path and the unlock note. Whenever the chosen database has
// self-destruct on, a line above the status label says, before the first
// try, after how many more failed opens it destroys itself. A message of
// any length grows the dialog; none hides the fields. The next time the
// same database is chosen the method and its details are preset from the
// recent-files list.
//
// The main window makes a new dialog for every Open command and calls Run.
// Secret entries are empty whenever Run starts or ends and after every
// change of method; the destructor empties them too. GUI thread only.
#ifndef TULMORA_DIALOGS_DATABASE_UNLOCK_DIALOG_H
#define TULMORA_DIALOGS_DATABASE_UNLOCK_DIALOG_H

#include <wx/dialog.h>
#include <wx/string.h>

#include "dialogs/database/unlock_presets.h"
#include "storage/ustring.h"

class PasswordEntry;
class SmartCardPicker;
class wxCollapsiblePane;
class wxCollapsiblePaneEvent;
class wxComboBox;
class wxDPIChangedEvent;
class wxPanel;
class wxRadioBox;
class wxStaticText;
class wxTextCtrl;
class wxUpdateUIEvent;

// Control ids.
constexpr int kUnlockDatabaseComboId = 6201;
constexpr int kUnlockBrowseDatabaseId = 6202;
constexpr int kUnlockMethodId = 6203;
constexpr int kUnlockBrowseKeyFileId = 6204;
constexpr int kUnlockBrowsePrivateKeyId = 6205;
constexpr int kUnlockBrowseModuleId = 6206;
constexpr int kUnlockPickerId = 6207;
constexpr int kUnlockBrowseRsaMlKemId = 6208;
constexpr int kUnlockBrowseCardMlKemId = 6209;
// Longest PIN the entry takes.
constexpr int kUnlockPinMaxLength = 31;

class UnlockDialog : public wxDialog {
 public:
  explicit UnlockDialog(wxWindow* parent);
  ~UnlockDialog() override;

  // Runs the dialog modally, preset with preset_path (else the most recent
  // database). True when a database was unlocked; path_out then holds its
  // data file path (UTF-8, ".ehd"). The unlock note stays readable.
  bool Run(UString& path_out, const wxString& preset_path);

  // Shows method m's page and prepares it (the smart card page reads the
  // database's card users and rescans the cards). With take_focus the
  // method's first field to fill gets the focus; without, the focus stays
  // where it is (a path being typed in the combo).
  void ShowMethodFields(int m, bool take_focus = true);
  // Presets the method and its fields from the combo text's recent entry;
  // take_focus as for ShowMethodFields.
  void ApplyRecentFileEntry(bool take_focus = true);
  // Empties every secret entry without change events.
  void WipeSecrets();
  // Tries the chosen credential (the Unlock button): true when the database
  // was unlocked.
  bool TryUnlock();
  // The PIN label and the PIN entry's state after a change of the card
  // choice.
  void UpdatePinLabel();

  int Method() const { return method_; }
  int Accepted() const { return accepted_; }
  const UString& DatabasePath() const { return database_path_; }
  const wxString& UnlockNote() const { return unlock_note_; }

  wxComboBox* DatabaseCombo() const { return combo_; }
  wxRadioBox* MethodRadio() const { return radio_; }
  wxPanel* Page(int m) const { return pages_[m]; }
  PasswordEntry* Password() const { return password_; }
  wxTextCtrl* KeyFileField() const { return key_file_; }
  wxTextCtrl* RsaUserField() const { return rsa_user_; }
  wxTextCtrl* PrivateKeyField() const { return private_key_; }
  PasswordEntry* KeyPassphrase() const { return key_passphrase_; }
  wxTextCtrl* RsaMlKemField() const { return rsa_mlkem_; }
  PasswordEntry* RsaMlKemPassphrase() const { return rsa_mlkem_passphrase_; }
  SmartCardPicker* Picker() const { return picker_; }
  wxStaticText* PinLabel() const { return pin_label_; }
  PasswordEntry* Pin() const { return pin_; }
  wxTextCtrl* CardMlKemField() const { return card_mlkem_; }
  PasswordEntry* CardMlKemPassphrase() const { return card_mlkem_passphrase_; }
  wxCollapsiblePane* AdvancedPane() const { return advanced_; }
  wxTextCtrl* CardUserField() const { return card_user_; }
  wxTextCtrl* CertIdField() const { return cert_id_; }
  wxTextCtrl* ModuleField() const { return module_; }
  wxStaticText* StatusLabel() const { return status_; }
  // What self-destruct will do to the chosen database (SelfDestructNotice),
  // and the real file a link of the user's own at the chosen name leads to,
  // said before any credential is tried; hidden when it says nothing.
  wxStaticText* SelfDestructLabel() const { return self_destruct_; }
  // Reads the chosen database's self-destruct state again into that label.
  void UpdateSelfDestructNotice();

 private:
  // Shows text in the status label; the dialog grows to show it whole.
  void SetStatus(const wxString& text);
  // Sets a wrapped message label, shown only when it has text.
  void SetMessage(wxStaticText* label, const wxString& text);

  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnBrowseDatabase(wxCommandEvent& event);
  void OnBrowseKeyFile(wxCommandEvent& event);
  void OnBrowsePrivateKey(wxCommandEvent& event);
  void OnBrowseModule(wxCommandEvent& event);
  void OnBrowseMlKemKey(wxCommandEvent& event);
  void OnMethodChanged(wxCommandEvent& event);
  void OnDatabasePathChanged(wxCommandEvent& event);
  void OnUpdateOK(wxUpdateUIEvent& event);
  void OnDpiChanged(wxDPIChangedEvent& event);
  void OnCardSelection(wxCommandEvent& event);
  void OnAdvancedToggled(wxCollapsiblePaneEvent& event);
  void Cancel();

  wxComboBox* combo_ = nullptr;
  wxRadioBox* radio_ = nullptr;
  wxPanel* pages_[4] = {nullptr, nullptr, nullptr, nullptr};
  PasswordEntry* password_ = nullptr;
  wxTextCtrl* key_file_ = nullptr;
  wxTextCtrl* rsa_user_ = nullptr;
  wxTextCtrl* private_key_ = nullptr;
  PasswordEntry* key_passphrase_ = nullptr;
  wxTextCtrl* rsa_mlkem_ = nullptr;
  PasswordEntry* rsa_mlkem_passphrase_ = nullptr;
  SmartCardPicker* picker_ = nullptr;
  wxStaticText* pin_label_ = nullptr;
  PasswordEntry* pin_ = nullptr;
  wxStaticText* pin_note_ = nullptr;
  wxTextCtrl* card_mlkem_ = nullptr;
  PasswordEntry* card_mlkem_passphrase_ = nullptr;
  wxCollapsiblePane* advanced_ = nullptr;
  wxTextCtrl* card_user_ = nullptr;
  wxTextCtrl* cert_id_ = nullptr;
  wxTextCtrl* module_ = nullptr;
  wxStaticText* self_destruct_ = nullptr;
  wxStaticText* status_ = nullptr;

  UString database_path_;
  int accepted_ = 0;
  int method_ = kUnlockWithPassword;
  wxString unlock_note_;

  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_DATABASE_UNLOCK_DIALOG_H
