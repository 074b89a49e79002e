#include "appservices/open_link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OpenLinkTest, DecidesWhatMayBeOpened) {
  struct Case {
    const char* link;
    LinkCheck expected;
    const char* trimmed;
  } cases[] = {
      {"https://example.org/a?b=c", LinkCheck::kOpen, "https://example.org/a?b=c"},
      {"http://x", LinkCheck::kOpen, "http://x"},
      {"HTTPS://Example.org", LinkCheck::kOpen, "HTTPS://Example.org"},
      {"  https://example.org/  ", LinkCheck::kOpen, "https://example.org/"},
      // Not web addresses: ignored without a message.
      {"", LinkCheck::kNotWebAddress, ""},
      {"   ", LinkCheck::kNotWebAddress, ""},
      {"https://", LinkCheck::kNotWebAddress, "https://"},
      {"ftp://example.org", LinkCheck::kNotWebAddress, "ftp://example.org"},
      {"file:///etc/passwd", LinkCheck::kNotWebAddress, "file:///etc/passwd"},
      {"javascript:alert(1)", LinkCheck::kNotWebAddress, "javascript:alert(1)"},
      {"-https://example.org", LinkCheck::kNotWebAddress, "-https://example.org"},
      {"\thttps://example.org", LinkCheck::kNotWebAddress, "\thttps://example.org"},
      // Refused with the message.
      {"https://example.org/a b", LinkCheck::kRefused, "https://example.org/a b"},
      {"https://example.org/\tx", LinkCheck::kRefused, "https://example.org/\tx"},
      {"https://example.org/\n", LinkCheck::kRefused, "https://example.org/\n"},
      {"https://example.org/\"x", LinkCheck::kRefused, "https://example.org/\"x"},
      {"https://example.org/\\x", LinkCheck::kRefused, "https://example.org/\\x"},
      {"https://example.org/\x7f", LinkCheck::kRefused, "https://example.org/\x7f"},
      {"https://example.org/\x01", LinkCheck::kRefused, "https://example.org/\x01"},
      {"https://example.org/;rm -rf", LinkCheck::kRefused, "https://example.org/;rm -rf"},
  };
  for (const Case& c : cases) {
    UString trimmed;
    EXPECT_EQ(CheckLinkForBrowser(c.link, trimmed), c.expected) << c.link;
    EXPECT_STREQ(trimmed.c_str(), c.trimmed) << c.link;
  }
}

TEST(OpenLinkTest, ShellCharactersOtherThanSpacesAndQuotesStayOneArgument) {
  // Characters a shell would act on are not refused: the address never
  // reaches a shell.
  UString trimmed;
  EXPECT_EQ(CheckLinkForBrowser("https://e.org/$(id)`x`;a&b|c'd", trimmed), LinkCheck::kOpen);
}

// A bidirectional control would make the address the question shows
// another one than the browser is given: every one of them is refused, in
// any place of the address; letters of right-to-left scripts are not.
TEST(OpenLinkTest, BidirectionalControlsAreRefused) {
  const char* const controls[] = {"\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA",
                                  "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
                                  "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  for (const char* control : controls) {
    for (const std::string& link :
         {std::string("https://evil.example") + control + "/moc.knab",
          std::string("https://example.org/") + control, std::string("https://") + control + "x"}) {
      UString trimmed;
      EXPECT_EQ(CheckLinkForBrowser(link.c_str(), trimmed), LinkCheck::kRefused) << link;
    }
  }
  // Their neighbours in the code charts, and Hebrew and Arabic letters.
  for (const char* other : {"\xE2\x80\x8D", "\xE2\x80\x90", "\xE2\x80\xA9", "\xE2\x80\xAF",
                            "\xE2\x81\xA5", "\xE2\x81\xAA", "\xD7\x90", "\xD8\xA7", "\xD8\x9B"}) {
    const std::string link = std::string("https://example.org/") + other;
    UString trimmed;
    EXPECT_EQ(CheckLinkForBrowser(link.c_str(), trimmed), LinkCheck::kOpen) << link;
  }
}

TEST(OpenLinkTest, NullLinkIsNoWebAddress) {
  UString trimmed;
  EXPECT_EQ(CheckLinkForBrowser(nullptr, trimmed), LinkCheck::kNotWebAddress);
}

}  // namespace
