// The open file of a gxDatabase compared with what its name names now, and
// closing a file without writing to it.
//
// A file-sync program replaces a file by writing a copy and renaming it over
// the old name; the rename succeeds while this program holds the old file
// open, and every later write through the old descriptor goes into a file
// that no longer has a name. A program that cuts the file short leaves the
// descriptor on the same file, and a write through it then lands in what is
// left. Both are noticed here, before anything is written.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "storage/absolute_path.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"

void gxDatabase::NoteOpenedFile() {
  opened_path_.clear();
  opened_device_ = 0;
  opened_inode_ = 0;
  seen_size_ = 0;
  short_at_open_ = false;
  if (file_ == nullptr) return;
  struct stat st;
  if (::fstat(file_->fd, &st) != 0) return;
  const UString absolute = AbsolutePath(name_);
  opened_path_.assign(absolute.c_str(), absolute.length());
  opened_device_ = static_cast<std::uint64_t>(st.st_dev);
  opened_inode_ = static_cast<std::uint64_t>(st.st_ino);
  seen_size_ = static_cast<std::int64_t>(st.st_size);
  short_at_open_ = seen_size_ < header_.end_of_file.Get();
}

gxFileAtName gxDatabase::CompareWithName(std::int64_t* expected, std::int64_t* actual) {
  if (expected != nullptr) *expected = -1;
  if (actual != nullptr) *actual = -1;
  if (!is_open_ || file_ == nullptr || opened_path_.empty()) return gxFileAtName::kSame;
  struct stat at_name;
  if (::stat(opened_path_.c_str(), &at_name) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? gxFileAtName::kMissing : gxFileAtName::kSame;
  }
  if (static_cast<std::uint64_t>(at_name.st_dev) != opened_device_ ||
      static_cast<std::uint64_t>(at_name.st_ino) != opened_inode_) {
    return gxFileAtName::kReplaced;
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
