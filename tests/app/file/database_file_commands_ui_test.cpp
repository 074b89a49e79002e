// The File menu's Test, Rebuild, Rebuild Config and Upgrade commands on the
// real main window: each checks the active database as its command needs
// and then does its work on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/security/app_window_test.h"

namespace {

using apptest::AppWindowTest;

// The guard's boxes end in the blanks of their empty second and third texts.
wxString Trimmed(const wxString& text) { return wxString(text).Trim(true); }

class DatabaseFileCommandsTest : public AppWindowTest {};

TEST_F(DatabaseFileCommandsTest, WithoutADatabaseEachCommandSaysSo) {
  ASSERT_NE(Start(), nullptr);
  for (int id : {kCmdTestDatabase, kCmdRebuildDatabase, kCmdRebuildDatabaseConfig,
                 kCmdUpgradeDatabaseFormat}) {
    answers_.Clear();
    Command(id);
    ASSERT_EQ(answers_.seen().size(), 1u) << id;
    EXPECT_EQ(Trimmed(answers_.seen()[0].message), "No database frame is currently open") << id;
  }
}

TEST_F(DatabaseFileCommandsTest, CommandsWorkOnTheActiveDatabase) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = MakePasswordDatabase("vault", "right password", {"alpha", "beta"});
  const SecureBuffer empty_key = MakePasswordDatabase("empty", "right password", {});
  CryptDBDocument* empty = Open(Docs() + "/empty.ehd", empty_key);
  ASSERT_NE(empty, nullptr);
  Command(kCmdTestDatabase);
  ASSERT_EQ(answers_.seen().size(), 1u);
  EXPECT_EQ(Trimmed(answers_.seen()[0].message), "The database index is empty");
  empty->Close(true);
  apptest::Pump();

  ASSERT_NE(Open(Docs() + "/vault.ehd", key), nullptr);
  answers_.Clear();
  Command(kCmdTestDatabase);
  Command(kCmdRebuildDatabase);
  Command(kCmdRebuildDatabaseConfig);
  Command(kCmdUpgradeDatabaseFormat);
  const std::vector<wxString> messages = answers_.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "The index file checks good.\n");
  EXPECT_EQ(answers_.seen()[1].title, "Rebuild Database");
  EXPECT_TRUE(messages[1].StartsWith("The index was rebuilt. The old index is kept as\n")) << messages[1];
  EXPECT_EQ(messages[2], "The database configuration header was rebuilt and saved.\n");
  EXPECT_EQ(messages[3], "This database already uses database format v2");
  EXPECT_NE(StatusText().find("The index file was rebuilt, the old index is " + Docs() +
                              "/vault.ehx.backup-"),
            std::string::npos)
      << StatusText();
}

}  // namespace
