// Keeps the program's files out of the desktop's list of recently used
// files: GTK's file chooser adds every file chosen in it (plain-text CSV
// exports, backups, key files) to ~/.local/share/recently-used.xbel, which
// any program of the user can read. At start the toolkit's setting
// "gtk-recent-files-enabled" is turned off for this process, so that no
// chooser of the program records anything there.
#ifndef TULMORA_APP_RECENT_FILES_OFF_H
#define TULMORA_APP_RECENT_FILES_OFF_H

// Turns the toolkit's recent-files list off for the process (after the
// toolkit has started). True when the setting took.
bool KeepFilesOutOfDesktopRecentList();

#endif  // TULMORA_APP_RECENT_FILES_OFF_H
