// Real v2 databases for the tests of which files a journal may write into:
// a pair with a random database id, a key made from a master secret, sealed
// by its database MAC, holding records whose fields follow from their
// titles; saves made as the program makes them (registered for crash-safe
// saves with the MAC as change callback), also in a child process that
// ends right after the save's commit, as a crash would.
#ifndef TULMORA_TESTS_SECUREDB_SAVING_JOURNAL_BINDING_FIXTURE_H
#define TULMORA_TESTS_SECUREDB_SAVING_JOURNAL_BINDING_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"

namespace bindtest {

inline std::string IndexOf(const std::string& data) {
  return data.substr(0, data.size() - 4) + ".ehx";
}

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string FieldText(const std::string& title, unsigned i) {
  return i == 0 ? title : title + " field " + std::to_string(i);
}

// A database open for saving as the program opens one.
class OpenDatabase {
 public:
  OpenDatabase(const std::string& data, const SecureBuffer& key) : data_(data), key_(key) {
    UString error;
    db_.reset(OpenObjectDatabase(data.c_str(), IndexOf(data).c_str(), 2, error));
    if (!db_) return;
    hook_.key = &key_;
    if (RegisterDatabaseWithMac(db_.get(), data.c_str(), &hook_) != 0) db_.reset();
  }
  ~OpenDatabase() { Close(); }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  bool ok() const { return static_cast<bool>(db_); }
  gxObjectDatabase* db() { return db_.get(); }

  bool AddRecord(const std::string& title) {
    CurrentKeyGuard guard(key_);
    InfoHog<DBString> r(db_.get(), kRecordFieldCount);
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      const std::string t = FieldText(title, i);
      if (SetRecordFieldText(r, i, t.data(), static_cast<std::uint32_t>(t.size())) != 1) {
        return false;
      }
    }
    return r.Save(1) == 1;
  }
  // One save adding the records; EndDatabaseSave's result (or -2).
  int Save(const std::vector<std::string>& titles) {
    BeginDatabaseSave(db_->DataFile());
    bool ok = true;
    for (const std::string& t : titles) ok = ok && AddRecord(t);
    ok = ok && db_->Flush() == 0;
    const int ended = EndDatabaseSave(db_->DataFile());
    return ok ? ended : -2;
  }
  void Close() {
    if (!db_) return;
    UnregisterOpenDatabase(db_.get());
    db_.reset();
  }

 private:
  std::string data_;
  SecureBuffer key_;
  DatabaseMacHook hook_;
  std::unique_ptr<gxObjectDatabase> db_;
};

// A new v2 database at data (its folder exists) whose key is made from
// master (32 bytes) and a random database id, holding the given records.
// The key blob goes to key. False on failure.
inline bool MakeDatabase(const std::string& data, const unsigned char* master,
                         const std::vector<std::string>& titles, SecureBuffer& key) {
  V2Header header;
  header.InitNew();
  if (RandomBytes(header.salt, sizeof header.salt) != static_cast<int>(sizeof header.salt) ||
      RandomBytes(header.database_id, sizeof header.database_id) !=
          static_cast<int>(sizeof header.database_id) ||
      BuildKeyBlob(master, header.database_id, key) != 1 ||
      ComputeKeyCheckValue(key, header.key_check) != 0) {
    return false;
  }
  OpenDatabase open(data, key);
  if (!open.ok()) return false;
  BeginDatabaseSave(open.db()->DataFile());
  bool ok = WriteV2Header(open.db()->DataFile(), header) == 0;
  for (const std::string& t : titles) ok = ok && open.AddRecord(t);
  ok = ok && open.db()->Flush() == 0;
  return EndDatabaseSave(open.db()->DataFile()) == 0 && ok;
}

// A child that opens the database, saves the records and ends at once
// after the save's commit and write-back (the journal not yet emptied), as
// a crash there would. True when it ended there.
inline void ExitAtCommit(const char* step) {
  if (std::string(step) == kStepSaveCommitted) _exit(kCrashBeforeRenameExitCode);
}
inline bool CrashAfterSave(const std::string& data, const SecureBuffer& key,
                           const std::vector<std::string>& titles) {
  const pid_t pid = fork();
  if (pid == 0) {
    SetSaveStepHook(ExitAtCommit);
    OpenDatabase open(data, key);
    if (!open.ok()) _exit(2);
    open.Save(titles);
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kCrashBeforeRenameExitCode;
}

// What the database at data holds, read-only: "" when it does not open or
// its integrity check (database MAC, index against records) fails with key,
// else the titles of its records, joined by ",".
inline std::string Titles(const std::string& data, const SecureBuffer& key,
                          std::string* problem = nullptr) {
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data.c_str(), IndexOf(data).c_str(), 0, error));
  if (!db) {
    if (problem != nullptr) *problem = error.c_str();
    return "";
  }
  UString message;
  if (CheckDatabaseIntegrity(db.get(), key, message) != 0) {
    if (problem != nullptr) *problem = message.c_str();
    return "";
  }
  CurrentKeyGuard guard(key);
  std::set<std::string> titles;
  InfoHogKey<DBString> k, c;
  gxBtree* tree = db->Index(0);
  for (int more = tree->FindFirst(k, 1); more == 1; more = tree->FindNext(k, c)) {
    InfoHog<DBString> r(db.get(), 1);
    SecureBuffer text;
    if (r.ReadAt(k.ObjectAddress()) != 1 || GetRecordFieldText(r, 0, text) != kCellHasText) {
      titles.insert("<bad>");
    } else {
      titles.insert(std::string(text.chars(), text.length()));
    }
  }
  std::string joined;
  for (const std::string& t : titles) joined += (joined.empty() ? "" : ",") + t;
  return joined;
}

}  // namespace bindtest

#endif  // TULMORA_TESTS_SECUREDB_SAVING_JOURNAL_BINDING_FIXTURE_H
