// The main window's first size and keeping a window on its display.
#include "app/window_placement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacementTest, InitialSize) {
  const wxRect area(0, 0, 1920, 1080);
  // No saved size: four fifths of the work area.
  EXPECT_EQ(InitialFrameSize(wxSize(0, 0), area), wxSize(1536, 864));
  EXPECT_EQ(InitialFrameSize(wxSize(0, 0), wxRect(0, 0, 1279, 1023)), wxSize(1023, 818));
  // A saved size is used, limited to the work area.
  EXPECT_EQ(InitialFrameSize(wxSize(800, 600), area), wxSize(800, 600));
  EXPECT_EQ(InitialFrameSize(wxSize(2500, 600), area), wxSize(1920, 600));
  EXPECT_EQ(InitialFrameSize(wxSize(800, 5000), area), wxSize(800, 1080));
}

TEST(WindowPlacementTest, MinimumNeverLargerThanTheWorkArea) {
  EXPECT_EQ(MinimumFrameSize(wxSize(640, 420), wxRect(0, 0, 1920, 1080)), wxSize(640, 420));
  EXPECT_EQ(MinimumFrameSize(wxSize(640, 420), wxRect(0, 0, 600, 400)), wxSize(600, 400));
}

TEST(WindowPlacementTest, KeepOnDisplay) {
  const wxRect area(0, 30, 1920, 1050);  // a panel at the top
  wxRect placed;
  // Inside: nothing to do.
  EXPECT_EQ(PlaceOnDisplay(wxRect(100, 100, 800, 600), area, true, &placed),
            KeepOnDisplayAction::kNothing);
  // Half off the right edge: moved left until its right edge meets the area's.
  ASSERT_EQ(PlaceOnDisplay(wxRect(1500, 100, 800, 600), area, true, &placed),
            KeepOnDisplayAction::kMoveResize);
  EXPECT_EQ(placed, wxRect(1120, 100, 800, 600));
  // Above and left of the area: moved to its corner.
  ASSERT_EQ(PlaceOnDisplay(wxRect(-50, 0, 800, 600), area, true, &placed),
            KeepOnDisplayAction::kMoveResize);
  EXPECT_EQ(placed, wxRect(0, 30, 800, 600));
  // Below: the bottom edge meets the area's.
  ASSERT_EQ(PlaceOnDisplay(wxRect(10, 900, 800, 600), area, true, &placed),
            KeepOnDisplayAction::kMoveResize);
  EXPECT_EQ(placed, wxRect(10, 480, 800, 600));
  // Too large: maximized with the flag, else shrunk and placed.
  EXPECT_EQ(PlaceOnDisplay(wxRect(0, 30, 2000, 600), area, true, &placed),
            KeepOnDisplayAction::kMaximize);
  ASSERT_EQ(PlaceOnDisplay(wxRect(100, 100, 2000, 1200), area, false, &placed),
            KeepOnDisplayAction::kMoveResize);
  EXPECT_EQ(placed, wxRect(0, 30, 1920, 1050));
}

}  // namespace
