// A real v2 record store for the record reader and undo history tests: a
// database file pair on disk with a v2 header whose key check value belongs
// to a key blob derived from a random master key, registered for
// crash-safe saves, and helpers that change records the way the record
// commands do (crash-safe save, before-image, write, flush, undo step) and
// read the whole store back as plain texts.
#ifndef TULMORA_TESTS_SECUREDB_UNDO_TEST_STORE_H
#define TULMORA_TESTS_SECUREDB_UNDO_TEST_STORE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/undo/undo_history.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_object_database.h"
#include "storage/ustring.h"
#include "tests/securedb/crypto_test_helpers.h"

namespace undotest {

// One field as stored: the member's length (0 or one cell) and its text.
struct StoredField {
  std::uint32_t member = 0;
  std::string text;
  bool operator==(const StoredField& o) const { return member == o.member && text == o.text; }
};
using StoredRecord = std::vector<StoredField>;       // the record's members in order
using StoreImage = std::map<std::string, StoredRecord>;  // by title

inline std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }
inline UString U(const std::string& s) {
  return UString(s.data(), static_cast<std::uint32_t>(s.size()));
}

inline void PrintTo(const StoredField& f, std::ostream* os) {
  *os << "{" << f.member << ", \"" << f.text << "\"}";
}

// Eight texts; fields given as "" stay empty.
inline void Fill(RecordFields& f, const std::vector<std::string>& texts) {
  f.Clear();
  for (unsigned i = 0; i < kRecordFieldCount; ++i) {
    const std::string& t = i < texts.size() ? texts[i] : std::string();
    ASSERT_EQ(f.Set(i, t.data(), static_cast<std::uint32_t>(t.size())), 1);
  }
}

// A record with awkward content: UTF-8, control bytes, an embedded NUL, a
// 0xFF byte, a long compressible note and empty fields.
inline std::vector<std::string> Awkward(const std::string& title, int seed) {
  const std::string s = std::to_string(seed);
  const std::string nul = std::string("pin") + '\0' + s;
  return {title,
          "user" + s + "@example.org",
          "p\xC3\xA4ss \t\x01\xFF" + s,
          "",
          nul,
          "Z\xC3\xBCrich \xE2\x82\xAC" + s,
          seed % 2 ? "https://example.org/" + s : "",
          std::string(300, static_cast<char>('a' + seed % 26)) + "\nend" + s};
}

class UndoStoreTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    data_ = dir_.File("vault.ehd");
    index_ = dir_.File("vault.ehx");
    UString error;
    db_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), 2, error));
    ASSERT_NE(db_, nullptr) << error.c_str();

    // A v2 header and the key blob that belongs to it.
    V2Header header;
    header.InitNew();
    unsigned char master[32];
    ASSERT_EQ(RandomBytes(master, 32), 32);
    ASSERT_EQ(RandomBytes(header.salt, sizeof(header.salt)), static_cast<int>(sizeof(header.salt)));
    ASSERT_EQ(RandomBytes(header.database_id, sizeof(header.database_id)),
              static_cast<int>(sizeof(header.database_id)));
    ASSERT_EQ(BuildKeyBlob(master, header.database_id, key_), 1);
    ASSERT_EQ(ComputeKeyCheckValue(key_, header.key_check), 0);
    ASSERT_EQ(WriteV2Header(db_->DataFile(), header), 0);
    ASSERT_EQ(db_->Flush(), 0);
    Register();

    // Another database's key is current, and titles compare case-sensitively,
    // as while another document is active: the history must use its own.
    master[0] ^= 1;
    ASSERT_EQ(BuildKeyBlob(master, header.database_id, other_key_), 1);
    ASSERT_EQ(SetCurrentDatabaseKey(other_key_), 1);
    SetCellCompareIgnoreCase(false);
  }

  void TearDown() override {
    if (db_) UnregisterOpenDatabase(db_.get());
    db_.reset();
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  void Register() {
    ASSERT_EQ(RegisterOpenDatabase(db_.get(), data_.c_str(), CountSave, &saves_), 0);
  }
  static int CountSave(void* document) {
    ++*static_cast<int*>(document);
    return 0;
  }

  // Closes the pair and opens it again from disk; the header's key check
  // value must still accept the key.
  void Reopen() {
    UnregisterOpenDatabase(db_.get());
    db_.reset();
    UString error;
    db_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), 2, error));
    ASSERT_NE(db_, nullptr) << error.c_str();
    V2Header header;
    ASSERT_EQ(ReadV2Header(db_->DataFile(), header), 0);
    ASSERT_EQ(VerifyKeyCheckValue(header, key_, error), 0) << error.c_str();
    Register();
  }

  gxDatabase* Data() { return db_->DataFile(); }

  // Writes a record of the fields as the record dialogs do: a non-empty
  // field is sealed into a cell, an empty one stays an empty member.
  bool WriteRaw(const RecordFields& f) {
    CurrentKeyGuard guard(key_);
    InfoHog<DBString> r(db_.get(), kRecordFieldCount);
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      if (f.text[i].length() == 0) continue;
      if (SetRecordFieldText(r, i, f.text[i].c_str(), f.text[i].length()) != 1) return false;
    }
    return r.Save(1) == 1;
  }
  // Deletes the record stored under title, outside the history.
  bool DeleteRaw(const std::string& title) {
    CurrentKeyGuard guard(key_);
    InfoHog<DBString> r(db_.get(), 1);
    return LoadRecordByName(db_.get(), U(title), r) == 1 && r.Delete() == 1;
  }

  // The record change pattern: save, before-image, write, flush, undo step.
  void Add(const std::vector<std::string>& texts) {
    RecordFields f;
    Fill(f, texts);
    Change(texts[0], [&] { return WriteRaw(f); }, texts[0]);
  }
  // Makes the record stored under old_title equal to the texts (title
  // included), as the Edit Record dialog does.
  void Edit(const std::string& old_title, const std::vector<std::string>& texts) {
    RecordFields f;
    Fill(f, texts);
    Change(old_title,
           [&] {
             CurrentKeyGuard guard(key_);
             InfoHog<DBString> stored(db_.get(), 1);
             if (LoadRecordByName(db_.get(), U(old_title), stored) != 1) return false;
             InfoHog<DBString> wanted(db_.get(), kRecordFieldCount);
             for (unsigned i = 0; i < kRecordFieldCount; ++i) {
               if (f.text[i].length() == 0) continue;
               if (SetRecordFieldText(wanted, i, f.text[i].c_str(), f.text[i].length()) != 1) {
                 return false;
               }
             }
             return stored.ChangeObject(wanted) == 1;
           },
           texts[0]);
  }
  void Delete(const std::string& title) {
    Change(title, [&] { return DeleteRaw(title); }, title);
  }
  template <class Fn>
  void Change(const std::string& before_title, Fn write, const std::string& after_title) {
    ASSERT_EQ(BeginDatabaseSave(Data()), 0);
    RecordFields before;
    const bool existed = LookUpRecord(db_.get(), key_, U(before_title), before);
    const bool written = write();
    EXPECT_TRUE(written) << before_title;
    EXPECT_EQ(db_->Flush(), 0);
    if (written) {
      EXPECT_EQ(history_.RecordChange(db_.get(), key_, existed ? 1 : 0, before, U(after_title)), 0);
    }
    before.Clear();
    ASSERT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
  }

  // Undo or redo as the record commands run them: inside an outer save,
  // followed by a flush.
  int Step(bool redo, std::string* error_text = nullptr) {
    EXPECT_EQ(BeginDatabaseSave(Data()), 0);
    UString error("left over");
    const int r = redo ? history_.Redo(db_.get(), key_, error) : history_.Undo(db_.get(), key_, error);
    if (r == 0) {
      EXPECT_EQ(Text(error), "");
    }
    EXPECT_EQ(db_->Flush(), 0);
    EXPECT_EQ(EndDatabaseSave(Data()), 0) << GetSaveErrorText().c_str();
    if (error_text) *error_text = Text(error);
    return r;
  }
  int UndoOnce(std::string* error = nullptr) { return Step(false, error); }
  int RedoOnce(std::string* error = nullptr) { return Step(true, error); }

  // Every record of the store, through the title index, with its members'
  // lengths and decrypted texts. A cell that does not open is "<bad>".
  StoreImage Image() {
    CurrentKeyGuard guard(key_);
    StoreImage image;
    InfoHogKey<DBString> k, c;
    gxBtree* tree = db_->Index(0);
    EXPECT_NE(tree, nullptr);
    if (tree == nullptr) return image;
    int keys = 0;
    for (int more = tree->FindFirst(k, 1); more == 1; more = tree->FindNext(k, c)) {
      ++keys;
      InfoHog<DBString> r(db_.get(), 1);
      EXPECT_EQ(r.ReadAt(k.ObjectAddress()), 1);
      StoredRecord rec;
      for (unsigned i = 0; i < r.FieldCount(); ++i) {
        StoredField f;
        f.member = r.Field(i)->length();
        SecureBuffer text;
        if (GetRecordFieldText(r, i, text) == kCellOpenFailed && f.member != 0) {
          f.text = "<bad>";
        } else {
          f.text.assign(text.length() ? text.chars() : "", text.length());
        }
        rec.push_back(f);
      }
      const std::string title = rec.empty() ? "" : rec[0].text;
      EXPECT_TRUE(image.emplace(title, rec).second) << "title twice: " << title;
    }
    EXPECT_EQ(keys, tree->NumKeys());
    return image;
  }

  // The record as the tests expect to find it for the texts.
  static StoredRecord Expected(const std::vector<std::string>& texts) {
    StoredRecord rec;
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      const std::string t = i < texts.size() ? texts[i] : std::string();
      rec.push_back({t.empty() ? 0u : kCellSize, t});
    }
    return rec;
  }

  bool CurrentKeyIsOther() const {
    return CurrentDatabaseKey() == other_key_ && !CellCompareIgnoresCase();
  }

  crypto_test::TempDir dir_;
  std::string data_, index_;
  std::unique_ptr<gxObjectDatabase> db_;
  SecureBuffer key_, other_key_;
  UndoHistory history_;
  int saves_ = 0;  // outermost saves that wrote the data file
};

}  // namespace undotest

#endif  // TULMORA_TESTS_SECUREDB_UNDO_TEST_STORE_H
