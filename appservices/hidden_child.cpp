/*
 * On GTK, toggles whether a child is drawn and mapped while keeping it shown; elsewhere it does
 * nothing.
 */
#include "appservices/hidden_child.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

void SetChildDrawn(wxWindow* window, bool drawn) {
  if (window == nullptr) return;
#ifdef __WXGTK__
  GtkWidget* widget = window->m_widget;
  if (widget == nullptr) return;
  if (drawn) {
    gtk_widget_set_child_visible(widget, TRUE);
  } else {
    gtk_widget_set_child_visible(widget, FALSE);
    // Shown, so moving it raises no warning.
    gtk_widget_show(widget);
  }
#else
  (void)drawn;
#endif
}
