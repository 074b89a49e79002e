// What a long data exchange operation (CSV export, import, template) needs
// of the windows around it: the status window, the event monitor, the event
// loop, message boxes and, for the import, the question about a title that
// exists, the record grid and the access log.
//
// The operations themselves are plain code over the secure core; the window
// layer implements these hosts over the main window's status window and event
// monitor (output/window/window_exchange_host.h), the tests with recorders.
//
// Every text is 8-bit UTF-8. Status and monitor lines are given without their
// line end; the host adds "\n".
#ifndef TULMORA_OUTPUT_EXCHANGE_EXCHANGE_HOST_H
#define TULMORA_OUTPUT_EXCHANGE_EXCHANGE_HOST_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "securedb/format/record.h"
#include "storage/ustring.h"

class ExchangeHost {
 public:
  virtual ~ExchangeHost() = default;

  // One line of the status window.
  virtual void StatusLine(const UString& line) = 0;
  // Several lines at once, in order (a long operation writes its per-record
  // lines in batches).
  virtual void StatusLines(const UString* lines, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) StatusLine(lines[i]);
  }
  // Field 0 of the main window's status bar (a blank clears it).
  virtual void StatusBarText(const UString& text) { (void)text; }

  // The event monitor: gauge to 0 and text cleared (visibility unchanged);
  // the gauge's range and value; show it; one line of its text; reset and
  // hide it.
  virtual void MonitorReset() = 0;
  virtual void MonitorSetRange(int range) = 0;
  virtual void MonitorSetValue(int value) = 0;
  virtual void MonitorShow() = 0;
  virtual void MonitorLine(const UString& line) = 0;
  virtual void MonitorLines(const UString* lines, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) MonitorLine(lines[i]);
  }
  virtual void MonitorResetAndHide() = 0;

  // Lets pending events run once (menus, the monitor's Close button, the
  // main window's timers).
  virtual void RunPendingEvents() = 0;
  // A monotonic clock in milliseconds: an operation that lets events run on
  // a time basis reads it (tests give their own).
  virtual std::int64_t ClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // The operation ended normally: the completion lines that follow stay
  // readable for the closing pause (one second) before the monitor is reset
  // and hidden. A host may wait here or close the monitor on a timer at the
  // next MonitorResetAndHide.
  virtual void PauseBeforeClosing() = 0;
  // A modal message box ("Program Message").
  virtual void ShowMessage(const UString& text) = 0;

  // True once the operation must end early because its database is going
  // away (the document is closing, the program locks or ends). Asked after
  // every RunPendingEvents and every question; an import or a merge is then
  // undone whole.
  virtual bool StopRequested() { return false; }
};

// Answers to a title that already exists, in the order the question lists
// them; kImportAnswerCancel when the question was closed without a choice.
enum ImportAnswer {
  kImportAnswerCancel = -1,
  kImportAnswerUpdate = 0,     // "Update this entry"
  kImportAnswerSkip = 1,       // "Skip this entry"
  kImportAnswerUpdateAll = 2,  // "Update all entries without prompting"
  kImportAnswerQuit = 3,       // "Quit this import"
};

class ImportHost : public ExchangeHost {
 public:
  // Asks what to do with a row whose title is already stored (message title
  // + " entry already exists.\nSelect your choice and click on OK", caption
  // "Importing Objects", the four answers, the first preselected).
  virtual int AskDuplicate(const UString& title) = 0;
  // Logs the access event "import" of the database, with an empty record
  // name, success, and the detail (added + " added, " + updated +
  // " updated").
  virtual void LogImport(const UString& detail) = 0;

  // The record grid: no repaint between the two batch calls (the end
  // repaints it); a new record's row inserted at its index position; a
  // changed record's row refilled. The record's cells open with the current
  // key.
  virtual void GridBeginBatch() {}
  virtual void GridEndBatch() {}
  virtual void GridInsertRecord(const InfoHog<DBString>& record) { (void)record; }
  virtual void GridFillRecord(const InfoHog<DBString>& record) { (void)record; }
  // Fills the grid anew from the database (after many changes at once).
  virtual void GridReload() {}
};

#endif  // TULMORA_OUTPUT_EXCHANGE_EXCHANGE_HOST_H
