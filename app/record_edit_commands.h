// The main window's Add Record (26) and Edit Record (27) commands: the two
// dialogs are built with the main window and reused.
#ifndef TULMORA_APP_RECORD_EDIT_COMMANDS_H
#define TULMORA_APP_RECORD_EDIT_COMMANDS_H

class wxFrame;

// Builds the Add Record and Edit Record dialogs under frame, registers the
// document windows' hooks that open them, and binds commands 26 and 27.
void BindRecordEditCommands(wxFrame* frame);

#endif  // TULMORA_APP_RECORD_EDIT_COMMANDS_H
