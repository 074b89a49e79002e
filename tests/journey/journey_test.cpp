// A new user's whole journey with the real tulmora program, driven only
// through its menus, dialogs and keys on a private X display, with the
// files checked from outside afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/journey/journey_fixture.h"
#include "tests/journey/outside_checks.h"

namespace journey {
namespace {

class Journey : public JourneyFixture {
 protected:
  // Every secret the journey types or stores; none may stand in a text
  // file of the program.
  std::vector<std::string> secrets_ = {"Journey-master-pw-1", "s3cret-Bank-pw!",
                                       "changed-Mail-pw-2"};

  // Edit > Preferences, Security page: copied values cleared after 5
  // seconds, databases locked after 1 minute without input, the per-user
  // access log on; OK.
  void SetPreferences() {
    ASSERT_TRUE(s().Menu(1, {"e"}));
    const std::string dialog = s().WaitDialog("^Preferences$");
    ASSERT_FALSE(dialog.empty()) << "no Preferences dialog";
    // The Security page; its first stop is the clipboard time, selected.
    ASSERT_TRUE(x().Keys(dialog, {"ctrl+Page_Down", "Tab"}));
    ASSERT_TRUE(x().Type(dialog, "5"));
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "ctrl+a"}));
    ASSERT_TRUE(x().Type(dialog, "1"));
    ASSERT_TRUE(x().Keys(dialog, {"Tab", "space", "Return"}));
    ASSERT_TRUE(x().WaitGone("^Preferences$")) << "the Preferences dialog stays";
    ASSERT_TRUE(WaitUntil(
        [&] { return FileText(s().ConfigPath()).find("AccessLog=1") != std::string::npos; },
        kWindowSeconds))
        << FileText(s().ConfigPath());
  }
};

TEST_F(Journey, FirstStartMenusAndQuit) {
  Step("first start with a fresh home folder");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  EXPECT_EQ(s().MainWindowName(), "Tulmora");
  // The first start writes the commented default configuration and makes
  // the user's folders.
  ASSERT_TRUE(WaitUntil([&] { return FileExists(s().ConfigPath()); }, kWindowSeconds));
  const std::string config = FileText(s().ConfigPath());
  EXPECT_NE(config.find("AutoLockMinutes = 15"), std::string::npos) << config;
  EXPECT_TRUE(FileExists(s().DocsFolder()));
  EXPECT_TRUE(FileExists(s().UserFolder() + "/logs"));

  Step("About box by F1, closed by Escape");
  ASSERT_TRUE(s().MainKeys({"F1"}));
  std::string about = s().WaitDialog("^About");
  ASSERT_FALSE(about.empty()) << "no About box";
  ASSERT_TRUE(x().Keys(about, {"Escape"}));
  ASSERT_TRUE(x().WaitGone("^About"));

  Step("View > View Status Window");
  ASSERT_TRUE(s().Menu(3, {"s"}));
  ASSERT_FALSE(s().WaitDialog("^Tulmora Status Window$").empty()) << "no status window";

  Step("Edit > Preferences: clipboard 5 seconds, lock after 1 minute, access log on");
  SetPreferences();

  Step("File > Exit by Ctrl+Q");
  QuitCleanly();

  Step("outside checks");
  const std::string saved = FileText(s().ConfigPath());
  EXPECT_NE(saved.find("ClipboardClearSeconds=5"), std::string::npos) << saved;
  EXPECT_NE(saved.find("AutoLockMinutes=1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("AccessLog=1"), std::string::npos) << saved;
  EXPECT_TRUE(SecretsIn(s().ConfigPath(), secrets_).empty());
}

}  // namespace
}  // namespace journey
