// Stored records and their index keys, over the plain test cell: block
// layout, reading (with damaged blocks), writing, finding, deleting, saving
// with and without the duplicate check, and the in-place and rewriting
// updates.
#include "storage/info_hog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/gx_object_database.h"
#include "storage/info_hog_key.h"
#include "tests/storage/test_cell.h"
#include "tests/support/temp_dir.h"

namespace {

using Record = InfoHog<TestCell>;
using RecordKey = InfoHogKey<TestCell>;

constexpr std::int64_t kStaticArea = 0x20000;

std::string CellText(const SecureBuffer* field) {
  if (field == nullptr || field->length() != TestCell::kSize) return "<not a cell>";
  TestCell c;
  c.SetBytes(field->data());
  return c.Text();
}

class InfoHogTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    TestCell::ignore_case = false;
    ASSERT_EQ(OpenStore(db_), 0);
  }
  void TearDown() override {
    db_.Close();
    other_.Close();
    TempDirTest::TearDown();
  }

  int OpenStore(gxObjectDatabase& db, const std::string& base = "vault", int use_index = 1,
                int mode = gxDBASE_READWRITE) {
    RecordKey proto;
    return db.Open(Path(base + ".ehd").c_str(), Path(base + ".ehx").c_str(), proto, 11, mode,
                   use_index, kStaticArea, 255, 'E', 'E');
  }

  // Fills a record with cells holding the texts.
  static void Fill(Record& r, const std::vector<std::string>& texts) {
    ASSERT_EQ(r.SetFieldCount(static_cast<unsigned>(texts.size())), 1);
    for (unsigned i = 0; i < texts.size(); ++i) ASSERT_EQ(r.SetCell(i, TestCell(texts[i])), 1);
  }
  static std::vector<std::string> Texts(const Record& r) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < r.FieldCount(); ++i) out.push_back(CellText(r.Field(i)));
    return out;
  }
  static std::vector<std::string> Eight(const std::string& title) {
    std::vector<std::string> t{title};
    for (int i = 1; i < 8; ++i) t.push_back(title + "-f" + std::to_string(i));
    return t;
  }

  // Writes a new record and returns its address (0 on failure).
  std::int64_t Store(const std::vector<std::string>& texts, gxObjectDatabase* db = nullptr) {
    Record r(db != nullptr ? db : &db_, 1);
    Fill(r, texts);
    if (r.Write() != 0) return 0;
    return r.ObjectAddress();
  }
  // Looks a title up through the index; the address or 0.
  std::int64_t AddressOf(const std::string& title, gxObjectDatabase* db = nullptr) {
    Record r(db != nullptr ? db : &db_, 1);
    r.SetCell(0, TestCell(title));
    return r.Find() ? r.ObjectAddress() : 0;
  }
  // The record at an address, read back.
  std::vector<std::string> ReadBack(std::int64_t address) {
    Record r(&db_, 1);
    if (!r.ReadAt(address)) return {"<unreadable>"};
    return Texts(r);
  }

  std::vector<unsigned char> Raw(std::int64_t address, std::size_t n) {
    std::vector<unsigned char> b(n);
    EXPECT_EQ(db_.DataFile()->Read(b.data(), n, address), 0);
    return b;
  }
  void Poke(std::int64_t address, const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(db_.DataFile()->Write(bytes.data(), bytes.size(), address), 0);
  }
  static std::vector<unsigned char> Le32(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  }
  // The status character of the block holding a data address.
  char BlockStatus(std::int64_t address) {
    auto h = Raw(address - db_.DataFile()->BlockHeaderSize(), 20);
    return static_cast<char>(h[8]);
  }
  std::int64_t KeyCount() { return db_.Index(0)->NumKeys(); }

  gxObjectDatabase db_;
  gxObjectDatabase other_;
};

TEST_F(InfoHogTest, EightCellRecordHasTheDocumentedBlock) {
  Record r(&db_, 8);
  Fill(r, Eight("alpha"));
  EXPECT_EQ(r.ObjectLength(), 2876u);
  ASSERT_EQ(r.Write(), 0) << db_.DataFileErrorMessage();
  const std::int64_t a = r.ObjectAddress();
  ASSERT_GT(a, 0);

  // Block header: check word, length = 2892 data bytes + 20 header bytes,
  // status "N".
  auto h = Raw(a - 20, 12);
  EXPECT_EQ(h[0], 0xFE);
  EXPECT_EQ(h[1], 0xFE);
  EXPECT_EQ(h[4] | (h[5] << 8), 2892 + 20);
  EXPECT_EQ(h[8], 'N');

  auto b = Raw(a, 2892);
  LEInt64 class_id, own;
  std::memcpy(class_id.Bytes(), b.data(), 8);
  std::memcpy(own.Bytes(), b.data() + 8, 8);
  EXPECT_EQ(class_id.Get(), -1);
  EXPECT_EQ(own.Get(), a);
  EXPECT_EQ(b[16], 8);
  std::size_t p = 20;
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(b[p] | (b[p + 1] << 8), 355) << "field " << i;
    EXPECT_EQ(std::memcmp(b.data() + p + 4, r.Field(i)->data(), 355), 0) << "field " << i;
    p += 4 + 355;
  }
  EXPECT_EQ(p, 2892u);

  // One key in index 0, entries of 379 bytes; its cell is the title sealed
  // anew (other bytes, same text).
  EXPECT_EQ(KeyCount(), 1);
  EXPECT_EQ(db_.Index(0)->KeySize(), 379);
  RecordKey k, c;
  ASSERT_EQ(db_.Index(0)->FindFirst(k), 1);
  EXPECT_EQ(k.ObjectAddress(), a);
  EXPECT_EQ(k.ClassId(), -1);
  EXPECT_EQ(k.Cell().Text(), "alpha");
  EXPECT_NE(std::memcmp(k.Cell().data(), r.Field(0)->data(), 355), 0);

  EXPECT_EQ(ReadBack(a), Eight("alpha"));
}

TEST_F(InfoHogTest, FieldCountRules) {
  struct Case {
    unsigned asked;
    unsigned got;
  } cases[] = {{0, 1}, {1, 1}, {8, 8}, {255, 255}, {256, 255}, {300, 255}};
  for (const auto& c : cases) {
    Record r(&db_, c.asked);
    EXPECT_EQ(r.FieldCount(), c.got) << c.asked;
    EXPECT_EQ(r.SetFieldCount(c.asked), 1);
    EXPECT_EQ(r.FieldCount(), c.got) << c.asked;
    EXPECT_EQ(r.ObjectLength(), 4u + 4u * c.got);
  }

  // Shrinking keeps the fields below the count; growing past the array makes
  // a new array of empty fields.
  Record r(&db_, 4);
  Fill(r, {"a", "b", "c", "d"});
  ASSERT_EQ(r.SetFieldCount(2), 1);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.Field(2), nullptr);
  ASSERT_EQ(r.SetFieldCount(3), 1);
  for (unsigned i = 0; i < 3; ++i) EXPECT_TRUE(r.Field(i)->IsEmpty()) << i;
}

TEST_F(InfoHogTest, CopyFromAndComparisons) {
  Record a(&db_, 1), b(nullptr, 1);
  Fill(a, {"title", "x"});
  a.SetObjectAddress(1234);
  ASSERT_EQ(b.CopyFrom(a), 1);
  EXPECT_TRUE(b == a);
  EXPECT_EQ(b.GetDatabase(), nullptr);
  EXPECT_EQ(b.ObjectAddress(), 0);
  ASSERT_EQ(b.CopyFrom(a, 1), 1);
  EXPECT_EQ(b.GetDatabase(), &db_);
  EXPECT_EQ(b.ObjectAddress(), 1234);

  // Equality is by bytes: the same texts sealed again differ.
  Record c(&db_, 1);
  Fill(c, {"title", "x"});
  EXPECT_TRUE(c != a);
  c.SetFieldCount(1);
  ASSERT_EQ(c.SetField(0, a.Field(0)->data(), 355), 1);
  EXPECT_TRUE(c != a);  // field counts differ

  // < and > compare field 0 as bytes.
  Record lo(&db_, 1), hi(&db_, 1);
  TestCell l("same"), h("same");
  l.data()[3] = 1;
  h.data()[3] = 2;
  lo.SetCell(0, l);
  hi.SetCell(0, h);
  EXPECT_TRUE(lo < hi);
  EXPECT_TRUE(hi > lo);
  EXPECT_FALSE(lo > hi);
}

TEST_F(InfoHogTest, FindUsesTheIndexAndDoesNotReadTheRecord) {
  const std::int64_t a = Store(Eight("Bank"));
  ASSERT_GT(a, 0);
  ASSERT_GT(Store(Eight("Mail")), 0);

  Record r(&db_, 8);
  ASSERT_EQ(r.SetCell(0, TestCell("Bank")), 1);
  ASSERT_EQ(r.Find(), 1);
  EXPECT_EQ(r.ObjectAddress(), a);
  EXPECT_EQ(CellText(r.Field(0)), "Bank");
  EXPECT_TRUE(r.Field(1)->IsEmpty());  // not read
  ASSERT_EQ(r.ReadCurrent(), 1);
  EXPECT_EQ(Texts(r), Eight("Bank"));

  Record missing(&db_, 1);
  missing.SetCell(0, TestCell("Nothing"));
  missing.SetObjectAddress(77);
  EXPECT_EQ(missing.Find(), 0);
  EXPECT_EQ(missing.ObjectAddress(), 77);

  // A record whose field 0 is not a cell is never looked up.
  Record bare(&db_, 1);
  EXPECT_EQ(bare.Find(), 0);
  EXPECT_EQ(bare.Delete(), 0);
}

TEST_F(InfoHogTest, KeysCompareByCellTextThenOptionallyByAddress) {
  RecordKey a, b, c(true), d(true);
  EXPECT_EQ(a.SizeOfDatabaseKey(), 371u);
  EXPECT_EQ(a.ObjectAddress(), 0);
  EXPECT_EQ(a.ClassId(), 0);
  EXPECT_EQ(a.EntryAddress(), 0);
  EXPECT_TRUE(a.Cell().IsEmptyCell());

  a.CopyCell(TestCell("Title"));
  b.CopyCell(TestCell("Title"));
  a.SetObjectAddress(100);
  b.SetObjectAddress(200);
  a.SetClassId(-1);
  EXPECT_NE(std::memcmp(a.Cell().data(), b.Cell().data(), 355), 0);
  EXPECT_EQ(a.CompareKey(b), 0);  // addresses and class id take no part

  c.CopyCell(TestCell("Title"));
  d.CopyCell(TestCell("Title"));
  c.SetObjectAddress(100);
  d.SetObjectAddress(200);
  EXPECT_EQ(c.CompareKey(d), -1);
  EXPECT_EQ(d.CompareKey(c), 1);

  b.CopyCell(TestCell("Tp"));
  EXPECT_EQ(a.CompareKey(b), -1);
  EXPECT_EQ(b.CompareKey(a), 1);

  // The image: cell, address, class id.
  LEInt64 addr, id;
  std::memcpy(addr.Bytes(), a.Image() + 355, 8);
  std::memcpy(id.Bytes(), a.Image() + 363, 8);
  EXPECT_EQ(addr.Get(), 100);
  EXPECT_EQ(id.Get(), -1);
  EXPECT_EQ(a.KeyBytes(), static_cast<const void*>(a.Image()));

  // Titles that compare equal (here: ignoring case) are one key.
  TestCell::ignore_case = true;
  b.CopyCell(TestCell("TITLE"));
  EXPECT_EQ(a.CompareKey(b), 0);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(InfoHogTest, ReadingAnEmptyStoredFieldEmptiesTheField) {
  // The second record stores field 1 with length 0; reading it into an
  // object that held another record must not keep that record's bytes.
  const std::int64_t full = Store({"first", "secret of first", "x"});
  Record empty_field(&db_, 3);
  Fill(empty_field, {"second", "", "y"});
  empty_field.SetField(1, nullptr, 0);
  ASSERT_EQ(empty_field.Write(), 0);

  Record r(&db_, 1);
  ASSERT_EQ(r.ReadAt(full), 1);
  EXPECT_EQ(CellText(r.Field(1)), "secret of first");
  ASSERT_EQ(r.ReadAt(empty_field.ObjectAddress()), 1);
  EXPECT_EQ(r.FieldCount(), 3u);
  EXPECT_EQ(CellText(r.Field(0)), "second");
  EXPECT_EQ(r.Field(1)->length(), 0u);
  EXPECT_EQ(CellText(r.Field(2)), "y");
}

TEST_F(InfoHogTest, ReadTakesTheStoredFieldCount) {
  const std::int64_t a = Store({"three", "b", "c"});
  Record r(&db_, 9);
  ASSERT_EQ(r.ReadAt(a), 1);
  EXPECT_EQ(r.FieldCount(), 3u);
  EXPECT_EQ(r.ObjectAddress(), a);
  Record big(&db_, 1);
  const std::int64_t b = Store(Eight("eight"));
  ASSERT_EQ(big.ReadAt(b), 1);
  EXPECT_EQ(big.FieldCount(), 8u);
}

TEST_F(InfoHogTest, DamagedBlocksAreRefusedWithoutOverrun) {
  struct Case {
    const char* what;
    std::int64_t offset;  // from the record's data address
    std::vector<unsigned char> bytes;
    int code;
  };
  const std::vector<Case> cases = {
      {"class id 0", 0, std::vector<unsigned char>(8, 0), 5},
      {"field count 0", 16, Le32(0), 7},
      {"field count 256", 16, Le32(256), 7},
      {"field count 200 in a small block", 16, Le32(200), 7},
      {"field 0 of 354 bytes", 20, Le32(354), 7},
      {"field 0 of 4 GB", 20, Le32(0xFFFFFFFFu), 7},
      {"field 1 past the block", 20 + 4 + 355, Le32(1000), 7},
      {"field 2 past the end of file", 20 + 2 * (4 + 355), Le32(0x7FFFFFF0u), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t a = Store({std::string("victim ") + c.what, "one", "two"});
    ASSERT_GT(a, 0);
    // A second record behind it, so that a field running past the block
    // would find bytes to read.
    ASSERT_GT(Store({std::string("after ") + c.what, "p", "q"}), 0);
    Poke(a + c.offset, c.bytes);

    Record r(&db_, 1);
    Fill(r, {"kept", "as", "it", "was"});
    r.SetObjectAddress(5);
    EXPECT_EQ(r.Read(a), c.code);
    EXPECT_EQ(db_.DataFileError(), c.code);
    EXPECT_EQ(r.ReadAt(a), 0);
    // A failed read leaves the object as it was.
    EXPECT_EQ(Texts(r), (std::vector<std::string>{"kept", "as", "it", "was"}));
    EXPECT_EQ(r.ObjectAddress(), 5);
  }
}

TEST_F(InfoHogTest, WithoutItsBlockHeaderARecordIsBoundedByTheEndOfFile) {
  const std::int64_t a = Store({"loose", "one", "two"});
  ASSERT_GT(Store({"tail", "t"}), 0);
  Poke(a - 20, {0, 0, 0, 0});  // the check word of its block header
  Record r(&db_, 1);
  ASSERT_EQ(r.ReadAt(a), 1);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"loose", "one", "two"}));

  const std::int64_t eof = db_.DataFile()->GetEOF();
  const std::int64_t field2 = a + 20 + 2 * (4 + 355);
  Poke(field2, Le32(static_cast<std::uint32_t>(eof - field2 - 4 + 1)));
  EXPECT_EQ(r.Read(a), gxDBASE_BAD_OBJECT_ADDRESS);
  Poke(field2, Le32(static_cast<std::uint32_t>(eof - field2 - 4)));
  EXPECT_EQ(r.Read(a), 0);  // up to the end of file is still inside
  EXPECT_EQ(r.Field(2)->length(), static_cast<std::uint32_t>(eof - field2 - 4));
}

// An end of file that the header claims far past the real end of the file,
// and a block as long: a field length up to that claim is still refused
// before anything is allocated for it or read.
TEST_F(InfoHogTest, AClaimedEndOfFileDoesNotWidenARecordsRoom) {
  const std::int64_t a = Store({"claimed", "one", "two"});
  ASSERT_GT(a, 0);
  const std::int64_t real_end = db_.DataFile()->ContentSize();
  std::vector<unsigned char> tera(8, 0);
  tera[5] = 1;  // 2^40
  Poke(8, tera);
  Poke(a - 20 + 4, Le32(0xFFFFFFF0u));  // the block's length
  ASSERT_EQ(db_.DataFile()->GetEOF(), std::int64_t{1} << 40);
  const std::int64_t field2 = a + 20 + 2 * (4 + 355);
  Record r(&db_, 1);
  for (const std::uint32_t length :
       {0x7FFFFFF0u, static_cast<std::uint32_t>(real_end - field2 - 4 + 1)}) {
    SCOPED_TRACE(length);
    Poke(field2, Le32(length));
    EXPECT_EQ(r.Read(a), gxDBASE_BAD_OBJECT_ADDRESS);
  }
  Poke(field2, Le32(static_cast<std::uint32_t>(real_end - field2 - 4)));
  EXPECT_EQ(r.Read(a), 0);  // up to the real end is still inside
}

TEST_F(InfoHogTest, ReadOutsideTheFileFails) {
  const std::int64_t a = Store({"only"});
  const std::int64_t eof = db_.DataFile()->GetEOF();
  Record r(&db_, 1);
  EXPECT_NE(r.Read(eof), 0);
  EXPECT_NE(r.Read(eof + 100000), 0);
  EXPECT_NE(r.Read(a + 3), 0);  // not a record start
  EXPECT_EQ(r.Read(100), gxDBASE_BAD_OBJECT_ADDRESS);  // the static area
  Record nodb(nullptr, 1);
  EXPECT_EQ(nodb.Read(a), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_EQ(nodb.Write(), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_EQ(nodb.SetDatabase(nullptr), gxDBASE_NO_DATABASE_OPEN);
  EXPECT_EQ(nodb.SetDatabase(&db_), 0);
}

TEST_F(InfoHogTest, ObjectHeaderHelpers) {
  const std::int64_t a = Store({"hdr"});
  Record r(&db_, 1);
  gxObjectHeader h;
  ASSERT_EQ(r.ReadObjectHeader(h, a), 0);
  EXPECT_EQ(h.class_id.Get(), -1);
  EXPECT_EQ(h.object_id.Get(), a);
  h.class_id = 42;
  ASSERT_EQ(r.WriteObjectHeader(h, a), 0);
  EXPECT_EQ(r.Read(a), gxDBASE_WRONG_OBJECT_TYPE);
  r.SetClassId(42);
  EXPECT_EQ(r.Read(a), 0);
}

// ---------------------------------------------------------------------------
// Writing, saving and deleting

TEST_F(InfoHogTest, RefusedKeyDeletesTheNewBlockAgain) {
  const std::int64_t first = Store(Eight("Twin"));
  ASSERT_GT(first, 0);
  const std::int64_t eof_before = db_.DataFile()->GetEOF();

  Record twin(&db_, 8);
  Fill(twin, Eight("Twin"));
  twin.SetObjectAddress(0);
  EXPECT_EQ(twin.Write(), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(twin.ObjectAddress(), 0);
  EXPECT_EQ(KeyCount(), 1);

  // The block the refused record took is on the free list, not live: a walk
  // over the data file sees one live record only.
  const std::int64_t refused = eof_before + 20;
  EXPECT_EQ(BlockStatus(refused), 'D');
  std::int64_t deleted = 0;
  db_.DataFile()->DeletedBlocks(&deleted);
  EXPECT_EQ(deleted, 1);
  // And its room is reused by the next record.
  const std::int64_t next = Store(Eight("Other"));
  EXPECT_EQ(next, refused);
}

TEST_F(InfoHogTest, WriteRefusesARecordWithoutATitleCell) {
  Record r(&db_, 2);
  r.SetField(0, "short", 5);
  const std::int64_t eof = db_.DataFile()->GetEOF();
  EXPECT_EQ(r.Write(), gxDBASE_BAD_OBJECT_ADDRESS);
  EXPECT_EQ(db_.DataFile()->GetEOF(), eof);
  EXPECT_EQ(KeyCount(), 0);
}

TEST_F(InfoHogTest, SaveWithCheckRefusesADuplicateTitle) {
  const std::int64_t first = Store(Eight("Dup"));
  const std::int64_t eof = db_.DataFile()->GetEOF();

  Record again(&db_, 8);
  Fill(again, Eight("Dup"));
  again.SetObjectAddress(0);
  EXPECT_EQ(again.Save(1), 0);  // refused, told apart from a save
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(again.ObjectAddress(), 0);
  EXPECT_EQ(db_.DataFile()->GetEOF(), eof);  // nothing written
  EXPECT_EQ(KeyCount(), 1);
  EXPECT_EQ(ReadBack(first), Eight("Dup"));

  // Titles that the index counts as equal are refused too.
  TestCell::ignore_case = true;
  Record upper(&db_, 8);
  Fill(upper, Eight("DUP"));
  EXPECT_EQ(upper.Save(1), 0);

  Record fresh(&db_, 8);
  Fill(fresh, Eight("Fresh"));
  EXPECT_EQ(fresh.Save(1), 1);
  EXPECT_GT(fresh.ObjectAddress(), 0);
  EXPECT_EQ(AddressOf("Fresh"), fresh.ObjectAddress());
  EXPECT_EQ(KeyCount(), 2);

  // Without the check the index refuses the second record.
  Record unchecked(&db_, 8);
  Fill(unchecked, Eight("Fresh"));
  EXPECT_EQ(unchecked.Save(0), 0);
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(KeyCount(), 2);
}

TEST_F(InfoHogTest, DeleteRemovesKeyAndMarksBlock) {
  const std::int64_t a = Store(Eight("Gone"));
  const std::int64_t b = Store(Eight("Stays"));
  Record r(&db_, 1);
  r.SetCell(0, TestCell("Gone"));
  ASSERT_EQ(r.Delete(), 1);
  EXPECT_EQ(r.ObjectAddress(), a);
  EXPECT_EQ(BlockStatus(a), 'D');
  EXPECT_EQ(AddressOf("Gone"), 0);
  EXPECT_EQ(AddressOf("Stays"), b);
  EXPECT_EQ(KeyCount(), 1);
  EXPECT_EQ(r.Delete(), 0);  // no longer there
}

TEST_F(InfoHogTest, ReadOnlyStoreRefusesWrites) {
  ASSERT_GT(Store(Eight("ro")), 0);
  ASSERT_EQ(db_.Close(), 0);
  ASSERT_EQ(OpenStore(db_, "vault", 1, gxDBASE_READONLY), 0);
  Record r(&db_, 8);
  Fill(r, Eight("new"));
  EXPECT_NE(r.Write(), 0);
  EXPECT_EQ(r.Save(1), 0);
  EXPECT_EQ(r.ObjectAddress(), 0);
  EXPECT_EQ(AddressOf("new"), 0);
  EXPECT_GT(AddressOf("ro"), 0);
}

// ---------------------------------------------------------------------------
// Updates

TEST_F(InfoHogTest, ChangeFieldInPlaceRewritesOnlyThatField) {
  const std::int64_t a = Store(Eight("Site"));
  ASSERT_GT(Store(Eight("Neighbour")), 0);
  auto before = Raw(a, 2892);

  Record r(&db_, 8);
  r.SetCell(0, TestCell("Site"));
  TestCell pw("new password");
  ASSERT_EQ(r.ChangeField(pw.data(), 355, 2, 1), 1);
  EXPECT_EQ(r.ObjectAddress(), a);

  auto after = Raw(a, 2892);
  const std::size_t from = 20 + 2 * (4 + 355) + 4;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i >= from && i < from + 355) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(std::memcmp(after.data() + from, pw.data(), 355), 0);
  auto texts = Eight("Site");
  texts[2] = "new password";
  EXPECT_EQ(ReadBack(a), texts);
  EXPECT_EQ(Texts(r), texts);

  // Past the field count, or a non-cell for the title: refused.
  EXPECT_EQ(r.ChangeField(pw.data(), 355, 8, 1), 0);
  EXPECT_EQ(r.ChangeField(pw.data(), 10, 0, 1), 0);
}

TEST_F(InfoHogTest, ChangeFieldOfAnotherLengthRewritesTheRecord) {
  const std::int64_t a = Store({"Short", "x", "y"});
  Record r(&db_, 3);
  r.SetCell(0, TestCell("Short"));
  const char note[] = "a field that is not a cell";
  ASSERT_EQ(r.ChangeField(note, sizeof(note), 1, 1), 1);
  // The old block was deleted and its room taken by the new, shorter block.
  EXPECT_EQ(r.ObjectAddress(), a);
  EXPECT_EQ(AddressOf("Short"), r.ObjectAddress());
  EXPECT_EQ(KeyCount(), 1);

  Record back(&db_, 1);
  ASSERT_EQ(back.ReadAt(r.ObjectAddress()), 1);
  EXPECT_EQ(back.Field(1)->length(), sizeof(note));
  EXPECT_EQ(std::memcmp(back.Field(1)->data(), note, sizeof(note)), 0);
  EXPECT_EQ(CellText(back.Field(2)), "y");
}

TEST_F(InfoHogTest, ChangeKeyFieldReKeysInPlace) {
  const std::int64_t a = Store(Eight("Old name"));
  Record r(&db_, 8);
  r.SetCell(0, TestCell("Old name"));
  ASSERT_EQ(r.ChangeKeyField(TestCell("New name"), 1), 1);
  EXPECT_EQ(r.ObjectAddress(), a);
  EXPECT_EQ(AddressOf("Old name"), 0);
  EXPECT_EQ(AddressOf("New name"), a);
  EXPECT_EQ(KeyCount(), 1);
  auto texts = Eight("Old name");
  texts[0] = "New name";
  EXPECT_EQ(ReadBack(a), texts);

  // Through ChangeField with field 0: the cell is sealed anew.
  TestCell third("Third name");
  ASSERT_EQ(r.ChangeField(third.data(), 355, 0, 1), 1);
  EXPECT_EQ(AddressOf("Third name"), a);
  EXPECT_EQ(CellText(r.Field(0)), "Third name");
  EXPECT_NE(std::memcmp(r.Field(0)->data(), third.data(), 355), 0);
}

TEST_F(InfoHogTest, ChangeKeyFieldToATakenTitleChangesNothing) {
  const std::int64_t a = Store(Eight("Mine"));
  const std::int64_t b = Store(Eight("Theirs"));
  auto before = Raw(a, 2892);
  Record r(&db_, 8);
  r.SetCell(0, TestCell("Mine"));
  EXPECT_EQ(r.ChangeKeyField(TestCell("Theirs"), 1), 0);
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(AddressOf("Mine"), a);
  EXPECT_EQ(AddressOf("Theirs"), b);
  EXPECT_EQ(KeyCount(), 2);
  EXPECT_EQ(Raw(a, 2892), before);
  EXPECT_EQ(CellText(r.Field(0)), "Mine");
}

TEST_F(InfoHogTest, ChangeObjectEqualWritesNothing) {
  const std::int64_t a = Store(Eight("Same"));
  Record stored(&db_, 8), wanted(&db_, 8);
  ASSERT_EQ(stored.ReadAt(a), 1);
  wanted.CopyFrom(stored);
  const auto writes = db_.DataFile()->WriteCount();
  EXPECT_EQ(stored.ChangeObject(wanted, 0), 1);
  EXPECT_EQ(db_.DataFile()->WriteCount(), writes);
}

TEST_F(InfoHogTest, ChangeObjectInPlaceKeepsTheAddress) {
  const std::int64_t a = Store(Eight("Before"));
  Record stored(&db_, 8);
  ASSERT_EQ(stored.ReadAt(a), 1);
  Record wanted(&db_, 8);
  auto texts = Eight("After");
  texts[3] = "Before-f3";  // unchanged text, but sealed anew
  Fill(wanted, texts);
  ASSERT_EQ(stored.ChangeObject(wanted, 1), 1);
  EXPECT_EQ(stored.ObjectAddress(), a);
  EXPECT_EQ(AddressOf("Before"), 0);
  EXPECT_EQ(AddressOf("After"), a);
  EXPECT_EQ(ReadBack(a), texts);
}

TEST_F(InfoHogTest, ChangeObjectWithOtherFieldLengthsOfTheSameTotalRewrites) {
  // Stored fields of 355, 10 and 20 bytes; the wanted record has 355, 20
  // and 10: the same count and object length, but the fields do not line
  // up, so an in-place write would garble the record.
  Record stored(&db_, 3);
  stored.SetCell(0, TestCell("Shape"));
  stored.SetField(1, "0123456789", 10);
  stored.SetField(2, "abcdefghijklmnopqrst", 20);
  ASSERT_EQ(stored.Write(), 0);
  const std::int64_t a = stored.ObjectAddress();

  Record wanted(&db_, 3);
  wanted.SetCell(0, TestCell("Shape"));
  wanted.SetField(1, "ABCDEFGHIJKLMNOPQRST", 20);
  wanted.SetField(2, "9876543210", 10);
  ASSERT_EQ(stored.ObjectLength(), wanted.ObjectLength());

  ASSERT_EQ(stored.ChangeObject(wanted, 1), 1);
  Record back(&db_, 1);
  ASSERT_EQ(back.ReadAt(AddressOf("Shape")), 1);
  ASSERT_EQ(back.FieldCount(), 3u);
  EXPECT_EQ(std::string(back.Field(1)->chars(), back.Field(1)->length()),
            "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(std::string(back.Field(2)->chars(), back.Field(2)->length()), "9876543210");
  EXPECT_EQ(KeyCount(), 1);
  EXPECT_EQ(back.ObjectAddress(), a);  // the same room, reused
}

TEST_F(InfoHogTest, ChangeObjectRewriteToATakenTitleKeepsTheRecord) {
  const std::int64_t theirs = Store(Eight("Theirs"));
  const std::int64_t a = Store({"Mine", "m1"});
  Record stored(&db_, 2);
  ASSERT_EQ(stored.ReadAt(a), 1);
  Record wanted(&db_, 8);
  Fill(wanted, Eight("Theirs"));  // other shape: rewrite path
  EXPECT_EQ(stored.ChangeObject(wanted, 1), 0);
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);

  // Both records are still there and findable; the other is untouched.
  EXPECT_EQ(AddressOf("Theirs"), theirs);
  EXPECT_EQ(ReadBack(theirs), Eight("Theirs"));
  const std::int64_t mine = AddressOf("Mine");
  ASSERT_GT(mine, 0);
  EXPECT_EQ(ReadBack(mine), (std::vector<std::string>{"Mine", "m1"}));
  EXPECT_EQ(stored.ObjectAddress(), mine);
  EXPECT_EQ(Texts(stored), (std::vector<std::string>{"Mine", "m1"}));
  EXPECT_EQ(KeyCount(), 2);
}

TEST_F(InfoHogTest, ChangeObjectRewriteStaysInItsOwnStore) {
  ASSERT_EQ(OpenStore(other_, "other"), 0);
  const std::int64_t a = Store({"Shared", "old"});
  Record source(&other_, 1);
  Fill(source, Eight("Shared"));
  ASSERT_EQ(source.Write(), 0);

  Record stored(&db_, 1);
  ASSERT_EQ(stored.ReadAt(a), 1);
  ASSERT_EQ(stored.ChangeObject(source, 1), 1);
  EXPECT_EQ(stored.GetDatabase(), &db_);
  EXPECT_EQ(ReadBack(AddressOf("Shared")), Eight("Shared"));
  EXPECT_EQ(other_.Index(0)->NumKeys(), 1);  // the source store got nothing
  EXPECT_EQ(KeyCount(), 1);
}

// ---------------------------------------------------------------------------
// A store without index: find and delete scan the blocks.

TEST_F(InfoHogTest, StoreWithoutIndexScansTheBlocks) {
  gxObjectDatabase plain;
  ASSERT_EQ(OpenStore(plain, "plain", 0), 0);
  ASSERT_EQ(plain.Index(0), nullptr);
  Record a(&plain, 1), b(&plain, 1);
  Fill(a, {"alpha", "1"});
  Fill(b, {"beta", "2", "3"});
  ASSERT_EQ(a.Write(), 0);
  ASSERT_EQ(b.Write(), 0);

  // The scan matches field 0 as bytes and reads the record it finds.
  Record r(&plain, 1);
  r.SetField(0, b.Field(0)->data(), 355);
  ASSERT_EQ(r.Find(), 1);
  EXPECT_EQ(r.ObjectAddress(), b.ObjectAddress());
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"beta", "2", "3"}));

  // Not found: the record keeps its fields.
  Record miss(&plain, 2);
  Fill(miss, {"beta", "kept"});  // same text, other bytes
  EXPECT_EQ(miss.Find(), 0);
  EXPECT_EQ(Texts(miss), (std::vector<std::string>{"beta", "kept"}));

  // Save with check refuses a stored field 0; a duplicate without check is
  // written (no index to refuse it).
  Record again(&plain, 1);
  again.CopyFrom(a);
  EXPECT_EQ(again.Save(1), 0);
  EXPECT_EQ(plain.DataFileError(), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(again.Save(0), 1);

  // Delete scans, then marks the first match deleted.
  Record del(&plain, 1);
  del.CopyFrom(a);
  ASSERT_EQ(del.Delete(), 1);
  EXPECT_EQ(del.ObjectAddress(), a.ObjectAddress());
  ASSERT_EQ(del.Delete(), 1);  // the second copy
  EXPECT_EQ(del.Delete(), 0);
  Record still(&plain, 1);
  still.SetField(0, b.Field(0)->data(), 355);
  EXPECT_EQ(still.Find(), 1);
  plain.Close();
}

}  // namespace
