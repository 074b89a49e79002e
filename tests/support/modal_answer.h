// ModalAnswerHook: answers the program's modal dialogs and message boxes in
// window tests, so that no test ever waits on a modal window.
//
// While an object lives, every modal dialog shown (wxDialog::ShowModal,
// wxMessageBox, ProgramMessage) is recorded (title and, for message boxes,
// the message) and answered with the next queued id, or with the default
// answer when the queue is empty. The dialog is never shown.
//
//   ModalAnswerHook hook(wxID_CANCEL);
//   hook.Queue(wxID_YES);
//   ... code that asks ...
//   ASSERT_EQ(hook.Seen().size(), 1u);
//   EXPECT_EQ(hook.Seen()[0].message, "...");
#ifndef TULMORA_TESTS_SUPPORT_MODAL_ANSWER_H
#define TULMORA_TESTS_SUPPORT_MODAL_ANSWER_H

#include <wx/defs.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <deque>
#include <functional>
#include <vector>

class ModalAnswerHook : public wxModalDialogHook {
 public:
  struct Shown {
    wxString title;
    wxString message;  // message boxes only
    long style = 0;    // message boxes only
  };

  explicit ModalAnswerHook(int default_answer = wxID_CANCEL) : default_answer_(default_answer) {
    Register();
  }
  ~ModalAnswerHook() override { Unregister(); }

  // The answer to the next modal dialog.
  void Queue(int answer) { answers_.push_back(answer); }
  // Called with each dialog before it is answered (for example to read its
  // controls or fill them in).
  void OnShow(std::function<void(wxDialog*)> inspect) { inspect_ = std::move(inspect); }

  const std::vector<Shown>& Seen() const { return seen_; }

 protected:
  int Enter(wxDialog* dialog) override {
    Shown shown;
    shown.title = dialog->GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      shown.message = box->GetMessage();
      shown.style = box->GetMessageDialogStyle();
    }
    seen_.push_back(shown);
    if (inspect_) inspect_(dialog);
    if (answers_.empty()) return default_answer_;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Exit(wxDialog*) override {}

 private:
  int default_answer_;
  std::deque<int> answers_;
  std::vector<Shown> seen_;
  std::function<void(wxDialog*)> inspect_;
};

#endif  // TULMORA_TESTS_SUPPORT_MODAL_ANSWER_H
