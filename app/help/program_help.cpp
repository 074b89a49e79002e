#include "app/help/program_help.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appservices/icons/icon_bundles.h"

HelpFrame::HelpFrame(wxWindow* parent, const wxString& program_title)
    : wxFrame(parent, wxID_ANY, program_title + " Help", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, kHelpWindowName) {
  SetIcons(GetAppIconBundle());
  text_ = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(ProgramHelpText()), wxDefaultPosition,
                         wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP,
                         wxDefaultValidator, "text");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text_, 1, wxEXPAND);
  SetSizer(sizer);
  SetSize(FromDIP(wxSize(720, 560)));
  Bind(wxEVT_CLOSE_WINDOW, &HelpFrame::OnClose, this);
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
