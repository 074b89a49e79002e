// The parts of the program's main window that the window benchmarks use (the
// status window, the event monitor, the status bar), with a count of the
// key presses that reach any window of the program.
#pragma once

#include <sys/resource.h>

#include <chrono>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/aui/tabmdi.h>
#include <wx/eventfilter.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "appservices/main_window_services.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"

namespace benchsupport {

class BenchMainWindow : public wxAuiMDIParentFrame, public MainWindowServices {
 public:
  BenchMainWindow()
      : wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700)),
        clipboard_timer_(this, kClipboardTimerId),
        gui_font_(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)) {
    CreateStatusBar(5);
    status_frame_ = CreateStatusFrame(this, gui_font_, "bench");
    monitor_ = CreateStatusPanel(this);
    SetMainWindow(this);
    wxEvtHandler::AddFilter(&key_filter_);
  }
  ~BenchMainWindow() override {
    wxEvtHandler::RemoveFilter(&key_filter_);
    if (MainWindow() == this) SetMainWindow(nullptr);
  }

  wxAuiMDIParentFrame* ParentFrame() override { return this; }
  wxAuiMDIChildFrame* ActiveChild() override { return GetActiveChild(); }
  StatusFrame* StatusWindow() override { return status_frame_; }
  wxTextCtrl* StatusText() override { return status_frame_->Text(); }
  void SetStatusField0(const wxString& text) override { SetStatusText(text, 0); }
  StatusPanel* EventMonitor() override { return monitor_; }
  wxTimer& ClipboardTimer() override { return clipboard_timer_; }
  wxString& PendingCopy() override { return pending_copy_; }
  const wxFont& DefaultGridTextFont() override { return gui_font_; }
  const wxFont& DefaultHyperlinkFont() override { return gui_font_; }
  const wxColour& DefaultGridLineColour() override { return black_; }
  const wxColour& DefaultGridTextColour() override { return black_; }
  const wxColour& DefaultHyperlinkColour() override { return blue_; }

  // Key presses handled so far, and when the last one was handled.
  int keys_ = 0;
  std::chrono::steady_clock::time_point last_key_;

 private:
  // Counts the key presses that reach any window of the program.
  class KeyFilter : public wxEventFilter {
   public:
    KeyFilter(int* keys, std::chrono::steady_clock::time_point* when) : keys_(keys), when_(when) {}
    int FilterEvent(wxEvent& event) override {
      if (event.GetEventType() == wxEVT_KEY_DOWN) {
        ++*keys_;
        *when_ = std::chrono::steady_clock::now();
      }
      return Event_Skip;
    }

   private:
    int* keys_;
    std::chrono::steady_clock::time_point* when_;
  };
  KeyFilter key_filter_{&keys_, &last_key_};

  StatusFrame* status_frame_ = nullptr;
  StatusPanel* monitor_ = nullptr;
  wxTimer clipboard_timer_;
  wxString pending_copy_;
  wxFont gui_font_;
  wxColour black_{0, 0, 0};
  wxColour blue_{0, 0, 255};
};

// Runs the events for ms milliseconds.
inline void Settle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(2);
  }
}

// The processor time the process has used so far, in seconds.
inline double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the program's event loop, as the program idles, for ms milliseconds.
inline void RunLoopFor(int ms) {
  wxGUIEventLoop loop;
  wxTimer stop;
  stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
  stop.StartOnce(ms);
  loop.Run();
}

// Lets events run until done() holds or seconds pass; whether it held.
template <class Done>
bool RunEventsUntil(Done done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(1);
  }
  return true;
}

// A shown main window with the pointer over its grid area.
inline BenchMainWindow* MakeWindow() {
  auto* frame = new BenchMainWindow;
  frame->Show();
  frame->Raise();
  // Keys go to the window under the pointer (no window manager runs): a
  // place of the grid that the event monitor, centred on the window, does
  // not cover.
  wxUIActionSimulator sim;
  const wxRect r = frame->GetScreenRect();
  sim.MouseMove(r.x + r.width / 5, r.y + r.height - 60);
  // The window is up and painted before the operation, as in the program.
  Settle(300);
  return frame;
}

}  // namespace benchsupport
