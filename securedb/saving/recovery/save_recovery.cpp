#include "securedb/saving/recovery/save_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/other_name_journal.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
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

// Removes the journal looked at (facts: the file Examine or Recover read),
// and only it: another file put under its name since, or anything that is
// not the user's own file, stays (storage/folder_entry.h).
void RemoveJournal(const UString& journal, const gxJournalFacts& facts) {
  gxFolder folder;
  std::string name;
  if (!facts.identified || folder.OpenFolderOf(journal.c_str(), name) != 0) return;
  folder.RemoveFileIfSame(name, facts.device, facts.inode);
}

// Replays a journal that proved to be the database's (or an earlier
// build's naming its exact files) and removes it.
// index_left: the journal proved the data file alone (gxJournalFacts).
int ReplayJournal(const char* data_path, const UString& journal, const UString& index,
                  const UString& absolute_data, bool index_left, UString& text) {
  // A missing index is made again from the records once the data file's
  // saves are in.
  struct stat st;
  if (::lstat(index.c_str(), &st) == 0 && !CanOpenFile(index.c_str())) {
    AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kCannotWrite, UString()));
    return 1;
  }
  int replayed = 0;
  UString reason;
  gxJournalFacts replay;
  const int rc = gxJournal::Recover(journal.c_str(), absolute_data.c_str(), index.c_str(),
                                    &replayed, &reason, &replay);
  if (rc != 0) {
    UString message("Cannot finish the interrupted save in ");
    message << journal << ": " << (reason.IsEmpty() ? gxDatabaseExceptionMessage(rc) : reason);
    AppendMessage(text, message);
    return -1;
  }
  RemoveJournal(journal, replay);
  if (replayed > 0) {
    IndexLeft left = IndexLeft::kNo;
    if (index_left) {
      left = ::lstat(index.c_str(), &st) != 0 && errno == ENOENT ? IndexLeft::kMissing
                                                                 : IndexLeft::kNotMatching;
    }
    AppendMessage(text, SaveFinishedText(data_path, left));
  }
  return 0;
}

}  // namespace

bool HasInterruptedSave(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return false;
  UString journal = JournalPath(data_path);
  if (IsJournalFile(journal.c_str()) || HasInterruptedChange(data_path)) return true;
  UString other_data;
  UString other_journal;
  return FindJournalOfOtherName(data_path, other_data, other_journal);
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
    const std::string norm = NormalisePath(name);
    const int match = norm == expected[0] ? 0 : norm == expected[1] ? 1 : -1;
    if (match < 0 || used[match]) {
      ok = false;
    } else {
      used[match] = true;
    }
  }
  if (!ok) reason << shown << " names files that are not this database";
  return ok;
}

int FinishInterruptedSave(const char* data_path, UString& text, UString* set_aside_to,
                          bool* foreign_journal_stays) {
  if (set_aside_to != nullptr) set_aside_to->Clear();
  if (foreign_journal_stays != nullptr) *foreign_journal_stays = false;
  if (data_path == nullptr || *data_path == '\0') return -1;
  int rc = FinishInterruptedChange(data_path, text);
  if (rc != 0) return rc;

  // A save waiting under another name of this file is that name's to finish.
  UString other_data;
  UString other_journal;
  UString journal = JournalPath(data_path);
  bool this_name_newer = false;
  if (FindJournalOfOtherName(data_path, other_data, other_journal, &this_name_newer)) {
    if (!this_name_newer) {
      AppendMessage(text, OtherNameJournalText(data_path, other_data, other_journal));
      return -1;
    }
    // Two saves wait under two names and this name's is the newer: the
    // other is kept out of the way, and this one goes on.
    UString moved_to;
    UString error;
    if (SetAsideJournal(other_journal.c_str(), moved_to, error) != 0) {
      AppendMessage(text, error);
      return -1;
    }
    AppendMessage(text, OtherNameJournalSetAsideText(data_path, journal, other_data, other_journal,
                                                     moved_to));
  }

  if (!IsJournalFile(journal.c_str())) return 0;

  UString index = ReplaceExtension(UString(data_path), ".ehx");
  struct stat st;
  const bool data_there = ::lstat(data_path, &st) == 0;
  // Files that cannot be written here (and a journal that cannot be) leave
  // the save waiting, whatever the journal holds. A link is never opened
  // to find out: it is said for what it is below.
  auto cannot_write = [&st](const char* file) {
    return ::lstat(file, &st) == 0 && !S_ISLNK(st.st_mode) && !CanOpenFile(file);
  };
  if (data_there && (cannot_write(data_path) || !CanOpenFile(journal.c_str()) ||
                     cannot_write(index.c_str()))) {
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
  UString reason;
  gxJournalFacts facts;
  UString names;
  JournalMisfit misfit = JournalMisfit::kFilesMissing;
  if (!data_there) gxJournal::ReadPaths(journal.c_str(), facts.paths);
  if (data_there) {
    // Nothing is written through a link, and nothing is proved through one.
    for (const char* file : {data_path, index.c_str()}) {
      if (::lstat(file, &st) == 0 && S_ISLNK(st.st_mode)) {
        AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kLinkedFile,
                                               UString(file)));
        return 1;
      }
    }
    rc = gxJournal::Examine(journal.c_str(), absolute_data.c_str(), index.c_str(), facts, &reason);
    if (rc != 0) {
      UString message("Cannot finish the interrupted save in ");
      message << journal << ": " << (reason.IsEmpty() ? gxDatabaseExceptionMessage(rc) : reason);
      AppendMessage(text, message);
      return -1;
    }
    switch (facts.fit) {
      case gxJournalFit::kNothing:
        if (facts.version != 0) {
          // No complete transaction: the save is rolled back.
          RemoveJournal(journal, facts);
          return 0;
        }
        misfit = JournalMisfit::kDamaged;
        break;
      case gxJournalFit::kLaterVersion:
        AppendMessage(text,
                      PendingSaveMessage(data_path, PendingSaveCause::kLaterVersion, UString()));
        return 1;
      case gxJournalFit::kOtherFiles:
      case gxJournalFit::kOtherState:
        misfit = MisfitOf(facts, data_path);
        names = JournalFileNames(journal.c_str());
        break;
      case gxJournalFit::kOwn:
      case gxJournalFit::kEarlierBuild:
        return ReplayJournal(data_path, journal, index, absolute_data, facts.index_left, text);
    }
  }

  // Not this database's journal: kept, out of the way, and said.
  UString moved_to;
  UString error;
  if (SetAsideJournal(journal.c_str(), moved_to, error) != 0) {
    UString message(data_path);
    message << ": the journal " << journal
            << " was not written for this database as its files are now, and it could not be set "
               "aside (" << error << "); nothing of it was written. The database opens read-only";
    AppendMessage(text, message);
    if (foreign_journal_stays != nullptr) *foreign_journal_stays = true;
    return 1;
  }
  AppendMessage(text, JournalSetAsideText(data_path, misfit, facts, names, moved_to));
  if (set_aside_to != nullptr) *set_aside_to = moved_to;
  return 0;
}

int RecoverInterruptedSave(const char* data_path, UString& text, UString* set_aside_to) {
  text.Clear();
  if (set_aside_to != nullptr) set_aside_to->Clear();
  if (data_path == nullptr || *data_path == '\0') return -1;
  if (!HasInterruptedSave(data_path)) return 0;
  UString lock_text;
  int lock = LockDatabaseFile(data_path, lock_text);
  if (lock == kLockHeldElsewhere) return 0;
  if (lock != kLockTaken) {
    text = WaitingForWriteAccess(data_path);
    return 1;
  }
  int rc = FinishInterruptedSave(data_path, text, set_aside_to);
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
  set_aside_.Clear();
  foreign_journal_stays_ = false;
  if (HasInterruptedSave(data_path)) {
    if (held_) {
      recovery_result_ =
          FinishInterruptedSave(data_path, recovery_text_, &set_aside_, &foreign_journal_stays_);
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
