#include "securedb/saving/recovery/other_name_journal.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/absolute_path.h"

namespace {

constexpr char kJournalExtension[] = ".jnl";
constexpr std::size_t kJournalExtensionLength = sizeof kJournalExtension - 1;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

struct DirCloser {
  void operator()(DIR* d) const {
    if (d != nullptr) closedir(d);
  }
};

}  // namespace

bool FindJournalOfOtherName(const char* data_path, UString& other_data, UString& other_journal) {
  other_data.Clear();
  other_journal.Clear();
  if (data_path == nullptr || *data_path == '\0') return false;
  struct stat mine;
  if (::stat(data_path, &mine) != 0 || !S_ISREG(mine.st_mode)) return false;
  const UString absolute = AbsolutePath(data_path);
  const std::string own = NormalisePath(std::string(absolute.c_str(), absolute.length()));

  std::vector<std::string> folders{FolderOf(own.empty() ? std::string(data_path) : own)};
  struct stat link;
  if (::lstat(data_path, &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(data_path, resolved) != nullptr) {
      const std::string target_folder = FolderOf(resolved);
      if (target_folder != folders[0]) folders.push_back(target_folder);
    }
  }
  for (const std::string& folder : folders) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) continue;
    while (dirent* entry = readdir(dir.get())) {
      const std::string name(entry->d_name);
      if (name.size() <= kJournalExtensionLength ||
          name.compare(name.size() - kJournalExtensionLength, kJournalExtensionLength,
                       kJournalExtension) != 0) {
        continue;
      }
      const std::string stem = Joined(folder, name.substr(0, name.size() - kJournalExtensionLength));
      if (NormalisePath(stem) == own) continue;  // this name's own journal
      struct stat st;
      if (::stat(stem.c_str(), &st) != 0 || st.st_dev != mine.st_dev || st.st_ino != mine.st_ino) {
        continue;
      }
      const std::string journal = Joined(folder, name);
      if (!IsJournalFile(journal.c_str())) continue;
      other_data = UString(stem.c_str());
      other_journal = UString(journal.c_str());
      return true;
    }
  }
  return false;
}

UString OtherNameJournalText(const char* data_path, const UString& other_data,
                             const UString& other_journal) {
  UString text("The database file ");
  text << (data_path != nullptr ? data_path : "") << " is also named " << other_data
       << " (the same file under another name), and a save of it waits in the journal "
       << other_journal << ", written under that name. Open " << other_data
       << " to finish that save; nothing was written and the database is not opened under this "
          "name until then.";
  return text;
}
