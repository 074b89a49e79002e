// Wiping the wxString copies of secrets: taking a secret into a string
// frees no unwiped block, CR LF is joined in place, and a wiped string
// keeps nothing of what it held.
#include "storage/secret_string.h"

#include <gtest/gtest.h>

#include "storage/stored_text.h"
#include "tests/support/secret_scan.h"

namespace {

wxString Text(const secretmem::SecretSet& set, std::size_t i) {
  return DecodeStoredText(set.Text(i), set.Length(i));
}

TEST(SecretStringTest, JoinCrLfTurnsEachCrLfIntoLf) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"\r\n\r\n", "\n\n"},
      {"a\rb\n\r", "a\rb\n\r"},
      {"\r\r\nx\r\n", "\r\nx\n"},
  };
  for (const auto& c : cases) {
    wxString text = wxString::FromUTF8(c.in);
    JoinCrLf(text);
    EXPECT_EQ(text, wxString::FromUTF8(c.out)) << c.in;
  }
}

TEST(SecretStringTest, TakingAndJoiningASecretFreesNoCopy) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t a = set.Add("", 20);
  const std::size_t b = set.Add("", 44);
  wxString first = Text(set, a);
  wxString second = Text(set, b);
  second.insert(10, "\r\n");
  wxString held = "short";

  secretmem::FreedSecretCount freed(set);
  freed.Start();
  AssignSecret(held, first);   // grows into a new block
  AssignSecret(held, second);  // grows again: the block it leaves holds the first
  JoinCrLf(held);
  {
    wxString scoped = Text(set, a);
    ScopedWipe wipe(scoped);
  }
  freed.Stop();
  EXPECT_EQ(freed.count(), 0u);
  EXPECT_EQ(held.length(), set.Length(b) + 1);

  WipeWxString(held);
  EXPECT_TRUE(held.empty());
  WipeWxString(first);
  WipeWxString(second);
}

}  // namespace
