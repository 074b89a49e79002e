// The open file of a gxDatabase compared with what its name names now, and
// closing a file without writing to it.
//
// A file-sync program replaces a file by writing a copy and renaming it over
// the old name; the rename succeeds while this program holds the old file
// open, and every later write through the old descriptor goes into a file
// that no longer has a name. A program that cuts the file short leaves the
// descriptor on the same file, and a write through it then lands in what is
// left. Both are noticed here, before anything is written.
//
// A file is known by what this program wrote into it: its inode number
// and size say nothing sure (a network or sync mount may give a file
// renamed over another the other's inode number, and another version of a
// database may have the same size). The guarded bytes are places of the
// file that change with every save this program makes (the headers, a
// MAC), of which it keeps what it last wrote there. Every write through the
// file's handle updates that copy, so only another writer makes the file
// at the name differ from it; the name is opened afresh for the comparison
// (in the folder held since the open, following no link), since an open
// descriptor may still read the file that was there before.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/absolute_path.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"

namespace {

// A name, or its folder, whose error says it names nothing any more (or
// its medium went away).
bool NamesNothing(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
    case ENODEV:
    case ENXIO:
      return true;
    default:
      return false;
  }
}

}  // namespace

void gxDatabase::ForgetOpenedFile() {
  opened_path_.clear();
  folder_ = gxFolder();
  entry_.clear();
  opened_device_ = 0;
  opened_inode_ = 0;
  seen_size_ = 0;
  short_at_open_ = false;
  guarded_.clear();
}

void gxDatabase::NoteOpenedFile() {
  ForgetOpenedFile();
  if (file_ == nullptr) return;
  file_->written = &NoteWrittenBytes;
  file_->written_arg = this;
  struct stat st;
  if (::fstat(file_->fd, &st) != 0) return;
  const UString absolute = AbsolutePath(name_);
  opened_path_.assign(absolute.c_str(), absolute.length());
  // The folder is held from now on; a name that is not the file opened (a
  // race with a rename) leaves it unheld, and the name is then looked up
  // by its path at each comparison.
  if (folder_.OpenFolderOf(opened_path_, entry_) == 0) {
    const gxEntry there = folder_.Look(entry_);
    if (there.device != st.st_dev || there.inode != st.st_ino) folder_ = gxFolder();
  } else {
    folder_ = gxFolder();
  }
  opened_device_ = static_cast<std::uint64_t>(st.st_dev);
  opened_inode_ = static_cast<std::uint64_t>(st.st_ino);
  seen_size_ = static_cast<std::int64_t>(st.st_size);
  short_at_open_ = seen_size_ < header_.end_of_file.Get();
  GuardBytes(0, static_cast<std::size_t>(StaticAreaStart()));
}

void gxDatabase::GuardBytes(std::int64_t offset, std::size_t length) {
  if (file_ == nullptr || offset < 0 || length == 0) return;
  GuardedRange range;
  range.offset = offset;
  range.length = length;
  range.bytes.resize(length);
  const std::size_t n =
      gxFileReadAt(file_, range.bytes.data(), length, static_cast<std::uint64_t>(offset));
  range.bytes.resize(n);
  guarded_.push_back(std::move(range));
}

void gxDatabase::AdoptGuardedBytes() {
  if (file_ == nullptr) return;
  for (GuardedRange& range : guarded_) {
    range.bytes.resize(range.length);
    const std::size_t n = gxFileReadAt(file_, range.bytes.data(), range.length,
                                       static_cast<std::uint64_t>(range.offset));
    range.bytes.resize(n);
  }
}

void gxDatabase::NoteWrittenBytes(void* self, const void* data, std::size_t count,
                                  std::uint64_t offset) {
  auto* db = static_cast<gxDatabase*>(self);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (GuardedRange& range : db->guarded_) {
    const std::uint64_t start = static_cast<std::uint64_t>(range.offset);
    const std::uint64_t end = start + range.length;
    const std::uint64_t from = std::max(start, offset);
    const std::uint64_t to = std::min(end, offset + count);
    if (from >= to) continue;
    // A write past what the file held fills the gap before it with zeros.
    if (range.bytes.size() < to - start) range.bytes.resize(static_cast<std::size_t>(to - start), 0);
    std::memcpy(range.bytes.data() + (from - start), bytes + (from - offset),
                static_cast<std::size_t>(to - from));
  }
}

int gxDatabase::GuardedBytesDiffer(gxFileHandle* handle, int& error) const {
  error = 0;
  std::vector<unsigned char> now;
  for (const GuardedRange& range : guarded_) {
    now.resize(range.bytes.size());
    const std::size_t n = gxFileReadAt(handle, now.data(), now.size(),
                                       static_cast<std::uint64_t>(range.offset));
    if (gxFileError(handle) != 0) {
      error = gxFileError(handle);
      return -1;
    }
    // What a shortened file still holds is compared; what it lost is told
    // by its size.
    if (std::memcmp(now.data(), range.bytes.data(), std::min(n, range.bytes.size())) != 0) {
      return 1;
    }
  }
  return 0;
}

gxFileAtName gxDatabase::CompareWithName(std::int64_t* expected, std::int64_t* actual,
                                         int* error_number) {
  if (expected != nullptr) *expected = -1;
  if (actual != nullptr) *actual = -1;
  if (error_number != nullptr) *error_number = 0;
  if (!is_open_ || file_ == nullptr || opened_path_.empty()) return gxFileAtName::kSame;
  auto failed = [error_number](int error) {
    if (error_number != nullptr) *error_number = error;
    return NamesNothing(error) ? gxFileAtName::kMissing : gxFileAtName::kUnknown;
  };

  // The folder: held since the open, its path must still lead to it.
  gxFolder looked;
  const gxFolder* folder = &folder_;
  std::string entry = entry_;
  if (folder_.IsOpen()) {
    const int still = folder_.StillAtPath();
    if (still == ESTALE) return gxFileAtName::kFolderMoved;
    if (still != 0) return failed(still);
  } else {
    const int opened = looked.OpenFolderOf(opened_path_, entry);
    if (opened != 0) return failed(opened);
    folder = &looked;
  }

  // What the name holds, opened afresh: only the user's regular file can
  // be the file this program wrote.
  int look_error = 0;
  const gxEntry there = folder->Look(entry, &look_error);
  if (there.kind == gxEntryKind::kNone) return failed(ENOENT);
  if (there.kind == gxEntryKind::kOther) return failed(look_error != 0 ? look_error : EIO);
  gxFd fresh;
  gxEntry found;
  const int opened = folder->OpenFile(entry, false, fresh, &found);
  if (opened == ENOENT) return failed(ENOENT);
  if (opened != 0) {
    if (found.kind != gxEntryKind::kNone && found.kind != gxEntryKind::kOther &&
        !(found.kind == gxEntryKind::kFile && found.owned)) {
      return gxFileAtName::kReplaced;
    }
    return failed(opened);
  }
  struct stat at_name;
  if (::fstat(fresh.Get(), &at_name) != 0) return failed(errno);
  if (static_cast<std::uint64_t>(at_name.st_dev) != opened_device_ ||
      static_cast<std::uint64_t>(at_name.st_ino) != opened_inode_) {
    return gxFileAtName::kReplaced;
  }
  const std::int64_t size = static_cast<std::int64_t>(at_name.st_size);
  gxFileHandle fresh_handle;
  fresh_handle.fd = fresh.Get();
  int read_error = 0;
  const int differs = GuardedBytesDiffer(&fresh_handle, read_error);
  if (differs < 0) return failed(read_error);
  if (differs > 0) {
    if (actual != nullptr) *actual = size;
    // The open file still holding what this program wrote is another file
    // than the one at the name, whatever its number: the name was taken by
    // another file. An open file that reads the other bytes too was
    // written over in place (or reads what the name names now).
    int open_error = 0;
    return GuardedBytesDiffer(file_, open_error) == 0 ? gxFileAtName::kReplaced
                                                      : gxFileAtName::kRewritten;
  }
  if (actual != nullptr) *actual = size;

  // The size the engine has written: with a page cache, what the file holds
  // once the cache's pages are written back; nothing is known while
  // committed pages still wait for that.
  std::int64_t wrote = -1;
  if (cache_) {
    if (cache_->CommittedCount() == 0) {
      wrote = static_cast<std::int64_t>(cache_->InTransaction() ? cache_->TransactionStartSize()
                                                                 : cache_->LogicalSize());
    }
  } else {
    wrote = header_.end_of_file.Get();
  }
  if (expected != nullptr) *expected = wrote;
  if (wrote < 0) return gxFileAtName::kSame;
  const std::int64_t limit = short_at_open_ ? std::min(wrote, seen_size_) : wrote;
  if (size < limit) return gxFileAtName::kShortened;
  seen_size_ = std::max(seen_size_, size);
  if (size > wrote && !short_at_open_) return gxFileAtName::kGrown;
  return gxFileAtName::kSame;
}

void gxDatabase::Abandon() {
  // The cache goes with everything it holds: its open transaction, its
  // committed pages and its clean ones.
  ReleaseFile();
  last_error_ = gxDBASE_NO_ERROR;
}
