// The integrity checks on real v2 databases: the check on opening (MAC and
// index against records), the index walk over damaged and hostile index
// files, the count of records the title index cannot lead to, and the Check
// Index comparison of the data file with the index.
#include "securedb/saving/integrity/integrity_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/integrity/address_list.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/index_walk.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "securedb/format/record.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_dlist.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Record = InfoHog<DBString>;
using RecordKey = InfoHogKey<DBString>;
using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kStaticStart = 86;  // revision 'E'
constexpr std::int64_t kBlockHeader = 20;
// Index file: tree 0's header at the static area start, its root at +20;
// a node is a 12-byte head (count, left child) and entries of 379 bytes
// (child address, cell, object address, class id); 10 entries at most.
constexpr std::int64_t kRootField = kStaticStart + 20;
constexpr std::int64_t kEntrySize = 379;
constexpr std::int64_t kEntryObject = 8 + 355;
constexpr std::uint32_t kNodeBytes = 12 + 10 * 379;

constexpr char kMacMismatch[] =
    "The database integrity check failed: the database MAC does not match. "
    "The file may have been changed or tampered with outside this program.";
constexpr char kIndexUnreadable[] = "The database integrity check failed: the index file cannot be read";
constexpr char kIndexMismatch[] =
    "The database integrity check failed: the index file does not match the data file. "
    "Entries may have been removed or added outside this program.";

std::int64_t Le64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
  return static_cast<std::int64_t>(v);
}
Bytes LeBytes(std::uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}

SecureBuffer MakeKey(unsigned char seed) { return v2test::MakeKey(seed, 5, 0x70); }

class IntegrityCheckTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    key_ = MakeKey(0x51);
  }
  void TearDown() override {
    store_.reset();
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    TempDirTest::TearDown();
  }

  gxObjectDatabase* Open(int mode = gxDBASE_READWRITE) {
    UString error;
    store_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), mode, error));
    EXPECT_TRUE(store_) << error.c_str();
    return store_.get();
  }
  void Close() {
    if (store_) {
      EXPECT_EQ(store_->Close(), 0);
    }
    store_.reset();
  }
  gxDatabase* Data() { return store_->DataFile(); }

  // A sealed v2 database holding one record of three cells per title; with
  // case_sensitive the titles go into the index compared with case, as an
  // older build did. addresses_ holds the records' object addresses.
  void CreateDatabase(const std::vector<std::string>& titles, bool case_sensitive = false) {
    ASSERT_TRUE(Open());
    V2Header header;
    header.InitNew();
    std::memcpy(header.database_id, KeyBlobDatabaseId(key_), sizeof(header.database_id));
    ASSERT_EQ(WriteV2Header(Data(), header), 0);
    addresses_.clear();
    {
      CurrentKeyGuard scope(key_, !case_sensitive);
      for (const std::string& title : titles) {
        Record r(store_.get(), 3);
        ASSERT_EQ(SetRecordFieldText(r, 0, title.c_str()), 1);
        ASSERT_EQ(SetRecordFieldText(r, 1, (title + " user").c_str()), 1);
        ASSERT_EQ(SetRecordFieldText(r, 2, "secret"), 1);
        ASSERT_EQ(r.Write(), 0) << title;
        addresses_.push_back(r.ObjectAddress());
      }
    }
    Seal();
    Close();
  }
  void CreateDatabase(int n) {
    std::vector<std::string> titles;
    for (int i = 0; i < n; ++i) titles.push_back("Site " + std::to_string(i));
    CreateDatabase(titles);
  }

  void Seal() {
    UString message;
    ASSERT_EQ(WriteDatabaseMAC(Data(), key_, message), 0) << message.c_str();
  }

  // CheckDatabaseIntegrity on the pair, opened read-only.
  int Check(std::string& message, const SecureBuffer* key = nullptr) {
    if (!Open(gxDBASE_READONLY)) return -9;
    UString text("stale");
    const int rc = CheckDatabaseIntegrity(store_.get(), key ? *key : key_, text);
    message = text.c_str();
    Close();
    return rc;
  }

  // The root leaf's image in the index file.
  Bytes RootImage(std::int64_t* root = nullptr) {
    const std::int64_t r = Le64(ReadBytes(index_, kRootField, 8), 0);
    if (root != nullptr) *root = r;
    const Bytes head = ReadBytes(index_, r, 4);
    const std::uint32_t n = head[0] | head[1] << 8;
    return ReadBytes(index_, r, 12 + n * kEntrySize);
  }

  // Writes node images into new blocks of the index file and makes the
  // last one tree 0's root. nodes[i] may name the block of node j as its
  // children with the placeholder -(j + 1) in a child slot.
  void InstallNodes(std::vector<Bytes> nodes) {
    gxDatabase f;
    ASSERT_EQ(f.Open(index_.c_str(), 1), 0);
    std::vector<std::int64_t> at;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      at.push_back(f.Alloc(kNodeBytes));
      ASSERT_NE(at.back(), 0);
    }
    auto resolve = [&](Bytes& node, std::size_t offset) {
      const std::int64_t v = Le64(node, offset);
      if (v < 0) {
        const Bytes real = LeBytes(static_cast<std::uint64_t>(at[static_cast<std::size_t>(-v - 1)]), 8);
        std::copy(real.begin(), real.end(), node.begin() + static_cast<long>(offset));
      }
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Bytes& node = nodes[i];
      const std::uint32_t n = node[0] | node[1] << 8;
      resolve(node, 4);
      for (std::uint32_t e = 0; e < n; ++e) resolve(node, 12 + e * kEntrySize);
      ASSERT_EQ(f.Write(node.data(), node.size(), at[i]), 0);
    }
    const Bytes root = LeBytes(static_cast<std::uint64_t>(at.back()), 8);
    ASSERT_EQ(f.Write(root.data(), 8, kRootField), 0);
    ASSERT_EQ(f.Close(), 0);
  }

  // A node without entries whose left child is node j.
  static Bytes EmptyNodeOver(int j) {
    Bytes node = LeBytes(0, 4);
    const Bytes child = LeBytes(static_cast<std::uint64_t>(-(j + 1)), 8);
    node.insert(node.end(), child.begin(), child.end());
    return node;
  }

  // Tree 0 becomes a chain of `levels` nodes: levels - 1 nodes without
  // entries above a copy of the old root leaf.
  void ChainIndex(int levels) {
    std::vector<Bytes> nodes{RootImage()};
    for (int i = 1; i < levels; ++i) nodes.push_back(EmptyNodeOver(i - 1));
    InstallNodes(nodes);
  }

  void SwapIndexAddresses(int a, int b) {
    std::int64_t root = 0;
    const Bytes image = RootImage(&root);
    const std::size_t pa = 12 + a * kEntrySize + kEntryObject;
    const std::size_t pb = 12 + b * kEntrySize + kEntryObject;
    WriteBytes(index_, root + static_cast<std::int64_t>(pa), Bytes(image.begin() + pb, image.begin() + pb + 8));
    WriteBytes(index_, root + static_cast<std::int64_t>(pb), Bytes(image.begin() + pa, image.begin() + pa + 8));
  }

  // Adds a key with its own title to index 0 that leads to object address a.
  void AddIndexKey(const char* title, std::int64_t a) {
    ASSERT_TRUE(Open());
    {
      CurrentKeyGuard scope(key_, true);
      DBString cell;
      ASSERT_EQ(cell.SetString(title), 1);
      RecordKey k(cell, a, -1);
      RecordKey compare;
      ASSERT_EQ(store_->Index(0)->Insert(k, compare), 1);
    }
    Close();
  }

  // Removes the index key of a record's title (the record stays).
  void RemoveIndexKey(const char* title) {
    ASSERT_TRUE(Open());
    {
      CurrentKeyGuard scope(key_, true);
      Record r(store_.get(), 1);
      ASSERT_EQ(SetRecordFieldText(r, 0, title), 1);
      RecordKey k;
      RecordKey compare;
      r.MakeKey(k, 0, 0);
      ASSERT_EQ(store_->Index(0)->Delete(k, compare), 1);
    }
    Close();
  }

  // CheckIndexConsistency on the pair opened read-only.
  int Consistency(long& checked, long& mismatches) {
    if (!Open(gxDBASE_READONLY)) return -9;
    const int rc = CheckIndexConsistency(store_.get(), key_, checked, mismatches);
    Close();
    return rc;
  }

  // CompareIndexToData on the pair with key_ current, as the command runs it.
  int CompareToData() {
    if (!Open(gxDBASE_READONLY)) return -9;
    CurrentKeyGuard scope(key_, true);
    Record empty(store_.get(), 1);
    const int rc = CompareIndexToData(empty, 0);
    Close();
    return rc;
  }

  std::string data_, index_;
  SecureBuffer key_;
  std::unique_ptr<gxObjectDatabase> store_;
  std::vector<std::int64_t> addresses_;
};

TEST_F(IntegrityCheckTest, AnIntactDatabasePassesAndKeepsTheMessage) {
  CreateDatabase(7);
  std::string message;
  EXPECT_EQ(Check(message), 0);
  EXPECT_EQ(message, "stale");

  // Also with a tree of several levels.
  ASSERT_TRUE(Open());
  {
    CurrentKeyGuard scope(key_, true);
    for (int i = 0; i < 60; ++i) {
      Record r(store_.get(), 1);
      ASSERT_EQ(SetRecordFieldText(r, 0, ("More " + std::to_string(i)).c_str()), 1);
      ASSERT_EQ(r.Write(), 0);
    }
  }
  ASSERT_GE(store_->Index(0)->BtreeHeight(), 2);
  Seal();
  Close();
  EXPECT_EQ(Check(message), 0) << message;
}

TEST_F(IntegrityCheckTest, AChangedFileOrAnotherKeyFailsTheMacCheck) {
  CreateDatabase(4);
  std::string message;
  const SecureBuffer other = MakeKey(0x52);
  EXPECT_EQ(Check(message, &other), 1);
  EXPECT_EQ(message, kMacMismatch);

  // One byte of a record's second field, changed outside the program.
  Bytes b = ReadBytes(data_, addresses_[2] + 20 + 359 + 4 + 30, 1);
  b[0] ^= 1;
  WriteBytes(data_, addresses_[2] + 20 + 359 + 4 + 30, b);
  EXPECT_EQ(Check(message), 1);
  EXPECT_EQ(message, kMacMismatch);
}

TEST_F(IntegrityCheckTest, ChecksThatCannotBeMadeGiveMinusOne) {
  CreateDatabase(3);
  const Bytes original = ReadAll(data_);
  std::string message;

  WriteBytes(data_, kStaticStart + kV2HeaderOffset, Bytes{'X'});
  EXPECT_EQ(Check(message), -1);
  EXPECT_EQ(message, "The database is not a v2 database");

  // A record whose field count is 256: the MAC cannot be computed.
  WriteBytes(data_, 0, original);
  WriteBytes(data_, addresses_[1] + 16, LeBytes(256, 4));
  EXPECT_EQ(Check(message), -1);
  EXPECT_EQ(message, "A database object is damaged");

  SecureBuffer v1_key;
  ASSERT_EQ(v1_key.Load("password", 8), 1);
  WriteBytes(data_, 0, original);
  EXPECT_EQ(Check(message, &v1_key), -1);
  EXPECT_EQ(message, "Cannot compute the database MAC");

  UString text("stale");
  EXPECT_EQ(CheckDatabaseIntegrity(nullptr, key_, text), -1);
  EXPECT_STREQ(text.c_str(), "The database is not a v2 database");
}

TEST_F(IntegrityCheckTest, AnIndexThatMissesListsTwiceOrOutlivesARecordDoesNotMatch) {
  struct Case {
    const char* what;
    int change;
  };
  const Case cases[] = {{"misses a record", 0},
                        {"lists a record twice", 1},
                        {"lists a deleted record", 2},
                        {"lists an address that is no record", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateDatabase(5);
    switch (c.change) {
      case 0:
        RemoveIndexKey("Site 3");
        break;
      case 1:
        AddIndexKey("Ghost", addresses_[1]);
        break;
      case 2: {
        // The record's block is deleted behind the index's back and the
        // database sealed again: only the index still lists it.
        ASSERT_TRUE(Open());
        ASSERT_EQ(Data()->DeleteBlock(addresses_[4]), 1);
        Seal();
        Close();
        break;
      }
      case 3:
        AddIndexKey("Nowhere", addresses_[4] + 8);
        break;
    }
    std::string message;
    EXPECT_EQ(Check(message), 1);
    EXPECT_EQ(message, kIndexMismatch);
    TearDown();
    SetUp();
  }
}

TEST_F(IntegrityCheckTest, IndexesDeeperThan65LevelsCannotBeRead) {
  CreateDatabase(6);
  const Bytes data = ReadAll(data_);
  const Bytes index = ReadAll(index_);
  std::string message;

  ChainIndex(65);  // depths 0 .. 64
  EXPECT_EQ(Check(message), 0) << message;
  {
    ASSERT_TRUE(Open(gxDBASE_READONLY));
    gxBtree* tree = store_->Index(0);
    AddressList list;
    EXPECT_EQ(WalkIndex(tree, tree->Root(), list, 0), 0);
    EXPECT_EQ(list.Count(), 6u);
    list.Clear();
    EXPECT_EQ(WalkIndex(tree, tree->Root(), list, 1), -1);  // one level too many
    Close();
  }

  WriteBytes(index_, 0, index);
  ChainIndex(66);
  EXPECT_EQ(Check(message), 1);
  EXPECT_EQ(message, kIndexUnreadable);
  EXPECT_TRUE(ReadAll(data_) == data);  // the check only reads
}

TEST_F(IntegrityCheckTest, DamagedAndHostileIndexesEndTheWalk) {
  CreateDatabase(6);
  const Bytes index = ReadAll(index_);
  std::int64_t root = 0;
  const Bytes leaf = RootImage(&root);

  struct Case {
    const char* what;
    int kind;
  };
  const Case cases[] = {{"entry count above the capacity", 0},
                        {"negative entry count", 1},
                        {"root is its own left child", 2},
                        {"child address outside the file", 3},
                        {"every link of 40 levels leads to one node", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(index_, 0, index);
    switch (c.kind) {
      case 0:
        WriteBytes(index_, root, LeBytes(11, 4));
        break;
      case 1:
        WriteBytes(index_, root, LeBytes(0xFFFFFFFFu, 4));
        break;
      case 2:
        WriteBytes(index_, root + 4, LeBytes(static_cast<std::uint64_t>(root), 8));
        break;
      case 3:
        WriteBytes(index_, root + 4, LeBytes(std::uint64_t{1} << 40, 8));
        break;
      case 4: {
        // Every link of a level leads to the one node below: a walk that
        // followed every link would visit 7^39 nodes.
        std::vector<Bytes> nodes{leaf};
        for (int level = 1; level < 40; ++level) {
          Bytes node = leaf;
          const Bytes below = LeBytes(static_cast<std::uint64_t>(-level), 8);
          std::copy(below.begin(), below.end(), node.begin() + 4);
          for (int e = 0; e < 6; ++e) {
            std::copy(below.begin(), below.end(), node.begin() + 12 + e * kEntrySize);
          }
          nodes.push_back(node);
        }
        InstallNodes(nodes);
        break;
      }
    }
    std::string message;
    EXPECT_EQ(Check(message), 1);
    EXPECT_EQ(message, kIndexUnreadable);

    ASSERT_TRUE(Open(gxDBASE_READONLY));
    gxDList<LEInt64> list;
    UString text("stale");
    EXPECT_EQ(CollectIndexAddresses(store_.get(), list, text), -1);
    EXPECT_STREQ(text.c_str(), "The index file cannot be read");
    EXPECT_EQ(list.head, nullptr);
    long checked = 7, mismatches = 7;
    EXPECT_EQ(CheckIndexConsistency(store_.get(), key_, checked, mismatches), -1);
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(mismatches, 0);
    Close();
  }
}

TEST_F(IntegrityCheckTest, CollectIndexAddressesListsEveryEntryInWalkOrder) {
  CreateDatabase(25);
  ASSERT_TRUE(Open(gxDBASE_READONLY));
  gxDList<LEInt64> list;
  list.AddToTail(LEInt64(-1));  // the caller's own element stays in front
  UString message("stale");
  ASSERT_EQ(CollectIndexAddresses(store_.get(), list, message), 0);
  EXPECT_STREQ(message.c_str(), "stale");
  std::vector<std::int64_t> got;
  for (auto* n = list.head; n != nullptr; n = n->next) got.push_back(n->data.Get());
  ASSERT_EQ(got.size(), 26u);
  EXPECT_EQ(got[0], -1);
  got.erase(got.begin());

  // Walk order: the root's entries first, then its subtrees.
  gxBtree* tree = store_->Index(0);
  ASSERT_GE(tree->BtreeHeight(), 2);
  gxBtreeNode root;
  ASSERT_EQ(root.Init(tree->NodeCapacity(), tree->KeySize()), 0);
  ASSERT_EQ(tree->ReadNode(root, tree->Root()), 0);
  for (int i = 0; i < root.KeyCount(); ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], Le64(Bytes(root.Entry(i), root.Entry(i) + kEntrySize),
                                                     kEntryObject));
  }
  std::sort(got.begin(), got.end());
  std::vector<std::int64_t> want = addresses_;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // Without an index nothing can be collected.
  ASSERT_EQ(store_->CloseIndex(0), 0);
  EXPECT_EQ(CollectIndexAddresses(store_.get(), list, message), -1);
  EXPECT_STREQ(message.c_str(), "The index file cannot be read");
  Close();
}

TEST_F(IntegrityCheckTest, AStoreWithoutIndexFailsTheIndexPart) {
  CreateDatabase(3);
  ASSERT_TRUE(Open(gxDBASE_READONLY));
  ASSERT_EQ(store_->CloseIndex(0), 0);
  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 1);
  EXPECT_STREQ(message.c_str(), kIndexUnreadable);
  long checked = 0, mismatches = 0;
  EXPECT_EQ(CheckIndexConsistency(store_.get(), key_, checked, mismatches), -1);
  Record empty(store_.get(), 1);
  EXPECT_EQ(CompareIndexToData(empty, 0), 0);
  Close();
}

TEST_F(IntegrityCheckTest, ConsistencyCountsRecordsTheIndexCannotLeadTo) {
  CreateDatabase(8);
  // The caller's key and case mode come back afterwards.
  const SecureBuffer callers_key = MakeKey(0x99);
  ASSERT_EQ(SetCurrentDatabaseKey(callers_key), 1);
  SetCellCompareIgnoreCase(false);

  long checked = -1, mismatches = -1;
  EXPECT_EQ(Consistency(checked, mismatches), 1);
  EXPECT_EQ(checked, 8);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(CurrentDatabaseKey().Compare(callers_key), 0);
  EXPECT_FALSE(CellCompareIgnoresCase());

  // Two entries that lead to each other's record.
  const Bytes index = ReadAll(index_);
  SwapIndexAddresses(2, 5);
  EXPECT_EQ(Consistency(checked, mismatches), 0);
  EXPECT_EQ(checked, 8);
  EXPECT_EQ(mismatches, 2);
  EXPECT_EQ(CurrentDatabaseKey().Compare(callers_key), 0);
  EXPECT_FALSE(CellCompareIgnoresCase());

  // An entry that leads to no record is skipped, not counted.
  WriteBytes(index_, 0, index);
  std::int64_t root = 0;
  RootImage(&root);
  WriteBytes(index_, root + 12 + 3 * kEntrySize + kEntryObject, LeBytes(kStaticStart + 100, 8));
  EXPECT_EQ(Consistency(checked, mismatches), 1);
  EXPECT_EQ(checked, 7);
  EXPECT_EQ(mismatches, 0);

  // So is a record that no longer reads (a damaged field count).
  WriteBytes(index_, 0, index);
  WriteBytes(data_, addresses_[6] + 16, LeBytes(256, 4));
  EXPECT_EQ(Consistency(checked, mismatches), 1);
  EXPECT_EQ(checked, 7);
  EXPECT_EQ(mismatches, 0);
}

TEST_F(IntegrityCheckTest, TitlesDifferingOnlyInCaseFromAnOlderIndexAreCounted) {
  CreateDatabase({"Bank", "Mail", "bank", "Shop"}, true);
  long checked = 0, mismatches = 0;
  EXPECT_EQ(Consistency(checked, mismatches), 0);
  EXPECT_EQ(checked, 4);
  EXPECT_EQ(mismatches, 1);
  // Both records are in data and index, so the open check passes.
  std::string message;
  EXPECT_EQ(Check(message), 0) << message;
  // The Check Index command does not count a title that leads elsewhere as
  // found.
  EXPECT_EQ(CompareToData(), 0);
}

TEST_F(IntegrityCheckTest, CompareIndexToDataWantsEveryRecordAtItsOwnAddress) {
  struct Case {
    const char* what;
    int change;
    int expected;
  };
  const Case cases[] = {{"index and data agree", 0, 1},
                        {"a record is missing from the index", 1, 0},
                        {"two titles lead to each other's record", 2, 0},
                        {"the index lists a deleted record", 3, 0},
                        {"a block of another class is ignored", 4, 1},
                        {"a deleted record is ignored", 5, 1},
                        {"a listed record no longer reads", 6, 0},
                        {"a listed record's block header is damaged", 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateDatabase(6);
    switch (c.change) {
      case 1:
        RemoveIndexKey("Site 4");
        break;
      case 2:
        SwapIndexAddresses(0, 1);
        break;
      case 3:
        ASSERT_TRUE(Open());
        ASSERT_EQ(Data()->DeleteBlock(addresses_[2]), 1);
        Close();
        break;
      case 4: {
        ASSERT_TRUE(Open());
        const std::int64_t a = Data()->Alloc(400);
        Bytes block = LeBytes(5, 8);  // class id 5
        const Bytes own = LeBytes(static_cast<std::uint64_t>(a), 8);
        block.insert(block.end(), own.begin(), own.end());
        block.resize(400, 0x33);
        ASSERT_EQ(Data()->Write(block.data(), block.size(), a), 0);
        Close();
        break;
      }
      case 5: {
        ASSERT_TRUE(Open());
        {
          CurrentKeyGuard scope(key_, true);
          Record r(store_.get(), 1);
          ASSERT_EQ(r.ReadAt(addresses_[3]), 1);
          ASSERT_EQ(r.Delete(), 1);
        }
        Close();
        break;
      }
      case 6:
        WriteBytes(data_, addresses_[1] + 16, LeBytes(256, 4));
        break;
      case 7:
        WriteBytes(data_, addresses_[1] - kBlockHeader, Bytes{0x00, 0x00});
        break;
      default:
        break;
    }
    EXPECT_EQ(CompareToData(), c.expected);
    TearDown();
    SetUp();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The opening's one walk (OpenRecordsPass) against the separate checks and
// the grid's own reading of the records.

class OnePassTest : public IntegrityCheckTest {
 protected:
  // Runs both roads on the pair opened read-only and expects the same
  // answers: the integrity check's result and message, the index check's
  // result and counts, and (when the check passed) every record's eight
  // texts in index order as the grid reads them. The one walk's own answer
  // to the index check, or -1 when it left it to CheckIndexConsistency.
  int ExpectSameAnswers() {
    if (!Open(gxDBASE_READONLY)) return -9;
    UString classic_message("stale");
    UString pass_message("stale");
    const int classic = CheckDatabaseIntegrity(store_.get(), key_, classic_message);
    OpenRecordsPass pass;
    const int one = pass.Run(store_.get(), key_, pass_message);
    EXPECT_EQ(one, classic);
    EXPECT_STREQ(pass_message.c_str(), classic_message.c_str());
    EXPECT_EQ(pass.HasRows(store_.get()), one == 0);

    if (one == 0) {
      // The records as the grid's load reads them: the index walked in
      // order, each record read at its address and its cells opened.
      CurrentKeyGuard scope(key_);
      gxBtree* tree = store_->Index(0);
      RecordKey k, compare;
      long row = 0;
      for (int more = tree->FindFirst(k, 1); more == 1; more = tree->FindNext(k, compare), ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_LT(row, pass.RowCount());
        if (row >= pass.RowCount()) break;
        Record r(store_.get(), 8);
        const bool reads = r.Read(k.ObjectAddress()) == 0;
        EXPECT_EQ(pass.RowReads(row), reads);
        if (!reads) continue;
        for (unsigned i = 0; i < 8; ++i) {
          std::string want;
          if (r.IsCellField(i)) {
            DBString cell;
            r.GetCell(i, cell);
            SecureBuffer text;
            int error = 0;
            if (cell.Decrypt(key_, error, text) == kCellHasText && text.length() > 0) {
              want.assign(text.chars(), text.length());
            }
          }
          std::uint32_t n = 0;
          const char* got = pass.FieldText(row, i, &n);
          EXPECT_EQ(got != nullptr ? std::string(got, n) : std::string(), want) << "field " << i;
        }
      }
      EXPECT_EQ(row, pass.RowCount());
    }

    long c1 = -5, m1 = -5, c2 = -6, m2 = -6;
    const int classic_index = CheckIndexConsistency(store_.get(), key_, c1, m1);
    const bool answered = pass.AnswersIndexCheck(store_.get());
    const int pass_index = pass.IndexConsistency(store_.get(), key_, c2, m2);
    EXPECT_EQ(pass_index, classic_index);
    EXPECT_EQ(c2, c1);
    EXPECT_EQ(m2, m1);
    Close();
    return answered ? pass_index : -1;
  }
};

TEST_F(OnePassTest, IntactDatabasesGiveTheRecordsAndAnswersOfTheSeparateRoads) {
  CreateDatabase(7);
  EXPECT_EQ(ExpectSameAnswers(), 1);
  // A tree of several levels, records of one to eight fields, empty fields.
  ASSERT_TRUE(Open());
  {
    CurrentKeyGuard scope(key_, true);
    for (int i = 0; i < 90; ++i) {
      Record r(store_.get(), 1 + i % 8);
      ASSERT_EQ(SetRecordFieldText(r, 0, ("More " + std::to_string(i)).c_str()), 1);
      for (unsigned f = 1; f < r.FieldCount(); ++f) {
        if ((i + static_cast<int>(f)) % 3 == 0) continue;  // left empty
        ASSERT_EQ(SetRecordFieldText(r, f, ("text " + std::to_string(i * 10 + f)).c_str()), 1);
      }
      ASSERT_EQ(r.Write(), 0);
    }
  }
  ASSERT_GE(store_->Index(0)->BtreeHeight(), 2);
  Seal();
  Close();
  EXPECT_EQ(ExpectSameAnswers(), 1);
}

TEST_F(OnePassTest, DamagedDatabasesGiveTheAnswersOfTheSeparateChecks) {
  struct Case {
    const char* what;
    int change;
  };
  const Case cases[] = {{"another key", 0},
                        {"a changed byte", 1},
                        {"no v2 header", 2},
                        {"a record with 256 fields", 3},
                        {"an index that misses a record", 4},
                        {"an index that lists a record twice", 5},
                        {"an index entry that leads to no record", 6},
                        {"an index 66 levels deep", 7},
                        {"an index node with too many entries", 8},
                        {"an index root that is its own child", 9},
                        {"two index entries leading to each other's record", 10},
                        {"an index 65 levels deep", 11},
                        {"an index file cut inside the unused tail of its last node", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateDatabase(9);
    std::int64_t root = 0;
    switch (c.change) {
      case 0:
        key_ = MakeKey(0x52);
        break;
      case 1: {
        Bytes b = ReadBytes(data_, addresses_[2] + 20 + 359 + 4 + 30, 1);
        b[0] ^= 1;
        WriteBytes(data_, addresses_[2] + 20 + 359 + 4 + 30, b);
        break;
      }
      case 2:
        WriteBytes(data_, kStaticStart + kV2HeaderOffset, Bytes{'X'});
        break;
      case 3:
        WriteBytes(data_, addresses_[1] + 16, LeBytes(256, 4));
        break;
      case 4:
        RemoveIndexKey("Site 3");
        break;
      case 5:
        AddIndexKey("Ghost", addresses_[1]);
        break;
      case 6:
        AddIndexKey("Nowhere", addresses_[4] + 8);
        break;
      case 7:
        ChainIndex(66);
        break;
      case 8:
        RootImage(&root);
        WriteBytes(index_, root, LeBytes(11, 4));
        break;
      case 9:
        RootImage(&root);
        WriteBytes(index_, root + 4, LeBytes(static_cast<std::uint64_t>(root), 8));
        break;
      case 10:
        SwapIndexAddresses(2, 5);
        break;
      case 11:
        ChainIndex(65);
        break;
      case 12:
        // The file ends behind the root's 9 used entries, inside the rest
        // of its block: a walk that reads whole nodes must read it as the
        // entries alone read.
        RootImage(&root);
        ASSERT_EQ(truncate(index_.c_str(), static_cast<off_t>(root + 12 + 9 * kEntrySize + 100)), 0);
        break;
    }
    const int answer = ExpectSameAnswers();
    if (c.change == 10) {
      EXPECT_EQ(answer, 0);  // answered by the walk: 2 mismatches
    }
    if (c.change == 11 || c.change == 12) {
      EXPECT_EQ(answer, 1);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(OnePassTest, CellsOpenedInBatchesOverThreadsGiveTheGridsTexts) {
  // More cells than one batch holds (keys and fields), some of them
  // damaged: a changed byte in the ciphertext or the tag, a sealed length
  // out of range, an emptied cell.
  constexpr int kRecords = 2100;
  ASSERT_TRUE(Open());
  V2Header header;
  header.InitNew();
  std::memcpy(header.database_id, KeyBlobDatabaseId(key_), sizeof(header.database_id));
  ASSERT_EQ(WriteV2Header(Data(), header), 0);
  std::vector<std::int64_t> written;
  {
    CurrentKeyGuard scope(key_, true);
    for (int i = 0; i < kRecords; ++i) {
      Record r(store_.get(), 8);
      for (unsigned f = 0; f < 8; ++f) {
        const std::string text = f == 0 ? "Entry " + std::to_string(i * 13 % kRecords)
                                        : "field " + std::to_string(i) + "." + std::to_string(f);
        ASSERT_EQ(SetRecordFieldText(r, f, text.c_str()), 1);
      }
      ASSERT_EQ(r.Write(), 0) << i;
      written.push_back(r.ObjectAddress());
    }
  }
  // Field f's cell lies behind the 16-byte object header, the field count
  // and f fields of a length and a cell each.
  auto cell_at = [&](int record, unsigned field) {
    return written[static_cast<std::size_t>(record)] + 16 + 4 + 359 * field + 4;
  };
  Close();
  for (int i = 0; i < kRecords; i += 37) {
    const unsigned field = 1 + static_cast<unsigned>(i % 7);
    const std::int64_t at = cell_at(i, field);
    Bytes b;
    switch (i % 4) {
      case 0:
        b = ReadBytes(data_, at + 4 + 40, 1);
        b[0] ^= 0x20;
        WriteBytes(data_, at + 4 + 40, b);
        break;
      case 1:
        b = ReadBytes(data_, at + 4 + 60, 1);
        b[0] ^= 0x01;
        WriteBytes(data_, at + 4 + 60, b);
        break;
      case 2:
        WriteBytes(data_, at, LeBytes(400, 4));
        break;
      default:
        WriteBytes(data_, at, Bytes{0});
        break;
    }
  }
  ASSERT_TRUE(Open());
  Seal();
  Close();
  EXPECT_EQ(ExpectSameAnswers(), 1);
}

TEST_F(OnePassTest, AnIndexOutOfOrderIsLeftToTheSeparateCheck) {
  // An older build's index compared titles with case: under the order of
  // today's check "Bank" and "bank" are one title, so the walk cannot
  // answer and CheckIndexConsistency does.
  CreateDatabase({"Bank", "Mail", "bank", "Shop"}, true);
  EXPECT_EQ(ExpectSameAnswers(), -1);
}

TEST_F(OnePassTest, AWriteAfterTheWalkDropsItsRowsAndAnswer) {
  CreateDatabase(5);
  ASSERT_TRUE(Open());
  OpenRecordsPass pass;
  UString message;
  ASSERT_EQ(pass.Run(store_.get(), key_, message), 0);
  ASSERT_TRUE(pass.HasRows(store_.get()));
  ASSERT_TRUE(pass.AnswersIndexCheck(store_.get()));
  {
    CurrentKeyGuard scope(key_, true);
    Record r(store_.get(), 1);
    ASSERT_EQ(SetRecordFieldText(r, 0, "Later"), 1);
    ASSERT_EQ(r.Write(), 0);
  }
  EXPECT_FALSE(pass.HasRows(store_.get()));
  EXPECT_FALSE(pass.AnswersIndexCheck(store_.get()));
  long checked = 0, mismatches = 0;
  EXPECT_EQ(pass.IndexConsistency(store_.get(), key_, checked, mismatches), 1);
  EXPECT_EQ(checked, 6);  // counted again on the changed file
  pass.DropRows();
  EXPECT_EQ(pass.RowCount(), 0);
  Close();
}

// ---------------------------------------------------------------------------
// Bytes past the data file's own end of file: another program appended
// them, or made the file huge (sparsely). The open reads what the headers
// describe, says how many bytes lie past the end, and the next change cuts
// them off, so that the file keeps passing its own walk.

struct PastEndCase {
  const char* what;
  std::int64_t added;  // bytes added past the end
  bool sparse;         // by extending the file, else by writing 0xAB
  bool change_in_a_transaction;  // the change goes through a page cache
};

TEST_F(IntegrityCheckTest, BytesPastTheEndAreNotReadAndGoAtTheNextChange) {
  const PastEndCase cases[] = {
      {"1000 bytes appended, then a direct change", 1000, false, false},
      {"4096 bytes appended, then a change in a transaction", 4096, false, true},
      {"the file made 1 TiB long, then a change in a transaction", std::int64_t{1} << 40, true, true},
      {"the file made 1 TiB long, then a direct change", std::int64_t{1} << 40, true, false},
  };
  for (const PastEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(data_);
    std::filesystem::remove(index_);
    CreateDatabase(3);
    const std::int64_t end = static_cast<std::int64_t>(std::filesystem::file_size(data_));
    if (c.sparse) {
      ASSERT_EQ(truncate(data_.c_str(), static_cast<off_t>(end + c.added)), 0);
    } else {
      std::ofstream out(data_, std::ios::binary | std::ios::app);
      out << std::string(static_cast<std::size_t>(c.added), '\xAB');
    }

    // Opened, the file's own end stays where it was: the walk reads up to
    // it (in seconds, whatever lies past it) and the records check.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Open(gxDBASE_READWRITE));
    EXPECT_EQ(Data()->BytesPastEnd(), c.added);
    EXPECT_EQ(Data()->GetEOF(), end);
    {
      OpenRecordsPass pass;
      UString message;
      EXPECT_EQ(pass.Run(store_.get(), key_, message), 0) << message.c_str();
      EXPECT_EQ(pass.RowCount(), 3);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 20.0);
    // Nothing is cut by reading.
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(data_)), end + c.added);

    // The next change: the bytes past the end go first.
    if (c.change_in_a_transaction) {
      ASSERT_EQ(Data()->AttachPageCache(1 << 20), 0);
      EXPECT_EQ(Data()->BytesPastEnd(), 0);
      EXPECT_EQ(Data()->PageCache()->LogicalSize(), static_cast<std::uint64_t>(end));
      ASSERT_EQ(Data()->ReleasePageCache(), 0);
    }
    {
      CurrentKeyGuard scope(key_, true);
      Record r(store_.get(), 3);
      ASSERT_EQ(SetRecordFieldText(r, 0, "Added"), 1);
      ASSERT_EQ(SetRecordFieldText(r, 1, "Added user"), 1);
      ASSERT_EQ(SetRecordFieldText(r, 2, "secret"), 1);
      ASSERT_EQ(r.Write(), 0);
    }
    EXPECT_EQ(Data()->BytesPastEnd(), 0);
    Seal();
    Close();
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(data_)), [&] {
      gxDatabase f;
      EXPECT_EQ(f.Open(data_.c_str(), 0), 0);
      return f.GetEOF();
    }());

    // Opened again, the file is whole: nothing past its end, and the walk
    // finds every record.
    std::string message;
    EXPECT_EQ(Check(message), 0) << message;
    ASSERT_TRUE(Open(gxDBASE_READONLY));
    EXPECT_EQ(Data()->BytesPastEnd(), 0);
    OpenRecordsPass pass;
    UString text;
    EXPECT_EQ(pass.Run(store_.get(), key_, text), 0) << text.c_str();
    EXPECT_EQ(pass.RowCount(), 4);
    Close();
  }
}
