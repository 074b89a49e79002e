/*
 * Builds the record dialogs under the frame before binding the Add Record and Edit Record menu
 * commands that open them.
 */
#include "app/record_edit_commands.h"

#include <wx/frame.h>

#include "appservices/command_ids.h"
#include "dialogs/record/record_dialogs.h"

void BindRecordEditCommands(wxFrame* frame) {
  CreateRecordEditDialogs(frame);
  frame->Bind(wxEVT_MENU, [](wxCommandEvent&) { OpenAddRecordCommand(); }, kCmdAddRecord);
  frame->Bind(wxEVT_MENU, [](wxCommandEvent&) { OpenEditRecordCommand(); }, kCmdEditRecord);
}
