// EventMonitorProgress: the one way a long operation (loading a grid, CSV
// export and import, merge, backup copy) reports its progress in the event
// monitor (StatusPanel), following these steps on the GUI thread:
//
//   EventMonitorProgress progress;              // the main window's monitor
//   progress.Start("Exporting database...", n);  // reset, range n, show, heading
//   for (i = 1..n) { work; progress.Step(i, line); }  // gauge, line, wxYield
//   progress.Finish("Export complete");          // completion line, "Closing
//                                                // event monitor...", reset
//                                                // and hide after the closing
//                                                // pause (a timer: the window
//                                                // answers input meanwhile)
//   or, on a failure that ends it early: report it, then progress.Abort().
//
// Loading a grid starts without the reset (Start(..., false)). Operations
// that write a progress line only once per tenth of the records ask
// TenthDue. The summary line (the count of records done) goes to the status
// window, not here.
//
// The monitor is looked up when the object is made and held weakly: when
// there is no main window, or the monitor is destroyed while the operation
// yields, the steps still yield but show nothing. While the operation runs
// (from Start to Finish, Abort or the object's end) it holds its document
// with a CommandHold (command_hold.h), so Lock, automatic lock and Exit wait
// for it instead of freeing the document under it, and makes it busy
// (long_operation.h), so its commands wait too; after a Step the
// operation may ask ClosePending() and stop early.
#ifndef TULMORA_APPSERVICES_EVENT_MONITOR_PROGRESS_H
#define TULMORA_APPSERVICES_EVENT_MONITOR_PROGRESS_H

#include <memory>

#include <wx/string.h>
#include <wx/weakref.h>

#include "appservices/command_hold.h"
#include "appservices/long_operation.h"
#include "appservices/status_panel.h"

// The last two lines of every normal end.
constexpr char kClosingEventMonitorLine[] = "Closing event monitor...";
// What a grid load is while its document is busy.
constexpr char kLoadingRecordsOperation[] = "Loading the records";

class EventMonitorProgress {
 public:
  // The registered main window's event monitor (none without one). The
  // document the operation works on is held from Start on (null: every
  // document). busy_name is what the operation is while its document is
  // busy (long_operation.h; a static text).
  explicit EventMonitorProgress(const void* document = nullptr,
                                const char* busy_name = kLoadingRecordsOperation);
  // The given monitor (may be null).
  EventMonitorProgress(StatusPanel* panel, const void* document,
                       const char* busy_name = kLoadingRecordsOperation);
  // Ends the hold; the monitor is left as it is.
  ~EventMonitorProgress();
  EventMonitorProgress(const EventMonitorProgress&) = delete;
  EventMonitorProgress& operator=(const EventMonitorProgress&) = delete;

  // Steps 1 to 4: end a closing pause still pending from an earlier
  // operation, reset the monitor (unless reset is false), set the gauge
  // range to total (records the operation will visit), show it and append
  // the heading line.
  void Start(const wxString& heading, long total, bool reset = true);
  // Appends one line (nothing for an empty text).
  void Line(const wxString& text);
  // Step 5, after each record: gauge value done (limited to the range),
  // the line when it is not empty, then let pending events run (wxYield).
  void Step(long done, const wxString& line = wxString());
  // Step 6: append the completion line and "Closing event monitor...";
  // the monitor is reset and hidden after its closing pause of one second
  // (StatusPanel::CloseAfterPause), while the program goes on. The hold
  // ends now.
  void Finish(const wxString& completion);
  // Step 7, a failure that ends the operation early: reset and hide.
  void Abort();

  // True for the records after which a once-per-tenth progress line is
  // written: every max(total / 10, 1)-th record and the last one.
  static bool TenthDue(long done, long total);

  // The monitor in use, or null.
  StatusPanel* Panel() const { return panel_.get(); }
  // True while a close (Lock, automatic lock, Exit) waits for this
  // operation's document.
  bool ClosePending() const { return hold_ && hold_->ClosePending(); }

 private:
  wxWeakRef<StatusPanel> panel_;
  const void* document_;
  const char* busy_name_;
  std::unique_ptr<CommandHold> hold_;
  // The document is busy from Start on (long_operation.h).
  std::unique_ptr<LongOperationScope> busy_;
  int range_ = 0;
};

#endif  // TULMORA_APPSERVICES_EVENT_MONITOR_PROGRESS_H
