#include "storage/program_message.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The box itself is modal and needs a display; the signature and the text it
// shows are what can be checked here.
static_assert(std::is_same<decltype(&ProgramMessage),
                           void (*)(wxWindow*, const char*, const char*, const char*)>::value,
              "ProgramMessage takes a window and three texts");

TEST(ProgramMessageTest, JoinsTheThreeTexts) {
  EXPECT_EQ(ProgramMessageText("Error opening file", " ", " "), wxString("Error opening file  "));
  EXPECT_EQ(ProgramMessageText("one", "two", "three"), wxString("onetwothree"));
  EXPECT_EQ(ProgramMessageText("first", nullptr, nullptr), wxString("first"));
  EXPECT_EQ(ProgramMessageText(nullptr, "mid", nullptr), wxString("mid"));
  EXPECT_TRUE(ProgramMessageText(nullptr, nullptr, nullptr).empty());
}

TEST(ProgramMessageTest, DecodesUtf8AndKeepsLegacyText) {
  // UTF-8, whatever the locale.
  EXPECT_EQ(ProgramMessageText("Gr\xC3\xBC\xC3\x9F" "e", nullptr, nullptr),
            wxString(L"Gr\u00FC\u00DFe"));
  // Bytes that are not UTF-8 are read in code page 1252 instead of vanishing.
  EXPECT_EQ(ProgramMessageText("caf\xE9", " \x80", nullptr), wxString(L"caf\u00E9 \u20AC"));
}

}  // namespace
