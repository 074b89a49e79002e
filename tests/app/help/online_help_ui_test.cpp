// Help > Online Help shows the program's own guide, the README it was built
// with, in a window of the program: no placeholder address, no browser.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <wx/button.h>
#include <wx/textctrl.h>

#include <string>

#include "app/help/program_help.h"
#include "tests/app/commands/main_window_fixture.h"
#include "tests/support/screenshot.h"

namespace {

using cmdtest::BrowserStandIn;
using cmdtest::MainWindowTest;

class OnlineHelpTest : public MainWindowTest {
 protected:
  HelpFrame* HelpWindow() {
    return FindProgramHelp(frame_);
  }
};

TEST_F(OnlineHelpTest, TheCommandShowsTheReadmeInAWindow) {
  BrowserStandIn browser(dir_);
  ASSERT_NE(Start(), nullptr);
  ASSERT_TRUE(MenuCommand(kCmdOnlineHelp));
  HelpFrame* help = HelpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(uitest::WaitUntil([help] { return help->IsShownOnScreen(); }));
  EXPECT_EQ(help->GetTitle(), "Tulmora Help");
  EXPECT_EQ(help->GetParent(), frame_);

  const std::string readme = ReadText(std::string(TULMORA_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(std::string(ProgramHelpText()), readme);
  EXPECT_EQ(help->Text()->GetValue().utf8_string(), readme);
  EXPECT_FALSE(help->Text()->IsEditable());
  EXPECT_EQ(readme.find("example.org"), std::string::npos);
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
  EXPECT_FALSE(browser.Launched());

  if (test_screenshot::Folder() != nullptr) {
    // GTK_THEME=Adwaita:dark for the dark picture.
    help->Raise();
    uitest::Settle();
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("online_help.png"),
                                      help->GetScreenRect()));
  }

  // The close box hides it; the command shows the same window again, at
  // the start of the text.
  help->Text()->SetInsertionPointEnd();
  help->Close();
  EXPECT_TRUE(uitest::WaitUntil([help] { return !help->IsShown(); }));
  ASSERT_TRUE(MenuCommand(kCmdOnlineHelp));
  EXPECT_EQ(HelpWindow(), help);
  EXPECT_TRUE(uitest::WaitUntil([help] { return help->IsShownOnScreen(); }));
  EXPECT_EQ(help->Text()->GetInsertionPoint(), 0);

  // Escape in the text, then a click on Close, hide it as well.
  help->Text()->SetFocus();
  ASSERT_TRUE(uitest::WaitUntil([help] { return wxWindow::FindFocus() == help->Text(); }));
  wxUIActionSimulator sim;
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(uitest::WaitUntil([help] { return !help->IsShown(); }));
  ASSERT_TRUE(MenuCommand(kCmdOnlineHelp));
  ASSERT_TRUE(uitest::WaitUntil([help] { return help->CloseButton()->IsShownOnScreen(); }));
  const wxRect close = help->CloseButton()->GetScreenRect();
  sim.MouseMove(close.GetPosition() + wxPoint(close.width / 2, close.height / 2));
  uitest::Settle();
  sim.MouseClick();
  EXPECT_TRUE(uitest::WaitUntil([help] { return !help->IsShown(); }));
}

}  // namespace
