// A small main window for the window tests of the application base: an AUI
// MDI parent frame that implements MainWindowServices the way the program's
// main window does (status window, event monitor, status bar, clipboard
// timer, default grid look) and registers itself while it lives.
#ifndef TULMORA_TESTS_APPSERVICES_TEST_MAIN_WINDOW_H
#define TULMORA_TESTS_APPSERVICES_TEST_MAIN_WINDOW_H

#include <wx/aui/tabmdi.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "appservices/main_window_services.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"
#include "appservices/theme.h"

class TestMainWindow : public wxAuiMDIParentFrame, public MainWindowServices {
 public:
  TestMainWindow()
      : wxAuiMDIParentFrame(nullptr, wxID_ANY, "Tulmora", wxDefaultPosition, wxSize(800, 600)),
        clipboard_timer_(this, kClipboardTimerId),
        monospace_(MakeMonospaceFont()),
        gui_font_(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)) {
    CreateStatusBar(5);
    status_frame_ = CreateStatusFrame(this, monospace_, "Tulmora");
    status_panel_ = CreateStatusPanel(this);
    SetMainWindow(this);
    StatusOut() << "Database Engine: Idle" << "\n";
  }
  ~TestMainWindow() override { SetMainWindow(nullptr); }

  wxAuiMDIParentFrame* ParentFrame() override { return this; }
  wxAuiMDIChildFrame* ActiveChild() override { return GetActiveChild(); }
  StatusFrame* StatusWindow() override { return status_frame_; }
  wxTextCtrl* StatusText() override {
    return status_frame_ != nullptr ? status_frame_->Text() : nullptr;
  }
  void SetStatusField0(const wxString& text) override { SetStatusText(text, 0); }
  StatusPanel* EventMonitor() override { return status_panel_; }
  wxTimer& ClipboardTimer() override { return clipboard_timer_; }
  wxString& PendingCopy() override { return pending_copy_; }
  const wxFont& DefaultGridTextFont() override { return gui_font_; }
  const wxFont& DefaultHyperlinkFont() override { return gui_font_; }
  const wxColour& DefaultGridLineColour() override { return black_; }
  const wxColour& DefaultGridTextColour() override { return black_; }
  const wxColour& DefaultHyperlinkColour() override { return blue_; }

 private:
  StatusFrame* status_frame_ = nullptr;
  StatusPanel* status_panel_ = nullptr;
  wxTimer clipboard_timer_;
  wxString pending_copy_;
  wxFont monospace_;
  wxFont gui_font_;
  wxColour black_{0, 0, 0};
  wxColour blue_{0, 0, 255};
};

#endif  // TULMORA_TESTS_APPSERVICES_TEST_MAIN_WINDOW_H
