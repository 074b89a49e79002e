#include "securedb/saving/files/kept_copy.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <unordered_set>

#include "securedb/saving/commit/crash_points.h"
#include "storage/file_handle.h"
#include "storage/gx_btree.h"
#include "storage/gx_journal.h"
#include "storage/io_cause.h"
#include "storage/local_time_stamp.h"

namespace {

constexpr char kKeptMark[] = "-kept-";
constexpr char kUnfinishedSuffix[] = ".unfinished";
constexpr std::size_t kPiece = 1 << 20;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without its extension (".profile" keeps its name).
std::string StemOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

gxDatabase* IndexFileOf(gxObjectDatabase* object) {
  gxBtree* tree = object != nullptr ? object->Index(0) : nullptr;
  return tree != nullptr ? tree->IndexFile() : nullptr;
}

std::string PathOf(gxDatabase* file) {
  return file->OpenedPath().empty() ? std::string(file->DatabaseName()) : file->OpenedPath();
}

// A name for the copy in folder that nothing has yet: folder/stem +
// "-kept-" + stamp (+ "-n"). Empty when none is free.
std::string FreeBase(const std::string& folder, const std::string& stem) {
  const std::string stamp = LocalTimeStamp(std::time(nullptr));
  for (int n = 1; n < 100; ++n) {
    std::string name = stem + kKeptMark + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    const std::string base = folder + "/" + name;
    if (Exists(base + ".ehd") || Exists(base + ".ehx")) continue;
    return base;
  }
  return std::string();
}

// Removes the files of a folder this program made, then the folder.
void RemoveFolder(const std::string& folder) {
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(folder.c_str());
}

// Copies what file holds, as the engine sees it, into the new file path.
// 0; or -1 with error (the system's error number, 0 when none is known)
// and read_failed when the open file could not be read.
int CopyOpenFile(gxDatabase* file, const std::string& path, int& error, bool& read_failed) {
  error = 0;
  read_failed = false;
  const std::int64_t size = file->ContentSize();
  if (size < 0) {
    read_failed = true;
    error = file->SystemError();
    return -1;
  }
  gxFileHandle* out = gxFileCreateNew(path.c_str());
  if (out == nullptr) {
    error = errno;
    return -1;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPiece]);
  bool ok = static_cast<bool>(buffer);
  if (!ok) error = ENOMEM;
  for (std::int64_t at = 0; ok && at < size;) {
    const std::size_t n =
        static_cast<std::size_t>(size - at < static_cast<std::int64_t>(kPiece) ? size - at : kPiece);
    if (file->ReadThrough(buffer.get(), n, at) != 0) {
      ok = false;
      read_failed = true;
      error = file->SystemError();
    } else if (gxFileWriteAt(out, buffer.get(), n, static_cast<std::uint64_t>(at)) != n) {
      ok = false;
      error = gxFileError(out);
    }
    at += static_cast<std::int64_t>(n);
    if (ok) ReachedSaveStep(kStepKeptCopyPiece);
  }
  if (ok && gxFileFlush(out) != 0) {
    ok = false;
    error = gxFileError(out);
  }
  gxFileClose(out);
  return ok ? 0 : -1;
}

// Writes bytes as the new owner-only file path, flushed. 0 or the error.
int WriteNewFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  gxFileHandle* out = gxFileCreateNew(path.c_str());
  if (out == nullptr) return errno != 0 ? errno : EIO;
  int error = 0;
  if (!bytes.empty() && gxFileWriteAt(out, bytes.data(), bytes.size(), 0) != bytes.size()) {
    error = gxFileError(out) != 0 ? gxFileError(out) : EIO;
  }
  if (error == 0 && gxFileFlush(out) != 0) error = gxFileError(out) != 0 ? gxFileError(out) : EIO;
  gxFileClose(out);
  return error;
}

// Makes folder and the folders above it that are missing, owner-only. 0
// or the error.
int MakeFolder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const std::string parent = FolderOf(folder);
  if (parent != folder && parent != "." && parent != "/") {
    const int made = MakeFolder(parent);
    if (made != 0) return made;
  }
  return ::mkdir(folder.c_str(), S_IRWXU) == 0 || errno == EEXIST ? 0 : errno;
}

bool ProcessEnded(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// CopyInto's result when the database as this program had it cannot be
// rebuilt from what it holds (the same in every folder).
constexpr int kCannotRebuild = -2;

enum class LaidOver {
  kWhole,    // the file as this program's last save left it
  kForeign,  // pages no save of the journal wrote hold other bytes
  kFailed,   // the copy could not be written or read
};

// The journal header's entry of the file named name: the one whose path
// ends in that name, else the one at position.
int EntryOf(const gxJournalCommitted& committed, const std::string& name, std::size_t position) {
  for (std::size_t i = 0; i < committed.paths.size(); ++i) {
    if (FileOf(committed.paths[i]) == name) return static_cast<int>(i);
  }
  return position < committed.paths.size() ? static_cast<int>(position) : -1;
}

// Lays the last image of every page the journal's committed saves wrote
// into the file entry over the copied file part, sizes it as the last save
// left it, then proves the rest: the pages no save wrote must hold what
// they held when the journal's first save began (their fingerprints sum to
// the start fingerprint less those of the pages written). error: the
// system's error number of a failure.
LaidOver LayOwnSaves(const gxJournalCommitted& committed, std::uint32_t entry,
                     const std::string& part, int& error) {
  if (entry >= committed.sizes.size() || committed.sizes[entry] < 0) return LaidOver::kForeign;
  gxFileHandle* file = gxFileOpenNoFollow(part.c_str(), 1);
  if (file == nullptr) {
    error = errno != 0 ? errno : EIO;
    return LaidOver::kFailed;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(committed.sizes[entry]);
  auto failed = [&]() {
    error = gxFileError(file) != 0 ? gxFileError(file) : EIO;
    gxFileClose(file);
    return LaidOver::kFailed;
  };
  std::unordered_set<std::uint64_t> written;
  gxFingerprint expected = committed.starts[entry];
  for (const gxJournalCommitted::Page& page : committed.pages) {
    if (page.file != entry) continue;
    written.insert(page.page);
    expected -= page.start;
    const std::uint64_t at = page.page * gxJournalPageSize;
    if (at >= size) continue;
    const std::size_t n =
        static_cast<std::size_t>(size - at < gxJournalPageSize ? size - at : gxJournalPageSize);
    if (gxFileWriteAt(file, page.data.data(), n, at) != n) return failed();
  }
  if (gxFileSetSize(file, size) != 0) return failed();
  const std::uint64_t start_size = committed.start_sizes[entry];
  const std::uint64_t span = size > start_size ? size : start_size;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPiece]);
  if (!buffer) {
    gxFileClose(file);
    error = ENOMEM;
    return LaidOver::kFailed;
  }
  gxFingerprint found;
  for (std::uint64_t at = 0; at < span; at += kPiece) {
    const std::uint64_t end = span - at < kPiece ? span : at + kPiece;
    const std::uint64_t in_file = end < size ? end : size;
    const std::size_t n = in_file > at ? static_cast<std::size_t>(in_file - at) : 0;
    if (n > 0 && gxFileReadAt(file, buffer.get(), n, at) != n) return failed();
    for (std::uint64_t page_at = at; page_at < end; page_at += gxJournalPageSize) {
      const std::uint64_t page = page_at / gxJournalPageSize;
      if (written.count(page) != 0) continue;
      const std::size_t offset = static_cast<std::size_t>(page_at - at);
      const std::size_t length =
          offset >= n ? 0 : (n - offset < gxJournalPageSize ? n - offset : gxJournalPageSize);
      found += gxPageFingerprint(page, buffer.get() + offset, length);
    }
  }
  if (gxFileFlush(file) != 0) return failed();
  gxFileClose(file);
  return found == expected ? LaidOver::kWhole : LaidOver::kForeign;
}

// One try of the copy into folder (made when missing). 0 with kept; -1
// with reason appended.
int CopyInto(gxObjectDatabase* object, const KeptCopyRequest& request, const std::string& folder,
             UString& kept, UString& reason) {
  gxDatabase* data = object->DataFile();
  gxDatabase* index = IndexFileOf(object);
  const std::string data_path = PathOf(data);
  const std::string data_name = FileOf(data_path);
  const std::string stem = StemOf(data_name);
  auto fail = [&](const std::string& shown, int error) {
    if (!reason.IsEmpty()) reason << "; ";
    reason << "Cannot write the copy " << shown.c_str();
    gxAppendIoCause(reason, error);
    return -1;
  };

  const int made = MakeFolder(folder);
  if (made != 0) return fail(folder + "/" + stem + kKeptMark + "....ehd", made);
  RemoveUnfinishedKeptCopies(folder, data_path);
  const std::string base = FreeBase(folder, stem);
  if (base.empty()) {
    if (!reason.IsEmpty()) reason << "; ";
    reason << "No free name for a copy in " << folder.c_str();
    return -1;
  }
  const std::string final_data = base + ".ehd";
  const std::string final_index = base + ".ehx";
  const std::string unfinished = folder + "/." + FileOf(base) + "-" +
                                 std::to_string(static_cast<long>(::getpid())) + kUnfinishedSuffix;
  if (::mkdir(unfinished.c_str(), S_IRWXU) != 0) return fail(final_data, errno);

  const std::string part_data = unfinished + "/" + data_name;
  std::string part_index =
      index != nullptr && index->IsOpen() ? unfinished + "/" + FileOf(PathOf(index)) : std::string();
  int error = 0;
  bool read_failed = false;
  int rc = CopyOpenFile(data, part_data, error, read_failed);
  if (rc == 0 && !part_index.empty()) rc = CopyOpenFile(index, part_index, error, read_failed);
  if (rc != 0 && read_failed) {
    RemoveFolder(unfinished);
    if (!reason.IsEmpty()) reason << "; ";
    reason << "Cannot read the open database file " << data_path.c_str();
    gxAppendIoCause(reason, error);
    return -1;
  }
  if (rc == 0 && request.journal != nullptr && !request.journal->empty()) {
    // The pages of this program's saves, as its own journal holds them, go
    // over the copy; the rest must prove to be what it was when the
    // journal's first save began.
    const std::string journal = part_data + ".jnl";
    error = WriteNewFile(journal, *request.journal);
    rc = error == 0 ? 0 : -1;
    gxJournalCommitted committed;
    if (rc == 0 && gxJournal::ReadCommitted(journal.c_str(), committed)) {
      const int data_entry = EntryOf(committed, data_name, 0);
      LaidOver laid = data_entry < 0 ? LaidOver::kForeign
                                     : LayOwnSaves(committed, static_cast<std::uint32_t>(data_entry),
                                                   part_data, error);
      if (laid == LaidOver::kForeign) {
        RemoveFolder(unfinished);
        if (!reason.IsEmpty()) reason << "; ";
        reason << "another program's bytes now cover parts of " << data_path.c_str()
               << " that this program's saves did not write and that it holds no copy of";
        return kCannotRebuild;
      }
      if (laid == LaidOver::kFailed) rc = -1;
      if (rc == 0 && !part_index.empty()) {
        const int index_entry = EntryOf(committed, FileOf(part_index), 1);
        laid = index_entry < 0 ? LaidOver::kForeign
                               : LayOwnSaves(committed, static_cast<std::uint32_t>(index_entry),
                                             part_index, error);
        if (laid == LaidOver::kFailed) rc = -1;
        if (laid == LaidOver::kForeign) {
          // The data file is whole without its index, which an open of the
          // copy makes again from it.
          ::unlink(part_index.c_str());
          part_index.clear();
        }
      }
    }
    ::unlink(journal.c_str());
  }
  if (rc != 0) {
    RemoveFolder(unfinished);
    return fail(final_data, error);
  }
  ReachedSaveStep(kStepKeptCopyWritten);
  // The data file first: whole, it opens also without its index (which is
  // then made again from it); an index alone is nothing.
  if (::rename(part_data.c_str(), final_data.c_str()) != 0) {
    error = errno;
    RemoveFolder(unfinished);
    return fail(final_data, error);
  }
  ReachedSaveStep(kStepKeptCopyDataNamed);
  if (!part_index.empty() && ::rename(part_index.c_str(), final_index.c_str()) != 0) {
    error = errno;
    ::unlink(final_data.c_str());
    RemoveFolder(unfinished);
    return fail(final_index, error);
  }
  ::rmdir(unfinished.c_str());
  gxSyncFolderOf(final_data.c_str());
  kept = UString(final_data.c_str());
  return 0;
}

// Writes the journal's bytes as the new file folder/<stem>-kept-<stamp>
// [-n].ehd.jnl in the first folder that takes it. 0 with kept; -1 with
// reason ("Cannot write the kept journal " + path + ": " + cause, joined by
// "; ").
int KeepJournalAside(const std::string& data_path, const std::vector<unsigned char>& journal,
                     const std::vector<std::string>& folders, const std::string& own,
                     UString& kept, UString& reason) {
  const std::string stem = StemOf(FileOf(data_path));
  for (const std::string& given : folders) {
    const std::string folder = given.empty() ? own : given;
    int error = MakeFolder(folder);
    std::string path = folder + "/" + stem + kKeptMark + "....ehd.jnl";
    if (error == 0) {
      const std::string stamp = LocalTimeStamp(std::time(nullptr));
      error = EEXIST;
      for (int n = 1; n < 100 && error == EEXIST; ++n) {
        path = folder + "/" + stem + kKeptMark + stamp + (n > 1 ? "-" + std::to_string(n) : "") +
               ".ehd.jnl";
        error = WriteNewFile(path, journal);
        if (error != 0 && error != EEXIST) ::unlink(path.c_str());
      }
    }
    if (error == 0) {
      gxSyncFolderOf(path.c_str());
      kept = UString(path.c_str());
      return 0;
    }
    if (!reason.IsEmpty()) reason << "; ";
    reason << "Cannot write the kept journal " << path.c_str();
    gxAppendIoCause(reason, error);
  }
  return -1;
}

}  // namespace

int KeepOpenDatabaseCopy(gxObjectDatabase* object, const KeptCopyRequest& request,
                         UString& kept_data_path, UString& reason, UString* not_rebuilt) {
  kept_data_path.Clear();
  reason.Clear();
  if (not_rebuilt != nullptr) not_rebuilt->Clear();
  gxDatabase* data = object != nullptr ? object->DataFile() : nullptr;
  if (data == nullptr || !data->IsOpen()) {
    reason << "The database is not open";
    return -1;
  }
  const std::string own = FolderOf(PathOf(data));
  std::vector<std::string> folders = request.folders;
  if (folders.empty()) folders.emplace_back();
  for (const std::string& folder : folders) {
    UString why;
    const int rc = CopyInto(object, request, folder.empty() ? own : folder, kept_data_path, why);
    if (rc == 0) {
      reason.Clear();
      return 0;
    }
    if (rc == kCannotRebuild) {
      // No folder does better: the record of this program's saves is kept
      // instead.
      reason.Clear();
      if (not_rebuilt != nullptr) *not_rebuilt = why;
      return KeepJournalAside(PathOf(data), *request.journal, folders, own, kept_data_path, reason);
    }
    if (!reason.IsEmpty()) reason << "; ";
    reason << why;
  }
  return -1;
}

int RemoveUnfinishedKeptCopies(const std::string& folder, const std::string& data_path) {
  const std::string where = folder.empty() ? FolderOf(data_path) : folder;
  // Without a data file: the copies of every database.
  const std::string prefix = data_path.empty() ? "." : "." + StemOf(FileOf(data_path)) + kKeptMark;
  const std::size_t suffix_length = sizeof kUnfinishedSuffix - 1;
  std::vector<std::string> leftovers;
  if (DIR* dir = ::opendir(where.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() <= prefix.size() + suffix_length || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix_length, suffix_length, kUnfinishedSuffix) != 0) {
        continue;
      }
      if (name.find(kKeptMark) == std::string::npos) continue;
      // "...-<pid>.unfinished": only a copy whose process has ended.
      const std::string head = name.substr(0, name.size() - suffix_length);
      const std::size_t dash = head.rfind('-');
      if (dash == std::string::npos) continue;
      const long pid = std::strtol(head.c_str() + dash + 1, nullptr, 10);
      if (pid == static_cast<long>(::getpid()) || !ProcessEnded(pid)) continue;
      leftovers.push_back(where + "/" + name);
    }
    ::closedir(dir);
  }
  for (const std::string& path : leftovers) RemoveFolder(path);
  return static_cast<int>(leftovers.size());
}

bool ReadJournalImage(const char* journal_path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (journal_path == nullptr || *journal_path == '\0') return true;
  gxFileHandle* h = gxFileOpenNoFollow(journal_path, 0);
  if (h == nullptr) return errno == ENOENT;
  struct stat st;
  bool ok = ::fstat(h->fd, &st) == 0 && st.st_size >= 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    ok = gxFileReadAt(h, bytes.data(), bytes.size(), 0) == bytes.size();
  }
  gxFileClose(h);
  if (!ok) bytes.clear();
  return ok;
}
