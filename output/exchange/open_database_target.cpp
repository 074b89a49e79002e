#include "output/exchange/open_database_target.h"

#include <sys/stat.h>

#include "securedb/saving/crash_safe_save.h"
#include "securedb/saving/lock_file.h"
#include "storage/file_utils.h"

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
};

bool StatId(const char* path, bool follow, FileId& id) {
  struct stat st;
  if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

bool Same(const FileId& a, const FileId& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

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
  return 0;
}
