// The plain field texts of a record and the readers that fill them from a
// real v2 record store: look-up by title with the database's own key and
// case mode, decryption of every member, and the failures.
#include "securedb/format/record_fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "securedb/undo/undo_action.h"
#include "storage/secret_memory.h"
#include "tests/securedb/undo_test_store.h"
#include "tests/support/temp_dir.h"

namespace {

using undotest::Awkward;
using undotest::Fill;
using undotest::Text;
using undotest::U;

std::vector<std::string> Texts(const RecordFields& f) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < kRecordFieldCount; ++i) out.push_back(Text(f.text[i]));
  return out;
}

std::vector<int> Flags(const RecordFields& f) {
  return std::vector<int>(f.given, f.given + kRecordFieldCount);
}

const std::vector<int> kAllGiven(kRecordFieldCount, 1);
const std::vector<int> kNoneGiven(kRecordFieldCount, 0);

class RecordFieldsTest : public undotest::UndoStoreTest {};

TEST_F(RecordFieldsTest, ReadsARecordByTitleWithTheDatabasesKeyIgnoringCase) {
  RecordFields f;
  Fill(f, Awkward("Alpha", 1));
  ASSERT_TRUE(WriteRaw(f));
  Fill(f, Awkward("Beta", 2));
  ASSERT_TRUE(WriteRaw(f));

  // Another key is current and titles compare by case: the reader uses the
  // key it is given and ignores ASCII case, then puts both back.
  RecordFields read;
  UString error("left over");
  ASSERT_EQ(ReadRecordFields(db_.get(), key_, U("aLPHA"), read, error), 0) << error.c_str();
  EXPECT_EQ(Texts(read), Awkward("Alpha", 1));
  EXPECT_EQ(Flags(read), kAllGiven) << "empty fields are given too";
  EXPECT_TRUE(CurrentKeyIsOther());

  RecordFields looked;
  EXPECT_TRUE(LookUpRecord(db_.get(), key_, U("Beta"), looked));
  EXPECT_EQ(Texts(looked), Awkward("Beta", 2));
  EXPECT_TRUE(CurrentKeyIsOther());
}

TEST_F(RecordFieldsTest, AMissingRecordLeavesTheFieldsCleared) {
  RecordFields f;
  Fill(f, Awkward("Alpha", 1));
  ASSERT_TRUE(WriteRaw(f));

  RecordFields read;
  Fill(read, {"stale", "stale", "stale"});
  UString error;
  EXPECT_EQ(ReadRecordFields(db_.get(), key_, U("Alpha "), read, error), -3);
  EXPECT_EQ(Text(error), "Record Alpha  is not in the database");
  EXPECT_EQ(Texts(read), std::vector<std::string>(kRecordFieldCount));
  EXPECT_EQ(Flags(read), kNoneGiven);

  Fill(read, {"stale"});
  EXPECT_FALSE(LookUpRecord(db_.get(), key_, U("Gamma"), read));
  EXPECT_EQ(Flags(read), kNoneGiven);
  EXPECT_EQ(Text(read.text[0]), "");
  EXPECT_TRUE(CurrentKeyIsOther());
}

TEST_F(RecordFieldsTest, AFieldThatDoesNotOpenFailsTheWholeRead) {
  {
    CurrentKeyGuard guard(key_);
    InfoHog<DBString> r(db_.get(), kRecordFieldCount);
    ASSERT_EQ(SetRecordFieldText(r, 0, "Sealed elsewhere"), 1);
    ASSERT_EQ(SetRecordFieldText(r, 1, "user"), 1);
    // Field 3 sealed with another database's key.
    DBString foreign;
    int code = 0;
    ASSERT_EQ(foreign.Encrypt(other_key_, code, "not ours"), 1);
    ASSERT_EQ(r.SetCell(3, foreign), 1);
    ASSERT_EQ(r.Save(1), 1);
  }
  RecordFields read;
  UString error;
  EXPECT_EQ(ReadRecordFields(db_.get(), key_, U("Sealed elsewhere"), read, error), -1);
  EXPECT_EQ(Text(error), "Cannot decrypt a record field");
  EXPECT_EQ(Flags(read), kNoneGiven);
  EXPECT_EQ(Text(read.text[1]), "");
  EXPECT_FALSE(LookUpRecord(db_.get(), key_, U("Sealed elsewhere"), read));
}

TEST_F(RecordFieldsTest, MissingShortAndEmptyMembersGiveEmptyTexts) {
  InfoHog<DBString> r(nullptr, 4);
  DBString cell;
  int code = 0;
  ASSERT_EQ(cell.Encrypt(key_, code, "Title"), 1);
  ASSERT_EQ(r.SetCell(0, cell), 1);
  const unsigned char shorter[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(r.SetField(1, shorter, sizeof(shorter)), 1);  // not a cell
  DBString empty;                                         // an empty cell
  ASSERT_EQ(r.SetCell(2, empty), 1);
  ASSERT_EQ(cell.Encrypt(key_, code, "third"), 1);
  ASSERT_EQ(r.SetCell(3, cell), 1);
  // Members 4 to 7 are missing.

  RecordFields f;
  UString error;
  ASSERT_EQ(DecryptRecordFields(r, key_, f, error), 0);
  EXPECT_EQ(Texts(f), (std::vector<std::string>{"Title", "", "", "third", "", "", "", ""}));
  EXPECT_EQ(Flags(f), kAllGiven);

  // With the wrong key nothing is given back.
  EXPECT_EQ(DecryptRecordFields(r, other_key_, f, error), -1);
  EXPECT_EQ(Text(error), "Cannot decrypt a record field");
  EXPECT_EQ(Flags(f), kNoneGiven);
}

TEST(RecordFieldsValueTest, SetCopyAndClear) {
  RecordFields a;
  const char with_nul[] = {'a', '\0', 'b'};
  EXPECT_EQ(a.Set(4, with_nul, 3), 1);
  EXPECT_EQ(a.Set(0, "Title"), 1);
  EXPECT_EQ(a.Set(8, "out of range"), 0);
  EXPECT_EQ(a.text[4].length(), 3u);

  // A shorter text leaves nothing of the longer one behind its end.
  EXPECT_EQ(a.Set(0, "T"), 1);
  EXPECT_EQ(Text(a.text[0]), "T");
  EXPECT_EQ(a.text[0].c_str()[2], '\0');

  RecordFields b;
  Fill(b, {"x", "y"});
  ASSERT_EQ(b.CopyFrom(a), 1);
  EXPECT_EQ(Texts(b), Texts(a));
  EXPECT_EQ(Flags(b), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0}));
  a.Clear();
  EXPECT_EQ(Flags(a), kNoneGiven);
  EXPECT_EQ(std::string(b.text[4].c_str(), 3), std::string(with_nul, 3));
}

}  // namespace

namespace {

// Opened record texts are secret strings: in the secret pool once the
// program switched to it, also when copied into an undo snapshot.
TEST(RecordFieldsMemoryTest, OpenedTextsLiveInTheSecretPool) {
  EXPECT_EQ(RunInChild([] {
              CHILD_EXPECT(UseSecretPool());
              RecordFields fields;
              CHILD_EXPECT(fields.Set(0, "Bank") == 1 && fields.Set(2, "hunter2-password") == 1);
              for (unsigned i = 0; i < kRecordFieldCount; ++i) {
                CHILD_EXPECT(fields.text[i].IsSecret());
              }
              CHILD_EXPECT(SecretPoolHolds(fields.text[0].c_str()));
              CHILD_EXPECT(SecretPoolHolds(fields.text[2].c_str()));
              std::unique_ptr<UndoSnapshot> snapshot(UndoSnapshot::NewPresent(fields));
              CHILD_EXPECT(snapshot != nullptr);
              CHILD_EXPECT(SecretPoolHolds(snapshot->name.c_str()));
              CHILD_EXPECT(SecretPoolHolds(snapshot->fields.text[2].c_str()));
              CHILD_EXPECT(snapshot->fields.text[2] == "hunter2-password");
              return 0;
            }),
            0);
}

}  // namespace
