#include "appservices/busy_cursor.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <wx/utils.h>

namespace {

int g_depth = 0;

// The display the toolkit talks to, when it is an X display.
GdkDisplay* XDisplayOfToolkit() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return display;
}

// Runs a cursor change of the toolkit with its X errors trapped: a window
// that went meanwhile makes the change do nothing instead of ending the
// program. The trap is popped without waiting; errors that come later for
// these requests are still dropped.
template <typename Change>
void Trapped(Change change) {
  GdkDisplay* display = XDisplayOfToolkit();
  if (display != nullptr) gdk_x11_display_error_trap_push(display);
  change();
  if (display != nullptr) {
    gdk_display_flush(display);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
}

XErrorHandler g_toolkit_handler = nullptr;
int g_input_extension_opcode = -1;
int g_dropped = 0;

// XIChangeCursor, the request GDK sets a pointer's cursor with.
constexpr int kXIChangeCursor = 42;

// The core protocol has no request of its own for a cursor: XDefineCursor
// and XUndefineCursor send a ChangeWindowAttributes that sets only the
// cursor, a request that also sets a window's every other attribute. The
// last such cursor changes are noted (their request's serial number and
// window) as they are sent (see XDefineCursor below), so that only their
// errors are told apart. The toolkit makes its X requests on the main
// thread.
struct CoreCursorChange {
  const Display* display = nullptr;
  unsigned long serial = 0;
  XID window = 0;
};
constexpr int kNotedChanges = 256;
CoreCursorChange g_core_changes[kNotedChanges];
int g_next_change = 0;

void NoteCoreCursorChange(Display* display, Window window) {
  g_core_changes[g_next_change] = {display, NextRequest(display), window};
  g_next_change = (g_next_change + 1) % kNotedChanges;
}

bool IsCoreCursorChange(const Display* display, const XErrorEvent* error) {
  for (const CoreCursorChange& change : g_core_changes) {
    if (change.display == display && change.serial == error->serial && change.window == error->resourceid) {
      return true;
    }
  }
  return false;
}

int FilterXError(Display* display, XErrorEvent* error) {
  const bool cursor_request =
      (g_input_extension_opcode > 0 && error->request_code == g_input_extension_opcode &&
       error->minor_code == kXIChangeCursor) ||
      (error->request_code == X_ChangeWindowAttributes && IsCoreCursorChange(display, error));
  if (error->error_code == BadWindow && cursor_request) {
    ++g_dropped;
    return 0;
  }
  return g_toolkit_handler != nullptr ? g_toolkit_handler(display, error) : 0;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The core cursor changes of every library of the process (GDK sets a
// cursor with them where the X server has no input extension) come here
// first, as the program's own definitions come before the X library's;
// each is noted, then sent by the X library.
extern "C" __attribute__((visibility("default"))) int XDefineCursor(Display* display, Window window,
                                                                    Cursor cursor) {
  using Function = int (*)(Display*, Window, Cursor);
  static const Function next = Next<Function>("XDefineCursor");
  if (next == nullptr) return 0;
  NoteCoreCursorChange(display, window);
  return next(display, window, cursor);
}

extern "C" __attribute__((visibility("default"))) int XUndefineCursor(Display* display, Window window) {
  using Function = int (*)(Display*, Window);
  static const Function next = Next<Function>("XUndefineCursor");
  if (next == nullptr) return 0;
  NoteCoreCursorChange(display, window);
  return next(display, window);
}

BusyCursor::BusyCursor() {
  // Begun and ended here, in the order of the objects; the toolkit's own
  // count keeps nested ones to one cursor.
  ++g_depth;
  Trapped([] { wxBeginBusyCursor(); });
}

BusyCursor::~BusyCursor() {
  --g_depth;
  Trapped([] { wxEndBusyCursor(); });
}

bool IsBusyCursorShown() { return g_depth > 0; }

void IgnoreCursorChangesOnGoneWindows() {
  GdkDisplay* display = XDisplayOfToolkit();
  if (display == nullptr || g_toolkit_handler != nullptr) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event = 0;
  int error = 0;
  if (!XQueryExtension(xdisplay, "XInputExtension", &g_input_extension_opcode, &event, &error)) {
    g_input_extension_opcode = -1;
  }
  g_toolkit_handler = XSetErrorHandler(FilterXError);
}

int DroppedCursorErrorCount() { return g_dropped; }
