// StatusFrame: the status window, a free-floating frame with one read-only
// text area into which commands write their results, lists and failures as
// lines of text (see StatusOut in main_window_services.h).
//
// It is made once, hidden, by the main window and lives, hidden or shown,
// until the main window closes: closing it with its close box only hides
// it, and it keeps its text while hidden. The text is only appended to; the
// Clear command and the reporting commands empty it before they write.
#ifndef TULMORA_APPSERVICES_STATUS_FRAME_H
#define TULMORA_APPSERVICES_STATUS_FRAME_H

#include <wx/frame.h>

class wxFont;
class wxTextCtrl;

// Window id of the status window.
constexpr int kStatusFrameId = 1311;

class StatusFrame : public wxFrame {
 public:
  // The hidden status window: a child of parent titled program_title +
  // " Status Window", floating above its parent, with the application icons
  // and one multi-line read-only text control in font; 560 by 360
  // device-independent pixels.
  StatusFrame(wxWindow* parent, const wxFont& font, const wxString& program_title);

  wxTextCtrl* Text() const { return text_; }

  // While the window is hidden its text control is frozen: the toolkit then
  // keeps the lines written meanwhile without laying each one out (some
  // 50 microseconds a line, thousands of lines in an import), and lays out
  // what is needed once the window shows, scrolled to the last line.
  bool Show(bool show = true) override;

 private:
  // The close box (and any other close) hides the window instead of
  // destroying it.
  void OnClose(wxCloseEvent& event);

  wxTextCtrl* text_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// Makes the hidden status window (the main window keeps it and its text).
StatusFrame* CreateStatusFrame(wxWindow* parent, const wxFont& font,
                               const wxString& program_title);

#endif  // TULMORA_APPSERVICES_STATUS_FRAME_H
