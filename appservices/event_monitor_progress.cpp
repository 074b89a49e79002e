#include "appservices/event_monitor_progress.h"

#include <climits>

#include <wx/app.h>
#include <wx/gauge.h>

#include "appservices/main_window_services.h"

namespace {

StatusPanel* RegisteredMonitor() {
  MainWindowServices* window = MainWindow();
  return window != nullptr ? window->EventMonitor() : nullptr;
}

int ClampToInt(long value) {
  if (value < 0) return 0;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

EventMonitorProgress::EventMonitorProgress(const void* document, const char* busy_name)
    : EventMonitorProgress(RegisteredMonitor(), document, busy_name) {}

EventMonitorProgress::EventMonitorProgress(StatusPanel* panel, const void* document,
                                           const char* busy_name)
    : panel_(panel), document_(document), busy_name_(busy_name) {}

EventMonitorProgress::~EventMonitorProgress() {
  // The busy state ends before the hold: a close waiting for the hold finds
  // the document free.
  busy_.reset();
}

void EventMonitorProgress::Start(const wxString& heading, long total, bool reset) {
  if (!hold_) hold_ = std::make_unique<CommandHold>(document_);
  if (!busy_) busy_ = std::make_unique<LongOperationScope>(document_, busy_name_);
  range_ = ClampToInt(total);
  StatusPanel* panel = panel_.get();
  if (panel == nullptr) return;
  // A closing pause still pending ends now: this operation starts from a
  // cleared, hidden panel, as it would have after the pause.
  panel->FinishClosing();
  if (reset) panel->Reset();
  if (panel->Gauge() != nullptr) {
    panel->Gauge()->SetValue(0);
    panel->Gauge()->SetRange(range_);
  }
  panel->Show(true);
  Line(heading);
}

void EventMonitorProgress::Line(const wxString& text) {
  StatusPanel* panel = panel_.get();
  if (panel != nullptr && !text.empty()) panel->AppendLine(text);
}

void EventMonitorProgress::Step(long done, const wxString& line) {
  StatusPanel* panel = panel_.get();
  if (panel != nullptr && panel->Gauge() != nullptr) {
    int value = ClampToInt(done);
    if (value > range_) value = range_;
    panel->Gauge()->SetValue(value);
  }
  Line(line);
  if (wxTheApp != nullptr) wxYield();
}

void EventMonitorProgress::Finish(const wxString& completion) {
  Line(completion);
  Line(kClosingEventMonitorLine);
  // The lines stay readable for the closing pause, on the panel's timer;
  // the operation (and its hold of the document) ends now.
  if (StatusPanel* panel = panel_.get()) panel->CloseAfterPause();
  busy_.reset();
  hold_.reset();
}

void EventMonitorProgress::Abort() {
  if (StatusPanel* panel = panel_.get()) panel->ResetAndHide();
  busy_.reset();
  hold_.reset();
}

bool EventMonitorProgress::TenthDue(long done, long total) {
  if (done <= 0) return false;
  if (done >= total) return true;
  long step = total / 10;
  if (step < 1) step = 1;
  return done % step == 0;
}
