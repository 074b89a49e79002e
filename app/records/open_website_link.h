// Records > Open Website Link (command 135, Ctrl+Shift+O, the "Open link"
// tool): the website link of the selected record opens in the browser,
// through OpenLinkInBrowser and its question. MainFrame::OnOpenWebsiteLink
// is defined beside this.
#ifndef TULMORA_APP_RECORDS_OPEN_WEBSITE_LINK_H
#define TULMORA_APP_RECORDS_OPEN_WEBSITE_LINK_H

#include <string>

#include <wx/string.h>

// Status bar field 0 when the selected record has no link.
constexpr char kNoWebsiteLinkMessage[] = "The record has no website link";

// The link to open for the text of a record's Website Link cell: white
// space removed at both ends, in UTF-8. Empty when nothing is left.
std::string WebsiteLinkToOpen(const wxString& cell_text);

#endif  // TULMORA_APP_RECORDS_OPEN_WEBSITE_LINK_H
