#include "document/open/open_database_file.h"

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/defs.h>
#include <wx/aui/tabmdi.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>
#include <wx/wupdlock.h>

#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/long_operation.h"
#include "appservices/main_window_services.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/changed_database_files.h"
#include "document/open/chosen_database_name.h"
#include "document/open/database_opening.h"
#include "document/open/create_database_file.h"
#include "document/open/file_pass_progress.h"
#include "document/log/access_event.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "securedb/logs/control_block.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/file_utils.h"
#include "storage/gx_database_errors.h"
#include "storage/info_hog_key.h"
#include "storage/folder_entry.h"
#include "storage/io_cause.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

wxString BaseName(const UString& path) {
  wxFileName name(wxString::FromUTF8(path.c_str()));
  return name.GetName();
}

// The last failure of a MAC rewrite reported per definition, so that the
// timer's retries do not repeat the same line every two seconds.
std::map<const DBDefinition*, std::string>& ReportedMacFailures() {
  static std::map<const DBDefinition*, std::string> reported;
  return reported;
}

// Set when OpenDatabaseFile has told the user already why the database did
// not open: the caller's own "Error opening the database." would say it
// twice.
bool g_open_failure_said = false;
// Set when OpenDatabaseFile has told the user already why the database
// opened read-only (the box of changes waiting in its journal).
bool g_read_only_said = false;

}  // namespace

void OnDatabaseWritten(void* definition) {
  if (definition != nullptr) static_cast<DBDefinition*>(definition)->MarkMacOutOfDate();
}

namespace {

// UpdateDatabaseMac; a failure is written to the status window with
// report, else told to the save it ends (SetSaveChangeError), which then
// fails whole and says it.
int WriteMacOfDocument(CryptDBDocument* document, bool report) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || !d->MacOutOfDate() || d->Database() == nullptr || !IsV2KeyBlob(d->key) ||
      d->DataFile() == nullptr || !d->DataFile()->IsOpen()) {
    return 0;
  }
  // Not into files that another program replaced or cut short: the MAC
  // would go to a file nobody reads, or into what the other program left.
  if (DocumentFilesChange(document).Stops()) return 0;
  d->Database()->Flush();
  UString message;
  const int result = WriteDatabaseMAC(d->DataFile(), d->key, message);
  if (result == 0) {
    d->ClearMacOutOfDate();
    ReportedMacFailures().erase(d);
    return 0;
  }
  UString why("Cannot update the database MAC: ");
  why << message;
  if (!report) {
    SetSaveChangeError(why);
    return result;
  }
  // The mark stays: the MAC timer tries again, and a database whose MAC
  // could not be written is not taken for a tampered one at the next open
  // once a retry succeeded. The same failure is reported once.
  std::string& last = ReportedMacFailures()[d];
  if (last != message.c_str()) {
    last = message.c_str();
    StatusOut() << "ERROR: " << why << "\n";
  }
  return result;
}

}  // namespace

int NotifyDatabaseChanged(void* document) {
  return WriteMacOfDocument(static_cast<CryptDBDocument*>(document), false);
}

int UpdateDatabaseMac(CryptDBDocument* document) { return WriteMacOfDocument(document, true); }

std::string DatabaseNotAFileText(const char* path) {
  const UString at(path != nullptr ? path : "");
  const gxEntry entry = gxLookInFolderOf(at.c_str());
  const std::string named = std::string("The database file ") + at.c_str();
  if (entry.kind == gxEntryKind::kLink && !entry.owned) {
    return named +
           " is a symbolic link made by another user: it was not followed. If the file it leads "
           "to is yours, open that file by its own name.";
  }
  if (entry.kind == gxEntryKind::kLink) {
    const FollowedDatabaseName followed = FollowDatabaseName(at);
    if (!followed.refusal.empty()) return followed.refusal;
    return named + " is not a regular file: it is a symbolic link to " + followed.path.c_str() +
           "; open that file by its own name";
  }
  if (entry.kind == gxEntryKind::kNone || entry.kind == gxEntryKind::kFile) {
    return "The database file does not exist";
  }
  return named + " is not a regular file: it is " + gxEntryKindText(entry.kind);
}

bool ShowWindowBeforeOpening(const char* data_path) {
  if (data_path == nullptr) return false;
  const gxEntry entry = gxLookInFolderOf(data_path);
  return entry.kind == gxEntryKind::kFile && entry.size >= kShowBeforeOpeningBytes;
}

gxObjectDatabase* OpenDatabaseFile(CryptDBDocument* document, const char* path, int show_errors,
                                   bool create) {
  g_open_failure_said = false;
  g_read_only_said = false;
  if (create) return CreateDatabaseFile(document, path, show_errors);
  if (document == nullptr || document->grid_frame == nullptr || path == nullptr) return nullptr;
  DBDefinition& d = document->grid_frame->definition;
  const UString data_path = ReplaceExtension(UString(path), d.data_extension.c_str());
  const UString index_path = ReplaceExtension(UString(path), d.index_extension.c_str());
  d.data_file_name = data_path;
  d.index_file_name = index_path;
  const wxString base_name = BaseName(data_path);
  if (d.Database() != nullptr) {
    UnregisterOpenDatabase(d.Database());
    d.CloseDatabase();
  }
  DatabaseOpening opening(document, data_path, index_path, show_errors);

  OpenOutcome outcome = opening.CheckTheName();
  if (outcome.GoesOn()) outcome = opening.FinishPendingSave();
  if (outcome.GoesOn()) outcome = opening.OpenThePair();
  if (outcome.GoesOn()) outcome = opening.MakeTheIndex();
  if (outcome.GoesOn()) outcome = opening.Register();
  if (outcome.GoesOn()) outcome = opening.CheckTheRecords();
  if (!outcome.GoesOn()) {
    opening.Stop(outcome);
    g_open_failure_said = opening.FailureSaid();
    return nullptr;
  }
  gxObjectDatabase* db = opening.Finish(base_name);
  g_read_only_said = opening.ReadOnlySaid();
  return db;
}

CryptDBDocument* OpenDocumentWindow(wxAuiMDIParentFrame* parent, const char* path,
                                    const SecureBuffer& key, const wxString& open_note) {
  CryptDBDocument* document = nullptr;
  {
    // Adding the tab makes the toolkit paint the new, empty page at once;
    // frozen, the window is painted from the event loop instead.
    wxWindowUpdateLocker frozen(parent);
    document = new CryptDBDocument(parent, wxTheApp != nullptr ? wxTheApp->GetAppDisplayName()
                                                               : wxString("Tulmora"));
    ++TheOpenDocumentList().count;
    document->grid_frame = new CryptDBGrid(document, wxDefaultPosition, wxDefaultSize, document->splitter);
    document->SetGridWindow(document->grid_frame->grid);
  }
  // Opening lets events run (loading yields, the integrity and index
  // questions): the new document is held until it is open, so that a lock
  // that comes meanwhile closes it only afterwards.
  CommandHold hold(document->HoldId());
  DBDefinition& d = document->grid_frame->definition;
  d.key = key;
  SetCurrentDatabaseKey(key);
  document->open_note = open_note;
  // The unlock that let this database be opened was the last attempt.
  document->unlock_method = LastUnlockMethod();
  document->unlock_user = LastUnlockUser();
  CryptDBDocument* previous = TheOpenDocumentList().Current();
  TheOpenDocumentList().SetCurrent(document);

  gxObjectDatabase* db = nullptr;
  {
    // Until it is open, and while a refusal is said, the new document has
    // no database: no command may reach it, though its tab shows.
    LongOperationScope opening(document->HoldId(), "The opening of the database");
    db = OpenDatabaseFile(document, path, 1, false);
    if (db == nullptr && !g_open_failure_said) ProgramMessage(nullptr, "Error opening the database.");
  }
  if (db == nullptr) {
    // The open let events run: either window may have gone meanwhile.
    TheOpenDocumentList().SetCurrent(IsOpenDocument(previous) ? previous : nullptr);
    if (IsOpenDocument(document)) document->Close(true);
    return nullptr;
  }
  if (!IsOpenDocument(document)) return nullptr;
  const int count = document->grid_frame->CreateRecordGrid();

  // Title: the check text of the settings record, with the file's name
  // when the file was renamed since.
  wxString check;
  {
    CurrentKeyGuard key_scope(d.key);
    SecureBuffer text;
    if (d.config.check_cell.GetText(text) == kCellHasText && text.length() > 0) {
      check = DecodeStoredText(reinterpret_cast<const char*>(text.data()), text.length());
    }
  }
  wxFileName file(wxString::FromUTF8(d.data_file_name.c_str()));
  wxString title;
  if (check.empty()) {
    title = file.GetFullName();
  } else if (!file.GetName().empty() && file.GetName() != check) {
    title = check + " (" + file.GetFullName() + ")";
  } else {
    title = check;
  }
  document->SetTitle(title);
  document->Show();
  document->Maximize();

  wxGrid* grid = document->grid_frame->grid;
  grid->ClearGrid();
  document->grid_frame->ForceRefresh();
  if (count > 0) document->grid_frame->LoadAllRecords(count);
  if (!IsOpenDocument(document)) return nullptr;
  if (grid->GetNumberRows() > 0) {
    grid->SetFocus();
    grid->SetGridCursor(0, 0);
    // Selecting the cell normally shows its record already.
    if (document->details_pane->ShownRow() != 0) document->details_pane->ShowRecord(0);
  }
  // The details pane's controls are made once the filled grid is up.
  document->details_pane->BuildControlsLater();
  // Read-only: said now, with why, unless the open said it already.
  if (!d.writable && !g_read_only_said) {
    UString text("The database ");
    text << d.data_file_name << " is opened read-only";
    if (!document->read_only_reason.IsEmpty()) text << ", because " << document->read_only_reason;
    text << ". Its records can be read, copied, printed and exported, but not changed.";
    ProgramMessage(nullptr, text.c_str());
    if (!IsOpenDocument(document)) return nullptr;
  }
  CheckIndexAfterOpen(document);
  return document;
}
