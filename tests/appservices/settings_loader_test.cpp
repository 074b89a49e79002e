/*
 * Tests LoadAppSettings, which at start-up finds the user folder (.tulmora under HOME), creates it
 * and its docs, data and logs subfolders with mode 0700, reads tulmora.ini there or writes the
 * default file, applies configured values and the first command-line argument, and changes into
 * the user folder. The fixture points HOME at a fresh folder, unsets the configuration-path
 * variable, and in TearDown frees the settings, resets the encryption mode and restores the saved
 * environment and working folder, since the loader changes all of them. Failure cases check that
 * the defaults stand, that the reason lands in config_problem, and that an existing or unreadable
 * file is never overwritten.
 */
#include "appservices/settings_loader.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "appservices/config_file.h"
#include "storage/io_cause.h"
#include "tests/support/folder_write_fault.h"
#include "tests/support/temp_dir.h"

namespace {

// Returns an empty string when getcwd fails, for example when the path is longer than the buffer.
std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

class SettingsLoaderTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Both variables are recorded as set or unset, so TearDown can restore them exactly, including
    // unsetting one that did not exist before.
    Save("HOME");
    Save(kConfigPathVariable);
    // The loader changes the working folder, so the starting one is kept for TearDown.
    old_cwd_ = CurrentFolder();
    home_ = Path("home");
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    setenv("HOME", home_.c_str(), 1);
    // Without this, a configuration path set in the test's environment would send every test away
    // from home_.
    unsetenv(kConfigPathVariable);
    user_ = home_ + "/.tulmora";
  }
  void TearDown() override {
    FreeAppSettings();
    // The encryption mode is global state outside AppSettings; ConfiguredValuesAreApplied sets it,
    // and it would otherwise carry over into later tests.
    SetEncryptionMode(kDefaultEncryptionMode);
    for (const auto& [name, value] : saved_) {
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
    // A failed chdir is reported, but the rest of the teardown still runs.
    if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd_;
    TempDirTest::TearDown();
  }

  void Save(const std::string& name) {
    const char* value = getenv(name.c_str());
    // value.first says whether the variable existed; value.second holds its text, or empty.
    saved_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
  }

  AppSettings* Load(std::vector<const char*> args = {}) {
    // argv[0] is the program name, so the test's own arguments start at argv[1].
    args.insert(args.begin(), "tulmora");
    return LoadAppSettings(static_cast<int>(args.size()), args.data());
  }

  std::string home_;
  std::string user_;
  std::string old_cwd_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(SettingsLoaderTest, FirstStartMakesTheFoldersAndTheDefaultFile) {
  AppSettings* s = Load();
  ASSERT_NE(s, nullptr);
  // The returned pointer is the installed global itself.
  EXPECT_EQ(s, TheAppSettings());
  EXPECT_EQ(std::string(s->user_folder.c_str()), user_);
  EXPECT_EQ(std::string(s->DocumentDirectory.c_str()), user_ + "/docs");
  EXPECT_EQ(std::string(s->DataDirectory.c_str()), user_ + "/data");
  EXPECT_EQ(std::string(s->logs_folder.c_str()), user_ + "/logs");
  for (const char* folder : {"", "/docs", "/data", "/logs"}) {
    EXPECT_EQ(ModeOf(user_ + folder), 0700u) << folder;
  }
  const std::string config = user_ + "/tulmora.ini";
  EXPECT_EQ(std::string(s->config_path.c_str()), config);
  EXPECT_EQ(ModeOf(config), 0600u);
  // The file written on first start is exactly DefaultConfigText of the loaded settings, and its
  // directory lines name the new folders.
  EXPECT_EQ(ReadText(config), DefaultConfigText(*s));
  EXPECT_NE(ReadText(config).find("DataDirectory = " + user_ + "/data\n"), std::string::npos);
  EXPECT_NE(ReadText(config).find("DocumentDirectory = " + user_ + "/docs\n"), std::string::npos);
  EXPECT_EQ(CurrentFolder(), user_);
  EXPECT_TRUE(s->config_problem.IsEmpty());
}

TEST_F(SettingsLoaderTest, SecondStartReadsTheFileAndKeepsIt) {
  Load();
  // SetConfigValue returns 1 on a successful write; the second start must read the three values
  // back and leave the file's bytes unchanged.
  ASSERT_EQ(SetConfigValue("AutoLockMinutes", "3"), 1);
  ASSERT_EQ(SetConfigValue("MainWindowWidthDIP", "1000"), 1);
  ASSERT_EQ(SetConfigValue("MainWindowHeightDIP", "700"), 1);
  const std::string before = ReadText(user_ + "/tulmora.ini");
  FreeAppSettings();
  AppSettings* s = Load();
  EXPECT_EQ(s->AutoLockMinutes, 3);
  EXPECT_EQ(s->MainWindowWidthDIP, 1000);
  EXPECT_EQ(s->MainWindowHeightDIP, 700);
  EXPECT_EQ(ReadText(user_ + "/tulmora.ini"), before);
}

TEST_F(SettingsLoaderTest, RelativeConfigPathIsTakenFromTheStartingFolder) {
  ASSERT_EQ(mkdir(Path("start").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("start/cfg").c_str(), 0700), 0);
  ASSERT_EQ(chdir(Path("start").c_str()), 0);
  // The relative path is resolved against the folder the program starts in, before the loader
  // changes into user_.
  setenv(kConfigPathVariable, "cfg/my.ini", 1);
  AppSettings* s = Load();
  EXPECT_EQ(std::string(s->config_path.c_str()), Path("start/cfg/my.ini"));
  EXPECT_EQ(ReadText(Path("start/cfg/my.ini")), DefaultConfigText(*s));
  EXPECT_EQ(ModeOf(Path("start/cfg/my.ini")), 0600u);
  // When the variable names a file, nothing is written in the user folder.
  EXPECT_FALSE(Exists(user_ + "/tulmora.ini"));
  EXPECT_FALSE(Exists(user_ + "/cfg"));
  EXPECT_EQ(CurrentFolder(), user_);
}

TEST_F(SettingsLoaderTest, ConfigPathInAMissingFolderWritesNothing) {
  setenv(kConfigPathVariable, Path("missing/tulmora.ini").c_str(), 1);
  AppSettings* s = Load();
  EXPECT_FALSE(Exists(Path("missing")));
  // 15 is the default auto-lock time; a missing folder is not reported as a problem, and later
  // writes return 0 without creating the folder.
  EXPECT_EQ(s->AutoLockMinutes, 15);
  EXPECT_TRUE(s->config_problem.IsEmpty());
  EXPECT_EQ(SetConfigValue("AutoLockMinutes", "1"), 0);
  EXPECT_FALSE(Exists(Path("missing")));
}

// The default file cannot be written (a full disk, a read-only file
// system): the defaults stand and the start-up says why, with the file.
TEST_F(SettingsLoaderTest, ADefaultFileThatCannotBeWrittenIsSaid) {
  for (const int error_number : {ENOSPC, EROFS}) {
    SCOPED_TRACE(gxIoCauseText(error_number));
    FreeAppSettings();
    std::error_code ignored;
    // Each pass starts from an empty user folder, so the default file is attempted anew.
    std::filesystem::remove_all(user_, ignored);
    ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
    AppSettings* s = nullptr;
    {
      // The fault lasts only for the load; injected() > 0 confirms the write really met it.
      FolderWriteFault fault(user_, error_number);
      s = Load();
      EXPECT_GT(fault.injected(), 0);
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->AutoLockMinutes, 15);
    const std::string config = user_ + "/tulmora.ini";
    EXPECT_FALSE(Exists(config));
    // The message joins the cause text, the file's path and the note that the defaults are in use.
    EXPECT_EQ(std::string(s->config_problem.c_str()),
              "The settings could not be saved: " + gxIoCauseText(error_number) + " (" + config +
                  "); the program runs with the default settings");
  }
}

TEST_F(SettingsLoaderTest, UnreadableFileIsNeverOverwritten) {
  // The subject runs as an unprivileged user, for whom the file's mode
  // counts; the file belongs to that user but may not be read.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // The home and user folders and the file are all given to owner 65534, so only the file's 0200
  // mode keeps the subject from reading it.
  ASSERT_EQ(chown(home_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
  ASSERT_EQ(chown(user_.c_str(), 65534, 65534), 0);
  const std::string config = user_ + "/tulmora.ini";
  const std::string mine = "# my own settings\nAutoLockMinutes = 1\nClipboardClearSeconds = 5\n";
  WriteText(config, mine, 0200);
  ASSERT_EQ(chown(config.c_str(), 65534, 65534), 0);
  const int result = RunAsNobody([&] {
    AppSettings* s = Load();
    // 15 and 30 are the defaults, so the file's values 1 and 5 must not have been used.
    if (s->AutoLockMinutes != 15 || s->ClipboardClearSeconds != 30) return 2;  // defaults
    const std::string problem = s->config_problem.c_str();
    if (problem.find("The configuration file " + config + " cannot be read") != 0) return 3;
    if (problem.find("Permission denied") == std::string::npos) return 4;
    // A file that could not be read also blocks later writes, so it is never replaced with the
    // defaults.
    if (SetConfigValue("AutoLockMinutes", "9") != 0) return 5;  // later writes fail too
    return 0;
  });
  EXPECT_EQ(result, 0);
  // Back as the test's own user, the mode is widened so the content can be compared with what was
  // written.
  ASSERT_EQ(chmod(config.c_str(), 0600), 0);
  EXPECT_EQ(ReadText(config), mine);
  EXPECT_EQ(ModeOf(config), 0600u);
}

TEST_F(SettingsLoaderTest, FolderInPlaceOfTheFileIsLeftAndReported) {
  ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
  // A folder named tulmora.ini is reported as unreadable and left where it is.
  ASSERT_EQ(mkdir((user_ + "/tulmora.ini").c_str(), 0700), 0);
  AppSettings* s = Load();
  EXPECT_NE(std::string(s->config_problem.c_str()).find("cannot be read"), std::string::npos);
  EXPECT_TRUE(Exists(user_ + "/tulmora.ini"));
  EXPECT_EQ(s->AutoLockMinutes, 15);
}

TEST_F(SettingsLoaderTest, DanglingLinkIsNotFollowedToWriteTheDefaults) {
  ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
  // The link points at a file that does not exist; writing the defaults must not create that file
  // through the link.
  ASSERT_EQ(symlink(Path("elsewhere.ini").c_str(), (user_ + "/tulmora.ini").c_str()), 0);
  AppSettings* s = Load();
  EXPECT_FALSE(Exists(Path("elsewhere.ini")));
  EXPECT_FALSE(s->config_problem.IsEmpty());
}

TEST_F(SettingsLoaderTest, UserFolderThatCannotBeMadeFallsBackToHome) {
  // An unprivileged user whose home folder it may not write.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const int result = RunAsNobody([&] {
    AppSettings* s = Load();
    // The user folder could not be made, so every folder and the config path fall back to home_
    // itself.
    if (std::string(s->user_folder.c_str()) != home_) return 2;
    if (std::string(s->DocumentDirectory.c_str()) != home_) return 3;
    if (std::string(s->DataDirectory.c_str()) != home_) return 4;
    if (std::string(s->logs_folder.c_str()) != home_) return 5;
    if (std::string(s->config_path.c_str()) != home_ + "/tulmora.ini") return 6;
    if (CurrentFolder() != home_) return 7;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Exists(user_));
}

TEST_F(SettingsLoaderTest, SubfolderThatCannotBeMadeIsTheUserFolder) {
  ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
  // A plain file occupies docs, so the documents folder falls back to user_ while data is still
  // created.
  WriteText(user_ + "/docs", "a file where the folder would be");
  AppSettings* s = Load();
  EXPECT_EQ(std::string(s->DocumentDirectory.c_str()), user_);
  EXPECT_EQ(std::string(s->DataDirectory.c_str()), user_ + "/data");
}

TEST_F(SettingsLoaderTest, FirstArgumentNamesTheDocumentsFolder) {
  ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
  WriteText(user_ + "/tulmora.ini", "DocumentDirectory = " + Path("configured") + "\n");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Only the first argument is used, and it is resolved from dir_, the current folder; the second
  // is ignored.
  AppSettings* s = Load({"new/documents", "ignored"});
  EXPECT_EQ(std::string(s->DocumentDirectory.c_str()), Path("new/documents"));
  EXPECT_EQ(ModeOf(Path("new/documents")), 0700u);
  EXPECT_TRUE(Exists(Path("configured")));  // read first, then the argument wins
}

TEST_F(SettingsLoaderTest, ArgumentThatCannotBeMadeLeavesTheDocumentsFolder) {
  WriteText(Path("plain"), "x");
  // A path under a plain file cannot be created, so the default documents folder stays; the same
  // holds for a plain file given as the folder.
  AppSettings* s = Load({Path("plain/docs").c_str()});
  EXPECT_EQ(std::string(s->DocumentDirectory.c_str()), user_ + "/docs");
  FreeAppSettings();
  s = Load({Path("plain").c_str()});  // a file, not a folder
  EXPECT_EQ(std::string(s->DocumentDirectory.c_str()), user_ + "/docs");
}

TEST_F(SettingsLoaderTest, ConfiguredValuesAreApplied) {
  ASSERT_EQ(mkdir(user_.c_str(), 0700), 0);
  // "false" reads as 0, blanks around a value are trimmed, and EncryptionMode sets the global
  // mode.
  WriteText(user_ + "/tulmora.ini",
            "EncryptionMode = 2\nViewToolBar = false\nSC_slot =  3 \nAccessLog = 1\n");
  AppSettings* s = Load();
  EXPECT_EQ(EncryptionMode(), 2);
  EXPECT_EQ(s->ViewToolBar, 0);
  EXPECT_STREQ(s->SC_slot.c_str(), "3");
  EXPECT_EQ(s->AccessLog, 1);
}

// Without HOME, or with an empty one, the home folder is the one the
// password database gives the user, never the root folder.
TEST(UserHomeFolderTest, WithoutHomeThePasswordDatabaseGivesIt) {
  // This test has no fixture, so it saves and restores HOME by hand.
  const char* saved = getenv("HOME");
  const std::string before = saved != nullptr ? saved : "";
  const struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string from_database = entry->pw_dir;
  ASSERT_FALSE(from_database.empty());

  setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(std::string(UserHomeFolder().c_str()), "/somewhere/else");
  // An empty HOME counts as unset.
  setenv("HOME", "", 1);
  EXPECT_EQ(std::string(UserHomeFolder().c_str()), from_database);
  unsetenv("HOME");
  EXPECT_EQ(std::string(UserHomeFolder().c_str()), from_database);

  if (saved != nullptr) {
    setenv("HOME", before.c_str(), 1);
  }
}

}  // namespace
