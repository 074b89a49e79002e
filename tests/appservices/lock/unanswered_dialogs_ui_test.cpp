// Ending the modal dialogs nobody answers: real dialogs in their real modal
// loops (the program's own, and the toolkit's message boxes and file
// chooser), ended one at a time from the innermost out with their
// cancelling answer, and the ones opened meanwhile answered without being
// shown.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appservices/file_chooser.h"
#include "appservices/lock/unanswered_dialogs.h"
#include "tests/support/ui_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

class UnansweredDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "Main", wxPoint(0, 0), wxSize(500, 400));
    frame_->Show();
    ASSERT_TRUE(uitest::WaitUntil([this] { return frame_->IsShownOnScreen(); }));
  }
  void TearDown() override {
    StopEndingModalDialogs();
    frame_->Destroy();
    uitest::Settle();
  }

  // A dialog of the program's own with the given buttons; a click on one
  // is recorded in order.
  std::unique_ptr<wxDialog> MakeDialog(const char* title, std::vector<int> buttons) {
    auto dialog = std::make_unique<wxDialog>(frame_, wxID_ANY, title);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (int id : buttons) {
      row->Add(new wxButton(dialog.get(), id), 0, wxALL, 8);
      dialog->Bind(
          wxEVT_BUTTON,
          [this, title, id, d = dialog.get()](wxCommandEvent& event) {
            events_.push_back(std::string(title) + " button " + std::to_string(id));
            event.Skip();
            (void)d;
          },
          id);
    }
    dialog->SetSizerAndFit(row);
    return dialog;
  }

  // The toolkit's modal windows on the screen.
  static int ToolkitModalWindows() {
    int count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWindow* w = GTK_WINDOW(l->data);
      if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_modal(w)) ++count;
    }
    g_list_free(windows);
    return count;
  }

  wxFrame* frame_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(UnansweredDialogsTest, CancellingAnswerOfEachKindOfDialog) {
  struct Box {
    long style;
    int answer;
  };
  const Box boxes[] = {
      {wxOK, wxID_OK},
      {wxOK | wxCANCEL, wxID_CANCEL},
      {wxYES_NO, wxID_NO},
      {wxYES_NO | wxCANCEL, wxID_CANCEL},
  };
  for (const Box& b : boxes) {
    wxMessageDialog box(frame_, "Message", "Caption", b.style);
    EXPECT_EQ(CancellingAnswer(box), b.answer) << b.style;
  }
  std::unique_ptr<wxDialog> dialog = MakeDialog("Plain", {wxID_OK});
  EXPECT_EQ(CancellingAnswer(*dialog), wxID_CANCEL);
  FileChooser chooser(frame_, "Choose");
  EXPECT_EQ(CancellingAnswer(chooser), wxID_CANCEL);
}

// A question box inside a dialog of the program's: the box gets No first,
// then the dialog ends as its Cancel button ends it; a box the dialog's
// command then asks is answered at once, unseen.
TEST_F(UnansweredDialogsTest, EndsTheInnermostFirstAndAnswersTheNextAtOnce) {
  std::unique_ptr<wxDialog> dialog = MakeDialog("Outer", {wxID_OK, wxID_CANCEL});
  int box_answer = 0;
  int later_answer = 0;
  double later_seconds = -1;
  bool wanted = true;
  dialog->Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& event) {
    event.Skip();
    wxTheApp->CallAfter([&] {
      ASSERT_TRUE(uitest::WaitUntil([&] { return dialog->IsShownOnScreen(); }));
      wxTheApp->CallAfter([&] {
        // Nobody answers the box: the dialogs start to be ended.
        EXPECT_TRUE(uitest::WaitUntil([] { return ToolkitModalWindows() >= 2; }));
        EndModalDialogsWhile([&wanted] { return wanted; });
      });
      box_answer = wxMessageBox("Delete?", "Question", wxYES_NO, dialog.get());
      events_.push_back("box " + std::to_string(box_answer));
      const auto start = Clock::now();
      later_answer = wxMessageBox("Sure?", "Second question", wxYES_NO | wxCANCEL, dialog.get());
      later_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
  });
  const int result = dialog->ShowModal();
  events_.push_back("dialog " + std::to_string(result));
  // (wxMessageBox answers wxYES, wxNO, wxCANCEL, wxOK.)
  EXPECT_EQ(box_answer, wxNO);
  EXPECT_EQ(later_answer, wxCANCEL);
  EXPECT_GE(later_seconds, 0);
  EXPECT_LT(later_seconds, 1.0) << "the second box was shown";
  EXPECT_EQ(result, wxID_CANCEL);
  const std::vector<std::string> expected = {"box " + std::to_string(wxNO),
                                             "Outer button " + std::to_string(wxID_CANCEL),
                                             "dialog " + std::to_string(wxID_CANCEL)};
  EXPECT_EQ(events_, expected);
  EXPECT_TRUE(EndingModalDialogs());
  wanted = false;
  EXPECT_TRUE(uitest::WaitUntil([] { return !EndingModalDialogs(); }));
  // Once stopped, a box is shown again (and answered here).
  bool shown = false;
  wxTheApp->CallAfter([&shown] {
    shown = uitest::WaitUntil([] { return ToolkitModalWindows() >= 1; });
    EndInnermostModalDialog();
  });
  EXPECT_EQ(wxMessageBox("Again?", "Question", wxYES_NO, frame_), wxNO);
  EXPECT_TRUE(shown);
}

// The toolkit's file chooser over a dialog without a Cancel button: the
// chooser is cancelled, then the dialog closes as its close box closes it.
TEST_F(UnansweredDialogsTest, FileChooserThenADialogWithoutCancel) {
  std::unique_ptr<wxDialog> dialog = MakeDialog("Only OK", {wxID_OK});
  dialog->SetEscapeId(wxID_NONE);
  bool closed = false;
  dialog->Bind(wxEVT_CLOSE_WINDOW, [&closed, &dialog](wxCloseEvent&) {
    closed = true;
    dialog->EndModal(wxID_CLOSE);
  });
  int chooser_result = 0;
  dialog->Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent& event) {
    event.Skip();
    wxTheApp->CallAfter([&] {
      wxTheApp->CallAfter([&] {
        EXPECT_TRUE(uitest::WaitUntil([] { return ToolkitModalWindows() >= 2; }));
        EndModalDialogsWhile([] { return true; });
      });
      FileChooser chooser(dialog.get(), "Choose a file");
      chooser_result = chooser.ShowModal();
    });
  });
  const int result = dialog->ShowModal();
  StopEndingModalDialogs();
  EXPECT_EQ(chooser_result, wxID_CANCEL);
  EXPECT_TRUE(closed);
  EXPECT_EQ(result, wxID_CLOSE);
  EXPECT_FALSE(EndingModalDialogs());
}

TEST_F(UnansweredDialogsTest, NothingOpenNothingEnded) {
  EXPECT_FALSE(EndInnermostModalDialog());
  EndModalDialogsWhile([] { return false; });
  EXPECT_TRUE(uitest::WaitUntil([] { return !EndingModalDialogs(); }));
}

}  // namespace
