// Where the main window goes: its first size, its minimum size, and keeping
// a top-level window on its display's work area.
#ifndef TULMORA_APP_WINDOW_PLACEMENT_H
#define TULMORA_APP_WINDOW_PLACEMENT_H

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

// The first size of the main window in pixels: the saved size (already in
// pixels; a width or height below 1 means none was saved) or else four
// fifths of the work area's width and height, each limited to the work area.
wxSize InitialFrameSize(const wxSize& saved, const wxRect& area);

// The minimum size (the 640 x 420 DIP minimum in pixels), no larger than the
// work area in either dimension.
wxSize MinimumFrameSize(const wxSize& minimum, const wxRect& area);

// What KeepOnDisplay does with a window at window on a display whose work
// area is area.
enum class KeepOnDisplayAction { kNothing, kMaximize, kMoveResize };

// The decision of KeepOnDisplay: a window larger than the area is maximized
// (with maximize) or shrunk to it; then it is moved so that it lies inside
// the area. result receives the new rectangle for kMoveResize.
KeepOnDisplayAction PlaceOnDisplay(const wxRect& window, const wxRect& area, bool maximize,
                                   wxRect* result);

// Keeps window inside the work area of its display (the one that contains
// it, else the one under its top-left corner, else the first). Does nothing
// for a null, maximized or iconized window.
void KeepOnDisplay(wxTopLevelWindow* window, bool maximize);

// The work area of the display that holds window (the first display when
// none does).
wxRect DisplayAreaOf(const wxWindow* window);

#endif  // TULMORA_APP_WINDOW_PLACEMENT_H
