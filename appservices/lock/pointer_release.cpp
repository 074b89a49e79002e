#include "appservices/lock/pointer_release.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#include <functional>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace {

#ifdef __WXGTK__

// Calls visit for the window and every window below it.
void ForEachWindow(wxWindow* window, const std::function<void(wxWindow*)>& visit) {
  visit(window);
  for (wxWindow* child : window->GetChildren()) ForEachWindow(child, visit);
}

// Every pressed-scroll-bar window of the program: wxWidgets marks the
// window whose scroll bar took a button press until the release comes.
template <typename Visit>
void ForEachPressedScrollBar(Visit visit) {
  for (wxWindow* top : wxTopLevelWindows) {
    ForEachWindow(top, [&visit](wxWindow* window) {
      if (!window->m_mouseButtonDown) return;
      for (GtkRange* bar : window->m_scrollBar) {
        if (bar != nullptr) visit(window, bar);
      }
    });
  }
}

// A button release for the scroll bar, as the toolkit delivers one: its
// handlers end the thumb drag and lift the block on other windows' events.
void SendButtonRelease(GtkRange* bar) {
  GtkWidget* widget = GTK_WIDGET(bar);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  guint button = 1;
  if (pointer != nullptr) {
    GdkModifierType state = static_cast<GdkModifierType>(0);
    gdk_device_get_state(pointer, window, nullptr, &state);
    if ((state & GDK_BUTTON2_MASK) != 0) button = 2;
    if ((state & GDK_BUTTON3_MASK) != 0) button = 3;
  }
  GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
  release->button.window = GDK_WINDOW(g_object_ref(window));
  release->button.send_event = TRUE;
  release->button.time = GDK_CURRENT_TIME;
  release->button.button = button;
  release->button.state = static_cast<guint>(GDK_BUTTON1_MASK << (button - 1));
  if (pointer != nullptr) {
    gdk_event_set_device(release, pointer);
    gdk_event_set_source_device(release, pointer);
  }
  gtk_widget_event(widget, release);
  gdk_event_free(release);
}

#endif  // __WXGTK__

}  // namespace

void ReleasePointer() {
#ifdef __WXGTK__
  // The capture: released as the toolkit releases a capture taken away, so
  // that every window that held it (the stack of captures) hears that it
  // lost it and cancels its drag.
  if (wxWindow* capture = wxWindow::GetCapture()) capture->GTKReleaseMouseAndNotify();
  // Grabs the toolkit holds for widgets of ordinary windows; a modal
  // dialog's grab is its modality and stays.
  for (int i = 0; i < 64; ++i) {
    GtkWidget* grab = gtk_grab_get_current();
    if (grab == nullptr) break;
    GtkWidget* top = gtk_widget_get_toplevel(grab);
    if (GTK_IS_WINDOW(top) && gtk_window_get_modal(GTK_WINDOW(top))) break;
    gtk_grab_remove(grab);
  }
  // Scroll bars whose thumb is still held.
  ForEachPressedScrollBar([](wxWindow*, GtkRange* bar) { SendButtonRelease(bar); });
#endif
}

bool PointerHeld() {
#ifdef __WXGTK__
  if (wxWindow::GetCapture() != nullptr) return true;
  bool pressed = false;
  ForEachPressedScrollBar([&pressed](wxWindow*, GtkRange*) { pressed = true; });
  return pressed;
#else
  return false;
#endif
}
