// When each command of the main window may run.
//
// One rule per command decides both what its menu item and tool show (the
// update-UI handlers) and whether its keyboard shortcut runs at the moment
// it is pressed (MainFrame::OnCharHook). A shortcut never goes by the state
// its menu item was last given: the toolkit refreshes a menu's items only
// when that menu opens, so after New Database or Add Record an unopened
// menu still holds the state of the time before.
//
// Commands without a rule are always enabled.
#ifndef TULMORA_APP_COMMAND_RULES_H
#define TULMORA_APP_COMMAND_RULES_H

#include <vector>

class wxWindow;

enum class CommandRule {
  kAlways,          // no update-UI row
  kDatabaseOpen,    // Add Record, Lock, Print: a document is active
  kRecordSelected,  // Edit, Delete, Copy Username, Copy Password, Open
                    // Website Link: the active document has a selected row
  kUndo,            // the active document has a step to undo
  kRedo,            // the active document has a step to redo
  kOtherDocument,   // next and previous document (accelerators only): more
                    // than one document is open
};

// The ids the main window reserved at run time for its two document-
// switching accelerators (they take the rule kOtherDocument).
void SetDocumentSwitchCommands(int next_id, int previous_id);

// The menu and tool commands that have a rule other than kAlways.
const std::vector<int>& RuledCommands();

// The rule of a command id.
CommandRule RuleOf(int id);

// True when the command may run now, with active_child the main window's
// active document window (or null). Installs no key and changes no current
// document: the update-UI handlers call this while commands run.
bool CommandEnabled(int id, const wxWindow* active_child);

#endif  // TULMORA_APP_COMMAND_RULES_H
