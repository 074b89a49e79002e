#include "app/records/open_website_link.h"

#include <gtest/gtest.h>

namespace {

TEST(WebsiteLinkToOpen, TrimsWhiteSpaceAndGivesUtf8) {
  struct Case {
    wxString cell;
    std::string link;
  } cases[] = {
      {"https://example.org/a", "https://example.org/a"},
      {"  https://example.org/a \t", "https://example.org/a"},
      {"\n\thttps://example.org/\r\n", "https://example.org/"},
      {wxString::FromUTF8("https://b\xc3\xbc" "cher.example/"), "https://b\xc3\xbc" "cher.example/"},
      // Nothing left: the command says the record has none.
      {"", ""},
      {"   ", ""},
      {"\t\r\n", ""},
      // Inner blanks stay: the browser helper refuses such a link itself.
      {" https://example.org/a b ", "https://example.org/a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebsiteLinkToOpen(c.cell), c.link) << c.cell;
  }
}

}  // namespace
