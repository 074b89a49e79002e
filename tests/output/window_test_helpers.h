// Pieces of the CSV window tests: a driver that answers the duplicate-title
// question on screen by clicking it (and message boxes with OK), and
// screenshots of windows.
#ifndef TULMORA_TESTS_OUTPUT_WINDOW_TEST_HELPERS_H
#define TULMORA_TESTS_OUTPUT_WINDOW_TEST_HELPERS_H

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/screenshot.h"

namespace csvui {

template <class T>
T* FindChild(wxWindow* parent) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
    if (T* deeper = FindChild<T>(child)) return deeper;
  }
  return nullptr;
}

inline wxButton* FindButton(wxWindow* parent, int id) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* b = dynamic_cast<wxButton*>(child); b != nullptr && b->GetId() == id) return b;
    if (wxButton* deeper = FindButton(child, id)) return deeper;
  }
  return nullptr;
}

inline wxString AllLabels(wxWindow* parent) {
  wxString text;
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* label = dynamic_cast<wxStaticText*>(child)) text += label->GetLabel() + "|";
    text += AllLabels(child);
  }
  return text;
}

// Saves the window's image when TULMORA_SCREENSHOTS names a folder.
inline void Screenshot(wxWindow* window, const std::string& name) {
  const char* folder = test_screenshot::Folder();
  if (folder == nullptr) return;
  wxWindowDC dc(window);
  const wxSize size = window->GetSize();
  wxBitmap bitmap(size);
  wxMemoryDC memory(bitmap);
  memory.Blit(0, 0, size.x, size.y, &dc, 0, 0);
  memory.SelectObject(wxNullBitmap);
  bitmap.SaveFile(std::string(folder) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

// Answers the program's modal windows: message boxes with OK (recorded),
// and each duplicate-title question on screen by selecting the next queued
// answer in its list and clicking OK with the mouse (Cancel for -1).
class ModalDriver : public wxModalDialogHook, public wxTimer {
 public:
  explicit ModalDriver(std::vector<int> answers = {}, std::string screenshot = std::string())
      : answers_(std::move(answers)), screenshot_(std::move(screenshot)) {
    wxModalDialogHook::Register();
    wxTimer::Start(50);
  }
  ~ModalDriver() override { wxModalDialogHook::Unregister(); }

  void Notify() override {
    if (question_ == nullptr || acted_ == shown_ || answers_.empty()) return;
    wxListBox* list = FindChild<wxListBox>(question_);
    const int answer = answers_.front();
    wxButton* button = FindButton(question_, answer >= 0 ? wxID_OK : wxID_CANCEL);
    if (list == nullptr || button == nullptr || !button->IsShownOnScreen()) return;
    acted_ = shown_;
    answers_.erase(answers_.begin());
    titles.push_back(question_->GetTitle());
    labels.push_back(AllLabels(question_));
    initial.push_back(list->GetSelection());
    list_height = list->GetClientSize().y;
    row_height = list->GetCharHeight();
    items.clear();
    for (unsigned i = 0; i < list->GetCount(); ++i) items.push_back(list->GetString(i));
    if (on_question) on_question();
    wxYield();
    if (!screenshot_.empty()) {
      Screenshot(question_, screenshot_);
      screenshot_.clear();
    }
    if (answer >= 0) list->SetSelection(answer);
    wxUIActionSimulator sim;
    sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    wxYield();
    sim.MouseClick();
  }

  // Runs while a question is on screen, before it is answered.
  std::function<void()> on_question;
  std::vector<wxString> titles, labels;
  std::vector<int> initial;
  std::vector<wxString> items;
  std::vector<std::string> messages;
  int list_height = 0, row_height = 0;
  int questions = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      messages.push_back(box->GetMessage().utf8_string());
      return wxID_OK;
    }
    if (dynamic_cast<wxSingleChoiceDialog*>(dialog) != nullptr) {
      question_ = dialog;
      ++shown_;
      ++questions;
      return wxID_NONE;
    }
    return wxID_CANCEL;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog == question_) question_ = nullptr;
  }

 private:
  std::vector<int> answers_;
  std::string screenshot_;
  wxDialog* question_ = nullptr;
  int shown_ = 0;
  int acted_ = 0;
};

}  // namespace csvui

#endif  // TULMORA_TESTS_OUTPUT_WINDOW_TEST_HELPERS_H
