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
// A program that updates the file in place (writes a newer copy into it
// over the old bytes) leaves name, inode and perhaps size as they were.
// That is noticed by the guarded bytes: places of the file that change
// with every save this program makes (the headers, a MAC), of which it
// keeps what it last wrote there. Every write through the file's handle
// updates that copy, so only another writer makes the file differ from it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/absolute_path.h"
#include "storage/folder_entry.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"

void gxDatabase::NoteOpenedFile() {
  opened_path_.clear();
  opened_folder_.reset();
  opened_device_ = 0;
  opened_inode_ = 0;
  seen_size_ = 0;
  short_at_open_ = false;
  guarded_.clear();
  if (file_ == nullptr) return;
  file_->written = &NoteWrittenBytes;
  file_->written_arg = this;
  struct stat st;
  if (::fstat(file_->fd, &st) != 0) return;
  const UString absolute = AbsolutePath(name_);
  opened_path_.assign(absolute.c_str(), absolute.length());
  opened_device_ = static_cast<std::uint64_t>(st.st_dev);
  opened_inode_ = static_cast<std::uint64_t>(st.st_ino);
  seen_size_ = static_cast<std::int64_t>(st.st_size);
  short_at_open_ = seen_size_ < header_.end_of_file.Get();
  GuardBytes(0, static_cast<std::size_t>(StaticAreaStart()));
  // The folder is held from now on, once it is known to be the one that
  // holds the file just opened (the file's own name in it, or a link the
  // user named it by).
  auto folder = std::make_shared<gxFolder>();
  std::string name;
  if (folder->OpenFolderOf(opened_path_, name) == 0) {
    const gxEntry there = folder->Look(name);
    if (there.kind == gxEntryKind::kLink ||
        (static_cast<std::uint64_t>(there.device) == opened_device_ &&
         static_cast<std::uint64_t>(there.inode) == opened_inode_)) {
      opened_folder_ = std::move(folder);
    }
  }
}

bool gxDatabase::FolderStillAtName() const {
  return opened_folder_ != nullptr && opened_folder_->StillAtPath() == 0;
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

bool gxDatabase::GuardedBytesChanged() {
  std::vector<unsigned char> now;
  for (const GuardedRange& range : guarded_) {
    now.resize(range.bytes.size());
    const std::size_t n = gxFileReadAt(file_, now.data(), now.size(),
                                       static_cast<std::uint64_t>(range.offset));
    if (gxFileError(file_) != 0) return false;
    // What a shortened file still holds is compared; what it lost is told
    // by its size.
    if (std::memcmp(now.data(), range.bytes.data(), std::min(n, range.bytes.size())) != 0) {
      return true;
    }
  }
  return false;
}

gxFileAtName gxDatabase::CompareWithName(std::int64_t* expected, std::int64_t* actual,
                                         int* error_number) {
  if (expected != nullptr) *expected = -1;
  if (actual != nullptr) *actual = -1;
  if (error_number != nullptr) *error_number = 0;
  if (!is_open_ || file_ == nullptr || opened_path_.empty()) return gxFileAtName::kSame;
  // The folder renamed away (another, or a link to one elsewhere, in its
  // place): the name no longer leads to where the file was, whatever
  // stands there now.
  if (opened_folder_ != nullptr && opened_folder_->StillAtPath() == ESTALE) {
    if (error_number != nullptr) *error_number = ENOENT;
    return gxFileAtName::kMissing;
  }
  struct stat at_name;
  if (::stat(opened_path_.c_str(), &at_name) != 0) {
    const int error = errno;
    if (error_number != nullptr) *error_number = error;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ENXIO:
        return gxFileAtName::kMissing;
      default:
        return gxFileAtName::kUnknown;
    }
  }
  if (static_cast<std::uint64_t>(at_name.st_dev) != opened_device_ ||
      static_cast<std::uint64_t>(at_name.st_ino) != opened_inode_) {
    return gxFileAtName::kReplaced;
  }
  if (GuardedBytesChanged()) {
    if (actual != nullptr) *actual = static_cast<std::int64_t>(at_name.st_size);
    return gxFileAtName::kRewritten;
  }
  const std::int64_t size = static_cast<std::int64_t>(at_name.st_size);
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
