// Command 138, "Command Builder...": from the Tools menu (integer 0) and from
// a record's details pane, "Copy as command..." (integer 1). The main window
// binds the command to RunCommandBuilderCommand:
//
//   Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
//     RunCommandBuilderCommand(this, e.GetInt() == 1); }, kCommandBuilderCommand);
#ifndef TULMORA_CMDBUILDER_COMMAND_BUILDER_COMMAND_H
#define TULMORA_CMDBUILDER_COMMAND_BUILDER_COMMAND_H

#include <string>

#include "cmdbuilder/command_builder_context.h"

class CryptDBDocument;
class wxWindow;

// The context for a document (or none): its database's data file path when
// it has an open database, the title in the first grid column of its selected
// record row (for the selected record only), the data files of every open
// document, the settings and the recent files. The method and user of the
// most recent unlock attempt are passed in (empty: "password").
CommandBuilderContext CommandBuilderContextFor(CryptDBDocument* document, bool forSelectedRecord,
                                               const std::string& lastUnlockMethod = std::string(),
                                               const std::string& lastUnlockUser = std::string());

// Opens the Command Builder over frame, preset from the main window's active
// document (GetActiveDocument; none is fine) and from the unlock that opened
// that document (its method and user), and destroys it when it closes.
void RunCommandBuilderCommand(wxWindow* frame, bool forSelectedRecord);

#endif  // TULMORA_CMDBUILDER_COMMAND_BUILDER_COMMAND_H
