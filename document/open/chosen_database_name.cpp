#include "document/open/chosen_database_name.h"

#include <climits>
#include <cstdlib>

#include "document/open/open_database_file.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/io_cause.h"

namespace {

std::string NotAFile(const UString& path, const std::string& what) {
  return std::string("The database file ") + path.c_str() + " is not a regular file: it " + what;
}

// The path of the entry a link in folder leads to: its target as written
// when that is absolute, else the target taken from the link's folder.
std::string TargetPath(const gxFolder& folder, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target;
  return folder.PathOf(target);
}

// The path of name in folder as the user reads it: the folder's real path
// (the folders along it resolved as the system resolves them) and the name.
std::string RealPathOf(const gxFolder& folder, const std::string& name) {
  char real[PATH_MAX];
  if (::realpath(folder.Path().c_str(), real) == nullptr) return folder.PathOf(name);
  const std::string base(real);
  return base == "/" ? "/" + name : base + "/" + name;
}

}  // namespace

int WriteRefusal(const UString& path) {
  gxFolder folder;
  std::string name;
  const int opened = folder.OpenFolderOf(path.c_str(), name);
  if (opened != 0) return opened;
  gxFd fd;
  return folder.OpenRegularFile(name, true, fd);
}

FollowedDatabaseName FollowDatabaseName(const UString& chosen) {
  FollowedDatabaseName followed;
  followed.path = chosen;
  std::string path = chosen.c_str();
  for (int step = 0;; ++step) {
    gxFolder folder;
    std::string name;
    const int opened = folder.OpenFolderOf(path, name);
    if (step == 0 && opened != 0) return followed;  // the checks of the name say it
    if (opened != 0) {
      // A target that names no entry of a folder ("/", "..") is a folder
      // when it opens as one.
      gxFolder whole;
      if (opened == EINVAL && whole.Open(path) == 0) {
        followed.refusal = NotAFile(chosen, "is a symbolic link to a folder");
      } else if (opened == ENOENT || opened == ENOTDIR) {
        followed.refusal = NotAFile(chosen, "is a symbolic link that leads to nothing");
      } else {
        followed.refusal = std::string("The database file ") + chosen.c_str() +
                           " is a symbolic link to " + path +
                           ", which cannot be reached: " + gxIoCauseText(opened);
      }
      return followed;
    }
    const gxEntry entry = folder.Look(name);
    if (entry.kind != gxEntryKind::kLink) {
      if (step == 0) return followed;  // no link: the name is the file's own
      if (entry.kind == gxEntryKind::kNone) {
        followed.refusal = NotAFile(chosen, "is a symbolic link that leads to nothing");
        return followed;
      }
      if (entry.kind != gxEntryKind::kFile) {
        followed.refusal =
            NotAFile(chosen, std::string("is a symbolic link to ") + gxEntryKindText(entry.kind));
        return followed;
      }
      const std::string real = RealPathOf(folder, name);
      const UString real_path(real.c_str());
      // The index and the journal are found by the data file's name.
      if (ReplaceExtension(real_path, ".ehd") != real_path) {
        followed.refusal = std::string("The database file ") + chosen.c_str() +
                           " is a symbolic link to " + real +
                           ", whose name does not end in .ehd, so its index cannot be found "
                           "beside it: it was not followed. Open that file under a name that "
                           "ends in .ehd.";
        return followed;
      }
      followed.path = real_path;
      followed.links = step;
      return followed;
    }
    if (!entry.owned) {
      // Planted by someone else (a shared folder): never followed. The
      // link that stopped it is the one named.
      followed.refusal = DatabaseNotAFileText(folder.PathOf(name).c_str());
      return followed;
    }
    if (step == kMostLinksFollowed) {
      followed.refusal = NotAFile(chosen, "is a chain of more than " +
                                              std::to_string(kMostLinksFollowed) +
                                              " symbolic links, which were not followed");
      return followed;
    }
    std::string target;
    const int read = folder.ReadLink(name, target);
    if (read != 0) {
      followed.refusal = std::string("The database file ") + chosen.c_str() +
                         " is a symbolic link that cannot be read: " + gxIoCauseText(read);
      return followed;
    }
    path = TargetPath(folder, target);
  }
}
