/*
 * The File menu's whole-database commands, each run on the active document. Each command returns
 * at once when there is no open database, hides the record viewer through the document hook, then
 * reports in the status window and in a box. RebuildDatabaseIndex hands the rebuild to
 * RebuildIndexWithProgress, which runs RebuildIndex under a progress window and returns 0, -1 or
 * 1. UpgradeDatabaseFormat updates the MAC, unregisters, closes the database and the document, and
 * only then runs UpgradeToV2 on the path. The user must open the database again afterwards.
 */
#include "document/open/database_file_commands.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "appservices/busy_cursor.h"
#include "appservices/main_window_services.h"
#include "document/grid/crypt_db_grid.h"
#include "document/log/access_event.h"
#include "document/open/file_pass_progress.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/repair/format_upgrade.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "storage/file_utils.h"
#include "storage/info_hog.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

// When the hook is not set, nothing is hidden.
void HideRecordViewer(CryptDBDocument* document) {
  if (DocumentHooks().close_display_records) DocumentHooks().close_display_records(document);
}

void Message(const char* text) { ProgramMessage(nullptr, text); }

}  // namespace

void CheckIndexFile() {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->Database() == nullptr) return;
  HideRecordViewer(document);
  StatusOut() << "\n";
  StatusOut() << "Comparing the index file to the data file..." << "\n";
  InfoHog<DBString> record(document->Database(), 8);
  // Only a result of 1 counts as a match; any other value is reported as an index that needs
  // rebuilding.
  if (CompareIndexToData(record, 0) == 1) {
    StatusOut() << "The index file checks good.\n";
    wxMessageDialog box(nullptr, "The index file checks good.\n", "Program Message",
                        wxOK | wxICON_INFORMATION);
    box.ShowModal();
    return;
  }
  const char* text = "The index file does not match the data file!\nThe index file needs to be rebuilt.\n";
  StatusOut() << text;
  Message(text);
}

int RebuildIndexWithProgress(CryptDBDocument* document, const UString& shown, UString& backup,
                             UString& message) {
  DBDefinition* d = document->Definition();
  FilePassProgress progress(document, kRebuildingIndexHeading, "The index rebuild");
  const int rebuilt = RebuildIndex(d->data_file_name.c_str(), d->key, d->Database(), backup,
                                   message, &progress.Callback());
  // The stop is checked before the result, so a stopped pass returns 1 whatever RebuildIndex
  // returned, and Finish is not called.
  if (progress.Stopped()) {
    // As a failed rebuild leaves it; said once the close that stopped it
    // has run.
    FilePassProgress::TellStopped(PassStoppedText("index rebuild", shown,
                                                  progress.StoppedBy().c_str(),
                                                  kRebuildStoppedStays));
    return 1;
  }
  if (rebuilt != 0) return -1;
  progress.Finish(kRebuildingIndexDone);
  return 0;
}

void RebuildDatabaseIndex(wxWindow* parent) {
  CryptDBDocument* document = GetActiveDocument();
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return;
  HideRecordViewer(document);
  UString backup;
  UString message;
  const int rebuilt = RebuildIndexWithProgress(document, d->data_file_name, backup, message);
  // A stop has already been told by TellStopped, so nothing more is said.
  if (rebuilt > 0) return;
  if (rebuilt < 0) {
    Message(message.c_str());
    return;
  }
  document->grid_frame->Reload(1);
  // backup is in stored-text form; it is decoded for the status line and the box.
  const wxString shown = DecodeStoredText(backup.c_str());
  StatusOut() << "The index file was rebuilt, the old index is " << shown << "\n";
  wxMessageDialog box(parent,
                      wxString::Format("The index was rebuilt. The old index is kept as\n%s", shown),
                      "Rebuild Database", wxOK | wxICON_INFORMATION);
  box.ShowModal();
}

void RebuildDatabaseConfig() {
  CryptDBDocument* document = GetActiveDocument();
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return;
  HideRecordViewer(document);
  StatusOut() << "\n";
  StatusOut() << "Rebuilding the database configuration header..." << "\n";
  // GetActiveDocument made the document's key current.
  const DBConfigHeader kept(d->config);
  d->config.SetDefaults();
  d->config.check_cell.Copy(kept.check_cell);
  for (int i = 0; i < kConfigFieldCount; ++i) {
    SecureBuffer label;
    // A label cell that holds no text, or empty text, gets the default name for its field instead.
    if (kept.label_cells[i].GetText(label) == kCellHasText && label.length() > 0) {
      std::string text(label.chars(), label.length());
      d->config.SetFieldName(i, text.c_str());
      // The label's plain bytes are zeroed before the string is destroyed.
      std::fill(text.begin(), text.end(), '\0');
    } else {
      d->config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    }
  }
  gxDatabase* file = d->DataFile();
  // The write is bracketed by the save calls, and EndDatabaseSave runs even when the write failed;
  // the rebuild counts as saved only if both succeed.
  BeginDatabaseSave(file);
  const bool written = d->config.WriteAndFlush(file, 1);
  const bool saved = EndDatabaseSave(file) == 0;
  const char* text = written && saved
                         ? "The database configuration header was rebuilt and saved.\n"
                         : "Error saving the rebuilt database configuration header header!\n";
  StatusOut() << text;
  Message(text);
}

void UpgradeDatabaseFormat(wxWindow* parent) {
  CryptDBDocument* document = GetActiveDocument();
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return;
  // A key blob that is already v2 means the database already has the new format, so nothing is
  // asked.
  if (IsV2KeyBlob(d->key)) {
    Message("This database already uses database format v2");
    return;
  }
  // A copy, because the document is closed before the upgrade and the path is needed after that.
  const UString path = d->data_file_name;
  const wxString shown = DecodeStoredText(path.c_str());
  wxString question = "Upgrade ";
  question << shown << " to database format v2?\n\n"
           << "Format v2 uses a stronger password key derivation (PBKDF2-SHA256, 600000 iterations) "
           << "and checks the whole database for changes made outside this program.\n\n"
           << "A backup copy of the database is made first. The database is closed for the upgrade "
           << "and must be opened again afterwards.\n\n"
           << "Versions of this program from before 10/25/2026 cannot open a v2 database.";
  wxMessageDialog ask(parent, question, "Upgrade Database Format",
                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  // The question lets events run: a lock that closed the database
  // meanwhile ends the command.
  const DocumentWatch watch(document);
  // A No answer, or a document that went away while the box was up, ends the command with nothing
  // changed.
  if (ask.ShowModal() != wxID_YES || watch.Get() == nullptr) return;
  if (!ConfirmUndoHistoryClear(document, "The upgrade")) return;

  // The key is copied before the close, because UpgradeToV2 needs it afterwards; the copy is
  // cleared as soon as the upgrade returns.
  SecureBuffer key(d->key);
  // The MAC is brought up to date before the database is closed, so the upgrade starts from a
  // sealed v1 pair.
  UpdateDatabaseMac(document);
  UnregisterOpenDatabase(d->Database());
  d->CloseDatabase();
  document->Close(true);

  UString backup;
  UString error;
  int result = 0;
  {
    // The busy cursor lasts only as long as UpgradeToV2.
    BusyCursor busy;
    result = UpgradeToV2(path.c_str(), key, backup, error);
  }
  key.Clear();
  if (result != 0) {
    StatusOut() << "Upgrade of " << path << " failed: " << error << "\n";
    ProgramMessage(nullptr, "The upgrade failed and the database was not changed.\n\n", error.c_str());
    LogAccessEvent(path.c_str(), "upgrade", UString(), 0, "not changed", nullptr);
    return;
  }
  LogAccessEvent(path.c_str(), "upgrade", UString(), 1, "v1 to v2", nullptr);
  // The index backup is named from the data backup with ".ehx": a backup ending "x.ehd" gives
  // "x.ehx".
  const UString backup_index = ReplaceExtension(backup, ".ehx");
  StatusOut() << "Upgraded " << path << " to database format v2" << "\n";
  StatusOut() << "The v1 database was saved to " << backup << " and " << backup_index << "\n";
  UString text("The database was upgraded to format v2.\n\n");
  text << "The original database was saved to:\n" << backup << "\n" << backup_index
       << "\n\nOpen the database again to use it.";
  Message(text.c_str());
}
