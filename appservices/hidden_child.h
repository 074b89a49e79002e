// A child window that is shown and hidden often inside a scrolled window (a
// grid's cell editor). When such a window scrolls, wxWidgets 3.2 moves every
// child, the hidden ones too, and GTK objects to placing a hidden widget (a
// critical warning each time). A window marked here stays known to GTK as
// shown while it is hidden, but is neither drawn nor mapped: it takes no
// input and is not seen, and scrolling moves it quietly.
#ifndef TULMORA_APPSERVICES_HIDDEN_CHILD_H
#define TULMORA_APPSERVICES_HIDDEN_CHILD_H

class wxWindow;

// Call after the window was hidden (drawn false) or before it is shown
// again (drawn true).
void SetChildDrawn(wxWindow* window, bool drawn);

#endif  // TULMORA_APPSERVICES_HIDDEN_CHILD_H
