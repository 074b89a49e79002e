#include "app/help/program_help.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/html/htmlwin.h>
#include <wx/settings.h>

#include <string>

#include "app/help/help_markdown.h"

#include "appservices/icons/icon_bundles.h"
#include "appservices/window_fit.h"

HelpFrame::HelpFrame(wxWindow* parent, const wxString& program_title)
    : wxFrame(parent, wxID_ANY, program_title + " Help", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, kHelpWindowName) {
  SetIcons(GetAppIconBundle());
  // A panel under the controls gives the window the theme's background and
  // lets Tab move between the text and the button.
  auto* panel = new wxPanel(this);
  page_ = new wxHtmlWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxHW_SCROLLBAR_AUTO | wxBORDER_THEME, "text");
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour back = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  page_->SetBackgroundColour(back);
  page_->SetPage("<html><body bgcolor=\"" + back.GetAsString(wxC2S_HTML_SYNTAX) + "\" text=\"" +
                 text.GetAsString(wxC2S_HTML_SYNTAX) + "\">" +
                 wxString::FromUTF8(UserGuideHtml(ProgramHelpText())) + "</body></html>");
  close_ = new wxButton(panel, wxID_CLOSE, "Close");
  close_->SetDefault();
  close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(page_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
  sizer->Add(close_, 0, wxALIGN_RIGHT | wxALL, FromDIP(10));
  panel->SetSizer(sizer);
  SetSize(FromDIP(wxSize(720, 560)));
  Bind(wxEVT_CLOSE_WINDOW, &HelpFrame::OnClose, this);
  // Centred over the main window (frame over frame) each time it appears.
  ArrangeWhenShown(this, parent, kCentreWhenShown);
  // Escape closes it, as it closes the program's dialogs.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
      Close();
      return;
    }
    event.Skip();
  });
}

void HelpFrame::OnClose(wxCloseEvent& event) {
  // Kept for the next time; the parent destroys it with itself.
  if (!event.CanVeto()) {
    event.Skip();
    return;
  }
  event.Veto();
  Hide();
}

HelpFrame* FindProgramHelp(wxWindow* parent) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* frame = dynamic_cast<HelpFrame*>(child)) return frame;
  }
  return nullptr;
}

HelpFrame* ShowProgramHelp(wxWindow* parent, const wxString& program_title) {
  HelpFrame* frame = FindProgramHelp(parent);
  if (frame == nullptr) {
    frame = new HelpFrame(parent, program_title);
  }
  frame->Page()->Scroll(0, 0);
  frame->Show(true);
  frame->Raise();
  return frame;
}
