// The journal's writer: its header, frames, start states and commits, the
// write-back and the checkpoint (the format: gx_journal.h).
#include "storage/gx_journal.h"
#include "storage/gx_journal_detail.h"
#include "storage/io_cause.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "storage/absolute_path.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "storage/le_int.h"


using namespace gx_journal_detail;

namespace {

// A process-wide count of journal headers, one of the sources of the id.
std::uint64_t g_header_counter = 0;

}  // namespace

gxJournal::gxJournal() = default;

gxJournal::~gxJournal() { Close(); }

int gxJournal::Fail(int code, int system_error) {
  last_error_ = code;
  system_error_ = code != 0 ? system_error : 0;
  return code;
}

const char* gxJournal::ErrorMessage() const {
  if (!refused_.empty() && last_error_ == gxDBASE_FILE_OPEN_ERROR) {
    error_message_ = std::string(gxDatabaseExceptionMessage(last_error_)) + ": it " + refused_;
    return error_message_.c_str();
  }
  if (system_error_ == 0) return gxDatabaseExceptionMessage(last_error_);
  error_message_ = gxWithIoCause(gxDatabaseExceptionMessage(last_error_), system_error_);
  return error_message_.c_str();
}

const char* gxJournal::AttachedPath(std::size_t i) const {
  return i < files_.size() ? files_[i].path.c_str() : nullptr;
}

std::uint64_t gxJournal::EffectiveThreshold() const {
  return threshold_ == 0 ? gxJournalDefaultThreshold : threshold_;
}

int gxJournal::Open(const char* name, const char* data_path, const char* index_path) {
  Close();
  reason_.Clear();
  refused_.clear();
  const std::string path(name != nullptr ? name : "");
  auto refuse = [&](int system_error, const gxEntry& found) {
    if (found.kind != gxEntryKind::kNone && found.kind != gxEntryKind::kOther &&
        !(found.kind == gxEntryKind::kFile && found.owned)) {
      refused_ = gxEntryNotOursText(found);
    }
    reason_ = UString(UString("Cannot open or create the journal "), path.c_str());
    if (!refused_.empty()) reason_ << ": it " << refused_.c_str();
    folder_ = gxFolder();
    entry_.clear();
    return Fail(gxDBASE_FILE_OPEN_ERROR, system_error);
  };
  if (path.empty()) return Fail(gxDBASE_NULL_PTR);
  int error = folder_.OpenFolderOf(path, entry_);
  if (error != 0) return refuse(error, gxEntry());
  // Only the user's own regular file is the journal: anything else at the
  // name (a link, a named pipe, a folder, a device) is left as it is,
  // neither replayed nor opened.
  const gxEntry there = folder_.Look(entry_);
  if (there.kind != gxEntryKind::kNone && there.kind != gxEntryKind::kOther &&
      !(there.kind == gxEntryKind::kFile && there.owned)) {
    return refuse(there.kind == gxEntryKind::kFile ? EPERM : ENXIO, there);
  }
  int rc = Recover(name, data_path, index_path, nullptr, &reason_);
  if (rc != 0) {
    folder_ = gxFolder();
    entry_.clear();
    return Fail(rc);
  }

  gxFd fd;
  gxEntry found;
  bool created = false;
  error = folder_.OpenFile(entry_, true, fd, &found);
  if (error == ENOENT) {
    error = folder_.CreateFile(entry_, fd);
    created = error == 0;
    // Made by another program meanwhile: what is there now is opened.
    if (error == EEXIST) error = folder_.OpenFile(entry_, true, fd, &found);
  }
  if (error == 0 && !created) {
    // Only what a journal leaves once replayed or emptied is written over:
    // a file of the user's that holds anything else (no journal, or one
    // that cannot be read whole) stays as it is.
    gxFileHandle probe;
    probe.fd = fd.Get();
    const gxJournalContent content = gxJournalContentOf(&probe);
    if (content == gxJournalContent::kDamaged) {
      refused_ = "is a journal that cannot be read whole";
      error = EILSEQ;
    } else if (content != gxJournalContent::kEmpty) {
      refused_ = "is a regular file of yours that is not a journal of this program";
      error = EILSEQ;
    }
  }
  if (error == 0 && fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0) error = errno;
  // A new journal whose name might not survive a power cut is no journal:
  // a crash could lose it after its pages reached the database files.
  if (error == 0 && created && gxSyncFolder(folder_.Fd()) != 0) error = errno;
  if (error == 0) {
    file_ = new (std::nothrow) gxFileHandle;
    if (file_ == nullptr) error = ENOMEM;
  }
  if (error != 0) {
    struct stat st;
    if (created && fstat(fd.Get(), &st) == 0) folder_.RemoveFileIfSame(entry_, st.st_dev, st.st_ino);
    if (!refused_.empty()) {
      reason_ = UString(UString("Cannot open or create the journal "), path.c_str());
      reason_ << ": it " << refused_.c_str();
      folder_ = gxFolder();
      entry_.clear();
      return Fail(gxDBASE_FILE_OPEN_ERROR, error);
    }
    return refuse(error, found);
  }
  file_->fd = fd.Release();
  file_->position = 0;
  name_ = path;
  write_offset_ = 0;
  allocated_size_ = SizeOf(file_);
  header_written_ = false;
  unflushed_ = false;
  sequence_ = 0;
  name_lost_ = false;
  // From now on the file carries this journal's own id.
  error = StampHead();
  if (error != 0) {
    gxFileClose(file_);
    file_ = nullptr;
    return refuse(error, found);
  }
  return 0;
}

void gxJournal::RemoveOwnFile() {
  struct stat open_file;
  if (file_ != nullptr && !entry_.empty() && !name_lost_ && fstat(file_->fd, &open_file) == 0) {
    folder_.RemoveFileIfSame(entry_, open_file.st_dev, open_file.st_ino);
  }
}

int gxJournal::StampHead() {
  std::vector<unsigned char> head(8, 0);
  Put32(head, gxJournalVersion);
  journal_id_ = NewJournalId();
  Put32(head, journal_id_);
  if (gxFileWriteAt(file_, head.data(), head.size(), 0) != head.size()) {
    return gxFileError(file_) != 0 ? gxFileError(file_) : EIO;
  }
  head_ = head;
  if (allocated_size_ < head.size()) allocated_size_ = head.size();
  return 0;
}

int gxJournal::HoldsItsName() {
  if (file_ == nullptr || !folder_.IsOpen() || entry_.empty()) return -1;
  if (name_lost_) return 0;
  struct stat open_file;
  if (fstat(file_->fd, &open_file) != 0) return -1;
  int error = 0;
  const gxEntry there = folder_.Look(entry_, &error);
  if (there.kind == gxEntryKind::kOther) return -1;
  bool lost = there.kind != gxEntryKind::kFile || !there.owned ||
              there.device != open_file.st_dev || there.inode != open_file.st_ino;
  if (!lost) {
    // The same device and inode number: what the file holds decides.
    gxFd fresh;
    if (folder_.OpenFile(entry_, false, fresh) != 0) return -1;
    gxFileHandle handle;
    handle.fd = fresh.Get();
    std::vector<unsigned char> now(head_.size());
    const std::size_t n = gxFileReadAt(&handle, now.data(), now.size(), 0);
    if (gxFileError(&handle) != 0) return -1;
    lost = n != head_.size() || now != head_;
  }
  if (!lost) return 1;
  name_lost_ = true;
  return 0;
}

void gxJournal::ReleaseCaches() {
  for (Attached& f : files_) {
    if (f.db != nullptr && f.db->PageCache() != nullptr && f.db->PageCache()->Journal() == this) {
      f.db->PageCache()->SetJournal(nullptr);
    }
  }
}

void gxJournal::ForgetFile() {
  name_.clear();
  head_.clear();
  name_lost_ = false;
  folder_ = gxFolder();
  entry_.clear();
  header_written_ = false;
  unflushed_ = false;
  lost_file_ = false;
  write_offset_ = 0;
  allocated_size_ = 0;
  sequence_ = 0;
  std::vector<unsigned char>().swap(buffer_);
}

int gxJournal::Close() {
  if (in_transaction_) Rollback();
  int rc = 0;
  // A file put at the name meanwhile is not this journal's to empty.
  if (file_ != nullptr) HoldsItsName();
  if (file_ != nullptr) rc = Checkpoint();
  ReleaseCaches();
  files_.clear();
  if (file_ != nullptr) {
    const bool emptied =
        rc == 0 && !lost_file_ && !name_lost_ && gxFileSetSize(file_, 0) == 0;
    if (emptied) RemoveOwnFile();
    gxFileClose(file_);
    file_ = nullptr;
  }
  ForgetFile();
  return rc == 0 ? 0 : Fail(rc, system_error_);
}

void gxJournal::SetIdentity(const unsigned char* identity) {
  if (identity == nullptr) {
    std::memset(identity_, 0, sizeof identity_);
  } else {
    std::memcpy(identity_, identity, sizeof identity_);
  }
}

int gxJournal::AttachFile(gxDatabase* db, std::uint64_t cache_bytes) {
  if (db == nullptr || !db->IsOpen() || !db->IsReady() || in_transaction_) {
    return Fail(gxDBASE_FILE_NOT_READY);
  }
  for (const Attached& f : files_) {
    if (f.db == db) return 0;
  }
  // A header that a replay could not read back would lose the journal's
  // transactions: refuse what it cannot hold.
  std::string path = JournalPathOf(db->DatabaseName());
  if (path.empty() || path.size() > gxJournalMaxPathLength) return Fail(gxDBASE_PATH_ERROR);
  if (files_.size() >= gxJournalMaxFiles) return Fail(gxDBASE_BUFFER_OVERFLOW);

  int rc = Checkpoint();
  if (rc != 0) return rc;
  if (db->PageCache() == nullptr) {
    rc = db->AttachPageCache(cache_bytes);
    if (rc != 0) return Fail(rc);
  }
  db->PageCache()->SetJournal(this);
  Attached entry;
  entry.db = db;
  entry.path = std::move(path);
  files_.push_back(std::move(entry));
  return 0;
}

int gxJournal::AttachBtree(gxBtree* tree, std::uint64_t cache_bytes) {
  if (tree == nullptr) return Fail(gxDBASE_NULL_PTR);
  gxDatabase* db = tree->IndexFile();
  int rc = AttachFile(db, cache_bytes);
  if (rc != 0) return rc;
  for (Attached& f : files_) {
    if (f.db == db) f.tree = tree;
  }
  return 0;
}

int gxJournal::DetachAll() {
  if (in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  int rc = Checkpoint();
  if (rc != 0) return rc;
  ReleaseCaches();
  files_.clear();
  return 0;
}

int gxJournal::Abandon() {
  for (Attached& f : files_) {
    gxPageCache* cache = f.db != nullptr ? f.db->PageCache() : nullptr;
    if (cache == nullptr || cache->Journal() != this) continue;
    if (in_transaction_ && cache->InTransaction()) {
      cache->Rollback();
      f.db->RaiseWriteCount();
    }
  }
  in_transaction_ = false;
  write_back_due_ = false;
  spilled_ = false;
  ReleaseCaches();
  files_.clear();
  int rc = 0;
  if (file_ != nullptr) HoldsItsName();
  if (file_ != nullptr && !name_lost_) {
    // Emptied before it goes, so that a name kept alive elsewhere (another
    // link) holds nothing a replay would use.
    if (gxFileSetSize(file_, 0) != 0) rc = gxDBASE_FILE_WRITE_ERROR;
    RemoveOwnFile();
    gxFileClose(file_);
    file_ = nullptr;
  }
  ForgetFile();
  return rc == 0 ? 0 : Fail(rc);
}

void gxJournal::FileClosing(gxDatabase* db) {
  std::size_t i = 0;
  while (i < files_.size() && files_[i].db != db) ++i;
  if (i == files_.size() || db == nullptr) return;
  if (db->PageCache() != nullptr && db->PageCache()->Journal() == this) {
    db->PageCache()->SetJournal(nullptr);
  }
  if (in_transaction_) {
    files_[i].db = nullptr;
    files_[i].tree = nullptr;
    lost_file_ = true;
    return;
  }
  // Every attached file is made durable while this one can still be
  // flushed; its pages were written back by the checkpoint.
  if (Checkpoint() != 0) lost_file_ = true;
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
}

int gxJournal::BeforeDirectWrite() {
  if (in_transaction_ || file_ == nullptr || !header_written_) return 0;
  return Checkpoint();
}

int gxJournal::Begin() {
  if (file_ == nullptr || in_transaction_ || files_.empty()) return Fail(gxDBASE_FILE_NOT_READY);
  // The last transaction's pages reach the files before the next one may
  // change or spill pages.
  if (write_back_due_) {
    const int rc = FinishWriteBack();
    if (rc != 0) return rc;
  }
  for (const Attached& f : files_) {
    if (f.db == nullptr || !f.db->IsOpen() || !f.db->IsReady() || f.db->PageCache() == nullptr ||
        f.db->PageCache()->InTransaction()) {
      return Fail(gxDBASE_FILE_NOT_READY);
    }
  }
  // The next header's start state is what the files hold.
  if (!header_written_) {
    const int rc = WriteBackBeforeHeader();
    if (rc != 0) return rc;
  }
  for (Attached& f : files_) f.db->PageCache()->BeginTransaction();
  in_transaction_ = true;
  spilled_ = false;
  return 0;
}

int gxJournal::Spill(gxPageCache* cache) {
  if (!in_transaction_ || file_ == nullptr || cache == nullptr) return gxDBASE_FILE_NOT_READY;
  std::size_t index = files_.size();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].db != nullptr && files_[i].db->PageCache() == cache) index = i;
  }
  if (index == files_.size()) return gxDBASE_FILE_NOT_READY;
  if (!header_written_) {
    const int rc = WriteHeader();
    if (rc != 0) return rc;
  }
  if (!spilled_) {
    transaction_start_ = write_offset_;
    spilled_ = true;
  }
  const std::uint32_t s = sequence_ + 1;
  std::vector<const gxCachePage*> pages;
  cache->SpillablePages(pages);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spilled;
  spilled.reserve(pages.size());
  buffer_.clear();
  buffer_.reserve(gxJournalWriteChunk + 1 + gxJournalFrameSize);
  for (const gxCachePage* page : pages) {
    spilled.emplace_back(page->page_number,
                         write_offset_ + buffer_.size() + gxJournalFrameHeaderSize);
    AppendFrame(static_cast<std::uint32_t>(index), s, page->page_number, page->data);
    if (buffer_.size() > gxJournalWriteChunk) {
      const int rc = WriteOutBuffer();
      if (rc != 0) {
        // What was written is superseded by the frames of the commit.
        buffer_.clear();
        return rc;
      }
    }
  }
  const int rc = WriteOutBuffer();
  if (rc != 0) {
    buffer_.clear();
    return rc;
  }
  cache->DropSpilledPages(spilled, file_);
  return 0;
}

std::uint32_t gxJournal::NewJournalId() {
  std::uint32_t previous = journal_id_;
  // The id left in the file by the last cycle (its magic may be zeroed).
  unsigned char old_id[4];
  std::uint32_t in_file = 0;
  if (gxFileReadAt(file_, old_id, 4, 12) == 4) in_file = GetLE32(old_id);

  struct timespec mono = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  std::uint64_t c = ++g_header_counter;
  std::uint64_t t = static_cast<std::uint64_t>(std::time(nullptr));
  std::uint64_t k = static_cast<std::uint64_t>(std::clock());
  std::uint64_t q = static_cast<std::uint64_t>(mono.tv_sec) * 1000000000ULL +
                    static_cast<std::uint64_t>(mono.tv_nsec);
  std::uint64_t p = static_cast<std::uint64_t>(getpid());
  std::uint64_t m = q / 1000000ULL;
  std::uint64_t x = (c * kGolden) ^ (t * 0x9E3779B1ULL) ^
                    static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)) ^ (k << 20) ^
                    q ^ (((p << 16) ^ m) << 16);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  std::uint32_t id = static_cast<std::uint32_t>(x ^ (x >> 32));
  while (id == 0 || id == previous || id == in_file) id = 1u - id * 1640531535u;
  return id;
}

int gxJournal::WriteHeader() {
  // The start state: nothing committed waits to be written back (Begin saw
  // to it), so the files hold it.
  for (Attached& f : files_) {
    f.written.clear();
    f.start = gxFingerprint();
    f.start_size = 0;
    if (f.db == nullptr || f.db->PageCache() == nullptr) continue;
    gxFileHandle* h = f.db->PageCache()->FileHandle();
    struct stat st;
    if (h == nullptr || fstat(h->fd, &st) != 0) {
      return Fail(gxDBASE_FILE_READ_ERROR, h == nullptr ? EBADF : errno);
    }
    f.start_size = static_cast<std::uint64_t>(st.st_size);
    const int err = gxFileFingerprint(h, f.start);
    if (err != 0) return Fail(gxDBASE_FILE_READ_ERROR, err);
  }
  journal_id_ = NewJournalId();
  std::vector<unsigned char> hdr;
  hdr.insert(hdr.end(), kHeaderMagic, kHeaderMagic + 8);
  Put32(hdr, gxJournalVersion);
  Put32(hdr, journal_id_);
  // Where an earlier build reads its file count: 0 makes it refuse the
  // journal as one naming other files and leave it alone.
  Put32(hdr, 0);
  Put32(hdr, static_cast<std::uint32_t>(gxJournalPageSize));
  Put32(hdr, static_cast<std::uint32_t>(files_.size()));
  hdr.insert(hdr.end(), identity_, identity_ + sizeof identity_);
  for (const Attached& f : files_) {
    Put32(hdr, static_cast<std::uint32_t>(f.path.size()));
    hdr.insert(hdr.end(), f.path.begin(), f.path.end());
    Put64(hdr, f.start_size);
    Put64(hdr, f.start.a);
    Put64(hdr, f.start.b);
  }
  Put32(hdr, JournalChecksumFold(JournalChecksum(hdr.data(), hdr.size(), hdr.size())));
  if (gxFileWriteAt(file_, hdr.data(), hdr.size(), 0) != hdr.size()) {
    return gxDBASE_FILE_WRITE_ERROR;
  }
  write_offset_ = hdr.size();
  sequence_ = 0;
  header_written_ = true;
  head_.assign(hdr.begin(), hdr.begin() + static_cast<std::ptrdiff_t>(gxJournalHeadSize));
  return 0;
}

int gxJournal::AppendStartRecord(std::uint32_t sequence,
                                 std::vector<std::vector<std::uint64_t>>& firsts) {
  firsts.assign(files_.size(), std::vector<std::uint64_t>());
  std::vector<unsigned char> entries;
  std::uint32_t count = 0;
  std::vector<const gxCachePage*> dirty;
  std::vector<std::uint64_t> pages;
  std::vector<std::uint64_t> spilled;
  unsigned char data[gxJournalPageSize];
  for (std::size_t i = 0; i < files_.size(); ++i) {
    gxPageCache* cache = files_[i].db->PageCache();
    cache->GetDirtyPages(dirty);
    cache->SpilledPageNumbers(spilled);
    pages.clear();
    for (const gxCachePage* page : dirty) pages.push_back(page->page_number);
    pages.insert(pages.end(), spilled.begin(), spilled.end());
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    gxFileHandle* h = cache->FileHandle();
    for (std::uint64_t p : pages) {
      if (files_[i].written.count(p) != 0) continue;
      // Nothing of the journal reached this page yet: the file holds its
      // start state.
      const std::size_t n = gxFileReadAt(h, data, gxJournalPageSize, p * gxJournalPageSize);
      if (n != gxJournalPageSize && h->error != 0) return h->error;
      const gxFingerprint fp = gxPageFingerprint(p, data, n);
      Put32(entries, static_cast<std::uint32_t>(i));
      Put64(entries, p);
      Put64(entries, fp.a);
      Put64(entries, fp.b);
      // Each sector's start state, so that a page torn by a power cut is
      // known as this journal's.
      for (std::uint32_t x = 0; x < gxJournalSectorsPerPage; ++x) {
        const std::size_t begin = x * gxJournalSectorSize;
        Put64(entries, gxSectorFingerprint(p, x, data + begin,
                                           n > begin ? std::min(n - begin, gxJournalSectorSize)
                                                     : 0));
      }
      firsts[i].push_back(p);
      ++count;
    }
  }
  if (count == 0) return 0;
  const std::size_t start = buffer_.size();
  buffer_.insert(buffer_.end(), kStartMagic, kStartMagic + 4);
  Put32(buffer_, journal_id_);
  Put32(buffer_, sequence);
  Put32(buffer_, count);
  buffer_.insert(buffer_.end(), entries.begin(), entries.end());
  const std::size_t len = 12 + entries.size();
  Put32(buffer_, JournalChecksumFold(JournalChecksum(buffer_.data() + start + 4, len, len)));
  return 0;
}

int gxJournal::WriteBackBeforeHeader() {
  for (Attached& f : files_) {
    gxPageCache* cache = f.db != nullptr ? f.db->PageCache() : nullptr;
    if (cache == nullptr || cache->InTransaction() ||
        (cache->CommittedCount() == 0 && cache->SpilledCount() == 0)) {
      continue;
    }
    if (cache->WriteBack() != 0) {
      return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(cache->FileHandle()));
    }
    f.written_back = true;
  }
  return 0;
}

void gxJournal::AppendFrame(std::uint32_t file_index, std::uint32_t sequence,
                            std::uint64_t page_number, const unsigned char* data) {
  unsigned char head[gxJournalFrameHeaderSize];
  std::memcpy(head, kFrameMagic, 4);
  PutLE32(head + 4, journal_id_);
  PutLE32(head + 8, file_index);
  PutLE32(head + 12, sequence);
  PutLE64(head + 16, page_number);
  PutLE32(head + 24, FrameChecksum(head + 4, data));
  buffer_.insert(buffer_.end(), head, head + sizeof head);
  buffer_.insert(buffer_.end(), data, data + gxJournalPageSize);
}

void gxJournal::AppendCommitRecord(std::uint32_t sequence) {
  std::size_t start = buffer_.size();
  buffer_.insert(buffer_.end(), kCommitMagic, kCommitMagic + 4);
  Put32(buffer_, journal_id_);
  Put32(buffer_, sequence);
  Put32(buffer_, static_cast<std::uint32_t>(files_.size()));
  for (const Attached& f : files_) Put64(buffer_, f.db->PageCache()->LogicalSize());
  std::uint32_t sum = CommitChecksum(buffer_.data() + start, static_cast<std::uint32_t>(files_.size()));
  Put32(buffer_, sum);
}

int gxJournal::WriteOutBuffer() {
  if (buffer_.empty()) return 0;
  std::uint64_t need = write_offset_ + buffer_.size();
  if (need > allocated_size_) {
    std::uint64_t grown = (need / gxJournalGrowStep) * gxJournalGrowStep + gxJournalGrowStep;
    if (gxFileExtend(file_, grown) != 0) return gxDBASE_FILE_WRITE_ERROR;
    allocated_size_ = grown;
  }
  if (gxFileWriteAt(file_, buffer_.data(), buffer_.size(), write_offset_) != buffer_.size()) {
    return gxDBASE_FILE_WRITE_ERROR;
  }
  write_offset_ += buffer_.size();
  buffer_.clear();
  return 0;
}

// A commit whose records could not be written or flushed stays open and is
// rolled back by the caller: its records must never count. The next records
// go where they began (so no frame of the attempt can join a later
// transaction of the same sequence number), and the first of them is spoiled
// in case part of the attempt reaches the device.
void gxJournal::AbandonRecords(std::uint64_t start) {
  buffer_.clear();
  static const unsigned char zeros[4] = {0, 0, 0, 0};
  (void)gxFileWriteAt(file_, zeros, sizeof zeros, start);
  write_offset_ = start;
}

int gxJournal::Commit(int flush) {
  const int rc = CommitRecords(flush);
  return rc != 0 ? rc : FinishWriteBack();
}

int gxJournal::CommitRecords(int flush) {
  if (!in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  // A file closed meanwhile has dropped its part of the transaction.
  for (const Attached& f : files_) {
    if (f.db == nullptr || !f.db->IsOpen() || f.db->PageCache() == nullptr ||
        !f.db->PageCache()->InTransaction()) {
      return Fail(gxDBASE_FILE_NOT_READY);
    }
  }

  // The headers go into the caches as part of the transaction. The file
  // header was written with every change to it during the transaction, so
  // rewriting it tells the file's change callback of nothing new.
  for (Attached& f : files_) {
    if (f.tree != nullptr && f.tree->WriteHeader() != 0) return Fail(gxDBASE_FILE_WRITE_ERROR);
    if (f.db->IsWritable() && f.db->RewriteFileHeader() != 0) {
      return Fail(gxDBASE_FILE_WRITE_ERROR);
    }
  }

  bool any_dirty = false;
  for (const Attached& f : files_) {
    if (f.db->PageCache()->DirtyCount() > 0 || f.db->PageCache()->SpilledCount() > 0) {
      any_dirty = true;
    }
  }

  if (any_dirty) {
    if (!header_written_) {
      int rc = WriteHeader();
      if (rc != 0) return Fail(rc, gxFileError(file_));
    }
    // The transaction's records begin with what it spilled.
    const std::uint64_t start = spilled_ ? transaction_start_ : write_offset_;
    const std::uint32_t s = sequence_ + 1;
    buffer_.clear();
    buffer_.reserve(gxJournalWriteChunk + 1 + gxJournalFrameSize);
    std::vector<const gxCachePage*> pages;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      files_[i].db->PageCache()->GetDirtyPages(pages);
      for (const gxCachePage* page : pages) {
        AppendFrame(static_cast<std::uint32_t>(i), s, page->page_number, page->data);
        if (buffer_.size() > gxJournalWriteChunk) {
          int rc = WriteOutBuffer();
          if (rc != 0) {
            const int system_error = gxFileError(file_);
            AbandonRecords(start);
            return Fail(rc, system_error);
          }
        }
      }
    }
    std::vector<std::vector<std::uint64_t>> firsts;
    const int read_error = AppendStartRecord(s, firsts);
    if (read_error != 0) {
      AbandonRecords(start);
      return Fail(gxDBASE_FILE_READ_ERROR, read_error);
    }
    AppendCommitRecord(s);
    int rc = WriteOutBuffer();
    if (rc != 0) {
      const int system_error = gxFileError(file_);
      AbandonRecords(start);
      return Fail(rc, system_error);
    }
    if (flush) {
      if (gxFileFlush(file_) != 0) {
        const int system_error = gxFileError(file_);
        AbandonRecords(start);
        return Fail(gxDBASE_FILE_WRITE_ERROR, system_error);
      }
      unflushed_ = false;
    } else {
      unflushed_ = true;
    }
    sequence_ = s;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      files_[i].written.insert(firsts[i].begin(), firsts[i].end());
    }
  }

  // Durable: now the pages may reach the database files.
  for (Attached& f : files_) {
    gxPageCache* cache = f.db->PageCache();
    cache->CommitPages();
  }
  in_transaction_ = false;
  spilled_ = false;
  write_back_due_ = true;
  return 0;
}

int gxJournal::FinishWriteBack() {
  if (!write_back_due_) return 0;
  write_back_due_ = false;
  bool write_back_failed = false;
  int system_error = 0;
  for (Attached& f : files_) {
    if (f.db == nullptr || f.db->PageCache() == nullptr) continue;
    gxPageCache* cache = f.db->PageCache();
    if (cache->CommittedCount() > 0 || cache->SpilledCount() > 0) {
      if (cache->WriteBack() != 0) {
        if (!write_back_failed) system_error = gxFileError(cache->FileHandle());
        write_back_failed = true;
      }
      f.written_back = true;
    }
  }
  if (write_back_failed) return Fail(gxDBASE_FILE_WRITE_ERROR, system_error);

  bool over = write_offset_ > EffectiveThreshold();
  for (const Attached& f : files_) {
    const gxPageCache* cache = f.db != nullptr ? f.db->PageCache() : nullptr;
    if (cache != nullptr && cache->CommittedCount() > cache->Capacity()) over = true;
  }
  return over ? Checkpoint() : 0;
}

int gxJournal::Rollback() {
  if (!in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  // Spilled frames never count: their place is taken by the next records.
  if (spilled_) AbandonRecords(transaction_start_);
  spilled_ = false;
  for (Attached& f : files_) {
    if (f.db != nullptr && f.db->PageCache() != nullptr) f.db->PageCache()->Rollback();
  }
  in_transaction_ = false;
  // A file closed during the transaction is gone for good.
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [](const Attached& f) { return f.db == nullptr; }),
               files_.end());
  for (Attached& f : files_) {
    f.db->RaiseWriteCount();
    if (!f.db->IsOpen()) continue;
    f.db->ReadFileHeader();
    if (f.tree != nullptr && f.tree->IsOpen()) f.tree->ReadHeader();
  }
  return 0;
}

int gxJournal::Checkpoint() {
  if (in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  if (file_ == nullptr || !header_written_) return 0;
  if (unflushed_) {
    if (gxFileFlush(file_) != 0) return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
    unflushed_ = false;
  }
  for (Attached& f : files_) {
    if (f.db == nullptr) continue;
    gxPageCache* cache = f.db->PageCache();
    if (cache != nullptr && (cache->CommittedCount() > 0 || cache->SpilledCount() > 0)) {
      if (cache->WriteBack() != 0) {
        return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(cache->FileHandle()));
      }
      f.written_back = true;
    }
    if (f.written_back) {
      if (f.db->SyncFile() != 0) return Fail(gxDBASE_FILE_WRITE_ERROR, f.db->SystemError());
      f.written_back = false;
    }
  }
  write_back_due_ = false;
  // A file that closed inside a transaction may not be durable: its records
  // stay for a replay.
  if (lost_file_) return Fail(gxDBASE_FILE_WRITE_ERROR);
  // The database files are durable: the journal's records are no longer
  // needed. The emptied magic is flushed so that a stale journal cannot come
  // back after a crash and replay old pages over later direct writes.
  // A journal whose name another file took writes nothing into it: its own
  // file has no name a recovery would find.
  static const unsigned char zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (!name_lost_ &&
      (gxFileWriteAt(file_, zeros, sizeof zeros, 0) != sizeof zeros || gxFileFlush(file_) != 0)) {
    return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  }
  if (!name_lost_) std::memset(head_.data(), 0, std::min<std::size_t>(head_.size(), sizeof zeros));
  header_written_ = false;
  write_offset_ = 0;
  sequence_ = 0;
  const std::uint64_t t = EffectiveThreshold();
  if (!name_lost_ && allocated_size_ > 2 * t + gxJournalGrowStep && gxFileSetSize(file_, 0) == 0) {
    allocated_size_ = 0;
    head_.clear();
    StampHead();
  }
  return 0;
}
