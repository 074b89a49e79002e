/*
 * Handles a journal that does not fit the database files beside it. MisfitOf tells why, by
 * comparing the identity the journal records with the database id in the data file's v2 header.
 * SetAsideJournal flushes the journal and renames it to a free set-aside name that never replaces
 * an entry. JournalSetAsideText composes the notice, and it calls SavesTheFilesLack on moved_to,
 * so the journal must already be set aside before the text is asked for. SavesTheFilesLack
 * compares each committed page image with the bytes at that place in the data file and its ".ehx"
 * index.
 */
#include "securedb/saving/recovery/journal_set_aside.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "securedb/format/v2_header.h"
#include "storage/absolute_path.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"
#include "storage/local_time_stamp.h"

namespace {

// Moves the journal name in folder to a set-aside name that nothing has:
// name + ".set-aside-" + stamp (+ "-n"); the rename never replaces an
// entry, so one planted meanwhile only moves it to the next. 0 with
// moved (the new name), or the error.
int MoveAside(const gxFolder& folder, const std::string& name, std::string& moved) {
  // The stamp is taken once, so every candidate shares it: the first is name + ".set-aside-" +
  // stamp, then the same with "-2", "-3" and so on.
  const std::string stamp = LocalTimeStamp(std::time(nullptr));
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = name + ".set-aside-" + stamp;
    if (n > 1) candidate += "-" + std::to_string(n);
    // Names already present are skipped before any rename is tried.
    if (folder.Look(candidate).kind != gxEntryKind::kNone) continue;
    const int rc = folder.Rename(name, candidate, true);
    // EEXIST from the rename means an entry appeared at the candidate after the look, so the next
    // candidate is tried.
    if (rc == EEXIST) continue;
    if (rc == 0) moved = candidate;
    // Any other error ends the search at once and leaves moved untouched.
    return rc;
  }
  // All 999 candidates were taken.
  return EEXIST;
}

// True when the data file at data_path opens and is not of the v2 format.
bool IsFirstFormatDatabase(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return false;
  gxDatabase file;
  // A file that cannot be opened also gives false: only a readable file without the v2 format
  // counts as the first format.
  return file.Open(data_path, 0) == 0 && !IsV2Database(&file);
}

// The data file the journal's header names first (its entries are in
// attach order: the data file, then the index), or empty.
std::string WrittenFor(const gxJournalFacts& facts) {
  return facts.paths.empty() ? std::string() : facts.paths.front();
}

bool SamePath(const std::string& a, const char* b) {
  // Both paths are made absolute and normalised, so a relative and an absolute spelling of one
  // file compare equal; an empty a never matches.
  return !a.empty() && b != nullptr && NormalisePath(AbsolutePath(a.c_str()).c_str()) ==
                                           NormalisePath(AbsolutePath(b).c_str());
}

}  // namespace

int SavesTheFilesLack(const char* journal_path, const char* data_path) {
  gxJournalCommitted committed;
  if (journal_path == nullptr || data_path == nullptr ||
      !gxJournal::ReadCommitted(journal_path, committed) || committed.transactions <= 0) {
    // A journal that cannot be read, or that holds no complete transaction, gives -1.
    return -1;
  }
  // The index is files[1], so page.file 0 and 1 select the data file and the index.
  const std::string files[2] = {data_path,
                                ReplaceExtension(UString(data_path), ".ehx").c_str()};
  gxFolder folders[2];
  std::string names[2];
  gxFd fds[2];
  for (int i = 0; i < 2; ++i) {
    if (folders[i].OpenFolderOf(files[i], names[i]) == 0) {
      // A file that cannot be opened leaves its descriptor negative, and every page of that file
      // then counts as not held.
      folders[i].OpenFile(names[i], false, fds[i]);
    }
  }
  // The first save the files lack: the earliest whose image of some page
  // the files do not hold (a database holds the saves of a journal up to
  // one of them, then none).
  std::uint32_t first_lacking = static_cast<std::uint32_t>(committed.transactions) + 1;
  std::vector<unsigned char> now(gxJournalPageSize);
  for (const gxJournalCommitted::Page& page : committed.pages) {
    // Only files 0 and 1 are compared, and only when the journal records a size for them.
    if (page.file > 1 || page.file >= committed.sizes.size()) continue;
    if (page.sequence == 0) return -1;
    const std::uint64_t at = page.page * gxJournalPageSize;
    const std::int64_t size = committed.sizes[page.file];
    // A page that starts at or past the recorded size is skipped; a negative size compares the
    // whole page.
    if (size >= 0 && at >= static_cast<std::uint64_t>(size)) continue;
    // The comparison stops at the recorded size. For example, with 4096-byte pages, size 10000 and
    // page 2 at offset 8192, n is 1808.
    const std::size_t n = size < 0 || static_cast<std::uint64_t>(size) - at > gxJournalPageSize
                              ? gxJournalPageSize
                              : static_cast<std::size_t>(static_cast<std::uint64_t>(size) - at);
    gxFileHandle handle;
    handle.fd = fds[page.file].Get();
    const bool holds = handle.fd >= 0 && gxFileReadAt(&handle, now.data(), n, at) == n &&
                       std::memcmp(now.data(), page.data.data(), n) == 0;
    // The earliest sequence whose image differs, or cannot be read, is kept.
    if (!holds && page.sequence < first_lacking) first_lacking = page.sequence;
  }
  // With 5 transactions and first lacking 3, this gives 5 - 3 + 1 = 3 (saves 3 to 5). When every
  // page is held, first_lacking stays at 6 and the result is 0.
  return committed.transactions - static_cast<int>(first_lacking) + 1;
}

bool ReadDatabaseIdentity(const char* data_path, unsigned char identity[gxJournalIdentitySize]) {
  static_assert(kDatabaseIdSize == gxJournalIdentitySize, "a journal records the database id");
  if (data_path == nullptr || *data_path == '\0') return false;
  gxDatabase file;
  if (file.Open(data_path, 0) != 0) return false;
  V2Header header{};
  // A first-format file, or a v2 header that cannot be read, gives false.
  if (!IsV2Database(&file) || ReadV2Header(&file, header) != 0) return false;
  std::memcpy(identity, header.database_id, gxJournalIdentitySize);
  return true;
}

JournalMisfit MisfitOf(const gxJournalFacts& facts, const char* data_path) {
  // An earlier build's journal naming other files is classed by that alone, before any identity is
  // looked at.
  if (facts.fit == gxJournalFit::kOtherFiles) return JournalMisfit::kOtherFiles;
  if (!facts.has_identity) return JournalMisfit::kOtherState;
  unsigned char mine[gxJournalIdentitySize];
  // When no identity can be read, only a readable first-format database makes the journal another
  // database's; a missing file or a header that cannot be read gives kOtherState.
  if (!ReadDatabaseIdentity(data_path, mine)) {
    // A database of the first format has no identity: a journal that
    // records one was written for another database.
    return IsFirstFormatDatabase(data_path) ? JournalMisfit::kOtherDatabase
                                            : JournalMisfit::kOtherState;
  }
  // A matching identity means this same database in another state; a different one means another
  // database.
  return std::memcmp(mine, facts.identity, gxJournalIdentitySize) == 0
             ? JournalMisfit::kOtherVersion
             : JournalMisfit::kOtherDatabase;
}

int SetAsideJournal(const char* journal_path, UString& moved_to, UString& error) {
  moved_to.Clear();
  error.Clear();
  const std::string journal(journal_path != nullptr ? journal_path : "");
  std::string name;
  int cause = 0;
  gxFolder folder;
  std::string file;
  // A null or empty path fails with EINVAL, which is reported through error.
  if (journal.empty()) {
    cause = EINVAL;
  } else if ((cause = folder.OpenFolderOf(journal, file)) == 0) {
    // Only the user's own regular file is moved, and it is flushed first so
    // that the name it goes to holds what it held.
    gxFd fd;
    cause = folder.OpenFile(file, false, fd);
    // EINVAL from fsync does not stop the move; any other flush error stops it before the rename,
    // so the journal stays where it was.
    if (cause == 0 && ::fsync(fd.Get()) != 0 && errno != EINVAL) cause = errno;
    if (cause == 0) cause = MoveAside(folder, file, name);
    // The new name survives a power cut; a failed flush comes after the
    // rename, which has happened.
    if (cause == 0) folder.Flush();
    // Only on success does name become the full path that moved_to receives; on failure moved_to
    // stays cleared.
    if (cause == 0) name = folder.PathOf(name);
  }
  if (cause != 0) {
    error << "Cannot set the journal " << journal.c_str() << " aside: "
          << gxIoCauseText(cause).c_str();
    return -1;
  }
  moved_to = UString(name.c_str());
  return 0;
}

UString JournalSetAsideText(const char* data_path, JournalMisfit misfit, const gxJournalFacts& facts,
                            const UString& detail, const UString& moved_to,
                            bool database_open) {
  const char* path = data_path != nullptr ? data_path : "";
  // The journal's name is rebuilt from the data path plus ".jnl" rather than taken from moved_to,
  // since it names where the journal was found.
  UString journal(path);
  journal << ".jnl";
  const std::string written_for = WrittenFor(facts);
  // elsewhere is true only when the header names a path other than data_path. It picks the wording
  // for kOtherDatabase and kOtherVersion.
  const bool elsewhere = !written_for.empty() && !SamePath(written_for, path);
  UString text("The journal ");
  if (misfit == JournalMisfit::kDamaged) {
    text << journal << " of the database " << path << " cannot be read whole: ";
  } else {
    text << journal << " was not written for the database " << path << " as its files are now: ";
  }
  switch (misfit) {
    case JournalMisfit::kOtherDatabase:
      text << "it belongs to another database";
      if (elsewhere) {
        text << ", the one at " << written_for.c_str();
      } else if (!written_for.empty()) {
        text << ", one that had this same path (on another computer, or before this one took its "
                "place)";
      }
      break;
    case JournalMisfit::kOtherVersion:
      text << "it was written for another version of this database (its files were replaced or "
              "changed since";
      // With the same path, the parenthesis explains how the same path came to differ; with
      // another path, "written at" + W follows instead.
      if (!elsewhere) {
        text << ", by another program or on another computer, after saves were made through it";
      }
      text << ")";
      if (elsewhere) text << ", written at " << written_for.c_str();
      break;
    case JournalMisfit::kOtherState:
      text << "its files were replaced or changed since it was written, or it belongs to another "
              "database";
      break;
    case JournalMisfit::kOtherFiles:
      text << "it was written by an earlier version of this program for other files";
      if (!detail.IsEmpty()) text << " (" << detail << ")";
      break;
    case JournalMisfit::kFilesMissing:
      text << "the database files are not there";
      break;
    case JournalMisfit::kDamaged:
      if (facts.version == 0) {
        text << "its header cannot be read (it is damaged or cut short)";
      } else {
        text << "a record in it is damaged, before a save that follows it";
      }
      break;
    case JournalMisfit::kCameInWhileOpen:
      text << "it was put there while the database was open here and saving through a journal of "
              "its own";
      break;
  }
  // W is added here only for the misfits whose own wording does not name it.
  if (!written_for.empty() &&
      (misfit == JournalMisfit::kOtherState || misfit == JournalMisfit::kFilesMissing ||
       misfit == JournalMisfit::kCameInWhileOpen)) {
    text << " (it was written for the database at " << written_for.c_str() << ")";
  }
  text << ". ";

  // Whether it holds saves this database lacks: its complete transactions,
  // when its records could be counted, less those the database's files
  // hold already (a journal keeps saves written into its files until its
  // next checkpoint).
  const bool counted = facts.version != 0 && facts.fit != gxJournalFit::kLaterVersion &&
                       misfit != JournalMisfit::kOtherFiles && misfit != JournalMisfit::kDamaged;
  // Without a narrower count, every complete save counts as lacking.
  int lacking = facts.transactions;
  // Another database's files, or missing files, cannot hold this journal's images, so no
  // comparison is made.
  if (counted && facts.transactions > 0 && misfit != JournalMisfit::kOtherDatabase &&
      misfit != JournalMisfit::kFilesMissing) {
    // This reads the journal at moved_to, so the rename must already have happened.
    const int found = SavesTheFilesLack(moved_to.c_str(), path);
    // A result of -1, or one above the transaction count, leaves every save counted as lacking.
    if (found >= 0 && found <= facts.transactions) lacking = found;
  }
  const bool held = counted && facts.transactions > 0 && lacking == 0;
  // For example, N = 3 with found = 0 makes held true and says "Its 3 complete saves are all in
  // this database already"; N = 0 makes only none true.
  const bool none = counted && (facts.transactions == 0 || held);
  if (held) {
    text << "Its " << facts.transactions
         << (facts.transactions == 1 ? " complete save is" : " complete saves are all")
         << " in this database already, so nothing in it is missing from it.";
  } else if (none) {
    text << "It holds no complete save, so nothing in it is missing from any database.";
  } else if (counted) {
    text << "It holds " << facts.transactions
         << (facts.transactions == 1 ? " complete save" : " complete saves");
    // For example, N = 4 and L = 2 gives "It holds 4 complete saves, of which this database lacks
    // the last 2".
    if (lacking < facts.transactions) {
      text << ", of which this database lacks the last " << lacking;
    } else {
      text << " that this database does not have";
    }
    text << ": the changes made ";
    switch (misfit) {
      case JournalMisfit::kOtherDatabase:
        text << "in the database it was written for";
        break;
      case JournalMisfit::kOtherVersion:
        text << "in the version it was written for";
        break;
      default:
        text << "wherever it was written";
        break;
    }
    text << ".";
  } else {
    text << "It may hold saves that this database does not have.";
  }

  text << " Nothing of it was written into the database. It was set aside as " << moved_to
       << " (kept, not deleted)";
  // Missing files leave no database to open or go on with, so the sentence simply ends.
  if (misfit == JournalMisfit::kFilesMissing) {
    text << ".";
  } else if (database_open) {
    text << "; the database goes on as its files are.";
  } else {
    text << "; the database opens as its files are.";
  }

  // What can be done with it.
  text << " ";
  // With nothing lacking, the advice for each misfit is skipped. kDamaged and kOtherFiles are
  // never counted, so they never reach this.
  if (none) {
    text << "It can be deleted.";
    return text;
  }
  switch (misfit) {
    case JournalMisfit::kOtherDatabase:
      text << "If the database it was written for lacks those changes, put this file beside that "
              "database, named as its data file with \".jnl\" added, and open it there: they are "
              "written in when its files are still the ones the journal was written for. "
              "Otherwise it can be deleted.";
      break;
    case JournalMisfit::kOtherVersion:
    case JournalMisfit::kOtherState:
    case JournalMisfit::kCameInWhileOpen:
      text << "If the copy of the database it was written for (one this program kept, whose "
              "name holds \"-kept-\", or one on another computer) lacks those changes, put this "
              "file beside that copy, named as its data file with \".jnl\" added, and open it "
              "there; they cannot be written into this version. Otherwise it can be deleted.";
      break;
    case JournalMisfit::kOtherFiles:
      text << "Put it beside the database it names, named as its data file with \".jnl\" added, "
              "and open that database with this program to have them written in.";
      break;
    case JournalMisfit::kFilesMissing:
      text << "If the database files turn up again, put them back beside it under their names, "
              "rename it to " << journal << " and open the database.";
      break;
    case JournalMisfit::kDamaged:
      text << "This program cannot read it; keep it only to look into it, or delete it.";
      break;
  }
  return text;
}
