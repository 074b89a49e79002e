// Running the event loop of a window test until something has happened, by
// wall-clock deadline (never a fixed number of turns or a fixed sleep: CI
// may be a loaded machine).
//
//   ASSERT_TRUE(RunUntil([&] { return dialog->IsShown(); }));
#ifndef TULMORA_TESTS_SUPPORT_RUN_UNTIL_H
#define TULMORA_TESTS_SUPPORT_RUN_UNTIL_H

#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

// Lets the events that are queued now run (pending events, idle handlers,
// and what the X server has sent).
inline void RunPendingEvents() {
  if (wxTheApp == nullptr) return;
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
  wxYield();
}

// Runs the event loop until done() holds or seconds have passed; the
// result is done().
inline bool RunUntil(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    RunPendingEvents();
    wxMilliSleep(2);
  }
  return true;
}

#endif  // TULMORA_TESTS_SUPPORT_RUN_UNTIL_H
