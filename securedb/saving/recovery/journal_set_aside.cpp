#include "securedb/saving/recovery/journal_set_aside.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"
#include "storage/local_time_stamp.h"

namespace {

// A set-aside name that is not taken: journal + ".set-aside-" + stamp
// (+ "-n").
bool FreeSetAsideName(const std::string& journal, std::string& name) {
  const std::string stamp = LocalTimeStamp(std::time(nullptr));
  for (int n = 1; n < 1000; ++n) {
    std::string candidate = journal + ".set-aside-" + stamp;
    if (n > 1) candidate += "-" + std::to_string(n);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) continue;
    name = candidate;
    return true;
  }
  return false;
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
  if (journal.empty()) {
    cause = EINVAL;
  } else if (!FreeSetAsideName(journal, name)) {
    cause = EEXIST;
  } else if (DurableRename(journal.c_str(), name.c_str(), true) != 0) {
    cause = errno;
    // A failure of the last folder flush comes after the rename.
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0 && ::lstat(journal.c_str(), &st) != 0) cause = 0;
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
