#include "securedb/saving/recovery/save_recovery.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_journal.h"

namespace {

std::string NormalAbsolute(const UString& path) {
  UString abs = AbsolutePath(path);
  return NormalisePath(std::string(abs.c_str(), abs.length()));
}

void AppendMessage(UString& text, const UString& message) {
  if (!text.IsEmpty()) text << "; ";
  text << message;
}

UString WaitingForWriteAccess(const char* data_path) {
  UString text(data_path);
  text << ": an interrupted save is waiting to be finished, "
       << "open the database with write access";
  return text;
}

}  // namespace

bool HasInterruptedSave(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return false;
  UString journal = JournalPath(data_path);
  return IsJournalFile(journal.c_str()) || HasInterruptedChange(data_path);
}

bool CheckJournalFileNames(const char* data_path, const char* journal_path, UString& reason) {
  reason.Clear();
  const char* shown = journal_path != nullptr ? journal_path : "";
  std::vector<std::string> names;
  if (journal_path == nullptr || !ReadJournalFileNames(journal_path, names)) {
    if (journal_path == nullptr || !CanOpenFile(journal_path)) {
      reason << "cannot read " << shown;
    } else {
      reason << shown << " names files that are not this database";
    }
    return false;
  }
  UString data(data_path != nullptr ? data_path : "");
  const std::string expected[2] = {NormalAbsolute(data),
                                   NormalAbsolute(ReplaceExtension(data, ".ehx"))};
  bool used[2] = {false, false};
  bool ok = !expected[0].empty() && !expected[1].empty();
  for (const std::string& name : names) {
    if (!ok) break;
    const int match = MatchJournalEntry(name, expected);
    if (match < 0 || used[match]) {
      ok = false;
    } else {
      used[match] = true;
    }
  }
  if (!ok) reason << shown << " names files that are not this database";
  return ok;
}

int FinishInterruptedSave(const char* data_path, UString& text) {
  if (data_path == nullptr || *data_path == '\0') return -1;
  int rc = FinishInterruptedChange(data_path, text);
  if (rc != 0) return rc;

  UString journal = JournalPath(data_path);
  if (!IsJournalFile(journal.c_str())) return 0;

  UString reason;
  if (!CheckJournalFileNames(data_path, journal.c_str(), reason)) {
    AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kOtherFileNames,
                                           JournalFileNames(journal.c_str())));
    return 1;
  }
  UString index = ReplaceExtension(UString(data_path), ".ehx");
  if (!CanOpenFile(data_path) || !CanOpenFile(index.c_str()) || !CanOpenFile(journal.c_str())) {
    AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kCannotWrite, UString()));
    return 1;
  }
  // Only a journal this user wrote, and that nobody else can change, may
  // decide what goes into the database: one planted by another user in a
  // shared folder stops the open before anything is written.
  if (!IsPrivateRecoveryFile(journal.c_str())) {
    UString message(data_path);
    message << ": the journal " << journal
            << " belongs to another user or can be written by others, it was not used and "
            << "nothing was changed. Remove it if you did not expect it";
    AppendMessage(text, message);
    return -1;
  }
  UString absolute_data = AbsolutePath(data_path);
  int replayed = 0;
  rc =
      gxJournal::Recover(journal.c_str(), absolute_data.c_str(), index.c_str(), &replayed, &reason);
  if (rc != 0) {
    UString message("Cannot finish the interrupted save in ");
    message << journal << ": " << gxDatabaseExceptionMessage(rc);
    AppendMessage(text, message);
    return -1;
  }
  unlink(journal.c_str());
  if (replayed > 0) {
    UString message("finished a save of ");
    message << data_path << " that was interrupted";
    AppendMessage(text, message);
  }
  return 0;
}

int RecoverInterruptedSave(const char* data_path, UString& text) {
  text.Clear();
  if (data_path == nullptr || *data_path == '\0') return -1;
  if (!HasInterruptedSave(data_path)) return 0;
  UString lock_text;
  int lock = LockDatabaseFile(data_path, lock_text);
  if (lock == kLockHeldElsewhere) return 0;
  if (lock != kLockTaken) {
    text = WaitingForWriteAccess(data_path);
    return 1;
  }
  int rc = FinishInterruptedSave(data_path, text);
  UnlockDatabaseFile(data_path);
  return rc;
}

int DatabaseOpenLock::Prepare(const char* data_path) {
  Release();
  lock_text_.Clear();
  recovery_text_.Clear();
  recovery_result_ = 0;
  lock_result_ = kLockFailed;
  if (data_path == nullptr || *data_path == '\0') {
    recovery_result_ = -1;
    return recovery_result_;
  }
  path_ = AbsolutePath(data_path);
  lock_result_ = LockDatabaseFile(data_path, lock_text_);
  held_ = lock_result_ == kLockTaken;
  if (HasInterruptedSave(data_path)) {
    if (held_) {
      recovery_result_ = FinishInterruptedSave(data_path, recovery_text_);
    } else if (lock_result_ != kLockHeldElsewhere) {
      recovery_text_ = WaitingForWriteAccess(data_path);
      recovery_result_ = 1;
    }
  }
  if (recovery_result_ < 0) Release();
  return recovery_result_;
}

void DatabaseOpenLock::Release() {
  if (!held_) return;
  held_ = false;
  UnlockDatabaseFile(path_.c_str());
}
