// Block database file: the storage engine under every database file.
//
// A gxDatabase file is a fixed file header, a static area whose size the
// creator chooses once (the caller's own bytes), and a heap of
// variable-length blocks, each behind a block header. Blocks are appended at
// the end of the file or reuse deleted blocks, which are chained into a
// last-in, first-out free list through their headers. The engine knows
// nothing of what blocks hold; it hands out addresses and moves bytes.
//
// On-disk format (every integer little-endian, written byte by byte):
//
//   offset  size  part
//   0       50    file header (all revisions)
//   50      12    lock header (revisions B, C, D, E)
//   62      24    count header (revisions D, E)
//   S       Z     static area, S = 50 (none, A), 62 (B, C) or 86 (D, E);
//                 Z chosen at creation, zero-filled when created
//   S + Z   ...   heap: blocks one after another up to the end of file
//
//   File header (gxFileHeader):
//     0   8  free-list head: address of the most recently freed block;
//            0 = empty list; -1 = the list was found damaged, no longer used
//     8   8  end of file: where the next appended block starts
//     16  8  heap start = S + Z
//     24  8  highest block: the largest block address ever handed out
//     32  10 signature "GXDBASE64" + revision letter (zero byte = none)
//     42  8  version: 4630
//
//   Lock header (gxFileLockHeader): three 32-bit words (protect, read lock,
//   write lock), written as zeros and never interpreted by the engine.
//
//   Count header (gxBlockCountHeader): three 64-bit counts: blocks
//   allocated (every heap block, in use or free), blocks deleted (status
//   "D"), blocks removed (status "R").
//
//   Block header (gxBlockHeader), at the block address:
//     0   4  check word 0xFEFE (bytes FE FE 00 00)
//     4   4  block length: the whole block, header and trailer included
//     8   4  status word: low byte the status character, other bytes 0
//            ("N" in use, "D" deleted, "R" removed; "B" and "V" + one of
//            A C D F K L R S W in the two low bytes are accepted as valid)
//     12  8  next free block, in a "D" or "R" block (0 ends the list)
//   Revisions C and D append 12 reserved zero bytes (header of 32 bytes).
//
//   revision  block header  added per allocation  unused trailer
//   none      20            20                    none
//   A, B      20            24                    4 bytes
//   C, D      32            36                    4 bytes
//   E         20            20                    none
//   Lower-case letters act like upper-case ones; any other letter like A.
//
// Addresses: a block's address is the offset of its header; callers get and
// give the data address, block address + block header size. -1 as an address
// argument means the current file position.
//
// A new file is created readable and writable by its owner only (0600).
//
// While a write-ahead journal holds the file, a gxPageCache is attached
// (AttachPageCache) and every transfer of the engine goes through it; without
// a cache the engine reads and writes the file directly.
//
// Free blocks and the free list are sealed by nothing, so a free block is
// reused only when it is a real block of the heap: one that the walk from
// the heap start by block lengths meets, followed by the next block met or
// the end of file. The engine keeps the addresses of the blocks that walk
// has met so far: it walks on only as far as a reuse needs (each part of
// the heap at most once), takes the blocks of a caller's walk over the
// whole heap (NoteWalkedBlock, as the database MAC's walk does), and keeps
// them up to date with its own allocations, so that a reuse costs a
// look-up, not a walk. It forgets them whenever the file may have changed
// behind it: a header read anew (a rolled-back transaction, see
// gxJournal::Rollback), a header changed on disk, a failed write.
//
// Errors: each operation returns 0 or a code of gx_database_errors.h, also
// kept as the last error (GetDatabaseError). Walks over the heap and the free
// list are bounded by the real size of the file and detect loops, so a
// damaged file gives an error code instead of an endless walk.
#ifndef TULMORA_STORAGE_GX_DATABASE_H
#define TULMORA_STORAGE_GX_DATABASE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "storage/le_int.h"
#include "storage/storage_constants.h"

struct gxFileHeader {
  LEInt64 free_space;     // free-list head
  LEInt64 end_of_file;
  LEInt64 heap_start;
  LEInt64 highest_block;
  char signature[10];     // "GXDBASE64" + revision letter
  LEInt64 version;
};
static_assert(sizeof(gxFileHeader) == 50, "gxFileHeader must be 50 packed bytes");

struct gxFileLockHeader {
  LEUInt32 protect;
  LEUInt32 read_lock;
  LEUInt32 write_lock;
};
static_assert(sizeof(gxFileLockHeader) == 12, "gxFileLockHeader must be 12 packed bytes");

struct gxBlockCountHeader {
  LEInt64 allocated;
  LEInt64 deleted;
  LEInt64 removed;
};
static_assert(sizeof(gxBlockCountHeader) == 24, "gxBlockCountHeader must be 24 packed bytes");

struct gxBlockHeader {
  LEUInt32 check_word;
  LEUInt32 block_length;
  LEUInt32 status;
  LEInt64 next_deleted;
};
static_assert(sizeof(gxBlockHeader) == 20, "gxBlockHeader must be 20 packed bytes");

inline constexpr std::int64_t gxFileHeaderOffset = 0;
inline constexpr std::int64_t gxLockHeaderOffset = 50;
inline constexpr std::int64_t gxCountHeaderOffset = 62;
inline constexpr char gxSignature[] = "GXDBASE64";  // nine characters
inline constexpr std::size_t gxSignatureLength = 9;
inline constexpr std::size_t gxMaxNameLength = 1023;
inline constexpr char gxClosedName[] = "closed.gxd";

// Block status characters.
inline constexpr char gxNormalBlock = 'N';
inline constexpr char gxDeletedBlock = 'D';
inline constexpr char gxRemovedBlock = 'R';
inline constexpr char gxBadBlock = 'B';

// Called after every successful write of the engine with the pointer given.
using gxDatabaseChangeCallback = void (*)(void*);

// What the name of an open file names now, compared with the file that was
// opened (gxDatabase::CompareWithName).
enum class gxFileAtName {
  kSame,       // the same file, at least as long as the engine wrote it
  kReplaced,   // the name now names another file (renamed over, copied
               // back), also one that has the inode number of the file
               // opened: the open file still holds what this program wrote
  kMissing,    // the name names no file any more (removed or renamed away)
  kShortened,  // the same file, now shorter than the engine wrote it
  kGrown,      // the same file, now longer than the engine wrote it
  kRewritten,  // the file at the name holds other bytes where the program
               // guards what it wrote, and so does the open file (another
               // program rewrote it in place; or, on a file system whose
               // open files read what their name names now, replaced it)
  kUnknown,    // the name cannot be looked at now (no permission on its
               // folder, a failing disk): nothing tells what it names
  kFolderMoved,  // the folder's path no longer leads to the folder the file
                 // was opened in (renamed away, another put in its place):
                 // the open file and its folder still hold what this
                 // program wrote, but nothing more goes through the name
};

class gxDatabase {
 public:
  gxDatabase();
  virtual ~gxDatabase();
  gxDatabase(const gxDatabase&) = delete;
  gxDatabase& operator=(const gxDatabase&) = delete;

  // Closes any open file, then creates the file (owner-only) with the
  // headers of the revision and a zero-filled static area of static_size
  // bytes. Revision: zero byte or space = none, "A" to "D" in either case,
  // anything else "E".
  virtual int Create(const char* name, std::int64_t static_size = 0, char revision = 'E');
  // Closes any open file, then opens an existing one read-only or for
  // reading and writing; checks its layout and signature. The name is
  // reached through its folder (storage/folder_entry.h) and only a regular
  // file is opened: a symbolic link at the name is never followed, nor a
  // named pipe waited on. After RequirePrivateFile(true) the file must
  // also be, opened for writing, one of this process's user that its group
  // and others cannot write; opened read only, one that others than its
  // owner's group cannot write (another user's is read as it is).
  // Otherwise 3 (access violation), its cause (SystemError) telling which
  // held: ELOOP a symbolic link, EISDIR a folder, ENXIO anything else but a
  // regular file, EPERM another user's, EACCES writable by others.
  virtual int Open(const char* name, int writable = 1);
  // Opens, as Open does, the file that is open on fd (one the folder module
  // opened and checked, storage/folder_entry.h) without opening any name:
  // the engine works through a duplicate of fd (gxFileDuplicate), so it is
  // the very file the caller checked; fd stays the caller's. name is the
  // file's path, for its messages and its identity.
  int OpenOn(int fd, const char* name, int writable);
  // Whether Open requires a private file (see Open); off by default.
  void RequirePrivateFile(bool on) { require_private_ = on; }
  // Whether Open keeps the header's end of file when the file is longer
  // (off by default: the field is raised to the file's length). Kept, the
  // bytes past it are no part of the file: walks, reads of the heap and
  // appends end or begin at the end of file, BytesPastEnd tells how many
  // there are, and before the engine first grows the heap (an append, or a
  // page cache attached for a transaction, whose size then starts at the
  // end of file) the file is cut back to its end of file, so that no later
  // change leaves them inside it. For files that others may append to
  // (a database in a shared or synced folder).
  void KeepEndOfFile(bool on) { keep_end_ = on; }
  // The bytes past the end of file that Open found and that are not cut
  // off yet; 0 when none.
  std::int64_t BytesPastEnd() const { return past_end_; }
  // Writes the file header when writable and it differs from the file's
  // (WriteUnlessSame), writes back and deletes the page cache, closes the
  // file. 18 when the system refuses to close (the object
  // then stays open).
  virtual int Close();
  // Writes the file and count headers, writes back committed cache pages
  // (outside a transaction) and flushes the file to the device. While the
  // page cache holds a transaction open the headers go into the cache and
  // nothing is flushed: the transaction's journal commit makes it durable.
  virtual int Flush();
  // Data address of a new block holding bytes bytes of data; 0 on failure
  // (24 not writable, 9 size too large, 19 end of file before the heap or
  // past the real end of the file, 29 write). A free block is reused by first fit: an exact fit, or a split
  // when the rest exceeds the per-allocation overhead (the rest becomes an
  // "R" block in its place on the list); otherwise the block is appended at
  // the end of file. A damaged free list (invalid or non-free block, a loop,
  // an address outside the heap, a length past the end) is abandoned: its
  // head becomes -1, the block is appended and the last error is 58.
  virtual std::int64_t Alloc(std::uint32_t bytes);

  // Put the block of a data address on the free list as "D" / "R" (last in,
  // first out; not linked once the head is -1). 1 when done; 0 when not,
  // with last error 0 when the block was not in use, 45 for an address that
  // is not a valid block inside the heap, 24 for a read-only file.
  int DeleteBlock(std::int64_t data_address);
  int RemoveBlock(std::int64_t data_address);

  // Transfers at an address (-1 = the current position); 0 or an error.
  int Read(void* buf, std::size_t bytes, std::int64_t address = -1);
  // As Read, but what it reads is not kept in the page cache (pages the
  // cache holds are still read from it): for walks that read each place
  // once.
  int ReadThrough(void* buf, std::size_t bytes, std::int64_t address);
  int Write(const void* buf, std::size_t bytes, std::int64_t address = -1);
  // Moves the position: origin 0 = start, 1 = current position. 0 or 28.
  int Seek(std::int64_t offset, int origin = 0);
  // Moves to the address (-1 = stay); the new position, -1 on failure.
  std::int64_t SeekTo(std::int64_t address);

  // Address of the first valid block at or after the address (0 = from the
  // heap start); 0 when there is none. The search ends at the end of file
  // or at the real end of the file, whichever comes first; the holes of a
  // sparse file (never written, all zeros) are passed over unread.
  std::int64_t FindNextBlock(std::int64_t address = 0);
  // Where written bytes begin at or after offset: a hole of a sparse file
  // (read as zeros) holds no block and is passed over. offset itself while
  // pages this program holds are not yet in the file, or the system cannot
  // tell; -1 when nothing is written from offset on.
  std::int64_t NextWrittenOffset(std::int64_t offset) const;
  // Number of heap blocks, free ones included: the stored count for D and E
  // when the heap can hold that many blocks, else a walk over the heap
  // (last error 61 when it met damaged blocks; 19 for a stored count the
  // heap cannot hold).
  std::int64_t CountBlocks();
  // Number of free blocks (deleted plus removed): the stored counts for D
  // and E, else a walk over the free list. A damaged list gives -1 (0 when
  // it reaches a block in use or one pointing to itself), is abandoned
  // (head -1) and leaves last error 58. Stored counts that are negative,
  // whose sum passes 2^63 - 1 or that count more blocks than the heap can
  // hold give -1 and last error 19. The outputs receive the two counts.
  std::int64_t DeletedBlocks(std::int64_t* deleted = nullptr, std::int64_t* removed = nullptr);

  // File header fields, after refreshing the header from the file.
  std::int64_t GetFreeSpace();
  std::int64_t GetEOF();
  std::int64_t GetHeapStart();
  std::int64_t GetHighestBlock();
  // 50, 62 or 86 by revision.
  std::int64_t StaticAreaStart() const;
  // Heap start minus static area start, after refreshing the header; -1
  // when the stored heap start lies before the static area (damaged).
  std::int64_t StaticAreaSize();
  // Whether the stored heap start lies inside the file: at or after the
  // static area start, and at or before both the end of file and the real
  // end of the file (every file the engine makes holds its whole static
  // area). 0, else 57 (bad heap start), also kept as the last error. Open
  // takes such a header as it is; a caller that reads the static area or
  // the heap of a file others may have made asks this first.
  int CheckHeapStart();
  // 20 or 32 by revision.
  std::int64_t BlockHeaderSize() const;
  // Bytes added to each allocation: 20, 24 or 36 by revision.
  std::int64_t BlockOverhead() const;
  // A new array holding "GXDBASE64" and a terminating zero.
  std::unique_ptr<char[]> GetSignature() const;

  // The lock header (revisions B to E); reading gives zeros and writing does
  // nothing for the other revisions.
  int ReadLockHeader(gxFileLockHeader& header);
  int WriteLockHeader(const gxFileLockHeader& header);

  // Re-reads the file header; when one of its four address fields differs
  // from the copy in memory, adopts it (and the count header). 1 when the
  // header had changed, 0 when not, -1 when it cannot be read (the read's
  // error is kept: a disk that fails is no change by another writer).
  int RefreshFileHeader();
  // Compares the open file with the file its name names now. A file is
  // known by what this program wrote into it, not by its inode number or
  // its size (some file systems give a file renamed over another the
  // other's inode number): the folder the file was opened in is held
  // (storage/folder_entry.h), and the name is opened afresh there, without
  // following a link. Then, in this order: the folder's path must still
  // lead to that folder (else kFolderMoved); the name must hold the user's
  // regular file (anything else there: kReplaced); one of another device
  // or inode is kReplaced; the guarded bytes (see GuardBytes) read through
  // the fresh descriptor must be what this program last wrote there or
  // read at the open: where they are not, the open file is read too, and
  // still holding them it was replaced (kReplaced), else rewritten
  // (kRewritten); last the size at the name is compared with the size the
  // engine wrote (through the page cache: the size of what was written
  // back; unknown while committed pages wait for their write-back). A file
  // that was already shorter than its end of file when it was opened
  // counts as shortened only once it is shorter than it was seen before. A
  // name (or folder) that names nothing (ENOENT, ENOTDIR) or whose medium
  // is gone (ESTALE, ENODEV, ENXIO) is kMissing; one that cannot be looked
  // at or read for another reason is kUnknown.
  // expected and actual receive the two sizes (-1 when unknown),
  // error_number the system's error number behind kMissing or kUnknown (0
  // otherwise). kSame for a closed object.
  gxFileAtName CompareWithName(std::int64_t* expected = nullptr, std::int64_t* actual = nullptr,
                               int* error_number = nullptr);
  // Guards length bytes at offset: only this program writes them, so that
  // bytes there that differ from what it last wrote (or read when the file
  // was opened) tell that another program rewrote the file in place, also
  // when its size and inode stayed (CompareWithName: kRewritten). The file
  // and count headers are guarded from the open; a caller adds what else
  // changes with every save (a MAC, a tree header). Nothing for a closed
  // file.
  void GuardBytes(std::int64_t offset, std::size_t length);
  // Takes the guarded bytes as the file holds them now: after this program
  // wrote the file through another handle (a journal's replay).
  void AdoptGuardedBytes();
  // The absolute name the file was opened or created under (empty when
  // closed).
  const std::string& OpenedPath() const { return opened_path_; }
  // The folder the file was opened or created in, held from then on (not
  // open when it could not be opened, or the file is closed): a copy of
  // the file goes through it, not through a path that may lead elsewhere
  // by then (and nowhere once its path leads elsewhere).
  const gxFolder& OpenedFolder() const { return folder_; }
  // The size of the open file as the engine sees it (through the page
  // cache: with what it holds that is not yet written back).
  std::int64_t ContentSize() { return PhysicalSize(); }
  // Closes the file without writing anything more to it: no header, no
  // write-back of committed pages, no flush; an open transaction and every
  // cached page are dropped. For a file whose name now names another file
  // (or a shortened one), where any write would go to a file nobody will
  // read, or into what another program left. The caller must have released
  // the file from its journal first (gxJournal::Abandon); a journal still
  // holding it is told as at Close.
  void Abandon();
  // Reads the file header (and count header) unconditionally. 0 or an error.
  int ReadFileHeader();
  // Writes the file header (and, for D and E, the count header). 0 or error.
  int WriteFileHeader();
  // Writes bytes at address unless the file holds them there already (or
  // the look fails): a close that changed nothing leaves the file, and its
  // modification time, as it was. 0 or error.
  int WriteUnlessSame(const void* buf, std::size_t bytes, std::int64_t address);
  // WriteFileHeader for the journal's commit, which rewrites the headers of
  // every attached file: the change callback is called only when the bytes
  // written differ from those the file held (the write count is raised as
  // for any write).
  int RewriteFileHeader();
  int WriteCountHeader();

  // Page cache: attached while a journal holds the file. A journal that
  // holds the file is told before the file is closed or its cache dropped
  // (gxJournal::FileClosing), and before a write outside a transaction
  // (gxJournal::BeforeDirectWrite), so that no journal record of the file can
  // be replayed over a later direct write.
  int AttachPageCache(std::uint64_t cache_bytes);
  // Writes back committed pages, then deletes the cache. 23 while the cache
  // has a transaction open, 29 when the write-back fails (cache kept).
  int ReleasePageCache();
  gxPageCache* PageCache() const { return cache_.get(); }
  // Flushes the file to the device without writing any header. 0 or 29.
  int SyncFile();

  // Change callback, called after every successful write of the engine.
  void SetChangeCallback(gxDatabaseChangeCallback callback, void* arg) {
    change_callback_ = callback;
    change_callback_arg_ = arg;
  }
  gxDatabaseChangeCallback ChangeCallback() const { return change_callback_; }
  void* ChangeCallbackArg() const { return change_callback_arg_; }

  // Count of successful writes (wraps at 2^32). The journal raises it on a
  // rollback so that readers notice the changed file.
  std::uint32_t WriteCount() const { return write_count_; }
  void RaiseWriteCount() { ++write_count_; }

  int GetDatabaseError() const { return last_error_; }
  // Sets the last error; system_error is the system's error number behind
  // it (0 for none: a failure of the engine's own rules).
  int SetDatabaseError(int code, int system_error = 0) {
    system_error_ = code != gxDBASE_NO_ERROR ? system_error : 0;
    return last_error_ = code;
  }
  void ResetDatabaseError() {
    last_error_ = gxDBASE_NO_ERROR;
    system_error_ = 0;
  }
  // The system's error number behind the last error (errno of the failed
  // read, write, flush, open or create), or 0.
  int SystemError() const { return system_error_; }
  // The text of the last error, followed by ": " and its cause when a
  // system error lies behind it (io_cause.h), as "Database exception: Error
  // writing to file: the disk is full". Valid until the next call.
  const char* ErrorMessage() const;

  const char* DatabaseName() const { return name_; }
  // The letter as stored in the signature (zero byte for none).
  char RevisionLetter() const { return revision_; }
  std::int64_t Version() const { return header_.version.Get(); }
  const gxFileHeader& FileHeader() const { return header_; }
  const gxBlockCountHeader& CountHeader() const { return counts_; }
  bool IsOpen() const { return is_open_; }
  bool IsReady() const { return is_ready_; }
  bool IsReadable() const { return is_readable_; }
  bool IsWritable() const { return is_writable_; }

  // Whether a file exists; its size or -1.
  static bool Exists(const char* name);
  static std::int64_t FileSize(const char* name);
  // Whether 20 header bytes form a valid block header for a file whose
  // block header size is header_size.
  static bool IsValidBlockHeader(const gxBlockHeader& header, std::int64_t header_size);

  // For a caller that walks the heap from its start by block lengths,
  // block after block, in the file's present state (the transaction's, when
  // one is open): tells the engine the block at address with the header
  // read there. Taken only when it is the next block the engine's own walk
  // would meet and its header is valid; the engine then needs no walk of
  // its own over that part.
  void NoteWalkedBlock(std::int64_t address, const gxBlockHeader& header);

 private:
  int Transfer(void* buf, std::size_t bytes, std::int64_t address, bool write, bool through = false);
  int WriteZeros(std::size_t bytes, std::int64_t address);
  int ReadBlockHeader(std::int64_t block_address, gxBlockHeader& header);
  int WriteBlockHeader(std::int64_t block_address, const gxBlockHeader& header);
  void Written();
  // Tells the journal holding the cache (if any) that the file is closing.
  void LeaveJournal();
  int MarkFree(std::int64_t data_address, char status);
  std::int64_t FirstFit(std::uint32_t total);
  // Whether the free block at block (length bytes) is a real block of the
  // heap: the walk from the heap start by block lengths meets it, and the
  // next block it meets starts where this one ends (or this one ends at the
  // end of file). Answered from the blocks met, walking on as needed.
  bool IsRealFreeBlock(std::int64_t block, std::int64_t length, std::int64_t limit);
  // Walks on from where the walk stands until it passes address, meets a
  // block that is not valid or passes the end, or reaches the end.
  void WalkBlocksPast(std::int64_t address);
  // Forgets the blocks met: the walk starts again at the heap start.
  void ForgetBlockStarts();
  // After the block at block was split, its rest starting at tail.
  void NoteSplit(std::int64_t block, std::int64_t tail);
  // Cuts the file back to its end of file when Open found bytes past it
  // (KeepEndOfFile). 0 or 29.
  int CutPastEnd();
  // Whether the first block of a non-empty heap has a valid header.
  bool FirstHeapBlockValid();
  void AbandonFreeList();
  // The size of the file as the engine sees it (through the cache).
  std::int64_t PhysicalSize();
  // The end of the part of the heap that walks may visit.
  std::int64_t WalkLimit();
  // The most blocks the heap up to WalkLimit can hold: one block header
  // each at least.
  std::int64_t BlocksTheHeapCanHold();
  std::int64_t ScanForBlock(std::int64_t from, std::int64_t limit);
  int CheckLayout();
  void ReleaseFile();
  int DeleteCache();
  char Kind() const;  // the revision's behaviour: 0, 'A'..'E'
  bool HasLockHeader() const;
  bool HasCountHeader() const;

  gxDatabaseChangeCallback change_callback_ = nullptr;
  void* change_callback_arg_ = nullptr;
  char name_[gxMaxNameLength + 1];
  char revision_ = 'E';
  gxFileHeader header_;
  gxFileHandle* file_ = nullptr;
  std::unique_ptr<gxPageCache> cache_;
  std::uint32_t write_count_ = 0;
  int last_error_ = gxDBASE_NO_ERROR;
  int system_error_ = 0;
  mutable std::string error_message_;
  bool is_open_ = false;
  bool is_ready_ = false;
  bool is_readable_ = false;
  bool is_writable_ = false;
  bool require_private_ = false;
  bool keep_end_ = false;
  std::int64_t past_end_ = 0;
  gxBlockCountHeader counts_;
  // The addresses of the blocks the walk from the heap start has met, in
  // ascending order; the walk stands at walked_to_ (0: at the heap start),
  // and walk_blocked_ once it met a block that is not valid there.
  std::vector<std::int64_t> block_starts_;
  std::int64_t walked_to_ = 0;
  bool walk_blocked_ = false;
  // The file as it was opened: its absolute name, its folder (held) and
  // name there, device and inode, and the largest size seen since (see
  // CompareWithName).
  void NoteOpenedFile();
  void ForgetOpenedFile();
  // The rest of Open, once file_ is open.
  int OpenOpenedFile(const char* name, int writable);
  std::string opened_path_;
  gxFolder folder_;
  std::string entry_;
  std::uint64_t opened_device_ = 0;
  std::uint64_t opened_inode_ = 0;
  std::int64_t seen_size_ = 0;
  bool short_at_open_ = false;
  // The guarded bytes: where, and what this program last wrote there (or
  // read at the open). Kept up to date by every write through file_.
  struct GuardedRange {
    std::int64_t offset = 0;
    std::vector<unsigned char> bytes;  // as far as the file reached
    std::size_t length = 0;            // as asked for
  };
  std::vector<GuardedRange> guarded_;
  static void NoteWrittenBytes(void* self, const void* data, std::size_t count,
                               std::uint64_t offset);
  // Whether the file of descriptor fd holds other bytes than guarded_
  // somewhere: 1 yes, 0 no, -1 with error when a read failed.
  int GuardedBytesDiffer(gxFileHandle* handle, int& error) const;
};

#endif  // TULMORA_STORAGE_GX_DATABASE_H
