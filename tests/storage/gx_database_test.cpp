#include "storage/gx_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t U32At(const Bytes& b, std::size_t off) {
  return static_cast<std::uint32_t>(b.at(off)) | (static_cast<std::uint32_t>(b.at(off + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(off + 2)) << 16) |
         (static_cast<std::uint32_t>(b.at(off + 3)) << 24);
}

std::int64_t I64At(const Bytes& b, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(off + static_cast<std::size_t>(i));
  return static_cast<std::int64_t>(v);
}

void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
}

void PutI64(Bytes& b, std::size_t off, std::int64_t v) {
  for (int i = 0; i < 8; ++i) {
    b.at(off + static_cast<std::size_t>(i)) =
        static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
  }
}

// Offsets of the file header fields.
constexpr std::size_t kFreeHead = 0;
constexpr std::size_t kEof = 8;
constexpr std::size_t kHeapStart = 16;
constexpr std::size_t kHighest = 24;
constexpr std::size_t kSignature = 32;
constexpr std::size_t kVersion = 42;
// Offsets of the count header fields (revisions D and E).
constexpr std::size_t kAllocated = 62;
constexpr std::size_t kDeleted = 70;
constexpr std::size_t kRemoved = 78;

class GxDatabaseTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    path_ = Path("data.ehd");
  }

  Bytes Disk() const { return ReadAll(path_); }
  void SetDisk(const Bytes& b) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Changes bytes of the file in place, behind the engine's back.
  void Patch(std::int64_t offset, const Bytes& bytes) const {
    gxFileHandle* h = gxFileOpen(path_.c_str(), 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(gxFileWriteAt(h, bytes.data(), bytes.size(), static_cast<std::uint64_t>(offset)),
              bytes.size());
    gxFileClose(h);
  }
  static Bytes Le32(std::uint32_t v) {
    Bytes b(4);
    PutU32(b, 0, v);
    return b;
  }
  static Bytes Le64(std::int64_t v) {
    Bytes b(8);
    PutI64(b, 0, v);
    return b;
  }

  std::string path_;
};

// ---------------------------------------------------------------------------
// Error texts

TEST(GxDatabaseErrorsTest, TableHasTheTextsOfEveryCode) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Database exception: No exception reported"},
      {1, "Database exception: Invalid error code reported"},
      {16, "Database exception: Specified entry was not found"},
      {23, "Database exception: File not ready for reading/writing"},
      {29, "Database exception: Error writing to file"},
      {35, "Database exception: Accessing a null pointer"},
      {45, "Database exception: Synchronization Error"},
      {47, "Database exception: Wrong file type"},
      {58, "Database exception: Bad free space value in database file"},
      {89, "Database exception: Error deleting file"},
      {90, "Database exception: File made by a build with a different file layout (64-bit Linux "
           "files differ from Windows and 32-bit files)"},
      {91, "Database exception: File made by the other database engine (32-bit and 64-bit file "
           "address engines)"},
      {92, "Database exception: Invalid error code reported"},
      {100000, "Database exception: Invalid error code reported"},
      {-1, "Database exception: Invalid error code reported"},
  };
  for (const Case& c : cases) EXPECT_STREQ(gxDatabaseExceptionMessage(c.code), c.text) << c.code;
  for (int code = 0; code < gxDBASE_ERROR_COUNT; ++code) {
    const char* text = gxDatabaseExceptionMessage(code);
    EXPECT_EQ(std::strncmp(text, "Database exception: ", 20), 0) << code;
    EXPECT_GT(std::strlen(text), 20u) << code;
    if (code > 1) {
      EXPECT_STRNE(text, gxDatabaseExceptionMessage(1)) << code;
    }
  }
}

// ---------------------------------------------------------------------------
// Layout of new files

TEST_F(GxDatabaseTest, NewRevisionEFileHasTheDocumentedBytes) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0x20000, 'E'), 0);
  EXPECT_STREQ(db.DatabaseName(), path_.c_str());
  EXPECT_TRUE(db.IsOpen());
  EXPECT_TRUE(db.IsWritable());
  ASSERT_EQ(db.Close(), 0);
  EXPECT_STREQ(db.DatabaseName(), "closed.gxd");

  Bytes b = Disk();
  const std::int64_t heap = 86 + 0x20000;
  ASSERT_EQ(b.size(), static_cast<std::size_t>(heap));
  EXPECT_EQ(I64At(b, kFreeHead), 0);
  EXPECT_EQ(I64At(b, kEof), heap);
  EXPECT_EQ(I64At(b, kHeapStart), heap);
  EXPECT_EQ(I64At(b, kHighest), 0);
  EXPECT_EQ(std::memcmp(b.data() + kSignature, "GXDBASE64E", 10), 0);
  const unsigned char version[8] = {0x16, 0x12, 0, 0, 0, 0, 0, 0};  // 4630
  EXPECT_EQ(std::memcmp(b.data() + kVersion, version, 8), 0);
  for (std::size_t i = 50; i < static_cast<std::size_t>(heap); ++i) ASSERT_EQ(b[i], 0) << i;

  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(GxDatabaseTest, RevisionsGiveTheirLayoutAndBlockSizes) {
  struct Case {
    char asked;
    char stored;  // signature letter
    std::int64_t static_start;
    std::int64_t header_size;
    std::int64_t overhead;
  } cases[] = {
      {0, 0, 50, 20, 20},     {' ', 0, 50, 20, 20},   {'A', 'A', 50, 20, 24},
      {'b', 'B', 62, 20, 24}, {'C', 'C', 62, 32, 36}, {'D', 'D', 86, 32, 36},
      {'E', 'E', 86, 20, 20}, {'e', 'E', 86, 20, 20}, {'x', 'E', 86, 20, 20},
  };
  const std::int64_t static_size = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("revision ") + (c.asked ? c.asked : '0'));
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), static_size, c.asked), 0);
    EXPECT_EQ(db.RevisionLetter(), c.stored);
    EXPECT_EQ(db.StaticAreaStart(), c.static_start);
    EXPECT_EQ(db.StaticAreaSize(), static_size);
    EXPECT_EQ(db.BlockHeaderSize(), c.header_size);
    const std::int64_t heap = c.static_start + static_size;
    EXPECT_EQ(db.GetHeapStart(), heap);

    const std::int64_t a = db.Alloc(50);
    EXPECT_EQ(a, heap + c.header_size);
    const std::int64_t b2 = db.Alloc(10);
    EXPECT_EQ(b2, heap + 50 + c.overhead + c.header_size);
    EXPECT_EQ(db.GetEOF(), heap + 60 + 2 * c.overhead);
    EXPECT_EQ(db.GetHighestBlock(), b2 - c.header_size);
    EXPECT_EQ(db.CountBlocks(), 2);
    ASSERT_EQ(db.Close(), 0);

    Bytes b = Disk();
    ASSERT_EQ(b.size(), static_cast<std::size_t>(heap + 60 + 2 * c.overhead));
    EXPECT_EQ(b[kSignature + 9], static_cast<unsigned char>(c.stored));
    const std::size_t block = static_cast<std::size_t>(heap);
    EXPECT_EQ(U32At(b, block), 0xFEFEu);
    EXPECT_EQ(U32At(b, block + 4), static_cast<std::uint32_t>(50 + c.overhead));
    EXPECT_EQ(U32At(b, block + 8), static_cast<std::uint32_t>('N'));
    EXPECT_EQ(I64At(b, block + 12), 0);
    // The header extension of C and D and the trailer of A to D are zeros.
    for (std::int64_t i = 20; i < c.header_size; ++i) EXPECT_EQ(b[block + static_cast<std::size_t>(i)], 0);
    if (c.static_start == 86) {
      EXPECT_EQ(I64At(b, kAllocated), 2);
    }

    ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
    EXPECT_EQ(db.RevisionLetter(), c.stored);
    EXPECT_EQ(db.FindNextBlock(0), heap);
    EXPECT_EQ(db.CountBlocks(), 2);
    db.Close();
  }
}

TEST_F(GxDatabaseTest, AllocationAndReuseThroughTheFreeList) {
  gxDatabase db;
  const std::int64_t heap = 86 + 0x20000;
  ASSERT_EQ(db.Create(path_.c_str(), 0x20000, 'E'), 0);
  const std::int64_t a = db.Alloc(200);  // block of 220 bytes
  const std::int64_t b = db.Alloc(100);  // block of 120 bytes
  const std::int64_t c = db.Alloc(40);
  ASSERT_EQ(a, heap + 20);
  ASSERT_EQ(b, heap + 240);
  ASSERT_EQ(c, heap + 360);
  const std::int64_t ba = a - 20;
  const std::int64_t bb = b - 20;

  // Deleting links the block at the head (last in, first out).
  EXPECT_EQ(db.DeleteBlock(a), 1);
  EXPECT_EQ(db.RemoveBlock(b), 1);
  Bytes d = Disk();
  EXPECT_EQ(I64At(d, kFreeHead), bb);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(ba) + 8), static_cast<std::uint32_t>('D'));
  EXPECT_EQ(I64At(d, static_cast<std::size_t>(ba) + 12), 0);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(bb) + 8), static_cast<std::uint32_t>('R'));
  EXPECT_EQ(I64At(d, static_cast<std::size_t>(bb) + 12), ba);
  EXPECT_EQ(I64At(d, kDeleted), 1);
  EXPECT_EQ(I64At(d, kRemoved), 1);
  std::int64_t nd = -5, nr = -5;
  EXPECT_EQ(db.DeletedBlocks(&nd, &nr), 2);
  EXPECT_EQ(nd, 1);
  EXPECT_EQ(nr, 1);

  // Deleting a free block again changes nothing and is no error.
  const Bytes before = Disk();
  const std::uint32_t writes = db.WriteCount();
  EXPECT_EQ(db.DeleteBlock(a), 0);
  EXPECT_EQ(db.GetDatabaseError(), 0);
  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(db.WriteCount(), writes);

  // Exact fit: the same size comes back at the same address, from the middle
  // of the list (the previous block's link is rewritten).
  EXPECT_EQ(db.Alloc(200), a);
  d = Disk();
  EXPECT_EQ(I64At(d, kFreeHead), bb);
  EXPECT_EQ(I64At(d, static_cast<std::size_t>(bb) + 12), 0);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(ba) + 8), static_cast<std::uint32_t>('N'));
  EXPECT_EQ(I64At(d, kDeleted), 0);
  EXPECT_EQ(I64At(d, kAllocated), 3);

  // A remainder no larger than the overhead leaves the block alone: block b
  // is 120 bytes; 95 + 20 = 115 leaves 5, so the request is appended.
  const std::int64_t eof = db.GetEOF();
  EXPECT_EQ(db.Alloc(95), eof + 20);
  EXPECT_EQ(db.GetFreeSpace(), bb);

  // Split: 60 + 20 = 80 of 120 bytes; the 40-byte tail becomes an "R" block
  // that takes the block's place at the head of the list.
  EXPECT_EQ(db.Alloc(60), b);
  d = Disk();
  const std::int64_t tail = bb + 80;
  EXPECT_EQ(I64At(d, kFreeHead), tail);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(bb) + 4), 80u);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(tail)), 0xFEFEu);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(tail) + 4), 40u);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(tail) + 8), static_cast<std::uint32_t>('R'));
  EXPECT_EQ(I64At(d, static_cast<std::size_t>(tail) + 12), 0);
  EXPECT_EQ(I64At(d, kAllocated), 5);
  EXPECT_EQ(I64At(d, kRemoved), 1);
  EXPECT_EQ(db.CountBlocks(), 5);

  // Every block is found by walking the heap.
  std::vector<std::int64_t> found;
  for (std::int64_t p = db.FindNextBlock(0); p != 0; p = db.FindNextBlock(p + 1)) found.push_back(p);
  std::vector<std::int64_t> expected = {ba, bb, tail, c - 20, eof};
  EXPECT_EQ(found, expected);
}

TEST_F(GxDatabaseTest, DataWrittenToBlocksReadsBack) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 1000, 'E'), 0);
  const std::int64_t a = db.Alloc(11);
  ASSERT_NE(a, 0);
  ASSERT_EQ(db.Write("hello world", 11, a), 0);
  ASSERT_EQ(db.Write("static", 6, db.StaticAreaStart()), 0);
  char buf[12] = {};
  ASSERT_EQ(db.Read(buf, 11, a), 0);
  EXPECT_STREQ(buf, "hello world");
  // -1 reads on at the current position.
  ASSERT_EQ(db.SeekTo(a), a);
  ASSERT_EQ(db.Read(buf, 5, -1), 0);
  ASSERT_EQ(db.Read(buf + 5, 6, -1), 0);
  EXPECT_STREQ(buf, "hello world");
  EXPECT_EQ(db.SeekTo(-1), a + 11);
  EXPECT_EQ(db.Seek(-11, 1), 0);
  EXPECT_EQ(db.SeekTo(-1), a);
  EXPECT_EQ(db.Seek(0, 2), 28);
  // Reading past the end of the file is an error, not a partial success.
  EXPECT_EQ(db.Read(buf, 11, db.GetEOF() - 5), 27);
  db.Close();
  Bytes d = Disk();
  EXPECT_EQ(std::memcmp(d.data() + 86, "static", 6), 0);
  EXPECT_EQ(std::memcmp(d.data() + a, "hello world", 11), 0);
}

TEST_F(GxDatabaseTest, WriteCountAndChangeCallbackFollowEveryWrite) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 64, 'E'), 0);
  int calls = 0;
  db.SetChangeCallback([](void* p) { ++*static_cast<int*>(p); }, &calls);
  const std::uint32_t start = db.WriteCount();
  ASSERT_EQ(db.Write("x", 1, 90), 0);
  EXPECT_EQ(db.WriteCount(), start + 1);
  EXPECT_EQ(calls, 1);
  char c;
  ASSERT_EQ(db.Read(&c, 1, 90), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(db.Write("x", 1, -7), 0);  // failed writes do not count
  EXPECT_EQ(calls, 1);
  // An allocation writes the block, its header and the file and count
  // headers; each write is counted and announced.
  ASSERT_NE(db.Alloc(10), 0);
  EXPECT_GE(calls, 4);
  EXPECT_EQ(db.WriteCount(), start + static_cast<std::uint32_t>(calls));
  db.RaiseWriteCount();
  EXPECT_EQ(db.WriteCount(), start + static_cast<std::uint32_t>(calls) + 1);
}

TEST_F(GxDatabaseTest, LockHeaderAndSignature) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
  gxFileLockHeader lock{};
  lock.protect = 1;
  lock.read_lock = 2;
  lock.write_lock = 3;
  ASSERT_EQ(db.WriteLockHeader(lock), 0);
  gxFileLockHeader back{};
  ASSERT_EQ(db.ReadLockHeader(back), 0);
  EXPECT_EQ(back.write_lock.Get(), 3u);
  std::unique_ptr<char[]> sig = db.GetSignature();
  ASSERT_NE(sig, nullptr);
  EXPECT_STREQ(sig.get(), "GXDBASE64");
  db.Close();
  Bytes d = Disk();
  EXPECT_EQ(U32At(d, 50), 1u);
  EXPECT_EQ(U32At(d, 58), 3u);

  // Revision A has no lock header: reads give zeros, writes do nothing.
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'A'), 0);
  ASSERT_EQ(db.WriteLockHeader(lock), 0);
  back.protect = 9;
  ASSERT_EQ(db.ReadLockHeader(back), 0);
  EXPECT_EQ(back.protect.Get(), 0u);
  db.Close();
  EXPECT_EQ(Disk().size(), 50u);
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(GxDatabaseTest, OpenChecksNameSignatureAndLayout) {
  gxDatabase db;
  EXPECT_EQ(db.Open((dir_ + "/missing.ehd").c_str(), 1), 25);
  EXPECT_EQ(db.Open(nullptr, 1), 25);
  EXPECT_EQ(db.Open(std::string(1024, 'a').c_str(), 1), 25);
  EXPECT_EQ(db.Create(std::string(1024, 'a').c_str(), 0, 'E'), 25);
  EXPECT_EQ(db.Create((dir_ + "/no/such/dir.ehd").c_str(), 0, 'E'), 20);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_STREQ(db.DatabaseName(), "closed.gxd");

  struct Case {
    const char* what;
    Bytes bytes;
    int code;
  };
  Bytes not_db(100, 'z');
  Bytes short_file(10, 0);
  // "GXDBASE" at offset 32 followed by something other than "64".
  Bytes other32(100, 0);
  std::memcpy(other32.data() + 32, "GXDBASE32E", 10);
  // The 32-bit address engine keeps its signature at offset 16.
  Bytes other16(100, 0);
  std::memcpy(other16.data() + 16, "GXDBASE32", 9);
  // A header of another build: first block with four zero bytes after the
  // check word and a 64-bit length that reaches the next check word.
  Bytes layout(300, 0);
  PutI64(layout, 8, 300);    // end of file
  PutI64(layout, 16, 100);   // heap start
  std::memcpy(layout.data() + 32, "GXDBASE64E", 10);
  PutU32(layout, 100, 0xFEFE);
  PutI64(layout, 108, 200);  // length 200: ends exactly at the end of file
  Case cases[] = {
      {"not a database", not_db, 47},
      {"shorter than a header", short_file, 47},
      {"other engine at 32", other32, 91},
      {"other engine at 16", other16, 91},
      {"other layout", layout, 90},
  };
  for (const Case& c : cases) {
    SetDisk(c.bytes);
    EXPECT_EQ(db.Open(path_.c_str(), 1), c.code) << c.what;
    EXPECT_FALSE(db.IsOpen()) << c.what;
    EXPECT_STREQ(db.DatabaseName(), "closed.gxd") << c.what;
    EXPECT_EQ(Disk(), c.bytes) << c.what;
  }
}

TEST_F(GxDatabaseTest, OpenAcceptsAnyRevisionLetterAndRaisesAShortEndOfFile) {
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 10, 'E'), 0);
    ASSERT_NE(db.Alloc(30), 0);
  }
  Patch(41, {'q'});  // revision letter only; acts like A
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(db.RevisionLetter(), 'q');
  EXPECT_EQ(db.StaticAreaStart(), 50);
  db.Close();

  Patch(41, {'E'});
  Bytes grown = Disk();
  const std::int64_t old_eof = I64At(grown, kEof);
  grown.resize(grown.size() + 77, 0);
  SetDisk(grown);
  // Read-only: the field is raised in memory only.
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(db.FileHeader().end_of_file.Get(), old_eof + 77);
  db.Close();
  EXPECT_EQ(I64At(Disk(), kEof), old_eof);
  // Writable: the raised field is written.
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  db.Close();
  EXPECT_EQ(I64At(Disk(), kEof), old_eof + 77);
}

TEST_F(GxDatabaseTest, ReadOnlyFileRefusesChanges) {
  std::int64_t a;
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
    a = db.Alloc(16);
  }
  const Bytes before = Disk();
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_FALSE(db.IsWritable());
  EXPECT_EQ(db.Write("x", 1, a), 24);
  EXPECT_EQ(db.Alloc(5), 0);
  EXPECT_EQ(db.GetDatabaseError(), 24);
  EXPECT_EQ(db.DeleteBlock(a), 0);
  EXPECT_EQ(db.GetDatabaseError(), 24);
  EXPECT_EQ(db.Flush(), 0);
  EXPECT_EQ(db.DeletedBlocks(), 0);  // nothing was counted
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(Disk(), before);
}

TEST_F(GxDatabaseTest, NewFileIsOwnerOnly) {
  // An existing, world-readable file that is created anew becomes 0600.
  SetDisk(Bytes(10, 1));
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0x20000, 'E'), 0);
  db.Close();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string path = path_;
  int rc = RunAsNobody([&path] {
    gxDatabase other;
    return other.Open(path.c_str(), 0) == 25 ? 0 : 1;
  });
  if (rc == 99) GTEST_SKIP() << "cannot switch to the nobody account";
  EXPECT_EQ(rc, 0);
}

// ---------------------------------------------------------------------------
// Damaged files

TEST_F(GxDatabaseTest, DamagedHeadBlockAbandonsTheFreeList) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
  db.Alloc(40);  // the first block of the heap stays sound
  const std::int64_t a = db.Alloc(40);
  const std::int64_t b = db.Alloc(40);
  ASSERT_EQ(db.DeleteBlock(a), 1);
  Patch(a - 20, Le32(0x1234));  // the head block loses its check word

  const std::int64_t eof = db.GetEOF();
  EXPECT_EQ(db.Alloc(40), eof + 20);  // appended, not reused
  EXPECT_EQ(db.GetDatabaseError(), gxDBASE_BAD_FREE_SPACE);
  EXPECT_EQ(I64At(Disk(), kFreeHead), -1);

  // Later deletions are marked but no longer linked.
  EXPECT_EQ(db.DeleteBlock(b), 1);
  Bytes d = Disk();
  EXPECT_EQ(I64At(d, kFreeHead), -1);
  EXPECT_EQ(U32At(d, static_cast<std::size_t>(b - 20) + 8), static_cast<std::uint32_t>('D'));
  EXPECT_EQ(I64At(d, static_cast<std::size_t>(b - 20) + 12), -1);
  const std::int64_t eof2 = db.GetEOF();
  EXPECT_EQ(db.Alloc(40), eof2 + 20);  // still appends
}

// Free lists damaged in ways that would make a walk run forever or leave the
// file; each must end the walk with the list abandoned and an error code.
TEST_F(GxDatabaseTest, LoopingOrStrayFreeListsEndWithAnError) {
  // Builds three free blocks A, B, C (list C -> B -> A) and damages them.
  enum Damage { kLoopAB, kLoopCA, kSelf, kPastEof, kIntoStaticArea, kLengthPastEof };
  const Damage damages[] = {kLoopAB, kLoopCA, kSelf, kPastEof, kIntoStaticArea, kLengthPastEof};
  for (char revision : {'E', 'A'}) {
    for (Damage damage : damages) {
      for (bool count_first : {false, true}) {
        // Revision A counts its free blocks by walking the list; a block
        // length is no hazard to that walk.
        if (count_first && (revision != 'A' || damage == kLengthPastEof)) continue;
        SCOPED_TRACE(std::string("revision ") + revision + " damage " + std::to_string(damage) +
                     (count_first ? " count" : " alloc"));
        gxDatabase db;
        ASSERT_EQ(db.Create(path_.c_str(), 0, revision), 0);
        const std::int64_t hs = db.BlockHeaderSize();
        db.Alloc(40);  // the first block of the heap stays sound
        const std::int64_t a = db.Alloc(40) - hs;
        const std::int64_t b = db.Alloc(40) - hs;
        const std::int64_t c = db.Alloc(40) - hs;
        db.Alloc(40);  // keeps the free blocks off the end of the file
        ASSERT_EQ(db.DeleteBlock(a + hs), 1);
        ASSERT_EQ(db.DeleteBlock(b + hs), 1);
        ASSERT_EQ(db.DeleteBlock(c + hs), 1);
        switch (damage) {
          case kLoopAB: Patch(a + 12, Le64(b)); break;  // C -> B -> A -> B
          case kLoopCA: Patch(a + 12, Le64(c)); break;  // C -> B -> A -> C
          case kSelf: Patch(b + 12, Le64(b)); break;
          case kPastEof: Patch(a + 12, Le64(std::int64_t{1} << 40)); break;
          case kIntoStaticArea: Patch(b + 12, Le64(10)); break;
          case kLengthPastEof: Patch(a + 4, Le32(0x7FFFFF00)); break;
        }
        if (count_first) {
          EXPECT_LE(db.DeletedBlocks(), 0);
        } else {
          // A request that fits no block walks the whole list.
          const std::int64_t eof = db.GetEOF();
          EXPECT_EQ(db.Alloc(1000), eof + hs);
        }
        EXPECT_EQ(db.GetDatabaseError(), gxDBASE_BAD_FREE_SPACE);
        EXPECT_EQ(I64At(Disk(), kFreeHead), -1);
        db.Close();
      }
    }
  }
}

TEST_F(GxDatabaseTest, WalksEndOnDamagedHeadersAndLengths) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'A'), 0);
  const std::int64_t a = db.Alloc(40) - 20;
  const std::int64_t b = db.Alloc(40) - 20;
  const std::int64_t c = db.Alloc(40) - 20;
  ASSERT_EQ(db.CountBlocks(), 3);
  db.Close();

  struct Case {
    const char* what;
    std::int64_t offset;
    Bytes bytes;
    std::int64_t count;  // blocks counted afterwards
  } cases[] = {
      {"zero length", b + 4, Le32(0), 2},
      {"length past the end", a + 4, Le32(0x7FFFFFF0), 2},
      {"length of one byte", a + 4, Le32(1), 2},
      {"end of file far past the file", kEof, Le64(int64_t{1} << 50), 3},
      {"end of file before the heap", kEof, Le64(10), 0},
      {"negative heap start", kHeapStart, Le64(-64), 0},
      {"garbage check word", c, Le32(0xDEAD), 2},
  };
  const Bytes good = Disk();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetDisk(good);
    Patch(k.offset, k.bytes);
    ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
    EXPECT_EQ(db.CountBlocks(), k.count);
    std::int64_t walked = 0;
    for (std::int64_t p = db.FindNextBlock(0); p != 0 && walked < 100; p = db.FindNextBlock(p + 1)) {
      ++walked;
    }
    EXPECT_LE(walked, 3);
    db.DeletedBlocks();
    db.Close();
  }
}

TEST_F(GxDatabaseTest, DeletingAnAddressOutsideABlockIsRefused) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 64, 'E'), 0);
  const std::int64_t a = db.Alloc(40);
  const Bytes before = Disk();
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{20}, std::int64_t{100},
                           a + 1, a + 40, db.GetEOF(), std::int64_t{1} << 40, INT64_MIN}) {
    EXPECT_EQ(db.DeleteBlock(bad), 0) << bad;
    EXPECT_EQ(db.GetDatabaseError(), gxDBASE_SYNC_ERROR) << bad;
  }
  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(db.Alloc(UINT32_MAX), 0);
  EXPECT_EQ(db.GetDatabaseError(), gxDBASE_BLOCK_ALLOC_ERROR);
}

TEST_F(GxDatabaseTest, FindNextBlockFindsABlockEndingAtTheEndOfFile) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
  const std::int64_t a = db.Alloc(0);  // a header-only block at the end
  ASSERT_EQ(a, 86 + 20);
  EXPECT_EQ(db.FindNextBlock(0), 86);
  EXPECT_EQ(db.FindNextBlock(87), 0);
  EXPECT_EQ(db.FindNextBlock(db.GetEOF()), 0);
}

// The count header lies outside any MAC: a stored count the heap cannot
// hold (more block headers than fit in it, or negative) is no count; the
// blocks are counted by the walk, and the free counts are refused.
TEST_F(GxDatabaseTest, StoredCountsTheHeapCannotHoldAreNotTaken) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
  const std::int64_t a = db.Alloc(40);
  db.Alloc(40);
  db.Alloc(40);
  ASSERT_EQ(db.DeleteBlock(a), 1);
  db.Close();
  const Bytes good = Disk();
  struct Case {
    const char* what;
    std::size_t offset;
    std::int64_t value;
    std::int64_t count;  // CountBlocks
    std::int64_t free;   // DeletedBlocks
  } cases[] = {
      {"as stored", kAllocated, 3, 3, 1},
      {"blocks 2^62", kAllocated, std::int64_t{1} << 62, 3, 1},
      {"blocks 2^31 - 1", kAllocated, 0x7FFFFFFF, 3, 1},
      {"negative blocks", kAllocated, -1, 3, 1},
      {"deleted 2^40", kDeleted, std::int64_t{1} << 40, 3, -1},
      {"removed 2^40", kRemoved, std::int64_t{1} << 40, 3, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetDisk(good);
    Patch(static_cast<std::int64_t>(k.offset), Le64(k.value));
    ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
    EXPECT_EQ(db.CountBlocks(), k.count);
    EXPECT_EQ(db.DeletedBlocks(), k.free);
    db.Close();
  }
}

TEST_F(GxDatabaseTest, CountsOfRevisionAComeFromWalks) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'A'), 0);
  std::vector<std::int64_t> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(db.Alloc(static_cast<std::uint32_t>(10 + i * 7)));
  ASSERT_EQ(db.DeleteBlock(blocks[1]), 1);
  ASSERT_EQ(db.RemoveBlock(blocks[3]), 1);
  ASSERT_EQ(db.DeleteBlock(blocks[4]), 1);
  std::int64_t nd = 0, nr = 0;
  EXPECT_EQ(db.DeletedBlocks(&nd, &nr), 3);
  EXPECT_EQ(nd, 2);
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(db.CountBlocks(), 6);
}

// ---------------------------------------------------------------------------
// Page cache

TEST_F(GxDatabaseTest, TransactionInTheCacheReachesTheFileOnlyAfterWriteBack) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0x20000, 'E'), 0);
  const std::int64_t first = db.Alloc(30);
  ASSERT_EQ(db.Write("committed before the cache....", 30, first), 0);
  ASSERT_EQ(db.AttachPageCache(4194304), 0);
  gxPageCache* cache = db.PageCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->LogicalSize(), static_cast<std::uint64_t>(db.GetEOF()));
  const Bytes before = Disk();

  cache->BeginTransaction();
  EXPECT_EQ(db.AttachPageCache(65536), gxDBASE_FILE_NOT_READY);
  EXPECT_EQ(db.ReleasePageCache(), gxDBASE_FILE_NOT_READY);
  const std::int64_t a = db.Alloc(5000);
  ASSERT_NE(a, 0);
  ASSERT_EQ(db.Write("in the transaction", 18, a), 0);
  char buf[19] = {};
  ASSERT_EQ(db.Read(buf, 18, a), 0);
  EXPECT_STREQ(buf, "in the transaction");
  EXPECT_EQ(db.SeekTo(-1), a + 18);  // the position moves on through the cache
  EXPECT_EQ(Disk(), before);

  // Rolled back, the header comes back from the cache.
  cache->Rollback();
  ASSERT_EQ(db.ReadFileHeader(), 0);
  EXPECT_EQ(db.GetEOF(), static_cast<std::int64_t>(before.size()));
  EXPECT_EQ(db.CountBlocks(), 1);
  EXPECT_EQ(Disk(), before);

  cache->BeginTransaction();
  const std::int64_t b = db.Alloc(5000);
  EXPECT_EQ(b, a);
  ASSERT_EQ(db.Write("kept", 4, b), 0);
  cache->CommitPages();
  EXPECT_EQ(Disk(), before);
  ASSERT_EQ(cache->WriteBack(), 0);
  ASSERT_EQ(db.ReleasePageCache(), 0);
  EXPECT_EQ(db.PageCache(), nullptr);
  db.Close();

  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(db.CountBlocks(), 2);
  ASSERT_EQ(db.Read(buf, 4, b), 0);
  EXPECT_EQ(std::memcmp(buf, "kept", 4), 0);
}

TEST_F(GxDatabaseTest, CloseWritesCommittedPagesAndDropsAnOpenTransaction) {
  gxDatabase db;
  ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
  ASSERT_EQ(db.AttachPageCache(0), 0);
  gxPageCache* cache = db.PageCache();
  cache->BeginTransaction();
  const std::int64_t a = db.Alloc(8);
  ASSERT_EQ(db.Write("AAAAAAAA", 8, a), 0);
  cache->CommitPages();  // committed, not yet written back
  cache->BeginTransaction();
  const std::int64_t b = db.Alloc(8);
  ASSERT_EQ(db.Write("BBBBBBBB", 8, b), 0);
  ASSERT_EQ(db.Close(), 0);  // the open transaction is dropped

  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(db.CountBlocks(), 1);
  EXPECT_EQ(db.GetEOF(), 86 + 28);
  char buf[8];
  ASSERT_EQ(db.Read(buf, 8, a), 0);
  EXPECT_EQ(std::memcmp(buf, "AAAAAAAA", 8), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Damaged headers found by fuzzing (fuzz/regressions/gx_database_fuzz,
// file_type_fuzz)

namespace {

// An end of file far past the real end: appending there would leave a hole
// that every later heap walk reads through (a terabyte for a damaged word).
TEST_F(GxDatabaseTest, AllocRefusesAnEndOfFilePastTheRealEndOfTheFile) {
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 32, 'E'), 0);
    ASSERT_NE(db.Alloc(40), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  const std::int64_t size = gxFileSizeByName(path_.c_str());
  Patch(kEof, Le64(size + (std::int64_t{1} << 40)));
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  EXPECT_EQ(db.Alloc(40), 0);
  EXPECT_EQ(db.GetDatabaseError(), gxDBASE_FILE_CORRUPT);
  EXPECT_EQ(gxFileSizeByName(path_.c_str()), size);
  ASSERT_EQ(db.Close(), 0);
  EXPECT_EQ(gxFileSizeByName(path_.c_str()), size);
}

// A heap that a sparse terabyte makes long: the search for the next block
// passes over its hole without reading it, and finds a block written past
// it; a heap start outside the file is told as damaged.
TEST_F(GxDatabaseTest, SearchesPassOverTheHolesOfASparseFile) {
  const std::int64_t tera = std::int64_t{1} << 40;
  std::int64_t first = 0;
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 32, 'E'), 0);
    first = db.Alloc(40) - 20;
    ASSERT_GT(first, 0);
    ASSERT_EQ(db.Close(), 0);
  }
  ASSERT_EQ(truncate(path_.c_str(), tera), 0);
  // A block of 40 bytes at the end of the terabyte.
  const std::int64_t last = tera - 40;
  Patch(last, {0xFE, 0xFE, 0, 0, 40, 0, 0, 0, 'N', 0, 0, 0});
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);  // the end of file raised to the terabyte
  EXPECT_EQ(db.CheckHeapStart(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.FindNextBlock(first + 1), last);
  EXPECT_EQ(db.FindNextBlock(last + 1), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  ASSERT_EQ(db.Close(), 0);

  const struct {
    const char* what;
    std::size_t field;
    std::int64_t value;
  } damaged[] = {
      {"heap start before the static area", kHeapStart, 85},
      {"heap start past the end of file", kEof, 100},
      {"heap start past the real end of the file", kHeapStart, tera + 1},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    ASSERT_EQ(unlink(path_.c_str()), 0);
    {
      gxDatabase fresh;
      ASSERT_EQ(fresh.Create(path_.c_str(), 32, 'E'), 0);
      ASSERT_EQ(fresh.Close(), 0);
    }
    Patch(d.field, Le64(d.value));
    const Bytes before = Disk();
    gxDatabase bad;
    bad.KeepEndOfFile(true);
    ASSERT_EQ(bad.Open(path_.c_str(), 1), 0);
    EXPECT_EQ(bad.CheckHeapStart(), gxDBASE_BAD_HEAP_START);
    EXPECT_EQ(bad.GetDatabaseError(), gxDBASE_BAD_HEAP_START);
    bad.Abandon();
    EXPECT_EQ(Disk(), before);
  }
}

// Stored free-block counts whose sum no 64-bit number holds.
TEST_F(GxDatabaseTest, DeletedBlocksRefusesStoredCountsThatOverflow) {
  {
    // A heap of five blocks, which the counts below may claim as free.
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 0, 'E'), 0);
    for (int i = 0; i < 5; ++i) ASSERT_GT(db.Alloc(40), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  const std::int64_t big = 0x6666666666666666;
  struct {
    std::int64_t deleted, removed;
  } cases[] = {{big, big}, {-1, 2}, {3, INT64_MIN}};
  for (const auto& c : cases) {
    Patch(kDeleted, Le64(c.deleted));
    Patch(kRemoved, Le64(c.removed));
    gxDatabase db;
    ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
    std::int64_t deleted = 0, removed = 0;
    EXPECT_EQ(db.DeletedBlocks(&deleted, &removed), -1) << c.deleted << " " << c.removed;
    EXPECT_EQ(db.GetDatabaseError(), gxDBASE_FILE_CORRUPT);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(removed, c.removed);
  }
  Patch(kDeleted, Le64(2));
  Patch(kRemoved, Le64(3));
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(db.DeletedBlocks(), 5);
}

// A heap start before the static area (here the smallest 64-bit number).
TEST_F(GxDatabaseTest, StaticAreaSizeOfAHeapStartBeforeTheStaticAreaIsMinusOne) {
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), 64, 'E'), 0);
    EXPECT_EQ(db.StaticAreaSize(), 64);
    ASSERT_EQ(db.Close(), 0);
  }
  for (std::int64_t heap_start : {INT64_MIN, std::int64_t{-5}, std::int64_t{0}, std::int64_t{85}}) {
    Patch(kHeapStart, Le64(heap_start));
    gxDatabase db;
    ASSERT_EQ(db.Open(path_.c_str(), 0), 0) << heap_start;
    EXPECT_EQ(db.StaticAreaSize(), -1) << heap_start;
  }
  Patch(kHeapStart, Le64(86));
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(db.StaticAreaSize(), 0);
}

}  // namespace
