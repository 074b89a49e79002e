#include "appservices/busy_cursor.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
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

int FilterXError(Display* display, XErrorEvent* error) {
  const bool cursor_request =
      (g_input_extension_opcode > 0 && error->request_code == g_input_extension_opcode &&
       error->minor_code == kXIChangeCursor) ||
      error->request_code == X_ChangeWindowAttributes;
  if (error->error_code == BadWindow && cursor_request) {
    ++g_dropped;
    return 0;
  }
  return g_toolkit_handler != nullptr ? g_toolkit_handler(display, error) : 0;
}

}  // namespace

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
