// The help window's page: the user's part of the README (its Markdown made
// into the simple HTML the help window shows). The README's sections for
// developers (building, debugging, the test setup) are left out.
#ifndef TULMORA_APP_HELP_HELP_MARKDOWN_H
#define TULMORA_APP_HELP_HELP_MARKDOWN_H

#include <string>

// True for a level-2 heading of a section written for developers.
bool IsDeveloperSection(const std::string& heading);

// The HTML body of markdown without the developer sections: headings,
// paragraphs, bullet and numbered lists, indented code blocks, `code` and
// **bold**; images are left out and every other character is shown as
// written (escaped for HTML).
std::string UserGuideHtml(const std::string& markdown);

#endif  // TULMORA_APP_HELP_HELP_MARKDOWN_H
