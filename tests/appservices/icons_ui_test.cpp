// The icon set rendered into bitmaps, in both appearances.
#include <gtest/gtest.h>

#include <wx/image.h>

#include <string>

#include "appservices/icons/icon_bundles.h"
#include "appservices/icons/svg_icon_table.h"

namespace {

// Ink left by a rendering: any alpha above 0 counts toward pixels, and alpha of 230 or more (of
// 255) counts toward strong. Only strong pixels add their colour, so the sums follow the solid
// fill rather than the antialiased edges.
struct Ink {
  int pixels = 0;       // pixels with any coverage
  int strong = 0;       // nearly opaque pixels
  long red = 0, green = 0, blue = 0;  // summed over the strong pixels
};

Ink Measure(const wxBitmap& bitmap) {
  Ink ink;
  wxImage image = bitmap.ConvertToImage();
  // InitAlpha gives a bitmap without alpha an opaque channel wherever no mask hides a pixel, so
  // such a bitmap is measured as fully covered.
  if (!image.HasAlpha()) image.InitAlpha();
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      const int alpha = image.GetAlpha(x, y);
      if (alpha > 0) ++ink.pixels;
      if (alpha >= 230) {
        ++ink.strong;
        ink.red += image.GetRed(x, y);
        ink.green += image.GetGreen(x, y);
        ink.blue += image.GetBlue(x, y);
      }
    }
  }
  return ink;
}

TEST(IconsTest, EveryIconRendersInBothAppearancesAtEverySize) {
  for (int i = 0; i < kSvgIconCount; ++i) {
    const char* name = SvgIconTable[i].name;
    for (bool dark : {false, true}) {
      for (int size : {16, 20, 24, 32, 64}) {
        const wxBitmapBundle bundle = GetSvgIconBundle(name, size, dark);
        ASSERT_TRUE(bundle.IsOk()) << name;
        EXPECT_EQ(bundle.GetDefaultSize(), wxSize(size, size)) << name;
        const wxBitmap bitmap = bundle.GetBitmap(wxSize(size, size));
        ASSERT_TRUE(bitmap.IsOk()) << name << " " << size;
        // The bounds scale with area under integer division: at 16 more than 12 (256 / 20) and
        // fewer than 192 (256 * 3 / 4) pixels must be drawn; at 64 more than 204 and fewer than
        // 3072.
        const Ink ink = Measure(bitmap);
        // Drawn, and not a filled square (except the application icon).
        EXPECT_GT(ink.pixels, size * size / 20) << name << " " << size << (dark ? " dark" : "");
        if (std::string(name) != "app") {
          EXPECT_LT(ink.pixels, size * size * 3 / 4) << name << " " << size;
        }
      }
    }
  }
}

TEST(IconsTest, DarkAppearanceTurnsGreyIconsLightAndKeepsBlueOnes) {
  auto mean = [](const char* name, bool dark) {
    const Ink ink = Measure(GetSvgIconBundle(name, 64, dark).GetBitmap(wxSize(64, 64)));
    EXPECT_GT(ink.strong, 0) << name;
    // A divisor of 1 when no pixel is strong keeps the mean from dividing by zero, and the failed
    // expectation above already reports that case.
    const long n = ink.strong > 0 ? ink.strong : 1;
    return wxColour(ink.red / n, ink.green / n, ink.blue / n);
  };
  const wxColour grey_light = mean("lock", false);
  const wxColour grey_dark = mean("lock", true);
  // These are sums over three channels: the light lock's mean channel must stay under 60 and the
  // dark lock's must exceed 200, so the dark appearance has to turn the grey glyph light.
  EXPECT_LT(grey_light.Red() + grey_light.Green() + grey_light.Blue(), 3 * 60);
  EXPECT_GT(grey_dark.Red() + grey_dark.Green() + grey_dark.Blue(), 3 * 200);
  for (bool dark : {false, true}) {
    const wxColour blue = mean("security", dark);
    EXPECT_GT(blue.Blue(), 150) << dark;
    EXPECT_LT(blue.Red(), 60) << dark;
  }
  const Ink app_light = Measure(GetSvgIconBundle("app", 64, false).GetBitmap(wxSize(64, 64)));
  const Ink app_dark = Measure(GetSvgIconBundle("app", 64, true).GetBitmap(wxSize(64, 64)));
  // Equal red and blue sums in both appearances require the application icon's strong pixels to
  // keep those colours when dark.
  EXPECT_EQ(app_light.red, app_dark.red);
  EXPECT_EQ(app_light.blue, app_dark.blue);
}

TEST(IconsTest, AppIconAtSixteenHasThatDefaultSize) {
  const wxBitmapBundle bundle = GetSvgIconBundle("app", 16);
  ASSERT_TRUE(bundle.IsOk());
  EXPECT_EQ(bundle.GetDefaultSize(), wxSize(16, 16));
}

TEST(IconsTest, UnknownNameGivesAnEmptyBundle) {
  EXPECT_FALSE(GetSvgIconBundle("no_such_icon", 16).IsOk());
  EXPECT_FALSE(GetSvgIconBundle(nullptr, 16).IsOk());
}

TEST(IconsTest, AppIconBundleHoldsEverySize) {
  const wxIconBundle icons = GetAppIconBundle();
  ASSERT_EQ(icons.GetIconCount(), 9u);
  for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    // FALLBACK_NONE makes GetIcon return an invalid icon unless one of exactly that size is held,
    // so each listed size must be present and not scaled from a neighbour.
    const wxIcon icon = icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
    ASSERT_TRUE(icon.IsOk()) << size;
    EXPECT_EQ(icon.GetWidth(), size);
  }
}

}  // namespace
