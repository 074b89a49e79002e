/*
 * Gives each command id a rule (what must be open or selected) and a fence (which long operations
 * block it), both fixed switches over the ids. The two document-switching ids set at run time
 * override both switches. CommandEnabled tests the fence first, then the rule against the open
 * documents list and the undo state. FencedCommandText builds the status message from the same
 * fence test. RuledCommands filters a fixed id list through both switches once, on its first call.
 */
#include "app/command_rules.h"

#include "appservices/command_ids.h"
#include "appservices/long_operation.h"
#include "appservices/open_documents.h"
#include "document/commands/record_commands.h"

namespace {

// Reserved ids are negative; 0 is no command.
int g_next_document = 0;
// Both start at 0, and the tests below require a non-zero id, so no id takes kOtherDocument until
// SetDocumentSwitchCommands has run.
int g_previous_document = 0;

// The document (as the busy state knows it) of a document window.
const void* DocumentOf(const wxWindow* window) {
  // A null window gives null without asking the open documents list.
  return window != nullptr ? GetOpenDocuments().Find(window) : nullptr;
}

}  // namespace

void SetDocumentSwitchCommands(int next_id, int previous_id) {
  g_next_document = next_id;
  g_previous_document = previous_id;
}

const std::vector<int>& RuledCommands() {
  // Built once, on the first call, and kept. A later change of the switching ids does not rebuild
  // it.
  static const std::vector<int> ids = [] {
    // Every command of the menus and tools (command_ids.h).
    const int all[] = {
        kCmdExit, kCmdBackupDatabase, kCmdTestDatabase, kCmdExportCsv, kCmdImportCsv,
        kCmdMergeDatabase, kCmdNewDatabase, kCmdOpenDatabase, kCmdViewDatabaseStats,
        kCmdRebuildDatabase, kCmdRebuildDatabaseConfig, kCmdCreateCsvTemplate, kCmdPrint,
        kCmdPrinterSetup, kCmdPageSetup, kCmdPrintPreview, kCmdUpgradeDatabaseFormat, kCmdLock,
        kCmdCutCell, kCmdCopyCell, kCmdPasteCell, kCmdPreferences, kCmdUndo, kCmdRedo,
        kCmdClearClipboard, kCmdSearchRecords, kCmdAddRecord, kCmdEditRecord, kCmdDeleteRecord,
        kCmdDisplayRecords, kCmdFind, kCmdCopyUsername, kCmdCopyPassword, kCmdOpenWebsiteLink,
        kCmdClearStatusWindow, kCmdViewRowLabels, kCmdViewColumnLabels, kCmdToolbar,
        kCmdViewStatusWindow, kCmdCloseStatusWindow, kCmdAutoSizeCells, kCmdDisableAutoSize,
        kCmdToggleCellOverflow, kCmdGridLabelBackgroundColour, kCmdGridLabelFont,
        kCmdGridLabelTextColour, kCmdToggleGridLines, kCmdGridLineColour,
        kCmdGridBackgroundColour, kCmdGridTextColour, kCmdGridTextFont, kCmdHyperlinkTextColour,
        kCmdHyperlinkTextFont, kCmdToggleSkipLines, kCmdSkipLineColour, kCmdShowPasswords,
        kCmdDetailsPane, kCmdAddUser, kCmdRemoveUser, kCmdListUsers, kCmdAccessLog,
        kCmdInFileAccessLog, kCmdSelfDestructSettings, kCmdShowAccessLog, kCmdVerifyAccessLog,
        kCmdCommandBuilder, kCmdGeneratePassword, kCmdAbout, kCmdOnlineHelp,
    };
    std::vector<int> ruled;
    for (int id : all) {
      // Example: kCmdExit is kAlways with kNone and is left out. kCmdPrint is kDatabaseOpen with
      // kProgram and is kept. kCmdCutCell is kept for its kDocument fence alone.
      if (RuleOf(id) != CommandRule::kAlways || FenceOf(id) != CommandFence::kNone) {
        ruled.push_back(id);
      }
    }
    return ruled;
  }();
  return ids;
}

CommandRule RuleOf(int id) {
  // Tested before the switch, so a run-time id takes kOtherDocument even if it equals one of the
  // listed constants.
  if (id != 0 && (id == g_next_document || id == g_previous_document)) {
    return CommandRule::kOtherDocument;
  }
  switch (id) {
    case kCmdAddRecord:
    case kCmdLock:
    case kCmdPrint:
    case kCmdGridChange:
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

CommandFence FenceOf(int id) {
  // The switching accelerators never wait for a long operation, whatever the switch below says of
  // their id.
  if (id != 0 && (id == g_next_document || id == g_previous_document)) return CommandFence::kNone;
  switch (id) {
    // They start a long operation of their own (one runs at a time), or act
    // on every document.
    case kCmdImportCsv:
    case kCmdExportCsv:
    case kCmdCreateCsvTemplate:
    case kCmdBackupDatabase:
    case kCmdMergeDatabase:
    case kCmdPrint:
    case kCmdPrintPreview:
    case kCmdPageSetup:
    case kCmdPrinterSetup:
    case kCmdPreferences:
    case kCmdShowPasswords:
    case kCmdDetailsPane:
    case kCmdAccessLog:
      return CommandFence::kProgram;
    // They read or change the active document's database, its grid or its
    // settings.
    case kCmdTestDatabase:
    case kCmdViewDatabaseStats:
    case kCmdRebuildDatabase:
    case kCmdRebuildDatabaseConfig:
    case kCmdUpgradeDatabaseFormat:
    case kCmdCutCell:
    case kCmdCopyCell:
    case kCmdPasteCell:
    case kCmdUndo:
    case kCmdRedo:
    case kCmdAddRecord:
    case kCmdEditRecord:
    case kCmdDeleteRecord:
    case kCmdDisplayRecords:
    case kCmdFind:
    case kCmdCopyUsername:
    case kCmdCopyPassword:
    case kCmdOpenWebsiteLink:
    case kCmdViewRowLabels:
    case kCmdViewColumnLabels:
    case kCmdAutoSizeCells:
    case kCmdDisableAutoSize:
    case kCmdToggleCellOverflow:
    case kCmdGridLabelBackgroundColour:
    case kCmdGridLabelFont:
    case kCmdGridLabelTextColour:
    case kCmdToggleGridLines:
    case kCmdGridLineColour:
    case kCmdGridBackgroundColour:
    case kCmdGridTextColour:
    case kCmdGridTextFont:
    case kCmdHyperlinkTextColour:
    case kCmdHyperlinkTextFont:
    case kCmdToggleSkipLines:
    case kCmdSkipLineColour:
    case kCmdAddUser:
    case kCmdRemoveUser:
    case kCmdListUsers:
    case kCmdInFileAccessLog:
    case kCmdSelfDestructSettings:
    case kCmdShowAccessLog:
    case kCmdVerifyAccessLog:
    case kCmdCommandBuilder:
    case kCmdGridChange:
      return CommandFence::kDocument;
    default:
      return CommandFence::kNone;
  }
}

bool CommandFenced(int id, const wxWindow* active_child) {
  switch (FenceOf(id)) {
    case CommandFence::kNone:
      return false;
    case CommandFence::kProgram:
      // Null stands for any document here, as the kProgram fence needs.
      return DocumentBusy(nullptr);
    case CommandFence::kDocument: {
      const void* document = DocumentOf(active_child);
      // With no active document window this fence does not hold, and the rule alone decides.
      return document != nullptr && DocumentBusy(document);
    }
  }
  return false;
}

std::string FencedCommandText(int id, const wxWindow* active_child) {
  if (!CommandFenced(id, active_child)) return std::string();
  const void* document = DocumentOf(active_child);
  // Prefers the name of the operation on the active document and falls back to the program-wide
  // one. A null or empty name gives "A long operation is running: wait until it has ended".
  const char* name = document != nullptr ? BusyOperationName(document) : nullptr;
  if (name == nullptr) name = BusyOperationName(nullptr);
  std::string text = name != nullptr && *name != '\0' ? name : "A long operation";
  text += " is running: wait until it has ended";
  return text;
}

bool CommandEnabled(int id, const wxWindow* active_child) {
  // The fence is tested first, so a fenced command is disabled whatever its rule says.
  if (CommandFenced(id, active_child)) return false;
  switch (RuleOf(id)) {
    case CommandRule::kAlways:
      return true;
    case CommandRule::kDatabaseOpen:
      return GetOpenDocuments().Find(active_child) != nullptr;
    case CommandRule::kRecordSelected:
      return GetOpenDocuments().HasSelectedRow(active_child);
    case CommandRule::kUndo:
      // The second argument picks undo (0) or redo (1); only the enabled flag of the result is
      // used.
      return UndoMenuFor(active_child, 0).enabled;
    case CommandRule::kRedo:
      return UndoMenuFor(active_child, 1).enabled;
    case CommandRule::kOtherDocument:
      return GetOpenDocuments().Count() > 1;
  }
  return true;
}
