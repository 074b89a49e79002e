/*
 * Turns GTK's recent-files setting off for this process and reports success only when the setting
 * reads back as off; other toolkits need nothing.
 */
#include "app/recent_files_off.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

bool KeepFilesOutOfDesktopRecentList() {
#ifdef __WXGTK__
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  g_object_set(G_OBJECT(settings), "gtk-recent-files-enabled", FALSE, nullptr);
  gboolean enabled = TRUE;
  // The setting is read back because the set call reports nothing.
  g_object_get(G_OBJECT(settings), "gtk-recent-files-enabled", &enabled, nullptr);
  return enabled == FALSE;
#else
  return true;
#endif
}
