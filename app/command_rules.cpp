#include "app/command_rules.h"

#include "appservices/command_ids.h"
#include "appservices/open_documents.h"
#include "document/commands/record_commands.h"

CommandRule RuleOf(int id) {
  switch (id) {
    case kCmdAddRecord:
    case kCmdLock:
    case kCmdPrint:
      return CommandRule::kDatabaseOpen;
    case kCmdEditRecord:
    case kCmdDeleteRecord:
    case kCmdCopyUsername:
    case kCmdCopyPassword:
    case kCmdOpenWebsiteLink:
      return CommandRule::kRecordSelected;
    case kCmdUndo:
      return CommandRule::kUndo;
    case kCmdRedo:
      return CommandRule::kRedo;
    default:
      return CommandRule::kAlways;
  }
}

bool CommandEnabled(int id, const wxWindow* active_child) {
  switch (RuleOf(id)) {
    case CommandRule::kAlways:
      return true;
    case CommandRule::kDatabaseOpen: {
      DocumentStatus status;
      return GetOpenDocuments().Describe(active_child, &status);
    }
    case CommandRule::kRecordSelected:
      return GetOpenDocuments().HasSelectedRow(active_child);
    case CommandRule::kUndo:
      return UndoMenuFor(active_child, 0).enabled;
    case CommandRule::kRedo:
      return UndoMenuFor(active_child, 1).enabled;
  }
  return true;
}
