#include "securedb/saving/recovery/journal_set_aside.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"
#include "storage/local_time_stamp.h"

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Moves the journal name in folder to a set-aside name that nothing has:
// name + ".set-aside-" + stamp (+ "-n"); the rename never replaces an
// entry, so one planted meanwhile only moves it to the next. 0 with
// moved (the new name), or the error.
int MoveAside(const gxFolder& folder, const std::string& name, std::string& moved) {
  const std::string stamp = LocalTimeStamp(std::time(nullptr));
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = name + ".set-aside-" + stamp;
    if (n > 1) candidate += "-" + std::to_string(n);
    if (folder.Look(candidate).kind != gxEntryKind::kNone) continue;
    const int rc = folder.Rename(name, candidate, true);
    if (rc == EEXIST) continue;
    if (rc == 0) moved = candidate;
    return rc;
  }
  return EEXIST;
}

}  // namespace

bool ReadDatabaseIdentity(const char* data_path, unsigned char identity[gxJournalIdentitySize]) {
  static_assert(kDatabaseIdSize == gxJournalIdentitySize, "a journal records the database id");
  if (data_path == nullptr || *data_path == '\0') return false;
  gxDatabase file;
  if (file.Open(data_path, 0) != 0) return false;
  V2Header header{};
  if (!IsV2Database(&file) || ReadV2Header(&file, header) != 0) return false;
  std::memcpy(identity, header.database_id, gxJournalIdentitySize);
  return true;
}

JournalMisfit MisfitOf(const gxJournalFacts& facts, const char* data_path) {
  if (facts.fit == gxJournalFit::kOtherFiles) return JournalMisfit::kOtherFiles;
  unsigned char mine[gxJournalIdentitySize];
  if (!facts.has_identity || !ReadDatabaseIdentity(data_path, mine)) {
    return JournalMisfit::kOtherState;
  }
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
  const std::string file = journal.substr(journal.rfind('/') + 1);
  if (journal.empty()) {
    cause = EINVAL;
  } else if ((cause = folder.Open(FolderOf(journal))) == 0) {
    // Only the user's own regular file is moved, and it is flushed first so
    // that the name it goes to holds what it held.
    gxFd fd;
    cause = folder.OpenFile(file, false, fd);
    if (cause == 0 && ::fsync(fd.Get()) != 0 && errno != EINVAL) cause = errno;
    if (cause == 0) cause = MoveAside(folder, file, name);
    // The new name survives a power cut; a failed flush comes after the
    // rename, which has happened.
    if (cause == 0) folder.Flush();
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

UString JournalSetAsideText(const char* data_path, JournalMisfit misfit, const UString& detail,
                            const UString& moved_to) {
  const char* path = data_path != nullptr ? data_path : "";
  UString journal(path);
  journal << ".jnl";
  UString text("The journal ");
  text << journal << " was not written for the database " << path << " as its files are now: ";
  switch (misfit) {
    case JournalMisfit::kOtherDatabase:
      text << "it belongs to another database";
      break;
    case JournalMisfit::kOtherVersion:
      text << "it was written for another version of this database (its files were replaced or "
              "changed since)";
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
      text << "its header cannot be read (it is damaged or cut short)";
      break;
  }
  text << ". Nothing of it was written into the database. It was set aside as " << moved_to
       << " (kept, not deleted)";
  text << (misfit == JournalMisfit::kFilesMissing ? "." : "; the database opens as its files are.");
  return text;
}
