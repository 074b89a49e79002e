// Letting go of the mouse before windows are torn down under a held button.
//
// While a mouse button is held on a window, the window may own the mouse
// capture (a notebook tab being dragged, a grid's column border or cell
// selection being dragged) or the toolkit may block other windows' mouse
// events until the button comes up (a scroll bar's thumb being dragged).
// Destroying that window leaves the capture, or the block, behind: the next
// modal dialog then notifies a window that no longer exists, or clicks on
// the menu bar are never taken again. The lock calls ReleasePointer before
// it closes the documents: every capture ends as a lost capture ends (each
// window that held it cancels its drag), every pointer grab the program
// holds is let go, and every scroll bar still pressed is told that its
// button came up.
#ifndef TULMORA_APPSERVICES_LOCK_POINTER_RELEASE_H
#define TULMORA_APPSERVICES_LOCK_POINTER_RELEASE_H

// Ends every mouse capture and grab, and every scroll bar drag in the
// top-level windows. Safe to call when nothing is held.
void ReleasePointer();

// True while a window of the program holds the mouse capture or a scroll
// bar of one is pressed (for tests and checks).
bool PointerHeld();

#endif  // TULMORA_APPSERVICES_LOCK_POINTER_RELEASE_H
