// The "Grid Appearance" commands of the View menu: each changes one display
// setting of the active document's database (settings record), applies it
// to the grid at once and writes the settings record back into the
// database file. A failed write leaves the change on screen and in memory
// and puts the command's message in the status window.
//
// The main window's handlers call these; the colour and font commands show
// their dialog first (RunGridColourCommand, RunGridFontCommand), the
// Apply... functions do the rest and are what tests drive directly.
#ifndef TULMORA_DOCUMENT_GRID_GRID_DISPLAY_COMMANDS_H
#define TULMORA_DOCUMENT_GRID_GRID_DISPLAY_COMMANDS_H

#include <wx/colour.h>
#include <wx/font.h>

class CryptDBDocument;
class wxColourData;
class wxWindow;

// Command ids of the Grid Appearance submenu.
enum GridDisplayCommand {
  kViewRowLabelsCommand = 56,
  kViewColumnLabelsCommand = 57,
  kAutoSizeCellsCommand = 71,
  kDisableAutoSizeCommand = 72,
  kToggleCellOverflowCommand = 73,
  kGridLabelBackgroundColourCommand = 74,
  kGridLabelFontCommand = 75,
  kGridLabelTextColourCommand = 76,
  kToggleGridLinesCommand = 77,
  kGridLineColourCommand = 78,
  kGridBackgroundColourCommand = 79,
  kGridTextColourCommand = 80,
  kGridTextFontCommand = 81,
  kHyperlinkTextColourCommand = 82,
  kHyperlinkTextFontCommand = 83,
  kToggleSkipLinesCommand = 84,
  kSkipLineColourCommand = 85,
};

// Runs a switch command (56, 57, 71, 72, 73, 77, 84) on the active
// document. 1 when it ran, 0 without an active document (after "No
// database is currently open\n").
int RunGridSwitchCommand(int command);
// The colour commands: the colour dialog (parent), then ApplyGridColour and
// SaveCustomColours. 0 when cancelled or without a document.
int RunGridColourCommand(int command, wxWindow* parent);
int ApplyGridColour(CryptDBDocument* document, int command, const wxColour& colour);
// The font commands: the font dialog, then ApplyGridFont.
int RunGridFontCommand(int command, wxWindow* parent);
int ApplyGridFont(CryptDBDocument* document, int command, const wxFont& font);
// Copies the dialog's sixteen custom colours into the settings and writes
// them to the configuration file ("custom_colors" n "_red" / "_green" /
// "_blue"). 1.
int SaveCustomColours(const wxColourData& data);

#endif  // TULMORA_DOCUMENT_GRID_GRID_DISPLAY_COMMANDS_H
