// Block database files (storage/gx_database.h): the input is a whole data
// file. It is opened read-only and its heap walked (FindNextBlock, the block
// headers and data, CountBlocks, DeletedBlocks, the header getters); then
// opened for writing and changed through the free list (Alloc, Write,
// DeleteBlock, RemoveBlock, Alloc again), directly and, for one input in
// sixteen (by its last byte), inside a journal transaction with a page
// cache, committed and rolled back.
//
// Before those passes the file is opened as the program opens a data file
// (its own end of file kept, a heap start outside the file refused) and
// every block met is read as a record (InfoHog<DBString>::Read, through the
// bounded object reader). When bit 5 of the input's last byte is set, the
// file is first extended sparsely by 4 GiB, so that sizes, counts and
// offsets claimed by its header and blocks find a file large enough to hold
// them: they must cost neither memory nor time (the journal pass is then
// left out).
//
// Promises checked: no crash, hang or over-read, and no allocation from a
// claimed size (the run's memory limit); FindNextBlock never moves
// backwards; an object's room never passes the real end of the file; a
// data address handed out by Alloc reads back what was written to it; a
// file that opened for writing still opens after the engine changed it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/format/record.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/gx_object_database.h"
#include "storage/gx_object_reader.h"

namespace {

// Bounds that keep one run short whatever the file claims.
constexpr int kMaxWalkSteps = 2000;
constexpr std::size_t kMaxReadBytes = 8192;

// Walks the heap as the record scans do; returns up to max_addresses data
// addresses of the blocks seen.
std::vector<std::int64_t> WalkHeap(gxDatabase& db, std::size_t max_addresses) {
  std::vector<std::int64_t> found;
  const std::int64_t header_size = db.BlockHeaderSize();
  std::vector<unsigned char> buf;
  std::int64_t block = db.FindNextBlock(0);
  for (int steps = 0; block > 0 && steps < kMaxWalkSteps; ++steps) {
    gxBlockHeader h{};
    std::int64_t next = block + 1;
    if (db.Read(&h, sizeof h, block) == gxDBASE_NO_ERROR) {
      if (found.size() < max_addresses) found.push_back(block + header_size);
      const std::uint32_t length = h.block_length.Get();
      if (length > static_cast<std::uint32_t>(db.BlockOverhead())) {
        std::size_t n = length - static_cast<std::size_t>(db.BlockOverhead());
        if (n > kMaxReadBytes) n = kMaxReadBytes;
        buf.resize(n);
        db.Read(buf.data(), n, block + header_size);
      }
      if (length > 0) next = block + length;
    }
    const std::int64_t following = db.FindNextBlock(next);
    if (following != 0 && following < next) fuzz::Fail("FindNextBlock moved backwards");
    block = following;
  }
  return found;
}

// The data file as the program opens it, then every block met read as a
// record.
void ProgramOpenPass(const char* path) {
  gxObjectDatabase store;
  store.KeepDataFileEnd(true);
  InfoHogKey<DBString> proto;
  if (store.Open(path, "", proto, 11, gxDBASE_READONLY, 0) != 0) return;
  gxDatabase* f = store.DataFile();
  if (f == nullptr || f->CheckHeapStart() != 0) return;
  const std::int64_t real_end = f->ContentSize();
  const std::int64_t header_size = f->BlockHeaderSize();
  std::int64_t block = f->FindNextBlock(0);
  for (int steps = 0; block > 0 && steps < kMaxWalkSteps; ++steps) {
    gxObjectReader in;
    if (in.Begin(f, block + header_size) == gxDBASE_NO_ERROR &&
        in.Remaining() > real_end - in.Start()) {
      fuzz::Fail("an object's room passes the real end of the file");
    }
    InfoHog<DBString> record(&store, 1);
    record.Read(block + header_size);
    block = f->FindNextBlock(block + 1);
  }
  store.Close();
}

void ReadOnlyPass(const char* path) {
  gxDatabase db;
  if (db.Open(path, 0) != gxDBASE_NO_ERROR) return;
  db.GetFreeSpace();
  db.GetEOF();
  db.GetHeapStart();
  db.GetHighestBlock();
  db.StaticAreaSize();
  gxFileLockHeader lock{};
  db.ReadLockHeader(lock);
  WalkHeap(db, 0);
  db.CountBlocks();
  std::int64_t deleted = 0, removed = 0;
  db.DeletedBlocks(&deleted, &removed);
  unsigned char b[64];
  db.Read(b, sizeof b, db.StaticAreaStart());
  db.Close();
}

// Allocates, writes and frees blocks; checks that what was written to a
// handed-out address reads back.
void ChangeBlocks(gxDatabase& db, const std::vector<std::int64_t>& existing, std::uint8_t seed) {
  const std::uint32_t sizes[] = {1u, 16u + (seed & 31u), 100u, 333u + seed};
  std::vector<std::int64_t> mine;
  for (std::uint32_t size : sizes) {
    const std::int64_t a = db.Alloc(size);
    if (a == 0) continue;
    std::vector<unsigned char> bytes(size, static_cast<unsigned char>(seed ^ size));
    if (db.Write(bytes.data(), size, a) != gxDBASE_NO_ERROR) continue;
    std::vector<unsigned char> back(size);
    if (db.Read(back.data(), size, a) == gxDBASE_NO_ERROR && back != bytes) {
      fuzz::Fail("a block handed out by Alloc does not read back what was written");
    }
    mine.push_back(a);
  }
  // Free blocks the file already had (valid or not) and some of ours, then
  // allocate again so that the free list is walked and reused.
  for (std::size_t i = 0; i < existing.size(); ++i) {
    if (i % 2 == 0) {
      db.DeleteBlock(existing[i]);
    } else {
      db.RemoveBlock(existing[i]);
    }
  }
  if (!mine.empty()) db.DeleteBlock(mine[0]);
  if (mine.size() > 2) db.RemoveBlock(mine[2]);
  db.DeleteBlock(db.GetEOF());
  db.DeleteBlock(db.GetHeapStart() + 3);
  for (std::uint32_t size : {1u, 90u, 400u}) {
    const std::int64_t a = db.Alloc(size);
    if (a != 0) {
      std::vector<unsigned char> bytes(size, 0xA5);
      db.Write(bytes.data(), size, a);
    }
  }
  std::int64_t deleted = 0, removed = 0;
  db.DeletedBlocks(&deleted, &removed);
  db.CountBlocks();
}

void WritablePass(const char* path, std::uint8_t seed) {
  {
    gxDatabase db;
    if (db.Open(path, 1) != gxDBASE_NO_ERROR) return;
    std::vector<std::int64_t> existing = WalkHeap(db, 6);
    ChangeBlocks(db, existing, seed);
    db.Flush();
    db.Close();
  }
  gxDatabase again;
  if (again.Open(path, 0) != gxDBASE_NO_ERROR) {
    fuzz::Fail("a file the engine changed no longer opens");
  }
  WalkHeap(again, 0);
  again.Close();
}

void JournalPass(const char* path, const char* journal_path, std::uint8_t seed) {
  gxDatabase db;
  if (db.Open(path, 1) != gxDBASE_NO_ERROR) return;
  gxJournal journal;
  if (journal.Open(journal_path, path) == 0 && journal.AttachFile(&db, 65536) == 0) {
    std::vector<std::int64_t> existing = WalkHeap(db, 4);
    if (journal.Begin() == 0) {
      ChangeBlocks(db, existing, seed);
      if (journal.Commit(0) != 0 && journal.InTransaction()) journal.Rollback();
    }
    if (journal.Begin() == 0) {
      ChangeBlocks(db, existing, static_cast<std::uint8_t>(seed + 1));
      journal.Rollback();
    }
    WalkHeap(db, 0);
  }
  journal.Close();
  db.Close();
  fuzz::RemoveFile(journal_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("data.ehd");
  static const std::string journal_path = fuzz::TempPath("data.ehd.jnl");
  const std::uint8_t seed = size > 0 ? data[size - 1] : 0;

  const bool sparse = (seed & 0x20) != 0;

  fuzz::WriteFile(path, data, size);
  if (sparse && truncate(path.c_str(), static_cast<off_t>(size + (std::uint64_t{1} << 32))) != 0) {
    return 0;
  }
  ProgramOpenPass(path.c_str());
  ReadOnlyPass(path.c_str());
  WritablePass(path.c_str(), seed);
  // The journal pass costs ten times as much as the rest under the address
  // sanitizer (a commit buffers a megabyte): one input in sixteen takes it.
  if ((seed & 15) == 0 && !sparse) {
    fuzz::WriteFile(path, data, size);
    JournalPass(path.c_str(), journal_path.c_str(), seed);
  }
  return 0;
}
