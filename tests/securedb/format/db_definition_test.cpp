// What a document knows of its database: the defaults of a new definition,
// its settings record sealed with the key current at construction, the
// ownership of the open database and the wiping of its key.
#include "securedb/format/db_definition.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/free_watch.h"

namespace {

using free_watch::FreeHookAvailable;
using free_watch::g_watched;
using free_watch::g_watched_freed;
using free_watch::g_watched_zero;
using free_watch::Watch;

// The number of descriptors this process has open.
int OpenDescriptors() {
  // Counts every entry readdir yields. That includes "." and "..", and also the descriptor that
  // opendir itself holds open, so the value is only useful as a difference between two calls. It
  // gives -1 where /proc is not mounted.
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

std::string CellText(const DBString& cell) {
  SecureBuffer text;
  if (cell.GetText(text) == kCellOpenFailed) return "<none>";
  return std::string(text.length() != 0 ? text.chars() : "", text.length());
}

// These are the eight default field labels, in field order. Tests compare both the definition's
// names and the settings record against them by index.
const char* const kLabels[8] = {"Title",          "Username",           "Password",
                                "Previous Password", "Security Questions", "Account Information",
                                "Website Link",   "Notes"};

class DBDefinitionTest : public crypto_test::CryptoTest {
 protected:
  // Builds two v2 key blobs from the same id, whose master keys differ in one bit, and makes the
  // first one current. DBDefinition's constructor seals its settings under whichever key is
  // current, so this must happen before any definition is made.
  void SetUp() override {
    unsigned char master[32];
    unsigned char id[16];
    for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(5 * i + 1);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(0x90 + i);
    ASSERT_EQ(BuildKeyBlob(master, id, key_), 1);
    master[0] ^= 1;
    ASSERT_EQ(BuildKeyBlob(master, id, other_key_), 1);
    ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
  }
  // Clears the process-wide current key so that no later test starts with a key left behind by
  // this one.
  void TearDown() override { WipeCurrentDatabaseKey(); }

  // A new object database with a data file only.
  gxObjectDatabase* NewDatabase(const std::string& name) {
    // The caller owns the returned database. Tests hand it straight to SetDatabase, which takes it
    // over and later closes it.
    auto* db = new gxObjectDatabase;
    EXPECT_EQ(db->CreateDataFile(dir_.File(name).c_str(), kStaticAreaSize, kDataFileRevision), 0);
    return db;
  }

  SecureBuffer key_, other_key_;
  crypto_test::TempDir dir_;
};

// Checks every default a freshly built definition carries, including DefaultFieldName at indexes
// outside 0..7.
TEST_F(DBDefinitionTest, NewDefinitionHoldsItsDefaults) {
  DBDefinition d;
  EXPECT_STREQ(d.wildcard.c_str(), "*");
  EXPECT_EQ(d.spare_rows, 25);
  EXPECT_EQ(d.column_label_height, 50);
  EXPECT_EQ(d.row_label_width, 50);
  EXPECT_EQ(d.report, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(d.field_names[i].c_str(), kLabels[i]) << i;
    EXPECT_STREQ(DBDefinition::DefaultFieldName(i), kLabels[i]);
    EXPECT_TRUE(d.spare_texts[i].IsEmpty());
  }
  // Indexes just past either end give an empty text rather than a failure.
  EXPECT_STREQ(DBDefinition::DefaultFieldName(8), "");
  EXPECT_STREQ(DBDefinition::DefaultFieldName(-1), "");
  EXPECT_EQ(d.current_row, 0);
  EXPECT_EQ(d.current_column, 0);
  EXPECT_TRUE(d.current_title.empty());
  EXPECT_TRUE(d.title_before_edit.empty());
  EXPECT_EQ(d.edit_cell, 0);
  EXPECT_EQ(d.new_row, 0);
  EXPECT_EQ(d.editing, 0);
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_EQ(d.DataFile(), nullptr);
  EXPECT_EQ(d.writable, 1);
  EXPECT_EQ(d.static_area_size, 0x20000);
  EXPECT_EQ(d.key_length, 255u);
  EXPECT_EQ(d.node_order, 11);
  EXPECT_STREQ(d.data_extension.c_str(), ".ehd");
  EXPECT_STREQ(d.index_extension.c_str(), ".ehx");
  EXPECT_STREQ(d.data_file_name.c_str(), "Tulmora.ehd");
  EXPECT_STREQ(d.index_file_name.c_str(), "Tulmora.ehx");
  EXPECT_EQ(d.revision, 'E');
  EXPECT_TRUE(d.spare_text.IsEmpty());
  EXPECT_TRUE(d.key.IsEmpty());
  EXPECT_EQ(d.mac_out_of_date, 0);
  EXPECT_FALSE(d.MacOutOfDate());
}

TEST_F(DBDefinitionTest, SettingsRecordIsSealedWithTheKeyCurrentAtConstruction) {
  DBDefinition d;
  // The check cell opens to kCheckText, 25 characters long, only while the key that was current at
  // construction is current.
  const std::string check = CellText(d.config.check_cell);
  EXPECT_EQ(check.size(), 25u);
  EXPECT_EQ(check, DBDefinition::kCheckText);
  // The buffer holds one opened cell text of up to 354 bytes plus its terminating zero.
  char buffer[355];
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(d.config.GetFieldName(i, buffer), kLabels[i]) << i;
    EXPECT_EQ(d.config.column_widths[i], 200);
  }
  // The rest of the record has its defaults.
  EXPECT_EQ(d.config.format_number, 2023107);
  EXPECT_EQ(d.config.text_delimiter, ',');
  EXPECT_TRUE(d.config.print_document_name.IsEmptyCell());

  // Under another key nothing opens; a definition made then seals with that
  // key instead.
  ASSERT_EQ(SetCurrentDatabaseKey(other_key_), 1);
  EXPECT_EQ(CellText(d.config.check_cell), "<none>");
  EXPECT_STREQ(d.config.GetFieldName(0, buffer), "");
  DBDefinition e;
  EXPECT_STREQ(e.config.GetFieldName(7, buffer), "Notes");
  ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
  EXPECT_EQ(CellText(e.config.check_cell), "<none>");
}

TEST_F(DBDefinitionTest, TheDefinitionOwnsItsDatabase) {
  // Descriptor counts are only compared against this baseline, so it must be taken before any
  // database is opened.
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  {
    DBDefinition d;
    gxObjectDatabase* first = NewDatabase("first.ehd");
    d.SetDatabase(first);
    EXPECT_EQ(d.Database(), first);
    EXPECT_EQ(d.DataFile(), first->DataFile());
    // Its data file, and the folder it was opened in.
    const int one = OpenDescriptors() - before;
    EXPECT_GE(one, 1);

    // A second database replaces (and closes) the first.
    d.SetDatabase(NewDatabase("second.ehd"));
    // Had the first database stayed open, the count would be before + 2 * one.
    EXPECT_EQ(OpenDescriptors(), before + one);
    // Passing in the database already held must not close it, or DataFile() would no longer be
    // open below.
    d.SetDatabase(d.Database());  // the same one again: kept
    ASSERT_NE(d.Database(), nullptr);
    EXPECT_TRUE(d.DataFile()->IsOpen());
  }
  // Destroying the definition closed it.
  EXPECT_EQ(OpenDescriptors(), before);

  // CloseDatabase returns 0 both when it closes a database and when there is none, as the second
  // call shows.
  DBDefinition d;
  d.SetDatabase(NewDatabase("third.ehd"));
  EXPECT_EQ(d.CloseDatabase(), 0);
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(d.CloseDatabase(), 0);

  // Released, the database stays open and is the caller's.
  d.SetDatabase(NewDatabase("fourth.ehd"));
  // ReleaseDatabase hands ownership out without closing anything. Only the unique_ptr's delete
  // brings the count back to the baseline.
  std::unique_ptr<gxObjectDatabase> mine(d.ReleaseDatabase());
  EXPECT_EQ(d.Database(), nullptr);
  EXPECT_TRUE(mine->DataFile()->IsOpen());
  mine.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

// Two paths are checked. WipeKey called directly leaves length 0 and zeroes the whole capacity.
// The destructor must wipe before the memory is freed, and only a free hook can observe that.
TEST_F(DBDefinitionTest, KeyIsWipedWhenTheDefinitionGoes) {
  DBDefinition d;
  ASSERT_EQ(d.key.Load(key_.data(), key_.length()), 1);
  d.WipeKey();
  EXPECT_EQ(d.key.length(), 0u);
  ASSERT_GE(d.key.capacity(), key_.length());
  // Every byte up to capacity must be zero, not only the bytes of the old key length.
  for (std::uint32_t i = 0; i < d.key.capacity(); ++i) ASSERT_EQ(d.key.data()[i], 0) << i;

  // Without the free hook the check after delete cannot be made, so the test ends here once the
  // direct wipe has passed.
  if (!FreeHookAvailable()) GTEST_SKIP() << "needs the sanitizer allocator's free hook";
  auto* owned = new DBDefinition;
  ASSERT_EQ(owned->key.Load(key_.data(), key_.length()), 1);
  // Watch registers the key's storage. The hook then records whether that block was freed and
  // whether it was all zero at that moment.
  Watch(owned->key.data(), owned->key.capacity());
  delete owned;
  EXPECT_TRUE(g_watched_freed.load());
  EXPECT_TRUE(g_watched_zero.load());
  // Clears the watched pointer so that a later allocation at the same address is not mistaken for
  // the key.
  g_watched.store(nullptr);
}

TEST_F(DBDefinitionTest, MacOutOfDateMark) {
  // MarkMacOutOfDate sets mac_out_of_date to 1 and MacOutOfDate reports it. ClearMacOutOfDate
  // undoes both.
  DBDefinition d;
  d.MarkMacOutOfDate();
  EXPECT_TRUE(d.MacOutOfDate());
  EXPECT_EQ(d.mac_out_of_date, 1);
  d.ClearMacOutOfDate();
  EXPECT_FALSE(d.MacOutOfDate());
}

}  // namespace
