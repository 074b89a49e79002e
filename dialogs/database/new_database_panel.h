// NewDatabasePanel: the modal "Create Database" dialog, in which the user
// names a new database, picks its folder and ticks the ways to unlock it: a
// master password, a key file (only without a password), an RSA public key
// of a named user and a smart card of a named user.
//
// The main window makes it once, hidden, and shows it for every New
// Database command, which first empties the name field, both password
// entries and the status label and clears the accepted flag; each run
// starts with both password entries masked. The strength meter follows the
// master password, however its value is set or cleared. Create
// validates (ValidateNewDatabase, new_database_check.h); only a successful
// validation ends the dialog with wxID_OK and accepted = 1, with the
// credential in the settings key buffer and the users' key material in
// Result(). Cancel, Escape and the close box end it with accepted = 0.
// GUI thread only.
#ifndef TULMORA_DIALOGS_DATABASE_NEW_DATABASE_PANEL_H
#define TULMORA_DIALOGS_DATABASE_NEW_DATABASE_PANEL_H

#include <wx/dialog.h>

#include "dialogs/database/new_database_check.h"
#include "storage/ustring.h"

class PasswordEntry;
class PasswordStrength;
class SmartCardPicker;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxPanel;
class wxScrolledWindow;
class wxSizer;
class wxStaticText;
class wxTextCtrl;

// Window and button ids.
constexpr int kNewDatabaseDialogId = 730;
constexpr int kNewDatabaseBrowseFolderId = 731;
constexpr int kNewDatabaseBrowseKeyFileId = 732;
constexpr int kNewDatabaseBrowsePublicKeyId = 733;
constexpr int kNewDatabaseGenerateId = 734;

class NewDatabasePanel : public wxDialog {
 public:
  explicit NewDatabasePanel(wxWindow* parent);
  ~NewDatabasePanel() override;

  // The trimmed name in UTF-8, and folder + trimmed name (no extension; empty
  // for an empty name).
  UString GetDatabaseName() const;
  UString GetDatabasePath() const;

  // Runs the dialog modally, both password entries masked at the start.
  int ShowModal() override;

  // Checks every input; on success stores the results, puts the credential
  // into the settings key buffer and sets accepted. Problems go to the
  // status label or a box. A journal of an earlier database of the name
  // that lies in the folder is set aside only when the user says Yes to
  // the question about it (then the input is checked again); No leaves it
  // and makes nothing.
  bool Validate() override;
  // Brings the section states, the key file note, the strength meter, the
  // path label and the summary up to date.
  void UpdateSummary();

  // What the New Database command prepares and reads.
  int& Accepted() { return result_.accepted; }
  const NewDatabaseResult& Result() const { return result_; }
  NewDatabaseResult& Result() { return result_; }

  wxTextCtrl* NameField() const { return name_; }
  wxTextCtrl* FolderField() const { return folder_; }
  wxStaticText* PathLabel() const { return path_label_; }
  wxCheckBox* PasswordBox() const { return password_box_; }
  PasswordEntry* MasterPassword() const { return master_; }
  PasswordEntry* Confirmation() const { return confirm_; }
  PasswordStrength* Meter() const { return meter_; }
  wxCheckBox* KeyFileBox() const { return key_file_box_; }
  wxTextCtrl* KeyFileField() const { return key_file_; }
  wxStaticText* KeyFileNote() const { return key_file_note_; }
  wxCheckBox* RsaBox() const { return rsa_box_; }
  wxTextCtrl* RsaUsernameField() const { return rsa_user_; }
  wxTextCtrl* RsaKeyFileField() const { return rsa_key_; }
  wxCheckBox* CardBox() const { return card_box_; }
  SmartCardPicker* Picker() const { return picker_; }
  wxTextCtrl* CardUsernameField() const { return card_user_; }
  wxStaticText* SummaryLabel() const { return summary_; }
  wxStaticText* StatusLabel() const { return status_; }
  wxPanel* PasswordBody() const { return password_body_; }
  wxPanel* KeyFileBody() const { return key_file_body_; }
  wxPanel* RsaBody() const { return rsa_body_; }
  wxPanel* CardBody() const { return card_body_; }

 private:
  // Asks whether the journal the validation found (result_.stale_journal)
  // is to be set aside, and does so on Yes. Validate's result.
  bool SetAsideStaleJournal();

  wxPanel* AddMethodSection(wxWindow* parent, wxSizer* sizer, wxCheckBox** box,
                            const wxString& label, const char* icon, const wxString& hint);
  void SizeToDisplay();

  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnBrowseFolder(wxCommandEvent& event);
  void OnBrowseKeyFile(wxCommandEvent& event);
  void OnBrowsePublicKey(wxCommandEvent& event);
  void OnGeneratePassword(wxCommandEvent& event);
  void OnChange(wxCommandEvent& event);
  void OnCardSelection(wxCommandEvent& event);

  wxScrolledWindow* scroll_ = nullptr;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* folder_ = nullptr;
  wxStaticText* path_label_ = nullptr;
  wxCheckBox* password_box_ = nullptr;
  wxPanel* password_body_ = nullptr;
  PasswordEntry* master_ = nullptr;
  PasswordEntry* confirm_ = nullptr;
  PasswordStrength* meter_ = nullptr;
  wxCheckBox* key_file_box_ = nullptr;
  wxPanel* key_file_body_ = nullptr;
  wxTextCtrl* key_file_ = nullptr;
  wxStaticText* key_file_note_ = nullptr;
  wxCheckBox* rsa_box_ = nullptr;
  wxPanel* rsa_body_ = nullptr;
  wxTextCtrl* rsa_user_ = nullptr;
  wxTextCtrl* rsa_key_ = nullptr;
  wxCheckBox* card_box_ = nullptr;
  wxPanel* card_body_ = nullptr;
  SmartCardPicker* picker_ = nullptr;
  wxTextCtrl* card_user_ = nullptr;
  wxStaticText* summary_ = nullptr;
  wxStaticText* status_ = nullptr;
  int updating_ = 0;

  NewDatabaseResult result_;

  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_DATABASE_NEW_DATABASE_PANEL_H
