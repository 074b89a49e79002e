// BoxAnswerHook: in window tests that drive a real modal dialog, answers
// and records only the message boxes it raises (with the queued ids, else
// the default); every other modal dialog is shown as usual.
#ifndef TULMORA_TESTS_DIALOGS_DATABASE_MESSAGE_BOX_HOOK_H
#define TULMORA_TESTS_DIALOGS_DATABASE_MESSAGE_BOX_HOOK_H

#include <deque>
#include <vector>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

class BoxAnswerHook : public wxModalDialogHook {
 public:
  struct Box {
    wxString title;
    wxString message;
    long style = 0;
  };
  explicit BoxAnswerHook(int default_answer = wxID_OK) : default_answer_(default_answer) {
    Register();
  }
  ~BoxAnswerHook() override { Unregister(); }
  void Queue(int answer) { answers_.push_back(answer); }
  const std::vector<Box>& Boxes() const { return boxes_; }
  void Forget() { boxes_.clear(); }

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box == nullptr) return wxID_NONE;
    boxes_.push_back({dialog->GetTitle(), box->GetMessage(), box->GetMessageDialogStyle()});
    if (answers_.empty()) return default_answer_;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Exit(wxDialog*) override {}

 private:
  int default_answer_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

#endif  // TULMORA_TESTS_DIALOGS_DATABASE_MESSAGE_BOX_HOOK_H
