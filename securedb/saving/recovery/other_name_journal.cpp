#include "securedb/saving/recovery/other_name_journal.h"

#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/absolute_path.h"
#include "storage/folder_entry.h"
#include "storage/gx_journal.h"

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

// A pending journal of the user's at name in folder whose valid header
// names the data file stem_path: its entry, else kind kNone.
gxEntry PendingJournalNaming(const gxFolder& folder, const std::string& name,
                             const std::string& stem_path) {
  gxEntry none;
  const gxEntry journal = folder.Look(name);
  if (journal.kind != gxEntryKind::kFile || !journal.owned) return none;
  // Read through the folder: what was looked at is what is read.
  gxFd fd;
  if (folder.OpenFile(name, false, fd) != 0) return none;
  gxFileHandle h;
  h.fd = fd.Get();
  std::vector<std::string> paths;
  if (!gxJournal::ReadPaths(&h, paths)) return none;
  const std::string stem = NormalisePath(stem_path);
  for (const std::string& path : paths) {
    if (NormalisePath(path) == stem) return journal;
  }
  return none;
}

}  // namespace

bool FindJournalOfOtherName(const char* data_path, UString& other_data, UString& other_journal,
                            bool* this_name_newer) {
  other_data.Clear();
  other_journal.Clear();
  if (this_name_newer != nullptr) *this_name_newer = false;
  if (data_path == nullptr || *data_path == '\0') return false;
  const UString absolute = AbsolutePath(data_path);
  const std::string own = NormalisePath(std::string(absolute.c_str(), absolute.length()));
  const std::string own_path = own.empty() ? std::string(data_path) : own;

  // The data file is looked at through its folder, its name not followed:
  // only a regular file has other names to look for (a link the user chose
  // was resolved before its path came here).
  gxFolder folder;
  std::string own_name;
  if (folder.OpenFolderOf(own_path, own_name) != 0) return false;
  const gxEntry mine = folder.Look(own_name);
  if (mine.kind != gxEntryKind::kFile) return false;
  const std::string folder_path = FolderOf(own_path);
  // This name's own pending journal, which a newer one elsewhere outranks.
  const gxEntry own_journal =
      PendingJournalNaming(folder, own_name + kJournalExtension, own_path);
  std::vector<std::string> names;
  if (folder.Names(names) != 0) return false;
  for (const std::string& name : names) {
    if (name.size() <= kJournalExtensionLength ||
        name.compare(name.size() - kJournalExtensionLength, kJournalExtensionLength,
                     kJournalExtension) != 0) {
      continue;
    }
    const std::string stem_name = name.substr(0, name.size() - kJournalExtensionLength);
    const std::string stem = Joined(folder_path, stem_name);
    if (stem_name == own_name) continue;  // this name's own journal
    // Another name of the same file: a regular file (a hard link), never
    // a symbolic link, whatever it leads to.
    const gxEntry other = folder.Look(stem_name);
    if (other.kind != gxEntryKind::kFile || other.device != mine.device ||
        other.inode != mine.inode) {
      continue;
    }
    const gxEntry journal = PendingJournalNaming(folder, name, stem);
    if (journal.kind == gxEntryKind::kNone) continue;
    other_data = UString(stem.c_str());
    other_journal = UString(folder.PathOf(name).c_str());
    if (this_name_newer != nullptr && own_journal.kind == gxEntryKind::kFile) {
      // Two saves wait under two names: the newer journal is finished
      // under its name (on equal times, the name that sorts first).
      *this_name_newer = own_journal.modified_ns > journal.modified_ns ||
                         (own_journal.modified_ns == journal.modified_ns && own < stem);
    }
    return true;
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

UString OtherNameJournalSetAsideText(const char* data_path, const UString& journal,
                                     const UString& other_data, const UString& other_journal,
                                     const UString& moved_to) {
  UString text("The database file ");
  text << (data_path != nullptr ? data_path : "") << " is also named " << other_data
       << " (the same file under another name), and a save of it waited under both names. The "
          "older one, in the journal "
       << other_journal << ", was set aside as " << moved_to
       << " (kept, not deleted); the newer one, in the journal " << journal
       << ", is finished under this name.";
  return text;
}
