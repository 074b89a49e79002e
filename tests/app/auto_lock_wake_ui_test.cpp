// The automatic lock after the machine slept and after the date and time
// were set back.
//
// The program's activity filter runs as in the program; input is real X
// input (XTest through wxUIActionSimulator). The activity clock is moved as
// a suspend moves it (the boot-time clock counts the time asleep); the
// system's date and time are moved inside this process only
// (tests/support/wall_clock_shift.h).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <time.h>

#include <wx/grid.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/activity_clock.h"
#include "app/activity_filter.h"
#include "app/auto_lock.h"
#include "document/grid/crypt_db_grid.h"
#include "tests/app/main_window_test_base.h"
#include "tests/support/ui_input.h"
#include "tests/support/ui_wait.h"
#include "tests/support/wall_clock_shift.h"

// Xlib last: its macros (None, Bool, Status) name things in the headers
// above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace {

using Clock = std::chrono::steady_clock;

// The auto-lock timer's period.
constexpr double kTickSeconds = 15;

class AutoLockWakeTest : public apptest::MainWindowTestBase {
 public:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    frame_position_ = wxPoint(0, 0);
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 1; });
    vault_ = MakeDatabase("vault", key_, Samples({"Alpha", "Bravo", "Charlie"}));
    document_ = Open(vault_, key_);
    ASSERT_NE(document_, nullptr);
    wxEvtHandler::AddFilter(&filter_);
    filter_added_ = true;
    // The timer's ticks, counted before its own handler takes them.
    frame_->Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent& event) {
          ++ticks_;
          event.Skip();
        },
        kAutoLockTimerId);
  }

  void TearDown() override {
    if (filter_added_) wxEvtHandler::RemoveFilter(&filter_);
    wallclock::SetShift(0);
    MainWindowTestBase::TearDown();
  }

  // The countdown starts now: the timer's next tick is a full period away.
  void RestartCountdown() {
    frame_->RestartAutoLock(1);
    ticks_ = 0;
    restarted_ = Clock::now();
  }

  double SecondsSinceRestart() const {
    return std::chrono::duration<double>(Clock::now() - restarted_).count();
  }

  bool Locked() const { return TheOpenDocumentList().empty(); }
  MainFrame* Frame() const { return frame_; }

  // A point of the main window, on the screen.
  wxPoint InFrame(int x, int y) const {
    return frame_->GetScreenRect().GetPosition() + wxPoint(x, y);
  }

  SecureBuffer key_ = doctest::MakeKey(0x57);
  std::string vault_;
  CryptDBDocument* document_ = nullptr;
  ActivityFilter filter_;
  bool filter_added_ = false;
  int ticks_ = 0;
  Clock::time_point restarted_;
  apptest::DialogAnswers answers_{apptest::DialogAnswers::Unqueued::kCancel};
};

// What a window manager sends for the close box or Alt+F4: a WM_DELETE_WINDOW
// client message to the window, through the X server.
void SendCloseRequest(wxWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window->GetHandle());
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* x = gdk_x11_display_get_xdisplay(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(gdk_window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(gdk_x11_get_xatom_by_name_for_display(display, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
  XFlush(x);
}

// A suspend of three minutes with a one-minute lock, then the first input:
// it locks at once (the timer has not ticked since), and the input counts
// for nothing: it does not start the countdown again, and it does not reach
// the window it was meant for.
struct WakeCase {
  const char* name;
  std::function<void(AutoLockWakeTest&)> input;
  // The input would have opened a dialog had it reached the window.
  bool would_open_dialog;
};

class AutoLockWakeInputTest : public AutoLockWakeTest,
                              public ::testing::WithParamInterface<WakeCase> {};

void PrintTo(const WakeCase& c, std::ostream* out) { *out << c.name; }

TEST_P(AutoLockWakeInputTest, TheFirstInputAfterTheLockTimeLocks) {
  // The keyboard in the grid, on Bravo; the pointer over the grid (no
  // window manager runs: the keyboard goes where the pointer is).
  wxGrid* grid = document_->grid_frame->grid;
  grid->SetGridCursor(1, 0);
  wxUIActionSimulator sim;
  const wxRect area = grid->GetGridWindow()->GetScreenRect();
  sim.MouseMove(area.x + area.width / 2, area.y + area.height / 2);
  grid->GetGridWindow()->SetFocus();
  ASSERT_TRUE(uitest::WaitUntil([grid] {
    wxWindow* focus = wxWindow::FindFocus();
    return focus == grid || focus == grid->GetGridWindow();
  }));
  uitest::Settle();
  RestartCountdown();
  const std::int64_t last = frame_->LastActivity();
  ASSERT_LE(ActivityClockNow() - last, 2);

  // The machine sleeps three minutes.
  activity_clock_testing::SetOffset(180);
  GetParam().input(*this);
  ASSERT_TRUE(uitest::WaitUntil([this] { return Locked(); }, kTickSeconds))
      << "not locked by the input";
  EXPECT_EQ(ticks_, 0) << "locked by the timer, not at the input";
  EXPECT_LT(SecondsSinceRestart(), kTickSeconds);
  EXPECT_EQ(StatusText(), AutoLockMessage(1) + "\n");
  uitest::Settle();
  EXPECT_TRUE(answers_.seen().empty()) << "the input reached the document: " << answers_.Describe();
  EXPECT_EQ(doctest::ReadField(vault_, key_, "Bravo", 1), "Bravo user");
  EXPECT_EQ(TheMainFrame(), frame_) << "the program ended";
  ASSERT_TRUE(frame_->IsShown());
  // Input after the lock counts again.
  frame_->SetLastActivity(last);
  sim.MouseMove(InFrame(300, 300));
  EXPECT_TRUE(uitest::WaitUntil([this, last] { return frame_->LastActivity() != last; }));
}

std::vector<WakeCase> WakeCases() {
  return {
      {"PointerMotion",
       [](AutoLockWakeTest& t) {
         wxUIActionSimulator sim;
         sim.MouseMove(t.InFrame(400, 350));
       },
       false},
      // Alt+D, Delete Record on the selected Bravo: its question would open.
      {"DeleteRecordKey",
       [](AutoLockWakeTest&) {
         wxUIActionSimulator sim;
         sim.Char('D', wxMOD_ALT);
       },
       true},
      // The window's close box, or Alt+F4 taken by the window manager: the
      // program gets the manager's close request. It locks; the program
      // goes on (the check after the lock finds the main window there).
      {"CloseRequest", [](AutoLockWakeTest& t) { SendCloseRequest(t.Frame()); }, false},
  };
}

std::string WakeCaseName(const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AfterSuspend, AutoLockWakeInputTest, ::testing::ValuesIn(WakeCases()),
                         WakeCaseName);

// Alt+F4 after the lock time where the window manager takes F4: the Alt
// locks, and the close request that comes while it is held belongs to the
// dropped gesture: the program stays. Once the Alt is let go, a close
// request ends it as before.
TEST_F(AutoLockWakeTest, ACloseRequestInTheGestureDroppedAtTheLockEndsNothing) {
  wxUIActionSimulator sim;
  sim.MouseMove(InFrame(300, 300));
  uitest::Settle();
  RestartCountdown();
  activity_clock_testing::SetOffset(180);
  sim.KeyDown(WXK_ALT);
  ASSERT_TRUE(uitest::WaitUntil([this] { return Locked(); }, kTickSeconds))
      << "the Alt did not lock";
  uitest::Settle();
  SendCloseRequest(frame_);
  uitest::Settle();
  EXPECT_EQ(TheMainFrame(), frame_) << "the program ended";
  sim.KeyUp(WXK_ALT);
  uitest::Settle();
  ASSERT_EQ(TheMainFrame(), frame_);
  SendCloseRequest(frame_);
  EXPECT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }))
      << "the close request did nothing";
}

// Without the suspend, the same input is activity: nothing locks, and the
// countdown starts again.
TEST_F(AutoLockWakeTest, InputBeforeTheLockTimeCounts) {
  RestartCountdown();
  activity_clock_testing::SetOffset(50);
  const std::int64_t before = frame_->LastActivity();
  wxUIActionSimulator sim;
  int moves = 0;
  EXPECT_TRUE(uitest::WaitUntil([&] {
    if (frame_->LastActivity() != before) return true;
    ++moves;
    sim.MouseMove(InFrame(300 + moves % 7, 300));
    uitest::Settle();
    return frame_->LastActivity() != before;
  }));
  EXPECT_GE(frame_->LastActivity() - before, 50);
  EXPECT_FALSE(Locked());
}

// The date and time set back three hours while the program runs: the
// countdown goes on as before, and the lock comes a minute after the last
// input, at the timer's next tick.
TEST_F(AutoLockWakeTest, TheLockComesOnTimeAfterTheClockWasSetBack) {
  RestartCountdown();
  const time_t wall_before = time(nullptr);
  wallclock::ScopedShift back(-3 * 3600);
  ASSERT_LE(time(nullptr) - wall_before, -3 * 3600 + 5) << "the wall clock did not move";
  frame_->UpdateStatusBar();
  const std::string countdown = frame_->GetStatusBar()->GetStatusText(4).utf8_string();
  EXPECT_TRUE(countdown == "Auto-lock in 1:00" || countdown == "Auto-lock in 0:59" ||
              countdown == "Auto-lock in 0:58")
      << countdown;

  // A minute passes without input.
  activity_clock_testing::SetOffset(61);
  frame_->UpdateStatusBar();
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(4), "Auto-lock in 0:00");
  EXPECT_TRUE(uitest::WaitUntil([this] { return Locked(); }, kTickSeconds + 10))
      << "not locked at the timer's tick";
  EXPECT_EQ(ticks_, 1);
  EXPECT_LT(SecondsSinceRestart(), kTickSeconds + 10);
  EXPECT_EQ(StatusText(), AutoLockMessage(1) + "\n");
}

// The activity clock is the boot-time clock (which counts suspended time),
// not the date and time.
TEST_F(AutoLockWakeTest, TheActivityClockIgnoresTheDateAndTime) {
  timespec boot{};
  ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &boot), 0);
  const std::int64_t before = ActivityClockNow();
  EXPECT_LE(std::abs(before - static_cast<std::int64_t>(boot.tv_sec)), 1);
  {
    wallclock::ScopedShift back(-3 * 3600);
    EXPECT_LE(std::abs(ActivityClockNow() - before), 1);
  }
  {
    wallclock::ScopedShift ahead(24 * 3600);
    EXPECT_LE(std::abs(ActivityClockNow() - before), 1);
  }
}

}  // namespace
