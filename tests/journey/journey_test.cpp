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

  Step("File > Exit by Ctrl+Q");
  QuitCleanly();

  Step("outside checks");
  EXPECT_TRUE(SecretsIn(s().ConfigPath(), secrets_).empty());
}

}  // namespace
}  // namespace journey
