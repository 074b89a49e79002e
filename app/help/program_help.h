// Help > Online Help (command 91): the program's own guide, the user's part
// of the README that comes with it, formatted, in a window of the program. It is built into the
// program, so the command leads somewhere real with no network and no
// browser.
#ifndef TULMORA_APP_HELP_PROGRAM_HELP_H
#define TULMORA_APP_HELP_PROGRAM_HELP_H

#include <wx/frame.h>

class wxButton;
class wxHtmlWindow;

// The help text (UTF-8): the README the program was built with.
const char* ProgramHelpText();

// Window name of the help window.
constexpr char kHelpWindowName[] = "help";

// A frame over the main window with the guide (UserGuideHtml of the help
// text, in the theme's colours) in an HTML page and a Close button (Escape closes too). Closing it hides it; it
// lives as long as its parent.
class HelpFrame : public wxFrame {
 public:
  HelpFrame(wxWindow* parent, const wxString& program_title);
  wxHtmlWindow* Page() const { return page_; }
  wxButton* CloseButton() const { return close_; }

 private:
  void OnClose(wxCloseEvent& event);
  wxHtmlWindow* page_ = nullptr;
  wxButton* close_ = nullptr;
};

// The help window of parent, or null before the first ShowProgramHelp.
HelpFrame* FindProgramHelp(wxWindow* parent);

// Shows the help window of parent (made at the first call), raised and with
// the text at its start; returns it.
HelpFrame* ShowProgramHelp(wxWindow* parent, const wxString& program_title);

#endif  // TULMORA_APP_HELP_PROGRAM_HELP_H
