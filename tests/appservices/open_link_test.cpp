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

TEST(OpenLinkTest, NullLinkIsNoWebAddress) {
  UString trimmed;
  EXPECT_EQ(CheckLinkForBrowser(nullptr, trimmed), LinkCheck::kNotWebAddress);
}

}  // namespace
