/*
 * Checks the encryption mode setting: it starts at 3 and CellEncryptionMode reports the same
 * value; SetEncryptionMode returns 1 and takes 1, returns 0 for 0, -1, 4 and 255 and keeps the
 * mode; ApplyEncryptionModeSetting applies a loaded file's EncryptionMode key only when it holds
 * an accepted number.
 */
#include "app/base/app_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "securedb/format/current_key.h"
#include "storage/gx_config.h"
#include "tests/support/temp_dir.h"

namespace {

class AppSettingsTest : public TempDirTest {
 protected:
  void TearDown() override {
    // The mode outlives each test, so it is put back to the default before the next one runs.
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
  for (int bad : {0, -1, 4, 255}) {
    EXPECT_EQ(SetEncryptionMode(bad), 0) << bad;
    EXPECT_EQ(EncryptionMode(), 3) << bad;
  }
}

TEST_F(AppSettingsTest, ConfigurationKeyIsAppliedOnlyWhenValid) {
  struct Case {
    const char* file;
    // 1 when the file's value is taken, 0 when it is refused or absent.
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
  for (const Case& c : cases) {
    // Earlier cases leave the mode at 1 or 2, so each case starts again from 3 to show that a
    // refused value keeps it.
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
