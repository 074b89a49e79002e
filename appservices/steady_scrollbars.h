// Scrollbars that stay as they are while the pointer moves.
//
// GTK's overlay scrollbars fade in on every pointer move over a scrolled
// window and fade out a second later, redrawing the window at the display's
// frame rate all the while: over a large grid that is seconds of full
// repaints for a move of the pointer, while the person only reads. A window
// given steady scrollbars shows the classic ones instead, always in place.
#ifndef TULMORA_APPSERVICES_STEADY_SCROLLBARS_H
#define TULMORA_APPSERVICES_STEADY_SCROLLBARS_H

class wxWindow;

// Call once, right after the window is created; a window that does not
// scroll by the toolkit's own scrolled window is left as it is.
void UseSteadyScrollbars(wxWindow* window);

// Whether the window scrolls with overlay scrollbars (false also for a
// window without the toolkit's scrolled window).
bool HasOverlayScrollbars(const wxWindow* window);

#endif  // TULMORA_APPSERVICES_STEADY_SCROLLBARS_H
