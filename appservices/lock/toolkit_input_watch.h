// Every input the user gives any window of the process, seen where the
// toolkit receives it: the program's own windows and the toolkit's own
// dialogs alike (the file chooser, message boxes, the print and page setup
// dialogs), which handle their keys and clicks without any event of the
// program's toolkit wrapper.
//
// The watch stands in front of GTK's dispatch of GDK events (the GDK event
// handler, which then passes each event on to gtk_main_do_event). For every
// key press, button press, scroll, pointer motion and touch it asks the
// note it was given; when the note says no (the automatic lock was already
// due: the input asks for the lock instead), the event is dropped there and
// reaches no window at all: the Yes of a message box does nothing, a key
// typed into a file chooser types nothing. The rest of the gesture that
// input began is dropped with it, key and button releases included, even
// once the lock has run (lock_gesture.h): the Y of an Alt+Y whose Alt came
// after the lock time answers nothing.
//
// The wrapper's yield (wxYield and its kin) puts GTK's own dispatch back in
// front when it ends, and meanwhile dispatches through a handler of its
// own. So the watch is put in front again whenever the program is idle and
// whenever a modal dialog is about to run (KeepToolkitInputWatch; a main
// window calls it at idle time), except inside a yield that holds back some
// kinds of events for later (the wrapper's clipboard waits), whose handler
// must stay. An input
// that still reaches a window past the watch (during such a yield) is seen
// as GTK hands it to a widget: it counts as activity, and when the lock is
// due it asks for the lock, though it can no longer be held back.
//
// GUI thread only.
#ifndef TULMORA_APPSERVICES_LOCK_TOOLKIT_INPUT_WATCH_H
#define TULMORA_APPSERVICES_LOCK_TOOLKIT_INPUT_WATCH_H

#include <functional>

// The note of one input: activity is true for the inputs that count as the
// user's activity (all the watch passes on to it). False drops the input.
using ToolkitInputNote = std::function<bool(bool activity)>;

// Starts the watch with the note of owner (replacing an earlier one).
void StartToolkitInputWatch(const void* owner, ToolkitInputNote note);
// Stops it when owner's note is the one in use: GTK dispatches on its own
// again.
void StopToolkitInputWatch(const void* owner);
// Puts the watch in front of GTK's dispatch again when something else took
// its place (see above). Nothing when the watch is not started.
void KeepToolkitInputWatch();
// True while the watch is started.
bool ToolkitInputWatchStarted();
// True while the watch drops a gesture that began after the lock time (some
// of its keys or buttons are still down).
bool ToolkitGestureDropped();

#endif  // TULMORA_APPSERVICES_LOCK_TOOLKIT_INPUT_WATCH_H
