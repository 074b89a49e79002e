#include "securedb/saving/recovery/pending_save_message.h"

#include <cstdint>

#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/file_handle.h"
#include "storage/gx_journal.h"

namespace {

std::uint32_t Load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool ReadJournalFileNames(const char* journal_path, std::vector<std::string>& names) {
  names.clear();
  gxFileHandle* h = journal_path != nullptr ? gxFileOpenNoFollow(journal_path, 0) : nullptr;
  if (h == nullptr) return false;
  unsigned char fixed[gxJournalHeaderFixedSize];
  bool ok = gxFileReadAt(h, fixed, sizeof fixed, 0) == sizeof fixed;
  const std::uint32_t count = ok ? Load32(fixed + 16) : 0;
  ok = ok && (count == 1 || count == 2);
  std::uint64_t offset = sizeof fixed;
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    unsigned char len_bytes[4];
    ok = gxFileReadAt(h, len_bytes, 4, offset) == 4;
    const std::uint32_t len = ok ? Load32(len_bytes) : 0;
    ok = ok && len >= 1 && len <= gxJournalMaxPathLength;
    if (!ok) break;
    std::string name(len, '\0');
    ok = gxFileReadAt(h, &name[0], len, offset + 4) == len;
    offset += 4 + len;
    if (ok) names.push_back(std::move(name));
  }
  gxFileClose(h);
  if (!ok) names.clear();
  return ok;
}

UString JournalFileNames(const char* journal_path) {
  std::vector<std::string> names;
  UString joined;
  if (!ReadJournalFileNames(journal_path, names)) return joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined << (i + 1 == names.size() ? " and " : ", ");
    joined << names[i].c_str();
  }
  return joined;
}

UString PendingSaveMessage(const char* data_path, PendingSaveCause cause, const UString& detail) {
  const char* path = data_path != nullptr ? data_path : "";
  const UString journal = JournalPath(path);
  UString text("The database ");
  text << path << " has saved changes that are not yet written into it. They wait in its journal "
       << journal << ".";
  switch (cause) {
    case PendingSaveCause::kOtherFileNames:
      text << " The journal was written for files of other names";
      if (!detail.IsEmpty()) text << " (" << detail << ")";
      text << ", so it is not used for these files. To keep those changes, give the database "
              "files back the names the journal gives and open the database again; to give them "
              "up, remove the journal. Until then the database opens read-only, without those "
              "changes.";
      break;
    case PendingSaveCause::kCannotWrite:
      text << " They cannot be written in because the database files or the journal cannot be "
              "written here";
      if (!detail.IsEmpty()) text << " (" << detail << ")";
      text << ". Open the database where it can be written (or copy the database files together "
              "with the journal to such a folder) and its changes are written in. Until then the "
              "database opens read-only, without those changes.";
      break;
    case PendingSaveCause::kCannotOpenUntilWritable:
      text << " They cannot be written in";
      if (!detail.IsEmpty()) text << " (" << detail << ")";
      text << ", and part of them reached the database files already, so that without the rest "
              "the files do not agree with each other. The database cannot be opened until its "
              "files and the journal can be written: make them writable, or copy the database "
              "files together with the journal to a folder where they can be written, and open it "
              "again; its changes are written in then.";
      break;
    case PendingSaveCause::kReplayFailed:
      text << " Writing them in failed";
      if (!detail.IsEmpty()) text << ": " << detail;
      text << ". The journal is kept, and they are written in the next time the database is "
              "opened and this succeeds; the database is not opened now.";
      break;
  }
  return text;
}
