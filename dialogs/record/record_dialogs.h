// The Add Record and Edit Record dialogs of the program: built once under
// the main window, reached by the Add (26) and Edit (27) commands and by the
// document windows' hooks (a double click on the grid), and emptied when
// their document closes or the databases are locked.
#ifndef TULMORA_DIALOGS_RECORD_RECORD_DIALOGS_H
#define TULMORA_DIALOGS_RECORD_RECORD_DIALOGS_H

class AddPanel;
class ChangePanel;
class wxWindow;

// Builds the two dialogs hidden under main_window (they live as long as it
// does) and sets the document windows' hooks: open_add_record,
// open_edit_record, and document_closed (chained to the hook already set),
// which empties a dialog whose document closes.
void CreateRecordEditDialogs(wxWindow* main_window);

// The dialogs, or null when not built (or destroyed with their window).
AddPanel* TheAddPanel();
ChangePanel* TheChangePanel();

// Command 26: the Add Record dialog for the active document (which must be
// writable).
void OpenAddRecordCommand();
// Command 27: the Edit Record dialog on the grid's current record of the
// active document (at least one record, write access).
void OpenEditRecordCommand();

// Lock and automatic lock: both dialogs emptied and closed, no text left.
void EmptyRecordEditDialogs();

#endif  // TULMORA_DIALOGS_RECORD_RECORD_DIALOGS_H
