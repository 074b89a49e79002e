// The File menu's Open and New commands: the unlock dialog and the Create
// Database dialog, then the documents layer opens or creates the database
// in a new document window.
#include <wx/aui/auibook.h>
#include <wx/aui/tabmdi.h>
#include <wx/filefn.h>
#include <wx/textctrl.h>
#include <wx/stattext.h>

#include "appservices/app_settings.h"
#include "appservices/window_fit.h"
#include "appservices/command_hold.h"
#include "appservices/config_file.h"
#include "appservices/database_notes.h"
#include "appservices/settings_save.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/main_window_services.h"
#include "app/main_frame.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "document/open/create_database_file.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/users/db_auth.h"
#include "storage/program_message.h"

namespace {

// Goes to the documents folder and back to the folder of before when it
// ends, on every way out.
class DocumentFolderScope {
 public:
  DocumentFolderScope() : previous_(wxGetCwd()) {
    if (const AppSettings* settings = TheAppSettings()) {
      const wxString folder = wxString::FromUTF8(settings->DocumentDirectory.c_str());
      if (!folder.empty()) wxSetWorkingDirectory(folder);
    }
  }
  ~DocumentFolderScope() {
    if (!previous_.empty()) wxSetWorkingDirectory(previous_);
  }
  DocumentFolderScope(const DocumentFolderScope&) = delete;
  DocumentFolderScope& operator=(const DocumentFolderScope&) = delete;

 private:
  wxString previous_;
};

// After a New Database that did not end with a database: the credential
// the dialog left must not stay anywhere (the settings key buffer, or the
// current key when creation installed it there); the active document's key
// is installed again.
void ForgetNewDatabaseCredential() {
  AppSettings* settings = TheAppSettings();
  if (settings == nullptr) return;
  SecureBuffer& credential = settings->KeyBuffer();
  if (credential.length() > 0 && CurrentDatabaseKey() == credential) WipeCurrentDatabaseKey();
  credential.Clear(1);
  GetActiveDocument();
}

// Closes a new document whose users could not all be added.
void DropNewDocument(CryptDBDocument* document, CryptDBDocument* previous) {
  TheOpenDocumentList().SetCurrent(previous);
  if (IsOpenDocument(document)) document->Close(true);
}

// The program's icon on a document window: the whole bundle for the
// window, and the small picture on the document's tab, which would
// otherwise take the bundle's large default size and make the tab row tall.
void GiveAppIcon(wxAuiMDIParentFrame* frame, CryptDBDocument* document) {
  document->SetIcons(GetAppIconBundle());
  wxAuiNotebook* notebook = frame->GetNotebook();
  const int page = notebook != nullptr ? notebook->GetPageIndex(document) : wxNOT_FOUND;
  if (page != wxNOT_FOUND) notebook->SetPageBitmap(page, GetSvgIconBundle("app", 16, false));
}

}  // namespace

void MainFrame::OpenDatabase(const wxString& preset_path) {
  DocumentFolderScope folder;
  BuildReusedDialogs();
  if (unlock_dialog_ != nullptr) unlock_dialog_->Destroy();
  unlock_dialog_ = new UnlockDialog(this);
  UString path;
  if (!unlock_dialog_->Run(path, preset_path)) return;
  AppSettings* settings = TheAppSettings();
  if (settings == nullptr) return;
  // A lock that came while the unlock's last boxes were open (a
  // self-destruct note, the old-format warning) wiped the key: the lock
  // wins and nothing opens.
  if (settings->KeyBuffer().length() == 0) return;
  CryptDBDocument* document =
      OpenDocumentWindow(this, path.c_str(), settings->KeyBuffer(), unlock_dialog_->UnlockNote());
  if (document == nullptr) return;
  GiveAppIcon(this, document);
  ShowField0AfterOpening();
  // What the program could not say before it last ended: an import of this
  // database that closing the program stopped.
  if (DBDefinition* definition = document->Definition()) {
    ShowDatabaseNotes(this, definition->data_file_name.c_str());
  }
}

void MainFrame::OnOpenDatabase(wxCommandEvent&) { OpenDatabase(wxEmptyString); }

void MainFrame::OnNewDatabase(wxCommandEvent&) {
  DocumentFolderScope folder;
  NewDatabasePanel* dialog = NewDatabaseDialog();
  if (dialog == nullptr) return;
  dialog->NameField()->ChangeValue(wxEmptyString);
  dialog->MasterPassword()->Clear();
  dialog->Confirmation()->Clear();
  dialog->StatusLabel()->SetLabel(wxEmptyString);
  dialog->Accepted() = 0;
  dialog->UpdateSummary();
  dialog->NameField()->SetFocus();
  CentreWindow(dialog, this);
  dialog->ShowModal();
  dialog->Picker()->PollTimer().Stop();
  dialog->MasterPassword()->Clear();
  dialog->Confirmation()->Clear();
  if (dialog->Accepted() != 1) {
    ForgetNewDatabaseCredential();
    return;
  }
  dialog->Accepted() = 0;

  AppSettings* settings = TheAppSettings();
  if (settings == nullptr) return;
  // A lock while the dialog was open wiped the credential: nothing is made.
  if (settings->KeyBuffer().length() == 0) {
    ForgetNewDatabaseCredential();
    return;
  }
  CryptDBDocument* previous = TheOpenDocumentList().Current();
  const UString path = dialog->GetDatabasePath();
  const UString name = dialog->GetDatabaseName();
  // The creation turns the credential into the new database's key blob in
  // the document, the current key and the settings key buffer.
  CryptDBDocument* document = CreateDatabaseDocument(
      this, path.c_str(), wxString::FromUTF8(name.c_str()), settings->KeyBuffer());
  if (document == nullptr) {
    ForgetNewDatabaseCredential();
    return;
  }
  // Adding the users may show messages: the new document is held until it
  // is set up.
  CommandHold hold(document->HoldId());
  GiveAppIcon(this, document);
  ShowField0AfterOpening();

  NewDatabaseResult& result = dialog->Result();
  DBDefinition* definition = document->Definition();
  if (result.use_rsa_key == 1) {
    DBAuth auth(definition->DataFile());
    if (auth.AddRsaUser(definition->key, reinterpret_cast<const char*>(result.rsa_public_key),
                        result.rsa_public_key_length, result.rsa_username, nullptr) != 0) {
      ProgramMessage(this, "ERROR: Cannot add public RSA key ", auth.ErrorText());
      DropNewDocument(document, previous);
      return;
    }
  }
  if (result.use_smart_card == 1) {
    DBAuth auth(definition->DataFile());
    if (auth.AddSmartCardUser(result.card, false, definition->key, result.card_username) != 0) {
      ProgramMessage(this, "ERROR: Cannot add smart card cert ", auth.ErrorText());
      DropNewDocument(document, previous);
      return;
    }
    if (settings->SC_cert_id != UString(result.card.cert_id())) {
      settings->SC_cert_id = result.card.cert_id();
      SaveSetting("SC_cert_id", result.card.cert_id());
    }
  }
  document->Show();
}
