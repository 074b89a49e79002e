/*
 * Tests how the Command Builder gets its starting state. ComputeCommandBuilderPresets turns a
 * CommandBuilderContext (open database path, last unlock method and user, an optional recent-file
 * lookup, the selected record) into presets for the dialog. FillContextFromSettings and
 * MakeCommandBuilderContext fill that context from the global settings and the recent-files list.
 * RowGroupShown decides, from a RowVisibilityInput, which numbered groups of rows are visible.
 * Most cases are pure functions with no files; the fixture case installs global settings and frees
 * them in TearDown.
 */
#include "cmdbuilder/command_builder_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "appservices/recent_files.h"
#include "cmdbuilder/command_options.h"
#include "cmdbuilder/tool_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Sets only the path, method and user, so forSelectedRecord stays false and findRecentFile stays
// empty; the presets come from these three fields alone.
CommandBuilderContext OpenDatabase(const std::string& method, const std::string& user) {
  CommandBuilderContext c;
  c.databasePath = "/srv/vault.ehd";
  c.lastUnlockMethod = method;
  c.lastUnlockUser = user;
  return c;
}

// An empty databasePath wins over everything else: nothing is applied, even with an unlock method
// and a selected record set.
TEST(CommandBuilderPresets, NothingWithoutAnOpenDatabase) {
  CommandBuilderContext c;
  c.lastUnlockMethod = "rsa-key";
  c.forSelectedRecord = true;
  c.selectedRecordTitle = "Mail";
  const CommandBuilderPresets p = ComputeCommandBuilderPresets(c);
  EXPECT_FALSE(p.applied);
  EXPECT_FALSE(p.recordPreset);
  EXPECT_EQ(p.databasePath, "");
}

// The empty name and unknown names fall back to the password row. The user name goes to
// keyUsername only for rsa-key and to cardUsername only for smartcard; for every other method both
// stay empty.
TEST(CommandBuilderPresets, LastUnlockMethodDecidesTheUnlockRow) {
  struct {
    const char* method;
    int unlock;
    const char* keyUser;
    const char* cardUser;
  } cases[] = {
      {"", kUnlockPassword, "", ""},
      {"password", kUnlockPassword, "", ""},
      {"key-file", kUnlockKeyFile, "", ""},
      {"rsa-key", kUnlockRsaKey, "alice", ""},
      {"smartcard", kUnlockSmartCard, "", "alice"},
      {"something else", kUnlockPassword, "", ""},
  };
  for (const auto& k : cases) {
    const CommandBuilderPresets p = ComputeCommandBuilderPresets(OpenDatabase(k.method, "alice"));
    EXPECT_TRUE(p.applied);
    EXPECT_EQ(p.databasePath, "/srv/vault.ehd");
    EXPECT_EQ(p.unlockMethod, k.unlock) << k.method;
    EXPECT_EQ(p.keyUsername, k.keyUser) << k.method;
    EXPECT_EQ(p.cardUsername, k.cardUser) << k.method;
  }
}

TEST(CommandBuilderPresets, RecentFileFillsTheKeyRowsWithoutChangingTheMethod) {
  std::string looked;
  CommandBuilderContext c = OpenDatabase("password", "");
  std::string recentMethod = "rsa-key";
  // Captures recentMethod by reference, so changing it between calls changes what the lookup
  // reports without rebuilding the context.
  c.findRecentFile = [&](const std::string& path, std::string& method, std::string& keyFile) {
    looked = path;
    method = recentMethod;
    keyFile = "/keys/alice.pem";
    return true;
  };
  CommandBuilderPresets p = ComputeCommandBuilderPresets(c);
  // The recent file's method only picks which row its key file fills: rsa-key fills
  // privateKeyFile, key-file fills keyFile, and smartcard fills neither. The unlock method stays
  // the context's password.
  EXPECT_EQ(looked, "/srv/vault.ehd");
  EXPECT_EQ(p.unlockMethod, kUnlockPassword);
  EXPECT_EQ(p.privateKeyFile, "/keys/alice.pem");
  EXPECT_EQ(p.keyFile, "");
  recentMethod = "key-file";
  p = ComputeCommandBuilderPresets(c);
  EXPECT_EQ(p.keyFile, "/keys/alice.pem");
  EXPECT_EQ(p.privateKeyFile, "");
  recentMethod = "smartcard";
  p = ComputeCommandBuilderPresets(c);
  EXPECT_EQ(p.keyFile, "");
  EXPECT_EQ(p.privateKeyFile, "");
}

// A record preset needs both forSelectedRecord and a non-empty title; either one alone gives none.
TEST(CommandBuilderPresets, SelectedRecordOnlyThroughTheDetailsPane) {
  CommandBuilderContext c = OpenDatabase("password", "");
  c.selectedRecordTitle = "Mail";
  EXPECT_FALSE(ComputeCommandBuilderPresets(c).recordPreset) << "opened from the Tools menu";
  c.forSelectedRecord = true;
  CommandBuilderPresets p = ComputeCommandBuilderPresets(c);
  EXPECT_TRUE(p.recordPreset);
  EXPECT_EQ(p.recordTitle, "Mail");
  c.selectedRecordTitle.clear();
  EXPECT_FALSE(ComputeCommandBuilderPresets(c).recordPreset) << "no selected row";
}

TEST(FillContextFromSettings, TakesTheLoginNameAndSmartCardSettings) {
  CommandBuilderContext c;
  // A null settings pointer leaves the context untouched, so userName stays empty.
  FillContextFromSettings(nullptr, c);
  EXPECT_EQ(c.userName, "");
  AppSettings settings;
  settings.user_name = "alice";
  settings.SC_cert_id = "02";
  settings.SC_slot = "1";
  settings.SC_modulePath = "/usr/lib/softhsm/libsofthsm2.so";
  settings.user_folder = "/home/alice/.tulmora";
  FillContextFromSettings(&settings, c);
  EXPECT_EQ(c.userName, "alice");
  EXPECT_EQ(c.smartCardCertId, "02");
  EXPECT_EQ(c.smartCardSlot, "1");
  EXPECT_EQ(c.smartCardModulePath, "/usr/lib/softhsm/libsofthsm2.so");
  EXPECT_EQ(c.perUserFolder, "/home/alice/.tulmora");
}

// The test installs its settings globally, so TearDown frees them before the base TearDown runs;
// otherwise the next test would inherit them.
class BuilderContextWithSettings : public TempDirTest {
 protected:
  void TearDown() override {
    FreeAppSettings();
    TempDirTest::TearDown();
  }
};

TEST_F(BuilderContextWithSettings, TakesTheSettingsAndTheRecentFiles) {
  auto settings = std::make_unique<AppSettings>();
  settings->config_path = (dir_ + "/tulmora.ini").c_str();
  settings->user_name = "alice";
  settings->SC_cert_id = "01";
  InstallAppSettings(std::move(settings));
  RecentFileEntry entry;
  entry.path = wxString::FromUTF8(dir_ + "/vault.ehd");
  entry.method = "rsa-key";
  entry.key_file = wxString::FromUTF8(dir_ + "/alice.pem");
  entry.username = "alice";
  AddRecentFile(entry);
  // AddRecentFile writes recent_files.txt into dir_, the folder of the installed config_path; the
  // assertion proves the entry reached disk before the lookup reads it.
  ASSERT_NE(ReadText(dir_ + "/recent_files.txt").find("alice.pem"), std::string::npos);

  // Arguments in order: database path, last method, last user, opened for the selected record, its
  // title, and the other open databases.
  const CommandBuilderContext c = MakeCommandBuilderContext(
      dir_ + "/vault.ehd", "rsa-key", "alice", true, "Mail", {dir_ + "/other.ehd"});
  EXPECT_EQ(c.userName, "alice");
  EXPECT_EQ(c.smartCardCertId, "01");
  EXPECT_EQ(c.openDatabasePaths, std::vector<std::string>{dir_ + "/other.ehd"});
  const CommandBuilderPresets p = ComputeCommandBuilderPresets(c);
  EXPECT_EQ(p.unlockMethod, kUnlockRsaKey);
  EXPECT_EQ(p.keyUsername, "alice");
  EXPECT_EQ(p.privateKeyFile, dir_ + "/alice.pem");
  EXPECT_TRUE(p.recordPreset);
  EXPECT_EQ(p.recordTitle, "Mail");

  // Another spelling of the path is another entry.
  const CommandBuilderContext other =
      MakeCommandBuilderContext(dir_ + "/Vault.ehd", "password", "", false, "", {});
  // The recent-file lookup matches the exact path string; "Vault.ehd" differs only in case and
  // still finds no key file.
  EXPECT_EQ(ComputeCommandBuilderPresets(other).privateKeyFile, "");
}

// Default input shows groups 0-3 and hides the rest. Each block below resets the input and changes
// one or two fields. A flag often swaps one group for another: certFromCard trades 8 and 22 for
// 21, valuesFromFile hides 12, and otherUsesKeyFile trades 16 for 17.
TEST(RowGroupShown, EachGroupsRule) {
  RowVisibilityInput in;
  // Database information with a password: groups 0-3 only.
  for (int g = 0; g < kRowGroupCount; ++g) EXPECT_EQ(RowGroupShown(g, in), g <= 3) << g;

  in.operation = kOpGeneratePassword;
  for (int g = 0; g < kRowGroupCount; ++g) EXPECT_EQ(RowGroupShown(g, in), g == 0 || g == 19) << g;

  in = RowVisibilityInput();
  in.unlockMethod = kUnlockRsaKey;
  EXPECT_TRUE(RowGroupShown(5, in));
  EXPECT_FALSE(RowGroupShown(6, in));
  in.keyHasPassphrase = true;
  EXPECT_TRUE(RowGroupShown(6, in));
  EXPECT_FALSE(RowGroupShown(3, in));

  in = RowVisibilityInput();
  in.operation = kOpAddSmartCardUser;
  EXPECT_TRUE(RowGroupShown(8, in)) << "cert read from the card, even with a password unlock";
  EXPECT_TRUE(RowGroupShown(22, in));
  EXPECT_FALSE(RowGroupShown(21, in));
  in.certFromCard = false;
  EXPECT_FALSE(RowGroupShown(8, in));
  EXPECT_TRUE(RowGroupShown(21, in));
  in.unlockMethod = kUnlockSmartCard;
  EXPECT_TRUE(RowGroupShown(8, in));
  EXPECT_TRUE(RowGroupShown(7, in));

  in = RowVisibilityInput();
  in.operation = kOpImport;
  EXPECT_TRUE(RowGroupShown(11, in) && RowGroupShown(12, in) && RowGroupShown(14, in));
  EXPECT_FALSE(RowGroupShown(9, in));
  in.valuesFromFile = false;
  EXPECT_FALSE(RowGroupShown(12, in));

  in = RowVisibilityInput();
  in.operation = kOpMerge;
  EXPECT_TRUE(RowGroupShown(15, in) && RowGroupShown(16, in));
  EXPECT_FALSE(RowGroupShown(17, in));
  in.otherUsesKeyFile = true;
  EXPECT_FALSE(RowGroupShown(16, in));
  EXPECT_TRUE(RowGroupShown(17, in));

  in = RowVisibilityInput();
  in.operation = kOpListUsers;  // needs no unlock
  EXPECT_FALSE(RowGroupShown(2, in));
  EXPECT_FALSE(RowGroupShown(3, in));
  EXPECT_TRUE(RowGroupShown(1, in));

  // Each pair needs only its operation set on a default input for that group to show;
  // kOpRemoveUser appears twice, showing both 23 and 20.
  const struct {
    int op;
    int group;
  } single[] = {{kOpGetField, 10}, {kOpExport, 13}, {kOpChangePassword, 18},
                {kOpRemoveUser, 23}, {kOpRemoveUser, 20}, {kOpRekey, 24}, {kOpAddRsaUser, 21}};
  for (const auto& s : single) {
    RowVisibilityInput x;
    x.operation = s.op;
    EXPECT_TRUE(RowGroupShown(s.group, x)) << s.op << " " << s.group;
  }
  in = RowVisibilityInput();
  // With operation 25, group 0 still shows and group 2 does not.
  in.operation = 25;
  EXPECT_TRUE(RowGroupShown(0, in));
  EXPECT_FALSE(RowGroupShown(2, in));
}

}  // namespace
