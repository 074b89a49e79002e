// Wiping the wxString copies of secrets: taking a secret into a string
// frees no unwiped block, CR LF is joined in place, and a wiped string
// keeps nothing of what it held.
#include "storage/secret_string.h"

#include <gtest/gtest.h>

#include "storage/freed_memory.h"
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

// A string keeps the text of its last conversion (to UTF-8 as the toolkit
// converts a text it shows, or to the locale's encoding) in a buffer of
// its own, and a string made shorter keeps its old characters past its
// end: neither survives the wipe.
TEST(SecretStringTest, AWipedStringKeepsNothingOfItsConversionsOrOfWhatItHeldBefore) {
  StartWipingFreedMemory();
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t a = set.Add("", 24);
  const std::size_t b = set.Add("", 30);
  const std::size_t c = set.Add("", 26);
  wxString converted = Text(set, a);
  EXPECT_STREQ(converted.utf8_str().data(), set.Text(a));
  wxString cut = Text(set, b);
  cut.erase(3);
  wxString shown = Text(set, c);
  EXPECT_STREQ(shown.mb_str(wxConvUTF8).data(), set.Text(c));

  // The control: the conversions are there, in UTF-8, beside the wide
  // characters.
  bool utf8_seen = false;
  for (const secretmem::SecretSet::Finding& f : set.ScanProcess()) {
    if (f.what.find("UTF-8") != std::string::npos) utf8_seen = true;
  }
  EXPECT_TRUE(utf8_seen);

  WipeWxString(converted);
  WipeWxString(cut);
  // A string that lives on keeps its characters; its conversion goes.
  WipeWxStringConversions(shown);
  EXPECT_EQ(shown.length(), set.Length(c));
  for (const secretmem::SecretSet::Finding& f : set.ScanProcess()) {
    EXPECT_EQ(f.what.find("UTF-8"), std::string::npos) << secretmem::Describe({f});
    EXPECT_NE(f.what.find(" of 26"), std::string::npos) << "only the live string's own characters stay: "
                                                        << secretmem::Describe({f});
  }
  WipeWxString(shown);
  EXPECT_TRUE(set.ScanProcess().empty());
}

}  // namespace
