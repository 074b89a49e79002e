// Labels, fonts and theme colours.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <cmath>

#include "appservices/icons/icon_bundles.h"
#include "appservices/theme.h"

namespace {

// Each test gets a new top-level frame to parent its labels. Destroying the frame in TearDown also
// takes down the labels, so the tests never delete them one by one.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override { frame_ = new wxFrame(nullptr, wxID_ANY, "theme"); }
  void TearDown() override { frame_->Destroy(); }
  wxFrame* frame_ = nullptr;
};

TEST_F(ThemeTest, ColoursFollowTheAppearance) {
  // The no-argument overloads must equal the variant for IsDarkAppearance(), so the fixed values
  // hold under either desktop theme. Alpha 255 means the warning colour is fully opaque.
  EXPECT_EQ(SecondaryTextColour(true), wxColour(168, 174, 184));
  EXPECT_EQ(SecondaryTextColour(false), wxColour(91, 99, 110));
  EXPECT_EQ(WarningTextColour(true), wxColour(242, 177, 75));
  EXPECT_EQ(WarningTextColour(false), wxColour(154, 91, 0));
  EXPECT_EQ(SecondaryTextColour(), SecondaryTextColour(IsDarkAppearance()));
  EXPECT_EQ(WarningTextColour().Alpha(), 255);
}

TEST_F(ThemeTest, LabelsAreBoldHeadingsOptionallyLarger) {
  const wxFont gui = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxStaticText* plain = MakeLabel(frame_, "Progress", false);
  wxStaticText* larger = MakeLabel(frame_, "Progress", true);
  EXPECT_EQ(plain->GetLabel(), "Progress");
  EXPECT_EQ(plain->GetName(), "staticText");
  EXPECT_EQ(plain->GetParent(), frame_);
  EXPECT_EQ(plain->GetFont().GetNumericWeight(), 700);
  EXPECT_EQ(larger->GetFont().GetNumericWeight(), 700);
  // The plain label keeps the GUI font's size exactly; the larger one is 1.15 times it, e.g. 10 pt
  // becomes 11.5 pt, within 0.01 for rounding.
  EXPECT_DOUBLE_EQ(plain->GetFont().GetFractionalPointSize(), gui.GetFractionalPointSize());
  EXPECT_NEAR(larger->GetFont().GetFractionalPointSize(), gui.GetFractionalPointSize() * 1.15,
              0.01);
}

TEST_F(ThemeTest, SecondaryLabelsAreMutedAndWrap) {
  const wxString text =
      "Copied values are cleared from the clipboard after 30 seconds. This note is long enough "
      "to wrap at a narrow width.";
  // Width 0 leaves the text on one line. Width 120 is in DIPs, so the best width is compared
  // against FromDIP(120) with 2 pixels of slack. Wrapping must also make the label taller.
  wxStaticText* unwrapped = MakeSecondaryLabel(frame_, text, 0);
  wxStaticText* wrapped = MakeSecondaryLabel(frame_, text, 120);
  EXPECT_EQ(unwrapped->GetForegroundColour(), SecondaryTextColour());
  EXPECT_EQ(unwrapped->GetName(), "staticText");
  EXPECT_EQ(unwrapped->GetLabel(), text);
  EXPECT_NE(wrapped->GetLabel().Find('\n'), wxNOT_FOUND);
  EXPECT_LE(wrapped->GetBestSize().x, wrapped->FromDIP(120) + 2);
  EXPECT_GT(wrapped->GetBestSize().y, unwrapped->GetBestSize().y);
}

TEST_F(ThemeTest, MonospaceFontIsTeletypeAtTheGuiSize) {
  const wxFont font = MakeMonospaceFont();
  ASSERT_TRUE(font.IsOk());
  EXPECT_EQ(font.GetFamily(), wxFONTFAMILY_TELETYPE);
  // The family alone is not enough: the font must also report fixed width and keep the GUI font's
  // point size.
  EXPECT_TRUE(font.IsFixedWidth());
  EXPECT_DOUBLE_EQ(font.GetFractionalPointSize(),
                   wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFractionalPointSize());
}

}  // namespace
