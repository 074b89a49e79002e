// The record commands of the main window that change records without a
// record dialog: Cut Cell (18), Paste Cell (20), Undo (23), Redo (24) and
// Delete Record (28), and the labels of the Undo and Redo menu items.
//
// Each works on the active document (GetActiveDocument, which makes its key
// the current key) and goes through the record change pattern
// (RecordChangeScope: one crash-safe save with its undo step and access
// event per change). A command that asks a question or lets events run
// holds its document (CommandHold), so Lock, automatic lock and closing the
// tab wait for it. A record command started while another one is still
// running (from an event the first one let through) does nothing.
//
// Deleting a selection deletes the records whose title cells are selected
// and shown (rows the filter hides are never deleted), inside one crash-safe
// save and one undo action ("Delete the selected items"): one Undo brings
// them all back.
#ifndef TULMORA_DOCUMENT_COMMANDS_RECORD_COMMANDS_H
#define TULMORA_DOCUMENT_COMMANDS_RECORD_COMMANDS_H

#include <wx/string.h>

class CryptDBDocument;
class wxWindow;

// Cut Cell: the current cell's text goes to the clipboard and the cell is
// emptied in the record (not for the title column).
void CutCellCommand();
// Paste Cell: the clipboard's text goes into the current cell of a stored
// record, or, in the title column of an empty row, becomes a new record
// with that title. An empty row's other columns are refused as a grid edit
// there is.
void PasteCellCommand();
// Delete Record: the selected rows' records, else the current row's record,
// after a question whose box is parented to parent.
void DeleteRecordCommand(wxWindow* parent);
// Deletes the stored record titled title in its own change (crash-safe
// save, undo step, access event "delete-record"), then its grid row when the
// grid shows it. 1 deleted; 0 not found ("Could not find item: " in the
// status window); -1 the save did not commit (reported; the grid was loaded
// again). The Display Records dialog's Delete.
int DeleteRecordTitled(CryptDBDocument* document, const wxString& title);

// Undo (redo 0) or Redo (redo 1) of the document's last record change; the
// grid is loaded again afterwards. A step whose save fails stays where it
// was in the undo history. Nothing without a document with an open
// database, nor while its history has a group of steps open (a change that
// is still running collects its steps there).
void UndoOrRedo(CryptDBDocument* document, int redo);

// The Undo and Redo menu items for the main window's active child (never
// changes the current key or document): enabled when the document there has
// a step to undo (redo) and no group of steps open, and the label "Undo" / "Redo", then, when enabled,
// a blank and the step's description, then "\tCtrl-Z" / "\tCtrl-Y".
struct UndoMenuState {
  bool enabled = false;
  wxString label;
};
UndoMenuState UndoMenuFor(const wxWindow* active_child, int redo);

// True while one of the commands above runs.
bool RecordCommandRunning();

#endif  // TULMORA_DOCUMENT_COMMANDS_RECORD_COMMANDS_H
