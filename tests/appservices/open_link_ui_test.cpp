// OpenLinkInBrowser with a stand-in xdg-open that records its arguments.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <string>

#include "appservices/open_link.h"
#include "tests/support/modal_answer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

class OpenLinkWindowTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    log_ = Path("launched");
    // Writes the argument count and each argument on its own line, then
    // renames into place so the test never reads half a file.
    WriteText(Path("xdg-open"),
              "#!/bin/sh\n"
              "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"" + log_ + "\"\n",
              0755);
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    TempDirTest::TearDown();
  }

  // What the stand-in received; empty when it did not run within a minute.
  std::string WaitForLaunch() {
    uitest::WaitUntil([&] { return Exists(log_); });
    return ReadText(log_);
  }

  std::string log_;
  std::string old_path_;
};

TEST_F(OpenLinkWindowTest, AddressReachesTheBrowserAsOneArgument) {
  // No dialog is expected here; if one did appear, the hook would answer No.
  ModalAnswerHook hook(wxID_NO);
  // The spaces at both ends must be trimmed, and the shell syntax inside must arrive literally; a
  // file named pwned would exist only if some shell evaluated the $(touch...) part.
  const char* link = "  https://example.org/a?b=$(touch${IFS}pwned)&c=`id`;d|e'f  ";
  EXPECT_EQ(OpenLinkInBrowser(link, nullptr, false), 1);
  // The leading "1" is the argument count the script wrote, so the address was not split at any
  // space or shell character.
  EXPECT_EQ(WaitForLaunch(), "1\nhttps://example.org/a?b=$(touch${IFS}pwned)&c=`id`;d|e'f\n");
  // Confirmation is off (third argument false), so no dialog is recorded.
  EXPECT_TRUE(hook.Seen().empty());
  EXPECT_FALSE(Exists(Path("pwned")));
}

TEST_F(OpenLinkWindowTest, ConfirmationAsksAndNoOpensNothing) {
  ModalAnswerHook hook(wxID_NO);
  EXPECT_EQ(OpenLinkInBrowser("https://example.org/", nullptr, true), 0);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Open Link");
  EXPECT_EQ(hook.Seen()[0].message, "Open this link in your web browser?\n\nhttps://example.org/");
  EXPECT_TRUE(hook.Seen()[0].style & wxYES_NO);
  EXPECT_TRUE(hook.Seen()[0].style & wxICON_QUESTION);
  // With Yes queued, the same call now returns 1 and starts the script.
  hook.Queue(wxID_YES);
  EXPECT_EQ(OpenLinkInBrowser("https://example.org/", nullptr, true), 1);
  EXPECT_EQ(WaitForLaunch(), "1\nhttps://example.org/\n");
}

TEST_F(OpenLinkWindowTest, UnsafeLinksAreRefusedWithTheMessage) {
  for (const char* link : {"https://example.org/a b", "https://example.org/\t",
                           "https://example.org/\"", "https://example.org/\\"}) {
    ModalAnswerHook hook(wxID_OK);
    EXPECT_EQ(OpenLinkInBrowser(link, nullptr, true), 0) << link;
    ASSERT_EQ(hook.Seen().size(), 1u) << link;
    EXPECT_EQ(hook.Seen()[0].title, "Program Message");
    EXPECT_TRUE(hook.Seen()[0].message.StartsWith(kLinkRefusedMessage)) << hook.Seen()[0].message;
  }
  // No refused link ever started the script, so its output file never appeared.
  EXPECT_FALSE(Exists(log_));
}

TEST_F(OpenLinkWindowTest, OtherSchemesAreIgnoredSilently) {
  ModalAnswerHook hook(wxID_YES);
  // The empty string is checked too; none of these links reach a dialog, even though the hook
  // would answer Yes.
  for (const char* link : {"ftp://example.org", "file:///etc/passwd", "mailto:a@b.c", ""}) {
    EXPECT_EQ(OpenLinkInBrowser(link, nullptr, true), 0) << link;
  }
  EXPECT_TRUE(hook.Seen().empty());
  EXPECT_FALSE(Exists(log_));
}

}  // namespace
