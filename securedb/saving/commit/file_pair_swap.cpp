#include "securedb/saving/commit/file_pair_swap.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "securedb/saving/commit/crash_points.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/io_cause.h"
#include "storage/path_helpers.h"

namespace {

// The folder of path as the user named it: a symbolic link to a folder
// there (the folder the user keeps the database in) is taken as given, the
// entries inside it never are.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash) + "/.";
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Removes the user's own regular file at path (through its folder, never
// following a link); whatever else has the name stays.
void RemoveOwnFile(const char* path) {
  const std::string whole(path != nullptr ? path : "");
  gxFolder folder;
  if (!whole.empty() && folder.Open(FolderOf(whole)) == 0) folder.RemoveFile(NameOf(whole));
}

// Writes the marker line into a new owner-only file at path. A leftover of
// the user's own (an earlier swap that ended before its rename) is replaced;
// anything else at the name (a symbolic link, a named pipe, a folder,
// another user's file) is left alone and refused. 0, or the error number
// (a partial file is removed).
int WriteMarker(const char* path) {
  const std::string whole(path != nullptr ? path : "");
  if (whole.empty()) return EINVAL;
  gxFolder folder;
  int why = folder.Open(FolderOf(whole));
  if (why != 0) return why;
  const std::string name = NameOf(whole);
  gxFd fd;
  {
    gxFd existing;
    why = folder.OpenFile(name, false, existing);
    if (why == 0) why = folder.RemoveFile(name);
    if (why != 0 && why != ENOENT) return why;
  }
  why = folder.CreateFile(name, fd);
  if (why != 0) return why;
  gxFileHandle h;
  h.fd = fd.Get();
  const std::size_t n = sizeof(kSwapMarkerText) - 1;
  bool ok = gxFileWriteAt(&h, kSwapMarkerText, n, 0) == n;
  why = ok ? 0 : gxFileError(&h);
  if (close(fd.Release()) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    folder.RemoveFile(name);
    return why != 0 ? why : EIO;
  }
  return 0;
}

// The change name without its leading dot.
const char* Bare(const char* change) { return change[0] == '.' ? change + 1 : change; }

void AppendNote(UString& text, const UString& note) {
  if (!text.IsEmpty()) text << "; ";
  text << note;
}

}  // namespace

UString ReplacementDataPath(const char* data_path, const char* change) {
  UString ext(change);
  ext << ".ehd";
  return ReplaceExtension(UString(data_path != nullptr ? data_path : ""), ext.c_str());
}

UString ReplacementIndexPath(const char* data_path, const char* change) {
  UString ext(change);
  ext << ".ehx";
  return ReplaceExtension(UString(data_path != nullptr ? data_path : ""), ext.c_str());
}

UString SwapMarkerPath(const char* replacement_data_path) {
  UString path(replacement_data_path != nullptr ? replacement_data_path : "");
  path << ".swap";
  return path;
}

UString TemporarySwapMarkerPath(const char* replacement_data_path) {
  UString path = SwapMarkerPath(replacement_data_path);
  path << ".tmp";
  return path;
}

int FlushFileByName(const char* name) {
  if (name == nullptr || *name == '\0') {
    errno = EINVAL;
    return 1;
  }
  gxFileHandle* h = gxFileOpen(name, 1);
  if (h == nullptr) return 1;
  int rc = gxFileFlush(h);
  const int why = rc != 0 ? gxFileError(h) : 0;
  if (gxFileClose(h) != 0 && rc == 0) return 1;
  if (rc != 0) errno = why;
  return rc;
}

bool IsPrivateRecoveryFile(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  gxFileHandle* h = gxFileOpenNoFollow(name, 0);
  if (h == nullptr) return false;
  const bool ok = gxFileIsPrivate(h) != 0;
  gxFileClose(h);
  return ok;
}

bool CanOpenFile(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  gxFileHandle* h = gxFileOpen(name, 1);
  if (h == nullptr) return false;
  gxFileClose(h);
  return true;
}

int DurableRename(const char* from, const char* to, UString& error) {
  error.Clear();
  const char* shown_from = from != nullptr ? from : "";
  const char* shown_to = to != nullptr ? to : "";
  if (FlushFileByName(from) != 0) {
    const int why = errno;
    error << "Cannot flush " << shown_from << " to disk";
    gxAppendIoCause(error, why);
    return -1;
  }
  CrashHereIfRequestedBeforeRename();
  if (to == nullptr || *to == '\0' || DurableRename(from, to, false) != 0) {
    // A failure of the folder flush after the move still counts as a failure:
    // the new name might not survive a crash.
    const int why = to == nullptr || *to == '\0' ? 0 : errno;
    error << "Cannot rename " << shown_from << " to " << shown_to;
    gxAppendIoCause(error, why);
    return -1;
  }
  return 0;
}

int SwapInDatabaseFiles(const char* data_target, const char* index_target, const char* new_data,
                        const char* new_index, UString& error) {
  error.Clear();
  const char* shown_new_data = new_data != nullptr ? new_data : "";
  if (FlushFileByName(new_data) != 0 || FlushFileByName(new_index) != 0) {
    const int why = errno;
    error << "Cannot flush " << shown_new_data << " to disk";
    gxAppendIoCause(error, why);
    return -1;
  }
  UString marker = SwapMarkerPath(new_data);
  UString temporary = TemporarySwapMarkerPath(new_data);
  const int why = WriteMarker(temporary.c_str());
  if (why != 0) {
    error << "Cannot create " << temporary;
    gxAppendIoCause(error, why);
    return -1;
  }
  if (DurableRename(temporary.c_str(), marker.c_str(), error) != 0) {
    RemoveOwnFile(temporary.c_str());
    return -1;
  }
  ReachedSaveStep(kStepSwapMarkerWritten);
  struct stat new_index_status;
  const bool known = stat(new_index, &new_index_status) == 0;
  if (DurableRename(new_index, index_target, error) != 0) {
    // When only the folder flush failed, the new index already stands at the
    // target: the marker stays, so that the next open finishes the change.
    // Otherwise nothing of the old pair was replaced.
    struct stat target_status;
    const bool replaced = known && stat(index_target, &target_status) == 0 &&
                          target_status.st_dev == new_index_status.st_dev &&
                          target_status.st_ino == new_index_status.st_ino;
    if (!replaced) RemoveOwnFile(marker.c_str());
    return -1;
  }
  ReachedSaveStep(kStepSwapIndexReplaced);
  if (DurableRename(new_data, data_target, error) != 0) {
    // The index is already the new one: the marker stays, so that the next
    // open finishes the change.
    return -1;
  }
  ReachedSaveStep(kStepSwapDataReplaced);
  RemoveOwnFile(marker.c_str());
  return 0;
}

bool HasInterruptedChange(const char* data_path) {
  if (data_path == nullptr || *data_path == '\0') return false;
  for (const char* change : kChangeNames) {
    UString marker = SwapMarkerPath(ReplacementDataPath(data_path, change).c_str());
    if (FileExists(marker.c_str())) return true;
  }
  return false;
}

int FinishInterruptedChange(const char* data_path, UString& text) {
  if (data_path == nullptr || *data_path == '\0') return 0;
  UString index_path = ReplaceExtension(UString(data_path), ".ehx");
  for (const char* change : kChangeNames) {
    UString new_data = ReplacementDataPath(data_path, change);
    UString new_index = ReplacementIndexPath(data_path, change);
    UString marker = SwapMarkerPath(new_data.c_str());
    if (!FileExists(marker.c_str())) continue;
    if (!CanOpenFile(data_path) || !CanOpenFile(index_path.c_str())) {
      text.Clear();
      text << data_path << ": an interrupted change (" << Bare(change)
           << ") is waiting to be finished, open the database with write access";
      return 1;
    }
    // The marker and the replacement files decide what becomes the
    // database: they are used only when this user made them and nobody else
    // can change them.
    for (const UString* input : {&marker, &new_index, &new_data}) {
      struct stat st;
      if (input != &marker && lstat(input->c_str(), &st) != 0) continue;
      if (!IsPrivateRecoveryFile(input->c_str())) {
        text.Clear();
        text << data_path << ": an interrupted change (" << Bare(change) << ") was not finished: "
             << *input << " belongs to another user or can be written by others. Nothing was "
             << "changed; remove it if you did not expect it";
        return -1;
      }
    }
    UString error;
    if (FileExists(new_index.c_str()) &&
        DurableRename(new_index.c_str(), index_path.c_str(), error) != 0) {
      text = error;
      return -1;
    }
    if (FileExists(new_data.c_str()) && DurableRename(new_data.c_str(), data_path, error) != 0) {
      text = error;
      return -1;
    }
    RemoveOwnFile(marker.c_str());
    UString note("finished an interrupted change (");
    note << Bare(change) << ") of " << data_path;
    AppendNote(text, note);
  }
  return 0;
}
