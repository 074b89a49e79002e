/*
 * Builds the status window hidden, and keeps its text control frozen whenever the window is
 * hidden, so lines appended then are laid out once, when it shows. Show thaws the control before
 * the frame shows and freezes it after the frame hides. OnClose turns every close into a hide.
 */
#include "appservices/status_frame.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appservices/icons/icon_bundles.h"
#include "appservices/window_fit.h"

wxBEGIN_EVENT_TABLE(StatusFrame, wxFrame)
  EVT_CLOSE(StatusFrame::OnClose)
wxEND_EVENT_TABLE()

StatusFrame::StatusFrame(wxWindow* parent, const wxFont& font, const wxString& program_title)
    : wxFrame(parent, kStatusFrameId, program_title + " Status Window", wxDefaultPosition,
              wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT, "frame") {
  SetIcons(GetAppIconBundle());
  text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
  if (font.IsOk()) text_->SetFont(font);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text_, 1, wxEXPAND);
  SetSizer(sizer);
  SetSize(FromDIP(wxSize(560, 360)));
  ArrangeWhenShown(this, parent, kCentreWhenShown | kArrangeOnlyOnce);
  RealizeBeforeShowing(this);
  // Hide goes through the overridden Show, so the text control starts out frozen.
  Hide();
}

bool StatusFrame::Show(bool show) {
  if (show && text_ != nullptr && text_->IsFrozen()) {
    text_->Thaw();
    text_->ShowPosition(text_->GetLastPosition());
  }
  const bool changed = wxFrame::Show(show);
  // Freeze calls nest, and each one needs its own Thaw, so the control is frozen only when it is
  // not frozen already; that keeps the single Thaw above enough.
  if (!show && text_ != nullptr && !text_->IsFrozen()) text_->Freeze();
  return changed;
}

void StatusFrame::OnClose(wxCloseEvent& event) {
  // Even a forced close only hides it: the main window keeps the window and
  // its text and destroys them itself when it closes.
  if (event.CanVeto()) event.Veto();
  Hide();
}

StatusFrame* CreateStatusFrame(wxWindow* parent, const wxFont& font,
                               const wxString& program_title) {
  return new StatusFrame(parent, font, program_title);
}
