// LoadAppSettings: makes the process-wide settings object at start-up, the
// per-user folders and the configuration file.
//
// In this order:
//   0. Before anything changes the working folder: the value of TLMR_CFG
//      (when set) and the first command-line argument are made absolute
//      against the folder the program was started in.
//   1. A new settings object with its defaults becomes the process-wide one.
//   2. The per-user folder .tulmora in the home folder (UserHomeFolder) is
//      made (mode 0700) when missing.
//      When it cannot be made (no rights, a path of 1,024 bytes or more),
//      the home folder the GUI library reports takes its place.
//   3. The documents, data and logs folders are its subfolders "docs",
//      "data" and "logs", each made when missing; one that cannot be made is
//      the per-user folder itself.
//   4. The per-user folder becomes the working folder.
//   5. The configuration file is "tulmora.ini" in the per-user folder, or
//      the file TLMR_CFG names.
//   6. The file is read and its keys applied (config_file.h). When no file
//      exists at that name, the commented default file is written (mode
//      0600) and the defaults stand (nothing in a missing folder); when it
//      cannot be written otherwise, config_problem says so ("The settings
//      could not be saved: ", the cause and the file; settings_save.h). When a file exists but cannot be read (no read
//      permission, a folder, a file gxConfig refuses), it is left exactly as
//      it is, the defaults stand, and config_problem tells why, for the main
//      window to report.
//   7. The first command-line argument, when there is one, names the
//      documents folder: taken when it exists or can be made, else the
//      documents folder stays. It wins over DocumentDirectory.
// No failure stops the start-up.
#ifndef TULMORA_APPSERVICES_SETTINGS_LOADER_H
#define TULMORA_APPSERVICES_SETTINGS_LOADER_H

#include "storage/ustring.h"

class AppSettings;

// The user's home folder: $HOME, or when HOME is unset or empty the home
// folder the password database gives the process's user (getpwuid); empty
// when neither gives one.
UString UserHomeFolder();

// The per-user folder's name under the home folder, and its subfolders.
constexpr char kUserFolderName[] = ".tulmora";
constexpr char kDocumentsFolderName[] = "docs";
constexpr char kDataFolderName[] = "data";
constexpr char kLogsFolderName[] = "logs";

// Loads the settings as described above and returns the process-wide
// object (never null). argv holds argc 8-bit UTF-8 texts, the program's
// name first.
AppSettings* LoadAppSettings(int argc, const char* const* argv);

#endif  // TULMORA_APPSERVICES_SETTINGS_LOADER_H
