// AdduserPanel: the modal "Add User" dialog, through which the user of an
// open database grants a further person access by that person's RSA public
// key, by a smart card in the reader or by a certificate exported from a
// smart card, optionally with an ML-KEM-1024 public key (a hybrid user who
// needs both keys). Only public keys are read; no PIN is asked.
//
// The main window makes it once, hidden. Before each use the Add User
// command clears the accepted flag, the status label, the username, RSA key
// file and cert file fields, calls SelectMethod(Method()), centres the
// dialog and focuses the username field; afterwards it stops the picker's
// poll timer and, when Accepted() is 1, reads Result() (add_user_check.h).
// GUI thread only.
#ifndef TULMORA_DIALOGS_DATABASE_ADDUSER_PANEL_H
#define TULMORA_DIALOGS_DATABASE_ADDUSER_PANEL_H

#include <wx/dialog.h>

#include "dialogs/database/add_user_check.h"

class SmartCardPicker;
class wxPanel;
class wxRadioBox;
class wxStaticText;
class wxTextCtrl;

// Window and control ids.
constexpr int kAddUserDialogId = 760;
constexpr int kAddUserMethodId = 761;
constexpr int kAddUserBrowsePublicKeyId = 762;
constexpr int kAddUserBrowseCertFileId = 763;
constexpr int kAddUserBrowseMlKemKeyId = 764;

class AdduserPanel : public wxDialog {
 public:
  explicit AdduserPanel(wxWindow* parent);
  ~AdduserPanel() override;

  // Checks the inputs; on success stores the results and sets accepted.
  bool Validate() override;
  // Shows the page of method m (0 RSA key, 1 card in the reader, 2 exported
  // cert), starts (m = 1) or stops the picker's rescans, and fits the
  // dialog without making it narrower.
  void SelectMethod(int m);

  int Method() const { return method_; }
  int& Accepted() { return result_.accepted; }
  const AddUserResult& Result() const { return result_; }
  AddUserResult& Result() { return result_; }

  wxRadioBox* MethodChoice() const { return method_choice_; }
  wxTextCtrl* UsernameField() const { return username_; }
  wxPanel* RsaPage() const { return rsa_page_; }
  wxPanel* CardPage() const { return card_page_; }
  wxPanel* CertPage() const { return cert_page_; }
  wxTextCtrl* RsaKeyFileField() const { return rsa_key_; }
  wxTextCtrl* MlKemKeyFileField() const { return mlkem_key_; }
  SmartCardPicker* Picker() const { return picker_; }
  wxTextCtrl* CertFileField() const { return cert_file_; }
  wxStaticText* StatusLabel() const { return status_; }

 private:
  void OnClose(wxCloseEvent& event);
  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnMethodChanged(wxCommandEvent& event);
  void OnBrowsePublicKey(wxCommandEvent& event);
  void OnBrowseMlKemKey(wxCommandEvent& event);
  void OnBrowseCertFile(wxCommandEvent& event);
  void Cancel();

  wxRadioBox* method_choice_ = nullptr;
  wxTextCtrl* username_ = nullptr;
  wxPanel* rsa_page_ = nullptr;
  wxPanel* card_page_ = nullptr;
  wxPanel* cert_page_ = nullptr;
  wxTextCtrl* rsa_key_ = nullptr;
  wxTextCtrl* mlkem_key_ = nullptr;
  SmartCardPicker* picker_ = nullptr;
  wxTextCtrl* cert_file_ = nullptr;
  wxStaticText* status_ = nullptr;
  int method_ = kAddUserRsaKey;

  AddUserResult result_;

  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_DATABASE_ADDUSER_PANEL_H
