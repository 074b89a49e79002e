/*
 * Tests how the settings file is read into AppSettings, and how single keys are written back into
 * it. Apply writes the given text to tulmora.ini in the test's own folder, loads it with gxConfig
 * and applies it to fresh settings, so each case starts from the defaults. The encryption mode is
 * global state outside AppSettings, so TearDown puts it back to its default. Writing goes through
 * SetConfigValue, which reports 1 on a change and 0 on a refusal, and which never creates a file.
 */
#include "appservices/config_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "appservices/app_settings.h"
#include "securedb/smart_card/smart_card_defaults.h"
#include "storage/gx_config.h"
#include "tests/appservices/expected_default_config.h"
#include "tests/support/temp_dir.h"

namespace {

// The temporary folder of TempDirTest doubles as the user folder, so relative folder settings
// resolve inside it.
class ConfigFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    settings_ = std::make_unique<AppSettings>();
    settings_->user_folder = dir_.c_str();
  }
  void TearDown() override {
    // EncryptionMode cases change a process-wide value, which would otherwise leak into later
    // tests.
    SetEncryptionMode(kDefaultEncryptionMode);
    settings_.reset();
    FreeAppSettings();
    TempDirTest::TearDown();
  }

  // Applies a file holding text to fresh settings.
  AppSettings& Apply(const std::string& text) {
    // Each call replaces settings_, so a reference returned by an earlier Apply must not be used
    // after the next call.
    settings_ = std::make_unique<AppSettings>();
    settings_->user_folder = dir_.c_str();
    // Known non-empty folders let a test see that a refused folder setting left its value alone,
    // for example "default-docs".
    settings_->DataDirectory = "default-data";
    settings_->DocumentDirectory = "default-docs";
    const std::string path = Path("tulmora.ini");
    WriteText(path, text);
    gxConfig config(path.c_str());
    EXPECT_TRUE(config.Load(path.c_str()));
    ApplyConfigFile(config, *settings_);
    return *settings_;
  }

  std::unique_ptr<AppSettings> settings_;
};

// ConfigDecimal skips leading blanks, takes one sign, reads digits up to the first non-digit and
// saturates at the int range: "10 minutes" gives 10, "0x1F" stops at the x and gives 0, "- 5"
// gives 0, and "2147483648" gives 2147483647.
TEST_F(ConfigFileTest, DecimalIntegerOfAValue) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {
      {"15", 15},          {"  42", 42},        {"\t7", 7},         {"-5", -5},
      {"+8", 8},           {"10 minutes", 10},  {"10minutes", 10},  {"abc", 0},
      {"", 0},             {"- 5", 0},          {"0x1F", 0},        {"007", 7},
      {"2147483647", 2147483647},               {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},         {"-99999999999999999999", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigDecimal(c.value), c.expected) << c.value;
  // A null value reads as 0, like an empty one.
  EXPECT_EQ(ConfigDecimal(nullptr), 0);
}

TEST_F(ConfigFileTest, DefaultsOfTheSettings) {
  const AppSettings s;
  EXPECT_STREQ(s.program_title.c_str(), "Tulmora");
  EXPECT_EQ(s.AutoLockMinutes, 15);
  EXPECT_EQ(s.ClipboardClearSeconds, 30);
  EXPECT_EQ(s.show_passwords, 0);
  EXPECT_EQ(s.AccessLog, 0);
  EXPECT_TRUE(s.AccessLogFile.IsEmpty());
  EXPECT_EQ(s.MainWindowWidthDIP, 0);
  EXPECT_EQ(s.MainWindowHeightDIP, 0);
  EXPECT_EQ(s.DetailsPaneWidthDIP, 340);
  EXPECT_EQ(s.ShowDetailsPane, 1);
  EXPECT_EQ(s.ViewToolBar, 1);
  EXPECT_EQ(s.min_password_length_rule, 1);
  EXPECT_EQ(s.min_password_length, 8);
  EXPECT_STREQ(s.SC_enginePath.c_str(), DefaultSmartCardModulePath());
  EXPECT_STREQ(s.SC_modulePath.c_str(), DefaultSmartCardModulePath());
  EXPECT_STREQ(s.SC_engine_ID.c_str(), "pkcs11");
  EXPECT_STREQ(s.SC_cert_id.c_str(), "01");
  EXPECT_TRUE(s.SC_slot.IsEmpty());
  // Colour i defaults to the grey 16 * i, so colour 2 is 32, 32, 32 and colour 15 is 240, 240,
  // 240.
  for (int i = 0; i < kCustomColourCount; ++i) {
    EXPECT_EQ(s.custom_colours[i], wxColour(16 * i, 16 * i, 16 * i, 255)) << i;
  }
  EXPECT_TRUE(s.open_documents.empty());
  EXPECT_EQ(s.open_documents.Current(), nullptr);
  ASSERT_NE(s.definition, nullptr);
  EXPECT_STREQ(s.definition->field_names[0].c_str(), "Title");
  EXPECT_STREQ(s.definition->field_names[7].c_str(), "Notes");
  EXPECT_EQ(s.definition->key.length(), 0u);
}

// Keys match case-sensitively, unknown keys are ignored and the first line of a name wins.
// Negative counts become 0, and ClipboardClearSeconds is capped at 2147483, which is 2147483647 /
// 1000 rounded down. Any non-zero AccessLog turns it on. DetailsPaneWidthDIP below 150 keeps 340.
// ViewToolBar turns off only for the exact word FALSE in any case, so "0" and "FALSE!" leave it
// on.
TEST_F(ConfigFileTest, ReadingRules) {
  struct Case {
    const char* file;
    // For colours, a colour changes only when all three channels of a valid index are given. Each
    // channel keeps its number's low eight bits: 256 gives 0, -1 gives 255 and a word gives 0.
    // Index 16 is out of range and leaves colour 15 at its default.
    std::function<void(const AppSettings&)> check;
  } cases[] = {
      {"AutoLockMinutes = -5\n", [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 0); }},
      {"AutoLockMinutes = 10 minutes\n",
       [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 10); }},
      {"AutoLockMinutes = soon\n", [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 0); }},
      {"AutoLockMinutes = 1\n", [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 1); }},
      {"autolockminutes = 1\n", [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 15); }},
      {"ClipboardClearSeconds = -1\n",
       [](const AppSettings& s) { EXPECT_EQ(s.ClipboardClearSeconds, 0); }},
      {"ClipboardClearSeconds = 3600\n",
       [](const AppSettings& s) { EXPECT_EQ(s.ClipboardClearSeconds, 3600); }},
      {"ClipboardClearSeconds = 999999999\n",
       [](const AppSettings& s) { EXPECT_EQ(s.ClipboardClearSeconds, 2147483); }},
      {"AccessLog = 7\n", [](const AppSettings& s) { EXPECT_EQ(s.AccessLog, 1); }},
      {"AccessLog = off\n", [](const AppSettings& s) { EXPECT_EQ(s.AccessLog, 0); }},
      {"AccessLogFile = /var/log/my access.log\n",
       [](const AppSettings& s) { EXPECT_STREQ(s.AccessLogFile.c_str(), "/var/log/my access.log"); }},
      {"MainWindowWidthDIP = 1200\n",
       [](const AppSettings& s) { EXPECT_EQ(s.MainWindowWidthDIP, 0); }},
      {"MainWindowWidthDIP = 1200\nMainWindowHeightDIP = 299\n",
       [](const AppSettings& s) {
         // The window size is taken only as a pair. A width alone, a width of 399 or a height of
         // 299 leaves both at 0.
         EXPECT_EQ(s.MainWindowWidthDIP, 0);
         EXPECT_EQ(s.MainWindowHeightDIP, 0);
       }},
      {"MainWindowWidthDIP = 399\nMainWindowHeightDIP = 800\n",
       [](const AppSettings& s) { EXPECT_EQ(s.MainWindowHeightDIP, 0); }},
      {"MainWindowHeightDIP = 300\nMainWindowWidthDIP = 400\n",
       [](const AppSettings& s) {
         // 400 by 300 is accepted, and the order of the two lines does not matter.
         EXPECT_EQ(s.MainWindowWidthDIP, 400);
         EXPECT_EQ(s.MainWindowHeightDIP, 300);
       }},
      {"DetailsPaneWidthDIP = 150\n",
       [](const AppSettings& s) { EXPECT_EQ(s.DetailsPaneWidthDIP, 150); }},
      {"DetailsPaneWidthDIP = 149\n",
       [](const AppSettings& s) { EXPECT_EQ(s.DetailsPaneWidthDIP, 340); }},
      {"ShowDetailsPane = 0\n", [](const AppSettings& s) { EXPECT_EQ(s.ShowDetailsPane, 0); }},
      {"ShowDetailsPane = 2\n", [](const AppSettings& s) { EXPECT_EQ(s.ShowDetailsPane, 1); }},
      {"ViewToolBar = FALSE\n", [](const AppSettings& s) { EXPECT_EQ(s.ViewToolBar, 0); }},
      {"ViewToolBar = fAlSe\n", [](const AppSettings& s) { EXPECT_EQ(s.ViewToolBar, 0); }},
      {"ViewToolBar = 0\n", [](const AppSettings& s) { EXPECT_EQ(s.ViewToolBar, 1); }},
      {"ViewToolBar = FALSE!\n", [](const AppSettings& s) { EXPECT_EQ(s.ViewToolBar, 1); }},
      {"SC_enginePath = engine.so\nSC_engine_ID = eng\nSC_cert_id = 0a0b\n",
       [](const AppSettings& s) {
         // Smart card strings are taken as written, with the blanks around them trimmed, as the
         // SC_slot cases show.
         EXPECT_STREQ(s.SC_enginePath.c_str(), "engine.so");
         EXPECT_STREQ(s.SC_engine_ID.c_str(), "eng");
         EXPECT_STREQ(s.SC_cert_id.c_str(), "0a0b");
       }},
      {"SC_slot =   12  \n", [](const AppSettings& s) { EXPECT_STREQ(s.SC_slot.c_str(), "12"); }},
      {"SC_slot = 0x1f\t\n",
       [](const AppSettings& s) { EXPECT_STREQ(s.SC_slot.c_str(), "0x1f"); }},
      {"SC_modulePath = /nonexistent/module.so\n",
       [](const AppSettings& s) {
         // A module path that does not exist, or that names a folder, keeps the default path.
         EXPECT_STREQ(s.SC_modulePath.c_str(), DefaultSmartCardModulePath());
       }},
      {"SC_modulePath = /tmp\n",
       [](const AppSettings& s) {
         EXPECT_STREQ(s.SC_modulePath.c_str(), DefaultSmartCardModulePath());
       }},
      {"custom_colors3_red = 256\ncustom_colors3_green = -1\ncustom_colors3_blue = blue\n",
       [](const AppSettings& s) { EXPECT_EQ(s.custom_colours[3], wxColour(0, 255, 0, 255)); }},
      {"custom_colors15_red = 1\ncustom_colors15_green = 2\ncustom_colors15_blue = 3\n",
       [](const AppSettings& s) { EXPECT_EQ(s.custom_colours[15], wxColour(1, 2, 3, 255)); }},
      {"custom_colors2_red = 1\ncustom_colors2_green = 2\n",
       [](const AppSettings& s) { EXPECT_EQ(s.custom_colours[2], wxColour(32, 32, 32, 255)); }},
      {"custom_colors16_red = 1\ncustom_colors16_green = 2\ncustom_colors16_blue = 3\n",
       [](const AppSettings& s) { EXPECT_EQ(s.custom_colours[15], wxColour(240, 240, 240, 255)); }},
      {"web_browser = firefox\nfile_manager = nautilus\n",
       [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 15); }},
      {"EncryptionMode = 1\n", [](const AppSettings&) { EXPECT_EQ(EncryptionMode(), 1); }},
      {"EncryptionMode = 4\n", [](const AppSettings&) { EXPECT_EQ(EncryptionMode(), 3); }},
      // The first line of a name wins.
      {"AutoLockMinutes = 5\nAutoLockMinutes = 6\n",
       [](const AppSettings& s) { EXPECT_EQ(s.AutoLockMinutes, 5); }},
  };
  // Mode 3 is set before each case, so the case with 4 expects 3 whether that value is refused or
  // clamped, while 1 shows that a value in range is taken.
  for (const Case& c : cases) {
    SetEncryptionMode(3);
    // Failures then name the file text that produced them.
    SCOPED_TRACE(c.file);
    c.check(Apply(c.file));
  }
}

// A module path is taken once it names an existing regular file.
TEST_F(ConfigFileTest, SmartCardModuleIsTakenWhenItIsAFile) {
  WriteText(Path("module.so"), "x");
  const AppSettings& s = Apply("SC_modulePath = " + Path("module.so") + "\n");
  EXPECT_EQ(std::string(s.SC_modulePath.c_str()), Path("module.so"));
}

// A missing folder is made with mode 0700 and taken. One under a plain file cannot be made, so the
// old value stays.
TEST_F(ConfigFileTest, FoldersAreTakenWhenTheyExistOrCanBeMade) {
  WriteText(Path("plain_file"), "x");
  const AppSettings& s = Apply("DataDirectory = " + Path("new/data") +
                               "\nDocumentDirectory = " + Path("plain_file/docs") + "\n");
  EXPECT_EQ(std::string(s.DataDirectory.c_str()), Path("new/data"));
  EXPECT_TRUE(Exists(Path("new/data")));
  EXPECT_EQ(ModeOf(Path("new/data")), 0700u);
  EXPECT_STREQ(s.DocumentDirectory.c_str(), "default-docs");  // cannot be made: ignored

  // A relative folder name is resolved against the user folder, so "mine" becomes a path inside
  // dir_.
  const AppSettings& relative = Apply("DocumentDirectory = mine\n");
  EXPECT_EQ(std::string(relative.DocumentDirectory.c_str()), Path("mine"));
}

// DefaultConfigText must match ExpectedDefaultConfig byte for byte: 38 newline-terminated lines.
TEST_F(ConfigFileTest, DefaultFileIsByteExact) {
  AppSettings s;
  s.DataDirectory = "/home/ann/.tulmora/data";
  s.DocumentDirectory = "/home/ann/.tulmora/docs";
  const std::string expected = ExpectedDefaultConfig("/home/ann/.tulmora");
  const std::string text = DefaultConfigText(s);
  EXPECT_EQ(text, expected);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 38);

  // Read back, the default file gives the defaults.
  const AppSettings& back = Apply(text);
  EXPECT_EQ(back.AutoLockMinutes, 15);
  EXPECT_EQ(back.ClipboardClearSeconds, 30);
  EXPECT_EQ(back.ViewToolBar, 1);
  EXPECT_TRUE(back.SC_slot.IsEmpty());
  EXPECT_TRUE(back.AccessLogFile.IsEmpty());
}

// The first settings change of a new user rewrites the default file with
// Linux line ends: the same bytes but the changed line, no CR anywhere.
TEST_F(ConfigFileTest, ChangingTheDefaultFileKeepsItsLineEnds) {
  AppSettings s;
  s.DataDirectory = "/home/ann/.tulmora/data";
  s.DocumentDirectory = "/home/ann/.tulmora/docs";
  const std::string path = Path("tulmora.ini");
  WriteText(path, DefaultConfigText(s));
  // The changed line is written as "Key=value" with no blanks, and every other byte stays as it
  // was.
  ASSERT_EQ(SetConfigValue(UString(path.c_str()), kAutoLockMinutesKey, "5"), 1);
  std::string expected = ExpectedDefaultConfig("/home/ann/.tulmora");
  const std::string old_line = "AutoLockMinutes = 15\n";
  const size_t at = expected.find(old_line);
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, old_line.size(), "AutoLockMinutes=5\n");
  EXPECT_EQ(ReadText(path), expected);
  EXPECT_EQ(ReadText(path).find('\r'), std::string::npos);

  // A file written elsewhere with CR LF line ends is still read, and comes
  // back with LF.
  WriteText(path, "# settings\r\nAutoLockMinutes = 15\r\nViewToolBar = FALSE\r\n");
  const AppSettings& read = Apply(ReadText(path));
  EXPECT_EQ(read.AutoLockMinutes, 15);
  EXPECT_EQ(read.ViewToolBar, 0);
  ASSERT_EQ(SetConfigValue(UString(path.c_str()), kAutoLockMinutesKey, "7"), 1);
  EXPECT_EQ(ReadText(path), "# settings\nAutoLockMinutes=7\nViewToolBar = FALSE\n");
}

// An absent key is appended, and a present one is replaced where it stands. After 1200 then 1300
// the name occurs once, and the comment and line order survive.
TEST_F(ConfigFileTest, SettingOneKeyChangesItInPlaceOrAppendsIt) {
  const std::string path = Path("tulmora.ini");
  const UString upath(path.c_str());
  WriteText(path, "# comment\nAutoLockMinutes = 15\nViewToolBar = 1\n");
  EXPECT_EQ(SetConfigValue(upath, "MainWindowWidthDIP", "1200"), 1);
  EXPECT_EQ(SetConfigValue(upath, "MainWindowWidthDIP", "1300"), 1);
  EXPECT_EQ(SetConfigValue(upath, "AutoLockMinutes", "5"), 1);
  gxConfig config(path.c_str());
  ASSERT_TRUE(config.Load(path.c_str()));
  EXPECT_STREQ(config.GetString("MainWindowWidthDIP"), "1300");
  EXPECT_STREQ(config.GetString("AutoLockMinutes"), "5");
  const std::string text = ReadText(path);
  size_t count = 0;
  for (size_t at = text.find("MainWindowWidthDIP"); at != std::string::npos;
       at = text.find("MainWindowWidthDIP", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
  EXPECT_NE(text.find("# comment"), std::string::npos);
  EXPECT_LT(text.find("AutoLockMinutes"), text.find("ViewToolBar"));  // order kept

  // Refused: nothing written.
  const std::string before = ReadText(path);
  // A name with '=', an empty name, a line break in a value or a CR in a name is refused with 0,
  // and nothing is written.
  EXPECT_EQ(SetConfigValue(upath, "Bad=Name", "1"), 0);
  EXPECT_EQ(SetConfigValue(upath, "", "1"), 0);
  EXPECT_EQ(SetConfigValue(upath, "Name", "two\nlines"), 0);
  EXPECT_EQ(SetConfigValue(upath, "Name\r", "1"), 0);
  EXPECT_EQ(ReadText(path), before);
}

TEST_F(ConfigFileTest, SettingAKeyNeverCreatesAMissingFile) {
  // Neither a missing folder nor a missing file is created; both give 0.
  EXPECT_EQ(SetConfigValue(UString(Path("missing/tulmora.ini").c_str()), "A", "1"), 0);
  EXPECT_EQ(SetConfigValue(UString(Path("tulmora.ini").c_str()), "A", "1"), 0);
  EXPECT_FALSE(Exists(Path("tulmora.ini")));
  // Without installed settings there is no path to write to, and the call gives 0.
  EXPECT_EQ(SetConfigValue("A", "1"), 0);  // no settings object
}

TEST_F(ConfigFileTest, SettingAKeyLeavesAnUnreadableFileAlone) {
  const std::string path = Path("tulmora.ini");
  // The file is write-only to its owner, and the folder is opened to everyone so the other account
  // can reach it.
  WriteText(path, "AutoLockMinutes = 15\n", 0200);
  chmod(dir_.c_str(), 0777);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // Run as the file's owner, who cannot read it, SetConfigValue must give 0 and leave the contents
  // untouched.
  const int result = RunAsNobody([&] {
    return SetConfigValue(UString(path.c_str()), "AutoLockMinutes", "1") == 0 ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadText(path), "AutoLockMinutes = 15\n");
}

}  // namespace
