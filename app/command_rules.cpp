#include "app/command_rules.h"

#include "appservices/command_ids.h"
#include "appservices/open_documents.h"
#include "document/commands/record_commands.h"

namespace {

// Reserved ids are negative; 0 is no command.
int g_next_document = 0;
int g_previous_document = 0;

}  // namespace

void SetDocumentSwitchCommands(int next_id, int previous_id) {
  g_next_document = next_id;
  g_previous_document = previous_id;
}

const std::vector<int>& RuledCommands() {
  static const std::vector<int> ids = {kCmdAddRecord,       kCmdLock,         kCmdPrint,
                                       kCmdEditRecord,      kCmdDeleteRecord, kCmdCopyUsername,
                                       kCmdCopyPassword,    kCmdOpenWebsiteLink,
                                       kCmdUndo,            kCmdRedo};
  return ids;
}

CommandRule RuleOf(int id) {
  if (id != 0 && (id == g_next_document || id == g_previous_document)) {
    return CommandRule::kOtherDocument;
  }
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
    case CommandRule::kDatabaseOpen:
      return GetOpenDocuments().Find(active_child) != nullptr;
    case CommandRule::kRecordSelected:
      return GetOpenDocuments().HasSelectedRow(active_child);
    case CommandRule::kUndo:
      return UndoMenuFor(active_child, 0).enabled;
    case CommandRule::kRedo:
      return UndoMenuFor(active_child, 1).enabled;
    case CommandRule::kOtherDocument:
      return GetOpenDocuments().Count() > 1;
  }
  return true;
}
