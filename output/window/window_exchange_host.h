// The host of the CSV commands in the running program: status lines go to
// the main window's status window, progress to its event monitor, messages
// to ProgramMessage boxes, and the duplicate question is asked in a window.
// While it lives it holds its document (CommandHold), so that Lock, the
// automatic lock and Exit wait for the operation (an import asked to make
// way stops after the row in hand and is undone whole), and makes it busy
// (LongOperationScope), so that no command reads or changes its database
// meanwhile.
//
// The grid and the access log are reached through the hooks the document
// fills in.
#ifndef TULMORA_OUTPUT_WINDOW_WINDOW_EXCHANGE_HOST_H
#define TULMORA_OUTPUT_WINDOW_WINDOW_EXCHANGE_HOST_H

#include <functional>

#include <wx/weakref.h>

#include "appservices/command_hold.h"
#include "appservices/long_operation.h"
#include "appservices/status_panel.h"
#include "output/exchange/exchange_host.h"

class wxWindow;

// What an import does to the document besides its database.
struct ImportDocumentHooks {
  std::function<void()> grid_begin_batch;
  std::function<void()> grid_end_batch;  // ends the batch and repaints
  std::function<void(const InfoHog<DBString>&)> grid_insert_row;
  std::function<void(const InfoHog<DBString>&)> grid_fill_row;
  // Fills the grid anew from the database.
  std::function<void()> grid_reload;
  // Logs the access event "import" (success, empty record name, the detail).
  std::function<void(const UString& detail)> log_import;
  // Logs the access event "merge" (success, empty record name, no detail).
  std::function<void()> log_merge;
};

class WindowExchangeHost : public ImportHost {
 public:
  // parent: the window the question and message boxes belong to; document:
  // the document window the operation works on; operation: what it is, for
  // the refusal of a command meanwhile ("The import"; a static text).
  WindowExchangeHost(wxWindow* parent, const void* document,
                     ImportDocumentHooks hooks = ImportDocumentHooks(),
                     const char* operation = "The data exchange");
  ~WindowExchangeHost() override;

  void StatusLine(const UString& line) override;
  void StatusLines(const UString* lines, std::size_t n) override;
  void StatusBarText(const UString& text) override;
  void MonitorReset() override;
  void MonitorSetRange(int range) override;
  void MonitorSetValue(int value) override;
  void MonitorShow() override;
  void MonitorLine(const UString& line) override;
  void MonitorLines(const UString* lines, std::size_t n) override;
  void MonitorResetAndHide() override;
  void RunPendingEvents() override;
  void PauseBeforeClosing() override;
  void ShowMessage(const UString& text) override;
  bool StopRequested() override;

  int AskDuplicate(const UString& title) override;
  void LogImport(const UString& detail) override;
  void GridBeginBatch() override;
  void GridEndBatch() override;
  void GridInsertRecord(const InfoHog<DBString>& record) override;
  void GridFillRecord(const InfoHog<DBString>& record) override;
  void GridReload() override;

 private:
  wxWindow* parent_;
  CommandHold hold_;
  LongOperationScope busy_;
  wxWeakRef<StatusPanel> monitor_;
  ImportDocumentHooks hooks_;
  // Set by PauseBeforeClosing: the operation ended normally, and the next
  // MonitorResetAndHide closes the monitor after its closing pause instead
  // of holding the GUI thread for it.
  bool closing_ = false;
};

#endif  // TULMORA_OUTPUT_WINDOW_WINDOW_EXCHANGE_HOST_H
