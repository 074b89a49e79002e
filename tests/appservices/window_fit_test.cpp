// Where a window goes when it is centred, and the grid's default row
// shading, without a display.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/colour_contrast.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"

namespace {

// One placement: the window's size, the rectangle to centre over, the work area to stay inside,
// and the expected top-left corner.
struct CentreCase {
  const char* what;
  wxSize size;
  wxRect over;
  wxRect area;
  wxPoint expected;
};

TEST(CentredPositionTest, CentresOverTheRectangleAndKeepsInsideTheWorkArea) {
  const wxRect screen(0, 0, 1280, 1024);
  // Traced: 1280-400=880, halved to 440. Near the right edge, x=1100+(180-600)/2=890 is pulled
  // back to 1280-600=680, and y=750 to 1024-300=724. Below a panel, the centred y of 12 is raised
  // to the area's top, 30.
  const CentreCase cases[] = {
      {"on the screen", wxSize(400, 200), screen, screen, wxPoint(440, 412)},
      {"over a window", wxSize(200, 100), wxRect(100, 100, 600, 400), screen, wxPoint(300, 250)},
      {"over a window near the left edge", wxSize(600, 300), wxRect(0, 0, 200, 200), screen,
       wxPoint(0, 0)},
      {"over a window near the right edge", wxSize(600, 300), wxRect(1100, 800, 180, 200), screen,
       wxPoint(680, 724)},
      {"work area below a panel", wxSize(400, 1000), screen, wxRect(0, 30, 1280, 994),
       wxPoint(440, 30)},
      {"larger than the work area", wxSize(1500, 1200), screen, screen, wxPoint(0, 0)},
  };
  for (const CentreCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CentredPosition(c.size, c.over, c.area), c.expected);
  }
}

using uitest::Contrast;

TEST(AlternateRowColourTest, ShadedRowsKeepTheThemesTextReadable) {
  // Adwaita's and Adwaita dark's entry text and background.
  const wxColour light_text(0x2e, 0x34, 0x36), light_back(255, 255, 255);
  const wxColour dark_text(0xee, 0xee, 0xec), dark_back(0x2d, 0x2d, 0x2d);
  // The light shade is pinned to an exact colour. The dark shade must only differ from its
  // background, and both must keep a contrast ratio of at least 4.5 with the text.
  EXPECT_EQ(AlternateRowColour(false, light_back), wxColour(254, 255, 206));
  EXPECT_GE(Contrast(light_text, AlternateRowColour(false, light_back)), 4.5);
  const wxColour shaded = AlternateRowColour(true, dark_back);
  EXPECT_NE(shaded, dark_back);
  EXPECT_GE(Contrast(dark_text, shaded), 4.5);
}

}  // namespace
