#include "output/exchange/open_database_target.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
};

// What is at path, through its folder (folder_entry.h), never followed.
gxEntry EntryAt(const char* path) {
  gxFolder folder;
  std::string name;
  if (path == nullptr || folder.OpenFolderOf(path, name) != 0) return gxEntry();
  return folder.Look(name);
}

// The file at path (follow: what a symbolic link of the user's there leads
// to; another user's link is never followed). False when nothing is there.
bool StatId(const char* path, bool follow, FileId& id) {
  gxEntry there = EntryAt(path);
  if (follow && there.kind == gxEntryKind::kLink) {
    if (!there.owned) return false;
    there = gxLookAtPath(path, true);
  }
  if (there.kind == gxEntryKind::kNone || there.kind == gxEntryKind::kOther) return false;
  id.device = there.device;
  id.inode = there.inode;
  return true;
}

// The path of the file the user's own symbolic links at path lead to
// (another user's link is never followed), each read through the folder
// that holds it: its folder's real path and its name. Empty when path is
// no link of the user's, or the links lead to no file.
std::string FileLinksLeadTo(const char* target) {
  constexpr int kMostLinks = 8;
  std::string path = target;
  for (int step = 0; step <= kMostLinks; ++step) {
    gxFolder folder;
    std::string name;
    if (folder.OpenFolderOf(path, name) != 0) return std::string();
    const gxEntry there = folder.Look(name);
    if (there.kind != gxEntryKind::kLink) {
      if (step == 0 || there.kind != gxEntryKind::kFile) return std::string();
      // The folder's own path, as the system resolves it.
      char* real = realpath(folder.Path().c_str(), nullptr);
      if (real == nullptr) return folder.PathOf(name);
      const std::string base(real);
      std::free(real);
      return base == "/" ? "/" + name : base + "/" + name;
    }
    std::string next;
    if (!there.owned || folder.ReadLink(name, next) != 0 || next.empty()) return std::string();
    path = next[0] == '/' ? next : folder.PathOf(next);
  }
  return std::string();
}

bool Same(const FileId& a, const FileId& b) { return a.device == b.device && a.inode == b.inode; }

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  return text.size() > n && text.compare(text.size() - n, n, end) == 0;
}

// The data files whose database target would belong to, by its name and
// by the name it leads to through symbolic links: the file itself, and the
// data file of an index, lock file or journal.
std::vector<std::string> DataFilesByName(const char* target) {
  std::vector<std::string> names = {target};
  const std::string real = FileLinksLeadTo(target);
  if (!real.empty() && real != names[0]) names.push_back(real);
  std::vector<std::string> data;
  for (const std::string& t : names) {
    data.push_back(t);
    if (EndsWith(t, ".lock")) data.push_back(t.substr(0, t.size() - 5));
    if (EndsWith(t, ".jnl")) data.push_back(t.substr(0, t.size() - 4));
    if (EndsWith(t, ".ehx")) data.push_back(ReplaceExtension(UString(t.c_str()), ".ehd").c_str());
  }
  return data;
}

}  // namespace

int IsHeldByAnotherProgram(const char* target, UString& reason) {
  reason.Clear();
  if (target == nullptr || *target == '\0') return 0;
  if (EntryAt(target).kind == gxEntryKind::kNone) return 0;
  for (const std::string& data : DataFilesByName(target)) {
    if (!DatabaseLockIsHeld(data.c_str())) continue;
    reason << "The file " << target << " belongs to the database " << data.c_str()
           << ", which is open in another program, and is not overwritten";
    return 1;
  }
  return 0;
}

std::vector<UString> OpenDatabaseDataPaths(const std::vector<UString>& document_paths) {
  std::vector<UString> paths = document_paths;
  for (std::size_t i = 0; i < OpenDatabaseCount(); ++i) {
    const UString* name = OpenDatabaseName(i);
    if (name != nullptr && !name->IsEmpty()) paths.push_back(*name);
  }
  return paths;
}

int IsOpenDatabaseFile(const char* target, const std::vector<UString>& data_paths,
                       UString& reason) {
  reason.Clear();
  if (target == nullptr || *target == '\0') return 0;
  FileId followed{}, link{};
  const bool has_followed = StatId(target, true, followed);
  const bool has_link = StatId(target, false, link);
  if (!has_followed && !has_link) return 0;
  for (const UString& data : OpenDatabaseDataPaths(data_paths)) {
    if (data.IsEmpty()) continue;
    const UString files[] = {data, ReplaceExtension(data, ".ehx"), LockFilePath(data.c_str()),
                             JournalPath(data.c_str())};
    for (const UString& file : files) {
      FileId id{};
      if (!StatId(file.c_str(), true, id)) continue;
      if ((has_followed && Same(followed, id)) || (has_link && Same(link, id))) {
        reason << "The file " << target << " belongs to the open database " << data
               << " and is not overwritten";
        return 1;
      }
    }
  }
  // Another running copy of the program knows its databases by their locks.
  return IsHeldByAnotherProgram(target, reason);
}
