#include "storage/path_helpers.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <string>

#include "storage/folder_entry.h"

namespace {

constexpr std::size_t kMaxPathBytes = 1024;

// Folders the program makes hold its private data: owner only.
constexpr mode_t kNewFolderMode = S_IRWXU;

// What a name the caller chose leads to, looked at by the folder module
// (a link there followed, nothing opened, so nothing waited on).
gxEntry LookAt(const char* name) {
  return name != nullptr ? gxLookAtPath(name, true) : gxEntry();
}

// Makes one folder unless something already stands at that name. A folder
// that appeared meanwhile counts as made.
bool MakeOneFolder(const std::string& path) {
  if (FileExists(path.c_str())) return true;
  if (mkdir(path.c_str(), kNewFolderMode) == 0) return true;
  return errno == EEXIST && IsDirectory(path.c_str());
}

}  // namespace

int FileExists(const char* name) {
  const gxEntryKind kind = LookAt(name).kind;
  return kind != gxEntryKind::kNone && kind != gxEntryKind::kOther ? 1 : 0;
}

int IsDirectory(const char* name) { return LookAt(name).kind == gxEntryKind::kFolder ? 1 : 0; }

int IsRegularFile(const char* name) { return LookAt(name).kind == gxEntryKind::kFile ? 1 : 0; }

void ToBackslashes(char* path) {
  if (path == nullptr) return;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
}

int MakeDirectoryPath(const char* path) {
  if (path == nullptr || *path == '\0' || std::strlen(path) >= kMaxPathBytes) return 1;
  if (FileExists(path)) return IsDirectory(path) ? 0 : 1;

  std::string full(path);
  // Every prefix that ends before a "/" names a parent folder; the leading
  // "/" of an absolute path is the root and never a folder to make.
  for (std::size_t i = 1; i < full.size(); ++i) {
    if (full[i] != '/' || full[i - 1] == '/') continue;
    if (!MakeOneFolder(full.substr(0, i))) return 1;
  }
  std::string last = full;
  if (last.size() > 1 && last.back() == '/') last.pop_back();
  if (!MakeOneFolder(last)) return 1;
  return IsDirectory(last.c_str()) ? 0 : 1;
}

int RemoveFile(const char* name) {
  if (name == nullptr || *name == '\0') return 1;
  // Through its folder, and only the user's own regular file: a symbolic
  // link (never what it leads to), a named pipe, a folder or another user's
  // file at the name stays.
  gxFolder folder;
  std::string leaf;
  if (folder.OpenFolderOf(name, leaf) != 0) return 1;
  return folder.RemoveFile(leaf) == 0 ? 0 : 1;
}
