// The application settings that the documents read and write, taken from
// the application's settings object (AppSettings) while one is installed;
// before that (and in tests without one) the defaults apply.
//   ShowDetailsPane        1: the details pane is shown
//   DetailsPaneWidthDIP    340; the pane's width in DIP
//   ClipboardClearSeconds  30; 0 keeps copies on the clipboard
//   show passwords         0 at start; never stored; the grid's password
//                          renderer reads it on every draw
//   the application's definition: the default field labels
//   the sixteen custom colours of the colour dialog
//   the configuration file
#ifndef TULMORA_DOCUMENT_DOCUMENT_SETTINGS_H
#define TULMORA_DOCUMENT_DOCUMENT_SETTINGS_H

#include <wx/colour.h>

#include "appservices/app_settings.h"
#include "storage/ustring.h"

class DBDefinition;

int ShowDetailsPaneSetting();
void SetShowDetailsPaneSetting(int on);
int DetailsPaneWidthDIP();
void SetDetailsPaneWidthDIP(int width);
// The clear time in seconds, never negative.
int ClipboardClearSeconds();
void SetClipboardClearSeconds(int seconds);
int ShowPasswordsSetting();
void SetShowPasswordsSetting(int on);
// The application's own definition (default labels "Title" .. "Notes").
DBDefinition& ApplicationDefinition();
// The sixteen custom colours (index 0 to 15).
wxColour CustomColour(int index);
void SetCustomColour(int index, const wxColour& colour);
// The program's configuration file (empty: none is written).
UString ConfigurationFilePath();
// The open documents.
OpenDocumentList& TheOpenDocumentList();

#endif  // TULMORA_DOCUMENT_DOCUMENT_SETTINGS_H
