#include "securedb/saving/recovery/save_recovery.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/recovery/entry_in_the_way.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "securedb/saving/recovery/other_name_journal.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_journal.h"
#include "storage/io_cause.h"
#include "storage/user_name.h"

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

// What a save waiting in files that cannot be written here is said to be:
// saved changes in a journal, or an interrupted change.
UString WaitingUnwritable(const char* data_path) {
  if (IsJournalFile(JournalPath(data_path).c_str())) {
    return PendingSaveMessage(data_path, PendingSaveCause::kCannotWrite, UString());
  }
  return WaitingForWriteAccess(data_path);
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

constexpr char kNotAJournal[] = "that is not a journal of this program";
constexpr char kJournalConsequence[] =
    "without its journal there no change of it could be saved safely";

// What stands at the journal's name of a database.
struct JournalAtName {
  gxFolder folder;
  std::string name;
  gxEntry entry;  // kind kNone: nothing there, or the folder cannot be opened
  gxJournalContent content = gxJournalContent::kEmpty;
  int read_error = 0;
};

void LookAtJournalName(const UString& journal, JournalAtName& at) {
  at.entry = gxEntry();
  at.content = gxJournalContent::kEmpty;
  if (at.folder.OpenFolderOf(journal.c_str(), at.name) != 0) return;
  at.content = gxJournalContentAt(at.folder, at.name, at.entry, &at.read_error);
}

// Whether the journal's name holds anything a recovery must look at: all
// but nothing and an emptied journal of the user's.
bool JournalNameHeld(const char* data_path) {
  JournalAtName at;
  LookAtJournalName(JournalPath(data_path), at);
  return at.entry.kind != gxEntryKind::kNone && at.entry.kind != gxEntryKind::kOther &&
         !(at.entry.kind == gxEntryKind::kFile && at.entry.owned &&
           at.content == gxJournalContent::kEmpty);
}

// Whether the entry at the journal's name keeps it from being the
// program's journal: anything but the user's own regular file, and of
// those one that holds no journal, cannot be read, or others can write.
// own_file receives the words for the user's own regular file.
bool JournalRefused(const JournalAtName& at, const UString& journal, std::string& own_file) {
  own_file.clear();
  if (at.entry.kind != gxEntryKind::kFile || !at.entry.owned) return true;
  switch (at.content) {
    case gxJournalContent::kOther:
      own_file = kNotAJournal;
      break;
    case gxJournalContent::kUnreadable:
      own_file = "that cannot be read (" + gxIoCauseText(at.read_error) + ")";
      break;
    case gxJournalContent::kJournal:
      if (!IsPrivateRecoveryFile(journal.c_str())) own_file = "that others can write";
      break;
    case gxJournalContent::kDamaged:
    case gxJournalContent::kEmpty:
      break;
  }
  return !own_file.empty();
}

// What has path's name, looked at through its folder, never followed;
// there (when given) receives whether anything has it.
gxEntry EntryAt(const char* path, bool* there = nullptr) {
  int error = 0;
  const gxEntry entry = gxLookInFolderOf(path, &error);
  if (there != nullptr) *there = error == 0 && entry.kind != gxEntryKind::kNone;
  return entry;
}

// Whether the data file at data_path belongs to another user: such a
// database is read as it is, never recovered or locked. owner receives
// that user's name. The name is looked at through its folder, not
// followed: a link the user chose was resolved before the path came here,
// and a link planted at the name is no one's database.
bool IsAnotherUsersDatabase(const char* data_path, std::string* owner = nullptr) {
  const gxEntry data = EntryAt(data_path);
  if (data.kind != gxEntryKind::kFile || data.owned) return false;
  if (owner != nullptr) *owner = gxUserName(data.uid);
  return true;
}

// Replays a journal that proved to be the database's (or an earlier
// build's naming its exact files) and removes it.
// index_left: the journal proved the data file alone (gxJournalFacts).
int ReplayJournal(const char* data_path, const UString& journal, const UString& index,
                  const UString& absolute_data, bool index_left, UString& text,
                  const PassProgress* progress) {
  // A missing index is made again from the records once the data file's
  // saves are in.
  bool index_there = false;
  EntryAt(index.c_str(), &index_there);
  if (index_there && !CanOpenFile(index.c_str())) {
    AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kCannotWrite, UString()));
    return 1;
  }
  int replayed = 0;
  UString reason;
  gxJournalFacts replay;
  const int rc = gxJournal::Recover(journal.c_str(), absolute_data.c_str(), index.c_str(),
                                    &replayed, &reason, &replay, progress);
  if (rc == kPassStopped) return kPassStopped;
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
      left = EntryAt(index.c_str()).kind == gxEntryKind::kNone ? IndexLeft::kMissing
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
                          bool* foreign_journal_stays, UString* read_only_reason,
                          const PassProgress* progress) {
  if (set_aside_to != nullptr) set_aside_to->Clear();
  if (foreign_journal_stays != nullptr) *foreign_journal_stays = false;
  if (read_only_reason != nullptr) read_only_reason->Clear();
  if (data_path == nullptr || *data_path == '\0') return -1;
  int rc = FinishInterruptedChange(data_path, text, read_only_reason);
  if (rc != 0) {
    if (rc == 1 && read_only_reason != nullptr && !read_only_reason->IsEmpty() &&
        foreign_journal_stays != nullptr) {
      *foreign_journal_stays = true;
    }
    return rc;
  }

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

  // What stands at the journal's name: only the user's own journal that
  // nobody else can write is the program's to replay or set aside; nothing
  // else there is moved or removed, and the database opens read-only.
  JournalAtName at;
  LookAtJournalName(journal, at);
  // Nothing there (or nothing that can be looked at: the open of the files
  // says why).
  if (at.entry.kind == gxEntryKind::kNone || at.entry.kind == gxEntryKind::kOther) return 0;
  std::string own_file;
  if (JournalRefused(at, journal, own_file)) {
    const std::string role = std::string("the journal of ") + data_path;
    AppendMessage(text, EntryInTheWayText(data_path, journal.c_str(), at.entry, own_file.c_str(),
                                          role, kJournalConsequence));
    if (foreign_journal_stays != nullptr) *foreign_journal_stays = true;
    if (read_only_reason != nullptr) {
      *read_only_reason = EntryInTheWayReason(journal.c_str(), at.entry, own_file.c_str(), role);
    }
    return 1;
  }
  if (at.content == gxJournalContent::kEmpty) return 0;

  UString index = ReplaceExtension(UString(data_path), ".ehx");
  bool data_there = false;
  EntryAt(data_path, &data_there);
  // Files that cannot be written here (and a journal that cannot be) leave
  // the save waiting, whatever the journal holds. A link is never opened
  // to find out: it is said for what it is below.
  auto cannot_write = [](const char* file) {
    bool there = false;
    const gxEntry entry = EntryAt(file, &there);
    return there && entry.kind != gxEntryKind::kLink && !CanOpenFile(file);
  };
  if (data_there && (cannot_write(data_path) || !CanOpenFile(journal.c_str()) ||
                     cannot_write(index.c_str()))) {
    AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kCannotWrite, UString()));
    return 1;
  }
  UString absolute_data = AbsolutePath(data_path);
  UString reason;
  gxJournalFacts facts;
  // The files are read twice, by the look and by the replay's own proof:
  // each is half of what the progress is told.
  const PassProgress look = [progress](std::int64_t done, std::int64_t total) {
    return TellPassProgress(progress, done, 2 * total);
  };
  const PassProgress replay = [progress](std::int64_t done, std::int64_t total) {
    return TellPassProgress(progress, total + done, 2 * total);
  };
  UString names;
  JournalMisfit misfit = JournalMisfit::kFilesMissing;
  if (!data_there) gxJournal::ReadPaths(journal.c_str(), facts.paths);
  if (at.content == gxJournalContent::kDamaged) {
    // Its first bytes or its header damaged: nothing of it can be read.
    misfit = JournalMisfit::kDamaged;
  } else if (data_there) {
    // Nothing is written through a link, and nothing is proved through one.
    for (const char* file : {data_path, index.c_str()}) {
      if (EntryAt(file).kind == gxEntryKind::kLink) {
        AppendMessage(text, PendingSaveMessage(data_path, PendingSaveCause::kLinkedFile,
                                               UString(file)));
        return 1;
      }
    }
    rc = gxJournal::Examine(journal.c_str(), absolute_data.c_str(), index.c_str(), facts, &reason,
                            progress != nullptr ? &look : nullptr);
    if (rc == kPassStopped) return kPassStopped;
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
      case gxJournalFit::kDamaged:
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
        return ReplayJournal(data_path, journal, index, absolute_data, facts.index_left, text,
                             progress != nullptr ? &replay : nullptr);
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

int RecoverInterruptedSave(const char* data_path, UString& text, UString* set_aside_to,
                           const PassProgress* progress) {
  text.Clear();
  if (set_aside_to != nullptr) set_aside_to->Clear();
  if (data_path == nullptr || *data_path == '\0') return -1;
  if (IsAnotherUsersDatabase(data_path)) {
    if (!HasInterruptedSave(data_path)) return 0;
    text = WaitingUnwritable(data_path);
    return 1;
  }
  if (!HasInterruptedSave(data_path) && !JournalNameHeld(data_path)) return 0;
  UString lock_text;
  int lock = LockDatabaseFile(data_path, lock_text);
  if (lock == kLockHeldElsewhere) return 0;
  if (lock != kLockTaken) {
    text = WaitingForWriteAccess(data_path);
    return 1;
  }
  int rc = FinishInterruptedSave(data_path, text, set_aside_to, nullptr, nullptr, progress);
  UnlockDatabaseFile(data_path);
  return rc;
}

int DatabaseOpenLock::Prepare(const char* data_path, const PassProgress* progress) {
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
  set_aside_.Clear();
  read_only_reason_.Clear();
  foreign_journal_stays_ = false;
  // Another user's database (a copy someone sent, a pair in a shared
  // folder) is read, never written: no lock of this user's is left in its
  // folder, and nothing there is recovered, moved or removed.
  std::string owner;
  if (IsAnotherUsersDatabase(path_.c_str(), &owner)) {
    lock_text_.Clear();
    lock_text_ << "The database " << data_path << " belongs to another user, " << owner.c_str();
    read_only_reason_ << "its files belong to another user, " << owner.c_str()
                      << "; to change it, copy its files to a folder of your own and open them "
                         "there";
    if (HasInterruptedSave(data_path)) {
      recovery_text_ = WaitingUnwritable(data_path);
      recovery_result_ = 1;
    }
    return recovery_result_;
  }
  lock_result_ = LockDatabaseFile(data_path, lock_text_);
  held_ = lock_result_ == kLockTaken;
  if (HasInterruptedSave(data_path) || (held_ && JournalNameHeld(data_path))) {
    if (held_) {
      recovery_result_ = FinishInterruptedSave(data_path, recovery_text_, &set_aside_,
                                               &foreign_journal_stays_, &read_only_reason_,
                                               progress);
    } else if (lock_result_ != kLockHeldElsewhere) {
      recovery_text_ = WaitingForWriteAccess(data_path);
      recovery_result_ = 1;
    }
  }
  if (recovery_result_ < 0) Release();  // also a stopped one
  return recovery_result_;
}

void DatabaseOpenLock::Release() {
  if (!held_) return;
  held_ = false;
  UnlockDatabaseFile(path_.c_str());
}
