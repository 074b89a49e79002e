#include "securedb/saving/commit/file_pair_swap.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/recovery/entry_in_the_way.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/io_cause.h"
#include "storage/path_helpers.h"

namespace {

// A name beside a database: its folder, opened once as the user named it (a
// symbolic link along the folder's path is taken as given), and the entry's
// own name in it, which is never followed.
struct Place {
  std::shared_ptr<gxFolder> folder = std::make_shared<gxFolder>();
  std::string name;
  std::string path;  // as given, for the user's eyes
  int open_error = EBADF;  // why the folder could not be opened; 0 when it was
};

int OpenPlace(const char* path, Place& place) {
  place.path = path != nullptr ? path : "";
  if (place.path.empty()) return place.open_error = EINVAL;
  place.open_error = place.folder->OpenFolderOf(place.path, place.name);
  return place.open_error;
}

// The last step of a path: the name of its entry in its folder.
std::string NameOf(const UString& path) {
  const std::string whole(path.c_str());
  return whole.substr(whole.rfind('/') + 1);
}

// Another name in the folder of place (a name derived from its own, as the
// replacement files and the markers are).
Place Beside(const Place& place, const UString& path) {
  Place other;
  other.folder = place.folder;
  other.open_error = place.open_error;
  other.path = path.c_str();
  other.name = NameOf(path);
  return other;
}

// What an entry that stopped the program is, in words ("is a symbolic
// link", "belongs to another user", ...); empty when nothing stopped it but
// the system's own error (or nothing is there).
std::string EntryWords(const gxEntry& entry) {
  if (entry.kind == gxEntryKind::kNone || entry.kind == gxEntryKind::kOther) return std::string();
  return gxEntryNotOursText(entry);
}

// Ends a refusal's text: ": " + path + " " + what is there, when an entry
// not the user's own regular file stopped it; else ": " + the cause the
// system told, when it told one.
void AppendWhy(UString& text, const std::string& path, const gxEntry& found, int why) {
  const std::string words = EntryWords(found);
  if (!words.empty()) {
    text << ": " << path.c_str() << " " << words.c_str();
  } else {
    gxAppendIoCause(text, why);
  }
}

// Opens the user's own regular file name for writing, flushes it to the
// device and closes it. 0 or the error number; found receives what is there.
int FlushEntry(const gxFolder& folder, const std::string& name, gxEntry& found) {
  gxFd fd;
  int why = folder.OpenFile(name, true, fd, &found);
  if (why != 0) return why;
  gxFileHandle h;
  h.fd = fd.Get();
  if (gxFileFlush(&h) != 0) {
    why = gxFileError(&h);
    return why != 0 ? why : EIO;
  }
  return ::close(fd.Release()) == 0 ? 0 : errno;
}

// The durable rename of from (the user's own regular file) to to, replacing
// only the user's own regular file there, both folders flushed. 0, or -1
// with the error text (see DurableRename in the header). moved, when given,
// receives the file that was flushed (its device and inode).
int MoveDurably(const Place& from, const Place& to, UString& error, gxEntry* moved = nullptr) {
  error.Clear();
  gxEntry found;
  int why = from.open_error != 0 ? from.open_error : FlushEntry(*from.folder, from.name, found);
  if (why != 0) {
    error << "Cannot flush " << from.path.c_str() << " to disk";
    AppendWhy(error, from.path, found, why);
    return -1;
  }
  if (moved != nullptr) *moved = found;
  CrashHereIfRequestedBeforeRename();
  if (to.open_error != 0) {
    error << "Cannot rename " << from.path.c_str() << " to " << to.path.c_str();
    if (!to.path.empty()) gxAppendIoCause(error, to.open_error);
    return -1;
  }
  why = from.folder->Rename(from.name, to.name, false, to.folder.get());
  gxEntry refused;
  if (why != 0) {
    // Which entry stopped it: the source, or what has the target's name.
    refused = from.folder->Look(from.name);
    const std::string source_words = EntryWords(refused);
    if (source_words.empty()) {
      refused = to.folder->Look(to.name);
      error << "Cannot rename " << from.path.c_str() << " to " << to.path.c_str();
      AppendWhy(error, to.path, refused, why);
    } else {
      error << "Cannot rename " << from.path.c_str() << " to " << to.path.c_str();
      AppendWhy(error, from.path, refused, why);
    }
    return -1;
  }
  // A failure of the folder flush after the move still counts as a
  // failure: the new name might not survive a crash.
  why = to.folder->Flush();
  if (why == 0 && from.folder->Path() != to.folder->Path()) why = from.folder->Flush();
  if (why != 0) {
    error << "Cannot rename " << from.path.c_str() << " to " << to.path.c_str();
    gxAppendIoCause(error, why);
    return -1;
  }
  return 0;
}

// Writes the marker line into the new owner-only file name. A leftover of
// the user's own (an earlier swap that ended before its rename) is replaced;
// anything else at the name (a symbolic link, a named pipe, a folder,
// another user's file) is left alone and refused. 0, or the error number
// with found telling what is there (a partial file is removed).
int WriteMarker(const gxFolder& folder, const std::string& name, gxEntry& found) {
  found = gxEntry();
  gxFd fd;
  int why = 0;
  {
    gxFd existing;
    why = folder.OpenFile(name, false, existing, &found);
    if (why == 0) why = folder.RemoveFile(name);
    if (why != 0 && why != ENOENT) return why;
  }
  why = folder.CreateFile(name, fd);
  if (why != 0) {
    // Put there meanwhile: said for what it is.
    if (why == EEXIST) found = folder.Look(name);
    return why;
  }
  found = gxEntry();
  gxFileHandle h;
  h.fd = fd.Get();
  const std::size_t n = sizeof(kSwapMarkerText) - 1;
  bool ok = gxFileWriteAt(&h, kSwapMarkerText, n, 0) == n;
  why = ok ? 0 : gxFileError(&h);
  if (::close(fd.Release()) != 0 && ok) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    folder.RemoveFile(name);
    return why != 0 ? why : EIO;
  }
  return 0;
}

// What keeps the file name from deciding what becomes of a database, in
// words: empty for a regular file of the user's that nobody else can write
// (with single_name, one that has no other name either); else what is there
// ("is a symbolic link", "belongs to another user", "can be written by
// others", "is a second name of a file kept elsewhere", "cannot be read: " +
// the cause).
std::string NotPrivateWords(const gxFolder& folder, const std::string& name,
                            bool single_name) {
  gxFd fd;
  gxEntry found;
  const int why = folder.OpenFile(name, false, fd, &found);
  if (why != 0) {
    const std::string words = EntryWords(found);
    if (!words.empty()) return words;
    return "cannot be read: " + gxIoCauseText(why);
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return "cannot be read: " + gxIoCauseText(errno);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by others";
  // Another name of a file kept elsewhere is nothing the program made:
  // moved over the database it would make that file the database.
  if (single_name && st.st_nlink != 1) return "is a second name of a file kept elsewhere";
  return std::string();
}

// What keeps the entry name from being the program's own swap mark, in
// the words that follow "a regular file of yours" (see NotPrivateWords),
// or "that is not a mark of this program" for one that holds anything but
// the mark's line; empty for the program's own mark. For anything but the
// user's own regular file, a non-empty text whose words the caller does
// not show.
std::string MarkWords(const gxFolder& folder, const std::string& name) {
  const std::string words = NotPrivateWords(folder, name, true);
  if (!words.empty()) return "that " + words;
  gxFd fd;
  if (folder.OpenFile(name, false, fd) != 0) return "that cannot be read";
  char held[sizeof(kSwapMarkerText) + 1];
  gxFileHandle h;
  h.fd = fd.Get();
  const std::size_t n = gxFileReadAt(&h, held, sizeof held, 0);
  if (n != sizeof(kSwapMarkerText) - 1 || std::memcmp(held, kSwapMarkerText, n) != 0) {
    return "that is not a mark of this program";
  }
  return std::string();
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

namespace {

// Opens the regular file at name for reading and writing, through its
// folder, its last step not followed and never waited on (another user's
// file only as far as its mode lets this user). 0 with fd, or the error
// number.
int OpenFileByName(const char* name, gxFd& fd) {
  Place place;
  if (OpenPlace(name, place) != 0) return place.open_error;
  return place.folder->OpenRegularFile(place.name, true, fd);
}

}  // namespace

int FlushFileByName(const char* name) {
  gxFd fd;
  int why = OpenFileByName(name, fd);
  if (why == 0) {
    gxFileHandle h;
    h.fd = fd.Get();
    if (gxFileFlush(&h) != 0) why = gxFileError(&h) != 0 ? gxFileError(&h) : EIO;
    if (::close(fd.Release()) != 0 && why == 0) why = errno;
  }
  if (why == 0) return 0;
  errno = why;
  return 1;
}

bool IsPrivateRecoveryFile(const char* name) {
  Place place;
  if (OpenPlace(name, place) != 0) return false;
  return NotPrivateWords(*place.folder, place.name, false).empty();
}

bool CanOpenFile(const char* name) {
  gxFd fd;
  return OpenFileByName(name, fd) == 0;
}

int DurableRename(const char* from, const char* to, UString& error) {
  Place source;
  Place target;
  OpenPlace(from, source);
  OpenPlace(to, target);
  return MoveDurably(source, target, error);
}

int SwapInDatabaseFiles(const char* data_target, const char* index_target, const char* new_data,
                        const char* new_index, UString& error) {
  error.Clear();
  const char* shown_new_data = new_data != nullptr ? new_data : "";
  Place data_place;
  Place index_place;
  Place new_data_place;
  Place new_index_place;
  {
    int why = OpenPlace(new_data, new_data_place);
    gxEntry found;
    std::string failed = shown_new_data;
    if (why == 0) why = FlushEntry(*new_data_place.folder, new_data_place.name, found);
    if (why == 0) {
      failed = new_index != nullptr ? new_index : "";
      why = OpenPlace(new_index, new_index_place);
      if (why == 0) why = FlushEntry(*new_index_place.folder, new_index_place.name, found);
    }
    if (why != 0) {
      error << "Cannot flush " << shown_new_data << " to disk";
      AppendWhy(error, failed, found, why);
      return -1;
    }
  }
  // A target whose folder cannot be opened fails its rename below.
  OpenPlace(data_target, data_place);
  OpenPlace(index_target, index_place);
  Place marker = Beside(new_data_place, SwapMarkerPath(shown_new_data));
  Place temporary = Beside(new_data_place, TemporarySwapMarkerPath(shown_new_data));
  gxEntry found;
  const int why = WriteMarker(*temporary.folder, temporary.name, found);
  if (why != 0) {
    error << "Cannot create " << temporary.path.c_str();
    const std::string words = EntryWords(found);
    if (!words.empty()) {
      error << ": it " << words.c_str();
    } else {
      gxAppendIoCause(error, why);
    }
    return -1;
  }
  if (MoveDurably(temporary, marker, error) != 0) {
    temporary.folder->RemoveFile(temporary.name);
    return -1;
  }
  ReachedSaveStep(kStepSwapMarkerWritten);
  gxEntry moved;
  if (MoveDurably(new_index_place, index_place, error, &moved) != 0) {
    // When only the folder flush failed, the new index already stands at the
    // target: the marker stays, so that the next open finishes the change.
    // Otherwise nothing of the old pair was replaced.
    const gxEntry now = index_place.folder->IsOpen() ? index_place.folder->Look(index_place.name)
                                                    : gxEntry();
    const bool replaced = moved.kind == gxEntryKind::kFile && now.kind == gxEntryKind::kFile &&
                          now.device == moved.device && now.inode == moved.inode;
    if (!replaced) marker.folder->RemoveFile(marker.name);
    return -1;
  }
  ReachedSaveStep(kStepSwapIndexReplaced);
  if (MoveDurably(new_data_place, data_place, error) != 0) {
    // The index is already the new one: the marker stays, so that the next
    // open finishes the change.
    return -1;
  }
  ReachedSaveStep(kStepSwapDataReplaced);
  // The marker's removal is flushed too: a power cut after a finished
  // change must not bring it back, and the next open call the change
  // interrupted.
  if (marker.folder->RemoveFile(marker.name) == 0) marker.folder->Flush();
  return 0;
}

bool HasInterruptedChange(const char* data_path) {
  Place data;
  if (OpenPlace(data_path, data) != 0) return false;
  for (const char* change : kChangeNames) {
    const UString marker = SwapMarkerPath(ReplacementDataPath(data_path, change).c_str());
    if (data.folder->Look(NameOf(marker)).kind != gxEntryKind::kNone) return true;
  }
  return false;
}

int FinishInterruptedChange(const char* data_path, UString& text, UString* read_only_reason) {
  if (read_only_reason != nullptr) read_only_reason->Clear();
  Place data;
  if (OpenPlace(data_path, data) != 0) return 0;
  const UString index_path = ReplaceExtension(UString(data_path), ".ehx");
  const Place index = Beside(data, index_path);
  for (const char* change : kChangeNames) {
    const Place new_data = Beside(data, ReplacementDataPath(data_path, change));
    const Place new_index = Beside(data, ReplacementIndexPath(data_path, change));
    const Place marker = Beside(data, SwapMarkerPath(new_data.path.c_str()));
    const gxEntry marked = data.folder->Look(marker.name);
    if (marked.kind == gxEntryKind::kNone) continue;
    // Something at a name of the change that is not the program's own: it
    // is left as it is and said, and the database opens read-only as its
    // files are.
    auto in_the_way = [&](const Place& entry, const gxEntry& found, const char* own_file,
                          const char* role, const char* consequence) {
      std::string whose_change = std::string(role) + " (" + Bare(change) + ") of " + data_path;
      text.Clear();
      text = EntryInTheWayText(data_path, entry.path, found, own_file, whose_change, consequence);
      if (read_only_reason != nullptr) {
        *read_only_reason = EntryInTheWayReason(entry.path, found, own_file, whose_change);
      }
      return 1;
    };
    // Only the program's own mark says that a change was interrupted: the
    // user's own regular file of one name that nobody else can write,
    // holding the mark's line and nothing else.
    const std::string not_mark = MarkWords(*data.folder, marker.name);
    if (!not_mark.empty()) {
      return in_the_way(marker, marked, not_mark.c_str(), "the mark of an interrupted change",
                        "it cannot be told whether a change of its files was interrupted, so "
                        "they are not changed");
    }
    if (!CanOpenFile(data_path) || !CanOpenFile(index_path.c_str())) {
      text.Clear();
      text << data_path << ": an interrupted change (" << Bare(change)
           << ") is waiting to be finished, open the database with write access";
      return 1;
    }
    // The replacement files decide what becomes the database: they are
    // used only when they are regular files this user made and nobody else
    // can change. Anything else at their names is left alone and said.
    for (const Place* input : {&new_index, &new_data}) {
      const gxEntry found = data.folder->Look(input->name);
      if (found.kind == gxEntryKind::kNone) continue;
      const std::string words = NotPrivateWords(*data.folder, input->name, true);
      if (!words.empty()) {
        const std::string own_file = found.kind == gxEntryKind::kFile && found.owned
                                         ? "that " + words
                                         : std::string();
        return in_the_way(*input, found, own_file.c_str(), "a file of an interrupted change",
                          "the change cannot be finished with it, so its files are not changed");
      }
    }
    UString error;
    if (data.folder->Look(new_index.name).kind != gxEntryKind::kNone &&
        MoveDurably(new_index, index, error) != 0) {
      text = error;
      return -1;
    }
    if (data.folder->Look(new_data.name).kind != gxEntryKind::kNone &&
        MoveDurably(new_data, data, error) != 0) {
      text = error;
      return -1;
    }
    if (data.folder->RemoveFile(marker.name) == 0) data.folder->Flush();
    UString note("finished an interrupted change (");
    note << Bare(change) << ") of " << data_path;
    AppendNote(text, note);
  }
  return 0;
}
