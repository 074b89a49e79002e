#include "appservices/file_chooser.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace {

#ifdef __WXGTK__

// The first chooser widget inside the widget (the toolkit's internal
// children included), or null.
GtkWidget* FindChooserWidget(GtkWidget* widget) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    GtkWidget* found = nullptr;
  } search;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = FindChooserWidget(child);
      },
      &search);
  return search.found;
}

// Adds a reference to every text entry inside the widget to the list.
void HoldEntries(GtkWidget* widget, gpointer list) {
  if (GTK_IS_ENTRY(widget)) {
    auto* entries = static_cast<GSList**>(list);
    *entries = g_slist_prepend(*entries, g_object_ref(widget));
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), HoldEntries, list);
}

void ReleaseEntries(gpointer list) {
  g_slist_free_full(static_cast<GSList*>(list), g_object_unref);
}

// The dialog's "destroy", before the dialog destroys its children: the
// chooser widget leaves the dialog and is held by whatever still holds it.
void SetChooserApart(GtkWidget* dialog, gpointer) {
  GtkWidget* chooser = FindChooserWidget(dialog);
  if (chooser == nullptr) return;
  GtkWidget* holder = gtk_widget_get_parent(chooser);
  if (holder == nullptr || !GTK_IS_CONTAINER(holder)) return;
  g_object_ref(chooser);
  // A dialog with a header bar puts the chooser's name field there, and
  // the chooser keeps using it: the header bar's entries live as long as
  // the chooser does.
  if (GTK_IS_DIALOG(dialog)) {
    if (GtkWidget* header = gtk_dialog_get_header_bar(GTK_DIALOG(dialog))) {
      GSList* entries = nullptr;
      HoldEntries(header, &entries);
      if (entries != nullptr) {
        g_object_set_data_full(G_OBJECT(chooser), "tulmora-dialog-entries", entries,
                               ReleaseEntries);
      }
    }
  }
  // What the chooser still tells its dialog would reach a freed dialog.
  g_signal_handlers_disconnect_matched(chooser, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       dialog);
  gtk_container_remove(GTK_CONTAINER(holder), chooser);
  // The dialog's own reference goes as it is destroyed; with it the last
  // one, unless a query still holds the chooser.
  g_object_unref(chooser);
}

#endif  // __WXGTK__

// Takes the toolkit chooser of the dialog out of it as the dialog is
// destroyed. Nothing for a dialog that holds no chooser widget.
void KeepChooserApartFromItsDialog(wxDialog& dialog) {
#ifdef __WXGTK__
  GtkWidget* widget = dialog.m_widget;
  if (widget == nullptr || FindChooserWidget(widget) == nullptr) return;
  g_signal_connect(widget, "destroy", G_CALLBACK(SetChooserApart), nullptr);
#else
  (void)dialog;
#endif
}

}  // namespace

FileChooser::FileChooser(wxWindow* parent, const wxString& message, const wxString& folder,
                         const wxString& file, const wxString& wildcard, long style)
    : wxFileDialog(parent, message, folder, file, wildcard, style) {
  KeepChooserApartFromItsDialog(*this);
}

FolderChooser::FolderChooser(wxWindow* parent, const wxString& message, const wxString& folder,
                             long style, const wxPoint& position, const wxSize& size,
                             const wxString& name)
    : wxDirDialog(parent, message, folder, style, position, size, name) {
  KeepChooserApartFromItsDialog(*this);
}
