/*
 * Gives the documents read and write access to the application settings through free functions.
 * Each one goes through Settings(), which uses the installed AppSettings object when
 * TheAppSettings() returns one, and otherwise a process-wide fallback object made on first use.
 */
#include "document/document_settings.h"

#include "securedb/format/db_definition.h"

namespace {

// The values used while no settings object is installed.
AppSettings& Fallback() {
  static AppSettings* settings = new AppSettings;  // lives until the process ends
  return *settings;
}

AppSettings& Settings() {
  AppSettings* settings = TheAppSettings();
  // Checked on every call, so a settings object installed later takes effect at once.
  return settings != nullptr ? *settings : Fallback();
}

}  // namespace

int ShowDetailsPaneSetting() { return Settings().ShowDetailsPane; }
// Any nonzero value is stored as 1; for example, 5 is stored as 1.
void SetShowDetailsPaneSetting(int on) { Settings().ShowDetailsPane = on ? 1 : 0; }
int DetailsPaneWidthDIP() { return Settings().DetailsPaneWidthDIP; }
void SetDetailsPaneWidthDIP(int width) { Settings().DetailsPaneWidthDIP = width; }
int ClipboardClearSeconds() {
  const int seconds = Settings().ClipboardClearSeconds;
  // A negative stored value reads as 0; for example, -5 gives 0.
  return seconds < 0 ? 0 : seconds;
}
void SetClipboardClearSeconds(int seconds) { Settings().ClipboardClearSeconds = seconds < 0 ? 0 : seconds; }
int ShowPasswordsSetting() { return Settings().show_passwords; }
void SetShowPasswordsSetting(int on) { Settings().show_passwords = on ? 1 : 0; }
DBDefinition& ApplicationDefinition() { return *Settings().definition; }

wxColour CustomColour(int index) {
  // An index outside 0 to kCustomColourCount - 1 gives a default-constructed wxColour, and a set
  // with such an index is ignored.
  if (index < 0 || index >= kCustomColourCount) return wxColour();
  return Settings().custom_colours[index];
}

void SetCustomColour(int index, const wxColour& colour) {
  if (index >= 0 && index < kCustomColourCount) Settings().custom_colours[index] = colour;
}

UString ConfigurationFilePath() { return Settings().config_path; }
OpenDocumentList& TheOpenDocumentList() { return Settings().open_documents; }
