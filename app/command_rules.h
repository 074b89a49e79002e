// When each command of the main window may run.
//
// One rule per command decides both what its menu item and tool show (the
// update-UI handlers) and whether its keyboard shortcut runs at the moment
// it is pressed (MainFrame::OnCharHook). A shortcut never goes by the state
// its menu item was last given: the toolkit refreshes a menu's items only
// when that menu opens, so after New Database or Add Record an unopened
// menu still holds the state of the time before.
//
// Long operations. While an operation that lets events run works on a
// document (appservices/long_operation.h), every command that reads or
// changes that document's database is fenced off: it is refused on every
// path (menu, tool, shortcut, the grid's keys and cell editors, double
// clicks, the details pane, the record dialogs) and shows disabled. The
// fence is decided here, from the document's busy state, and nowhere else:
// the main window refuses fenced command events before any handler sees
// them (MainFrame::ProcessEvent), and the lower layers ask through
// appservices/command_gate.h. The commands that start a long operation of
// their own, and those that act on every document (Preferences, Show
// passwords, the details pane switch), wait while any document is busy.
// What stays: Lock, Exit, New and Open Database, the status window, the
// tool bar switch, Clear Clipboard, Search Records (the search box), the
// password generator, help and About.
//
// Commands without a rule or a fence are always enabled.
#ifndef TULMORA_APP_COMMAND_RULES_H
#define TULMORA_APP_COMMAND_RULES_H

#include <string>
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

enum class CommandFence {
  kNone,      // runs while long operations run
  kDocument,  // not while a long operation works on the active document
  kProgram,   // not while a long operation works on any document
};

// The ids the main window reserved at run time for its two document-
// switching accelerators (they take the rule kOtherDocument).
void SetDocumentSwitchCommands(int next_id, int previous_id);

// The menu and tool commands that have a rule other than kAlways or a
// fence: the main window keeps their items and tools as the rules say.
const std::vector<int>& RuledCommands();

// The rule and the fence of a command id.
CommandRule RuleOf(int id);
CommandFence FenceOf(int id);

// True when the command may run now, with active_child the main window's
// active document window (or null). Installs no key and changes no current
// document: the update-UI handlers call this while commands run.
bool CommandEnabled(int id, const wxWindow* active_child);

// True when a long operation fences the command off now (then
// CommandEnabled is false too).
bool CommandFenced(int id, const wxWindow* active_child);
// What the main window's status bar says of a command fenced off now: the
// operation that runs and that the command waits for it.
std::string FencedCommandText(int id, const wxWindow* active_child);

#endif  // TULMORA_APP_COMMAND_RULES_H
