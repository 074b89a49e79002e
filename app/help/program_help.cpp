#include "app/help/program_help.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appservices/icons/icon_bundles.h"

HelpFrame::HelpFrame(wxWindow* parent, const wxString& program_title)
    : wxFrame(parent, wxID_ANY, program_title + " Help", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, kHelpWindowName) {
  SetIcons(GetAppIconBundle());
  // A panel under the controls gives the window the theme's background and
  // lets Tab move between the text and the button.
  auto* panel = new wxPanel(this);
  text_ = new wxTextCtrl(panel, wxID_ANY, wxString::FromUTF8(ProgramHelpText()), wxDefaultPosition,
                         wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP,
                         wxDefaultValidator, "text");
  close_ = new wxButton(panel, wxID_CLOSE, "Close");
  close_->SetDefault();
  close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
  sizer->Add(close_, 0, wxALIGN_RIGHT | wxALL, FromDIP(10));
  panel->SetSizer(sizer);
  SetSize(FromDIP(wxSize(720, 560)));
  Bind(wxEVT_CLOSE_WINDOW, &HelpFrame::OnClose, this);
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
    frame->CentreOnParent();
  }
  frame->Text()->SetInsertionPoint(0);
  frame->Text()->ShowPosition(0);
  frame->Show(true);
  frame->Raise();
  return frame;
}
