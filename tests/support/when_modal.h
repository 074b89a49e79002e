// WhenModalTimer: runs a piece of a window test from inside a dialog's modal
// run. It polls (through a timer, which only the event loop fires) until the
// dialog runs modally and is shown, then runs its body once; the body must
// end the run. It gives up, and fails the test, after about ten seconds.
#ifndef TULMORA_TESTS_SUPPORT_WHEN_MODAL_H
#define TULMORA_TESTS_SUPPORT_WHEN_MODAL_H

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <utility>

class WhenModalTimer : public wxTimer {
 public:
  WhenModalTimer(wxDialog* dialog, std::function<void()> body)
      : dialog_(dialog), body_(std::move(body)) {
    Start(20);
  }
  void Notify() override {
    if (dialog_->IsModal() && dialog_->IsShown()) {
      Stop();
      body_();
    } else if (++tries_ > 500) {
      Stop();
      ADD_FAILURE() << "the dialog did not open";
    }
  }

 private:
  wxDialog* dialog_;
  std::function<void()> body_;
  int tries_ = 0;
};

#endif  // TULMORA_TESTS_SUPPORT_WHEN_MODAL_H
