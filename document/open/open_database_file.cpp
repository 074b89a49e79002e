#include "document/open/open_database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "document/open/database_opening.h"
#include "document/open/file_pass_progress.h"
#include "document/log/access_event.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "securedb/logs/control_block.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/users/key_creation.h"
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

bool FileExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

wxString BaseName(const UString& path) {
  wxFileName name(wxString::FromUTF8(path.c_str()));
  return name.GetName();
}

void Box(int show, const char* text1, const char* text2 = nullptr, const char* text3 = nullptr) {
  if (show) ProgramMessage(nullptr, text1, text2, text3);
}

// The last failure of a MAC rewrite reported per definition, so that the
// timer's retries do not repeat the same line every two seconds.
std::map<const DBDefinition*, std::string>& ReportedMacFailures() {
  static std::map<const DBDefinition*, std::string> reported;
  return reported;
}

// The name of an entry in its folder, and the folder as the user named it.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}
std::string NamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The files a new database's create makes, known by what they are (device
// and inode), so that a failed create removes only them, through the
// database's folder and never following a name: a file only counts as made
// here when nothing had its name before the create and the user's own
// regular file of a single name has it after. Whatever else has a name by
// the time of the removal stays.
class CreatedPair {
 public:
  // Looks at both names before the create.
  void Before(const UString& data_path, const UString& index_path) {
    names_[0] = NamePart(data_path.c_str());
    names_[1] = NamePart(index_path.c_str());
    if (folder_.Open(FolderPart(data_path.c_str())) != 0) return;
    for (int i = 0; i < 2; ++i) before_[i] = folder_.Look(names_[i]);
  }
  // Notes the files the create made.
  void After() {
    if (!folder_.IsOpen()) return;
    for (int i = 0; i < 2; ++i) {
      const gxEntry now = folder_.Look(names_[i]);
      made_[i] = before_[i].kind == gxEntryKind::kNone && now.kind == gxEntryKind::kFile &&
                 now.Ours() && now.links == 1;
      if (made_[i]) now_[i] = now;
    }
  }
  // What had one of the names before the create and is no file the create
  // may use: its path + " " + what it is ("is a symbolic link", "belongs to
  // another user", "is a second name of a file kept elsewhere", ...); empty
  // when nothing was in the way.
  std::string InTheWay(const UString& data_path, const UString& index_path) const {
    if (!folder_.IsOpen()) return std::string();
    const UString* paths[2] = {&data_path, &index_path};
    for (int i = 0; i < 2; ++i) {
      if (before_[i].kind == gxEntryKind::kNone || before_[i].kind == gxEntryKind::kOther) continue;
      const std::string words = gxEntryNotOwnSingleFileText(before_[i]);
      if (!words.empty()) return std::string(paths[i]->c_str()) + " " + words;
    }
    return std::string();
  }
  // Removes what the create made, while its names still hold it.
  void Remove() const {
    if (!folder_.IsOpen()) return;
    for (int i = 0; i < 2; ++i) {
      if (!made_[i]) continue;
      const gxEntry there = folder_.Look(names_[i]);
      if (there.kind == gxEntryKind::kFile && there.Ours() && there.device == now_[i].device &&
          there.inode == now_[i].inode) {
        folder_.RemoveFile(names_[i]);
      }
    }
  }

 private:
  gxFolder folder_;
  std::string names_[2];
  gxEntry before_[2];
  gxEntry now_[2];
  bool made_[2] = {false, false};
};

// The creation steps of a new database, on the freshly made pair. Null
// after reporting and removing the files.
gxObjectDatabase* CreateNewDatabase(CryptDBDocument* document, gxObjectDatabase* db,
                                    const CreatedPair& created, const wxString& base_name,
                                    int show_errors) {
  DBDefinition& d = document->grid_frame->definition;
  auto fail = [&](const char* text, const char* reason) -> gxObjectDatabase* {
    // The cause the system told (the disk is full, ...) unless said already.
    UString why(reason);
    const int system_error = db->DataFile() != nullptr ? db->DataFile()->SystemError() : 0;
    const std::string cause = gxIoCauseText(system_error);
    if (system_error != 0 && std::string(why.c_str()).find(cause) == std::string::npos) {
      gxAppendIoCause(why, system_error);
    }
    UnregisterOpenDatabase(db);
    d.CloseDatabase();
    Box(show_errors, text, "\n", why.c_str());
    created.Remove();
    return nullptr;
  };

  // A random static area, so that nothing of it tells what is stored.
  {
    SecureBuffer area;
    if (area.Alloc(static_cast<std::uint32_t>(kDatabaseStaticAreaSize)) == nullptr) {
      return fail("Error initializing static data area", "Out of memory");
    }
    if (RandomBytes(area.data(), static_cast<int>(kDatabaseStaticAreaSize)) !=
        static_cast<int>(kDatabaseStaticAreaSize)) {
      area.Clear();
      return fail("Error initializing static data area", "Cannot generate random data");
    }
    gxDatabase* file = db->DataFile();
    BeginDatabaseSave(file);
    const int written = file->Write(area.data(), area.length(), file->StaticAreaStart());
    const int flushed = written == 0 ? file->Flush() : written;
    area.Clear();
    const int ended = EndDatabaseSave(file);
    if (written != 0 || flushed != 0 || ended != 0) {
      return fail("Error initializing static data area",
                  written != 0 ? file->ErrorMessage() : GetSaveErrorText().c_str());
    }
  }

  SecureBuffer key_blob;
  UString message;
  if (CreateV2Header(db->DataFile(), d.key, key_blob, message) != 0) {
    return fail("Error creating the database", message.c_str());
  }
  d.key = key_blob;
  SetCurrentDatabaseKey(key_blob);
  ApplicationDefinition().key = key_blob;
  key_blob.Clear();

  CurrentKeyGuard key_scope(d.key);
  const wxScopedCharBuffer base_utf8 = base_name.utf8_str();
  d.config.SetDefaults();
  d.config.SetCheckText(base_utf8.data());
  d.config.SetDocumentName(base_utf8.data());
  for (int i = 0; i < 8; ++i) {
    const UString& label = d.field_names[i];
    d.config.SetFieldName(i, label.length() > 0 ? label.c_str() : DBDefinition::DefaultFieldName(i));
  }
  BeginDatabaseSave(db->DataFile());
  const bool stored = d.config.WriteAndFlush(db->DataFile(), 1);
  const bool saved = EndDatabaseSave(db->DataFile()) == 0;
  if (!stored || !saved) return fail("Error creating the database", "Cannot write the settings record");

  UString seal;
  if (WriteDatabaseMAC(db->DataFile(), d.key, seal) != 0) {
    Box(show_errors, "Error sealing the new database", "\n", seal.c_str());
  } else {
    d.ClearMacOutOfDate();
  }
  return db;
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
  const std::string what = gxNotAFileText(path != nullptr ? path : "");
  if (what.empty()) return "The database file does not exist";
  return std::string("The database file ") + path + " is not a regular file: it " + what;
}

bool ShowWindowBeforeOpening(const char* data_path) {
  struct stat st;
  return data_path != nullptr && ::stat(data_path, &st) == 0 &&
         static_cast<long long>(st.st_size) >= kShowBeforeOpeningBytes;
}

namespace {

// The create road of OpenDatabaseFile: the lock (with any interrupted save
// finished under it), the new pair made and registered, then the creation
// steps. Null after telling why.
gxObjectDatabase* CreateDatabaseFile(CryptDBDocument* document, DatabaseOpening& opening,
                                     const UString& data_path, const UString& index_path,
                                     const wxString& base_name, int show_errors) {
  DBDefinition& d = document->grid_frame->definition;
  if (FileExists(data_path.c_str())) {
    Box(show_errors, "A database with this name already exists \nCannot use an existing datbase name");
    return nullptr;
  }
  if (d.key.length() < kMinCredentialLength) {
    // An empty key file (or a short password) is no credential: a database
    // made with it could be opened by anyone.
    Box(show_errors, "Error creating the database", "\n", "The password or key is too short");
    return nullptr;
  }
  const OpenOutcome recovered = opening.FinishPendingSave();
  if (!recovered.GoesOn()) {
    opening.Stop(recovered);
    return nullptr;
  }
  const DatabaseOpenLock& lock = opening.Lock();
  if (!lock.MayOpenWritable()) {
    Box(show_errors, "Error creating the database", "\n",
        !lock.LockText().IsEmpty()       ? lock.LockText().c_str()
        : !lock.RecoveryText().IsEmpty() ? lock.RecoveryText().c_str()
                                         : "Cannot lock the new database");
    return nullptr;
  }
  UString error;
  CreatedPair created;
  created.Before(data_path, index_path);
  gxObjectDatabase* db =
      OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error, nullptr, nullptr);
  created.After();
  if (db == nullptr) {
    const std::string in_the_way = created.InTheWay(data_path, index_path);
    if (in_the_way.empty()) {
      Box(show_errors, error.c_str());
    } else {
      Box(show_errors, error.c_str(), "\n", (in_the_way + ", it was left as it was").c_str());
    }
    created.Remove();
    return nullptr;
  }
  opening.AdoptPair(db);
  opening.Register();
  opening.Keep();
  db->DataFile()->SetChangeCallback(&OnDatabaseWritten, &d);
  return CreateNewDatabase(document, db, created, base_name, show_errors);
}

}  // namespace

gxObjectDatabase* OpenDatabaseFile(CryptDBDocument* document, const char* path, int show_errors,
                                   bool create) {
  g_open_failure_said = false;
  g_read_only_said = false;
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
  if (create) return CreateDatabaseFile(document, opening, data_path, index_path, base_name, show_errors);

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

CryptDBDocument* CreateDatabaseDocument(wxAuiMDIParentFrame* parent, const char* path,
                                        const wxString& database_name,
                                        const SecureBuffer& credential) {
  // Every way out of a failed creation leaves no copy of the credential
  // behind: not in the settings key buffer (where the new-database dialog
  // leaves it), not as the current key.
  auto forget_credential = [&credential]() {
    SecureBuffer& buffer = ApplicationDefinition().key;
    if (&buffer != &credential && buffer == credential) buffer.Clear();
    if (CurrentDatabaseKey() == credential) WipeCurrentDatabaseKey();
    if (&buffer == &credential) buffer.Clear();
  };
  if (path == nullptr) {
    forget_credential();
    return nullptr;
  }
  const UString data_path = ReplaceExtension(UString(path), ".ehd");
  if (FileExists(data_path.c_str())) {
    ProgramMessage(nullptr, "A database with this name already exists \nCannot use an existing datbase name");
    forget_credential();
    return nullptr;
  }
  auto* document = new CryptDBDocument(parent, wxTheApp != nullptr ? wxTheApp->GetAppDisplayName()
                                                                   : wxString("Tulmora"));
  ++TheOpenDocumentList().count;
  document->SetTitle(database_name);
  document->open_note = "New database";
  // Not unlocked at all: whoever made it may have chosen no credential
  // anyone knows (the last-user rule of Remove User counts on this).
  document->unlock_method = kUnlockMethodCreated;
  document->grid_frame = new CryptDBGrid(document, wxDefaultPosition, wxDefaultSize, document->splitter);
  document->SetGridWindow(document->grid_frame->grid);
  CommandHold hold(document->HoldId());
  CryptDBDocument* previous = TheOpenDocumentList().Current();
  TheOpenDocumentList().SetCurrent(document);
  DBDefinition& d = document->grid_frame->definition;
  d.key = credential;
  SetCurrentDatabaseKey(credential);

  gxObjectDatabase* db = OpenDatabaseFile(document, path, 1, true);
  wxYield();
  if (db == nullptr || !IsOpenDocument(document)) {
    ProgramMessage(nullptr, "Error creating the database.");
    TheOpenDocumentList().SetCurrent(previous);
    if (IsOpenDocument(document)) {
      d.WipeKey();
      document->Close(true);
    }
    forget_credential();
    if (previous != nullptr && IsOpenDocument(previous)) previous->InstallKey();
    return nullptr;
  }
  document->grid_frame->CreateRecordGrid();
  document->details_pane->BuildControlsLater();
  return document;
}
