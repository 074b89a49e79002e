// The busy cursor, and X errors of cursor changes on windows that are gone.
//
// Long operations let events run, so a window may be closed and destroyed
// while the busy cursor is up. The toolkit's own busy cursor sets and later
// resets the cursor of every top-level window it knows; should one of them
// be gone on the X server by then (destroyed under the toolkit, or with
// its destruction still on the way), the X server answers BadWindow, which
// GTK takes for a fault and ends the program with. BusyCursor sets and
// resets the cursor only on windows that still live, with X errors of that
// one change trapped.
#ifndef TULMORA_APPSERVICES_BUSY_CURSOR_H
#define TULMORA_APPSERVICES_BUSY_CURSOR_H

// Shows the busy cursor over every window of the program while it lives
// (nested ones share it); instead of wxBusyCursor.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Whether the busy cursor is up.
bool IsBusyCursorShown();

// From now on an X error that only says a cursor was set on a window that
// no longer exists (BadWindow answering the input extension's
// XIChangeCursor, or the core ChangeWindowAttributes that XDefineCursor or
// XUndefineCursor sent, the requests the toolkit sets cursors with) is
// dropped instead of ending the program; every other X error, a
// ChangeWindowAttributes that changes anything else included, goes to the
// toolkit as before. Call once the display is open; safe to call more than
// once.
void IgnoreCursorChangesOnGoneWindows();

// How many X errors IgnoreCursorChangesOnGoneWindows has dropped.
int DroppedCursorErrorCount();

#endif  // TULMORA_APPSERVICES_BUSY_CURSOR_H
