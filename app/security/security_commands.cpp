// The main window's Security commands: the per-user access log switch, the
// in-file access log, Show and Verify Access Log, the self-destruct
// settings; and the Preferences command.
//
// A command that asks the user something after it took its document holds
// the document (CommandHold) until it is done with it, so that a lock asked
// for meanwhile (File > Lock, the automatic lock, Exit) waits for it.
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <string>

#include "appservices/app_settings.h"
#include "appservices/window_fit.h"
#include "appservices/command_hold.h"
#include "appservices/config_file.h"
#include "appservices/settings_save.h"
#include "appservices/status_frame.h"
#include "app/main_frame.h"
#include "app/security/database_security.h"
#include "dialogs/preferences/edit_tab_panel.h"
#include "dialogs/security/self_destruct_dialog.h"
#include "document/log/access_event.h"
#include "document/log/access_log_review.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/logs/control_block.h"
#include "storage/program_message.h"

namespace {

constexpr char kNoDatabase[] = "No database is currently open\n";
constexpr char kAccessLogNeedsV2[] =
    "The access logs of a v1 database have no tags to verify. Upgrade it with File > Upgrade "
    "Database Format.";
constexpr char kInFileLogNeedsV2[] =
    "The in-file access log needs a v2 database. Upgrade it with File > Upgrade Database Format.";
constexpr char kSelfDestructNeedsV2[] =
    "Self-destruct needs a v2 database. Upgrade it with File > Upgrade Database Format.";
constexpr char kTamperedMessage[] =
    "The access log check found changed, removed or inserted entries. See the status window.";

// The active document with an open database, after the check; null (and
// nothing shown beyond the check's own message) otherwise.
CryptDBDocument* CheckedDocument(int records, int write) {
  // Every caller goes on to use the definition's data file, so a document lacking either is turned
  // away here.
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

void MainFrame::OnAccessLog(wxCommandEvent& event) {
  // The menu item's check state is the new setting; it goes to the in-memory settings when they
  // exist, and to the saved setting in every case.
  const bool on = event.IsChecked();
  AppSettings* settings = TheAppSettings();
  if (settings != nullptr) settings->AccessLog = on ? 1 : 0;
  SaveSetting(kAccessLogKey, on ? "1" : "0");
  const UString path = AccessLogReviewPath(settings != nullptr ? settings->AccessLogFile : UString());
  StatusOut() << "Access log " << (on ? "on: " : "off: ") << path << "\n";
}

void MainFrame::OnInFileAccessLog(wxCommandEvent&) {
  CryptDBDocument* document = CheckedDocument(0, 1);
  if (document == nullptr) return;
  DBDefinition* definition = document->Definition();
  // A v1 database is turned away before any hold is taken.
  if (!IsV2KeyBlob(definition->key)) {
    ProgramMessage(this, kInFileLogNeedsV2, " ", " ");
    return;
  }
  // The hold lasts until this function returns, covering the question as well as the write.
  CommandHold hold(document->HoldId());
  const bool now_on = InFileAccessLogOn(definition->DataFile());
  wxMessageDialog ask(this, wxString::FromUTF8(InFileAccessLogQuestion(now_on).c_str()),
                      "In-File Access Log", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  // Any answer but Yes, including closing the dialog, leaves the log as it was.
  if (ask.ShowModal() != wxID_YES) return;

  const bool on = !now_on;
  // The key is installed before the options are rewritten with definition->key.
  document->InstallKey();
  UString error;
  const int result = SetInFileAccessLog(definition->DataFile(), definition->key, on, error);
  // The MAC mark is cleared on both paths, before any error is shown.
  definition->ClearMacOutOfDate();
  if (result != 0) {
    ProgramMessage(this, error.c_str(), " ", " ");
    return;
  }
  // The event is logged only after a successful switch, named for the new state.
  LogDocumentEvent(document, on ? "access-log-on" : "access-log-off", UString(), 1, nullptr);
  StatusOut() << "In-file access log " << (on ? "on" : "off") << " for "
              << definition->data_file_name << "\n";
}

void MainFrame::OnShowAccessLog(wxCommandEvent&) { ReviewAccessLog(kAccessLogShow); }

void MainFrame::OnVerifyAccessLog(wxCommandEvent&) { ReviewAccessLog(kAccessLogVerify); }

// Show and Verify share this path; mode goes to the review and also decides whether the tampering
// box can follow.
void MainFrame::ReviewAccessLog(int mode) {
  CryptDBDocument* document = CheckedDocument(0, 1);
  if (document == nullptr) return;
  DBDefinition* definition = document->Definition();
  if (!IsV2KeyBlob(definition->key)) {
    ProgramMessage(this, kAccessLogNeedsV2, " ", " ");
    return;
  }
  // The status window is emptied and shown first, so it holds only this review's text.
  if (status_text_ != nullptr) status_text_->Clear();
  if (status_frame_ != nullptr) status_frame_->Show(true);

  AppSettings* settings = TheAppSettings();
  // No hold is taken here: the only dialog comes after the document is last used.
  const AccessLogReview review =
      ReviewDatabaseAccessLogs(definition->DataFile(), definition->key,
                               settings != nullptr ? settings->AccessLogFile : UString(), mode);
  StatusOut() << review.text;
  // Show mode lists; only a check ends in the summary box.
  if (mode == kAccessLogVerify && review.found_tampering) {
    wxMessageDialog box(nullptr, kTamperedMessage, "Access Log", wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
  }
}

void MainFrame::OnSelfDestructSettings(wxCommandEvent&) {
  CryptDBDocument* document = CheckedDocument(0, 1);
  if (document == nullptr) return;
  DBDefinition* definition = document->Definition();
  if (!IsV2KeyBlob(definition->key)) {
    ProgramMessage(this, kSelfDestructNeedsV2, " ", " ");
    return;
  }
  // Held across both dialogs below, so a lock asked for while either is open waits.
  CommandHold hold(document->HoldId());
  ControlBlock block;
  ReadControlBlock(definition->DataFile(), block);
  int limit = 0;
  {
    // The dialog starts from the control block's state and limit, not from the options record.
    SelfDestructDialog dialog(this, block.SelfDestructOn(), static_cast<int>(block.limit));
    if (dialog.ShowModal() != wxID_OK) return;
    // Off in the dialog becomes limit 0, which ApplySelfDestructSetting takes as off.
    limit = dialog.IsOn() ? dialog.Limit() : 0;
  }
  // Refusing here ends the command with nothing written to the file.
  if (!ConfirmUndoHistoryClear(document, "Changing self-destruct")) return;

  document->InstallKey();
  UString error;
  const int result = ApplySelfDestructSetting(definition->DataFile(), definition->key, limit, error);
  definition->ClearMacOutOfDate();
  if (result != 0) {
    ProgramMessage(this, error.c_str(), " ", " ");
    return;
  }
  const std::string detail = SelfDestructDetail(limit);
  // The same detail text goes to the document's log event and to the status window.
  LogDocumentEvent(document, "settings", UString(), 1, detail.c_str());
  StatusOut() << "Self-destruct: " << detail << "\n";
}

void MainFrame::OnPreferences(wxCommandEvent&) {
  if (PreferencesDialog() == nullptr) return;
  // Settings are reloaded on every open, so the dialog starts from the current values.
  preferences_->LoadSettings();
  CentreWindow(preferences_, this);
  preferences_->ShowModal();
}
