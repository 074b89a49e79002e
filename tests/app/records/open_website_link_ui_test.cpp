// Records > Open Website Link (135) from its menu item, its shortcut
// Ctrl+Shift+O and its tool, on a real database: the selected record's
// link, trimmed, goes to the browser after the question; a record without
// a link says so in the status bar.
#include <gtest/gtest.h>

#include <string>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/records/open_website_link.h"
#include "appservices/open_link.h"
#include "document/window/details_pane.h"
#include "tests/app/commands/main_window_fixture.h"
#include "tests/support/screenshot.h"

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
  // The labels and text fields inside window, one a line.
  static std::string TextsOf(wxWindow* window) {
    std::string texts;
    if (auto* label = dynamic_cast<wxStaticText*>(window)) {
      texts += label->GetLabelText().utf8_string() + "\n";
    }
    if (auto* field = dynamic_cast<wxTextCtrl*>(window)) texts += field->GetValue().utf8_string() + "\n";
    for (wxWindow* child : window->GetChildren()) texts += TextsOf(child);
    return texts;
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

// A link whose right-to-left override shows another address than it holds
// ("https://evil.example" + U+202E + "/moc.knab" reads as
// https://evil.examplebank.com/): refused, from the menu, the details pane
// and a double click alike, and no browser starts. The pane shows the
// title and the link with the control written out, in the order stored.
TEST_F(OpenWebsiteLinkTest, ALinkWithABidirectionalControlIsRefusedAndShownAsStored) {
  BrowserStandIn browser(dir_);
  ASSERT_NE(Start(), nullptr);
  const std::string rlo = "\xE2\x80\xAE";
  doctest::Fields reversed = doctest::SampleRecord("Bank");
  reversed[0] = "Bank " + rlo + "lanigiro";
  reversed[6] = "https://evil.example" + rlo + "/moc.knab";
  const SecureBuffer key = doctest::MakeKey(0x52);
  const std::string path = MakeDatabase("reversed", key, {reversed});
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  SelectCell(document, 0, 6);
  document->ShowSelectedRecord();
  uitest::Settle();

  ASSERT_TRUE(MenuCommand(kCmdOpenWebsiteLink));
  ASSERT_EQ(answers_.seen().size(), 1u) << answers_.Describe();
  EXPECT_EQ(answers_.seen()[0].message.utf8_string().find(kLinkRefusedMessage), 0u)
      << answers_.Describe();

  DetailsPane* pane = document->details_pane;
  wxWindow* open = pane->FindWindow(kOpenLinkButtonId);
  ASSERT_NE(open, nullptr);
  wxCommandEvent press(wxEVT_BUTTON, kOpenLinkButtonId);
  press.SetEventObject(open);
  open->GetEventHandler()->ProcessEvent(press);
  ASSERT_EQ(answers_.seen().size(), 2u) << answers_.Describe();
  EXPECT_EQ(answers_.seen()[1].message.utf8_string().find(kLinkRefusedMessage), 0u)
      << answers_.Describe();
  uitest::Settle();
  EXPECT_FALSE(browser.Launched());

  // The pane shows what the record holds, each control written out.
  const std::string shown = TextsOf(pane);
  EXPECT_NE(shown.find("Bank <U+202E>lanigiro"), std::string::npos) << shown;
  EXPECT_NE(shown.find("https://evil.example<U+202E>/moc.knab"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(rlo), std::string::npos) << shown;
  // The grid keeps the stored text; its cells draw it written out.
  EXPECT_EQ(document->grid_frame->Grid()->GetCellValue(0, 6).utf8_string(), reversed[6]);
  if (test_screenshot::Folder() != nullptr) {
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("reversed-link.png"),
                                      frame_->GetScreenRect()));
  }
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
