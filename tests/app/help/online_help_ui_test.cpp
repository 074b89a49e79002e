// Help > Online Help shows the program's own guide, the user's part of the
// README it was built with, formatted, in a window of the program: no
// placeholder address, no browser.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <wx/button.h>
#include <wx/html/htmlwin.h>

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
  // Formatted: the user's sections without their Markdown marks, and no
  // developer section.
  const std::string shown = help->Page()->ToText().utf8_string();
  EXPECT_NE(shown.find("First steps"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Create a database."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("## "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("**"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Whole-program tests"), std::string::npos) << shown;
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
  help->Page()->Scroll(0, 1000);
  EXPECT_GT(help->Page()->GetViewStart().y, 0);
  help->Close();
  EXPECT_TRUE(uitest::WaitUntil([help] { return !help->IsShown(); }));
  ASSERT_TRUE(MenuCommand(kCmdOnlineHelp));
  EXPECT_EQ(HelpWindow(), help);
  EXPECT_TRUE(uitest::WaitUntil([help] { return help->IsShownOnScreen(); }));
  EXPECT_EQ(help->Page()->GetViewStart().y, 0);

  // Escape in the page, then a click on Close, hide it as well.
  help->Page()->SetFocus();
  ASSERT_TRUE(uitest::WaitUntil([help] { return wxWindow::FindFocus() == help->Page(); }));
  wxUIActionSimulator sim;
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(uitest::WaitUntil([help] { return !help->IsShown(); }));
  ASSERT_TRUE(MenuCommand(kCmdOnlineHelp));
  ASSERT_TRUE(uitest::WaitUntil([help] { return help->CloseButton()->IsShownOnScreen(); }));
  // Under a window manager the window is framed after it shows, and its
  // controls move once the toolkit learns the frame's size: the click waits
  // until the button has stayed in one place for three rounds of events.
  wxRect close;
  int same = 0;
  ASSERT_TRUE(uitest::WaitUntil([&] {
    uitest::Settle(1.0);
    const wxRect now = help->CloseButton()->GetScreenRect();
    same = now == close ? same + 1 : 0;
    close = now;
    return same >= 3;
  }));
  sim.MouseMove(close.GetPosition() + wxPoint(close.width / 2, close.height / 2));
  uitest::Settle();
  sim.MouseClick();
  EXPECT_TRUE(uitest::WaitUntil([help] { return !help->IsShown(); }));
}

}  // namespace
