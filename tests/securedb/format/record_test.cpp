// Stored records over the real encrypted field cell, with a v2 key blob as
// the current database key: the index order of titles, the duplicate check
// as the index sees titles, look-up by a typed title (with the legacy code
// page retry) and the updates with sealed cells.
#include "securedb/format/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace {

using Record = InfoHog<DBString>;
using RecordKey = InfoHogKey<DBString>;

std::string FieldText(const Record& r, unsigned i) {
  SecureBuffer text;
  const int got = GetRecordFieldText(r, i, text);
  if (got == kCellOpenFailed) return "<does not open>";
  return std::string(text.chars() != nullptr ? text.chars() : "", text.length());
}

wxString Wide(const char* utf8) { return wxString::FromUTF8(utf8); }

class RecordTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    unsigned char master[32];
    unsigned char id[16];
    for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(3 * i + 11);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(0x40 + i);
    ASSERT_EQ(BuildKeyBlob(master, id, key_), 1);
    master[5] ^= 0x80;
    ASSERT_EQ(BuildKeyBlob(master, id, other_key_), 1);
    ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
    // As after opening a database: titles compare ignoring ASCII case.
    SetCellCompareIgnoreCase(true);
    RecordKey proto;
    ASSERT_EQ(db_.Open(dir_.File("vault.ehd").c_str(), dir_.File("vault.ehx").c_str(), proto, 11,
                       gxDBASE_READWRITE, 1, 0x20000, 255, 'E', 'E'),
              0);
  }
  void TearDown() override {
    db_.Close();
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  // Writes a record of eight cells: the title and title + "-f1" ... "-f7".
  std::int64_t Store(const std::string& title, int check = 1) {
    Record r(&db_, 8);
    for (unsigned i = 0; i < 8; ++i) {
      const std::string t = i == 0 ? title : title + "-f" + std::to_string(i);
      EXPECT_EQ(SetRecordFieldText(r, i, t.c_str()), 1);
    }
    return r.Save(check) ? r.ObjectAddress() : 0;
  }
  std::vector<std::string> IndexOrder() {
    std::vector<std::string> out;
    RecordKey k, c;
    gxBtree* t = db_.Index(0);
    for (int more = t->FindFirst(k); more; more = t->FindNext(k, c)) {
      char text[kCellSize];
      out.push_back(k.Cell().GetString(text));
    }
    return out;
  }

  crypto_test::TempDir dir_;
  SecureBuffer key_, other_key_;
  gxObjectDatabase db_;
};

TEST_F(RecordTest, RecordOfSealedCellsRoundTrips) {
  const std::int64_t a = Store("Bank");
  ASSERT_GT(a, 0) << db_.IndexErrorMessage(0);
  Record r(&db_, 8);
  ASSERT_EQ(r.ReadAt(a), 1);
  EXPECT_EQ(r.ObjectLength(), 2876u);
  for (unsigned i = 1; i < 8; ++i) EXPECT_EQ(FieldText(r, i), "Bank-f" + std::to_string(i));

  // The key holds the title sealed anew: other bytes, the same text.
  RecordKey k;
  ASSERT_EQ(db_.Index(0)->FindFirst(k), 1);
  EXPECT_EQ(k.ObjectAddress(), a);
  EXPECT_EQ(k.ClassId(), -1);
  EXPECT_NE(std::memcmp(k.Cell().data(), r.Field(0)->data(), kCellSize), 0);
  EXPECT_EQ(k.Cell().Compare(DBString(k.Cell())), 0);
  char text[kCellSize];
  EXPECT_STREQ(k.Cell().GetString(text), "Bank");

  // Under another database's key the cells do not open.
  ASSERT_EQ(SetCurrentDatabaseKey(other_key_), 1);
  EXPECT_EQ(FieldText(r, 1), "<does not open>");
}

TEST_F(RecordTest, IndexOrdersTitlesNaturallyIgnoringCase) {
  for (const char* t : {"item 10", "Item 9", "apple", "Zebra", "item 1"}) {
    ASSERT_GT(Store(t), 0) << t;
  }
  EXPECT_EQ(IndexOrder(),
            (std::vector<std::string>{"apple", "item 1", "Item 9", "item 10", "Zebra"}));
}

TEST_F(RecordTest, DuplicateTitlesAsTheIndexComparesThem) {
  const std::int64_t a = Store("Mail");
  ASSERT_GT(a, 0);
  const std::int64_t eof = db_.DataFile()->GetEOF();

  // Save with the check refuses a title that compares equal (case ignored):
  // nothing written, the index's error is 15, the record keeps its address.
  Record dup(&db_, 8);
  for (unsigned i = 0; i < 8; ++i) SetRecordFieldText(dup, i, i == 0 ? "MAIL" : "other");
  EXPECT_EQ(dup.Save(1), 0);
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(dup.ObjectAddress(), 0);
  EXPECT_EQ(db_.DataFile()->GetEOF(), eof);

  // Write is refused by the index, and its block does not stay live.
  EXPECT_EQ(dup.Write(), gxDBASE_DUPLICATE_ENTRY);
  std::int64_t deleted = 0;
  db_.DataFile()->DeletedBlocks(&deleted);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(db_.Index(0)->NumKeys(), 1);

  // Case-sensitive comparison (before a database is opened) tells them apart.
  SetCellCompareIgnoreCase(false);
  EXPECT_EQ(dup.Save(1), 1);
  EXPECT_EQ(db_.Index(0)->NumKeys(), 2);
}

TEST_F(RecordTest, FindByTypedTitle) {
  const std::int64_t a = Store("Straße");
  ASSERT_GT(a, 0);
  Record r(&db_, 8);
  ASSERT_EQ(FindRecordByTitle(r, Wide("STRAßE")), 1);  // ASCII case ignored
  EXPECT_EQ(r.ObjectAddress(), a);
  EXPECT_EQ(FieldText(r, 1), "");  // found, not read
  EXPECT_EQ(FieldText(r, 0), "STRAßE");

  Record read(&db_, 1);
  ASSERT_EQ(read.FindByTitle(Wide("straße")), 1);
  EXPECT_EQ(read.ObjectAddress(), a);
  EXPECT_EQ(read.FieldCount(), 8u);
  EXPECT_EQ(FieldText(read, 0), "Straße");
  EXPECT_EQ(FieldText(read, 7), "Straße-f7");

  Record none(&db_, 8);
  none.SetObjectAddress(99);
  EXPECT_EQ(FindRecordByTitle(none, Wide("Strasse")), 0);
  EXPECT_EQ(none.FindByTitle(Wide("Strasse")), 0);
  EXPECT_EQ(none.ObjectAddress(), 99);
  EXPECT_EQ(FieldText(none, 0), "Strasse");
}

TEST_F(RecordTest, TitleStoredInTheLegacyCodePageIsFound) {
  // An older build stored "Café" in code page 1252.
  Record old(&db_, 2);
  ASSERT_EQ(SetRecordFieldText(old, 0, "Caf\xE9"), 1);
  ASSERT_EQ(SetRecordFieldText(old, 1, "legacy"), 1);
  ASSERT_EQ(old.Write(), 0);

  Record r(&db_, 1);
  ASSERT_EQ(FindRecordByTitle(r, Wide("Café")), 1);
  EXPECT_EQ(r.ObjectAddress(), old.ObjectAddress());
  EXPECT_EQ(FieldText(r, 0), "Caf\xE9");  // field 0 keeps the legacy form
  ASSERT_EQ(r.ReadCurrent(), 1);
  EXPECT_EQ(FieldText(r, 1), "legacy");

  // A UTF-8 title of the same text is found first in its own form.
  ASSERT_GT(Store("Café"), 0);
  Record u(&db_, 1);
  ASSERT_EQ(FindRecordByTitle(u, Wide("Café")), 1);
  EXPECT_EQ(FieldText(u, 0), "Café");
  EXPECT_NE(u.ObjectAddress(), old.ObjectAddress());

  // Not found in either form: field 0 holds the UTF-8 cell.
  Record miss(&db_, 1);
  EXPECT_EQ(FindRecordByTitle(miss, Wide("Résumé")), 0);
  EXPECT_EQ(FieldText(miss, 0), "Résumé");
}

TEST_F(RecordTest, UpdatesWithSealedCells) {
  const std::int64_t a = Store("Shop");
  ASSERT_GT(Store("Forum"), 0);

  // One field in place (the grid's cell edit): the record keeps its address.
  DBString pw;
  ASSERT_EQ(pw.SetString("n3w-pass"), 1);
  Record r(&db_, 8);
  ASSERT_EQ(FindRecordByTitle(r, Wide("shop")), 1);
  ASSERT_EQ(r.ChangeField(pw.data(), kCellSize, 2, 1), 1);
  EXPECT_EQ(r.ObjectAddress(), a);
  Record back(&db_, 1);
  ASSERT_EQ(back.ReadAt(a), 1);
  EXPECT_EQ(FieldText(back, 2), "n3w-pass");
  EXPECT_EQ(FieldText(back, 3), "Shop-f3");

  // Renaming through ChangeObject re-keys the record in place.
  Record edited(&db_, 8);
  edited.CopyFrom(back);
  ASSERT_EQ(SetRecordFieldText(edited, 0, "Shop (old)"), 1);
  ASSERT_EQ(back.ChangeObject(edited, 1), 1);
  EXPECT_EQ(back.ObjectAddress(), a);
  EXPECT_EQ(IndexOrder(), (std::vector<std::string>{"Forum", "Shop (old)"}));

  // Renaming to a title already stored (another case) changes nothing.
  Record clash(&db_, 8);
  clash.CopyFrom(back);
  ASSERT_EQ(SetRecordFieldText(clash, 0, "FORUM"), 1);
  EXPECT_EQ(back.ChangeObject(clash, 1), 0);
  EXPECT_EQ(db_.IndexError(0), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_EQ(IndexOrder(), (std::vector<std::string>{"Forum", "Shop (old)"}));
  Record still(&db_, 1);
  ASSERT_EQ(still.FindByTitle(Wide("Shop (old)")), 1);
  EXPECT_EQ(FieldText(still, 2), "n3w-pass");

  // Delete by title.
  Record del(&db_, 1);
  ASSERT_EQ(FindRecordByTitle(del, Wide("forum")), 1);
  ASSERT_EQ(del.Delete(), 1);
  EXPECT_EQ(IndexOrder(), (std::vector<std::string>{"Shop (old)"}));
}

TEST_F(RecordTest, FieldTextHelpers) {
  Record r(&db_, 3);
  EXPECT_EQ(SetRecordFieldText(r, 3, "x"), 0);  // no field 3
  EXPECT_EQ(FieldText(r, 0), "");               // empty field
  ASSERT_EQ(SetRecordFieldText(r, 0, "title"), 1);
  ASSERT_EQ(SetRecordFieldText(r, 1, ""), 1);  // the empty text, sealed
  EXPECT_EQ(r.Field(1)->length(), kCellSize);
  EXPECT_NE(r.Field(1)->data()[0], 0);
  const std::string long_text(400, 'x');
  EXPECT_EQ(SetRecordFieldText(r, 2, long_text.c_str()), 0);  // cut to 354
  EXPECT_EQ(FieldText(r, 2), std::string(354, 'x'));
  SecureBuffer text;
  EXPECT_EQ(GetRecordFieldText(r, 1, text), kCellHasText);
  EXPECT_EQ(text.length(), 0u);
  EXPECT_EQ(GetRecordFieldText(r, 5, text), kCellOpenFailed);
  r.SetField(2, "abc", 3);
  EXPECT_EQ(GetRecordFieldText(r, 2, text), kCellOpenFailed);
}

}  // namespace
