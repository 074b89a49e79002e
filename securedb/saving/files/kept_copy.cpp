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
  const std::string part_index =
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
    // The pages of this program's saves, as its journal holds them, go
    // over the copy the way a replay brings them into a database.
    const std::string journal = part_data + ".jnl";
    error = WriteNewFile(journal, *request.journal);
    rc = error == 0 ? 0 : -1;
    if (rc == 0) {
      UString why;
      rc = gxJournal::Recover(journal.c_str(), part_data.c_str(),
                              part_index.empty() ? nullptr : part_index.c_str(), nullptr, &why);
      if (rc != 0) {
        RemoveFolder(unfinished);
        if (!reason.IsEmpty()) reason << "; ";
        reason << "Cannot write the copy " << final_data.c_str() << ": " << why;
        return -1;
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

}  // namespace

int KeepOpenDatabaseCopy(gxObjectDatabase* object, const KeptCopyRequest& request,
                         UString& kept_data_path, UString& reason) {
  kept_data_path.Clear();
  reason.Clear();
  gxDatabase* data = object != nullptr ? object->DataFile() : nullptr;
  if (data == nullptr || !data->IsOpen()) {
    reason << "The database is not open";
    return -1;
  }
  const std::string own = FolderOf(PathOf(data));
  std::vector<std::string> folders = request.folders;
  if (folders.empty()) folders.emplace_back();
  for (const std::string& folder : folders) {
    if (CopyInto(object, request, folder.empty() ? own : folder, kept_data_path, reason) == 0) {
      reason.Clear();
      return 0;
    }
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
