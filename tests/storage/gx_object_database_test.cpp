/*
 * Tests gxObjectDatabase, which opens a data file and an optional B-tree index file, creating
 * either one when it is missing. Each test works in a fresh temporary directory; OpenStore passes
 * the same parameters every time, and AddKey inserts keys whose object address is the value plus
 * 1000. Several tests close a database by ending its scope, then reopen it or edit file bytes
 * directly to check what was persisted. Raw bytes of the tree header are read at kTreeHeaderAt to
 * see what Flush and the destructor have written.
 */
#include "storage/gx_object_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/storage/test_key.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::int64_t kStaticArea = 0x20000;
constexpr std::int64_t kTreeHeaderAt = 86;  // static area start of revision E

// Assembles a little-endian 32-bit value from four bytes, so bytes 03 00 00 00 give 3; a short
// read gives -12345, which fails any count comparison.
std::int32_t Le32At(const std::string& path, std::int64_t offset) {
  auto b = ReadBytes(path, offset, 4);
  if (b.size() != 4) return -12345;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (b[1] << 8) |
                                   (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
}

class ObjectDatabaseTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
  }

  // Opens with the parameters the program uses for every database.
  int OpenStore(gxObjectDatabase& db, int mode = gxDBASE_READWRITE, int use_index = 1) {
    TestKey proto;
    // Positions follow the checks below: 11 shows up as the tree's node order and 255 as its
    // number of trees, while kStaticArea sets the data file's static area size.
    return db.Open(data_.c_str(), index_.c_str(), proto, 11, mode, use_index, kStaticArea, 255,
                   'E', 'E');
  }
  static int AddKey(gxObjectDatabase& db, long v) {
    // The key text comes from IntText(v) and the object address is v + 1000, so key 17 is found
    // with address 1017; c is scratch space for the tree's comparisons.
    TestKey k(TestKey::IntText(v), v + 1000), c;
    return db.Index(0)->Insert(k, c);
  }

  std::string data_, index_;
};

TEST_F(ObjectDatabaseTest, MissingDataFileCreatesBothFiles) {
  gxObjectDatabase db;
  // Clearing the umask makes the 0600 check below test the mode the database asks for, not the
  // process mask; the old mask is restored straight after.
  mode_t old = umask(0);
  int rv = OpenStore(db);
  umask(old);
  ASSERT_EQ(rv, 0) << db.DataFileErrorMessage();
  EXPECT_EQ(db.ExistingFile(), 0u);
  EXPECT_EQ(db.IndexCreated(0), 0);
  EXPECT_EQ(db.UsesIndex(), 1u);
  EXPECT_EQ(ModeOf(data_), 0600u);
  EXPECT_EQ(ModeOf(index_), 0600u);
  ASSERT_NE(db.DataFile(), nullptr);
  EXPECT_EQ(db.DataFile()->StaticAreaSize(), kStaticArea);
  gxBtree* t = db.Index(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->NumTrees(), 255);
  EXPECT_EQ(t->KeySize(), 379);
  EXPECT_EQ(t->NodeOrder(), 11);
  // The index file's static area holds 32 bytes for each of the 255 trees.
  EXPECT_EQ(t->IndexFile()->StaticAreaSize(), 255 * 32);
  const gxIndexFileEntry* e = db.IndexList()->Entry(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->key_size, 379u);
  EXPECT_EQ(e->node_order, 11u);
  EXPECT_EQ(e->open_flag, 1u);
  EXPECT_EQ(db.Index(1), nullptr);
}

TEST_F(ObjectDatabaseTest, ExistingPairKeepsItsKeys) {
  {
    gxObjectDatabase db;
    ASSERT_EQ(OpenStore(db), 0);
    for (long v = 0; v < 30; ++v) ASSERT_EQ(AddKey(db, v), 1);
  }  // the destructor closes both files and writes the tree header
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db), 0);
  EXPECT_EQ(db.ExistingFile(), 1u);
  EXPECT_EQ(db.IndexCreated(0), 0);
  EXPECT_EQ(db.Index(0)->NumKeys(), 30);
  TestKey k(TestKey::IntText(17), 0), c;
  ASSERT_EQ(db.Index(0)->Find(k, c), 1);
  EXPECT_EQ(k.ObjectAddress(), 1017);
}

TEST_F(ObjectDatabaseTest, MissingIndexIsCreatedEmptyAndMarked) {
  {
    gxObjectDatabase db;
    ASSERT_EQ(OpenStore(db), 0);
    ASSERT_EQ(AddKey(db, 1), 1);
  }
  // With the data file kept and the index removed, the store is reported as existing and
  // IndexCreated is set, while the new tree starts with no keys.
  std::filesystem::remove(index_);
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db), 0);
  EXPECT_EQ(db.ExistingFile(), 1u);
  EXPECT_EQ(db.IndexCreated(0), 1);
  ASSERT_NE(db.Index(0), nullptr);
  EXPECT_EQ(db.Index(0)->NumKeys(), 0);
  EXPECT_EQ(db.Index(0)->NumTrees(), 255);
}

TEST_F(ObjectDatabaseTest, IndexIsReplacedWhenTheDataFileIsMissing) {
  {
    gxObjectDatabase db;
    ASSERT_EQ(OpenStore(db), 0);
    for (long v = 0; v < 5; ++v) ASSERT_EQ(AddKey(db, v), 1);
  }
  // With the index kept and the data file removed, both files are made anew, so the five old keys
  // are gone.
  std::filesystem::remove(data_);
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db), 0);
  EXPECT_EQ(db.ExistingFile(), 0u);
  EXPECT_EQ(db.IndexCreated(0), 0);
  EXPECT_EQ(db.Index(0)->NumKeys(), 0);
}

TEST_F(ObjectDatabaseTest, ReadOnlyStoreDoesNotWrite) {
  {
    gxObjectDatabase db;
    ASSERT_EQ(OpenStore(db), 0);
    ASSERT_EQ(AddKey(db, 1), 1);
  }
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db, gxDBASE_READONLY), 0);
  EXPECT_FALSE(db.DataFile()->IsWritable());
  EXPECT_FALSE(db.Index(0)->IndexFile()->IsWritable());
  // A read-only index refuses the insert (0) and records a nonzero error, but Find still reaches
  // existing keys.
  EXPECT_EQ(AddKey(db, 2), 0);
  EXPECT_NE(db.IndexError(0), 0);
  TestKey k(TestKey::IntText(1), 0), c;
  EXPECT_EQ(db.Index(0)->Find(k, c), 1);
}

TEST_F(ObjectDatabaseTest, WithoutIndexOnlyTheDataFileExists) {
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db, gxDBASE_READWRITE, 0), 0);
  EXPECT_EQ(db.UsesIndex(), 0u);
  EXPECT_EQ(db.IndexList(), nullptr);
  EXPECT_EQ(db.Index(0), nullptr);
  EXPECT_EQ(db.IndexError(0), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_FALSE(std::filesystem::exists(index_));
  EXPECT_TRUE(std::filesystem::exists(data_));
}

TEST_F(ObjectDatabaseTest, StoreWithoutDataFileReportsNoDatabaseOpen) {
  gxObjectDatabase db;
  const char* text = "Database exception: No database open";
  EXPECT_EQ(db.DataFileError(), gxDBASE_NO_DATABASE_OPEN);
  // With no data file, setting an error code is refused: the call returns gxDBASE_NO_DATABASE_OPEN
  // and the stored code stays the same.
  EXPECT_EQ(db.SetDataFileError(gxDBASE_FILE_READ_ERROR), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_STREQ(db.DataFileErrorMessage(), text);
  EXPECT_EQ(db.IndexError(0), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_STREQ(db.IndexErrorMessage(0), text);
  EXPECT_EQ(db.Index(0), nullptr);
  EXPECT_EQ(db.Flush(), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_EQ(db.SyncHeaders(), 0);
  EXPECT_EQ(db.Close(), 0);
  // An index number beyond the list.
  TestKey proto;
  // With no index list, index number 0 is past the end, so both calls return gxDBASE_NULL_PTR.
  EXPECT_EQ(db.OpenIndex(index_.c_str(), 0, proto, 11, gxDBASE_READWRITE), gxDBASE_NULL_PTR);
  EXPECT_EQ(db.CreateIndex(index_.c_str(), 0, proto, 11, 1, 'E'), gxDBASE_NULL_PTR);
}

TEST_F(ObjectDatabaseTest, IndexListHoldsAtMost255Entries) {
  // A request for 300 entries is capped at 255, so Entry(255) is past the end.
  gxIndexFileList big(300);
  EXPECT_EQ(big.Count(), 255u);
  EXPECT_NE(big.Entry(254), nullptr);
  EXPECT_EQ(big.Entry(255), nullptr);
  gxIndexFileList one(1);
  ASSERT_EQ(one.Count(), 1u);
  const gxIndexFileEntry* e = one.Entry(0);
  EXPECT_EQ(e->tree, nullptr);
  EXPECT_EQ(e->key_size, 64u);
  EXPECT_EQ(e->node_order, 29u);
  EXPECT_EQ(e->open_flag, 0u);
  EXPECT_EQ(e->created_flag, 0);
}

TEST_F(ObjectDatabaseTest, OpenFailuresReturnTheFailingFilesCode) {
  {
    gxObjectDatabase db;
    ASSERT_EQ(OpenStore(db), 0);
  }
  // A damaged index header: the index step fails with 53.
  auto header = ReadBytes(index_, kTreeHeaderAt, 32);
  WriteBytes(index_, kTreeHeaderAt + 4, {0x7c, 0x01, 0x00, 0x00});  // key size 380
  {
    gxObjectDatabase db;
    EXPECT_EQ(OpenStore(db), gxDBASE_BAD_HEADER);
    EXPECT_EQ(db.IndexError(0), gxDBASE_BAD_HEADER);
    EXPECT_STREQ(db.IndexErrorMessage(0),
                 "Database exception: File header is damaged or does not exist");
    EXPECT_EQ(db.Index(0), nullptr);
    // After the failed index step, Close must still succeed and release the open data file.
    EXPECT_EQ(db.Close(), 0);
  }
  // Restoring the header leaves only the data file damaged, so the next open fails on that file's
  // code.
  WriteBytes(index_, kTreeHeaderAt, header);
  // A data file with another signature: 47.
  WriteBytes(data_, 32, {'X'});
  gxObjectDatabase db;
  EXPECT_EQ(OpenStore(db), gxDBASE_WRONG_FILE_TYPE);
  EXPECT_STREQ(db.DataFileErrorMessage(), "Database exception: Wrong file type");
}

TEST_F(ObjectDatabaseTest, FlushWritesTheTreeHeader) {
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db), 0);
  for (long v = 0; v < 3; ++v) ASSERT_EQ(AddKey(db, v), 1);
  // Inserting keys does not update the stored count; only Flush writes the header.
  EXPECT_EQ(Le32At(index_, kTreeHeaderAt + 8), 0);  // key count not yet written
  ASSERT_EQ(db.Flush(), 0);
  EXPECT_EQ(Le32At(index_, kTreeHeaderAt + 8), 3);
}

TEST_F(ObjectDatabaseTest, SyncHeadersNoticesAnotherWriter) {
  gxObjectDatabase writer;
  ASSERT_EQ(OpenStore(writer), 0);
  gxObjectDatabase reader;
  ASSERT_EQ(OpenStore(reader, gxDBASE_READONLY), 0);
  EXPECT_EQ(reader.SyncHeaders(), 0);

  ASSERT_EQ(AddKey(writer, 7), 1);
  ASSERT_EQ(writer.Flush(), 0);
  // Once the writer has flushed, the reader's first SyncHeaders returns nonzero and reloads the
  // key count; a second call returns 0 because nothing has changed since.
  EXPECT_NE(reader.SyncHeaders(), 0);
  EXPECT_EQ(reader.Index(0)->NumKeys(), 1);
  EXPECT_EQ(reader.SyncHeaders(), 0);

  // Allocating space in the data file changes its header as well, which the reader detects the
  // same way.
  ASSERT_NE(writer.DataFile()->Alloc(100), 0);
  ASSERT_EQ(writer.Flush(), 0);
  EXPECT_NE(reader.SyncHeaders(), 0);
  EXPECT_EQ(reader.SyncHeaders(), 0);
}

TEST_F(ObjectDatabaseTest, CloseAndReopenTheIndexAlone) {
  gxObjectDatabase db;
  ASSERT_EQ(OpenStore(db), 0);
  ASSERT_EQ(AddKey(db, 3), 1);
  ASSERT_EQ(db.CloseIndex(0), 0);
  EXPECT_EQ(db.Index(0), nullptr);
  // Closing the index clears the entry's open flag, and closing it again still returns 0.
  EXPECT_EQ(db.IndexList()->Entry(0)->open_flag, 0u);
  EXPECT_EQ(db.CloseIndex(0), 0);
  TestKey proto;
  ASSERT_EQ(db.OpenIndex(index_.c_str(), 0, proto, 11, gxDBASE_READWRITE), 0);
  ASSERT_NE(db.Index(0), nullptr);
  EXPECT_EQ(db.Index(0)->NumKeys(), 1);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(db.DataFile(), nullptr);
  EXPECT_EQ(db.IndexList(), nullptr);
  // Close on a database that is already closed returns 0, just as on one never opened.
  EXPECT_EQ(db.Close(), 0);
}

}  // namespace
