/*
 * Decides whether a link may be opened, asks the user when confirm is set, then starts the browser
 * launcher. CheckLinkForBrowser trims the spaces, tests for a web address and scans the bytes.
 * OpenLinkInBrowser maps its three outcomes: 0 without a message, 0 after the refusal message, or
 * the launch result.
 */
#include "appservices/open_link.h"

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "storage/file_utils.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

LinkCheck CheckLinkForBrowser(const char* link, UString& trimmed) {
  trimmed = link;
  // Spaces only, as the address is typed or stored; other white space is
  // refused below.
  trimmed.TrimLeadingChar(' ');
  trimmed.TrimTrailingChar(' ');
  if (!IsUrl(trimmed)) return LinkCheck::kNotWebAddress;
  for (uint32_t i = 0; i < trimmed.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c <= 32 || c == 127 || c == '"' || c == '\\') return LinkCheck::kRefused;
  }
  // A bidirectional control would show the question another address than
  // the one opened.
  if (HoldsBidiControl(trimmed.c_str(), trimmed.length())) return LinkCheck::kRefused;
  return LinkCheck::kOpen;
}

bool LaunchBrowser(const UString& address) {
  const char* const argv[] = {kBrowserLauncher, address.c_str(), nullptr};
  // The argument array is passed to wxExecute without a shell; in async mode it returns the
  // process id, and 0 on failure.
  return wxExecute(argv, wxEXEC_ASYNC) > 0;
}

int OpenLinkInBrowser(const char* link, wxWindow* parent, bool confirm) {
  UString address;
  switch (CheckLinkForBrowser(link, address)) {
    case LinkCheck::kNotWebAddress:
      return 0;
    case LinkCheck::kRefused:
      ProgramMessage(parent, kLinkRefusedMessage, " ", " ");
      return 0;
    case LinkCheck::kOpen:
      break;
  }
  if (confirm) {
    const wxString question =
        wxString("Open this link in your web browser?") + "\n\n" + DecodeStoredText(address.c_str());
    if (wxMessageBox(question, "Open Link", wxYES_NO | wxICON_QUESTION, parent) != wxYES) return 0;
  }
  return LaunchBrowser(address) ? 1 : 0;
}
