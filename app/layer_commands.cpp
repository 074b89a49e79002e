/*
 * Routes the main window's menu commands for printing, data exchange, database maintenance,
 * clipboard, records, undo and grid appearance to the functions of the lower layers.
 * BindLayerCommands gives each listed id its own menu handler, which calls OnCommand with the
 * frame, that id and whether the event's integer is exactly 1. OnCommand checks the open database
 * as the command requires and hands over. Its first switch holds the commands with their own
 * checks; the second groups the grid switches, fonts and colours by the function that serves them.
 * Undo and Redo also get update handlers that set their enabled state and menu text.
 */
#include "app/layer_commands.h"

#include <wx/aui/aui.h>
#include <wx/aui/tabmdi.h>
#include <wx/frame.h>

#include "appservices/command_ids.h"
#include "appservices/main_window_services.h"
#include "app/command_rules.h"
#include "app/record_browse_commands.h"
#include "cmdbuilder/command_builder_command.h"
#include "document/clipboard/clipboard_commands.h"
#include "document/commands/record_commands.h"
#include "document/grid/grid_display_commands.h"
#include "document/open/database_file_commands.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/print/document_print.h"
#include "output/window/csv_document_commands.h"
#include "output/window/database_commands.h"
#include "storage/program_message.h"

namespace {

// Used only by Page Setup and Printer Setup, which need just an active document rather than
// passing CheckOpenDatabase.
constexpr char kNoDatabase[] = "No database is currently open\n";

// Runs work with what the data exchange commands need of the active
// document (GetActiveDocument also makes its key the current key).
template <class Work>
void WithActiveDocument(Work work) {
  CryptDBDocument* document = GetActiveDocument();
  // With no active document the work is skipped and nothing is reported to the user.
  if (document == nullptr) return;
  // The access lives on this stack frame only, so work must not keep the pointer it is given.
  CsvDocumentAccess access;
  FillCsvDocumentAccess(document, access);
  work(&access);
}

// for_selected_record matters only to the Command Builder; every other command ignores it.
void OnCommand(wxFrame* frame, int id, bool for_selected_record) {
  switch (id) {
    case kCmdPrint:
      // Each command passes its own pair of flags to CheckOpenDatabase; a false result ends the
      // command before any work starts.
      if (!CheckOpenDatabase(0, 0)) return;
      RunPrintOptions(frame);
      return;
    case kCmdPrintPreview:
      if (!CheckOpenDatabase(0, 0)) return;
      RunQuickPreview(frame);
      return;
    case kCmdPageSetup:
      if (GetActiveDocument() == nullptr) {
        ProgramMessage(frame, kNoDatabase);
        return;
      }
      // Page Setup opens the same print options dialog as Print, but only after the lighter
      // active-document check.
      RunPrintOptions(frame);
      return;
    case kCmdPrinterSetup:
      if (GetActiveDocument() == nullptr) {
        ProgramMessage(frame, kNoDatabase);
        return;
      }
      RunPrinterSetup(frame);
      return;
    case kCmdExportCsv:
      if (!CheckOpenDatabase(1, 0)) return;
      // The whole database, whatever a search of it found before.
      if (CryptDBDocument* document = GetActiveDocument()) document->display_list.Clear();
      ExportCsv(frame);
      return;
    case kCmdImportCsv:
      if (!CheckOpenDatabase(0, 1)) return;
      ImportCsv(frame);
      return;
    case kCmdBackupDatabase:
      if (!CheckOpenDatabase(1, 0)) return;
      // The frame is captured by value, so the lambda stays valid only for the duration of the
      // WithActiveDocument call that runs it.
      WithActiveDocument([frame](const CsvDocumentAccess* a) { RunDatabaseBackup(frame, a); });
      return;
    case kCmdMergeDatabase:
      if (!CheckOpenDatabase(0, 1)) return;
      WithActiveDocument([frame](const CsvDocumentAccess* a) { RunDatabaseMerge(frame, a); });
      return;
    case kCmdViewDatabaseStats:
      if (!CheckOpenDatabase(0, 0)) return;
      WithActiveDocument([](const CsvDocumentAccess* a) { ShowDatabaseStatistics(a); });
      return;
    case kCmdCreateCsvTemplate:
      CreateCsvTemplate(frame);
      return;
    case kCmdCommandBuilder:
      RunCommandBuilderCommand(frame, for_selected_record);
      return;
    case kCmdTestDatabase:
      if (!CheckOpenDatabase(1, 0)) return;
      CheckIndexFile();
      return;
    case kCmdRebuildDatabase:
      if (!CheckOpenDatabase(0, 1)) return;
      RebuildDatabaseIndex(frame);
      return;
    case kCmdRebuildDatabaseConfig:
      if (!CheckOpenDatabase(0, 1)) return;
      RebuildDatabaseConfig();
      return;
    case kCmdUpgradeDatabaseFormat:
      if (!CheckOpenDatabase(1, 1)) return;
      UpgradeDatabaseFormat(frame);
      return;
    case kCmdCopyCell:
      CopyCellCommand();
      return;
    case kCmdCopyUsername:
      CopyUsernameCommand();
      return;
    case kCmdCopyPassword:
      CopyPasswordCommand();
      return;
    case kCmdClearClipboard:
      ClearClipboardCommand();
      return;
    case kCmdCutCell:
      CutCellCommand();
      return;
    case kCmdPasteCell:
      PasteCellCommand();
      return;
    case kCmdDeleteRecord:
      DeleteRecordCommand(frame);
      return;
    case kCmdUndo:
      UndoOrRedo(GetActiveDocument(), 0);
      return;
    case kCmdRedo:
      // The second argument picks the direction: 0 takes a step back, 1 does it again.
      UndoOrRedo(GetActiveDocument(), 1);
      return;
    default:
      // Ids not handled above fall through to the grid commands; an id matched by neither switch
      // does nothing.
      break;
  }
  switch (id) {
    case kCmdViewRowLabels:
    case kCmdViewColumnLabels:
    case kCmdAutoSizeCells:
    case kCmdDisableAutoSize:
    case kCmdToggleCellOverflow:
    case kCmdToggleGridLines:
    case kCmdToggleSkipLines:
      RunGridSwitchCommand(id);
      return;
    case kCmdGridLabelFont:
    case kCmdGridTextFont:
    case kCmdHyperlinkTextFont:
      RunGridFontCommand(id, frame);
      return;
    case kCmdGridLabelBackgroundColour:
    case kCmdGridLabelTextColour:
    case kCmdGridLineColour:
    case kCmdGridBackgroundColour:
    case kCmdGridTextColour:
    case kCmdHyperlinkTextColour:
    case kCmdSkipLineColour:
      RunGridColourCommand(id, frame);
      return;
    default:
      return;
  }
}

}  // namespace

void BindLayerCommands(wxFrame* frame) {
  // Undo and Redo are bound here for their menu command and again below for their update handler.
  for (int id : {kCmdPrint, kCmdPrintPreview, kCmdPageSetup, kCmdPrinterSetup, kCmdExportCsv,
                 kCmdImportCsv, kCmdCreateCsvTemplate, kCmdBackupDatabase, kCmdMergeDatabase,
                 kCmdViewDatabaseStats, kCmdCommandBuilder, kCmdCopyCell, kCmdCopyUsername,
                 kCmdCopyPassword, kCmdClearClipboard, kCmdCutCell, kCmdPasteCell,
                 kCmdDeleteRecord, kCmdUndo, kCmdRedo, kCmdViewRowLabels, kCmdViewColumnLabels,
                 kCmdAutoSizeCells, kCmdDisableAutoSize, kCmdToggleCellOverflow,
                 kCmdToggleGridLines, kCmdToggleSkipLines, kCmdGridLabelFont, kCmdGridTextFont,
                 kCmdHyperlinkTextFont, kCmdGridLabelBackgroundColour, kCmdGridLabelTextColour,
                 kCmdGridLineColour, kCmdGridBackgroundColour, kCmdGridTextColour,
                 kCmdHyperlinkTextColour, kCmdSkipLineColour, kCmdTestDatabase,
                 kCmdRebuildDatabase, kCmdRebuildDatabaseConfig, kCmdUpgradeDatabaseFormat}) {
    // The id is captured per handler, so OnCommand gets the bound id rather than reading it from
    // the event.
    frame->Bind(
        wxEVT_MENU,
        [frame, id](wxCommandEvent& event) { OnCommand(frame, id, event.GetInt() == 1); }, id);
  }
  // Display Records, Find and Search Records, with their dialogs.
  BindRecordBrowseCommands(frame);
  // Undo and Redo name the step they take back or do again.
  for (int id : {kCmdUndo, kCmdRedo}) {
    frame->Bind(
        wxEVT_UPDATE_UI,
        [id](wxUpdateUIEvent& event) {
          // With no main window the active document is taken as null, and the command rule decides
          // from that.
          MainWindowServices* window = MainWindow();
          const wxWindow* active = window != nullptr ? window->ActiveChild() : nullptr;
          event.Enable(CommandEnabled(id, active));
          // The menu text names the step Undo or Redo would act on, using the redo flag for
          // kCmdRedo only.
          event.SetText(UndoMenuFor(active, id == kCmdRedo).label);
        },
        id);
  }
}
