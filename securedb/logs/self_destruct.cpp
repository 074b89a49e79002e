#include "securedb/logs/self_destruct.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_random.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/data_file_at_name.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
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
constexpr char kNoCredentialTried[] =
    "No credential was tried, so the failed open counter cannot be bypassed.";
constexpr char kUnrecoverableText[] = "It cannot be recovered except from your own backups.";
constexpr char kCountHeldText[] =
    "another program holds the lock on its count of failed opens (this program opening it "
    "elsewhere, or a program of another user who can read the file)";

// The v2 magic stays; the rest of the header up to the control block goes.
constexpr std::uint32_t kKeptMagicSize = sizeof(kV2Magic);

const char* Shown(const char* path) { return path != nullptr ? path : ""; }

UString DestroyedText(const char* path) {
  UString text(path);
  text << kDestroyedText;
  return text;
}

// The refusal of a self-destruct database that this program cannot count
// in: the plain words for a file that cannot be written, or, when what is
// at one of its names is the cause, that entry and what it is.
UString NotWritableText(const char* path, const std::string& file, const std::string& words) {
  UString text(path);
  if (words.empty()) {
    text << kNotWritableText;
    return text;
  }
  text << " has self-destruct on and cannot be written here: " << file.c_str() << " "
       << words.c_str() << ". " << kNoCredentialTried
       << " Copy the database to a folder of your own.";
  return text;
}

// What the self-destruct rules take from a data file. The control block is
// not sealed by the database MAC; the options record of the v2 header is.
// Before a key is known neither can be proved, but only a block that the
// options agree with is obeyed: self-destruct is armed when both say on,
// and the limit is the options' own. A block that says on where the options
// say off (or hold none) counts nothing and destroys nothing.
struct Rules {
  bool have_block = false;
  ControlBlock block;
  bool armed = false;
  std::uint32_t limit = ControlBlock::kDefaultLimit;

  bool Destroyed() const { return have_block && block.IsDestroyed(); }
};

Rules ReadRules(DataFileAtName& file) {
  Rules rules;
  rules.have_block = file.ReadBlock(rules.block);
  if (!rules.have_block || rules.block.IsDestroyed() || !rules.block.SelfDestructOn()) {
    return rules;
  }
  V2Options options;
  if (file.ReadOptions(options) == 1 && (options.flags & kV2OptionSelfDestruct) != 0) {
    rules.armed = true;
    rules.limit = ControlBlock::NormalLimit(options.self_destruct_limit);
  }
  return rules;
}

// The name of the index beside the data file name.
std::string IndexNameOf(const std::string& data_name) {
  return ReplaceExtension(UString(data_name.c_str()), ".ehx").c_str();
}

// Whether the open road can write the index beside the data file: the
// user's own regular file at its name opens for reading and writing, or
// nothing has the name and the folder can be written (the index is made
// again). Otherwise words says what is there, when something is.
bool IndexWritable(const DataFileAtName& data, std::string& words) {
  words.clear();
  const gxFolder& folder = data.Folder();
  gxFd fd;
  gxEntry found;
  const int why = folder.OpenFile(IndexNameOf(data.Name()), true, fd, &found);
  if (why == 0) return true;
  if (why == ENOENT) return faccessat(folder.Fd(), ".", W_OK | X_OK, AT_EACCESS) == 0;
  if (found.kind != gxEntryKind::kOther && found.kind != gxEntryKind::kNone) {
    words = gxEntryNotOursText(found);
  }
  return false;
}

// Opens the data file for writing when the rules read through reader say
// that failed opens are counted: the user's own regular file of one name,
// with its index writable beside it. 0, or kSelfDestructNotWritable with
// text.
int OpenForCounting(const char* path, DataFileAtName& file, UString& text) {
  if (file.Open(path, true) != 0) {
    text = NotWritableText(path, path, file.RefusalWords());
    return kSelfDestructNotWritable;
  }
  std::string words;
  if (!IndexWritable(file, words)) {
    text = NotWritableText(path, file.Folder().PathOf(IndexNameOf(file.Name())), words);
    return kSelfDestructNotWritable;
  }
  return 0;
}

UString CountHeldText(const char* path) {
  UString text(path);
  text << " cannot be tried now: " << kCountHeldText << ". " << kNoCredentialTried
       << " Try again in a moment; if this stays, close the program that has it open.";
  return text;
}

// Adds to left what keeps the entry at path from being the user's own
// regular file: path + " " + what it is, "; " between two.
void SayLeft(std::string& left, const std::string& path, const std::string& words) {
  if (!left.empty()) left += "; ";
  left += path + " " + words;
}

// Overwrites the index file past its first `keep` bytes: only the user's
// own regular file at the index's name (never followed; anything else there
// is no index of the database, is left alone and added to left). A missing
// file is no error.
bool OverwriteIndexFile(const DataFileAtName& data, std::int64_t keep, std::string& left) {
  const std::string name = IndexNameOf(data.Name());
  gxFd fd;
  gxEntry found;
  const int why = data.Folder().OpenFile(name, true, fd, &found);
  if (why == ENOENT) return true;
  if (why != 0) {
    const std::string words =
        found.kind == gxEntryKind::kOther ? std::string() : gxEntryNotOursText(found);
    if (!words.empty()) {
      SayLeft(left, data.Folder().PathOf(name), words + ", it was left as it was");
    }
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

// Overwrites the user's own regular file at name in folder with random
// bytes, flushes it and removes it, never followed. Only the file that was
// overwritten is removed: when the name holds another file by then (one
// renamed in meanwhile), that file stays. Anything else at the name (a
// symbolic link, a named pipe, a folder, another user's file, a second name
// of a file kept elsewhere) holds nothing of the database and is left
// alone. Whatever is left is added to left. A missing file is no error.
bool DestroyFile(const gxFolder& folder, const std::string& entry, std::string& left) {
  const std::string shown = folder.PathOf(entry);
  gxFd fd;
  gxEntry opened;
  const int why = folder.OpenFile(entry, true, fd, &opened);
  if (why == ENOENT) return true;
  if (why != 0) {
    const std::string words =
        opened.kind == gxEntryKind::kOther ? std::string() : gxEntryNotOursText(opened);
    if (!words.empty()) SayLeft(left, shown, words + ", it was left as it was");
    return false;
  }
  const std::string second_name = gxEntryNotOwnSingleFileText(opened);
  if (!second_name.empty()) {
    // Overwritten, it would be overwritten under its other name too.
    SayLeft(left, shown, second_name + ", it was left as it was");
    return false;
  }
  gxFileHandle h;
  h.fd = fd.Get();
  const std::int64_t size = gxFileSeek(&h, 0, gxSeekEnd);
  bool ok = size >= 0 && (size == 0 || OverwriteFileRegion(&h, 0, size) == 0);
  if (::close(fd.Release()) != 0) ok = false;
  if (!ok) return false;
  // Removed only while the name still holds the file overwritten.
  const int removed = folder.RemoveFileIfSame(entry, opened.device, opened.inode);
  if (removed == 0 || removed == ENOENT) return folder.Flush() == 0;
  const gxEntry now = folder.Look(entry);
  if (now.kind != gxEntryKind::kNone &&
      (!now.Ours() || now.device != opened.device || now.inode != opened.inode)) {
    SayLeft(left, shown, "is another file since it was overwritten, it was left as it was");
  }
  return false;
}

// A save that a crash left waiting, or the journal of an earlier run, holds
// pages of the database: the v2 header and records. Replayed after the wipe
// it would bring the database back; left on disk it would let the password
// be tried offline. The save is discarded: the journal and the replacement
// pair of an interrupted change are overwritten with random bytes and
// removed (finishing it first would gain nothing: every page of the
// database is overwritten next). True when nothing of them is left.
bool DiscardPendingSave(const DataFileAtName& data, std::string& left) {
  const gxFolder& folder = data.Folder();
  const char* name = data.Name().c_str();
  bool ok = DestroyFile(folder, JournalPath(name).c_str(), left);
  for (const char* change : kChangeNames) {
    const UString new_data = ReplacementDataPath(name, change);
    const UString marker = SwapMarkerPath(new_data.c_str());
    if (folder.Look(marker.c_str()).kind == gxEntryKind::kNone) continue;
    ok = DestroyFile(folder, ReplacementIndexPath(name, change).c_str(), left) && ok;
    ok = DestroyFile(folder, new_data.c_str(), left) && ok;
    ok = DestroyFile(folder, marker.c_str(), left) && ok;
  }
  return ok;
}

void SetErrorOverwriting(UString& error, const char* path) {
  error = "Error overwriting ";
  error << path;
}

// The wipe, through the data file open for writing: every byte read and
// written is the file checked when it was opened, whatever has its name
// meanwhile. marked tells whether the control block now says destroyed (on
// disk, flushed), which is when the records may have been touched.
int Wipe(DataFileAtName& file, UString& error, bool& marked) {
  error.Clear();
  marked = false;
  const char* path = file.Path().c_str();
  gxDatabase* view = file.Database();
  if (!file.IsOpen() || !file.Writable() || view == nullptr) {
    error = CannotOpenForWritingText(file);
    return -1;
  }
  ReachedSaveStep(kStepWipeOpened);

  // Where the static area starts, and the control block as it stands.
  const std::int64_t s = view->StaticAreaStart();
  ControlBlock block;
  file.ReadBlock(block);  // the defaults when there is none
  block.destroyed = 1;
  block.destroyed_time = static_cast<std::int64_t>(std::time(nullptr));

  // Before the mark: a journal replayed after it would write the old pages,
  // the control block among them, back over the destroyed database.
  std::string left;
  const bool pending_gone = DiscardPendingSave(file, left);

  gxFileHandle* h = file.Handle();
  const std::int64_t size = gxFileSeek(h, 0, gxSeekEnd);

  // Mark first: from here on every open is refused, however far the
  // overwriting below gets.
  unsigned char bytes[kControlBlockSize];
  ControlBlock::Format(block, bytes);
  const std::uint64_t block_at = static_cast<std::uint64_t>(s) + kControlBlockOffset;
  marked = size >= 0 && gxFileWriteAt(h, bytes, sizeof(bytes), block_at) == sizeof(bytes) &&
           gxFileFlush(h) == 0;
  if (marked) ReachedSaveStep(kStepWipeMarked);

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
  if (marked) {
    if (gxFileFlush(h) != 0) ok = false;
    ReachedSaveStep(kStepWipeDataOverwritten);
  }

  // The index holds every title cell: it goes as soon as the database is
  // marked, even when the data file could not be overwritten to its end.
  if (marked) {
    if (!OverwriteIndexFile(file, s, left)) ok = false;
    ReachedSaveStep(kStepWipeIndexOverwritten);
  }
  // A journal made meanwhile, or one that could not be removed before (what
  // the second look finds left is said once).
  if (marked && !pending_gone) {
    ok = false;
  } else if (marked) {
    std::string again;
    if (!DiscardPendingSave(file, again)) {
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
  Rules rules;
  {
    // Read first, writing nothing: most databases count nothing.
    DataFileAtName reader;
    if (reader.Open(path, false) != 0) return kSelfDestructOpenAllowed;
    rules = ReadRules(reader);
  }
  if (!rules.have_block) return kSelfDestructOpenAllowed;
  if (rules.Destroyed()) {
    text = DestroyedText(path);
    return kSelfDestructDestroyed;
  }
  if (!rules.armed) return kSelfDestructOpenAllowed;

  DataFileAtName file;
  const int refused = OpenForCounting(path, file, text);
  if (refused != 0) return refused;

  // The attempt is counted now, before any key is derived, one process at
  // a time: attempts made at once from many processes cannot all see the
  // same count, and a process stopped while it derives has still used its
  // attempt. A success resets the count (RestoreSelfDestructSettings). The
  // lock is tried, never waited for.
  const int lock = file.TryLockAttempts();
  if (lock == 1) {
    text = CountHeldText(path);
    return kSelfDestructCountHeld;
  }
  if (lock != 0) {
    text = NotWritableText(path, path, std::string());
    return kSelfDestructNotWritable;
  }
  rules = ReadRules(file);
  if (!rules.have_block) {
    text = NotWritableText(path, path, std::string());
    return kSelfDestructNotWritable;
  }
  if (rules.Destroyed()) {
    text = DestroyedText(path);
    return kSelfDestructDestroyed;
  }
  if (!rules.armed) return kSelfDestructOpenAllowed;
  ControlBlock block = rules.block;
  if (block.failed >= rules.limit) {
    // An attempt counted at the limit never reported a success: it failed
    // (or its process was stopped to get round the count).
    UString error;
    bool marked = false;
    Wipe(file, error, marked);
    text = DestroyedText(path);
    if (!marked) text << " " << error;
    return kSelfDestructDestroyed;
  }
  const std::uint32_t before = block.failed;
  block.failed = before + 1;
  UString error;
  if (WriteControlBlockTo(file, block, error) != 0) {
    text = NotWritableText(path, path, std::string());
    return kSelfDestructNotWritable;
  }
  RememberCountedAttempt(path, block.failed);
  if (before != 0) {
    text = path;
    text << ": " << SelfDestructAttemptsText(before, rules.limit);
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
  Rules rules;
  {
    DataFileAtName reader;
    if (reader.Open(path, false) != 0) return 0;
    rules = ReadRules(reader);
  }
  if (!rules.armed) return 0;

  // Held to the end: counts are made one at a time.
  DataFileAtName file;
  const int opened = file.Open(path, true);
  const int lock = opened == 0 ? file.TryLockAttempts() : -1;
  if (lock == 0) rules = ReadRules(file);
  if (!rules.armed) return 0;

  // An attempt counted before its credential was tried is not counted again,
  // unless a success reset the count meanwhile. Counted in 64 bits: a
  // damaged count near 2^32 must not wrap to 0.
  ControlBlock block = rules.block;
  const bool already_stored = was_counted && block.failed >= counted;
  const std::uint64_t used = already_stored ? static_cast<std::uint64_t>(counted)
                                            : static_cast<std::uint64_t>(block.failed) + 1;
  const std::uint32_t shown_used = used > std::numeric_limits<std::uint32_t>::max()
                                       ? std::numeric_limits<std::uint32_t>::max()
                                       : static_cast<std::uint32_t>(used);
  text = reason != nullptr ? reason : "";
  text << ". " << SelfDestructAttemptsText(shown_used, rules.limit);

  const bool at_limit = used >= rules.limit;
  if (opened != 0 || (lock != 0 && (at_limit || !already_stored))) {
    // Nothing was counted or destroyed: say why; the next failed open, or
    // the next check at the limit, counts it.
    if (opened != 0) {
      text << ". " << CannotOpenForWritingText(file);
    } else if (lock == 1) {
      text << ". " << path << " was not counted: " << kCountHeldText;
    } else {
      text << ". " << path << " was not counted: its count of failed opens cannot be locked";
    }
    return -1;
  }

  if (at_limit) {
    UString error;
    bool marked = false;
    const int rc = Wipe(file, error, marked);
    if (!marked) {
      // Nothing was destroyed: say why, and let the next failed open try
      // again.
      text << ". " << error;
      return -1;
    }
    destroyed = 1;
    text << ". " << path << " was destroyed after " << static_cast<unsigned long>(rules.limit)
         << " failed opens. " << kUnrecoverableText;
    if (rc != 0) text << " " << error;
    return rc;
  }

  block.failed = shown_used;
  UString error;
  if (!already_stored && WriteControlBlockTo(file, block, error) != 0) {
    text << ". " << error;
    return -1;
  }
  if (used + 1 == rules.limit) {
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
  DataFileAtName file;
  if (file.Open(path, true) != 0 || file.TryLockAttempts() != 0) return -1;
  ControlBlock block;
  if (!file.ReadBlock(block) || block.IsDestroyed() || !block.SelfDestructOn() ||
      block.failed != counted || counted == 0) {
    return 0;
  }
  block.failed = counted - 1;
  UString error;
  return WriteControlBlockTo(file, block, error) == 0 ? 0 : -1;
}

int RestoreSelfDestructSettings(const char* data_path, const SecureBuffer& key, UString& text) {
  text.Clear();
  if (!IsV2KeyBlob(key)) return 0;
  const char* path = Shown(data_path);
  std::uint32_t ignored = 0;
  TakeCountedAttempt(path, ignored);  // it succeeded

  V2Options options;
  ControlBlock block;
  int have_options = -1;
  bool have_block = false;
  {
    // Read first: the file is opened for writing only when something
    // changes.
    DataFileAtName reader;
    if (reader.Open(path, false) != 0) return 0;
    have_options = reader.ReadOptions(options);
    have_block = reader.ReadBlock(block);
  }
  const bool have_header = have_options >= 0;
  const bool options_on = have_options == 1 && (options.flags & kV2OptionSelfDestruct) != 0;
  // The block brought into line: true when it is to be written, with text
  // set when its settings were changed.
  const auto restore = [&]() {
    text.Clear();
    // A destroyed mark is final: a wipe cut short must not become a way
    // back.
    if (have_block && block.IsDestroyed()) return false;
    bool write = false;
    if (options_on) {
      // The block could not hold any other limit: comparing with the raw
      // value would report a change at every open.
      const std::uint32_t limit = ControlBlock::NormalLimit(options.self_destruct_limit);
      if (!have_block || !block.SelfDestructOn() || block.limit != limit) {
        block.flags |= ControlBlock::kFlagSelfDestruct;
        block.limit = limit;
        write = true;
      }
    }
    // The block is not sealed by the MAC, the options are: options that
    // say off (or a header without options) disarm a block that says on,
    // so that a block planted by someone else cannot arm self-destruct.
    if (have_header && have_block && block.SelfDestructOn() && !options_on) {
      block.flags &= ~ControlBlock::kFlagSelfDestruct;
      write = true;
    }
    if (write) {
      text = "The self-destruct settings of ";
      text << path << " were changed outside this program, they were restored";
    }
    if (have_block && block.failed != 0) {
      block.failed = 0;
      write = true;
    }
    return write;
  };
  if (!restore()) return 0;

  // Written under the lock, after reading the block again: a count or a
  // wipe made meanwhile by another process is never written over stale.
  DataFileAtName file;
  UString error;
  int rc = file.Open(path, true);
  if (rc != 0) {
    error = CannotOpenForWritingText(file);
  } else if (file.TryLockAttempts() != 0) {
    error = "The count of failed opens of ";
    error << path << " was not reset: " << kCountHeldText;
    rc = -1;
  } else {
    have_block = file.ReadBlock(block);
    if (!restore()) return 0;
    rc = WriteControlBlockTo(file, block, error);
  }
  if (rc != 0) {
    if (text.length() != 0) text << " ";
    text << error;
    return -1;
  }
  return 0;
}

int SelfDestructWipe(const char* data_path, UString& error) {
  DataFileAtName file;
  if (file.Open(data_path, true) != 0) {
    error = CannotOpenForWritingText(file);
    return -1;
  }
  bool marked = false;
  return Wipe(file, error, marked);
}

UString SelfDestructNotice(const char* data_path) {
  UString text;
  DataFileAtName reader;
  if (reader.Open(data_path, false) != 0) return text;
  const Rules rules = ReadRules(reader);
  if (rules.Destroyed()) return DestroyedText(Shown(data_path));
  if (!rules.armed) return text;
  const std::uint32_t left = rules.block.failed < rules.limit ? rules.limit - rules.block.failed : 0;
  if (left == 0) {
    text = "This database destroys itself at the next try, before any credential is tried: its "
           "failed opens have reached the limit.";
  } else if (left == 1) {
    text = "This database destroys itself after 1 more failed open: be sure of the credential.";
  } else {
    text << "This database destroys itself after " << static_cast<unsigned long>(left)
         << " more failed opens.";
  }
  return text;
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
