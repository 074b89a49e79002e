/*
 * Checks the built-in SVG icon table: its order and null terminator, the single markup form shared
 * by the outline icons with a grey or accent stroke, the separate form of the application icon,
 * exact-name lookup, and the dark variant that swaps only the grey stroke. kNames holds the
 * expected order, kBlue the names drawn with the accent stroke, and Count counts occurrences of a
 * substring.
 */
#include "appservices/icons/svg_icon_table.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "appservices/icons/icon_bundles.h"

namespace {

// The order must match the table entry by entry; the array size ties it to kSvgIconCount.
const char* const kNames[kSvgIconCount] = {
    "new_db",   "open",     "lock",     "unlocked",   "add_record",  "edit",      "delete",
    "find",     "copy",     "copy_user", "open_link", "print",       "undo",      "redo",
    "password", "key_file", "rsa_key",  "smart_card", "token",       "users",     "security",
    "generate", "preferences", "help",  "eye",        "eye_off",     "rescan",    "warning",
    "check",    "clock",    "terminal", "app"};

const std::set<std::string> kBlue = {"new_db", "add_record", "smart_card", "security"};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // Each search restarts one past the last match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SvgIconTableTest, HoldsTheIconsInOrderEndedByANullPair) {
  for (int i = 0; i < kSvgIconCount; ++i) {
    ASSERT_NE(SvgIconTable[i].name, nullptr) << i;
    EXPECT_STREQ(SvgIconTable[i].name, kNames[i]) << i;
    EXPECT_NE(SvgIconTable[i].svg, nullptr) << i;
  }
  // The entry after the last icon has a null name, the table's end marker.
  EXPECT_EQ(SvgIconTable[kSvgIconCount].name, nullptr);
}

TEST(SvgIconTableTest, OutlineIconsShareOneForm) {
  const std::regex path_only(
      "^<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "stroke=\"(#[0-9A-F]{6})\" stroke-width=\"1.75\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\">(<path d=\"[-0-9.,a-zA-Z ]+\"/>){1,2}</svg>$");
  // Skips the last entry, the application icon, which has a form of its own.
  for (int i = 0; i < kSvgIconCount - 1; ++i) {
    const std::string svg = SvgIconTable[i].svg;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(svg, m, path_only)) << kNames[i] << ": " << svg;
    const int paths = Count(svg, "<path ");
    EXPECT_TRUE(paths == 1 || paths == 2) << kNames[i];
    // Group 1 holds the stroke colour: the accent colour for names in kBlue, grey for the rest.
    EXPECT_EQ(m[1].str(), kBlue.count(kNames[i]) ? kIconStrokeAccent : kIconStrokeGrey)
        << kNames[i];
  }
}

TEST(SvgIconTableTest, AppIconIsTheBlueSquareWithTheWhiteCylinderAndPadlock) {
  const std::string app = FindSvgIcon("app");
  EXPECT_NE(app.find("viewBox=\"0 0 64 64\""), std::string::npos);
  EXPECT_NE(app.find("<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"#1F5FBF\"/>"),
            std::string::npos);
  EXPECT_NE(app.find("stroke=\"#FFFFFF\" stroke-width=\"4\""), std::string::npos);
  EXPECT_NE(app.find("<circle"), std::string::npos);
  EXPECT_EQ(app.find(kIconStrokeGrey), std::string::npos);
}

TEST(SvgIconTableTest, LookUpIsExact) {
  // Index 2 is "lock" in kNames.
  EXPECT_EQ(FindSvgIcon("lock"), SvgIconTable[2].svg);
  EXPECT_EQ(FindSvgIcon("Lock"), nullptr);
  EXPECT_EQ(FindSvgIcon("loc"), nullptr);
  EXPECT_EQ(FindSvgIcon(""), nullptr);
  // Case, prefixes, the empty name and a null name all find nothing.
  EXPECT_EQ(FindSvgIcon(nullptr), nullptr);
}

TEST(SvgIconTableTest, DarkAppearanceLightensOnlyTheGreyStroke) {
  for (int i = 0; i < kSvgIconCount; ++i) {
    const std::string light = SvgIconText(kNames[i], false);
    const std::string dark = SvgIconText(kNames[i], true);
    EXPECT_EQ(light, SvgIconTable[i].svg);
    EXPECT_EQ(Count(dark, kIconStrokeGrey), 0) << kNames[i];
    // Each grey stroke turns into exactly one dark-mode stroke, while the accent strokes stay as
    // they were.
    EXPECT_EQ(Count(dark, kIconStrokeDarkMode), Count(light, kIconStrokeGrey)) << kNames[i];
    EXPECT_EQ(Count(dark, kIconStrokeAccent), Count(light, kIconStrokeAccent)) << kNames[i];
    // Icons with no grey stroke come back unchanged in the dark variant.
    if (kBlue.count(kNames[i]) || std::string(kNames[i]) == "app") {
      EXPECT_EQ(dark, light) << kNames[i];
    }
  }
  EXPECT_EQ(SvgIconText("no_such_icon", true), "");
}

}  // namespace
