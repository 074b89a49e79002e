#include "securedb/logs/self_destruct.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "securedb/logs/control_block.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/absolute_path.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/gx_database.h"
#include "storage/path_helpers.h"

namespace {

constexpr char kDestroyedText[] =
    " was destroyed after too many failed opens. "
    "It cannot be recovered except from your own backups.";
constexpr char kNotWritableText[] =
    " has self-destruct on and cannot be written (read-only file or media). "
    "No credential was tried, so the failed open counter cannot be bypassed. Copy the database to "
    "writable storage.";
constexpr char kUnrecoverableText[] = "It cannot be recovered except from your own backups.";

// The v2 magic stays; the rest of the header up to the control block goes.
constexpr std::uint32_t kKeptMagicSize = sizeof(kV2Magic);

const char* Shown(const char* path) { return path != nullptr ? path : ""; }

UString IndexPathOf(const char* data_path) {
  return ReplaceExtension(UString(Shown(data_path)), ".ehx");
}

// The folder that holds the file: the text before its last "/", "/" for a
// file at the root, "." for a bare name.
std::string FolderOf(const char* path) {
  const std::string p(Shown(path));
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool IsMissing(const char* path) {
  struct stat st;
  return lstat(path, &st) != 0 && errno == ENOENT;
}

// Whether a new file can be made in the folder of path by this process.
bool FolderWritable(const char* path) {
  return faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether every failed open can be counted and the open road can write the
// pair: both files open for reading and writing, or the index is missing and
// can be made again beside a writable data file.
bool DatabaseFilesWritable(const char* data_path) {
  if (!CanOpenFile(data_path)) return false;
  const UString index = IndexPathOf(data_path);
  if (CanOpenFile(index.c_str())) return true;
  return IsMissing(index.c_str()) && FolderWritable(index.c_str());
}

// A name beside the database: its folder, opened as the user named it, and
// the entry's name in it, never followed (folder_entry.h).
int OpenFolderOf(const char* path, gxFolder& folder, std::string& name) {
  return folder.OpenFolderOf(Shown(path), name);
}

// Adds to left what keeps the entry at path from being the user's own
// regular file: path + " " + what it is, "; " between two.
void SayLeft(std::string& left, const char* path, const std::string& words) {
  if (!left.empty()) left += "; ";
  left += std::string(Shown(path)) + " " + words;
}

// Overwrites the index file past its first `keep` bytes: only the user's
// own regular file at the index's name (never followed; anything else there
// is no index of the database, is left alone and added to left). A missing
// file is no error.
bool OverwriteIndexFile(const char* data_path, std::int64_t keep, std::string& left) {
  const UString index = IndexPathOf(data_path);
  gxFolder folder;
  std::string name;
  if (OpenFolderOf(index.c_str(), folder, name) != 0) return false;
  gxFd fd;
  gxEntry found;
  const int why = folder.OpenFile(name, true, fd, &found);
  if (why == ENOENT) return true;
  if (why != 0) {
    const std::string words =
        found.kind == gxEntryKind::kOther ? std::string() : gxEntryNotOursText(found);
    if (!words.empty()) SayLeft(left, index.c_str(), words + ", it was left as it was");
    return false;
  }
  gxFileHandle h;
  h.fd = fd.Get();
  bool ok = true;
  const std::int64_t size = gxFileSeek(&h, 0, gxSeekEnd);
  if (size < 0) {
    ok = false;
  } else if (size > keep) {
    ok = OverwriteFileRegion(&h, keep, size - keep) == 0;
  }
  if (ok && gxFileFlush(&h) != 0) ok = false;
  if (::close(fd.Release()) != 0) ok = false;
  return ok;
}

// Attempts at one database are counted one at a time: a waiting exclusive
// lock on a byte of the data file (next to the byte the database lock
// uses), which every process and every name of the file meets. Closing the
// handle releases it.
constexpr std::uint64_t kAttemptLockByte = gxLockByteOffset + 1;

class AttemptCountLock {
 public:
  explicit AttemptCountLock(const char* data_path) : h_(gxFileOpen(data_path, 1)) {
    if (h_ != nullptr && gxFileLockByteWait(h_, kAttemptLockByte) != 0) {
      gxFileClose(h_);
      h_ = nullptr;
    }
  }
  ~AttemptCountLock() {
    if (h_ != nullptr) gxFileClose(h_);
  }
  AttemptCountLock(const AttemptCountLock&) = delete;
  AttemptCountLock& operator=(const AttemptCountLock&) = delete;
  bool Held() const { return h_ != nullptr; }

 private:
  gxFileHandle* h_;
};

// Attempts this process counted before their credential was tried, by
// absolute data path, with the count they were given. A failure reported
// afterwards is then not counted twice; a success drops the entry.
struct CountedAttempt {
  UString path;
  std::uint32_t used = 0;
};

std::vector<CountedAttempt>& CountedAttempts() {
  static std::vector<CountedAttempt> attempts;
  return attempts;
}

// Takes the counted attempt of the path out of the list; false when none.
bool TakeCountedAttempt(const char* data_path, std::uint32_t& used) {
  const UString abs = AbsolutePath(data_path);
  std::vector<CountedAttempt>& list = CountedAttempts();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].path == abs) {
      used = list[i].used;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

void RememberCountedAttempt(const char* data_path, std::uint32_t used) {
  std::uint32_t ignored = 0;
  TakeCountedAttempt(data_path, ignored);
  CountedAttempt a;
  a.path = AbsolutePath(data_path);
  a.used = used;
  CountedAttempts().push_back(std::move(a));
}

// Overwrites the user's own regular file at name with random bytes, flushes
// it and removes it, reached through its folder and never followed. Only
// the file that was overwritten is removed: when the name holds another
// file by then (one renamed in meanwhile), that file stays. Anything else
// at the name (a symbolic link, a named pipe, a folder, another user's
// file, a second name of a file kept elsewhere) holds nothing of the
// database and is left alone. Whatever is left is added to left. A missing
// file is no error.
bool DestroyFile(const char* name, std::string& left) {
  gxFolder folder;
  std::string entry;
  if (OpenFolderOf(name, folder, entry) != 0) return false;
  gxFd fd;
  gxEntry opened;
  const int why = folder.OpenFile(entry, true, fd, &opened);
  if (why == ENOENT) return true;
  if (why != 0) {
    const std::string words =
        opened.kind == gxEntryKind::kOther ? std::string() : gxEntryNotOursText(opened);
    if (!words.empty()) SayLeft(left, name, words + ", it was left as it was");
    return false;
  }
  const std::string second_name = gxEntryNotOwnSingleFileText(opened);
  if (!second_name.empty()) {
    // Overwritten, it would be overwritten under its other name too.
    SayLeft(left, name, second_name + ", it was left as it was");
    return false;
  }
  gxFileHandle h;
  h.fd = fd.Get();
  const std::int64_t size = gxFileSeek(&h, 0, gxSeekEnd);
  bool ok = size >= 0 && (size == 0 || OverwriteFileRegion(&h, 0, size) == 0);
  if (::close(fd.Release()) != 0) ok = false;
  if (!ok) return false;
  // The same file still: the same device and inode, still the user's own.
  const gxEntry now = folder.Look(entry);
  if (now.kind == gxEntryKind::kNone) return folder.Flush() == 0;
  if (!now.Ours() || now.kind != gxEntryKind::kFile || now.device != opened.device ||
      now.inode != opened.inode) {
    SayLeft(left, name, "is another file since it was overwritten, it was left as it was");
    return false;
  }
  const int removed = folder.RemoveFile(entry);
  if (removed != 0 && removed != ENOENT) return false;
  return folder.Flush() == 0;
}

// A save that a crash left waiting, or the journal of an earlier run, holds
// pages of the database: the v2 header and records. Replayed after the wipe
// it would bring the database back; left on disk it would let the password
// be tried offline. The save is discarded: the journal and the replacement
// pair of an interrupted change are overwritten with random bytes and
// removed (finishing it first would gain nothing: every page of the
// database is overwritten next). True when nothing of them is left.
bool DiscardPendingSave(const char* data_path, std::string& left) {
  bool ok = DestroyFile(JournalPath(data_path).c_str(), left);
  gxFolder folder;
  std::string data_name;
  if (OpenFolderOf(data_path, folder, data_name) != 0) return false;
  for (const char* change : kChangeNames) {
    const UString new_data = ReplacementDataPath(data_path, change);
    const UString marker = SwapMarkerPath(new_data.c_str());
    const std::string marker_path(marker.c_str());
    if (folder.Look(marker_path.substr(marker_path.rfind('/') + 1)).kind == gxEntryKind::kNone) {
      continue;
    }
    const UString new_index = ReplacementIndexPath(data_path, change);
    ok = DestroyFile(new_index.c_str(), left) && ok;
    ok = DestroyFile(new_data.c_str(), left) && ok;
    ok = DestroyFile(marker.c_str(), left) && ok;
  }
  return ok;
}

void SetCannotOpen(UString& error, const char* path) {
  error = "Cannot open ";
  error << path << " for writing";
}

void SetErrorOverwriting(UString& error, const char* path) {
  error = "Error overwriting ";
  error << path;
}

// The wipe; marked tells whether the control block now says destroyed (on
// disk, flushed), which is when the records may have been touched.
int Wipe(const char* data_path, UString& error, bool& marked) {
  error.Clear();
  marked = false;
  const char* path = Shown(data_path);

  // The block file's own view: where the static area starts, and the
  // control block as it stands.
  gxDatabase db;
  if (*path == '\0' || db.Open(path, 1) != 0) {
    SetCannotOpen(error, path);
    return -1;
  }
  const std::int64_t s = db.StaticAreaStart();
  ControlBlock block;
  ReadControlBlock(&db, block);  // the defaults when there is none
  block.destroyed = 1;
  block.destroyed_time = static_cast<std::int64_t>(std::time(nullptr));
  if (db.Close() != 0) {
    SetErrorOverwriting(error, path);
    return -1;
  }

  // Before the mark: a journal replayed after it would write the old pages,
  // the control block among them, back over the destroyed database.
  std::string left;
  const bool pending_gone = DiscardPendingSave(path, left);

  gxFileHandle* h = gxFileOpen(path, 1);
  if (h == nullptr) {
    SetCannotOpen(error, path);
    return -1;
  }
  const std::int64_t size = gxFileSeek(h, 0, gxSeekEnd);

  // Mark first: from here on every open is refused, however far the
  // overwriting below gets.
  unsigned char bytes[kControlBlockSize];
  ControlBlock::Format(block, bytes);
  const std::uint64_t block_at = static_cast<std::uint64_t>(s) + kControlBlockOffset;
  marked = size >= 0 && gxFileWriteAt(h, bytes, sizeof(bytes), block_at) == sizeof(bytes) &&
           gxFileFlush(h) == 0;

  bool ok = marked;
  if (ok) {
    // The settings record and everything else before the v2 header.
    ok = OverwriteFileRegion(h, s + kSettingsRecordOffset, kV2HeaderOffset) == 0;
  }
  if (ok) {
    // The v2 header behind its magic: salt, database id, key check, MAC and
    // options.
    ok = OverwriteFileRegion(h, s + kV2HeaderOffset + kKeptMagicSize,
                             kControlBlockOffset - kV2HeaderOffset - kKeptMagicSize) == 0;
  }
  const std::int64_t rest = s + kLogRingOffset;
  if (ok && size > rest) {
    // The log ring, the users area and every block of the heap.
    ok = OverwriteFileRegion(h, rest, size - rest) == 0;
  }
  if (gxFileClose(h) != 0) ok = false;
  if (marked && FlushFileByName(path) != 0) ok = false;

  // The index holds every title cell: it goes as soon as the database is
  // marked, even when the data file could not be overwritten to its end.
  if (marked && !OverwriteIndexFile(path, s, left)) ok = false;
  // A journal made meanwhile, or one that could not be removed before (what
  // the second look finds left is said once).
  if (marked && !pending_gone) {
    ok = false;
  } else if (marked) {
    std::string again;
    if (!DiscardPendingSave(path, again)) {
      ok = false;
      if (!again.empty()) left += (left.empty() ? "" : "; ") + again;
    }
  }

  if (!ok) {
    SetErrorOverwriting(error, path);
    if (!left.empty()) error << ": " << left.c_str();
    return -1;
  }
  return 0;
}

}  // namespace

UString SelfDestructAttemptsText(std::uint32_t used, std::uint32_t limit) {
  UString text;
  text << static_cast<unsigned long>(used) << " of " << static_cast<unsigned long>(limit)
       << " attempts used, the records will be destroyed after "
       << static_cast<unsigned long>(limit);
  return text;
}

int CheckSelfDestructBeforeOpen(const char* data_path, UString& text) {
  text.Clear();
  const char* path = Shown(data_path);
  ControlBlock block;
  if (!ReadControlBlockByPath(path, block)) return kSelfDestructOpenAllowed;
  if (block.IsDestroyed()) {
    text = path;
    text << kDestroyedText;
    return kSelfDestructDestroyed;
  }
  if (!block.SelfDestructOn()) return kSelfDestructOpenAllowed;
  if (!DatabaseFilesWritable(path)) {
    text = path;
    text << kNotWritableText;
    return kSelfDestructNotWritable;
  }

  // The attempt is counted now, before any key is derived, one process at
  // a time: attempts made at once from many processes cannot all see the
  // same count, and a process stopped while it derives has still used its
  // attempt. A success resets the count (RestoreSelfDestructSettings).
  AttemptCountLock lock(path);
  if (!lock.Held() || !ReadControlBlockByPath(path, block)) {
    text = path;
    text << kNotWritableText;
    return kSelfDestructNotWritable;
  }
  if (block.IsDestroyed()) {
    text = path;
    text << kDestroyedText;
    return kSelfDestructDestroyed;
  }
  if (!block.SelfDestructOn()) return kSelfDestructOpenAllowed;
  if (block.failed >= block.limit) {
    // An attempt counted at the limit never reported a success: it failed
    // (or its process was stopped to get round the count).
    UString error;
    bool marked = false;
    Wipe(path, error, marked);
    text = path;
    text << kDestroyedText;
    if (!marked) text << " " << error;
    return kSelfDestructDestroyed;
  }
  const std::uint32_t before = block.failed;
  block.failed = before + 1;
  UString error;
  if (WriteControlBlockByPath(path, block, error) != 0) {
    text = path;
    text << kNotWritableText;
    return kSelfDestructNotWritable;
  }
  RememberCountedAttempt(path, block.failed);
  if (before != 0) {
    text = path;
    text << ": " << SelfDestructAttemptsText(before, block.limit);
  }
  return kSelfDestructOpenAllowed;
}

int CountFailedOpen(const char* data_path, const char* reason, UString& text,
                    int& one_attempt_left, int& destroyed) {
  text.Clear();
  one_attempt_left = 0;
  destroyed = 0;
  const char* path = Shown(data_path);
  std::uint32_t counted = 0;
  const bool was_counted = TakeCountedAttempt(path, counted);
  AttemptCountLock lock(path);  // held to the end: counts are made one at a time
  ControlBlock block;
  if (!ReadControlBlockByPath(path, block) || !block.SelfDestructOn() || block.IsDestroyed()) {
    return 0;
  }

  // An attempt counted before its credential was tried is not counted again,
  // unless a success reset the count meanwhile. Counted in 64 bits: a
  // damaged count near 2^32 must not wrap to 0.
  const bool already_stored = was_counted && block.failed >= counted;
  const std::uint64_t used = already_stored ? static_cast<std::uint64_t>(counted)
                                            : static_cast<std::uint64_t>(block.failed) + 1;
  const std::uint32_t shown_used = used > std::numeric_limits<std::uint32_t>::max()
                                       ? std::numeric_limits<std::uint32_t>::max()
                                       : static_cast<std::uint32_t>(used);
  text = reason != nullptr ? reason : "";
  text << ". " << SelfDestructAttemptsText(shown_used, block.limit);

  if (used >= block.limit) {
    UString error;
    bool marked = false;
    const int rc = Wipe(path, error, marked);
    if (!marked) {
      // Nothing was destroyed: say why, and let the next failed open try
      // again.
      text << ". " << error;
      return -1;
    }
    destroyed = 1;
    text << ". " << path << " was destroyed after " << static_cast<unsigned long>(block.limit)
         << " failed opens. " << kUnrecoverableText;
    if (rc != 0) text << " " << error;
    return rc;
  }

  block.failed = shown_used;
  UString error;
  if (!already_stored && WriteControlBlockByPath(path, block, error) != 0) {
    text << ". " << error;
    return -1;
  }
  if (used + 1 == block.limit) {
    one_attempt_left = 1;
    text << ". ONE ATTEMPT LEFT: the next failed open of " << path
         << " destroys every record. Stop now if you are not sure of the credential.";
  }
  return 0;
}

int ReturnCountedAttempt(const char* data_path) {
  const char* path = Shown(data_path);
  std::uint32_t counted = 0;
  if (!TakeCountedAttempt(path, counted)) return 0;
  AttemptCountLock lock(path);
  ControlBlock block;
  if (!lock.Held() || !ReadControlBlockByPath(path, block) || block.IsDestroyed() ||
      !block.SelfDestructOn() || block.failed != counted || counted == 0) {
    return 0;
  }
  block.failed = counted - 1;
  UString error;
  return WriteControlBlockByPath(path, block, error) == 0 ? 0 : -1;
}

int RestoreSelfDestructSettings(const char* data_path, const SecureBuffer& key, UString& text) {
  text.Clear();
  if (!IsV2KeyBlob(key)) return 0;
  const char* path = Shown(data_path);
  std::uint32_t ignored = 0;
  TakeCountedAttempt(path, ignored);  // it succeeded

  AttemptCountLock lock(path);
  V2Options options;
  ControlBlock block;
  bool have_options = false;
  bool have_header = false;
  bool have_block = false;
  {
    gxDatabase db;
    if (*path == '\0' || db.Open(path, 0) != 0) return 0;
    have_header = IsV2Database(&db);
    have_options = ReadV2Options(&db, options) == 1;
    have_block = ReadControlBlock(&db, block);
    db.Close();
  }
  // A destroyed mark is final: a wipe cut short must not become a way back.
  if (have_block && block.IsDestroyed()) return 0;

  bool write = false;
  if (have_options && (options.flags & kV2OptionSelfDestruct) != 0) {
    // The block could not hold any other limit: comparing with the raw value
    // would report a change at every open.
    const std::uint32_t limit = ControlBlock::NormalLimit(options.self_destruct_limit);
    if (!have_block || !block.SelfDestructOn() || block.limit != limit) {
      text = "The self-destruct settings of ";
      text << path << " were changed outside this program, they were restored";
      block.flags |= ControlBlock::kFlagSelfDestruct;
      block.limit = limit;
      write = true;
    }
  }
  // The block is not sealed by the MAC, the options are: options that say
  // off (or a header without options) disarm a block that says on, so that
  // a block planted by someone else cannot arm self-destruct.
  if (have_header && have_block && block.SelfDestructOn() &&
      (!have_options || (options.flags & kV2OptionSelfDestruct) == 0)) {
    text = "The self-destruct settings of ";
    text << path << " were changed outside this program, they were restored";
    block.flags &= ~ControlBlock::kFlagSelfDestruct;
    write = true;
  }
  if (have_block && block.failed != 0) {
    block.failed = 0;
    write = true;
  }
  if (!write) return 0;

  UString error;
  if (WriteControlBlockByPath(path, block, error) != 0) {
    if (text.length() != 0) text << " ";
    text << error;
    return -1;
  }
  return 0;
}

int SelfDestructWipe(const char* data_path, UString& error) {
  bool marked = false;
  return Wipe(data_path, error, marked);
}

int OverwriteFileRegion(gxFileHandle* file, std::int64_t offset, std::int64_t length) {
  if (file == nullptr || offset < 0 || length < 0) return -1;
  if (gxFileSeek(file, offset, gxSeekStart) != offset) return -1;
  std::vector<unsigned char> buffer(kOverwriteChunkSize);
  while (length > 0) {
    const std::size_t n = length < static_cast<std::int64_t>(kOverwriteChunkSize)
                              ? static_cast<std::size_t>(length)
                              : static_cast<std::size_t>(kOverwriteChunkSize);
    if (RandomBytesEx(buffer.data(), n, 0) != 1) return -1;
    if (gxFileWrite(file, buffer.data(), n) != n) return -1;
    length -= static_cast<std::int64_t>(n);
  }
  return gxFileFlush(file) == 0 ? 0 : -1;
}
