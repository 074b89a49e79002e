/*
 * Looks at every name a new database would take in its folder before the create makes anything,
 * tells what is in the way, and later removes only what the create made. Look must come first: it
 * fills the paths, the names and the entries found there, which every other method reads. NoteMade
 * records the names that were empty at the look and now hold the user's own single-name file, with
 * that file's device and inode. RemoveMade removes those files only while their names still hold
 * them.
 */
#include "securedb/saving/files/new_database_names.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/file_utils.h"
#include "storage/gx_journal.h"
#include "storage/io_cause.h"

// Look writes one mark path for each change name, starting at kFirstChangeMark, so the marks must
// fill exactly the rest of the arrays.
static_assert(NewDatabaseNames::kNameCount - NewDatabaseNames::kFirstChangeMark ==
                  static_cast<int>(kChangeNameCount),
              "one mark of an unfinished change for each change name");

namespace {

// A path without '/' gives npos, and npos + 1 wraps to 0, so the whole path becomes the name;
// "dir/a.ehd" gives "a.ehd".
std::string NamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The user's own regular file of a single name: the only entry a create
// uses (a lock file) or may have made.
bool OwnSingleFile(const gxEntry& entry) {
  return entry.kind == gxEntryKind::kFile && entry.owned && entry.links == 1;
}

// Whether the user's own file name in folder begins as a journal does, read
// through the folder.
bool HoldsJournal(const gxFolder& folder, const std::string& name) {
  gxFd fd;
  if (folder.OpenFile(name, false, fd) != 0) return false;
  static const char kMagic[] = "GXDWAL01";
  // The head is as long as the magic without its terminating null; a file shorter than that gives
  // a short read and counts as no journal.
  char head[sizeof kMagic - 1];
  return ::pread(fd.Get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kMagic, sizeof head) == 0;
}

}  // namespace

int NewDatabaseNames::Look(const std::string& data_path) {
  paths_[kData] = data_path;
  paths_[kIndex] = ReplaceExtension(UString(data_path.c_str()), ".ehx").c_str();
  paths_[kLock] = LockFilePath(data_path.c_str()).c_str();
  paths_[kJournal] = JournalPath(data_path.c_str()).c_str();
  for (std::size_t i = 0; i < kChangeNameCount; ++i) {
    const UString replacement = ReplacementDataPath(data_path.c_str(), kChangeNames[i]);
    paths_[kFirstChangeMark + i] = SwapMarkerPath(replacement.c_str()).c_str();
  }
  // Every name's state is cleared before the folder is opened, so a failed open keeps nothing from
  // an earlier look.
  for (int i = 0; i < kNameCount; ++i) {
    names_[i] = NamePart(paths_[i]);
    before_[i] = gxEntry();
    made_[i] = gxEntry();
    is_made_[i] = false;
  }
  std::string name;
  const int opened = folder_.OpenFolderOf(data_path, name);
  if (opened != 0) return opened;
  for (int i = 0; i < kNameCount; ++i) before_[i] = folder_.Look(names_[i]);
  return 0;
}

std::string NewDatabaseNames::FolderText(int error) const {
  return "The folder " + folder_.Path() + " cannot be opened: " + gxIoCauseText(error);
}

std::string NewDatabaseNames::WordsFor(Name name, const gxEntry& entry) const {
  if (entry.kind == gxEntryKind::kNone) return std::string();
  const std::string words = gxEntryNotOwnSingleFileText(entry);
  if (!words.empty()) return words;
  // The user's own lock file of an earlier database of the name is used.
  return name == kLock ? std::string() : std::string("already exists");
}

NewDatabaseTaken NewDatabaseNames::Taken() const {
  for (int i = 0; i < kNameCount; ++i) {
    const Name name = static_cast<Name>(i);
    // A name is passed over when nothing had it or when it holds the user's own lock file. The
    // first other name decides the result, so the user's own file at the index gives kOther, not
    // kDatabase.
    if (WordsFor(name, before_[i]).empty()) continue;
    if (OwnSingleFile(before_[i])) {
      if (name == kData) return NewDatabaseTaken::kDatabase;
      if (name == kJournal && HoldsJournal(folder_, names_[i])) return NewDatabaseTaken::kJournal;
    }
    return NewDatabaseTaken::kOther;
  }
  return NewDatabaseTaken::kNothing;
}

std::string NewDatabaseNames::TakenText() const {
  const NewDatabaseTaken taken = Taken();
  if (taken == NewDatabaseTaken::kNothing || taken == NewDatabaseTaken::kDatabase) {
    return std::string();
  }
  // This loop uses the same order and the same entries as Taken, so the first name with words here
  // is the one Taken stopped at.
  for (int i = 0; i < kNameCount; ++i) {
    std::string words = WordsFor(static_cast<Name>(i), before_[i]);
    if (words.empty()) continue;
    if (taken == NewDatabaseTaken::kJournal) {
      const std::string written_for = StaleJournalOf(paths_[i]);
      words = "holds a journal";
      if (!written_for.empty()) words += " written for the database " + written_for;
    }
    return "The name is taken: " + paths_[i] + " " + words +
           ", it was left as it was. Choose another name, or move it out of the folder.";
  }
  return std::string();
}

void NewDatabaseNames::NoteMade() {
  if (!folder_.IsOpen()) return;
  for (int i = 0; i < kNameCount; ++i) {
    // A name that held anything at the look never counts as made, and a name already noted keeps
    // the entry it was first noted with.
    if (is_made_[i] || before_[i].kind != gxEntryKind::kNone) continue;
    const gxEntry now = folder_.Look(names_[i]);
    if (OwnSingleFile(now)) {
      made_[i] = now;
      is_made_[i] = true;
    }
  }
}

std::string NewDatabaseNames::CameSince() const {
  if (!folder_.IsOpen()) return std::string();
  for (int i = 0; i < kNameCount; ++i) {
    if (is_made_[i]) continue;
    const gxEntry now = folder_.Look(names_[i]);
    // Names the create made are skipped, and so are absent names and entries of kind kOther.
    if (now.kind == gxEntryKind::kNone || now.kind == gxEntryKind::kOther) continue;
    const std::string words = gxEntryNotOwnSingleFileText(now);
    if (!words.empty()) return paths_[i] + " " + words + ", it was left as it was";
  }
  return std::string();
}

void NewDatabaseNames::RemoveMade() {
  // Noting again first catches a journal that a save made after the last note.
  NoteMade();
  if (!folder_.IsOpen()) return;
  // The lock file last, once the files it guarded are gone.
  static const Name kOrder[] = {kJournal, kIndex, kData, kLock};
  bool removed = false;
  for (const Name name : kOrder) {
    if (!is_made_[name]) continue;
    if (folder_.RemoveFileIfSame(names_[name], made_[name].device, made_[name].inode) == 0) {
      removed = true;
    }
    // The mark is dropped whether or not the removal worked, so a second call does not try that
    // name again.
    is_made_[name] = false;
  }
  // The folder is flushed only when at least one removal worked.
  if (removed) folder_.Flush();
}

std::string StaleJournalOf(const std::string& journal_path) {
  std::vector<std::string> paths;
  if (!gxJournal::ReadPaths(journal_path.c_str(), paths) || paths.empty()) return std::string();
  return paths.front();
}
