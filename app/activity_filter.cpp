#include "app/activity_filter.h"

#include "app/activity_clock.h"
#include "app/main_frame.h"

bool IsUserActivityEvent(wxEventType type) {
  return type == wxEVT_KEY_DOWN || type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN ||
         type == wxEVT_MIDDLE_DOWN || type == wxEVT_MOUSEWHEEL || type == wxEVT_MOTION;
}

void NoteUserActivity(const wxEvent& event) {
  if (!IsUserActivityEvent(event.GetEventType())) return;
  MainFrame* frame = TheMainFrame();
  if (frame != nullptr) frame->SetLastActivity(ActivityClockNow());
}

int ActivityFilter::FilterEvent(wxEvent& event) {
  NoteUserActivity(event);
  return Event_Skip;
}
