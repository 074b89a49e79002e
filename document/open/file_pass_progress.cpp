/*
 * Tell is the callback the pass calls. Its first call only starts the clocks. After that it does
 * nothing until kPassYieldSeconds have passed since the last yield. Then it takes the hold and the
 * busy state, opens the event monitor once PassShowDue says so, and either steps the gauge or runs
 * wxYield. It answers false, for good, when the document window is gone or a close waits. The free
 * functions hold the timing, gauge and stopped-text rules. The destructor and Finish end the
 * monitor first, then the busy state, then the hold.
 */
#include "document/open/file_pass_progress.h"

#include <wx/app.h>
#include <wx/aui/tabmdi.h>

#include "appservices/command_hold.h"
#include "appservices/event_monitor_progress.h"
#include "appservices/long_operation.h"
#include "appservices/main_window_services.h"
#include "document/window/crypt_db_document.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

bool PassYieldDue(double seconds_since_yield) { return seconds_since_yield >= kPassYieldSeconds; }

// Example: after 0.2 s with 100 of 1000 done, the whole is 0.2 * 10 = 2.0 s, which is at least
// 1.0, so it shows. Before 0.1 s, with nothing done, or with done at or past total, only the
// elapsed time decides.
bool PassShowDue(double elapsed_seconds, std::int64_t done, std::int64_t total) {
  if (elapsed_seconds >= kPassShowSeconds) return true;
  if (elapsed_seconds < kPassEstimateAfterSeconds || done <= 0 || total <= done) return false;
  // The whole at the pace so far.
  const double whole = elapsed_seconds * (static_cast<double>(total) / static_cast<double>(done));
  return whole >= kPassShowSeconds;
}

// Example: 250 of 1000 gives 0.25 * 1000 = 250. Done at or past total clamps to 1000, and a zero
// or negative count gives 0.
long PassGaugeValue(std::int64_t done, std::int64_t total) {
  if (total <= 0 || done <= 0) return 0;
  if (done >= total) return kPassGaugeRange;
  return static_cast<long>(static_cast<double>(done) / static_cast<double>(total) *
                           static_cast<double>(kPassGaugeRange));
}

UString PassStoppedText(const char* what, const UString& path, const char* closer,
                        const char* what_stays) {
  // A null closer becomes empty, which falls to "because the database was closed".
  const std::string name = closer != nullptr ? closer : "";
  const char* by = name == "lock" || name == "auto-lock" ? "by the lock"
                   : name == "exit"                      ? "because the program was closed"
                                                         : "because the database was closed";
  UString text("The ");
  text << what << " of " << path << " was stopped " << by << ". " << what_stays;
  return text;
}

FilePassProgress::FilePassProgress(CryptDBDocument* document, const wxString& heading,
                                   const char* busy_name)
    : watch_(document),
      for_document_(document != nullptr),
      // Without a document the pass holds itself: the lock and Exit (which
      // wait for every hold) stop it, a close of some document does not.
      hold_id_(document != nullptr ? document->HoldId() : this),
      heading_(heading),
      busy_name_(busy_name),
      callback_([this](std::int64_t done, std::int64_t total) { return Tell(done, total); }) {}

FilePassProgress::~FilePassProgress() {
  if (monitor_ && shown_) monitor_->Abort();
  monitor_.reset();
  // The busy state ends before the hold: a close waiting for the hold finds
  // the document free.
  busy_.reset();
  hold_.reset();
}

bool FilePassProgress::Tell(std::int64_t done, std::int64_t total) {
  if (stopped_) return false;
  const auto now = std::chrono::steady_clock::now();
  // The first report never stops the pass and never yields. It only sets both clocks, so both the
  // show time and the yield time count from here.
  if (!started_) {
    started_ = true;
    begun_ = last_yield_ = now;
    return true;
  }
  // Between yields the call returns at once, so a fast pass never touches the event loop.
  if (!PassYieldDue(Seconds(now - last_yield_))) return true;
  // Checked before the hold and busy state are taken, so a pass whose window already went takes
  // neither.
  if (for_document_ && watch_.Get() == nullptr) {
    stopped_ = true;
    return false;
  }
  // From the first yield on, the document is held and busy.
  if (!hold_) hold_ = std::make_unique<CommandHold>(hold_id_);
  if (!busy_) busy_ = std::make_unique<LongOperationScope>(hold_id_, busy_name_);
  if (!shown_ && PassShowDue(Seconds(now - begun_), done, total)) {
    monitor_ = std::make_unique<EventMonitorProgress>(hold_id_, busy_name_);
    monitor_->Start(heading_, kPassGaugeRange);
    shown_ = true;
  }
  if (shown_) {
    monitor_->Step(PassGaugeValue(done, total));
  } else if (wxTheApp != nullptr) {
    wxYield();
  }
  last_yield_ = std::chrono::steady_clock::now();
  // Checked again because the events run by the yield may have closed the window or asked for a
  // close.
  if (for_document_ && watch_.Get() == nullptr) {
    stopped_ = true;
    return false;
  }
  // The closer is kept for StoppedBy, so that PassStoppedText can word the cause. A null name is
  // kept as empty.
  if (::ClosePending(hold_id_)) {
    const char* closer = PendingCloseName(hold_id_);
    stopped_by_ = closer != nullptr ? closer : "";
    stopped_ = true;
    return false;
  }
  return true;
}

void FilePassProgress::Finish(const wxString& completion) {
  if (monitor_ && shown_) monitor_->Finish(completion);
  shown_ = false;
  monitor_.reset();
  busy_.reset();
  hold_.reset();
}

void FilePassProgress::TellStopped(const UString& text) {
  // Copied into a std::string so that the deferred lambda owns the text after the caller's UString
  // is gone.
  const std::string line = text.c_str();
  RunWhenFree(nullptr, nullptr, [line] {
    MainWindowServices* window = MainWindow();
    wxWindow* frame = window != nullptr ? window->ParentFrame() : nullptr;
    // A frame being deleted or scheduled for destruction means the program is ending, so no note
    // is written.
    if (frame == nullptr || frame->IsBeingDeleted() ||
        (wxTheApp != nullptr && wxTheApp->IsScheduledForDestruction(frame))) {
      return;  // the program ends
    }
    StatusOut() << "NOTE: " << line.c_str() << "\n";
  });
}
