// Writing settings into the settings file, and telling the user when that
// fails.
//
// A setting the user changed that cannot be written would come back with
// its old value at the next start; so every write of the settings file is
// checked, and a failure is said: "The settings could not be saved: " and
// the reason (the disk is full, the file system is read-only, no
// permission; io_cause.h), with the file's path. The file itself is left
// as it was (gx_config.h). The setting keeps its new value for the rest of
// the session.
#ifndef TULMORA_APPSERVICES_SETTINGS_SAVE_H
#define TULMORA_APPSERVICES_SETTINGS_SAVE_H

#include <string>

#include "storage/ustring.h"

// "The settings could not be saved: " + the cause of system_error (or "the
// file could not be read or written" when there is none) + " (" + path +
// ")".
UString SettingsNotSavedText(int system_error, const UString& path);

// Tells the user that a settings file could not be written: an "ERROR: "
// line in the status window and a ProgramMessage box with
// SettingsNotSavedText (a lock asked meanwhile waits for the box).
void TellSettingsNotSaved(int system_error, const UString& path);

// Writes several settings into one settings file (the program's, or the one
// given) and tells the user once, when the batch ends, if any write failed:
// an "ERROR: " line in the status window and a ProgramMessage box. Every
// write is tried even after one failed.
class SettingsWrite {
 public:
  SettingsWrite();
  explicit SettingsWrite(const UString& path);
  // Ends the batch (Finish).
  ~SettingsWrite();
  SettingsWrite(const SettingsWrite&) = delete;
  SettingsWrite& operator=(const SettingsWrite&) = delete;

  // 1 when written, 0 when not (told at the end).
  int Set(const char* name, const char* value);
  int SetInt(const char* name, int value);
  // Tells a failure, once; true when every write so far succeeded.
  bool Finish();
  bool Failed() const { return failed_; }

 private:
  UString path_;
  bool failed_ = false;
  bool told_ = false;
  int system_error_ = 0;
};

// One setting in the program's settings file, told at once on failure.
// 1 when written; 0 when not, or when there is no settings file.
int SaveSetting(const char* name, const char* value);

#endif  // TULMORA_APPSERVICES_SETTINGS_SAVE_H
