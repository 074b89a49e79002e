// Records > Open Website Link (135) from its menu item, its shortcut
// Ctrl+Shift+O and its tool, on a real database: the selected record's
// link, trimmed, goes to the browser after the question; a record without
// a link says so in the status bar.
#include <gtest/gtest.h>

#include <string>

#include "app/records/open_website_link.h"
#include "tests/app/commands/main_window_fixture.h"

namespace {

using cmdtest::BrowserStandIn;
using cmdtest::MainWindowTest;

class OpenWebsiteLinkTest : public MainWindowTest {
 protected:
  CryptDBDocument* OpenLinks() {
    doctest::Fields padded = doctest::SampleRecord("Padded");
    padded[6] = "  https://example.org/login?a=1  ";
    doctest::Fields none = doctest::SampleRecord("Plain");
    none[6] = "";
    doctest::Fields blank = doctest::SampleRecord("Spaces");
    blank[6] = "   ";
    const SecureBuffer key = doctest::MakeKey(0x51);
    const std::string path = MakeDatabase("links", key, {padded, none, blank});
    return Open(path, key);
  }
  // The grid row of a title.
  static int RowOf(CryptDBDocument* document, const char* title) {
    wxGrid* grid = document->grid_frame->Grid();
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      if (grid->GetCellValue(r, 0) == title) return r;
    }
    return -1;
  }
};

TEST_F(OpenWebsiteLinkTest, MenuShortcutAndToolOpenTheTrimmedLinkAfterTheQuestion) {
  BrowserStandIn browser(dir_);
  ASSERT_NE(Start(), nullptr);
  CryptDBDocument* document = OpenLinks();
  ASSERT_NE(document, nullptr);
  SelectCell(document, RowOf(document, "Padded"), 0);

  // The menu item; the question answered No opens nothing.
  answers_.Queue(wxID_NO);
  ASSERT_TRUE(MenuCommand(kCmdOpenWebsiteLink));
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  EXPECT_EQ(answers_.seen()[0].title, "Open Link");
  EXPECT_EQ(answers_.seen()[0].message,
            "Open this link in your web browser?\n\nhttps://example.org/login?a=1");
  EXPECT_FALSE(browser.Launched());
  // Yes opens it.
  answers_.Queue(wxID_YES);
  ASSERT_TRUE(MenuCommand(kCmdOpenWebsiteLink));
  EXPECT_EQ(browser.WaitForLaunch(), "1\nhttps://example.org/login?a=1\n");
  browser.Forget();

  // The shortcut, with the focus in the grid.
  ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
  answers_.Queue(wxID_YES);
  PressKey('O', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(browser.WaitForLaunch(), "1\nhttps://example.org/login?a=1\n");
  browser.Forget();

  // The tool.
  answers_.Queue(wxID_YES);
  ASSERT_TRUE(ToolCommand(kCmdOpenWebsiteLink));
  EXPECT_EQ(browser.WaitForLaunch(), "1\nhttps://example.org/login?a=1\n");
  EXPECT_EQ(answers_.seen().size(), 4u) << answers_.Describe();
}

TEST_F(OpenWebsiteLinkTest, ARecordWithoutALinkSaysSo) {
  BrowserStandIn browser(dir_);
  ASSERT_NE(Start(), nullptr);
  CryptDBDocument* document = OpenLinks();
  ASSERT_NE(document, nullptr);
  for (const char* title : {"Plain", "Spaces"}) {
    SelectCell(document, RowOf(document, title), 0);
    frame_->SetStatusText("", 0);
    ASSERT_TRUE(MenuCommand(kCmdOpenWebsiteLink)) << title;
    EXPECT_EQ(Field0(), kNoWebsiteLinkMessage) << title;
    frame_->SetStatusText("", 0);
    ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
    PressKey('O', wxMOD_CONTROL | wxMOD_SHIFT);
    EXPECT_EQ(Field0(), "The record has no website link") << title;
  }
  EXPECT_TRUE(answers_.seen().empty()) << answers_.Describe();
  EXPECT_FALSE(browser.Launched());
}

TEST_F(OpenWebsiteLinkTest, WithoutASelectedRecordTheCommandIsDisabled) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_FALSE(MenuCommand(kCmdOpenWebsiteLink));
  EXPECT_FALSE(ToolCommand(kCmdOpenWebsiteLink));
  CryptDBDocument* document = OpenLinks();
  ASSERT_NE(document, nullptr);
  SelectCell(document, 5, 0);  // a spare row
  EXPECT_FALSE(MenuCommand(kCmdOpenWebsiteLink));
  EXPECT_FALSE(ToolCommand(kCmdOpenWebsiteLink));
}

}  // namespace
