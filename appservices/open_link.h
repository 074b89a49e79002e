// OpenLinkInBrowser: the one way in which the program opens a web address.
//
// The address is trimmed of spaces at both ends and must be a web address
// (http:// or https:// and at least one more character); anything else is
// ignored without a message. An address holding a byte of code 32 or below,
// 127, a double quote or a backslash, or a bidirectional control (which
// would make the address shown differ from the address opened; see
// IsBidiControl in storage/stored_text.h) is refused with "This link has
// spaces or control characters and was not opened". With the confirm flag
// the user is asked first ("Open Link", Yes and No), the question showing
// exactly the address that is opened.
//
// The browser is started by running xdg-open with the address as its one
// argument, directly (an argument array, never through a shell), so no
// character of the address can change what is run.
#ifndef TULMORA_APPSERVICES_OPEN_LINK_H
#define TULMORA_APPSERVICES_OPEN_LINK_H

#include <wx/string.h>

#include "storage/ustring.h"

class wxWindow;

constexpr char kLinkRefusedMessage[] =
    "This link has spaces or control characters and was not opened";

// What may be done with a link.
enum class LinkCheck {
  kNotWebAddress,  // not opened, no message
  kRefused,        // not opened, kLinkRefusedMessage is shown
  kOpen,           // may be opened
};

// The decision for link (8-bit UTF-8 text); trimmed gets the address with
// the spaces at both ends removed.
LinkCheck CheckLinkForBrowser(const char* link, UString& trimmed);

// The program run to open a web address, and its argument list for address
// (program, address, then a null).
constexpr char kBrowserLauncher[] = "xdg-open";

// Starts the launcher with address as its only argument, without waiting
// for it. True when it was started.
bool LaunchBrowser(const UString& address);

// Non-zero when the browser was asked to open the address.
int OpenLinkInBrowser(const char* link, wxWindow* parent, bool confirm);

#endif  // TULMORA_APPSERVICES_OPEN_LINK_H
