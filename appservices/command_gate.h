// Asking the main window's command rules from below the main window.
//
// The rules of when each command may run live with the main window
// (app/command_rules.h). A command that starts from a lower layer and not
// from a menu, tool or shortcut (a cell editor opening, a double click in
// the grid, a click on a grid label, a button of a record dialog) asks them
// here before it does anything, so that one place decides for every path.
// The main window registers its rules when it is built; without them every
// command is allowed.
#ifndef TULMORA_APPSERVICES_COMMAND_GATE_H
#define TULMORA_APPSERVICES_COMMAND_GATE_H

#include <functional>

class wxWindow;

// The rules: whether command id may run now on document (a document window;
// null: the main window's active one).
using CommandGate = std::function<bool(int id, const wxWindow* document)>;
// What to tell the user of a command refused now, or an empty text.
using CommandRefusal = std::function<void(int id, const wxWindow* document)>;

// Registers the rules and the refusal (null unregisters them).
void SetCommandGate(CommandGate gate, CommandRefusal refusal);

// True when command id may run now on document.
bool CommandAllowed(int id, const wxWindow* document = nullptr);
// The same; when it may not, the user is told why (the main window's status
// bar) and false is returned.
bool MayRunCommand(int id, const wxWindow* document = nullptr);

#endif  // TULMORA_APPSERVICES_COMMAND_GATE_H
