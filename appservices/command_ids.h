// The ids of the main window's commands, timers and windows.
//
// Menu items, tool bar tools and accelerators share one id space: a tool or
// an accelerator with the id of a menu item runs that item's command. The
// main window's command table binds them; a lower layer that wants a command
// run (a dialog button that prints, the details pane's "Copy as command...")
// posts a wxEVT_MENU event with the id to the main window instead of calling
// up into it.
#ifndef TULMORA_APPSERVICES_COMMAND_IDS_H
#define TULMORA_APPSERVICES_COMMAND_IDS_H

enum CommandId : int {
  // File
  kCmdExit = 1,
  kCmdBackupDatabase = 3,
  kCmdTestDatabase = 5,
  kCmdExportCsv = 6,
  kCmdImportCsv = 7,
  kCmdMergeDatabase = 8,
  kCmdNewDatabase = 9,
  kCmdOpenDatabase = 10,
  kCmdViewDatabaseStats = 11,
  kCmdRebuildDatabase = 12,
  kCmdRebuildDatabaseConfig = 13,
  kCmdCreateCsvTemplate = 16,
  kCmdPrint = 36,
  kCmdPrinterSetup = 37,
  kCmdPageSetup = 38,
  kCmdPrintPreview = 39,
  kCmdUpgradeDatabaseFormat = 96,
  kCmdLock = 132,

  // Edit
  kCmdCutCell = 18,
  kCmdCopyCell = 19,
  kCmdPasteCell = 20,
  kCmdPreferences = 21,
  kCmdUndo = 23,
  kCmdRedo = 24,
  kCmdClearClipboard = 126,
  kCmdSearchRecords = 136,

  // Records
  kCmdAddRecord = 26,
  kCmdEditRecord = 27,
  kCmdDeleteRecord = 28,
  kCmdDisplayRecords = 29,
  kCmdFind = 30,
  kCmdCopyUsername = 133,
  kCmdCopyPassword = 134,
  kCmdOpenWebsiteLink = 135,

  // View
  kCmdClearStatusWindow = 55,
  kCmdViewRowLabels = 56,
  kCmdViewColumnLabels = 57,
  kCmdToolbar = 61,
  kCmdViewStatusWindow = 63,
  kCmdCloseStatusWindow = 64,
  kCmdAutoSizeCells = 71,
  kCmdDisableAutoSize = 72,
  kCmdToggleCellOverflow = 73,
  kCmdGridLabelBackgroundColour = 74,
  kCmdGridLabelFont = 75,
  kCmdGridLabelTextColour = 76,
  kCmdToggleGridLines = 77,
  kCmdGridLineColour = 78,
  kCmdGridBackgroundColour = 79,
  kCmdGridTextColour = 80,
  kCmdGridTextFont = 81,
  kCmdHyperlinkTextColour = 82,
  kCmdHyperlinkTextFont = 83,
  kCmdToggleSkipLines = 84,
  kCmdSkipLineColour = 85,
  kCmdShowPasswords = 94,
  kCmdDetailsPane = 137,

  // Users
  kCmdAddUser = 123,
  kCmdRemoveUser = 124,
  kCmdListUsers = 125,

  // Security
  kCmdAccessLog = 127,
  kCmdInFileAccessLog = 128,
  kCmdSelfDestructSettings = 129,
  kCmdShowAccessLog = 130,
  kCmdVerifyAccessLog = 131,

  // Tools
  kCmdCommandBuilder = 138,
  kCmdGeneratePassword = 139,

  // Help
  kCmdAbout = 90,
  kCmdOnlineHelp = 91,

  // Not a menu item: a change made in the grid itself (a cell edited, a
  // column label renamed, a column resized, the grid filled again from its
  // title label). The command rules decide it as they decide the menu
  // commands (appservices/command_gate.h).
  kCmdGridChange = 150,
};

// Timers of the main window; their events carry these ids (the clipboard
// clear timer, 92, is kClipboardTimerId of main_window_services.h).
constexpr int kAutoLockTimerId = 93;
constexpr int kMacTimerId = 95;
constexpr int kStatusTimerId = 142;

// Windows.
constexpr int kMainFrameId = 724;
constexpr int kToolBarId = 450;

#endif  // TULMORA_APPSERVICES_COMMAND_IDS_H
