// The main window's Users commands: Remove User and List Users.
//
// A command that asks the user something after it took its document holds
// the document (CommandHold) until it is done with it, so that a lock asked
// for meanwhile (File > Lock, the automatic lock, Exit) waits for it.
#include <wx/arrstr.h>
#include <wx/choicdlg.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "app/base/command_hold.h"
#include "app/base/icons/icon_bundles.h"
#include "app/base/status_frame.h"
#include "app/main_frame.h"
#include "app/security/user_admin.h"
#include "document/log/access_event.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"
#include "securedb/users/db_auth.h"
#include "storage/program_message.h"

namespace {

constexpr char kNoDatabase[] = "No database is currently open\n";
constexpr char kNoUsers[] = "No authorized RSA or smartcard users found in encrypted DB file";

CryptDBDocument* CheckedDocument(int records, int write) {
  if (!CheckOpenDatabase(records, write)) return nullptr;
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->Definition() == nullptr ||
      document->Definition()->DataFile() == nullptr) {
    ProgramMessage(nullptr, kNoDatabase, " ", " ");
    return nullptr;
  }
  return document;
}

}  // namespace

void MainFrame::OnListUsers(wxCommandEvent&) {
  CryptDBDocument* document = CheckedDocument(1, 1);
  if (document == nullptr) return;
  if (status_text_ != nullptr) status_text_->Clear();
  if (status_frame_ != nullptr) status_frame_->Show(true);
  StatusOut() << "Checking database file for authorized users\n";
  DBAuth auth(document->Definition()->DataFile());
  if (auth.ReadUsers() != 0) {
    StatusOut() << "ERROR: " << auth.ErrorText() << "\n";
    return;
  }
  StatusOut() << ListUsersText(auth);
}

void MainFrame::OnRemoveUser(wxCommandEvent&) {
  CryptDBDocument* document = CheckedDocument(1, 1);
  if (document == nullptr) return;
  DBDefinition* definition = document->Definition();
  CommandHold hold(document->HoldId());
  DBAuth auth(definition->DataFile());
  SetStatusField0("Checking database file for authorized users...");
  if (auth.ReadUsers() != 0) {
    ProgramMessage(this, auth.ErrorText(), " ", " ");
    return;
  }
  const std::vector<RemoveUserChoice> choices = RemoveUserChoices(auth.users);
  if (choices.empty()) {
    ProgramMessage(this, kNoUsers, " ", " ");
    return;
  }

  wxArrayString texts;
  for (const RemoveUserChoice& choice : choices) texts.Add(wxString::FromUTF8(choice.text.c_str()));
  UString name;
  {
    wxSingleChoiceDialog dialog(this, kRemoveUserPrompt, "Remove User", texts, nullptr,
                                wxCHOICEDLG_STYLE | wxRESIZE_BORDER);
    dialog.SetIcons(GetAppIconBundle());
    if (dialog.ShowModal() != wxID_OK) return;
    const int selection = dialog.GetSelection();
    if (selection < 0 || selection >= static_cast<int>(choices.size())) return;
    name = choices[static_cast<size_t>(selection)].name;
  }

  const AccessBlockCounts counts = CountAccessBlocks(auth.users, name);
  if (counts.of_user == 0) {
    ProgramMessage(this, (std::string("User ") + name.c_str() +
                          " has no RSA key or smart card access to this database")
                             .c_str(),
                   " ", " ");
    return;
  }
  // How this document was unlocked, not how the last unlock of any database
  // went.
  if (LastUserRemovalRefused(counts, document->unlock_method)) {
    ProgramMessage(this, LastUserRefusalText(name).c_str(), nullptr, nullptr);
    LogDocumentEvent(document, "remove-user", UString(), 0, "refused, last user");
    return;
  }
  if (!ConfirmUndoHistoryClear(document, "Removing a user")) return;

  document->InstallKey();
  UString error;
  if (DBAuth::RemoveUser(definition->DataFile(), definition->key, 0, name, error) != 0) {
    ProgramMessage(this, (std::string("ERROR: User ") + name.c_str() + " was not removed\n" +
                          error.c_str())
                             .c_str(),
                   " ", " ");
    LogDocumentEvent(document, "remove-user", UString(), 0, name.c_str());
    return;
  }
  definition->ClearMacOutOfDate();
  LogDocumentEvent(document, "remove-user", UString(), 1, name.c_str());
  ProgramMessage(this, UserRemovedText(name, definition->data_file_name.c_str()).c_str(), nullptr,
                 nullptr);
}
