#include "output/exchange/backup_copy.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "output/exchange/database_pair_errors.h"
#include "output/exchange/open_database_target.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_database_errors.h"
#include "storage/folder_entry.h"

namespace {

constexpr char kDataExtension[] = ".ehd";
constexpr char kIndexExtension[] = ".ehx";
constexpr char kBackupSuffix[] = "-Backup Copy";
constexpr char kTemporarySuffix[] = ".tmp";

UString Join(const char* a, const char* b) { return UString(UString(a), b); }

void InstallKey(const SecureBuffer& key) {
  SetCurrentDatabaseKey(key);
  SetCellCompareIgnoreCase(true);
}

// The name of a path in its folder: the text after its last "/".
std::string NameOf(const UString& path) {
  const std::string whole(path.c_str());
  return whole.substr(whole.rfind('/') + 1);
}

// A file this backup made, known by what it was when made: only that file
// is ever removed again, whatever has its name by then.
struct MadeFile {
  std::string name;
  gxEntry made;
  bool known = false;
  void Note(const gxFolder& folder) {
    made = folder.Look(name);
    known = made.Ours() && made.kind == gxEntryKind::kFile;
  }
  void Remove(const gxFolder& folder) const {
    if (known) folder.RemoveFileIfSame(name, made.device, made.inode);
  }
};

// The pair being written under its temporary names; removed unless kept.
class TemporaryPair {
 public:
  // Names beside the targets, in their folder, that nothing has yet: a
  // file the user keeps under such a name is never touched.
  TemporaryPair(const gxFolder& folder, const UString& data, const UString& index)
      : folder_(folder) {
    for (unsigned n = 0;; ++n) {
      const std::string suffix =
          std::string(kTemporarySuffix) + "-" + std::to_string(getpid()) + "-" + std::to_string(n);
      data_ = Join(data.c_str(), suffix.c_str());
      index_ = Join(index.c_str(), suffix.c_str());
      data_file_.name = NameOf(data_);
      index_file_.name = NameOf(index_);
      if (folder_.Look(data_file_.name).kind == gxEntryKind::kNone &&
          folder_.Look(index_file_.name).kind == gxEntryKind::kNone) {
        break;
      }
    }
  }
  ~TemporaryPair() { Discard(); }
  TemporaryPair(const TemporaryPair&) = delete;
  TemporaryPair& operator=(const TemporaryPair&) = delete;

  const UString& data() const { return data_; }
  const UString& index() const { return index_; }
  gxObjectDatabase* db() const { return db_.get(); }
  // The index file as it was made (it keeps its inode across the rename).
  const MadeFile& index_file() const { return index_file_; }

  void Remove() {
    data_file_.Remove(folder_);
    index_file_.Remove(folder_);
  }
  // code receives the engine's error code of a failure. Files are made
  // only where nothing had their names (a name taken meanwhile fails).
  bool Create(UString& error, int& code) {
    db_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), 2, error, &code));
    if (!db_) {
      // A create that failed half way (a full disk) may have made one of
      // the pair: nothing had these names before it, so the user's own
      // regular file of one name there now is what it made, and goes.
      for (MadeFile* file : {&data_file_, &index_file_}) {
        const gxEntry there = folder_.Look(file->name);
        if (there.kind == gxEntryKind::kFile && there.Ours() && there.links == 1) {
          folder_.RemoveFileIfSame(file->name, there.device, there.inode);
        }
        file->known = false;
      }
      return false;
    }
    data_file_.Note(folder_);
    index_file_.Note(folder_);
    if (db_->ExistingFile() != 0 || !data_file_.known || !index_file_.known) {
      // Something was put at a temporary name meanwhile and opened, not
      // made: it is left as it was.
      db_->Abandon();
      db_.reset();
      data_file_.known = index_file_.known = false;
      error = "Error creating file ";
      error << data_;
      code = 0;
      return false;
    }
    return true;
  }
  // Closes the pair; 0 or the close error, whose text goes to error.
  int Close(UString* error = nullptr) {
    if (!db_) return 0;
    const int r = db_->Close();
    if (r != 0 && error != nullptr) {
      *error = db_->DataFileError() == r ? db_->DataFileErrorMessage()
                                         : gxDatabaseExceptionMessage(r);
    }
    db_.reset();
    return r;
  }
  void Keep() { kept_ = true; }
  void Discard() {
    Close();
    if (!kept_) Remove();
  }

 private:
  const gxFolder& folder_;
  UString data_;
  UString index_;
  MadeFile data_file_;
  MadeFile index_file_;
  std::unique_ptr<gxObjectDatabase> db_;
  bool kept_ = false;
};

// The copy's settings record: the source's check text + "-Backup Copy" and
// the source's eight labels, sealed with the current key.
bool MarkSettings(gxDatabase* source, gxDatabase* copy) {
  std::unique_ptr<DBConfigHeader> active(new DBConfigHeader);
  std::unique_ptr<DBConfigHeader> backup(new DBConfigHeader);
  if (!active->Read(source) || !backup->Read(copy)) return false;
  SecureBuffer check;
  active->check_cell.GetText(check);
  SecureBuffer text;
  if (check.length() > 0) text.Append(check.data(), check.length());
  text.Append(kBackupSuffix, static_cast<std::uint32_t>(std::strlen(kBackupSuffix)));
  text.Append("", 1);
  bool ok = backup->SetCheckText(text.chars()) == 1;
  char label[DBString::size() + 1];
  for (int i = 0; i < kConfigFieldCount; ++i) {
    active->GetFieldName(i, label);
    backup->SetFieldName(i, label);
    std::memset(label, 0, sizeof(label));
  }
  return ok && backup->WriteAndFlush(copy, 1);
}

// Whether an engine error code says that writing (not opening) failed.
bool IsWriteError(int code) {
  return code == gxDBASE_FILE_WRITE_ERROR || code == gxDBASE_FILE_NOT_WRITEABLE;
}

// The text of what failed in the copy being written: the data file's error,
// else the index's (with their causes), else nothing.
UString CopyErrorText(const gxObjectDatabase* copy) {
  if (copy == nullptr) return UString();
  if (copy->DataFileError() != 0) return UString(copy->DataFileErrorMessage());
  if (copy->Index(0) != nullptr && copy->IndexError(0) != 0) {
    return UString(copy->IndexErrorMessage(0));
  }
  return UString();
}

}  // namespace

void BackupFileNames(const char* chosen, UString& data_path, UString& index_path) {
  std::string base = chosen != nullptr ? chosen : "";
  const std::size_t n = std::strlen(kDataExtension);
  if (base.size() >= n && base.compare(base.size() - n, n, kDataExtension) == 0) {
    base.erase(base.size() - n);
  }
  data_path = UString((base + kDataExtension).c_str());
  index_path = UString((base + kIndexExtension).c_str());
}

BackupResult BackupDatabaseTo(const BackupSource& source, const char* chosen_path,
                              ExchangeHost& host) {
  BackupResult result;
  if (source.db == nullptr || source.key == nullptr || source.db->DataFile() == nullptr ||
      chosen_path == nullptr) {
    host.ShowMessage(UString("No database is currently open\n"));
    return result;
  }
  BackupFileNames(chosen_path, result.data_path, result.index_path);

  // Never replace a file of an open database: its handles would keep the
  // old file while the folder holds the copy.
  for (const UString* target : {&result.data_path, &result.index_path}) {
    UString reason;
    if (IsOpenDatabaseFile(target->c_str(), source.open_data_paths, reason)) {
      host.StatusLine(reason);
      host.ShowMessage(reason);
      return result;
    }
  }

  // Every name of the backup is reached through the folder it goes into
  // (folder_entry.h): nothing there is followed or waited on.
  gxFolder folder;
  std::string data_name;
  if (folder.OpenFolderOf(result.data_path.c_str(), data_name) != 0) {
    host.ShowMessage(UString("Error opening the backup copy!\n Exiting the backup operation"));
    return result;
  }
  // The pair goes in place by renames at the end: a file of the user's
  // standing at one of its names is replaced then; anything else there (a
  // symbolic link, a named pipe, a folder, another user's file) is left as
  // it is and refused now, before anything is written. A chosen file that
  // is not one of them (a name without the data extension) stays as it is.
  for (const UString* target : {&result.data_path, &result.index_path}) {
    const gxEntry there = folder.Look(NameOf(*target));
    const std::string words = gxEntryNotOursText(there);
    if (there.kind != gxEntryKind::kNone && !words.empty()) {
      UString message("The backup copy cannot be written to ");
      message << *target << ": it " << words.c_str()
              << ". Nothing was written; choose another name.";
      host.StatusLine(message);
      host.ShowMessage(message);
      return result;
    }
  }
  // The chosen name lies in the same folder: only its extension differs.
  if (result.data_path != chosen_path) {
    if (folder.Look(NameOf(UString(chosen_path))).kind != gxEntryKind::kNone) {
      const std::string line = std::string("Existing file ") + chosen_path +
                               " is kept: the backup is written to " + result.data_path.c_str();
      host.StatusLine(UString(line.c_str()));
    }
  }
  for (const UString* target : {&result.data_path, &result.index_path}) {
    if (folder.Look(NameOf(*target)).kind != gxEntryKind::kNone) {
      host.StatusLine(Join("Replacing existing file ", target->c_str()));
    }
  }
  host.StatusLine(Join("Opening ", chosen_path));
  host.StatusLine(Join("Backup Datafile =  ", result.data_path.c_str()));
  host.StatusLine(Join("Backup Indexfile = ", result.index_path.c_str()));

  TemporaryPair pair(folder, result.data_path, result.index_path);
  UString open_error;
  int open_code = 0;
  if (!pair.Create(open_error, open_code)) {
    if (IsWriteError(open_code)) {
      // The files were made, but writing their first bytes failed.
      host.ShowMessage(Join("Error writing to the backup copy\n", open_error.c_str()));
    } else {
      host.ShowMessage(UString("Error opening the backup copy!\n Exiting the backup operation"));
    }
    host.StatusLine(Join("(1) ", open_error.c_str()));
    return result;
  }

  gxDatabase* from = source.db->DataFile();
  gxDatabase* to = pair.db()->DataFile();
  {
    SecureBuffer area;
    if (area.Alloc(static_cast<std::uint32_t>(kDatabaseStaticAreaSize)) == nullptr) {
      host.ShowMessage(UString("Error copying static data area from existing file\nOut of memory"));
      return result;
    }
    int r = from->Read(area.data(), kDatabaseStaticAreaSize, from->StaticAreaStart());
    if (r != 0) {
      host.ShowMessage(Join("Error copying static data area from existing file\n",
                            from->ErrorMessage()));
      return result;
    }
    r = to->Write(area.data(), kDatabaseStaticAreaSize, to->StaticAreaStart());
    if (r != 0) {
      host.ShowMessage(Join("Error copying static data area to backup file\n",
                            to->ErrorMessage()));
      return result;
    }
  }

  CurrentKeyGuard guard(*source.key);
  if (!MarkSettings(from, to)) {
    host.ShowMessage(Join("Error writing to the backup copy\n", CopyErrorText(pair.db()).c_str()));
    ReportDatabasePairErrors(pair.db(), host);
    return result;
  }

  gxBtree* tree = source.db->Index(0);
  if (tree == nullptr) {
    host.ShowMessage(UString("Error reading database object\n"));
    ReportDatabasePairErrors(source.db, host);
    return result;
  }
  tree->SyncHeader(tree->HeaderAddress(), 1);
  const int total = tree->NumKeys();
  host.MonitorReset();
  host.MonitorSetRange(total);
  host.MonitorShow();
  host.MonitorLine(UString("Backing up the database..."));
  host.MonitorLine(UString("Loading the database entries..."));

  const int step = total < 10 ? 1 : total / 10;
  InfoHog<DBString> record(source.db, 9);
  InfoHog<DBString> copy(pair.db(), 9);
  InfoHogKey<DBString> key, compare;
  bool stopped = false;
  for (int more = tree->FindFirst(key, 1); more == 1; more = tree->FindNext(key, compare)) {
    if (result.records > 0) {
      record.ClearFields();
      copy.ClearFields();
    }
    if (result.records > total) {
      // More keys than the header counts: the index is damaged.
      host.ShowMessage(UString("Error reading database object\n"));
      ReportDatabasePairErrors(source.db, host);
      stopped = true;
      break;
    }
    if (record.ReadAt(key.ObjectAddress()) != 1) {
      host.ShowMessage(UString("Error reading database object\n"));
      ReportDatabasePairErrors(source.db, host);
      stopped = true;
      break;
    }
    host.RunPendingEvents();
    InstallKey(*source.key);
    if (host.StopRequested()) {
      stopped = true;
      break;
    }
    if (!copy.CopyFrom(record) || copy.Save(1) != 1) {
      host.ShowMessage(Join("Error writing to the backup copy\n", CopyErrorText(pair.db()).c_str()));
      ReportDatabasePairErrors(pair.db(), host);
      stopped = true;
      break;
    }
    ++result.records;
    host.MonitorSetValue(result.records);
    if (result.records % step == 0) {
      host.MonitorLine(UString(("Backed up " + std::to_string(result.records) + " out of a " +
                                std::to_string(total) + " objects")
                                   .c_str()));
    }
  }
  record.ClearFields();
  copy.ClearFields();
  if (stopped) {
    host.MonitorResetAndHide();
    result.end = kBackupStopped;
    return result;
  }

  UString seal_error;
  bool seal_failed = false;
  if (pair.db()->Flush() != 0) {
    seal_failed = true;
    seal_error = to->ErrorMessage();
  } else if (IsV2KeyBlob(*source.key)) {
    if (WriteDatabaseMAC(to, *source.key, seal_error) == 0) {
      result.sealed = true;
    } else {
      seal_failed = true;
    }
  }
  // The copy goes in place only whole: flushed, closed, then renamed index
  // first and data last, so the data name never shows a pair in the making.
  UString move_error;
  int moved = pair.Close(&move_error);
  if (moved == 0) moved = DurableRename(pair.index().c_str(), result.index_path.c_str(), move_error);
  if (moved == 0) {
    moved = DurableRename(pair.data().c_str(), result.data_path.c_str(), move_error);
    // The index stands without its data file: take it away again (the
    // file this backup made, and nothing put at its name since).
    if (moved != 0) {
      MadeFile placed = pair.index_file();
      placed.name = NameOf(result.index_path);
      placed.Remove(folder);
    }
  }
  if (moved != 0) {
    host.MonitorResetAndHide();
    host.ShowMessage(Join("Error writing to the backup copy\n", move_error.c_str()));
    result.end = kBackupStopped;
    return result;
  }
  pair.Keep();
  if (seal_failed) {
    host.ShowMessage(Join("Error sealing the backup copy: ", seal_error.c_str()));
  }
  host.StatusLine(UString(("Backed up " + std::to_string(result.records) + " objects to ").c_str(),
                          result.data_path));
  host.PauseBeforeClosing();
  host.MonitorLine(UString("Backup complete"));
  host.MonitorLine(UString("Closing event monitor..."));
  host.ShowMessage(UString("Backup operation complete"));
  host.MonitorResetAndHide();
  result.end = kBackupCompleted;
  return result;
}
