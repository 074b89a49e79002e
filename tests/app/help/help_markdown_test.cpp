// The help page made from the README's Markdown.
#include <gtest/gtest.h>

#include <string>

#include "app/help/help_markdown.h"
#include "app/help/program_help.h"

namespace {

TEST(UserGuideHtmlTest, FormatsTheMarksAndLeavesOutDeveloperSections) {
  const std::string markdown =
      "# Title\n\nIntro `code` and **bold** <here> & there.\n\n"
      "## Two commands\n\n    scripts/run\n\nBuild text.\n\n"
      "## First steps\n\n![picture](docs/x.png)\n\n"
      "1. **One.** Go\n   on.\n2. Two\n\nAfter.\n\n"
      "- a\n- b\n\n    indented code\n\n"
      "## Whole-program tests\n\nTest text.\n\n"
      "## What it does not do yet\n\n- Linux only.\n";
  const std::string html = UserGuideHtml(markdown);
  const std::string expected =
      "<h1>Title</h1>\n"
      "<p>Intro <code>code</code> and <b>bold</b> &lt;here&gt; &amp; there.</p>\n"
      "<h2>First steps</h2>\n"
      "<ol>\n<li><b>One.</b> Go on.</li>\n<li>Two</li>\n</ol>\n"
      "<p>After.</p>\n"
      "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"
      "<pre>indented code\n</pre>\n"
      "<h2>What it does not do yet</h2>\n"
      "<ul>\n<li>Linux only.</li>\n</ul>\n";
  EXPECT_EQ(html, expected);
}

TEST(UserGuideHtmlTest, TheBuiltInGuideHasTheUsersPartOnly) {
  const std::string html = UserGuideHtml(ProgramHelpText());
  EXPECT_NE(html.find("<h2>First steps</h2>"), std::string::npos);
  EXPECT_EQ(html.find("Two commands"), std::string::npos);
  EXPECT_EQ(html.find("Core files and debugging"), std::string::npos);
  EXPECT_EQ(html.find("Whole-program tests"), std::string::npos);
  EXPECT_EQ(html.find("test run"), std::string::npos);
  EXPECT_EQ(html.find("**"), std::string::npos);
  EXPECT_EQ(html.find("\n## "), std::string::npos);
  // The guide speaks to the program's user: nothing about building it or
  // about the project's scripts.
  for (const char* builder_talk : {"scripts/", "builds the program", "sanitizer", "CMake"}) {
    EXPECT_EQ(html.find(builder_talk), std::string::npos) << builder_talk;
  }
}

// The guide tells the user what a database's files are and what to do at
// each box about them: the journal beside the pair, moving all three, and
// the copies kept, the files held at Exit, the journal at New Database and
// going back to an earlier build.
TEST(UserGuideHtmlTest, TheBuiltInGuideSaysWhatADatabasesFilesAre) {
  const std::string html = UserGuideHtml(ProgramHelpText());
  const size_t section = html.find("<h2>A database's files</h2>");
  ASSERT_NE(section, std::string::npos);
  const size_t next = html.find("<h2>", section + 1);
  const std::string text = html.substr(section, next == std::string::npos ? next : next - section);
  for (const char* said :
       {"<code>vault.ehd.jnl</code>", "moving or copying a database means all three files",
        "<code>&lt;name&gt;.ehd.jnl.set-aside-&lt;date&gt;-&lt;time&gt;</code>",
        "<code>~/.tulmora/kept</code>", "&quot;Try again&quot;", "&quot;End and lose them&quot;",
        "&quot;Do not end&quot;", "<b>Read-only.</b>", "<b>A journal at New Database.</b>",
        "changes saved in that database that are found nowhere else",
        "<b>Going back to an earlier build.</b>", "Do not remove that journal"}) {
    EXPECT_NE(text.find(said), std::string::npos) << said;
  }
}

}  // namespace
