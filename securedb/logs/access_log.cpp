/*
 * Maps event and unlock-method names to their stored numbers and implements the process logger.
 * LogEvent writes the file line through WriteFileEntry when enabled, then the ring entry through
 * RecordRingEvent and AppendRingEntry; when the file log is off, a line is written only if the
 * ring gave a note. Ring writing first checks the header's options, then uses a database this
 * process already has open, or else takes the lock file, refuses while an interrupted save waits,
 * and opens and registers the file for the length of the append. warned, error_text, held_lines
 * and held_text carry state from one call to the next.
 */
#include "securedb/logs/access_log.h"

#include <cstring>

#include <openssl/crypto.h>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/logs/in_file_log_ring.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/format/v2_header.h"
#include "storage/absolute_path.h"
#include "storage/gx_database.h"

// Order is fixed: each index is the code stored in the ring, and index 0 "-" is what FindName
// gives for a name not found, so event 0 means no event.
const char* const AccessEventNames[kAccessEventCount] = {
    "-",           "open",          "add-record",     "update-record", "delete-record",
    "add-user",    "remove-user",   "rekey",          "upgrade",       "access-log-on",
    "access-log-off", "undo",       "redo",           "settings",
};

const char* const AuthKindNames[kAuthKindCount] = {"none", "password", "key-file", "rsa-key",
                                                   "smartcard"};

namespace {

constexpr char kUnknownName[] = "unknown";
constexpr char kContinuing[] = ", continuing without the access log";
constexpr char kInterruptedSaveNote[] =
    "in-file log unavailable (an interrupted save is waiting to be finished)";

// Gives 0 both for no match and for a match of names[0], so callers treat 0 as absent.
int FindName(const char* const* names, int count, const char* name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(names[i], name) == 0) return i;
  }
  return 0;
}

UString UnavailableNote(const UString& reason) {
  UString note;
  note << "in-file log unavailable (" << reason << ")";
  return note;
}

}  // namespace

int AccessEventId(const char* name) { return FindName(AccessEventNames, kAccessEventCount, name); }

const char* AccessEventName(int number) {
  return number >= 0 && number < kAccessEventCount ? AccessEventNames[number] : kUnknownName;
}

int AuthKindId(const char* name) { return FindName(AuthKindNames, kAuthKindCount, name); }

const char* AuthKindName(int number) {
  return number >= 0 && number < kAuthKindCount ? AuthKindNames[number] : kUnknownName;
}

AccessLogger::AccessLogger() : tool("tulmora") {}

AccessLogger& TheAccessLogger() {
  static AccessLogger logger;
  return logger;
}

void AccessLogger::WriteFileEntry(const char* database_path, const char* action,
                                  const UString& slot, const UString& record, int result,
                                  const char* detail, const SecureBuffer* key) {
  UString path = log_file_path.IsEmpty() ? AccessLogFilePath(kAccessLogUserFolder)
                                         : UString(log_file_path);
  // Only a v2 key blob is ever read; for any other key the id is taken from the file's header
  // instead.
  const bool v2_key = key != nullptr && IsV2KeyBlob(*key);

  AccessLogEntry entry;
  entry.tool = tool;
  entry.auth = auth_kind;
  entry.file = AbsolutePath(database_path);
  if (v2_key) {
    entry.id = ToHexString(KeyBlobDatabaseId(*key), kDatabaseIdSize);
  } else {
    entry.id = DatabaseIdHex(database_path);
  }
  entry.slot = slot;
  entry.action = action;
  entry.record = record;
  entry.result = result;
  entry.detail = detail;

  unsigned char log_key[kAccessLogKeySize];
  bool signed_line = false;
  // The line is signed only when the log key derives; when derivation fails the line is still
  // written, unsigned.
  if (v2_key && !entry.id.IsEmpty()) {
    signed_line = DeriveAccessLogKey(KeyBlobSubKey(*key, KeyBlob::kMasterKey), KeyBlob::kKeySize,
                                     KeyBlobDatabaseId(*key), kDatabaseIdSize, log_key) == 1;
  }
  UString error;
  int appended =
      AppendAccessLogLine(path.c_str(), entry, signed_line ? log_key : nullptr, error, &held_lines);
  // The derived key is wiped whatever the append gave.
  OPENSSL_cleanse(log_key, sizeof(log_key));
  if (appended == kAccessLogLineKept) {
    // Said once while the holder keeps the file, not for every line.
    if (held_lines.lines.size() == 1) held_text = error;
  } else if (appended != 0 && warned == 0) {
    warned = 1;
    error_text = error;
    error_text << kContinuing;
  }
}

UString AccessLogger::AppendRingEntry(const char* database_path, int event_number,
                                      const UString& slot, int result, const SecureBuffer* key) {
  if (key == nullptr || !IsV2KeyBlob(*key)) return UString(kInFileLogNoKeyNote);

  InFileLogEvent event;
  event.time = 0;
  event.event_code = static_cast<std::uint32_t>(event_number);
  event.unlock_method = static_cast<std::uint32_t>(AuthKindId(auth_kind.c_str()));
  // Any non-zero result is stored as 1.
  event.result = result != 0 ? 1 : 0;
  UString reason;

  // Open for saving here: the entry joins that database's saves.
  if (gxDatabase* open = FindOpenDatabase(database_path)) {
    if (AppendInFileLogEntry(open, *key, event, slot, reason) != 0) return UnavailableNote(reason);
    return UString();
  }

  // A file that cannot be opened gives the read-only note before any lock is tried.
  if (!CanOpenFile(database_path)) return UString(kInFileLogReadOnlyNote);
  // Not open here: the ring may only be rewritten by the holder of the
  // database's lock, or two programs would write it at once.
  DatabaseLockHolder lock(database_path);
  if (!lock.Held()) {
    if (lock.ErrorText().IsEmpty()) {
      reason << "Cannot lock " << database_path;
    } else {
      reason = lock.ErrorText();
    }
    return UnavailableNote(reason);
  }
  // A journal or a file swap waiting to be finished would put older bytes
  // back over the ring when the database is next opened.
  if (HasInterruptedSave(database_path)) return UString(kInterruptedSaveNote);

  gxDatabase db;
  // Opened for writing (mode 1); failure gives the read-only note.
  if (db.Open(database_path, 1) != gxDBASE_NO_ERROR) return UString(kInFileLogReadOnlyNote);
  // Registered for the length of the append, so that the entry goes through
  // the journal like every other save and a crash cannot leave half a ring.
  RegisterOpenDatabaseEntry(&db, nullptr, database_path, nullptr, nullptr);
  int appended = AppendInFileLogEntry(&db, *key, event, slot, reason);
  // Unregistered before Close, so the registry never holds a closed handle.
  UnregisterOpenDatabaseEntry(&db);
  db.Close();
  if (appended != 0) return UnavailableNote(reason);
  return UString();
}

UString AccessLogger::RecordRingEvent(const char* database_path, const char* action,
                                     const UString& slot, int result, const SecureBuffer* key) {
  // No path, a file that cannot be opened read-only, or options without the in-file log bit all
  // give "" and so no note.
  if (database_path == nullptr || *database_path == '\0') return UString();
  {
    gxDatabase db;
    if (db.Open(database_path, 0) != gxDBASE_NO_ERROR) return UString();
    V2Options options;
    int has_options = ReadV2Options(&db, options);
    // Closed before AppendRingEntry, which may open the same file for writing.
    db.Close();
    if (has_options != 1 || (options.flags & kV2OptionInFileLog) == 0) return UString();
  }

  int event_number = AccessEventId(action);
  // An action not among the event names gives no ring entry and no note.
  if (event_number == 0) return UString();
  return AppendRingEntry(database_path, event_number, slot, result, key);
}

void AccessLogger::WriteEventLine(const char* database_path, const char* action,
                                  const UString& slot, const UString& record, int result,
                                  const char* detail, const SecureBuffer* key,
                                  const UString& note) {
  // When enabled, the line carries the detail unchanged and the note is dropped.
  if (enabled != 0) {
    WriteFileEntry(database_path, action, slot, record, result, detail, key);
    return;
  }
  if (note.IsEmpty()) return;
  UString text = note;
  // For example, the note "in-file log unavailable (read-only)" with detail "x" gives "in-file log
  // unavailable (read-only); x".
  if (detail != nullptr && *detail != '\0') text << "; " << detail;
  WriteFileEntry(database_path, action, slot, record, result, text.c_str(), key);
}

void AccessLogger::LogEvent(const char* database_path, const char* action, const UString& slot,
                            const UString& record, int result, const char* detail,
                            const SecureBuffer* key) {
  // The file line comes before the ring entry; when enabled, the ring's note is not used.
  if (enabled != 0) WriteFileEntry(database_path, action, slot, record, result, detail, key);
  UString note = RecordRingEvent(database_path, action, slot, result, key);
  if (enabled == 0) WriteEventLine(database_path, action, slot, record, result, detail, key, note);
}
