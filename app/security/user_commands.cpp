// The main window's Users commands: Add User, Remove User and List Users.
//
// A command that asks the user something after it took its document holds
// the document (CommandHold) until it is done with it, so that a lock asked
// for meanwhile (File > Lock, the automatic lock, Exit) waits for it.
#include <wx/arrstr.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appservices/command_hold.h"
#include "appservices/window_fit.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/status_frame.h"
#include "app/main_frame.h"
#include "app/security/user_admin.h"
#include "dialogs/database/adduser_panel.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "document/log/access_event.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"
#include "securedb/users/db_auth.h"
#include "storage/program_message.h"

namespace {

// Shown by CheckedDocument when the open-database check passes but the active document has no
// definition or data file.
constexpr char kNoDatabase[] = "No database is currently open\n";
constexpr char kNoUsers[] = "No authorized RSA or smartcard users found in encrypted DB file";

// Gives the active document only when CheckOpenDatabase(records, write) passes and the document
// has both a definition and a data file. When either of those two is missing, it reports
// kNoDatabase itself and returns null. Each Users command calls it with (1, 1).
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

void MainFrame::OnAddUser(wxCommandEvent&) {
  CryptDBDocument* document = CheckedDocument(1, 1);
  if (document == nullptr || AddUserDialog() == nullptr) return;
  DBDefinition* definition = document->Definition();
  // The hold lasts until the handler returns on any path, so a lock asked for while the dialog is
  // open waits for it.
  CommandHold hold(document->HoldId());

  AdduserPanel* dialog = add_user_;
  // The dialog object is reused, so its accept flag and fields are reset before each showing. Only
  // an Accepted value of exactly 1 goes on past the modal loop.
  dialog->Accepted() = 0;
  dialog->StatusLabel()->SetLabel(wxEmptyString);
  dialog->UsernameField()->ChangeValue(wxEmptyString);
  dialog->RsaKeyFileField()->ChangeValue(wxEmptyString);
  dialog->CertFileField()->ChangeValue(wxEmptyString);
  // Applies the method the dialog already holds, so that its controls match it after the fields
  // were cleared.
  dialog->SelectMethod(dialog->Method());
  CentreWindow(dialog, this);
  dialog->UsernameField()->SetFocus();
  dialog->ShowModal();
  // The smart card picker's poll timer is stopped however the dialog closed, so it does not keep
  // running while the dialog is hidden.
  dialog->Picker()->PollTimer().Stop();
  if (dialog->Accepted() != 1) return;
  // When the user declines to clear the undo history, nothing in the file is changed.
  if (!ConfirmUndoHistoryClear(document, "Adding a user")) return;

  AddUserResult& result = dialog->Result();
  // The document's key is installed before the user block is written. OnRemoveUser does the same
  // before its removal.
  document->InstallKey();
  DBAuth auth(definition->DataFile());
  auth.mlkem_public_key_file = result.mlkem_key_file;
  // Hybrid only changes the success text: an ML-KEM key file of any non-empty name adds the
  // quantum-resistant note.
  const bool hybrid = result.mlkem_key_file.length() > 0;
  std::string message;
  UString name;
  int status = -1;
  if (result.use_rsa_key == 1) {
    name = result.rsa_username;
    status = auth.AddRsaUser(definition->key, reinterpret_cast<const char*>(result.rsa_public_key),
                             result.rsa_public_key_length, name, nullptr);
    message = status != 0 ? std::string("ERROR: Cannot add public RSA key ") + auth.ErrorText()
                          : std::string("Added RSA key access for user ") + name.c_str() +
                                (hybrid ? " (quantum-resistant: RSA key + ML-KEM-1024)" : "");
  } else if (result.use_smart_card == 1) {
    name = result.card_username;
    status = auth.AddSmartCardUser(result.card, result.use_exported_cert == 1,
                                   definition->key, name);
    message = status != 0 ? std::string("ERROR: Cannot add smart card cert ") + auth.ErrorText()
                          : std::string("Added smart card access for user ") + name.c_str() +
                                (hybrid ? " (quantum-resistant: Smart Card + ML-KEM-1024)" : "");
  } else {
    // Neither method was chosen: the handler returns without a message or a log entry.
    return;
  }
  // Only a successful add clears the MAC out-of-date flag; the log entry records 1 for success and
  // 0 for failure, with the user name.
  if (status == 0) definition->ClearMacOutOfDate();
  LogDocumentEvent(document, "add-user", UString(), status == 0 ? 1 : 0, name.c_str());
  ProgramMessage(this, message.c_str(), " ", " ");
}

void MainFrame::OnListUsers(wxCommandEvent&) {
  CryptDBDocument* document = CheckedDocument(1, 1);
  if (document == nullptr) return;
  // The status window is cleared and shown only when it exists; all output, errors included, goes
  // to it rather than to a message box.
  if (status_text_ != nullptr) status_text_->Clear();
  if (status_frame_ != nullptr) status_frame_->Show(true);
  StatusOut() << "Checking database file for authorized users\n";
  DBAuth auth(document->Definition()->DataFile());
  // A non-zero ReadUsers result is a failure, and ErrorText gives the reason.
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
  // The hold covers the choice dialog, the undo-history question and the removal.
  CommandHold hold(document->HoldId());
  DBAuth auth(definition->DataFile());
  SetStatusField0("Checking database file for authorized users...");
  if (auth.ReadUsers() != 0) {
    ProgramMessage(this, auth.ErrorText(), " ", " ");
    return;
  }
  // The choices list only names with an RSA key or smart card block; an empty list means there is
  // nothing to remove.
  const std::vector<RemoveUserChoice> choices = RemoveUserChoices(auth.users);
  if (choices.empty()) {
    ProgramMessage(this, kNoUsers, " ", " ");
    return;
  }

  wxArrayString texts;
  // The texts are added in the order of choices, so a dialog selection index is also an index into
  // choices.
  for (const RemoveUserChoice& choice : choices) texts.Add(wxString::FromUTF8(choice.text.c_str()));
  UString name;
  {
    wxSingleChoiceDialog dialog(this, kRemoveUserPrompt, "Remove User", texts, nullptr,
                                wxCHOICEDLG_STYLE | wxRESIZE_BORDER);
    dialog.SetIcons(GetAppIconBundle());
    // The list gets room for a few rows: at the size the dialog gives a list
    // of one entry, its scroll bar has less than it needs (the toolkit
    // complains).
    for (wxWindow* child : dialog.GetChildren()) {
      if (auto* list = dynamic_cast<wxListBox*>(child)) {
        // The visible rows are clamped to 3 to 8: one entry gives 3 rows, five give 5, twelve give
        // 8.
        const int rows = std::min(std::max(static_cast<int>(texts.size()), 3), 8);
        // Each row is the character height plus 12 DIP. For example, a character height of 17 at
        // 1x gives 29, so three rows need 29 * 3 + 6 = 93 pixels.
        const int row = list->GetCharHeight() + dialog.FromDIP(12);
        list->SetMinSize(wxSize(list->GetBestSize().x, row * rows + dialog.FromDIP(6)));
      }
    }
    // Recomputes the dialog's minimum size from the list's new minimum, so the dialog grows to
    // show those rows.
    dialog.GetSizer()->SetSizeHints(&dialog);
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK) return;
    const int selection = dialog.GetSelection();
    // A selection of -1 (none) or outside the list ends the command without a change.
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
  // A non-zero result is a failure. Its message puts the error text on the line after the user
  // name, and the log records 0.
  if (DBAuth::RemoveUser(definition->DataFile(), definition->key, 0, name, error) != 0) {
    ProgramMessage(this, (std::string("ERROR: User ") + name.c_str() + " was not removed\n" +
                          error.c_str())
                             .c_str(),
                   " ", " ");
    LogDocumentEvent(document, "remove-user", UString(), 0, name.c_str());
    return;
  }
  // After a successful removal, the MAC out-of-date flag is cleared, success is logged, and the
  // data file's name is shown in the message.
  definition->ClearMacOutOfDate();
  LogDocumentEvent(document, "remove-user", UString(), 1, name.c_str());
  ProgramMessage(this, UserRemovedText(name, definition->data_file_name.c_str()).c_str(), nullptr,
                 nullptr);
}
