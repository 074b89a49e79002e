/*
 * Turns a failed settings write into one message and shows it, and batches writes so a batch tells
 * its failure only once. SettingsWrite tries every Set against its path, keeps the first failure's
 * system error and sets failed_. Finish shows the message only the first time it meets a failure,
 * marked by told_. The destructor calls Finish, so a batch never finished by hand is still told.
 */
#include "appservices/settings_save.h"

#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/config_file.h"
#include "appservices/main_window_services.h"
#include "storage/io_cause.h"
#include "storage/program_message.h"

namespace {

// Empty when no settings object is installed, so a default SettingsWrite then writes nothing.
UString ProgramSettingsPath() {
  const AppSettings* settings = TheAppSettings();
  return settings != nullptr ? settings->config_path : UString();
}

}  // namespace

UString SettingsNotSavedText(int system_error, const UString& path) {
  UString text("The settings could not be saved: ");
  if (system_error != 0) {
    text << gxIoCauseText(system_error).c_str();
  } else {
    text << "the file could not be read or written";
  }
  text << " (" << path << ")";
  return text;
}

void TellSettingsNotSaved(int system_error, const UString& path) {
  const UString text = SettingsNotSavedText(system_error, path);
  StatusOut() << "ERROR: " << text << "\n";
  // The box lets events run: a lock asked meanwhile waits until it is
  // answered.
  CommandHold hold;
  ProgramMessage(nullptr, text.c_str(), " ", " ");
}

SettingsWrite::SettingsWrite() : path_(ProgramSettingsPath()) {}

SettingsWrite::SettingsWrite(const UString& path) : path_(path) {}

SettingsWrite::~SettingsWrite() { Finish(); }

int SettingsWrite::Set(const char* name, const char* value) {
  // No settings file (none was found or made at start): nothing to keep.
  if (path_.IsEmpty()) return 0;
  int system_error = 0;
  if (SetConfigValue(path_, name, value, &system_error) == 1) return 1;
  // Only the first cause is kept: a full disk followed by a refused permission reports the full
  // disk.
  if (!failed_) system_error_ = system_error;
  failed_ = true;
  return 0;
}

int SettingsWrite::SetInt(const char* name, int value) {
  return Set(name, std::to_string(value).c_str());
}

bool SettingsWrite::Finish() {
  if (!failed_ || told_) return !failed_;
  told_ = true;
  TellSettingsNotSaved(system_error_, path_);
  return false;
}

int SaveSetting(const char* name, const char* value) {
  SettingsWrite write;
  const int set = write.Set(name, value);
  write.Finish();
  return set;
}
