#include "app/activity_filter.h"

#include "app/main_frame.h"
#include "appservices/lock/toolkit_input_watch.h"

bool IsUserActivityEvent(wxEventType type) {
  return type == wxEVT_KEY_DOWN || type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN ||
         type == wxEVT_MIDDLE_DOWN || type == wxEVT_MOUSEWHEEL || type == wxEVT_MOTION;
}

bool NoteUserActivity(const wxEvent& event) {
  const wxEventType type = event.GetEventType();
  // The rest of a gesture that began after the lock time, when it came past
  // the toolkit's watch: its characters and releases too.
  if (event.GetEventCategory() == wxEVT_CATEGORY_USER_INPUT && ToolkitGestureDropped()) {
    return false;
  }
  const bool activity = IsUserActivityEvent(type);
  // A key's first event, the top-level window's char hook ahead of the key
  // press, runs some shortcuts itself: it is no activity, but it is dropped
  // with the key press when the lock is due.
  if (!activity && type != wxEVT_CHAR_HOOK) return true;
  MainFrame* frame = TheMainFrame();
  return frame == nullptr || frame->NoteUserInput(activity);
}

int ActivityFilter::FilterEvent(wxEvent& event) {
  // A dropped event counts as handled: the toolkit does not act on it
  // either.
  return NoteUserActivity(event) ? Event_Skip : Event_Processed;
}
