/*
 * On GTK, finds the toolkit scrolled window that is a wx window's own handle and turns its overlay
 * scrolling off, or reads it; elsewhere both functions do nothing and HasOverlayScrollbars gives
 * false.
 */
#include "appservices/steady_scrollbars.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#ifdef __WXGTK__
namespace {

// The toolkit's scrolled window of a wx window that has scrollbars (its
// outer widget), or nullptr.
GtkScrolledWindow* ScrolledWindowOf(const wxWindow* window) {
  if (window == nullptr) return nullptr;
  GtkWidget* widget = window->GetHandle();
  // Only a handle that is itself a scrolled window counts, so a nullptr window or handle gives
  // nullptr.
  return widget != nullptr && GTK_IS_SCROLLED_WINDOW(widget) ? GTK_SCROLLED_WINDOW(widget)
                                                             : nullptr;
}

}  // namespace

void UseSteadyScrollbars(wxWindow* window) {
  if (GtkScrolledWindow* scrolled = ScrolledWindowOf(window)) {
    gtk_scrolled_window_set_overlay_scrolling(scrolled, FALSE);
  }
}

bool HasOverlayScrollbars(const wxWindow* window) {
  GtkScrolledWindow* scrolled = ScrolledWindowOf(window);
  return scrolled != nullptr && gtk_scrolled_window_get_overlay_scrolling(scrolled);
}

#else

void UseSteadyScrollbars(wxWindow*) {}
bool HasOverlayScrollbars(const wxWindow*) { return false; }

#endif
