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

class wxWindow;

enum class CommandRule {
  kAlways,          // no update-UI row
  kDatabaseOpen,    // Add Record, Lock, Print: a document is active
  kRecordSelected,  // Edit, Delete, Copy Username, Copy Password, Open
                    // Website Link: the active document has a selected row
  kUndo,            // the active document has a step to undo
  kRedo,            // the active document has a step to redo
};

// The rule of a command id.
CommandRule RuleOf(int id);

// True when the command may run now, with active_child the main window's
// active document window (or null). Installs no key and changes no current
// document: the update-UI handlers call this while commands run.
bool CommandEnabled(int id, const wxWindow* active_child);

#endif  // TULMORA_APP_COMMAND_RULES_H
