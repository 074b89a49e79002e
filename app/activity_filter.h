// What counts as user activity for the automatic lock: a key press, a press
// of the left, middle or right mouse button, a wheel turn and a mouse
// movement that reach the program. Key and button releases do not count.
// Input that comes when the lock is already due (the first input after a
// suspend past the lock time) does not count either: it asks for the lock
// and is dropped, so that it acts on nothing the lock is about to close.
// The same input is met first where GTK receives it, for every window of
// the process, the toolkit's own dialogs included (appservices/lock/
// toolkit_input_watch.h, started by the main window); this filter hears
// what reaches the program's windows past that watch, and drops there, as
// the watch does, the rest of a gesture that began after the lock time
// (appservices/lock/lock_gesture.h).
#ifndef TULMORA_APP_ACTIVITY_FILTER_H
#define TULMORA_APP_ACTIVITY_FILTER_H

#include <wx/event.h>
#include <wx/eventfilter.h>

// True for the events that count as user activity (six type comparisons).
bool IsUserActivityEvent(wxEventType type);

// Sets the main window's last-activity time to now when the event counts and
// the main window exists (MainFrame::NoteUserInput). False when the event is
// to be dropped: the lock was due (the key press and its char hook, a button
// press, a wheel turn, a movement).
bool NoteUserActivity(const wxEvent& event);

// An event filter that notes activity and lets every event go on but the
// ones that come when the lock is due (the application object does the same
// in its own filter; this one serves windows that run under another
// application object).
class ActivityFilter : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override;
};

#endif  // TULMORA_APP_ACTIVITY_FILTER_H
