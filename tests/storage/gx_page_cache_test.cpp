#include "storage/gx_page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kPage = gxPageSize;

class GxPageCacheTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    path_ = Path("data.bin");
  }
  void TearDown() override {
    if (file_ != nullptr) gxFileClose(file_);
    TempDirTest::TearDown();
  }

  // Writes a file of size bytes whose byte i is Pattern(i), and opens it.
  void MakeFile(std::size_t size, int writable = 1) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = Pattern(i);
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(size));
    file_ = gxFileOpen(path_.c_str(), writable);
    ASSERT_NE(file_, nullptr);
  }

  static unsigned char Pattern(std::size_t i) { return static_cast<unsigned char>((i * 7 + 3) & 0xFF); }

  std::vector<unsigned char> Disk() const { return ReadAll(path_); }

  std::string path_;
  gxFileHandle* file_ = nullptr;
};

TEST_F(GxPageCacheTest, CapacityFollowsCacheBytes) {
  MakeFile(0);
  struct Case {
    std::uint64_t bytes;
    std::size_t pages;
  } cases[] = {{0, 16}, {4096, 16}, {65535, 16}, {65536, 16}, {65536 + 4095, 16},
               {1048576, 256}, {4194304, 1024}};
  for (const Case& c : cases) {
    gxPageCache cache(file_, 0, c.bytes);
    EXPECT_EQ(cache.Capacity(), c.pages) << c.bytes;
  }
}

TEST_F(GxPageCacheTest, ReadsAreCutAtTheLogicalSize) {
  MakeFile(10000);
  gxPageCache cache(file_, 10000, 65536);
  unsigned char buf[300];
  std::memset(buf, 0xEE, sizeof(buf));
  EXPECT_EQ(cache.Read(buf, 100, 10000), 0u);
  EXPECT_EQ(cache.Read(buf, 100, 20000), 0u);
  EXPECT_EQ(cache.Read(buf, 100, -1), 0u);
  EXPECT_EQ(cache.Read(buf, 300, 9900), 100u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(buf[i], Pattern(9900 + i)) << i;
  EXPECT_EQ(buf[100], 0xEE);  // nothing past the logical size
  // A read across a page boundary.
  EXPECT_EQ(cache.Read(buf, 200, 4000), 200u);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(buf[i], Pattern(4000 + i)) << i;
}

TEST_F(GxPageCacheTest, TransactionStaysInMemoryUntilWriteBack) {
  MakeFile(3 * kPage);
  const std::vector<unsigned char> before = Disk();
  gxPageCache cache(file_, 3 * kPage, 65536);
  cache.BeginTransaction();
  std::vector<unsigned char> data(5000, 0xAB);
  EXPECT_EQ(cache.Write(data.data(), data.size(), 2 * kPage + 100), data.size());
  EXPECT_EQ(cache.LogicalSize(), 2 * kPage + 100 + 5000);
  EXPECT_EQ(cache.DirtyCount(), 2u);
  EXPECT_EQ(Disk(), before);

  // The transaction reads its own writes; the gap keeps the file's bytes.
  unsigned char buf[200];
  ASSERT_EQ(cache.Read(buf, 200, 2 * kPage), 200u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(buf[i], Pattern(2 * kPage + i));
  for (std::size_t i = 100; i < 200; ++i) ASSERT_EQ(buf[i], 0xAB);

  cache.CommitPages();
  EXPECT_FALSE(cache.InTransaction());
  EXPECT_EQ(cache.DirtyCount(), 0u);
  EXPECT_EQ(cache.CommittedCount(), 2u);
  EXPECT_EQ(Disk(), before);

  EXPECT_EQ(cache.WriteBack(), 0);
  EXPECT_EQ(cache.CommittedCount(), 0u);
  EXPECT_EQ(cache.PinnedCount(), 0u);
  std::vector<unsigned char> after = Disk();
  ASSERT_EQ(after.size(), 2 * kPage + 100 + 5000);
  for (std::size_t i = 0; i < 2 * kPage + 100; ++i) ASSERT_EQ(after[i], Pattern(i)) << i;
  for (std::size_t i = 2 * kPage + 100; i < after.size(); ++i) ASSERT_EQ(after[i], 0xAB) << i;
}

TEST_F(GxPageCacheTest, RollbackRestoresSizeAndRereadsTheFile) {
  MakeFile(kPage + 10);
  const std::vector<unsigned char> before = Disk();
  gxPageCache cache(file_, kPage + 10, 65536);
  unsigned char buf[16];
  ASSERT_EQ(cache.Read(buf, 16, 0), 16u);  // page 0 cached clean

  cache.BeginTransaction();
  const unsigned char x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  cache.Write(x, sizeof(x), 0);
  cache.Write(x, sizeof(x), 10 * kPage);  // far past the end
  EXPECT_EQ(cache.LogicalSize(), 10 * kPage + 8);
  cache.Rollback();

  EXPECT_FALSE(cache.InTransaction());
  EXPECT_EQ(cache.LogicalSize(), kPage + 10);
  EXPECT_EQ(cache.DirtyCount(), 0u);
  EXPECT_EQ(cache.PinnedCount(), 0u);
  EXPECT_EQ(cache.FindPage(0), nullptr);  // dropped, read again on next use
  ASSERT_EQ(cache.Read(buf, 16, 0), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(buf[i], Pattern(i));
  EXPECT_EQ(cache.Read(buf, 8, 10 * kPage), 0u);
  EXPECT_EQ(cache.WriteBack(), 0);
  EXPECT_EQ(Disk(), before);
}

TEST_F(GxPageCacheTest, PageChangedTwiceIsListedOnce) {
  MakeFile(4 * kPage);
  gxPageCache cache(file_, 4 * kPage, 65536);
  cache.BeginTransaction();
  const unsigned char a = 0x11;
  const unsigned char b = 0x22;
  cache.Write(&a, 1, 3 * kPage + 5);
  cache.Write(&b, 1, 1 * kPage);
  cache.Write(&b, 1, 3 * kPage + 6);
  std::vector<const gxCachePage*> dirty;
  cache.GetDirtyPages(dirty);
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0]->page_number, 1u);  // ascending page order
  EXPECT_EQ(dirty[1]->page_number, 3u);
  EXPECT_EQ(dirty[1]->data[5], 0x11);
  EXPECT_EQ(dirty[1]->data[6], 0x22);
  EXPECT_EQ(cache.DirtyCount(), 2u);
  cache.CommitPages();
  cache.GetDirtyPages(dirty);
  EXPECT_TRUE(dirty.empty());
}

TEST_F(GxPageCacheTest, CommittedPageSurvivesRollbackOfNextTransaction) {
  MakeFile(2 * kPage);
  gxPageCache cache(file_, 2 * kPage, 65536);
  const unsigned char first[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  const unsigned char second[4] = {0xB1, 0xB2, 0xB3, 0xB4};

  cache.BeginTransaction();
  cache.Write(first, 4, kPage + 8);
  cache.CommitPages();
  cache.BeginTransaction();
  cache.Write(second, 4, kPage + 8);
  const gxCachePage* page = cache.FindPage(1);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->dirty);
  EXPECT_TRUE(page->committed);
  EXPECT_NE(page->saved, nullptr);
  cache.Rollback();

  EXPECT_FALSE(page->dirty);
  EXPECT_TRUE(page->committed);
  EXPECT_EQ(page->saved, nullptr);
  unsigned char buf[4];
  ASSERT_EQ(cache.Read(buf, 4, kPage + 8), 4u);
  EXPECT_EQ(std::memcmp(buf, first, 4), 0);
  EXPECT_EQ(cache.WriteBack(), 0);
  std::vector<unsigned char> disk = Disk();
  EXPECT_EQ(std::memcmp(disk.data() + kPage + 8, first, 4), 0);
}

TEST_F(GxPageCacheTest, WriteBackWritesOnlyCommittedRunsUpToTheLogicalSize) {
  MakeFile(12 * kPage);
  gxPageCache cache(file_, 12 * kPage, 65536);
  // Pages 6 to 8 change on disk behind the cache: a write-back that wrote
  // the whole span 3..9 would put the cache's stale copy over them.
  cache.BeginTransaction();
  for (std::uint64_t p : {3u, 4u, 5u, 9u}) {
    unsigned char v = static_cast<unsigned char>(0x30 + p);
    cache.Write(&v, 1, static_cast<std::int64_t>(p * kPage + 1));
  }
  cache.CommitPages();
  std::vector<unsigned char> marker(3 * kPage, 0x5A);
  ASSERT_EQ(gxFileWriteAt(file_, marker.data(), marker.size(), 6 * kPage), marker.size());

  EXPECT_EQ(cache.WriteBack(), 0);
  std::vector<unsigned char> disk = Disk();
  ASSERT_EQ(disk.size(), 12 * kPage);
  for (std::uint64_t p : {3u, 4u, 5u, 9u}) {
    EXPECT_EQ(disk[p * kPage + 1], 0x30 + p);
    EXPECT_EQ(disk[p * kPage], Pattern(p * kPage));
  }
  for (std::size_t i = 6 * kPage; i < 9 * kPage; ++i) ASSERT_EQ(disk[i], 0x5A) << i;

  // A run in which the logical size ends is written only up to it.
  cache.BeginTransaction();
  std::vector<unsigned char> tail(kPage + 100, 0xC3);
  cache.Write(tail.data(), tail.size(), 12 * kPage);
  cache.CommitPages();
  EXPECT_EQ(cache.WriteBack(), 0);
  EXPECT_EQ(Disk().size(), 13 * kPage + 100);
}

TEST_F(GxPageCacheTest, WriteBackOfLongRunsIsComplete) {
  MakeFile(0);
  gxPageCache cache(file_, 0, 65536);
  const std::size_t pages = 600;  // more than two runs of 256
  cache.BeginTransaction();
  std::vector<unsigned char> data(pages * kPage);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i / kPage + i);
  EXPECT_EQ(cache.Write(data.data(), data.size(), 0), data.size());
  EXPECT_EQ(cache.DirtyCount(), pages);
  EXPECT_EQ(cache.CleanPages(), 0u);  // all pinned, beyond the capacity
  cache.CommitPages();
  EXPECT_EQ(cache.WriteBack(), 0);
  EXPECT_EQ(Disk(), data);
  // Once written back the pages are clean and the capacity holds again.
  EXPECT_LE(cache.CleanPages(), cache.Capacity());
  EXPECT_EQ(cache.PinnedCount(), 0u);
}

TEST_F(GxPageCacheTest, ShortWriteBackKeepsPagesCommitted) {
  MakeFile(2 * kPage, /*writable=*/0);  // the file refuses every write
  gxPageCache cache(file_, 2 * kPage, 65536);
  cache.BeginTransaction();
  const unsigned char v = 7;
  cache.Write(&v, 1, 0);
  cache.Write(&v, 1, kPage);
  cache.CommitPages();
  EXPECT_EQ(cache.WriteBack(), 1);
  EXPECT_EQ(cache.CommittedCount(), 2u);
  const gxCachePage* page = cache.FindPage(0);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->committed);
  unsigned char buf = 0;
  ASSERT_EQ(cache.Read(&buf, 1, 0), 1u);
  EXPECT_EQ(buf, 7);  // the committed contents are still served
}

TEST_F(GxPageCacheTest, CleanPagesAreEvictedDirtyOnesAreNot) {
  MakeFile(64 * kPage);
  gxPageCache cache(file_, 64 * kPage, 0);  // 16 clean pages
  unsigned char buf[1];
  for (std::size_t p = 0; p < 40; ++p) {
    ASSERT_EQ(cache.Read(buf, 1, static_cast<std::int64_t>(p * kPage)), 1u);
    ASSERT_LE(cache.CleanPages(), cache.Capacity());
  }
  EXPECT_EQ(cache.CachedPages(), 16u);
  // The most recently used pages stay; the oldest went first.
  EXPECT_NE(cache.FindPage(39), nullptr);
  EXPECT_EQ(cache.FindPage(0), nullptr);
  // A page read again moves to the front and survives the next loads.
  ASSERT_EQ(cache.Read(buf, 1, 24 * kPage), 1u);
  for (std::size_t p = 40; p < 55; ++p) cache.Read(buf, 1, static_cast<std::int64_t>(p * kPage));
  EXPECT_NE(cache.FindPage(24), nullptr);

  cache.BeginTransaction();
  const unsigned char v = 1;
  for (std::size_t p = 0; p < 30; ++p) cache.Write(&v, 1, static_cast<std::int64_t>(p * kPage));
  for (std::size_t p = 30; p < 64; ++p) cache.Read(buf, 1, static_cast<std::int64_t>(p * kPage));
  EXPECT_EQ(cache.PinnedCount(), 30u);
  for (std::size_t p = 0; p < 30; ++p) EXPECT_NE(cache.FindPage(p), nullptr) << p;
  EXPECT_LE(cache.CleanPages(), cache.Capacity());
  cache.Rollback();
}

TEST_F(GxPageCacheTest, PagesMissedInFileOrderAreReadAheadWithTheSameBytes) {
  // Read in small pieces from start to end, as records are read in file
  // order: the same bytes as the file, and more pages cached than touched.
  MakeFile(40 * kPage + 123);
  gxPageCache cache(file_, 40 * kPage + 123, 1048576);
  std::vector<unsigned char> buf(700);
  std::size_t touched = 0;
  for (std::size_t at = 0; at < 3 * kPage; at += 700) {
    ASSERT_EQ(cache.Read(buf.data(), 700, static_cast<std::int64_t>(at)), 700u);
    for (std::size_t i = 0; i < 700; ++i) ASSERT_EQ(buf[i], Pattern(at + i)) << at + i;
    touched = (at + 699) / kPage + 1;
  }
  // Pages 0 and 1 alone, then page 2 with the fifteen behind it.
  EXPECT_EQ(cache.CachedPages(), 2 + gxPageCacheReadAheadPages);
  EXPECT_GT(cache.CachedPages(), touched);
  for (std::size_t at = 3 * kPage; at < 40 * kPage + 123; at += 700) {
    const std::size_t want = std::min<std::size_t>(700, 40 * kPage + 123 - at);
    ASSERT_EQ(cache.Read(buf.data(), 700, static_cast<std::int64_t>(at)), want);
    for (std::size_t i = 0; i < want; ++i) ASSERT_EQ(buf[i], Pattern(at + i)) << at + i;
  }
  // The last partial page is loaded alone: runs stop at the logical size.
  EXPECT_EQ(cache.CachedPages(), 41u);
  // Pages already cached end a run: a run never loads a page twice nor
  // replaces one.
  gxPageCache again(file_, 40 * kPage + 123, 1048576);
  ASSERT_EQ(again.Read(buf.data(), 1, 6 * kPage), 1u);
  ASSERT_EQ(again.Read(buf.data(), 1, 0), 1u);
  ASSERT_EQ(again.Read(buf.data(), 1, kPage), 1u);
  ASSERT_EQ(again.Read(buf.data(), 1, 2 * kPage), 1u);  // loads pages 2..5 only
  EXPECT_EQ(again.CachedPages(), 7u);
  // Objects read in no order, each across two pages, load no more than
  // they touch.
  gxPageCache scattered(file_, 40 * kPage + 123, 1048576);
  const std::size_t starts[] = {30, 3, 17, 8, 25, 12};
  for (std::size_t p : starts) {
    ASSERT_EQ(scattered.Read(buf.data(), 200, static_cast<std::int64_t>(p * kPage + 4000)), 200u);
    for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(buf[i], Pattern(p * kPage + 4000 + i));
  }
  EXPECT_EQ(scattered.CachedPages(), 12u);
}

TEST_F(GxPageCacheTest, ReadAheadPastTheFilesEndGivesWhatPageByPageGives) {
  // A logical size past the file's real end (pages a transaction left
  // unwritten): the run comes up short and each page is loaded alone,
  // zeros where the file ends.
  MakeFile(5 * kPage + 100);
  gxPageCache cache(file_, 12 * kPage, 1048576);
  std::vector<unsigned char> buf(kPage);
  for (std::size_t p = 0; p < 12; ++p) {
    ASSERT_EQ(cache.Read(buf.data(), kPage, static_cast<std::int64_t>(p * kPage)), kPage);
    for (std::size_t i = 0; i < kPage; ++i) {
      const std::size_t at = p * kPage + i;
      ASSERT_EQ(buf[i], at < 5 * kPage + 100 ? Pattern(at) : 0) << at;
    }
  }
  // Inside a transaction, behind a write past the end.
  cache.BeginTransaction();
  const unsigned char v = 0x5A;
  ASSERT_EQ(cache.Write(&v, 1, 20 * kPage), 1u);
  for (std::size_t p = 12; p < 20; ++p) {
    ASSERT_EQ(cache.Read(buf.data(), kPage, static_cast<std::int64_t>(p * kPage)), kPage);
    for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(buf[i], 0) << p * kPage + i;
  }
  ASSERT_EQ(cache.Read(buf.data(), 1, 20 * kPage), 1u);
  EXPECT_EQ(buf[0], 0x5A);
  cache.Rollback();
}

TEST_F(GxPageCacheTest, AReadThroughGivesWhatAReadGivesAndCachesNothing) {
  MakeFile(9 * kPage + 50);
  gxPageCache cache(file_, 9 * kPage + 50, 1048576);
  std::vector<unsigned char> buf(kPage);
  ASSERT_EQ(cache.Read(buf.data(), 10, 2 * kPage), 10u);  // page 2 clean in the cache
  cache.BeginTransaction();
  const std::vector<unsigned char> change(300, 0xC3);
  // Changed pages: across pages 4 and 5, and past the file's end.
  ASSERT_EQ(cache.Write(change.data(), change.size(), 5 * kPage - 100), 300u);
  ASSERT_EQ(cache.Write(change.data(), 20, 11 * kPage), 20u);
  const std::size_t cached = cache.CachedPages();
  gxPageCache plain(file_, 9 * kPage + 50, 1048576);
  plain.BeginTransaction();
  ASSERT_EQ(plain.Write(change.data(), change.size(), 5 * kPage - 100), 300u);
  ASSERT_EQ(plain.Write(change.data(), 20, 11 * kPage), 20u);
  struct Range {
    std::int64_t at;
    std::size_t n;
  };
  const Range ranges[] = {{0, 12},        {2 * kPage - 6, 40}, {5 * kPage - 150, 400},
                          {9 * kPage, 4000}, {11 * kPage + 10, 30}, {12 * kPage, 5},
                          {-1, 5}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.at);
    std::vector<unsigned char> a(r.n, 0xEE), b(r.n, 0xEE);
    const std::size_t got = cache.ReadThrough(a.data(), r.n, r.at);
    ASSERT_EQ(got, plain.Read(b.data(), r.n, r.at));
    EXPECT_TRUE(a == b);
  }
  EXPECT_EQ(cache.CachedPages(), cached);
  cache.Rollback();
  plain.Rollback();
}

TEST_F(GxPageCacheTest, WriteThroughOutsideTransactionUpdatesCachedPages) {
  MakeFile(2 * kPage);
  gxPageCache cache(file_, 2 * kPage, 65536);
  unsigned char buf[8];
  ASSERT_EQ(cache.Read(buf, 8, 100), 8u);  // page 0 cached
  const unsigned char data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(cache.Write(data, 8, 100), 8u);
  EXPECT_EQ(cache.Write(data, 8, -5), 0u);
  std::vector<unsigned char> disk = Disk();
  EXPECT_EQ(std::memcmp(disk.data() + 100, data, 8), 0);
  ASSERT_EQ(cache.Read(buf, 8, 100), 8u);
  EXPECT_EQ(std::memcmp(buf, data, 8), 0);
  // Past the end the write grows the file and the logical size.
  EXPECT_EQ(cache.Write(data, 8, 3 * kPage), 8u);
  EXPECT_EQ(cache.LogicalSize(), 3 * kPage + 8);
  EXPECT_EQ(Disk().size(), 3 * kPage + 8);
  EXPECT_EQ(cache.DirtyCount(), 0u);
}

}  // namespace
