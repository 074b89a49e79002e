/*
 * Keeps a database file made of a file header, lock and count headers whose presence depends on
 * the revision letter, a static area, and a heap of blocks that each start with a header holding a
 * check word, a length, a status and a free-list link. Every read and write goes through Transfer,
 * which checks the open state and routes bytes through the optional page cache, and records
 * failures in the error slot. A successful write bumps write_count_ and fires the change callback.
 * Alloc takes the first fitting block of the free list stored in the file, splitting it if needed,
 * or else appends zeroed bytes at the end of file; MarkFree pushes a block onto the head of that
 * list. Free-list entries are checked against a heap walk by block lengths that is extended lazily
 * and held in block_starts_ and walked_to_; that walk is dropped whenever the header is read
 * again, the file is released or a write of a block header fails.
 */
#include "storage/gx_database.h"
#include "storage/folder_entry.h"
#include "storage/gx_journal.h"
#include "storage/io_cause.h"
#include "storage/le_int.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Used to bound file addresses so that sums such as address + total and static_size + 86 cannot
// overflow.
constexpr std::int64_t kInt64Max = INT64_MAX;
// Bytes read at a time while searching the heap for a block header.
constexpr std::size_t kScanChunk = 65536;

// The status character of a status word (its low byte).
char StatusChar(const gxBlockHeader& h) {
  // For a status word of 'D' or 'R' this equals the whole word; only the byte is compared, so
  // higher bytes do not matter here.
  return static_cast<char>(h.status.Get() & 0xFFu);
}

// Free means the whole 32-bit status equals the deleted or removed value, so a word with any
// higher byte set is not taken as free.
bool IsFreeStatus(const gxBlockHeader& h) {
  std::uint32_t s = h.status.Get();
  return s == static_cast<std::uint32_t>(gxDeletedBlock) ||
         s == static_cast<std::uint32_t>(gxRemovedBlock);
}

// Detects a loop in a chain of addresses with one saved address (Brent's
// method): Step returns false once an address comes round again.
class ChainLoopGuard {
 public:
  // saved_ is replaced at steps 1, 2, 4, 8 and so on, so a loop of length L is caught within about
  // 2L steps. For example, the chain A, B, A saves A on the first step, passes B, and returns
  // false when A comes again. steps_ > 0 keeps the initial saved_ of 0 from matching before
  // anything is saved.
  bool Step(std::int64_t address) {
    if (steps_ > 0 && address == saved_) return false;
    ++steps_;
    if (++lambda_ == power_) {
      saved_ = address;
      power_ <<= 1;
      lambda_ = 0;
    }
    return true;
  }

 private:
  // The address saved at the last power-of-two step; power_ is the next step count at which it is
  // replaced, and lambda_ counts the steps since.
  std::int64_t saved_ = 0;
  std::uint64_t power_ = 1;
  std::uint64_t lambda_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace

// A new object is closed: its name is the closed name and the signature is zeroed, so no revision
// is read from it until Create or Open fills the header.
gxDatabase::gxDatabase() {
  std::memcpy(name_, gxClosedName, sizeof(gxClosedName));
  std::memset(header_.signature, 0, sizeof(header_.signature));
}

gxDatabase::~gxDatabase() { Close(); }

// ---------------------------------------------------------------------------
// Revision properties

char gxDatabase::Kind() const {
  // Maps the revision byte to a kind. 0 stays 0, lowercase letters are upper-cased, A to E are
  // kept, and any other byte is treated as 'A'. Every layout method below switches on this value.
  char r = revision_;
  if (r == 0) return 0;
  if (r >= 'a' && r <= 'z') r = static_cast<char>(r - 'a' + 'A');
  if (r >= 'A' && r <= 'E') return r;
  return 'A';
}

// Kinds B to E have a lock header; 0 and A have none, so ReadLockHeader then returns a zeroed
// header and WriteLockHeader does nothing.
bool gxDatabase::HasLockHeader() const {
  char k = Kind();
  return k >= 'B' && k <= 'E';
}

// Only kinds D and E keep a count header. Without one, CountBlocks and DeletedBlocks must walk the
// heap or the free list.
bool gxDatabase::HasCountHeader() const {
  char k = Kind();
  return k == 'D' || k == 'E';
}

// The first byte after the fixed headers; its value grows with the headers that the kind carries.
// Create adds the static size to it to place the heap.
std::int64_t gxDatabase::StaticAreaStart() const {
  switch (Kind()) {
    case 'B':
    case 'C':
      return 62;
    case 'D':
    case 'E':
      return 86;
    default:
      return 50;
  }
}

// Kinds C and D write 32-byte block headers, all others 20 bytes. Data addresses handed out by
// Alloc lie this many bytes past the block address.
std::int64_t gxDatabase::BlockHeaderSize() const {
  char k = Kind();
  return (k == 'C' || k == 'D') ? 32 : 20;
}

// The bytes added to a request to get a block's total length. Kinds 0 and E add 20, C and D add
// 36, A and B add 24.
std::int64_t gxDatabase::BlockOverhead() const {
  switch (Kind()) {
    case 0:
    case 'E':
      return 20;
    case 'C':
    case 'D':
      return 36;
    default:
      return 24;
  }
}

// Statuses N, D, R and B must equal the whole word and need a length at least header_size. A word
// with 'V' in its low byte, a second byte from the listed letters and zero upper half is accepted
// without a length check. Anything else, or a wrong check word, fails.
bool gxDatabase::IsValidBlockHeader(const gxBlockHeader& header, std::int64_t header_size) {
  if (header.check_word != gxCheckWordValue) return false;
  std::uint32_t s = header.status.Get();
  switch (s) {
    case 'N':
    case 'D':
    case 'R':
    case 'B':
      return static_cast<std::int64_t>(header.block_length.Get()) >= header_size;
    default:
      break;
  }
  if ((s & 0xFFu) == 'V' && (s >> 16) == 0) {
    char second = static_cast<char>((s >> 8) & 0xFFu);
    return second != 0 && std::strchr("ACDFKLRSW", second) != nullptr;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Transfers

void gxDatabase::Written() {
  // Called once per successful write that moved bytes, so observers see each change;
  // RewriteFileHeader and Close bump the count without the callback.
  ++write_count_;
  if (change_callback_ != nullptr) change_callback_(change_callback_arg_);
}

// Address -1 means the current file position. A zero-byte call only seeks, so it can position the
// file without moving data. through selects the cache's ReadThrough instead of Read; it has no
// effect on writes or without a cache.
int gxDatabase::Transfer(void* buf, std::size_t bytes, std::int64_t address, bool write,
                         bool through) {
  if (!is_open_ || !is_ready_ || file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (!write && !is_readable_) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (write && !is_writable_) return SetDatabaseError(gxDBASE_FILE_NOT_WRITEABLE);
  if (bytes > 0 && buf == nullptr) return SetDatabaseError(gxDBASE_NULL_PTR);
  if (address != -1 && gxFileSeek(file_, address, gxSeekStart) < 0) {
    return SetDatabaseError(gxDBASE_FILE_SEEK_ERROR);
  }
  if (bytes == 0) return gxDBASE_NO_ERROR;

  std::size_t done;
  // Outside a transaction, a direct write is first announced to the journal; if that fails,
  // nothing is written and the journal's system error is reported.
  if (write && cache_ && !cache_->InTransaction() && cache_->Journal() != nullptr &&
      cache_->Journal()->BeforeDirectWrite() != 0) {
    return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR, cache_->Journal()->SystemError());
  }
  if (cache_) {
    // The cache works by absolute offset, so the file position is read first and moved past the
    // bytes afterwards by hand. That keeps later calls with address -1 continuing where this one
    // ended.
    std::int64_t pos = gxFileTell(file_);
    if (pos < 0) return SetDatabaseError(gxDBASE_FILE_POSITION_ERROR);
    done = write     ? cache_->Write(buf, bytes, pos)
           : through ? cache_->ReadThrough(buf, bytes, pos)
                     : cache_->Read(buf, bytes, pos);
    if (done > 0) gxFileSeek(file_, pos + static_cast<std::int64_t>(done), gxSeekStart);
  } else {
    done = write ? gxFileWrite(file_, buf, bytes) : gxFileRead(file_, buf, bytes);
  }
  // A short transfer counts as a failure, with the file's error number attached so ErrorMessage
  // can name the cause.
  if (done != bytes) {
    return SetDatabaseError(write ? gxDBASE_FILE_WRITE_ERROR : gxDBASE_FILE_READ_ERROR,
                            gxFileError(file_));
  }
  return gxDBASE_NO_ERROR;
}

int gxDatabase::Read(void* buf, std::size_t bytes, std::int64_t address) {
  return Transfer(buf, bytes, address, false);
}

int gxDatabase::ReadThrough(void* buf, std::size_t bytes, std::int64_t address) {
  return Transfer(buf, bytes, address, false, true);
}

int gxDatabase::Write(const void* buf, std::size_t bytes, std::int64_t address) {
  // Transfer takes a non-const buffer for both directions; on a write it only reads from it.
  int r = Transfer(const_cast<void*>(buf), bytes, address, true);
  if (r == gxDBASE_NO_ERROR && bytes > 0) Written();
  return r;
}

// Writes zeros in pieces of at most 64 KiB from one static buffer. For example, 150000 bytes go as
// 65536, 65536 and 18928, the later pieces at address -1. The callback fires once for the whole
// run, not per piece.
int gxDatabase::WriteZeros(std::size_t bytes, std::int64_t address) {
  static const unsigned char kZeros[kScanChunk] = {};
  std::size_t done = 0;
  std::int64_t at = address;
  while (done < bytes) {
    std::size_t piece = std::min(bytes - done, sizeof(kZeros));
    int r = Transfer(const_cast<unsigned char*>(kZeros), piece, at, true);
    if (r != gxDBASE_NO_ERROR) return r;
    done += piece;
    at = -1;  // go on at the position
  }
  if (bytes > 0) Written();
  return gxDBASE_NO_ERROR;
}

// Only start and current origins are accepted; seeking from the end is refused with a seek error.
int gxDatabase::Seek(std::int64_t offset, int origin) {
  if (!is_open_ || file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (origin != gxSeekStart && origin != gxSeekCurrent) return SetDatabaseError(gxDBASE_FILE_SEEK_ERROR);
  if (gxFileSeek(file_, offset, origin) < 0) return SetDatabaseError(gxDBASE_FILE_SEEK_ERROR);
  return gxDBASE_NO_ERROR;
}

// Returns the new or current position, or -1 with the error slot set. Address -1 asks for the
// position without moving.
std::int64_t gxDatabase::SeekTo(std::int64_t address) {
  if (!is_open_ || file_ == nullptr) {
    SetDatabaseError(gxDBASE_FILE_NOT_READY);
    return -1;
  }
  if (address == -1) {
    std::int64_t pos = gxFileTell(file_);
    if (pos < 0) SetDatabaseError(gxDBASE_FILE_POSITION_ERROR);
    return pos;
  }
  std::int64_t pos = gxFileSeek(file_, address, gxSeekStart);
  if (pos < 0) SetDatabaseError(gxDBASE_FILE_SEEK_ERROR);
  return pos;
}

// With a cache this is the cache's logical size, which may include pages not yet in the file.
// Without one, it seeks to the end and restores the old position, returning the seek result, which
// may be negative on failure.
std::int64_t gxDatabase::PhysicalSize() {
  if (cache_) return static_cast<std::int64_t>(cache_->LogicalSize());
  if (file_ == nullptr) return 0;
  std::int64_t pos = gxFileTell(file_);
  std::int64_t size = gxFileSeek(file_, 0, gxSeekEnd);
  if (pos >= 0) gxFileSeek(file_, pos, gxSeekStart);
  return size;
}

// Walks stop at the smaller of the header's end of file and the real size, so a header claiming
// more than the file holds cannot lead reads past it. A negative result is raised to 0.
std::int64_t gxDatabase::WalkLimit() {
  std::int64_t limit = std::min(header_.end_of_file.Get(), PhysicalSize());
  return limit < 0 ? 0 : limit;
}

// ---------------------------------------------------------------------------
// Headers

int gxDatabase::ReadFileHeader() {
  // Read anew (a rolled-back transaction): the blocks may differ from those
  // learned.
  ForgetBlockStarts();
  // Reading into a local first leaves header_ as it was when the read fails.
  gxFileHeader h;
  int r = Read(&h, sizeof(h), gxFileHeaderOffset);
  if (r != gxDBASE_NO_ERROR) return r;
  header_ = h;
  // The revision is the byte right after the signature; it must be set before HasCountHeader
  // decides whether a count header exists.
  revision_ = h.signature[gxSignatureLength];
  if (HasCountHeader()) {
    gxBlockCountHeader c;
    r = Read(&c, sizeof(c), gxCountHeaderOffset);
    if (r != gxDBASE_NO_ERROR) return r;
    counts_ = c;
  }
  return gxDBASE_NO_ERROR;
}

// Returns 1 when the stored header differs from the one in memory and was taken over, 0 when it is
// unchanged or the file is not open and ready, and -1 when it could not be read. Only the four
// allocation fields are compared. A failed count-header read here keeps the old counts.
int gxDatabase::RefreshFileHeader() {
  if (!is_open_ || !is_ready_) return 0;
  gxFileHeader h;
  if (Read(&h, sizeof(h), gxFileHeaderOffset) != gxDBASE_NO_ERROR) return -1;
  if (h.free_space == header_.free_space && h.end_of_file == header_.end_of_file &&
      h.heap_start == header_.heap_start && h.highest_block == header_.highest_block) {
    return 0;
  }
  // Changed behind the engine's back.
  ForgetBlockStarts();
  header_ = h;
  revision_ = h.signature[gxSignatureLength];
  if (HasCountHeader()) {
    gxBlockCountHeader c;
    if (Read(&c, sizeof(c), gxCountHeaderOffset) == gxDBASE_NO_ERROR) counts_ = c;
  }
  return 1;
}

int gxDatabase::WriteFileHeader() {
  int r = Write(&header_, sizeof(header_), gxFileHeaderOffset);
  if (r != gxDBASE_NO_ERROR) return r;
  return WriteCountHeader();
}

// When the stored headers already equal memory, the write still happens, so write_count_ still
// rises, but the change callback is silenced, so observers are not told of a change that did not
// happen. Errors from the comparing reads are cleared because they only decide between the two
// paths.
int gxDatabase::RewriteFileHeader() {
  if (!is_writable_) return WriteFileHeader();  // fails as it would
  gxFileHeader stored_header{};
  gxBlockCountHeader stored_counts{};
  bool same = Transfer(&stored_header, sizeof(stored_header), gxFileHeaderOffset, false) ==
                  gxDBASE_NO_ERROR &&
              std::memcmp(&stored_header, &header_, sizeof(header_)) == 0;
  if (same && HasCountHeader()) {
    same = Transfer(&stored_counts, sizeof(stored_counts), gxCountHeaderOffset, false) ==
               gxDBASE_NO_ERROR &&
           std::memcmp(&stored_counts, &counts_, sizeof(counts_)) == 0;
  }
  ResetDatabaseError();
  if (!same) return WriteFileHeader();
  const gxDatabaseChangeCallback callback = change_callback_;
  change_callback_ = nullptr;
  const int r = WriteFileHeader();
  change_callback_ = callback;
  return r;
}

// Skips the write when the stored bytes already match buf, so closing an unchanged file leaves its
// bytes and the write count alone. With zero bytes nothing is read and the zero-byte Write moves
// no data.
int gxDatabase::WriteUnlessSame(const void* buf, std::size_t bytes, std::int64_t address) {
  std::vector<unsigned char> stored(bytes);
  if (bytes > 0 && Transfer(stored.data(), bytes, address, false) == gxDBASE_NO_ERROR &&
      std::memcmp(stored.data(), buf, bytes) == 0) {
    ResetDatabaseError();
    return gxDBASE_NO_ERROR;
  }
  // A look that failed says nothing of the bytes: they are written.
  ResetDatabaseError();
  return Write(buf, bytes, address);
}

// Every header write ends here, so the counts are kept on disk together with the file header for
// kinds D and E.
int gxDatabase::WriteCountHeader() {
  if (!HasCountHeader()) return gxDBASE_NO_ERROR;
  return Write(&counts_, sizeof(counts_), gxCountHeaderOffset);
}

int gxDatabase::ReadLockHeader(gxFileLockHeader& header) {
  if (!HasLockHeader()) {
    header = gxFileLockHeader{};
    return gxDBASE_NO_ERROR;
  }
  return Read(&header, sizeof(header), gxLockHeaderOffset);
}

int gxDatabase::WriteLockHeader(const gxFileLockHeader& header) {
  if (!HasLockHeader()) return gxDBASE_NO_ERROR;
  return Write(&header, sizeof(header), gxLockHeaderOffset);
}

int gxDatabase::ReadBlockHeader(std::int64_t block_address, gxBlockHeader& header) {
  return Read(&header, sizeof(header), block_address);
}

int gxDatabase::WriteBlockHeader(std::int64_t block_address, const gxBlockHeader& header) {
  return Write(&header, sizeof(header), block_address);
}

// These getters refresh from the file first, so they see changes made by another handle on the
// same file.
std::int64_t gxDatabase::GetFreeSpace() {
  RefreshFileHeader();
  return header_.free_space.Get();
}

std::int64_t gxDatabase::GetEOF() {
  RefreshFileHeader();
  return header_.end_of_file.Get();
}

std::int64_t gxDatabase::GetHeapStart() {
  RefreshFileHeader();
  return header_.heap_start.Get();
}

std::int64_t gxDatabase::GetHighestBlock() {
  RefreshFileHeader();
  return header_.highest_block.Get();
}

// For example, kind B with heap start 162 gives 162 - 62 = 100 bytes of static area.
std::int64_t gxDatabase::StaticAreaSize() {
  RefreshFileHeader();
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t start = StaticAreaStart();
  // A heap start before the static area is a damaged header.
  return heap_start < start ? -1 : heap_start - start;
}

// The heap start must lie between the static area's start and both the header's end of file and
// the real size; otherwise the bad-heap-start error is set.
int gxDatabase::CheckHeapStart() {
  if (!is_open_ || !is_ready_) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  RefreshFileHeader();
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t size = PhysicalSize();
  if (heap_start < StaticAreaStart() || heap_start > header_.end_of_file.Get() || size < 0 ||
      heap_start > size) {
    return SetDatabaseError(gxDBASE_BAD_HEAP_START);
  }
  return gxDBASE_NO_ERROR;
}

// A fresh copy including the revision byte slot and terminator, owned by the caller; null when
// memory runs out.
std::unique_ptr<char[]> gxDatabase::GetSignature() const {
  std::unique_ptr<char[]> s(new (std::nothrow) char[gxSignatureLength + 1]);
  if (s) std::memcpy(s.get(), gxSignature, gxSignatureLength + 1);
  return s;
}

// ---------------------------------------------------------------------------
// Create, open, close

void gxDatabase::LeaveJournal() {
  // Lets the journal detach this file before the cache or the file goes away.
  if (cache_ && cache_->Journal() != nullptr) cache_->Journal()->FileClosing(this);
}

// Tears down after a failed Create or open without writing any header, unlike Close, which writes
// headers back.
void gxDatabase::ReleaseFile() {
  ForgetBlockStarts();
  LeaveJournal();
  cache_.reset();
  if (file_ != nullptr) gxFileClose(file_);
  file_ = nullptr;
  is_open_ = is_ready_ = is_readable_ = is_writable_ = false;
  std::memcpy(name_, gxClosedName, sizeof(gxClosedName));
  ForgetOpenedFile();
  past_end_ = 0;
}

// Create closes any open file first and fails with Close's result if that fails.
int gxDatabase::Create(const char* name, std::int64_t static_size, char revision) {
  int r = Close();
  if (r != gxDBASE_NO_ERROR) return r;
  if (name == nullptr || name[0] == 0 || std::strlen(name) > gxMaxNameLength) {
    return SetDatabaseError(gxDBASE_FILE_OPEN_ERROR);
  }
  // 86 is the largest static area start, so static_size + StaticAreaStart() below cannot overflow
  // for any kind.
  if (static_size < 0 || static_size > kInt64Max - 86) {
    return SetDatabaseError(gxDBASE_FILE_CREATION_ERROR);
  }
  file_ = gxFileCreatePrivate(name);
  if (file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_CREATION_ERROR, errno);
  is_open_ = is_ready_ = is_readable_ = is_writable_ = true;
  std::memcpy(name_, name, std::strlen(name) + 1);

  // The revision must be set before StaticAreaStart and the header writes, which depend on the
  // kind. 0 or a blank gives the unnamed layout; A to D are kept in either case; any other byte,
  // including 'E', gives E.
  if (revision == 0 || revision == ' ') {
    revision_ = 0;
  } else if (revision >= 'A' && revision <= 'D') {
    revision_ = revision;
  } else if (revision >= 'a' && revision <= 'd') {
    revision_ = static_cast<char>(revision - 'a' + 'A');
  } else {
    revision_ = 'E';
  }

  // For example, static_size 100 with revision 'B' puts the heap and the end of file at 162, and
  // the heap is empty.
  std::int64_t heap_start = static_size + StaticAreaStart();
  header_.free_space = 0;
  header_.end_of_file = heap_start;
  header_.heap_start = heap_start;
  header_.highest_block = 0;
  std::memcpy(header_.signature, gxSignature, gxSignatureLength);
  header_.signature[gxSignatureLength] = revision_;
  header_.version = gxDatabaseVersionValue;
  counts_ = gxBlockCountHeader{};

  ForgetBlockStarts();
  r = WriteFileHeader();
  if (r == gxDBASE_NO_ERROR && HasLockHeader()) {
    gxFileLockHeader lock{};
    r = Write(&lock, sizeof(lock), gxLockHeaderOffset);
  }
  if (r == gxDBASE_NO_ERROR && static_size > 0) {
    const unsigned char zero = 0;
    // A single zero at heap_start - 1 makes the file reach the heap start, so the static area
    // reads as zeros.
    r = Write(&zero, 1, heap_start - 1);
  }
  if (r != gxDBASE_NO_ERROR) {
    // The system error is saved before ReleaseFile and set again together with r.
    const int system_error = system_error_;
    ReleaseFile();
    return SetDatabaseError(r, system_error);
  }
  ResetDatabaseError();
  NoteOpenedFile();
  return gxDBASE_NO_ERROR;
}

// Reads at most 64 bytes from offset 0 and needs at least 40. Returns 1 when the signature lies at
// offset 32 and the bytes describe a heap whose first block ends at the end of file or is followed
// by a check word. Returns 2 when only the first 7 signature bytes match at offset 32, or at 16
// without the full signature. Returns 0 otherwise, including when the full signature at 32 fails
// the structure checks.
int gxDatabase::CheckLayout() {
  unsigned char b[64] = {};
  std::size_t n = gxFileReadAt(file_, b, sizeof(b), 0);
  if (n < 40) return 0;
  if (std::memcmp(b + 32, gxSignature, gxSignatureLength) == 0) {
    std::int64_t heap_start = static_cast<std::int64_t>(GetLE64(b + 16));
    std::int64_t eof = static_cast<std::int64_t>(GetLE64(b + 8));
    // Here 16 is the smallest block length accepted; the heap start must leave room for it before
    // the end of file.
    if (heap_start <= 0 || eof < 16 || heap_start > eof - 16) return 0;
    unsigned char blk[16];
    if (gxFileReadAt(file_, blk, sizeof(blk), static_cast<std::uint64_t>(heap_start)) != sizeof(blk)) {
      return 0;
    }
    if (GetLE32(blk) != gxCheckWordValue) return 0;
    if (GetLE32(blk + 4) != 0) return 0;
    std::int64_t length = static_cast<std::int64_t>(GetLE64(blk + 8));
    // The subtraction form keeps heap_start + length from overflowing.
    if (length < 16 || length > eof || heap_start > eof - length) return 0;
    if (heap_start + length == eof) return 1;
    unsigned char next[4];
    if (gxFileReadAt(file_, next, sizeof(next), static_cast<std::uint64_t>(heap_start + length)) ==
            sizeof(next) &&
        GetLE32(next) == gxCheckWordValue) {
      return 1;
    }
    return 0;
  }
  if (std::memcmp(b + 32, gxSignature, 7) == 0) return 2;
  if (std::memcmp(b + 16, gxSignature, 7) == 0 &&
      std::memcmp(b + 16, gxSignature, gxSignatureLength) != 0) {
    return 2;
  }
  return 0;
}

// Open closes any open file first and fails with Close's result if that fails.
int gxDatabase::Open(const char* name, int writable) {
  int r = Close();
  if (r != gxDBASE_NO_ERROR) return r;
  if (name == nullptr || name[0] == 0 || std::strlen(name) > gxMaxNameLength) {
    return SetDatabaseError(gxDBASE_FILE_OPEN_ERROR);
  }
  // Reached through its folder, the name's last step never followed: a
  // symbolic link (ELOOP), a folder (EISDIR) or anything else but a
  // regular file (ENXIO) at the name is refused for what it is, and never
  // opened or waited on.
  gxFolder folder;
  std::string leaf;
  gxFd fd;
  // The file is opened relative to its folder. OpenRegularFile gets writable as a flag and reports
  // a cause number, with 0 meaning success.
  int cause = folder.OpenFolderOf(name, leaf);
  if (cause == 0) cause = folder.OpenRegularFile(leaf, writable != 0, fd);
  if (cause == ELOOP || cause == EISDIR || cause == ENXIO) {
    return SetDatabaseError(gxDBASE_ACCESS_VIOLATION, cause);
  }
  if (cause != 0) return SetDatabaseError(gxDBASE_FILE_OPEN_ERROR, cause);
  if (require_private_) {
    // Written, the file must be this user's and closed to others' writes;
    // read only, it may be another user's (a database someone else keeps
    // or sent), but not one that anyone may write meanwhile. The cause
    // tells which held: EPERM another user's, EACCES writable by others.
    struct stat st;
    // For example, a file with mode 0664 opened for writing is refused with EACCES because of
    // group write; read only, the same file passes, and only the others-write bit refuses it.
    int refusal = 0;
    if (::fstat(fd.Get(), &st) != 0) {
      refusal = errno;
    } else if (writable && st.st_uid != ::geteuid()) {
      refusal = EPERM;
    } else if ((st.st_mode & (writable ? (S_IWGRP | S_IWOTH) : S_IWOTH)) != 0) {
      refusal = EACCES;
    }
    if (refusal != 0) return SetDatabaseError(gxDBASE_ACCESS_VIOLATION, refusal);
  }
  // file_ is made from a duplicate of the checked descriptor, so the later checks and reads work
  // on the same file that passed the ownership and mode tests.
  file_ = gxFileDuplicate(fd.Get());
  if (file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_OPEN_ERROR, errno);
  return OpenOpenedFile(name, writable);
}

// The name here is only recorded and never opened; no folder or ownership checks are made, and the
// caller's descriptor is duplicated, not taken over.
int gxDatabase::OpenOn(int fd, const char* name, int writable) {
  int r = Close();
  if (r != gxDBASE_NO_ERROR) return r;
  if (name == nullptr || name[0] == 0 || std::strlen(name) > gxMaxNameLength) {
    return SetDatabaseError(gxDBASE_FILE_OPEN_ERROR);
  }
  file_ = gxFileDuplicate(fd);
  if (file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_OPEN_ERROR, errno);
  return OpenOpenedFile(name, writable);
}

// The open flags are set before CheckLayout and the header read so ReleaseFile can undo them on
// refusal.
int gxDatabase::OpenOpenedFile(const char* name, int writable) {
  is_open_ = is_ready_ = is_readable_ = true;
  is_writable_ = writable != 0;
  std::memcpy(name_, name, std::strlen(name) + 1);

  // Layout 1 is reported as a foreign layout and 2 as another engine; either way the file is
  // released.
  int layout = CheckLayout();
  if (layout != 0) {
    ReleaseFile();
    return SetDatabaseError(layout == 1 ? gxDBASE_FOREIGN_LAYOUT : gxDBASE_OTHER_ENGINE);
  }

  // A file too short for a header reads as zeros and fails the signature.
  gxFileHeader h{};
  // Read directly from the file, since no cache exists yet. A short file leaves the zeroed header,
  // so it fails the signature test as the wrong file type rather than as a read error.
  gxFileReadAt(file_, &h, sizeof(h), gxFileHeaderOffset);
  if (gxFileError(file_) != 0) {
    // The disk failed: that says nothing of what the file is.
    const int system_error = gxFileError(file_);
    ReleaseFile();
    return SetDatabaseError(gxDBASE_FILE_READ_ERROR, system_error);
  }
  if (std::memcmp(h.signature, gxSignature, gxSignatureLength) != 0) {
    ReleaseFile();
    return SetDatabaseError(gxDBASE_WRONG_FILE_TYPE);
  }
  header_ = h;
  revision_ = h.signature[gxSignatureLength];
  counts_ = gxBlockCountHeader{};
  // A count header that cannot be read stays zeroed; no error is raised for it.
  if (HasCountHeader()) {
    gxFileReadAt(file_, &counts_, sizeof(counts_), gxCountHeaderOffset);
  }
  ResetDatabaseError();

  // When the file is longer than the header says, keep_end_ records the excess in past_end_, which
  // CutPastEnd removes before the next append or cache. Otherwise the end of file is moved up to
  // the real size: header eof 1000 and size 1200 give past_end_ 200 in the first case, eof 1200 in
  // the second.
  std::int64_t size = PhysicalSize();
  past_end_ = 0;
  if (size > header_.end_of_file.Get() && keep_end_ && header_.end_of_file.Get() >= 0) {
    past_end_ = size - header_.end_of_file.Get();
  } else if (size > header_.end_of_file.Get()) {
    header_.end_of_file = size;
    Flush();  // writes only when the file is writable
  }
  ForgetBlockStarts();
  NoteOpenedFile();
  return gxDBASE_NO_ERROR;
}

// Committed pages are written back before the cache is dropped; a write-back failure is returned,
// but the cache is dropped anyway.
int gxDatabase::DeleteCache() {
  if (!cache_) return gxDBASE_NO_ERROR;
  LeaveJournal();
  int r = gxDBASE_NO_ERROR;
  if (cache_->CommittedCount() > 0 && cache_->WriteBack() != 0) r = gxDBASE_FILE_WRITE_ERROR;
  cache_.reset();
  return r;
}

// Close is called first by Create, Open and OpenOn, so it must succeed even on an object that was
// never opened.
int gxDatabase::Close() {
  int result = gxDBASE_NO_ERROR;
  int system_error = 0;
  if (is_open_ && is_ready_ && file_ != nullptr) {
    LeaveJournal();
    if (cache_ && cache_->InTransaction()) {
      // An unfinished transaction is dropped: the file and the header go
      // back to their state before it.
      cache_->Rollback();
      // The rollback changes file bytes without going through Write, so the count is bumped here
      // directly; the header is read again to match the restored file.
      ++write_count_;
      ReadFileHeader();
    }
    // The count header is compared and written only when the file-header write returned 0.
    if (is_writable_ && WriteUnlessSame(&header_, sizeof(header_), gxFileHeaderOffset) == 0 &&
        HasCountHeader()) {
      WriteUnlessSame(&counts_, sizeof(counts_), gxCountHeaderOffset);
    }
    result = DeleteCache();
    // The file's error is taken before the file is closed, while it can still be asked.
    system_error = result != gxDBASE_NO_ERROR ? gxFileError(file_) : 0;
    if (gxFileClose(file_) != 0) return SetDatabaseError(gxDBASE_FILE_CLOSE_ERROR, errno);
  }
  cache_.reset();
  file_ = nullptr;
  is_open_ = is_ready_ = is_readable_ = is_writable_ = false;
  std::memcpy(name_, gxClosedName, sizeof(gxClosedName));
  ForgetOpenedFile();
  past_end_ = 0;
  ForgetBlockStarts();
  SetDatabaseError(result, system_error);
  return result;
}

// The header is always written first, even inside a transaction, where it lands in the cache.
int gxDatabase::Flush() {
  if (!is_open_ || !is_ready_ || file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (!is_writable_) return gxDBASE_NO_ERROR;
  int r = WriteFileHeader();
  if (r != gxDBASE_NO_ERROR) return r;
  // Inside a transaction nothing of it is in the file yet: its commit
  // flushes the journal, and a checkpoint the file.
  if (cache_ && cache_->InTransaction()) return gxDBASE_NO_ERROR;
  if (cache_ && cache_->CommittedCount() > 0 && cache_->WriteBack() != 0) {
    return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  }
  if (gxFileFlush(file_) != 0) return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  return gxDBASE_NO_ERROR;
}

// Flushes the file only: no header write and no cache write-back, and it works on a file that is
// open but not ready.
int gxDatabase::SyncFile() {
  if (!is_open_ || file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (gxFileFlush(file_) != 0) return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  return gxDBASE_NO_ERROR;
}

// A message with a system cause is built into error_message_ and returned from there, so the
// pointer stays valid until the next call.
const char* gxDatabase::ErrorMessage() const {
  if (system_error_ == 0) return gxDatabaseExceptionMessage(last_error_);
  error_message_ = gxWithIoCause(gxDatabaseExceptionMessage(last_error_), system_error_);
  return error_message_.c_str();
}

bool gxDatabase::Exists(const char* name) { return name != nullptr && gxFileExists(name) == 1; }

std::int64_t gxDatabase::FileSize(const char* name) {
  return name == nullptr ? -1 : gxFileSizeByName(name);
}

// ---------------------------------------------------------------------------
// Page cache

int gxDatabase::CutPastEnd() {
  // Cuts the file back to the header's end of file. Nothing is done with a cache attached, since
  // the cache then owns the file's size.
  if (past_end_ == 0 || !is_writable_ || file_ == nullptr || cache_) return gxDBASE_NO_ERROR;
  const std::int64_t end = header_.end_of_file.Get();
  if (end < 0 || gxFileSetSize(file_, static_cast<std::uint64_t>(end)) != 0) {
    return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  }
  past_end_ = 0;
  return gxDBASE_NO_ERROR;
}

// Cannot start inside a transaction. A previous cache is written back and the bytes past the end
// are cut before the new cache takes its size from the file.
int gxDatabase::AttachPageCache(std::uint64_t cache_bytes) {
  if (!is_open_ || !is_ready_ || file_ == nullptr) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (cache_ && cache_->InTransaction()) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  if (DeleteCache() != gxDBASE_NO_ERROR) return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR);
  // CutPastEnd already set the error slot; its code is returned as set.
  if (CutPastEnd() != gxDBASE_NO_ERROR) return last_error_;
  std::int64_t size = gxFileSeek(file_, 0, gxSeekEnd);
  if (size < 0) return SetDatabaseError(gxDBASE_FILE_SEEK_ERROR);
  gxFileSeek(file_, 0, gxSeekStart);
  // The cache gets the file size measured just now, after the cut; the file position was reset to
  // 0 first.
  cache_.reset(new (std::nothrow) gxPageCache(file_, static_cast<std::uint64_t>(size), cache_bytes));
  if (!cache_) return SetDatabaseError(gxDBASE_MEM_ALLOC_ERROR);
  return gxDBASE_NO_ERROR;
}

// Unlike DeleteCache, a failed write-back keeps the cache, so its pages are not lost.
int gxDatabase::ReleasePageCache() {
  if (!cache_) return gxDBASE_NO_ERROR;
  if (cache_->InTransaction()) return SetDatabaseError(gxDBASE_FILE_NOT_READY);
  LeaveJournal();
  if (cache_->CommittedCount() > 0 && cache_->WriteBack() != 0) {
    return SetDatabaseError(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  }
  cache_.reset();
  return gxDBASE_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Allocation and the free list

void gxDatabase::AbandonFreeList() {
  // A free space of -1 marks the list as abandoned: FirstFit then finds nothing, so allocations
  // append, and MarkFree no longer links blocks into it.
  header_.free_space = -1;
  if (is_writable_) WriteFileHeader();
  SetDatabaseError(gxDBASE_BAD_FREE_SPACE);
}

// First fit over the free list for a block of total bytes. The block
// address, 0 when none fits (or the list is damaged and was abandoned), -1
// after a failed write.
std::int64_t gxDatabase::FirstFit(std::uint32_t total) {
  // A block fits when its length equals the request exactly or exceeds it by more than the
  // overhead, so a split tail can still hold a block. For example, with overhead 20 and a request
  // of 120, a block of 130 is passed over and one of 141 splits into 120 and a tail of 21 at cur +
  // 120.
  if (header_.free_space == -1) return 0;
  const std::int64_t t = total;
  const std::int64_t overhead = BlockOverhead();
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t limit = WalkLimit();
  const std::int64_t min_header = static_cast<std::int64_t>(sizeof(gxBlockHeader));

  std::int64_t prev = 0;
  gxBlockHeader prev_header{};
  std::int64_t cur = header_.free_space.Get();
  ChainLoopGuard guard;
  while (cur != 0) {
    gxBlockHeader h{};
    // Every block of the list lies inside the heap, is a free block whose
    // whole length lies inside the file, and is met only once.
    bool sound = cur >= heap_start && heap_start > 0 && cur <= limit - min_header &&
                 guard.Step(cur) && ReadBlockHeader(cur, h) == gxDBASE_NO_ERROR &&
                 IsValidBlockHeader(h, BlockHeaderSize()) && IsFreeStatus(h) &&
                 h.next_deleted != cur &&
                 static_cast<std::int64_t>(h.block_length.Get()) <= limit - cur;
    if (!sound) {
      AbandonFreeList();
      return 0;
    }
    const std::int64_t length = h.block_length.Get();
    const std::int64_t next = h.next_deleted.Get();
    if (length == t || length > t + overhead) {
      // Free blocks and the list are not sealed by anything: an entry forged
      // inside another block would hand out bytes of a live record.
      if (!IsRealFreeBlock(cur, length, limit)) {
        AbandonFreeList();
        return 0;
      }
      // The taken block leaves the deleted or removed count it was in.
      if (StatusChar(h) == gxDeletedBlock) {
        if (counts_.deleted > 0) counts_.deleted--;
      } else if (counts_.removed > 0) {
        counts_.removed--;
      }
      std::int64_t successor = next;
      if (length != t) {
        // Split: the tail becomes a removed block in this block's place.
        gxBlockHeader tail{};
        tail.check_word = gxCheckWordValue;
        tail.block_length = static_cast<std::uint32_t>(length - t);
        tail.status = static_cast<std::uint32_t>(gxRemovedBlock);
        tail.next_deleted = next;
        // The tail is a new block, so it counts as allocated and also as removed; it takes the
        // taken block's place in the list, keeping the list's order.
        counts_.allocated++;
        counts_.removed++;
        successor = cur + t;
        // The walk may already hold block starts that the failed write left wrong, so it is
        // dropped.
        if (WriteBlockHeader(successor, tail) != gxDBASE_NO_ERROR) {
          ForgetBlockStarts();
          return -1;
        }
        NoteSplit(cur, successor);
      }
      // At the head, the file header holds the link, and WriteFileHeader also writes the counts.
      // Further down, the previous block's header holds the link, and the counts are written
      // separately.
      if (prev == 0) {
        header_.free_space = successor;
        if (WriteFileHeader() != gxDBASE_NO_ERROR) return -1;
      } else {
        prev_header.next_deleted = successor;
        if (WriteBlockHeader(prev, prev_header) != gxDBASE_NO_ERROR) return -1;
        if (WriteCountHeader() != gxDBASE_NO_ERROR) return -1;
      }
      // Returns the block address; Alloc writes the block's header and adds the header size.
      return cur;
    }
    prev = cur;
    prev_header = h;
    cur = next;
  }
  return 0;
}

// The block must be one that a walk by lengths from the heap start reaches, and the next block of
// that walk must start at its end. If it is the last block of the walk, its end must be both where
// the walk stopped and the header's end of file. A list entry pointing into the middle of another
// block fails both checks.
bool gxDatabase::IsRealFreeBlock(std::int64_t block, std::int64_t length, std::int64_t limit) {
  const std::int64_t header_size = BlockHeaderSize();
  const std::int64_t heap_start = header_.heap_start.Get();
  if (heap_start <= 0 || block < heap_start || length < header_size || length > limit - block) {
    return false;
  }
  const std::int64_t end = block + length;
  // The walk is taken past the block's end so that the block after it, if any, is recorded as
  // well.
  WalkBlocksPast(end);
  // The walk by block lengths from the heap start met the block ...
  const auto at = std::lower_bound(block_starts_.begin(), block_starts_.end(), block);
  if (at == block_starts_.end() || *at != block) return false;
  // ... and next a block that starts where this one ends, or this one ends
  // the heap.
  const auto next = at + 1;
  if (next != block_starts_.end()) return *next == end;
  return end == walked_to_ && end == header_.end_of_file.Get();
}

// Extends the walk until it passes address, keeping block_starts_ ascending and walked_to_ at the
// first block not yet walked. An invalid header sets walk_blocked_, which stops all later walks
// until ForgetBlockStarts. A read failure only ends this call, and its error is cleared.
void gxDatabase::WalkBlocksPast(std::int64_t address) {
  if (!is_open_ || !is_ready_ || walk_blocked_) return;
  const std::int64_t header_size = BlockHeaderSize();
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t limit = WalkLimit();
  if (heap_start <= 0) return;
  if (walked_to_ == 0) walked_to_ = heap_start;
  // Headers are read from runs of the file, a run at a time.
  std::vector<unsigned char> run;
  std::int64_t run_start = 0;
  std::int64_t run_end = 0;
  std::int64_t c = walked_to_;
  while (c <= address && c <= limit - header_size) {
    // A new run is read at c when the next header does not fit in the current run, so no header is
    // split between reads.
    if (c < run_start || c + header_size > run_end) {
      const std::int64_t want = std::min<std::int64_t>(limit - c, kScanChunk);
      run.resize(static_cast<std::size_t>(want));
      if (ReadThrough(run.data(), run.size(), c) != gxDBASE_NO_ERROR) {
        ResetDatabaseError();
        break;
      }
      run_start = c;
      run_end = c + want;
    }
    gxBlockHeader h;
    std::memcpy(&h, run.data() + (c - run_start), sizeof(h));
    const std::int64_t step = h.block_length.Get();
    if (!IsValidBlockHeader(h, header_size) || step < header_size || step > limit - c) {
      walk_blocked_ = true;
      break;
    }
    block_starts_.push_back(c);
    c += step;
  }
  walked_to_ = c;
}

// Lets a reader that meets the block exactly at the walk's front extend the walk without reading
// it again. Any other address is ignored so the list stays gap-free.
void gxDatabase::NoteWalkedBlock(std::int64_t address, const gxBlockHeader& header) {
  if (!is_open_ || walk_blocked_) return;
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t expected = walked_to_ == 0 ? heap_start : walked_to_;
  if (heap_start <= 0 || address != expected) return;
  const std::int64_t step = header.block_length.Get();
  if (!IsValidBlockHeader(header, BlockHeaderSize()) || step < BlockHeaderSize() ||
      step > WalkLimit() - address) {
    return;
  }
  block_starts_.push_back(address);
  walked_to_ = address + step;
}

// Must follow anything that may move block boundaries behind the walk's back, such as reading the
// header anew, a rollback, a failed block write or a release.
void gxDatabase::ForgetBlockStarts() {
  block_starts_.clear();
  walked_to_ = 0;
  walk_blocked_ = false;
}

// The tail is inserted right after its block, keeping the starts ascending. If the block was never
// walked, the whole walk is dropped and built again when next needed.
void gxDatabase::NoteSplit(std::int64_t block, std::int64_t tail) {
  const auto at = std::lower_bound(block_starts_.begin(), block_starts_.end(), block);
  if (at == block_starts_.end() || *at != block) {
    ForgetBlockStarts();
    return;
  }
  block_starts_.insert(at + 1, tail);
}

// An empty heap passes. Otherwise the first block must lie inside the walk limit with a valid
// header and a length that fits.
bool gxDatabase::FirstHeapBlockValid() {
  const std::int64_t heap_start = header_.heap_start.Get();
  if (heap_start >= header_.end_of_file.Get()) return true;  // an empty heap
  const std::int64_t header_size = BlockHeaderSize();
  gxBlockHeader h{};
  return heap_start > 0 && heap_start <= WalkLimit() - header_size &&
         ReadBlockHeader(heap_start, h) == gxDBASE_NO_ERROR && IsValidBlockHeader(h, header_size) &&
         static_cast<std::int64_t>(h.block_length.Get()) <= WalkLimit() - heap_start;
}

// Returns the data address, which is the block address plus the header size, or 0 with the error
// slot set. For example, kind C with overhead 36 and bytes 100 needs 136; appended at end of file
// 5000, the block spans 5000 to 5136 and 5032 is returned.
std::int64_t gxDatabase::Alloc(std::uint32_t bytes) {
  ResetDatabaseError();
  if (!is_open_ || !is_ready_ || !is_writable_ || file_ == nullptr) {
    SetDatabaseError(gxDBASE_FILE_NOT_WRITEABLE);
    return 0;
  }
  // The block length is stored in 32 bits, so a request whose total passes UINT32_MAX is refused.
  const std::uint64_t total64 = static_cast<std::uint64_t>(bytes) + static_cast<std::uint64_t>(BlockOverhead());
  if (total64 > UINT32_MAX) {
    SetDatabaseError(gxDBASE_BLOCK_ALLOC_ERROR);
    return 0;
  }
  const std::uint32_t total = static_cast<std::uint32_t>(total64);
  // An append goes where the database ends: what another program added
  // past it goes first.
  if (CutPastEnd() != gxDBASE_NO_ERROR) return 0;
  // A heap whose first block is damaged is no heap this engine may add to:
  // its own writes would only bury the damage further.
  if (!FirstHeapBlockValid()) {
    SetDatabaseError(gxDBASE_FILE_CORRUPT);
    return 0;
  }

  std::int64_t address = 0;
  if (header_.free_space != 0) {
    address = FirstFit(total);
    // -1 from FirstFit is a failed write, which aborts; 0 means nothing fit and falls through to
    // an append.
    if (address < 0) return 0;
  }
  bool appended = false;
  if (address == 0) {
    appended = true;
    address = header_.end_of_file.Get();
    // Appending below the heap start would overwrite the static area; an end
    // of file past the real end of the file is a damaged header, and
    // appending there would leave a hole that every later walk of the heap
    // has to read through.
    if (address < header_.heap_start.Get() || header_.heap_start < StaticAreaStart() ||
        address > kInt64Max - static_cast<std::int64_t>(total) || address > PhysicalSize()) {
      SetDatabaseError(gxDBASE_FILE_CORRUPT);
      return 0;
    }
    // The append zeroes the whole block before its header is written, so the file reaches the new
    // end of file first.
    if (WriteZeros(total, address) != gxDBASE_NO_ERROR) {
      ForgetBlockStarts();
      return 0;
    }
    header_.end_of_file = address + static_cast<std::int64_t>(total);
    counts_.allocated++;
    header_.highest_block = address;
  }

  // Holds 32 zeroed bytes, the largest header size, so writing BlockHeaderSize() bytes from it
  // never reads past its end.
  unsigned char raw[32] = {};
  gxBlockHeader h{};
  h.check_word = gxCheckWordValue;
  h.block_length = total;
  h.status = static_cast<std::uint32_t>(gxNormalBlock);
  h.next_deleted = 0;
  std::memcpy(raw, &h, sizeof(h));
  if (Write(raw, static_cast<std::size_t>(BlockHeaderSize()), address) != gxDBASE_NO_ERROR) {
    ForgetBlockStarts();
    return 0;
  }
  // A block added at the end of the heap, where the walk stands, is the
  // walk's next block. (One added past the walk is met by it later.)
  const std::int64_t walk_at = walked_to_ == 0 ? header_.heap_start.Get() : walked_to_;
  if (appended && !walk_blocked_ && walk_at == address) {
    block_starts_.push_back(address);
    walked_to_ = address + static_cast<std::int64_t>(total);
  }

  if (header_.highest_block < address) header_.highest_block = address;
  if (WriteFileHeader() != gxDBASE_NO_ERROR) return 0;
  return address + BlockHeaderSize();
}

// Validates that the data address points into the heap at a block with a valid header, then pushes
// that block onto the free-list head with the given status byte. Returns 1 when freed. A status
// other than normal returns 0 with no error, so freeing twice is told apart from a failure only by
// the error slot.
int gxDatabase::MarkFree(std::int64_t data_address, char status) {
  // A result of 0 is told apart by the error slot: 0 = the block was not in
  // use, anything else = the reason.
  ResetDatabaseError();
  if (!is_open_ || !is_ready_ || file_ == nullptr) {
    SetDatabaseError(gxDBASE_FILE_NOT_READY);
    return 0;
  }
  const std::int64_t header_size = BlockHeaderSize();
  const std::int64_t limit = WalkLimit();
  const std::int64_t heap_start = header_.heap_start.Get();
  // Only a block inside the heap can be freed.
  if (data_address < header_size || heap_start <= 0 ||
      data_address - header_size < heap_start ||
      data_address - header_size > limit - static_cast<std::int64_t>(sizeof(gxBlockHeader))) {
    SetDatabaseError(gxDBASE_SYNC_ERROR);
    return 0;
  }
  const std::int64_t block = data_address - header_size;
  gxBlockHeader h{};
  if (ReadBlockHeader(block, h) != gxDBASE_NO_ERROR) return 0;
  if (!IsValidBlockHeader(h, header_size) ||
      static_cast<std::int64_t>(h.block_length.Get()) > limit - block) {
    SetDatabaseError(gxDBASE_SYNC_ERROR);
    return 0;
  }
  // The whole status word must equal the normal value, so a block already deleted, removed or of
  // another kind is left alone.
  if (h.status != static_cast<std::uint32_t>(gxNormalBlock)) return 0;  // not in use
  if (!is_writable_) {
    SetDatabaseError(gxDBASE_FILE_NOT_WRITEABLE);
    return 0;
  }

  if (status == gxDeletedBlock) {
    counts_.deleted++;
  } else {
    counts_.removed++;
  }
  // Only the low status byte is replaced; the higher bytes of the word are kept.
  h.status = (h.status.Get() & ~0xFFu) | static_cast<unsigned char>(status);
  h.next_deleted = header_.free_space;
  if (WriteBlockHeader(block, h) != gxDBASE_NO_ERROR) return 0;
  // With an abandoned list the block still gets -1 as its link, but the head is not moved; only
  // the counts are written.
  if (header_.free_space != -1) {
    header_.free_space = block;
    if (WriteFileHeader() != gxDBASE_NO_ERROR) return 0;
  } else if (WriteCountHeader() != gxDBASE_NO_ERROR) {
    return 0;
  }
  return 1;
}

int gxDatabase::DeleteBlock(std::int64_t data_address) { return MarkFree(data_address, gxDeletedBlock); }

int gxDatabase::RemoveBlock(std::int64_t data_address) { return MarkFree(data_address, gxRemovedBlock); }

// ---------------------------------------------------------------------------
// Walks over the heap

std::int64_t gxDatabase::NextWrittenOffset(std::int64_t offset) const {
  // Returns where written data resumes at or after offset. Negative offsets and a closed file give
  // the offset back unchanged.
  if (offset < 0 || file_ == nullptr) return offset;
  // Pinned or spilled cache pages may hold bytes the file does not have yet, so no hole is skipped
  // then.
  if (cache_ && (cache_->PinnedCount() != 0 || cache_->SpilledCount() != 0)) return offset;
  return gxFileNextData(file_, static_cast<std::uint64_t>(offset));
}

// Searches byte by byte from from for a valid block header that fits before limit. Returns its
// address, or 0 when none is found or a read fails; 0 cannot be a block, since the heap starts
// after the headers.
std::int64_t gxDatabase::ScanForBlock(std::int64_t from, std::int64_t limit) {
  const std::int64_t header_size = BlockHeaderSize();
  const std::int64_t min_header = static_cast<std::int64_t>(sizeof(gxBlockHeader));
  if (from < 0) return 0;
  std::vector<unsigned char> buf;
  std::int64_t c = from;
  while (c <= limit - header_size) {
    // A hole of a sparse file reads as zeros, and a block header starts
    // with its check word: the search goes on where written bytes begin
    // (read from the file itself only: a page cache may hold pages there).
    if (!cache_) {
      const std::int64_t data = gxFileNextData(file_, static_cast<std::uint64_t>(c));
      if (data < 0) return 0;
      if (data > c) {
        c = data;
        continue;
      }
    }
    const std::int64_t avail = limit - c;
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(avail, kScanChunk));
    if (buf.size() < want) buf.resize(want);
    if (Read(buf.data(), want, c) != gxDBASE_NO_ERROR) return 0;
    // last keeps every copied header inside the buffer and every candidate's header before limit.
    // Advancing by last + 1 makes the next chunk start at the first offset not yet tried.
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(want) - min_header,
                                                     avail - header_size);
    for (std::int64_t i = 0; i <= last; ++i) {
      gxBlockHeader h;
      std::memcpy(&h, buf.data() + i, sizeof(h));
      if (IsValidBlockHeader(h, header_size)) return c + i;
    }
    c += last + 1;
  }
  return 0;
}

std::int64_t gxDatabase::FindNextBlock(std::int64_t address) {
  if (!is_open_ || !is_ready_) {
    SetDatabaseError(gxDBASE_FILE_NOT_READY);
    return 0;
  }
  RefreshFileHeader();
  const std::int64_t eof = header_.end_of_file.Get();
  const std::int64_t heap_start = header_.heap_start.Get();
  if (heap_start == eof) return 0;
  // Address 0 means the heap start. The search includes start itself, so passing a block's own
  // address returns that block.
  const std::int64_t start = address == 0 ? heap_start : address;
  if (start < 0 || start >= eof) return 0;
  return ScanForBlock(start, WalkLimit());
}

// An upper bound used to reject stored counts: for example, 1000 heap bytes with 20-byte headers
// can hold at most 50 blocks.
std::int64_t gxDatabase::BlocksTheHeapCanHold() {
  const std::int64_t heap = WalkLimit() - header_.heap_start.Get();
  return heap > 0 && header_.heap_start.Get() > 0 ? heap / BlockHeaderSize() : 0;
}

// A stored count between 0 and that bound is returned as is. Otherwise corruption is flagged and
// the blocks are counted by a walk.
std::int64_t gxDatabase::CountBlocks() {
  if (!is_open_ || !is_ready_) {
    SetDatabaseError(gxDBASE_FILE_NOT_READY);
    return 0;
  }
  RefreshFileHeader();
  const std::int64_t header_size = BlockHeaderSize();
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t limit = WalkLimit();
  // The stored count lies outside any MAC: one the heap cannot hold (more
  // block headers than fit, or negative) is counted again by the walk.
  if (HasCountHeader()) {
    const std::int64_t stored = counts_.allocated.Get();
    if (stored >= 0 && stored <= BlocksTheHeapCanHold()) return stored;
    SetDatabaseError(gxDBASE_FILE_CORRUPT);
  }

  if (heap_start <= 0 || heap_start >= header_.end_of_file.Get()) return 0;
  std::int64_t count = 0;
  std::int64_t c = ScanForBlock(heap_start, limit);
  while (c != 0 && c <= limit - header_size) {
    gxBlockHeader h{};
    if (ReadBlockHeader(c, h) != gxDBASE_NO_ERROR) break;
    const std::int64_t length = h.block_length.Get();
    if (IsValidBlockHeader(h, header_size) && length <= limit - c) {
      ++count;
      // The walk ends at a block that reaches the limit; a zero length would not advance c, so it
      // also ends it.
      if (length <= 0 || c + length >= limit) break;
      c += length;
    } else {
      SetDatabaseError(gxDBASE_BAD_BLOCK_FOUND);
      // After a bad header the walk resumes at the next valid header found from one byte further,
      // and the bad-block error stays set.
      c = ScanForBlock(c + 1, limit);
    }
  }
  return count;
}

// Returns deleted plus removed blocks, or -1 when the counts or the list are damaged. The outputs
// are filled on every path through give, with whatever was counted so far.
std::int64_t gxDatabase::DeletedBlocks(std::int64_t* deleted, std::int64_t* removed) {
  std::int64_t nd = 0;
  std::int64_t nr = 0;
  auto give = [&](std::int64_t result) {
    if (deleted != nullptr) *deleted = nd;
    if (removed != nullptr) *removed = nr;
    return result;
  };
  if (!is_open_ || !is_ready_) {
    SetDatabaseError(gxDBASE_FILE_NOT_READY);
    return give(0);
  }
  RefreshFileHeader();
  if (HasCountHeader()) {
    nd = counts_.deleted.Get();
    nr = counts_.removed.Get();
    // Stored counts no file can hold (negative, a sum past 2^63, more
    // blocks than the heap holds) are a damaged count header.
    if (nd < 0 || nr < 0 || nd > kInt64Max - nr || nd + nr > BlocksTheHeapCanHold()) {
      SetDatabaseError(gxDBASE_FILE_CORRUPT);
      return give(-1);
    }
    return give(nd + nr);
  }
  std::int64_t cur = header_.free_space.Get();
  if (cur == -1) {
    SetDatabaseError(gxDBASE_BAD_FREE_SPACE);
    return give(-1);
  }
  const std::int64_t heap_start = header_.heap_start.Get();
  const std::int64_t limit = WalkLimit();
  const std::int64_t min_header = static_cast<std::int64_t>(sizeof(gxBlockHeader));
  ChainLoopGuard guard;
  while (cur != 0) {
    if (cur < heap_start || heap_start <= 0 || cur > limit - min_header || !guard.Step(cur)) {
      AbandonFreeList();
      return give(-1);
    }
    gxBlockHeader h{};
    // A read failure ends the count early with the partial total, leaving the list as it is.
    if (ReadBlockHeader(cur, h) != gxDBASE_NO_ERROR) return give(nd + nr);
    if (!IsValidBlockHeader(h, BlockHeaderSize())) {
      AbandonFreeList();
      return give(-1);
    }
    // A list entry that is not free, or that links to itself, abandons the list but returns 0
    // rather than -1.
    if (!IsFreeStatus(h) || h.next_deleted == cur) {
      AbandonFreeList();
      return give(0);
    }
    if (StatusChar(h) == gxDeletedBlock) {
      ++nd;
    } else {
      ++nr;
    }
    cur = h.next_deleted.Get();
  }
  return give(nd + nr);
}
