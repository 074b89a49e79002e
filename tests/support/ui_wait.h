// Waiting in window tests: on a condition with a deadline in wall-clock
// seconds, never a number of event-loop turns or a fixed sleep, so that the
// tests hold on a loaded machine.
//
// Settle() makes the X server finish every request sent so far (the keys and
// clicks of wxUIActionSimulator included), so that the events they caused
// have reached this process, then runs events until nothing is pending. It
// is what a test calls after driving the window directly; whatever arrives
// later (a timer, another process, a queued call that posts again) is waited
// for with WaitUntil and the condition the test expects.
#ifndef TULMORA_TESTS_SUPPORT_UI_WAIT_H
#define TULMORA_TESTS_SUPPORT_UI_WAIT_H

#include <functional>

namespace uitest {

// Generous: a loaded 2-core machine may take seconds where an idle one takes
// milliseconds. A wait that passes costs only the time the condition needs.
constexpr double kWaitSeconds = 30.0;

// Runs what is pending now once: posted events, events received from the X
// server, idle handlers.
void RunPendingOnce();

// Syncs with the X server and runs events until nothing is pending (at most
// seconds, for a window that keeps asking for idle time).
void Settle(double seconds = 10.0);

// Runs events until done() holds or seconds pass; returns done().
bool WaitUntil(const std::function<bool()>& done, double seconds = kWaitSeconds);

// A toolkit warning or critical message fails the window test it comes in
// (support/wx_test_main.cpp). While one of these lives, a message holding
// its text is only printed: for a known fault not yet mended, named where it
// is made.
class ToleratedToolkitWarning {
 public:
  explicit ToleratedToolkitWarning(const char* text);
  ~ToleratedToolkitWarning();
  ToleratedToolkitWarning(const ToleratedToolkitWarning&) = delete;
  ToleratedToolkitWarning& operator=(const ToleratedToolkitWarning&) = delete;
};

// Whether message holds the text of a living ToleratedToolkitWarning.
bool IsToleratedToolkitWarning(const char* message);

}  // namespace uitest

#endif  // TULMORA_TESTS_SUPPORT_UI_WAIT_H
