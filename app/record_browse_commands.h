// The main window's commands that browse records one at a time: Display
// Records (29), Find (30) and Search Records (136), with the Display Records
// and Find Records dialogs they open.
#ifndef TULMORA_APP_RECORD_BROWSE_COMMANDS_H
#define TULMORA_APP_RECORD_BROWSE_COMMANDS_H

class DisplayPanel;
class FindPanel;
class wxFrame;

// Builds the two dialogs hidden under frame (they live as long as it does),
// binds the three commands on it, sets the document windows' hooks (a
// record change in the grid or the closing of a document closes Display
// Records and empties it; closing a document empties Find Records' text; a
// record saved in Edit Record shows in Display Records), and gives Display
// Records' Export... and Print... the CSV export and the print options.
void BindRecordBrowseCommands(wxFrame* frame);

// The dialogs of the most recent main window, or null.
DisplayPanel* TheDisplayPanel();
FindPanel* TheFindPanel();

#endif  // TULMORA_APP_RECORD_BROWSE_COMMANDS_H
