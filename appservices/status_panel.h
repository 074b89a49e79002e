// StatusPanel: the event monitor ("Database Event Window"), a small modeless
// dialog with a progress gauge and a read-only text area. Every long
// operation (loading a database's records into its grid, CSV export and
// import, merging another database, making a backup copy) shows it, reports
// its progress in it and hides it again at the end, through
// EventMonitorProgress (event_monitor_progress.h).
//
// It is made once, hidden, by the main window. Shown, it does not take the
// keyboard from the main window, and when it has it (a click into it) the
// main window's shortcuts still work there (Lock, Exit: what stops a long
// operation). "Close" (id 111), Esc and the title bar's close box clear and
// hide it; an operation that is still running goes on appending to the
// hidden panel and shows nothing more until the next operation shows it
// again, and status bar field 0 says so (StatusPanelClosedText).
#ifndef TULMORA_APPSERVICES_STATUS_PANEL_H
#define TULMORA_APPSERVICES_STATUS_PANEL_H

#include <memory>

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/timer.h>

class wxButton;
class wxGauge;
class wxTextCtrl;

// Window id of the event monitor and of its "Close" button.
constexpr int kStatusPanelId = 110;
constexpr int kStatusPanelCloseId = 111;
// The gauge's range when the panel is made.
constexpr int kStatusPanelGaugeRange = 1000;
// How long the completion lines of an operation stay before the panel
// closes.
constexpr int kStatusPanelClosingPauseMs = 1000;

class StatusPanel : public wxDialog {
 public:
  // The hidden event monitor, a child of parent.
  explicit StatusPanel(wxWindow* parent);

  // Gauge value 0 and text cleared (when both exist); the cancel request is
  // set to 0. Visibility does not change. Ends a pending closing pause.
  void Reset();
  // Reset, then hide. Also the handler of "Close".
  void ResetAndHide();
  // Appends text and "\n" to the text area (when it exists).
  void AppendLine(const wxString& text);

  // The closing pause of a long operation that ended normally: the panel
  // stays as it is (its completion lines readable) for ClosingPauseMs and
  // is then reset and hidden, on a timer, while the program goes on
  // answering input. A Reset, ResetAndHide or FinishClosing meanwhile ends
  // the pause.
  void CloseAfterPause();
  // True while a closing pause is pending.
  bool ClosingPausePending() const;
  // Ends a pending closing pause at once (reset and hide), as it would have
  // ended; nothing without one. A new operation calls this before it shows
  // the panel, so that it starts where it would have after the pause.
  void FinishClosing();
  // The length of the closing pause: one second; tests may change it.
  int ClosingPauseMs() const { return closing_pause_ms_; }
  void SetClosingPauseMs(int ms) { closing_pause_ms_ = ms; }

  wxGauge* Gauge() const { return gauge_; }
  wxTextCtrl* Text() const { return text_; }
  wxButton* CloseButton() const { return close_button_; }
  // Always 0: the monitor has no way to cancel an operation; every reset
  // sets it to 0 again.
  int CancelRequest() const { return cancel_request_; }

  // Shown means shown as last asked. The toolkit may mark the panel shown
  // again when the X server confirms a showing asked for before a quick
  // hide (a slow connection); the panel is hidden then, and a later Show
  // must still show it.
  bool Show(bool show = true) override;
  bool IsShown() const override;

 private:
  void OnCloseButton(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClosingTimer(wxTimerEvent& event);

  wxGauge* gauge_ = nullptr;
  wxTextCtrl* text_ = nullptr;
  wxButton* close_button_ = nullptr;
  std::unique_ptr<wxFont> font_;  // the text area's font, owned here
  int cancel_request_ = 0;
  wxTimer closing_timer_;
  int closing_pause_ms_ = kStatusPanelClosingPauseMs;
  bool wanted_shown_ = false;  // what Show was last asked

  wxDECLARE_EVENT_TABLE();
};

// What status bar field 0 says when the event monitor is closed while the
// operation (its busy name, long_operation.h) runs: "<operation> goes on
// without its window; File > Lock stops it."
wxString StatusPanelClosedText(const char* operation);

// Makes the hidden event monitor (the main window keeps it).
StatusPanel* CreateStatusPanel(wxWindow* parent);

#endif  // TULMORA_APPSERVICES_STATUS_PANEL_H
