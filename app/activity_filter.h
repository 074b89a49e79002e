// What counts as user activity for the automatic lock: a key press, a press
// of the left, middle or right mouse button, a wheel turn and a mouse
// movement that reach the program. Key and button releases do not count.
#ifndef TULMORA_APP_ACTIVITY_FILTER_H
#define TULMORA_APP_ACTIVITY_FILTER_H

#include <wx/event.h>
#include <wx/eventfilter.h>

// True for the events that count as user activity (six type comparisons).
bool IsUserActivityEvent(wxEventType type);

// Sets the main window's last-activity time to now when the event counts and
// the main window exists. The event itself is left alone.
void NoteUserActivity(const wxEvent& event);

// An event filter that notes activity and lets every event go on (the
// application object does the same in its own filter; this one serves
// windows that run under another application object).
class ActivityFilter : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override;
};

#endif  // TULMORA_APP_ACTIVITY_FILTER_H
