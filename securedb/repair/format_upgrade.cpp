#include "securedb/repair/format_upgrade.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/users/credential_check.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/format/v2_header.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/local_time_stamp.h"

namespace {

constexpr char kAlreadyV2[] = "The database is already a v2 database";

// Whether anything, even a dangling link, has the name (looked at through
// its folder, never followed).
bool NameExists(const UString& path) {
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path.c_str(), name) != 0) return false;
  return folder.Look(name).kind != gxEntryKind::kNone;
}

bool EndsInEhd(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 5) return false;
  const char* ext = path + n - 4;
  return ext[0] == '.' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 'h' &&
         (ext[3] | 0x20) == 'd';
}

// Where the 33 cells of a settings record lie, as a mask over its bytes.
void MarkCells(DBConfigHeader& config, bool* in_cell) {
  DBString* cells[kConfigCellCount];
  MapConfigStrings(config, cells, kConfigCellCount);
  for (DBString* cell : cells) {
    const std::ptrdiff_t at = cell->data() - config.Bytes();
    for (std::uint32_t i = 0; i < kCellSize; ++i) in_cell[at + i] = true;
  }
}

// The settings records of both databases hold the same: every cell opens in
// both to the same text, and every byte outside the cells is equal.
bool SameConfig(DBConfigHeader& old_config, const SecureBuffer& old_key, DBConfigHeader& new_config,
                const SecureBuffer& new_key) {
  DBString* a[kConfigCellCount];
  DBString* b[kConfigCellCount];
  MapConfigStrings(old_config, a, kConfigCellCount);
  MapConfigStrings(new_config, b, kConfigCellCount);
  for (int i = 0; i < kConfigCellCount; ++i) {
    SecureBuffer ta;
    SecureBuffer tb;
    int ea = 0;
    int eb = 0;
    if (a[i]->Decrypt(old_key, ea, ta) == kCellOpenFailed ||
        b[i]->Decrypt(new_key, eb, tb) == kCellOpenFailed || ta.length() != tb.length() ||
        (ta.length() > 0 && std::memcmp(ta.data(), tb.data(), ta.length()) != 0)) {
      return false;
    }
  }
  std::unique_ptr<bool[]> in_cell(new bool[DBConfigHeader::Size()]());
  MarkCells(old_config, in_cell.get());
  const unsigned char* x = old_config.Bytes();
  const unsigned char* y = new_config.Bytes();
  for (std::uint32_t i = 0; i < DBConfigHeader::Size(); ++i) {
    if (!in_cell[i] && x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace

int VerifyUpgradedPair(gxObjectDatabase* old_store, const UpgradeFileNames& names,
                       const SecureBuffer& v1_key, UString& error) {
  error.Clear();
  if (old_store == nullptr || old_store->DataFile() == nullptr) {
    error = "Cannot read the records to check the upgrade";
    return -1;
  }
  std::unique_ptr<gxObjectDatabase> upgraded(
      OpenObjectDatabase(names.new_data.c_str(), names.new_index.c_str(), 0, error));
  if (!upgraded) return -1;
  SecureBuffer new_key;
  int failure_code = 0;
  if (DeriveV2KeysFromCredential(upgraded->DataFile(), v1_key, new_key, error, failure_code) != 0) {
    return -1;
  }
  if (CheckDatabaseIntegrity(upgraded.get(), new_key, error) != 0) return -1;

  {
    RecordTextList old_texts(v1_key);
    RecordTextList new_texts(new_key);
    UString walk;
    if (ForEachDatabaseObject(old_store->DataFile(), RecordToText, &old_texts, walk) != 0 ||
        ForEachDatabaseObject(upgraded->DataFile(), RecordToText, &new_texts, walk) != 0) {
      error = "Cannot read the records to check the upgrade";
      return -1;
    }
    bool same = old_texts.texts.size() == new_texts.texts.size();
    for (std::size_t i = 0; same && i < old_texts.texts.size(); ++i) {
      same = old_texts.texts[i] == new_texts.texts[i];
    }
    if (!same) {
      error = "The upgraded records do not match the original records";
      return -1;
    }
  }

  DBConfigHeader old_config;
  DBConfigHeader new_config;
  if (!old_config.Read(old_store->DataFile()) || !new_config.Read(upgraded->DataFile())) {
    error = "Cannot read the config to check the upgrade";
    return -1;
  }
  if (!SameConfig(old_config, v1_key, new_config, new_key)) {
    error = "The upgraded database config does not match the original";
    return -1;
  }
  return 0;
}

namespace {

// Removes the user's own regular file at path (through its folder, never
// following a link): whatever else has the name stays.
void RemoveOwnFile(const UString& path) {
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path.c_str(), name) == 0) folder.RemoveFile(name);
}

// What stops a new file from being made at path, in words: what has the
// name when it is not the user's own regular file of a single name ("is a
// symbolic link", "belongs to another user", "is a second name of a file
// kept elsewhere", ...); empty when nothing or such a leftover is there.
std::string NotFreshFileWords(const UString& path) {
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path.c_str(), name) != 0) return std::string();
  const gxEntry there = folder.Look(name);
  if (there.kind == gxEntryKind::kNone || there.kind == gxEntryKind::kOther) return std::string();
  return gxEntryNotOwnSingleFileText(there);
}

// When something not the user's own leftover holds a name of the new pair:
// error says so ("Cannot create " + path + ": it " + what is there, for the
// first such name) and true.
bool SayWhatHoldsANewPairName(const UpgradeFileNames& names, UString& error) {
  for (const UString* path : {&names.new_data, &names.new_index}) {
    const std::string words = NotFreshFileWords(*path);
    if (!words.empty()) {
      error = "Cannot create ";
      error << *path << ": it " << words.c_str();
      return true;
    }
  }
  return false;
}

// Removes the files an upgrade made when it fails before the swap.
class UpgradeLeftovers {
 public:
  explicit UpgradeLeftovers(const UpgradeFileNames& names) : names_(names) {}
  ~UpgradeLeftovers() {
    if (kept_) return;
    if (new_pair_) {
      // Only what this upgrade made: anything else put at a name stays.
      for (const UString* path : {&names_.new_data, &names_.new_index}) {
        if (NotFreshFileWords(*path).empty()) RemoveOwnFile(*path);
      }
    }
    if (data_backup_) RemoveOwnFile(names_.data_backup);
    if (index_backup_) RemoveOwnFile(names_.index_backup);
  }
  UpgradeLeftovers(const UpgradeLeftovers&) = delete;
  UpgradeLeftovers& operator=(const UpgradeLeftovers&) = delete;

  bool data_backup_ = false;
  bool index_backup_ = false;
  bool new_pair_ = false;
  // Set when the files are to stay (the swap was attempted).
  bool kept_ = false;

 private:
  const UpgradeFileNames& names_;
};

}  // namespace

UpgradeFileNames MakeUpgradeFileNames(const char* data_path, const char* stamp) {
  UpgradeFileNames names;
  names.data = data_path != nullptr ? data_path : "";
  names.index = ReplaceExtension(names.data, ".ehx");
  UString backup(kUpgradeBackupInfix);
  backup << (stamp != nullptr ? stamp : "");
  names.data_backup = ReplaceExtension(names.data, UString(backup, ".ehd").c_str());
  names.index_backup = ReplaceExtension(names.data, UString(backup, ".ehx").c_str());
  names.new_data = ReplacementDataPath(names.data.c_str(), kUpgradeChangeName);
  names.new_index = ReplacementIndexPath(names.data.c_str(), kUpgradeChangeName);
  return names;
}

UString UpgradeTimeStamp() { return UString(LocalTimeStamp(time(nullptr)).c_str()); }

int UpgradeToV2(const char* data_path, const SecureBuffer& v1_key, UString& backup_path,
                UString& error, gxObjectDatabase* open_store) {
  backup_path.Clear();
  error.Clear();
  // A copy: the caller's key may be the current key, which the copy changes.
  SecureBuffer key(v1_key);

  if (data_path == nullptr || !EndsInEhd(data_path)) {
    error = "The database file name must end in .ehd";
    return -1;
  }
  if (IsV2KeyBlob(key)) {
    error = kAlreadyV2;
    return -1;
  }
  const UpgradeFileNames names = MakeUpgradeFileNames(data_path, UpgradeTimeStamp().c_str());
  // Opening a missing file would create it.
  for (const UString* path : {&names.data, &names.index}) {
    if (!NameExists(*path)) {
      error = "Cannot read ";
      error << *path;
      return -1;
    }
  }

  DatabaseLockHolder lock(data_path);
  if (!lock.Held()) {
    error = lock.ErrorText();
    return -1;
  }
  if (open_store != nullptr && open_store->DataFile() != nullptr) {
    if (FindOpenDatabaseEntry(open_store->DataFile()) != nullptr) {
      UnregisterOpenDatabase(open_store);
    }
    // What the document wrote must be in the files before they are copied.
    gxDatabase* data = open_store->DataFile();
    if (data->IsOpen() && data->IsWritable() && open_store->Flush() != 0) {
      error = "Cannot write the database ";
      error << data_path << ": " << open_store->DataFileErrorMessage();
      return -1;
    }
  }
  if (FindOpenDatabase(data_path) != nullptr) {
    error = "The database ";
    error << data_path << " is open for saving in this program, close it before the upgrade";
    return -1;
  }

  // A save that a crash interrupted is finished (or rolled back) before the
  // pair is copied: replayed later, its journal would write old pages over
  // the upgraded files.
  if (HasInterruptedSave(data_path)) {
    UString recovery;
    if (FinishInterruptedSave(data_path, recovery) != 0) {
      error = recovery;
      return -1;
    }
  }

  std::unique_ptr<gxObjectDatabase> old_store(
      OpenObjectDatabase(names.data.c_str(), names.index.c_str(), 0, error));
  if (!old_store) return -1;
  if (IsV2Database(old_store->DataFile())) {
    error = kAlreadyV2;
    return -1;
  }
  int failure_code = 0;
  if (VerifyV1Key(old_store->DataFile(), key, error, failure_code) != 0) return -1;
  // The new pair is made where nothing has its names: anything there that
  // is not a leftover of the user's own (a symbolic link, a named pipe, a
  // folder, another user's file, a second name of a file kept elsewhere)
  // is left alone and said.
  if (SayWhatHoldsANewPairName(names, error)) return -1;
  for (const UString* path :
       {&names.data_backup, &names.index_backup, &names.new_data, &names.new_index}) {
    if (NameExists(*path)) {
      error = "A backup or temporary file from another upgrade exists: ";
      error << names.new_data;
      return -1;
    }
  }

  UpgradeLeftovers leftovers(names);
  if (CopyAndVerifyFile(names.data.c_str(), names.data_backup.c_str(), error,
                        leftovers.data_backup_) != 0 ||
      CopyAndVerifyFile(names.index.c_str(), names.index_backup.c_str(), error,
                        leftovers.index_backup_) != 0) {
    return -1;
  }

  {
    leftovers.new_pair_ = true;
    std::unique_ptr<gxObjectDatabase> new_store(
        OpenObjectDatabase(names.new_data.c_str(), names.new_index.c_str(), 2, error));
    if (new_store && new_store->ExistingFile() != 0) {
      // Something was put at the name since it was looked at: it was
      // opened, not made, and is left as it was.
      new_store->Abandon();
      leftovers.new_pair_ = false;
      const std::string words = NotFreshFileWords(names.new_data);
      error = "Cannot create ";
      error << names.new_data << ": it "
            << (words.empty() ? "was put there by another program" : words.c_str());
      return -1;
    }
    if (!new_store) {
      // A name that held something else was not made here: it stays.
      SayWhatHoldsANewPairName(names, error);
      return -1;
    }
    SecureBuffer new_key;
    if (CopyDatabaseContents(old_store.get(), new_store.get(), key, new_key, error) != 0) {
      return -1;
    }
    if (new_store->Close() != 0) {
      error = "Cannot close the upgraded database ";
      error << names.new_data;
      return -1;
    }
  }
  if (VerifyUpgradedPair(old_store.get(), names, key, error) != 0) return -1;

  // Nothing may hold the old files open once they are replaced.
  old_store.reset();
  if (open_store != nullptr) open_store->Close();

  leftovers.kept_ = true;
  backup_path = names.data_backup;
  UString swap_error;
  if (SwapInDatabaseFiles(names.data.c_str(), names.index.c_str(), names.new_data.c_str(),
                          names.new_index.c_str(), swap_error) != 0) {
    error = swap_error;
    error << ". The original database is in the backup files " << names.data_backup << " and "
          << names.index_backup;
    // Before the swap marker exists the old pair is untouched: the new pair
    // would only block another upgrade.
    if (!NameExists(SwapMarkerPath(names.new_data.c_str())) && NameExists(names.new_data) &&
        NameExists(names.new_index)) {
      RemoveOwnFile(names.new_data);
      RemoveOwnFile(names.new_index);
    }
    return -1;
  }
  return 0;
}
