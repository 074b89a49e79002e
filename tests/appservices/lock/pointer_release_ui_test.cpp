// Letting go of the mouse under a held button: a window that holds the
// mouse capture hears that it lost it, and a scroll bar whose thumb is held
// with a real button press (XTest) is released, so that once the windows
// are gone a click on another window still arrives.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "appservices/lock/pointer_release.h"
#include "tests/support/ui_wait.h"

namespace {

class PointerReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "Main", wxPoint(0, 0), wxSize(600, 400));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    scrolled_ = new wxScrolledWindow(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 300),
                                     wxVSCROLL | wxALWAYS_SHOW_SB);
    scrolled_->SetVirtualSize(300, 3000);
    scrolled_->SetScrollRate(0, 10);
    sizer->Add(scrolled_, 1, wxEXPAND);
    button_ = new wxButton(frame_, wxID_ANY, "Press");
    sizer->Add(button_, 0, wxALL, 20);
    frame_->SetSizer(sizer);
    frame_->Show();
    ASSERT_TRUE(uitest::WaitUntil([this] { return frame_->IsShownOnScreen(); }));
    frame_->Layout();
    uitest::Settle();
    button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++presses_; });
  }
  void TearDown() override {
    if (button_down_) {
      wxUIActionSimulator().MouseUp();
      uitest::Settle();
    }
    frame_->Destroy();
    uitest::Settle();
  }

  // Clicks the button as a hand does.
  void ClickButton() {
    wxUIActionSimulator sim;
    const wxRect r = button_->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    uitest::Settle();
    sim.MouseClick();
    uitest::Settle();
  }

  wxFrame* frame_ = nullptr;
  wxScrolledWindow* scrolled_ = nullptr;
  wxButton* button_ = nullptr;
  int presses_ = 0;
  bool button_down_ = false;
};

TEST_F(PointerReleaseTest, ACaptureEndsAsALostCapture) {
  int lost = 0;
  scrolled_->Bind(wxEVT_MOUSE_CAPTURE_LOST, [&lost](wxMouseCaptureLostEvent&) { ++lost; });
  EXPECT_FALSE(PointerHeld());
  scrolled_->CaptureMouse();
  EXPECT_TRUE(PointerHeld());
  ReleasePointer();
  EXPECT_EQ(wxWindow::GetCapture(), nullptr);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(PointerHeld());
  // Nothing held: nothing happens.
  ReleasePointer();
  EXPECT_EQ(lost, 1);
}

TEST_F(PointerReleaseTest, AHeldScrollBarIsReleasedAndClicksArriveAfterItsWindowWent) {
  GtkRange* bar = scrolled_->m_scrollBar[wxWindow::ScrollDir_Vert];
  ASSERT_NE(bar, nullptr);
  int start = 0, end = 0;
  gtk_range_get_slider_range(bar, &start, &end);
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(bar), &a);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(bar)), &x, &y);
  const wxPoint thumb(x + a.x + a.width / 2, y + a.y + (start + end) / 2);

  wxUIActionSimulator sim;
  sim.MouseMove(thumb);
  uitest::Settle();
  sim.MouseDown();
  button_down_ = true;
  uitest::Settle();
  sim.MouseMove(thumb + wxPoint(0, 30));
  uitest::Settle();
  ASSERT_TRUE(PointerHeld()) << "the thumb was not taken";

  ReleasePointer();
  EXPECT_FALSE(PointerHeld());
  // The window goes while the button is still down, then the button comes
  // up: a click on the other window arrives.
  scrolled_->Destroy();
  scrolled_ = nullptr;
  uitest::Settle();
  sim.MouseUp();
  button_down_ = false;
  uitest::Settle();
  ClickButton();
  EXPECT_TRUE(uitest::WaitUntil([this] { return presses_ == 1; }, 10)) << "the click was lost";
}

}  // namespace
