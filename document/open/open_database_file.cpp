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
#include "appservices/main_window_services.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/changed_database_files.h"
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

// Why a database beside a journal that is not its own, which could not be
// set aside, opens read-only: no save of it waits (its files lack
// nothing), but that file holds the name its own journal needs.
UString ForeignJournalReason(const UString& data_path) {
  UString reason("its journal's name ");
  reason << JournalPath(data_path.c_str())
         << " holds a journal that was not written for it and could not be set aside, so no "
            "change can be saved safely (move that file elsewhere and open the database again)";
  return reason;
}

// Why saved changes waiting in the journal cannot be written in: the first
// of the data file, the index file and the journal that cannot be opened
// for writing, and the cause. Empty when all can.
UString WhyNotWritable(const UString& data_path, const UString& index_path) {
  const UString journal = JournalPath(data_path.c_str());
  for (const UString* path : {&data_path, &index_path, &journal}) {
    const int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    UString why;
    why << *path << " cannot be written: " << gxIoCauseText(errno).c_str();
    return why;
  }
  return UString();
}

// Set when OpenDatabaseFile has told the user already why the database did
// not open: the caller's own "Error opening the database." would say it
// twice.
bool g_open_failure_said = false;
// Set when OpenDatabaseFile has told the user already why the database
// opened read-only (the box of changes waiting in its journal).
bool g_read_only_said = false;

// Whether an integrity check failed on the index alone: the MAC over the
// records matched.
bool IndexOnlyMismatch(const UString& reason) {
  const std::string text(reason.c_str());
  return text.rfind("The database integrity check failed: the index file", 0) == 0;
}

// Rebuilds the index of a database whose records are intact, keeping the
// old index as a backup, and says so. 1 when rebuilt, 0 when not;
// kPassStopped when a close stopped it (the old index unchanged, nothing
// said: the caller undoes the opening; the document may be gone).
int RebuildMismatchedIndex(CryptDBDocument* document, const UString& data_path,
                           const UString& reason, int show_errors, std::string* stopped_by) {
  DBDefinition& d = document->grid_frame->definition;
  UString backup;
  UString message;
  int rebuilt = 0;
  {
    FilePassProgress progress(document, kRebuildingIndexHeading, "The index rebuild");
    rebuilt = RebuildIndex(data_path.c_str(), d.key, d.Database(), backup, message,
                           &progress.Callback());
    if (progress.Stopped()) {
      *stopped_by = progress.StoppedBy();
      return kPassStopped;
    }
    if (rebuilt == 0) progress.Finish(kRebuildingIndexDone);
  }
  if (rebuilt != 0) {
    StatusOut() << "ERROR: The index of " << data_path << " could not be rebuilt: " << message
                << "\n";
    return 0;
  }
  StatusOut() << "Rebuilt the index of " << data_path << " from its records, the old index is "
              << backup << "\n";
  if (show_errors) {
    wxMessageDialog done(
        nullptr,
        wxString::FromUTF8(reason.c_str()) + "\n\n" +
            wxString::Format("The records of the database are intact (their MAC matches), so the "
                             "index was rebuilt from them. The old index is kept as\n%s",
                             DecodeStoredText(backup.c_str())),
        "Database index", wxOK | wxICON_INFORMATION);
    done.ShowModal();
  }
  return 1;
}

}  // namespace

void OnDatabaseWritten(void* definition) {
  if (definition != nullptr) static_cast<DBDefinition*>(definition)->MarkMacOutOfDate();
}

int NotifyDatabaseChanged(void* document) {
  return UpdateDatabaseMac(static_cast<CryptDBDocument*>(document));
}

int UpdateDatabaseMac(CryptDBDocument* document) {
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
  // The mark stays: the MAC timer tries again, and a database whose MAC
  // could not be written is not taken for a tampered one at the next open
  // once a retry succeeded. The same failure is reported once.
  std::string& last = ReportedMacFailures()[d];
  if (last != message.c_str()) {
    last = message.c_str();
    StatusOut() << "ERROR: Cannot update the database MAC: " << message << "\n";
  }
  return result;
}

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

bool RebuildIndexFile(const char* index_path, gxObjectDatabase* db, int show_messages,
                      const PassProgress* progress) {
  if (index_path == nullptr || db == nullptr) return false;
  // The rebuild file and the index are reached through their folder, never
  // followed: the new index is made at the first of the rebuild's names
  // that nothing else holds (index_rebuild.h); what holds one stays.
  gxFolder folder;
  const std::string index_name = NamePart(index_path);
  std::string rebuild_name;
  gxEntry made;
  std::string what;  // said with a failure: what stopped it
  std::string passed_over;
  if (folder.Open(FolderPart(index_path)) == 0 &&
      MakeRebuildFile(folder, index_name, rebuild_name, made, &passed_over) != 0) {
    what = passed_over;
    rebuild_name.clear();
  }
  if (!rebuild_name.empty() && !passed_over.empty()) {
    StatusOut() << "NOTE: " << passed_over << ", it was left as it was; the index was built under "
                << folder.PathOf(rebuild_name) << "\n";
  }
  if (show_messages) {
    StatusOut() << "\n";
    StatusOut() << "Rebuilding the index file..." << "\n";
  }
  const char* failure = nullptr;
  if (!folder.IsOpen() || rebuild_name.empty()) {
    failure = "The index file was not rebuilt!\n";
  } else {
    CellCaseModeGuard case_mode(true);
    InfoHog<DBString> record(db, 8);
    const int built = BuildIndexFromData(record, folder.PathOf(rebuild_name).c_str(),
                                         kRebuildTreeCount, kRebuildNodeOrder, progress);
    // A stopped build is said by whoever stopped it.
    if (built == kPassStopped) return false;
    if (built != 1) failure = "The index file was not rebuilt!\n";
  }
  // The file the build made: only it is moved over the index.
  const gxEntry built = failure == nullptr ? folder.Look(rebuild_name) : gxEntry();
  if (failure == nullptr &&
      !(built.kind == gxEntryKind::kFile && built.Ours() && built.links == 1 &&
        built.device == made.device && built.inode == made.inode)) {
    failure = "The index file was not rebuilt!\n";
  }
  if (failure == nullptr) {
    db->CloseIndex(0);
    const int removed = folder.RemoveFile(index_name);
    const gxEntry now = folder.Look(rebuild_name);
    if (removed != 0 && removed != ENOENT) {
      failure = "Error overwriting exiting file!\n";
      const gxEntry there = folder.Look(index_name);
      if (!gxEntryNotOursText(there).empty() && there.kind != gxEntryKind::kOther) {
        what = std::string(index_path) + " " + gxEntryNotOursText(there);
      }
    } else if (now.device != built.device || now.inode != built.inode ||
               folder.Rename(rebuild_name, index_name, true) != 0 || folder.Flush() != 0) {
      failure = "Error overwriting exiting file!\n";
    } else {
      InfoHogKey<DBString> key;
      if (db->OpenIndex(index_path, 0, key, kDatabaseNodeOrder, gxDBASE_READWRITE) != 0) {
        failure = "Error re-opeing index file.\n";
      }
    }
  }
  if (failure != nullptr) {
    if (what.empty()) {
      Box(show_messages, failure);
    } else {
      Box(show_messages, failure, ("\n" + what + ", it was left as it was").c_str());
    }
    return false;
  }
  if (show_messages) {
    StatusOut() << "The index file was rebuilt and loaded.\n";
    wxMessageDialog box(nullptr, "The index file was rebuilt and loaded.\n", "Program Message", wxOK);
    box.ShowModal();
  }
  return true;
}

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
  const bool existed = FileExists(data_path.c_str());
  if (!create && !existed) {
    struct stat st;
    if (::stat(data_path.c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR) {
      UString text("The database file ");
      text << data_path << " cannot be reached: " << gxIoCauseText(errno).c_str();
      Box(show_errors, text.c_str());
      return nullptr;
    }
    Box(show_errors, DatabaseNotAFileText(data_path.c_str()).c_str());
    return nullptr;
  }
  if (!create && !gxNotAFileText(data_path.c_str()).empty()) {
    // A folder, a named pipe or a device at the name: said, never opened.
    Box(show_errors, DatabaseNotAFileText(data_path.c_str()).c_str());
    return nullptr;
  }
  if (create && existed) {
    Box(show_errors, "A database with this name already exists \nCannot use an existing datbase name");
    return nullptr;
  }
  if (create && d.key.length() < kMinCredentialLength) {
    // An empty key file (or a short password) is no credential: a database
    // made with it could be opened by anyone.
    Box(show_errors, "Error creating the database", "\n", "The password or key is too short");
    return nullptr;
  }

  // The lock first, and any interrupted save finished under it. The pair
  // opens writable only while this program holds the lock.
  DatabaseOpenLock lock;
  const int recovery = lock.Prepare(data_path.c_str());
  if (lock.LockResult() == kLockHeldElsewhere) {
    StatusOut() << "WARNING: " << lock.LockText() << ", it is opened read-only" << "\n";
  }
  const bool journal_set_aside = !lock.SetAsideJournalPath().IsEmpty();
  if (!lock.RecoveryText().IsEmpty()) {
    StatusOut() << (recovery == 0 && !journal_set_aside ? "NOTE: " : "WARNING: ")
                << lock.RecoveryText() << "\n";
  }
  if (recovery == 0 && journal_set_aside) Box(show_errors, lock.RecoveryText().c_str());
  if (recovery < 0) {
    Box(show_errors, lock.RecoveryText().c_str());
    return nullptr;
  }
  // A journal that is not this database's could not be set aside: it holds
  // no save of this database (its files lack nothing), but it keeps the
  // journal's name, so that no save can be made safely until it is moved.
  const bool foreign_journal = recovery == 1 && lock.ForeignJournalStays();
  // Saved changes wait in a journal that cannot be written in now: the
  // files lack them, and the MAC written with them need not match what the
  // files hold. The user is told so, and is not asked about tampering.
  const bool changes_waiting =
      recovery == 1 && !foreign_journal && IsJournalFile(JournalPath(data_path.c_str()).c_str());
  // Said once the open shows whether the files open without them: then
  // read-only as the text says, else not at all.
  UString waiting_text = lock.RecoveryText();
  const UString not_writable = changes_waiting ? WhyNotWritable(data_path, index_path) : UString();
  if (changes_waiting &&
      (!lock.Held() || waiting_text == PendingSaveMessage(data_path.c_str(),
                                                          PendingSaveCause::kCannotWrite,
                                                          UString()))) {
    waiting_text = PendingSaveMessage(data_path.c_str(), PendingSaveCause::kCannotWrite, not_writable);
  }
  if (create && !lock.MayOpenWritable()) {
    Box(show_errors, "Error creating the database", "\n",
        !lock.LockText().IsEmpty()       ? lock.LockText().c_str()
        : !lock.RecoveryText().IsEmpty() ? lock.RecoveryText().c_str()
                                         : "Cannot lock the new database");
    return nullptr;
  }

  UString error;
  int write_error = 0;
  gxObjectDatabase* db = nullptr;
  const bool show_first = ShowWindowBeforeOpening(data_path.c_str());
  CreatedPair created;
  if (create) created.Before(data_path, index_path);
  if (lock.MayOpenWritable()) {
    if (show_first) wxYield();
    db = OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error, nullptr, &write_error);
  }
  if (create) created.After();
  if (db == nullptr && create) {
    const std::string in_the_way = created.InTheWay(data_path, index_path);
    if (in_the_way.empty()) {
      Box(show_errors, error.c_str());
    } else {
      Box(show_errors, error.c_str(), "\n", (in_the_way + ", it was left as it was").c_str());
    }
    created.Remove();
    return nullptr;
  }
  if (db == nullptr) {
    if (show_first) wxYield();
    // Why it cannot be written: the failed read-write open's cause, else
    // what the system says of writing the file (its lock file could not
    // be made, as on a read-only medium), else the open's text.
    UString write_reason;
    if (write_error == 0 && ::access(data_path.c_str(), W_OK) != 0) write_error = errno;
    if (write_error != 0) {
      write_reason = gxIoCauseText(write_error).c_str();
    } else if (!error.IsEmpty()) {
      write_reason = error;
    } else {
      write_reason = lock.LockText();
    }
    if (!lock.ReadOnlyReason().IsEmpty()) write_reason = lock.ReadOnlyReason();
    db = OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 0, error);
    if (db == nullptr) {
      Box(show_errors, error.c_str());
      return nullptr;
    }
    d.writable = 0;
    document->read_only_reason.Clear();
    if (lock.LockResult() == kLockHeldElsewhere) {
      document->read_only_reason = "another program has it open";
    } else if (!lock.ReadOnlyReason().IsEmpty()) {
      document->read_only_reason = lock.ReadOnlyReason();
    } else if (foreign_journal) {
      document->read_only_reason = ForeignJournalReason(data_path);
    } else if (changes_waiting) {
      document->read_only_reason =
          "changes saved in it earlier wait in its journal and cannot be written into it now";
      if (!not_writable.IsEmpty()) document->read_only_reason << " (" << not_writable << ")";
    } else if (!lock.RecoveryText().IsEmpty()) {
      document->read_only_reason = "a save of it that was interrupted waits to be finished";
    } else if (!write_reason.IsEmpty()) {
      document->read_only_reason << "its files cannot be written here: " << write_reason;
    }
    // Said unless the lock or the recovery already told why (another
    // program has the database, a save waits to be finished).
    if (lock.LockResult() != kLockHeldElsewhere && lock.RecoveryText().IsEmpty()) {
      StatusOut() << "WARNING: The database " << data_path << " cannot be written ("
                  << write_reason << "), it is opened read-only" << "\n";
    }
  }
  if (!create && db->IndexCreated(0)) {
    // The index file was missing: it is made again from the records.
    wxYield();
    CurrentKeyGuard key_scope(d.key);
    FilePassProgress progress(document, kRebuildingIndexHeading, "The index rebuild");
    const bool rebuilt = RebuildIndexFile(index_path.c_str(), db, show_errors, &progress.Callback());
    if (progress.Stopped()) {
      // As a failed rebuild leaves it; the database is not opened.
      delete db;
      StatusOut() << "The database was not opened" << "\n";
      FilePassProgress::TellStopped(
          PassStoppedText("opening", data_path, progress.StoppedBy().c_str(),
                          kIndexBuildStoppedStays));
      g_open_failure_said = true;
      return nullptr;
    }
    if (!rebuilt) {
      delete db;
      return nullptr;
    }
    progress.Finish(kRebuildingIndexDone);
  }
  d.SetDatabase(db);
  if (d.writable) RegisterOpenDatabase(db, data_path.c_str(), &NotifyDatabaseChanged, document);
  // What a copy this program was keeping beside it left when it ended.
  if (d.writable) {
    std::vector<std::string> finished;
    RemoveUnfinishedKeptCopies(std::string(), data_path.c_str(), &finished);
    for (const std::string& kept : finished) {
      StatusOut() << "NOTE: " << FinishedKeptCopyText(kept).c_str() << "\n";
      Box(show_errors, FinishedKeptCopyText(kept).c_str());
    }
  }
  lock.Release();

  if (create) {
    db->DataFile()->SetChangeCallback(&OnDatabaseWritten, &d);
    return CreateNewDatabase(document, db, created, base_name, show_errors);
  }

  if (IsV2KeyBlob(d.key)) {
    UString reason;
    // One walk gives the integrity check's answer and reads every record
    // for the grid and the index check that follow.
    CryptDBGrid* frame = document->grid_frame;
    frame->open_pass.reset(new OpenRecordsPass);
    int checked = 0;
    {
      FilePassProgress progress(document, kCheckingDatabaseHeading, "The opening of the database");
      checked = frame->open_pass->Run(db, d.key, reason, &progress.Callback());
      if (progress.Stopped()) {
        // Undone whole: nothing stays open or locked, and nothing was
        // written. A document window that went meanwhile took its database
        // with it.
        if (progress.DocumentOpen()) {
          frame->open_pass.reset();
          UnregisterOpenDatabase(db);
          d.CloseDatabase();
        }
        StatusOut() << "The database was not opened" << "\n";
        FilePassProgress::TellStopped(
            PassStoppedText("opening", data_path, progress.StoppedBy().c_str(),
                            kOpeningStoppedStays));
        g_open_failure_said = true;
        return nullptr;
      }
      progress.Finish(kCheckingDatabaseDone);
    }
    if (checked != 0) {
      frame->open_pass.reset();
      StatusOut() << "WARNING: Integrity check failed for " << data_path << ": " << reason << "\n";
      if (changes_waiting) {
        // Not a sign of tampering: the saved changes are missing, and the
        // files cannot be opened without them.
        Box(show_errors, PendingSaveMessage(data_path.c_str(),
                                            PendingSaveCause::kCannotOpenUntilWritable,
                                            not_writable)
                             .c_str());
        g_open_failure_said = show_errors != 0;
        StatusOut() << "The database was not opened" << "\n";
        UnregisterOpenDatabase(db);
        d.CloseDatabase();
        return nullptr;
      }
      // The records and their MAC are intact and only the index, made from
      // them, does not match (a data file replaced by an older copy beside
      // a newer index): it is made again from the records.
      if (d.writable && IndexOnlyMismatch(reason)) {
        std::string stopped_by;
        const int rebuilt =
            RebuildMismatchedIndex(document, data_path, reason, show_errors, &stopped_by);
        if (rebuilt == kPassStopped) {
          if (IsOpenDocument(document)) {
            UnregisterOpenDatabase(db);
            d.CloseDatabase();
          }
          StatusOut() << "The database was not opened" << "\n";
          FilePassProgress::TellStopped(
              PassStoppedText("opening", data_path, stopped_by.c_str(), kOpeningStoppedStays));
          g_open_failure_said = true;
          return nullptr;
        }
        if (rebuilt == 1) reason.Clear();
      }
    }
    if (!reason.IsEmpty()) {
      bool accepted = false;
      wxMessageDialog ask(nullptr,
                          wxString::FromUTF8(reason.c_str()) + "\n\n" +
                              "The database may have been tampered with. Do not accept it unless you know "
                              "why it changed, for example this program stopped while saving a change.\n\n"
                              "Accept the current contents and re-seal the database?",
                          "Database Integrity Warning", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
      if (ask.ShowModal() == wxID_YES && d.writable) {
        UString message;
        if (WriteDatabaseMAC(db->DataFile(), d.key, message) == 0) {
          StatusOut() << "WARNING: The user accepted the current contents of " << data_path
                      << " after an integrity warning and the database was re-sealed" << "\n";
          accepted = true;
        } else {
          ProgramMessage(nullptr, message.c_str());
        }
      } else {
        StatusOut() << "The database was not opened" << "\n";
      }
      if (!accepted) {
        UnregisterOpenDatabase(db);
        d.CloseDatabase();
        return nullptr;
      }
    }
  }

  // Opened read-only without the changes that wait, or beside a journal
  // that is not its own: as the text says.
  if (changes_waiting || foreign_journal) {
    Box(show_errors, (changes_waiting ? waiting_text : lock.RecoveryText()).c_str());
    g_read_only_said = show_errors != 0;
  }
  db->DataFile()->SetChangeCallback(&OnDatabaseWritten, &d);
  CurrentKeyGuard key_scope(d.key);
  const wxScopedCharBuffer base_utf8 = base_name.utf8_str();
  if (!d.config.Read(db->DataFile())) {
    d.config.SetDefaults();
    d.config.SetCheckText(base_utf8.data());
    d.config.SetDocumentName(base_utf8.data());
  } else {
    d.config.Sanitize();
    if (d.config.print_document_name.IsNull()) d.config.SetDocumentName(base_utf8.data());
  }
  TellBytesPastEndAtOpen(document, show_errors);
  return db;
}

void CheckIndexAfterOpen(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return;
  long checked = 0;
  long missing = 0;
  // The opening's walk has the answer when nothing was written since.
  std::unique_ptr<OpenRecordsPass> pass;
  if (document->grid_frame != nullptr) pass = std::move(document->grid_frame->open_pass);
  const int consistent = pass ? pass->IndexConsistency(d->Database(), d->key, checked, missing)
                              : CheckIndexConsistency(d->Database(), d->key, checked, missing);
  pass.reset();
  if (consistent != 0 || missing <= 0) return;
  const wxString name = wxFileName(wxString::FromUTF8(d->data_file_name.c_str())).GetFullName();
  ControlBlock block;
  const bool self_destruct =
      ReadControlBlockByPath(d->data_file_name.c_str(), block) && block.SelfDestructOn();
  const wxString text = wxString::Format(
      "The index of %s was built by an older version of this program, and %ld of its %ld records "
      "cannot be found by their title (edit, delete and find can miss them).",
      name, missing, checked);
  const bool writable = ::access(d->data_file_name.c_str(), W_OK) == 0 &&
                        ::access(d->index_file_name.c_str(), W_OK) == 0;
  if (self_destruct || !writable) {
    const wxString reason =
        self_destruct
            ? "Self-destruct is on for this database, so the index is not rebuilt here. Turn "
              "self-destruct off, then use File > Rebuild Database."
            : "The database files cannot be written. Copy them to a folder you can write to, then "
              "use File > Rebuild Database.";
    wxMessageDialog box(nullptr, text + "\n\n" + reason, "Database index", wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  wxMessageDialog ask(nullptr,
                      text + "\n\nRebuild the index now? It is made again from the records, which "
                             "are not changed. The current index is kept as a backup copy.",
                      "Database index", wxYES_NO | wxICON_QUESTION);
  ask.SetYesNoLabels("Rebuild the index", "Not now");
  if (ask.ShowModal() != wxID_YES) return;
  UString backup;
  UString message;
  {
    FilePassProgress progress(document, kRebuildingIndexHeading, "The index rebuild");
    const int rebuilt = RebuildIndex(d->data_file_name.c_str(), d->key, d->Database(), backup,
                                     message, &progress.Callback());
    if (progress.Stopped()) {
      FilePassProgress::TellStopped(PassStoppedText("index rebuild", UString(name.utf8_str().data()),
                                                    progress.StoppedBy().c_str(),
                                                    kRebuildStoppedStays));
      return;
    }
    if (rebuilt != 0) {
      ProgramMessage(nullptr, message.c_str());
      return;
    }
    progress.Finish(kRebuildingIndexDone);
  }
  document->grid_frame->Reload(0);
  StatusOut() << "Rebuilt the index of " << name << ", the old index is " << backup << "\n";
  wxMessageDialog done(nullptr,
                       wxString::Format("The index was rebuilt. The old index is kept as\n%s",
                                        DecodeStoredText(backup.c_str())),
                       "Database index", wxOK | wxICON_INFORMATION);
  done.ShowModal();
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

  gxObjectDatabase* db = OpenDatabaseFile(document, path, 1, false);
  if (db == nullptr) {
    if (!g_open_failure_said) ProgramMessage(nullptr, "Error opening the database.");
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
