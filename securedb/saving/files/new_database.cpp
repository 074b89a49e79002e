#include "securedb/saving/files/new_database.h"

#include <cstdint>
#include <string>

#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/files/new_database_names.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/key_creation.h"
#include "storage/file_utils.h"
#include "storage/io_cause.h"

namespace {

constexpr char kCreateError[] = "Error creating the database";
constexpr char kStaticAreaError[] = "Error initializing static data area";

UString BoxText(const char* heading, const char* reason) {
  UString text(heading);
  text << "\n" << reason;
  return text;
}

// Why nothing can be made, from what the look found; empty when it can.
UString RefusalOf(const NewDatabaseNames& names, int looked) {
  if (looked != 0) return UString(names.FolderText(looked).c_str());
  if (names.Taken() == NewDatabaseTaken::kDatabase) return UString(kNewDatabaseExists);
  return UString(names.TakenText().c_str());
}

// A random static area, so that nothing of it tells what is stored. Empty,
// or the failure's reason.
UString FillStaticArea(gxDatabase* file) {
  SecureBuffer area;
  if (area.Alloc(static_cast<std::uint32_t>(kDatabaseStaticAreaSize)) == nullptr) {
    return UString("Out of memory");
  }
  if (RandomBytes(area.data(), static_cast<int>(kDatabaseStaticAreaSize)) !=
      static_cast<int>(kDatabaseStaticAreaSize)) {
    area.Clear();
    return UString("Cannot generate random data");
  }
  BeginDatabaseSave(file);
  const int written = file->Write(area.data(), area.length(), file->StaticAreaStart());
  const int flushed = written == 0 ? file->Flush() : written;
  area.Clear();
  const int ended = EndDatabaseSave(file);
  if (written != 0) return UString(file->ErrorMessage());
  if (flushed != 0 || ended != 0) return GetSaveErrorText();
  return UString();
}

// The settings record of the new database: the defaults, name as its check
// text and document name, the definition's labels. Empty, or the failure's
// reason.
UString WriteSettingsRecord(DBDefinition& d, gxDatabase* file, const char* name) {
  CurrentKeyGuard key_scope(d.key);
  d.config.SetDefaults();
  d.config.SetCheckText(name);
  d.config.SetDocumentName(name);
  for (int i = 0; i < 8; ++i) {
    const UString& label = d.field_names[i];
    d.config.SetFieldName(i, label.length() > 0 ? label.c_str() : DBDefinition::DefaultFieldName(i));
  }
  BeginDatabaseSave(file);
  const bool stored = d.config.WriteAndFlush(file, 1);
  const bool saved = EndDatabaseSave(file) == 0;
  if (!saved) return GetSaveErrorText();
  if (!stored) return UString("Cannot write the settings record");
  return UString();
}

}  // namespace

UString NewDatabaseRefusal(const char* data_path) {
  NewDatabaseNames names;
  const int looked = names.Look(data_path != nullptr ? data_path : "");
  return RefusalOf(names, looked);
}

gxObjectDatabase* MakeNewDatabase(DBDefinition& d, const char* path, const char* name,
                                  const NewDatabaseHooks& hooks, UString& failure,
                                  UString& seal_failure) {
  failure.Clear();
  seal_failure.Clear();
  if (path == nullptr) return nullptr;
  const UString data_path = ReplaceExtension(UString(path), d.data_extension.c_str());
  const UString index_path = ReplaceExtension(UString(path), d.index_extension.c_str());
  d.data_file_name = data_path;
  d.index_file_name = index_path;
  if (d.key.length() < kMinCredentialLength) {
    // An empty key file (or a short password) is no credential: a database
    // made with it could be opened by anyone.
    failure = BoxText(kCreateError, "The password or key is too short");
    return nullptr;
  }

  // Every name is looked at before anything is made.
  NewDatabaseNames names;
  failure = RefusalOf(names, names.Look(data_path.c_str()));
  if (!failure.IsEmpty()) return nullptr;

  // The lock first: the pair is made under it.
  UString lock_text;
  const int locked = LockDatabaseFile(data_path.c_str(), lock_text);
  names.NoteMade();
  if (locked != kLockTaken) {
    names.RemoveMade();
    failure = BoxText(kCreateError,
                      !lock_text.IsEmpty() ? lock_text.c_str() : "Cannot lock the new database");
    return nullptr;
  }

  UString error;
  gxObjectDatabase* db = OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error);
  names.NoteMade();
  if (db == nullptr) {
    // Something put at a name since the look stopped it: said with it.
    const std::string came = names.CameSince();
    UnlockDatabaseFile(data_path.c_str());
    names.RemoveMade();
    failure = BoxText(kCreateError, error.c_str());
    if (!came.empty()) failure << "\n" << came.c_str();
    return nullptr;
  }
  d.SetDatabase(db);
  RegisterOpenDatabase(db, data_path.c_str(), hooks.on_save, hooks.save_context);
  // The registration holds the lock from here.
  UnlockDatabaseFile(data_path.c_str());
  db->DataFile()->SetChangeCallback(hooks.on_write, &d);

  // A failed step takes back everything: the registration, the files it
  // made, the key blob as the current key.
  auto fail = [&](const char* heading, const UString& reason) -> gxObjectDatabase* {
    // The cause the system told (the disk is full, ...) unless said already.
    UString why(reason);
    const int system_error = db->DataFile() != nullptr ? db->DataFile()->SystemError() : 0;
    if (system_error != 0 &&
        std::string(why.c_str()).find(gxIoCauseText(system_error)) == std::string::npos) {
      gxAppendIoCause(why, system_error);
    }
    UnregisterOpenDatabase(db);
    d.CloseDatabase();
    names.RemoveMade();
    if (CurrentDatabaseKey() == d.key) WipeCurrentDatabaseKey();
    failure = BoxText(heading, why.c_str());
    return nullptr;
  };

  UString reason = FillStaticArea(db->DataFile());
  if (!reason.IsEmpty()) return fail(kStaticAreaError, reason);
  SecureBuffer key_blob;
  if (CreateV2Header(db->DataFile(), d.key, key_blob, reason) != 0) {
    return fail(kCreateError, reason);
  }
  d.key = key_blob;
  key_blob.Clear();
  SetCurrentDatabaseKey(d.key);
  reason = WriteSettingsRecord(d, db->DataFile(), name != nullptr ? name : "");
  if (!reason.IsEmpty()) return fail(kCreateError, reason);

  if (WriteDatabaseMAC(db->DataFile(), d.key, reason) != 0) {
    seal_failure = BoxText("Error sealing the new database", reason.c_str());
  } else {
    d.ClearMacOutOfDate();
  }
  return db;
}
