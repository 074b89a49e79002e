// A pass over a database's files (the integrity check on opening, an index
// rebuild, a kept copy) run on the GUI thread for a document: it shows its
// progress, can be stopped, and leaves the window answering.
//
// The pass is handed Callback() (a PassProgress, storage/pass_progress.h)
// and calls it often. At most every kPassYieldSeconds of work the call lets
// pending events run (wxYield), so that the window answers, timers fire and
// Lock, automatic lock, Exit or closing the document window can be asked.
// A fast pass thus yields rarely or never and stays as fast as before.
//
// From its first yield the pass makes the document busy (long_operation.h,
// so no command reaches its database meanwhile) and holds it (CommandHold,
// so a close waits for it). A pass that runs before its document exists
// (the unlock's check of an interrupted save) is made for no document: it
// holds and makes busy only itself then, so that Lock, the automatic lock
// and Exit (which wait for every hold) wait for it and stop it, while the
// close of some document window neither waits nor stops it. The event monitor shows the pass (heading,
// gauge in thousandths of the total) only once it has run kPassShowSeconds,
// or earlier when what it did so far says it will take that long: a short
// pass looks exactly as it did.
//
// After each yield the pass is told to stop (the callback answers false)
// when a close waits for the document (ClosePending) or the document window
// is gone. Stopped() then tells so, and StoppedText says it in the
// program's words; the caller undoes what the pass was for and calls
// TellStopped.
#ifndef TULMORA_DOCUMENT_OPEN_FILE_PASS_PROGRESS_H
#define TULMORA_DOCUMENT_OPEN_FILE_PASS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/string.h>

#include "document/window/open_documents.h"
#include "storage/pass_progress.h"
#include "storage/ustring.h"

class CryptDBDocument;
class CommandHold;
class EventMonitorProgress;
class LongOperationScope;

// The event monitor's heading and completion line of each pass.
inline constexpr char kCheckingDatabaseHeading[] = "Checking the database file...";
inline constexpr char kCheckingDatabaseDone[] = "Database check complete";
inline constexpr char kRebuildingIndexHeading[] = "Rebuilding the index file...";
inline constexpr char kRebuildingIndexDone[] = "Index rebuild complete";
inline constexpr char kCheckingJournalHeading[] = "Checking the journal of an interrupted save...";
inline constexpr char kCheckingJournalDone[] = "Journal check complete";

// Work between two yields, and the time after which the monitor shows.
inline constexpr double kPassYieldSeconds = 0.05;
inline constexpr double kPassShowSeconds = 1.0;
// What the estimate of a pass's whole time needs before it is trusted.
inline constexpr double kPassEstimateAfterSeconds = 0.1;
// The gauge's range while a pass shows.
inline constexpr long kPassGaugeRange = 1000;

// Whether pending events run now: kPassYieldSeconds of work since the last
// yield (or since the pass began).
bool PassYieldDue(double seconds_since_yield);
// Whether the event monitor shows the pass now: it has run kPassShowSeconds,
// or, once it has run kPassEstimateAfterSeconds, its pace says the whole
// (total) takes kPassShowSeconds or more.
bool PassShowDue(double elapsed_seconds, std::int64_t done, std::int64_t total);
// The gauge's value for done of total (0..kPassGaugeRange).
long PassGaugeValue(std::int64_t done, std::int64_t total);
// "The <what> of <path> was stopped <by>. <what_stays>", by told by the
// close that waited (closer, as PendingCloseName gives it: "lock" and the
// automatic lock's "auto-lock" say "by the lock", "exit" "because the
// program was closed", anything else "because the database was closed").
UString PassStoppedText(const char* what, const UString& path, const char* closer,
                        const char* what_stays);
// What stays after a stopped opening, and after a stopped index rebuild.
inline constexpr char kOpeningStoppedStays[] =
    "The database was not opened and its files were not changed.";
inline constexpr char kRebuildStoppedStays[] = "The old index is unchanged.";
// After an opening stopped while it made a missing index again.
inline constexpr char kIndexBuildStoppedStays[] =
    "The database was not opened, and its index is made again when it is next opened.";

class FilePassProgress {
 public:
  // heading: the event monitor's first line ("Checking the database
  // file..."); busy_name: what the document is busy with (a static text).
  // document may be null (see above).
  FilePassProgress(CryptDBDocument* document, const wxString& heading, const char* busy_name);
  // Ends the monitor (as Abort) when it still shows, then the busy state
  // and the hold.
  ~FilePassProgress();
  FilePassProgress(const FilePassProgress&) = delete;
  FilePassProgress& operator=(const FilePassProgress&) = delete;

  // What the pass is given; valid while this object lives.
  const PassProgress& Callback() const { return callback_; }
  // True once the callback answered false.
  bool Stopped() const { return stopped_; }
  // The close that stopped the pass (PendingCloseName's answer), empty
  // when the document window went without one.
  const std::string& StoppedBy() const { return stopped_by_; }
  // True while the event monitor shows the pass.
  bool Shown() const { return shown_; }
  // True while the document window still exists.
  bool DocumentOpen() const { return watch_.Get() != nullptr; }
  // A normal end: the completion line and the monitor's closing pause
  // when it showed; nothing otherwise.
  void Finish(const wxString& completion);
  // Writes text to the status window as a note, after the close that
  // stopped the pass has run (it was asked first; a lock clears the
  // window).
  static void TellStopped(const UString& text);

 private:
  bool Tell(std::int64_t done, std::int64_t total);

  DocumentWatch watch_;
  bool for_document_;
  const void* hold_id_;
  wxString heading_;
  const char* busy_name_;
  PassProgress callback_;
  std::unique_ptr<CommandHold> hold_;
  std::unique_ptr<LongOperationScope> busy_;
  std::unique_ptr<EventMonitorProgress> monitor_;
  bool started_ = false;
  bool shown_ = false;
  bool stopped_ = false;
  std::string stopped_by_;
  std::chrono::steady_clock::time_point begun_;
  std::chrono::steady_clock::time_point last_yield_;
};

#endif  // TULMORA_DOCUMENT_OPEN_FILE_PASS_PROGRESS_H
