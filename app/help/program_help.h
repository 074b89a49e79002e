// Help > Online Help (command 91): the program's own guide, the README that
// comes with it, shown in a window of the program. It is built into the
// program, so the command leads somewhere real with no network and no
// browser.
#ifndef TULMORA_APP_HELP_PROGRAM_HELP_H
#define TULMORA_APP_HELP_PROGRAM_HELP_H

#include <wx/frame.h>

class wxButton;
class wxTextCtrl;

// The help text (UTF-8): the README the program was built with.
const char* ProgramHelpText();

// Window name of the help window.
constexpr char kHelpWindowName[] = "help";

// A frame over the main window with the help text in a read-only text
// area and a Close button (Escape closes too). Closing it hides it; it
// lives as long as its parent.
class HelpFrame : public wxFrame {
 public:
  HelpFrame(wxWindow* parent, const wxString& program_title);
  wxTextCtrl* Text() const { return text_; }
  wxButton* CloseButton() const { return close_; }

 private:
  void OnClose(wxCloseEvent& event);
  wxTextCtrl* text_ = nullptr;
  wxButton* close_ = nullptr;
};

// The help window of parent, or null before the first ShowProgramHelp.
HelpFrame* FindProgramHelp(wxWindow* parent);

// Shows the help window of parent (made at the first call), raised and with
// the text at its start; returns it.
HelpFrame* ShowProgramHelp(wxWindow* parent, const wxString& program_title);

#endif  // TULMORA_APP_HELP_PROGRAM_HELP_H
