/*
 * Tests the process-wide encryption mode and the AppSettings object. The mode defaults to 3.
 * SetEncryptionMode accepts only 1 to 3 and returns 1 when it does; it returns 0 and keeps the
 * mode otherwise. CellEncryptionMode reads the same value. A configuration file's EncryptionMode
 * key is applied only when it passes the same check. OpenDocumentList ignores duplicates and
 * unlisted documents, and the last ForgetDocument wipes both the current database key and the
 * settings' key buffer.
 */
#include "appservices/app_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "securedb/format/current_key.h"
#include "storage/gx_config.h"
#include "tests/support/temp_dir.h"

namespace {

class AppSettingsTest : public TempDirTest {
 protected:
  // The encryption mode is process-wide, so restoring it keeps later tests from seeing a changed
  // mode.
  void TearDown() override {
    SetEncryptionMode(kDefaultEncryptionMode);
    TempDirTest::TearDown();
  }
};

TEST_F(AppSettingsTest, DefaultIsAes256AndSharedWithTheCells) {
  EXPECT_EQ(EncryptionMode(), 3);
  ASSERT_EQ(SetEncryptionMode(1), 1);
  EXPECT_EQ(EncryptionMode(), 1);
  EXPECT_EQ(CellEncryptionMode(), 1);  // the cells see the change at once
}

TEST_F(AppSettingsTest, OutOfRangeModesAreRefused) {
  // 0 and 4 sit just outside the accepted range 1 to 3; -1 and 255 lie further out.
  for (int bad : {0, -1, 4, 255}) {
    EXPECT_EQ(SetEncryptionMode(bad), 0) << bad;
    EXPECT_EQ(EncryptionMode(), 3) << bad;
  }
}

TEST_F(AppSettingsTest, ConfigurationKeyIsAppliedOnlyWhenValid) {
  struct Case {
    const char* file;
    int taken;
    int mode;
  } cases[] = {
      {"EncryptionMode = 2\n", 1, 2},
      {"# comment\nEncryptionMode=1\r\n", 1, 1},
      {"EncryptionMode = 7\n", 0, 3},
      {"EncryptionMode = abc\n", 0, 3},
      {"OtherKey = 1\n", 0, 3},
      {"", 0, 3},
  };
  // Each case resets the mode to 3 first, so a refused value shows as 3. Spacing, comment lines
  // and CRLF endings are accepted. A non-number, an out-of-range value, another key or an empty
  // file give 0.
  for (const Case& c : cases) {
    SetEncryptionMode(3);
    const std::string path = Path("tulmora.ini");
    WriteText(path, c.file);
    gxConfig config(path.c_str());
    config.Load(path.c_str());
    EXPECT_EQ(ApplyEncryptionModeSetting(config), c.taken) << c.file;
    EXPECT_EQ(EncryptionMode(), c.mode) << c.file;
  }
}

}  // namespace

namespace {

TEST(AppSettingsObjectTest, LastDocumentLeavingWipesBothKeys) {
  AppSettings settings;
  const unsigned char key[4] = {1, 2, 3, 4};
  // Both keys get the same 4 bytes.
  ASSERT_EQ(SetCurrentDatabaseKey(key, 4), 1);
  ASSERT_EQ(settings.KeyBuffer().Load(key, 4), 1);
  auto* first = reinterpret_cast<CryptDBDocument*>(0x1000);
  auto* second = reinterpret_cast<CryptDBDocument*>(0x2000);
  settings.open_documents.Append(first);
  settings.open_documents.Append(second);
  // Appending an already listed document is ignored, so the size stays 2.
  settings.open_documents.Append(first);  // once only
  settings.open_documents.SetCurrent(second);
  EXPECT_EQ(settings.open_documents.size(), 2u);

  // Forgetting the current document clears Current, but both keys stay while first is still
  // listed.
  settings.ForgetDocument(second);
  EXPECT_EQ(settings.open_documents.Current(), nullptr);
  EXPECT_EQ(CurrentDatabaseKey().length(), 4u);  // one document is still open
  EXPECT_EQ(settings.KeyBuffer().length(), 4u);

  // The last document leaving wipes both keys to length 0.
  settings.ForgetDocument(first);
  EXPECT_TRUE(settings.open_documents.empty());
  EXPECT_EQ(CurrentDatabaseKey().length(), 0u);
  EXPECT_EQ(settings.KeyBuffer().length(), 0u);
}

TEST(AppSettingsObjectTest, OnlyListedDocumentsBecomeCurrent) {
  OpenDocumentList list;
  auto* doc = reinterpret_cast<CryptDBDocument*>(0x1000);
  // SetCurrent on an unlisted document is ignored.
  list.SetCurrent(doc);
  EXPECT_EQ(list.Current(), nullptr);
  list.Append(doc);
  list.SetCurrent(doc);
  EXPECT_EQ(list.Current(), doc);
  // Remove reports false for a document not in the list.
  EXPECT_FALSE(list.Remove(reinterpret_cast<CryptDBDocument*>(0x3000)));
  EXPECT_TRUE(list.Remove(doc));
  EXPECT_FALSE(list.Contains(doc));
}

TEST(AppSettingsObjectTest, ProcessWideObjectLivesUntilFreed) {
  // Expects that no AppSettings is installed at this point; FreeAppSettings returns TheAppSettings
  // to null.
  EXPECT_EQ(TheAppSettings(), nullptr);
  InstallAppSettings(std::make_unique<AppSettings>());
  ASSERT_NE(TheAppSettings(), nullptr);
  FreeAppSettings();
  EXPECT_EQ(TheAppSettings(), nullptr);
}

}  // namespace
