// The status window, the event monitor, the status line helpers and the
// progress protocol of long operations, on a real X server.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "appservices/command_hold.h"
#include "appservices/event_monitor_progress.h"
#include "appservices/main_window_services.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"
#include "storage/secret_memory.h"
#include "tests/appservices/test_main_window.h"
#include "tests/support/ui_wait.h"

namespace {

// Each test gets a freshly shown TestMainWindow whose constructor registers it as the main window
// and writes the idle line, so every test starts with the status text "Database Engine: Idle\n"
// and with the status window and the monitor hidden.
class StatusWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = new TestMainWindow();
    main_->Show();
    // Asserting here stops the test at once if the window never appears, so no test runs against
    // an unmapped parent.
    ASSERT_TRUE(uitest::WaitUntil([this] { return main_->IsShownOnScreen(); }));
  }
  // Destroy is deferred, so the wait below lets the destructor's SetMainWindow(nullptr) take
  // effect before the next test registers its own window.
  void TearDown() override {
    if (main_ != nullptr) {
      main_->Destroy();
      main_ = nullptr;
    }
    EXPECT_TRUE(uitest::WaitUntil([] { return MainWindow() == nullptr; }));
  }

  // Reads the control through the main window's services, the same one the status helpers write
  // to.
  wxString StatusText() { return main_->StatusText()->GetValue(); }
  StatusPanel* Monitor() { return main_->EventMonitor(); }

  TestMainWindow* main_ = nullptr;
};

TEST_F(StatusWindowsTest, StatusWindowIsBuiltHiddenAsDescribed) {
  StatusFrame* frame = main_->StatusWindow();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->IsShown());
  EXPECT_EQ(frame->GetId(), kStatusFrameId);
  EXPECT_EQ(frame->GetName(), "frame");
  EXPECT_EQ(frame->GetTitle(), "Tulmora Status Window");
  EXPECT_TRUE(frame->HasFlag(wxFRAME_FLOAT_ON_PARENT));
  EXPECT_EQ(frame->GetParent(), main_);
  EXPECT_TRUE(frame->GetIcons().GetIconCount() > 0);
  wxTextCtrl* text = frame->Text();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetName(), "text");
  EXPECT_TRUE(text->IsMultiLine());
  EXPECT_FALSE(text->IsEditable());
  EXPECT_EQ(text->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
  // The size is compared through FromDIP, so the check holds at any display scale.
  EXPECT_EQ(frame->GetSize(), frame->FromDIP(wxSize(560, 360)));
  // Only the line the constructor wrote is there.
  EXPECT_EQ(StatusText(), "Database Engine: Idle\n");
}

TEST_F(StatusWindowsTest, CloseBoxHidesAndTheTextStays) {
  StatusFrame* frame = main_->StatusWindow();
  frame->Show();
  // Written before the window is on screen; this line must outlive the hide below.
  StatusOut() << "line " << 1 << "\n";
  ASSERT_TRUE(uitest::WaitUntil([frame] { return frame->IsShownOnScreen(); }));
  frame->Close();  // the close box: refused, the window hides
  EXPECT_TRUE(uitest::WaitUntil([frame] { return !frame->IsShown(); }));
  // The same pointer afterwards shows the frame was hidden, not destroyed and rebuilt.
  EXPECT_EQ(main_->StatusWindow(), frame);  // not destroyed
  StatusOut() << "line " << 2 << "\n";    // written while hidden
  frame->Show();
  // Compared right after Show, before the window maps, because the contents do not depend on
  // visibility.
  EXPECT_EQ(StatusText(), "Database Engine: Idle\nline 1\nline 2\n");
  ASSERT_TRUE(uitest::WaitUntil([frame] { return frame->IsShownOnScreen(); }));
  frame->Close(true);  // even a forced close only hides it
  EXPECT_TRUE(uitest::WaitUntil([frame] { return !frame->IsShown(); }));
  // Lets any pending close or destroy events run, so a deferred destroy would show in the check
  // below.
  uitest::Settle();
  EXPECT_EQ(main_->StatusWindow()->Text()->GetValue(), "Database Engine: Idle\nline 1\nline 2\n");
}

TEST_F(StatusWindowsTest, LinesWrittenWhileHiddenWaitUnlaidOutAndShowAtTheEnd) {
  StatusFrame* frame = main_->StatusWindow();
  wxTextCtrl* text = frame->Text();
  // Hidden, the text control is frozen: the lines are kept, not laid out.
  EXPECT_TRUE(text->IsFrozen());
  wxString expected = "Database Engine: Idle\n";
  // 3000 lines put the last ones far below the visible area, so the scroll check below is
  // meaningful.
  for (int i = 1; i <= 3000; ++i) {
    StatusOut() << "Importing object: Account " << i << "\n";
    expected << "Importing object: Account " << i << "\n";
  }
  EXPECT_EQ(StatusText(), expected);
  frame->Show();
  // Showing thaws the control, so the kept lines are laid out now.
  EXPECT_FALSE(text->IsFrozen());
  ASSERT_TRUE(uitest::WaitUntil([frame] { return frame->IsShownOnScreen(); }));
  uitest::Settle();
  EXPECT_EQ(StatusText(), expected);
  // Shown, it follows the last line.
  long column = 0, line = 0;
  // PositionToXY only checks that the end position is valid; HitTest below overwrites column and
  // line.
  ASSERT_TRUE(text->PositionToXY(text->GetLastPosition(), &column, &line));
  const wxTextCtrlHitTestResult hit =
      text->HitTest(wxPoint(5, text->GetClientSize().y - 5), &column, &line);
  EXPECT_NE(hit, wxTE_HT_UNKNOWN);
  EXPECT_GE(line, 2990) << "the window does not show the last lines";
  frame->Hide();
  // Hiding freezes the control again, yet appending still updates its value.
  EXPECT_TRUE(text->IsFrozen());
  StatusOut() << "one more\n";
  EXPECT_EQ(StatusText(), expected + "one more\n");
}

TEST_F(StatusWindowsTest, StatusLinesCarryTheirPrefixesAndNumbersInDecimal) {
  // Clearing drops the idle line so the expected text begins with the first prefix.
  main_->StatusText()->Clear();
  StatusError("Cannot update the database MAC: disk full");
  StatusWarning("doubtful");
  StatusNote("explained");
  StatusLine("plain");
  const UString title("Caf\xc3\xa9");
  StatusOut() << "Added entry " << title << " to the database\n";
  // A negative int, the largest 32-bit unsigned value and a negative 64-bit value must all print
  // in signed decimal.
  StatusOut() << -5 << ' ' << 4294967295u << ' ' << static_cast<long long>(-1234567890123) << "\n";
  StatusOut() << "Stra\xdf" << "e\n";  // not UTF-8: code page 1252
  // A std::string and a lone char go through the same stream as the other values.
  StatusOut() << std::string("Auto-lock in 14:59") << '\n';
  EXPECT_EQ(StatusText(), wxString::FromUTF8("ERROR: Cannot update the database MAC: disk full\n"
                                             "WARNING: doubtful\n"
                                             "NOTE: explained\n"
                                             "plain\n"
                                             "Added entry Caf\xc3\xa9 to the database\n"
                                             "-5 4294967295 -1234567890123\n"
                                             "Stra\xc3\x9f" "e\n"
                                             "Auto-lock in 14:59\n"));
  EXPECT_FALSE(main_->StatusWindow()->IsShown());  // writing never shows it
}

// Secret pages that cannot be locked are said once in the status window,
// however often locking fails.
TEST_F(StatusWindowsTest, ALockFailureIsSaidOnce) {
  main_->StatusText()->Clear();
  // With no failure recorded, reporting returns false and writes nothing.
  EXPECT_FALSE(ReportSecretLockFailure());  // nothing failed yet
  EXPECT_EQ(StatusText(), "");
  // Pages no longer mapped cannot be locked.
  for (int i = 0; i < 2; ++i) {
    // Eight kilobytes mapped and then unmapped give an address range with nothing behind it, so
    // locking it must fail on every pass.
    void* pages = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(pages, 8192), 0);
    EXPECT_FALSE(ProtectSecretPages(pages, 8192));
    EXPECT_TRUE(SecretLockFailed());
    // Only the first pass (i == 0) reports; the second failure still sets the flag, but the report
    // returns false.
    EXPECT_EQ(ReportSecretLockFailure(), i == 0);
  }
  // Two failures leave exactly one warning line.
  EXPECT_EQ(StatusText(), wxString("WARNING: ") + wxString::FromUTF8(kSecretLockWarning) + "\n");
}

TEST_F(StatusWindowsTest, NothingIsWrittenWithoutAMainWindow) {
  wxTextCtrl* text = main_->StatusText();
  text->Clear();
  // With no main window registered, every helper below must write nothing, although the controls
  // still exist.
  SetMainWindow(nullptr);
  StatusOut() << "lost" << 1 << "\n";
  StatusError("lost");
  SetStatusField0("lost");
  EventMonitorProgress progress;  // no monitor: the steps only yield
  progress.Start("Exporting database...", 3);
  progress.Step(1, "lost");
  progress.Abort();
  EXPECT_EQ(text->GetValue(), "");
  EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "");
  EXPECT_FALSE(Monitor()->IsShown());
  // Registering again restores output; the status field is written at once.
  SetMainWindow(main_);
  SetStatusField0("Password copied to the clipboard");
  EXPECT_EQ(main_->GetStatusBar()->GetStatusText(0), "Password copied to the clipboard");
}

TEST_F(StatusWindowsTest, EventMonitorIsBuiltHiddenAsDescribed) {
  StatusPanel* panel = Monitor();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(panel->GetId(), kStatusPanelId);
  EXPECT_EQ(panel->GetTitle(), "Database Event Window");
  EXPECT_EQ(panel->GetName(), "Database Event Window");
  EXPECT_TRUE(panel->HasFlag(wxRESIZE_BORDER));
  // Esc carries the Close button's id, so it reaches the same handler as a click.
  EXPECT_EQ(panel->GetEscapeId(), kStatusPanelCloseId);
  ASSERT_NE(panel->Gauge(), nullptr);
  // A fresh monitor's gauge range is 1000; Start replaces it with the operation's total, as the
  // protocol test shows.
  EXPECT_EQ(panel->Gauge()->GetRange(), 1000);
  EXPECT_EQ(panel->Gauge()->GetName(), "gauge");
  ASSERT_NE(panel->Text(), nullptr);
  EXPECT_EQ(panel->Text()->GetName(), "text");
  EXPECT_TRUE(panel->Text()->IsMultiLine());
  EXPECT_FALSE(panel->Text()->IsEditable());
  ASSERT_NE(panel->CloseButton(), nullptr);
  EXPECT_EQ(panel->CloseButton()->GetId(), kStatusPanelCloseId);
  EXPECT_EQ(panel->CloseButton()->GetLabel(), "Close");
  // No cancel is requested on a fresh monitor.
  EXPECT_EQ(panel->CancelRequest(), 0);
  // The button sits at the right, inside the dialog.
  const wxRect button = panel->CloseButton()->GetRect();
  const wxSize client = panel->GetClientSize();
  // The button must lie inside the client area and in its right half.
  EXPECT_LE(button.GetRight(), client.x);
  EXPECT_LE(button.GetBottom(), client.y);
  EXPECT_GT(button.x, client.x / 2);
}

TEST_F(StatusWindowsTest, ResetClearsWithoutChangingVisibility) {
  StatusPanel* panel = Monitor();
  panel->AppendLine("one");
  panel->AppendLine("two");
  // AppendLine ends each line with a newline.
  EXPECT_EQ(panel->Text()->GetValue(), "one\ntwo\n");
  panel->Gauge()->SetValue(500);
  // Reset zeroes the gauge and clears the text but leaves visibility as it was; ResetAndHide below
  // also hides.
  panel->Reset();
  EXPECT_EQ(panel->Gauge()->GetValue(), 0);
  EXPECT_EQ(panel->Text()->GetValue(), "");
  EXPECT_FALSE(panel->IsShown());
  panel->Show(true);
  panel->AppendLine("three");
  panel->Reset();
  EXPECT_TRUE(panel->IsShown());
  panel->AppendLine("four");
  panel->ResetAndHide();
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(panel->Text()->GetValue(), "");
}

TEST_F(StatusWindowsTest, CloseButtonClearsAndHides) {
  StatusPanel* panel = Monitor();
  panel->Show(true);
  panel->AppendLine("working");
  panel->Gauge()->SetValue(10);
  ASSERT_TRUE(uitest::WaitUntil([panel] { return panel->CloseButton()->IsShownOnScreen(); }));
  wxUIActionSimulator sim;
  const wxRect rect = panel->CloseButton()->GetScreenRect();
  // Moves the pointer to the button's centre in screen coordinates and settles before clicking, so
  // the press lands on the button.
  sim.MouseMove(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2));
  uitest::Settle();
  sim.MouseClick();
  // The wait's result is ignored; the expectation below reports a failure.
  uitest::WaitUntil([&] { return !panel->IsShown(); });
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(panel->Text()->GetValue(), "");
  EXPECT_EQ(panel->Gauge()->GetValue(), 0);
}

TEST_F(StatusWindowsTest, EscapeAndTheCloseBoxActLikeClose) {
  StatusPanel* panel = Monitor();
  panel->Show(true);
  panel->Raise();
  panel->AppendLine("working");
  panel->CloseButton()->SetFocus();
  // A simulated key goes to the focused window, so the test waits until the button really holds
  // focus.
  ASSERT_TRUE(uitest::WaitUntil([panel] { return wxWindow::FindFocus() == panel->CloseButton(); }));
  wxUIActionSimulator sim;
  sim.Char(WXK_ESCAPE);
  uitest::WaitUntil([&] { return !panel->IsShown(); });
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(panel->Text()->GetValue(), "");

  panel->Show(true);
  panel->AppendLine("again");
  ASSERT_TRUE(uitest::WaitUntil([panel] { return panel->IsShownOnScreen(); }));
  panel->Close();  // the title bar's close box
  EXPECT_TRUE(uitest::WaitUntil([panel] { return !panel->IsShown(); }));
  EXPECT_EQ(panel->Text()->GetValue(), "");
  // After the close box the same panel object is still returned.
  EXPECT_EQ(Monitor(), panel);  // not destroyed
}

// The toolkit may mark the monitor shown again after a quick hide, when the
// X server confirms the showing late (seen on a loaded machine): it stays
// hidden as last asked, and the next operation's Show still shows it.
TEST_F(StatusWindowsTest, AShowingConfirmedAfterTheHideLeavesItHiddenAndShowableAgain) {
  StatusPanel* panel = Monitor();
  panel->Show(true);
  ASSERT_TRUE(uitest::WaitUntil([panel] { return panel->IsShownOnScreen(); }));
  panel->ResetAndHide();
  ASSERT_TRUE(uitest::WaitUntil([panel] { return !panel->IsShownOnScreen(); }));
  // What the toolkit's late map does: the window's mark alone says shown.
  panel->wxWindowBase::Show(true);
  EXPECT_FALSE(panel->IsShown());

  // A real Show after that must still put it on screen.
  panel->Show(true);
  panel->AppendLine("next operation");
  EXPECT_TRUE(panel->IsShown());
  EXPECT_TRUE(uitest::WaitUntil([panel] { return panel->IsShownOnScreen(); }));
  panel->ResetAndHide();
  EXPECT_FALSE(panel->IsShown());
}

// Records every value the monitor's text takes, so lines that the end of an
// operation clears again are still seen.
class TextHistory {
 public:
  // Records every text change, including lines later cleared; the destructor unbinds, so a
  // TextHistory must not outlive its control.
  explicit TextHistory(wxTextCtrl* text) : text_(text) {
    text_->Bind(wxEVT_TEXT, &TextHistory::OnText, this);
  }
  ~TextHistory() { text_->Unbind(wxEVT_TEXT, &TextHistory::OnText, this); }
  // Returns the first of the longest values; an equal-length later value does not replace it.
  wxString Longest() const {
    wxString longest;
    for (const wxString& v : values_) {
      if (v.length() > longest.length()) longest = v;
    }
    return longest;
  }

 private:
  void OnText(wxCommandEvent& event) {
    values_.push_back(text_->GetValue());
    // Skip lets the control's own handlers still see the event.
    event.Skip();
  }
  wxTextCtrl* text_;
  std::vector<wxString> values_;
};

TEST_F(StatusWindowsTest, LongOperationFollowsTheProtocol) {
  StatusPanel* panel = Monitor();
  // A 200 ms pause keeps the wait for the monitor to close short.
  panel->SetClosingPauseMs(200);
  // Left-over text and gauge value that Start must clear.
  panel->AppendLine("left over");
  panel->Gauge()->SetValue(700);
  TextHistory history(panel->Text());
  std::vector<int> gauge;
  std::vector<bool> shown;
  {
    EventMonitorProgress progress;
    EXPECT_EQ(progress.Panel(), panel);
    // Start with total 4 shows the panel, sets the gauge range to 4, resets the text to the start
    // line and holds commands.
    progress.Start("Exporting database...", 4);
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->Gauge()->GetRange(), 4);
    EXPECT_EQ(panel->Text()->GetValue(), "Exporting database...\n");  // reset first
    EXPECT_TRUE(AnyCommandHeld());
    for (int done = 1; done <= 4; ++done) {
      progress.Step(done, wxString::Format("Exported record %d", done));
      // With the range equal to the total, the gauge follows each step directly: 1, 2, 3, 4.
      gauge.push_back(panel->Gauge()->GetValue());
      shown.push_back(panel->IsShown());
    }
    StatusOut() << "Exported " << 4 << " records\n";  // the summary goes to the status window
    // Finish appends its line and "Closing event monitor..." and releases the command hold, but
    // leaves the panel shown for the pause.
    progress.Finish("Export complete");
    EXPECT_FALSE(AnyCommandHeld());
  }
  EXPECT_EQ(gauge, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(shown, (std::vector<bool>{true, true, true, true}));
  // The operation has ended; its lines stay for the closing pause.
  EXPECT_TRUE(panel->IsShown());
  EXPECT_TRUE(panel->ClosingPausePending());
  EXPECT_EQ(panel->Text()->GetValue(),
            "Exporting database...\nExported record 1\nExported record 2\nExported record 3\n"
            "Exported record 4\nExport complete\nClosing event monitor...\n");
  // When the pause ends the panel hides, then clears its text and zeroes its gauge.
  EXPECT_TRUE(uitest::WaitUntil([panel] { return !panel->IsShown(); }));
  EXPECT_FALSE(panel->ClosingPausePending());
  EXPECT_EQ(panel->Text()->GetValue(), "");
  EXPECT_EQ(panel->Gauge()->GetValue(), 0);
  EXPECT_TRUE(StatusText().EndsWith("Exported 4 records\n"));
}

TEST_F(StatusWindowsTest, GridLoadingKeepsEarlierLinesAndGaugeStaysInRange) {
  StatusPanel* panel = Monitor();
  panel->AppendLine("earlier");
  panel->Gauge()->SetValue(900);
  EventMonitorProgress progress;
  // The third argument false keeps earlier lines: the start line is appended after "earlier"
  // instead of replacing it.
  progress.Start("Loading database...", 2, false);
  EXPECT_EQ(panel->Text()->GetValue(), "earlier\nLoading database...\n");
  EXPECT_EQ(panel->Gauge()->GetRange(), 2);
  progress.Step(5);  // more than the range: held at the range
  EXPECT_EQ(panel->Gauge()->GetValue(), 2);
  // A negative step is held at 0.
  progress.Step(-1);
  EXPECT_EQ(panel->Gauge()->GetValue(), 0);
  // Abort hides and clears at once, with no closing pause.
  progress.Abort();
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(panel->Text()->GetValue(), "");
}

TEST_F(StatusWindowsTest, TenthLinesFallOnEveryTenthAndTheLast) {
  std::vector<long> due;
  for (long done = 1; done <= 25; ++done) {
    if (EventMonitorProgress::TenthDue(done, 25)) due.push_back(done);
  }
  // For total 25 the expected counts are the multiples of 2 (25 / 10 rounded down) plus the last
  // count, 25.
  EXPECT_EQ(due, (std::vector<long>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 25}));
  due.clear();
  for (long done = 1; done <= 3; ++done) {
    if (EventMonitorProgress::TenthDue(done, 3)) due.push_back(done);
  }
  // For total 3, where 3 / 10 rounds down to 0, every count is due; a total of 0 is never due.
  EXPECT_EQ(due, (std::vector<long>{1, 2, 3}));
  EXPECT_FALSE(EventMonitorProgress::TenthDue(0, 0));
}

TEST_F(StatusWindowsTest, ClosingTheMonitorDuringAnOperationLetsItFinish) {
  StatusPanel* panel = Monitor();
  EventMonitorProgress progress;
  progress.Start("Importing records...", 3);
  // The user presses "Close" while the operation yields.
  wxCommandEvent click(wxEVT_BUTTON, kStatusPanelCloseId);
  click.SetEventObject(panel->CloseButton());
  wxPostEvent(panel, click);
  progress.Step(1, "Imported record 1");
  // The panel is hidden after the first step, so Step yielded and the posted close ran.
  EXPECT_FALSE(panel->IsShown());
  progress.Step(2, "Imported record 2");  // still appended to the hidden panel
  EXPECT_FALSE(panel->IsShown());
  // Record 1 is gone, so the close ran after Step(1) wrote its line; later steps append to the
  // hidden panel.
  EXPECT_EQ(panel->Text()->GetValue(), "Imported record 2\n");
  // The gauge still follows the steps while hidden.
  EXPECT_EQ(panel->Gauge()->GetValue(), 2);
  progress.Step(3, "Imported record 3");
  StatusOut() << "Imported " << 3 << " records\n";
  progress.Finish("Import complete");
  EXPECT_FALSE(panel->IsShown());
  EXPECT_TRUE(StatusText().EndsWith("Imported 3 records\n"));
  // The next operation shows it again.
  EventMonitorProgress next;
  next.Start("Merging database...", 1);
  EXPECT_TRUE(panel->IsShown());
  next.Abort();
}

TEST_F(StatusWindowsTest, MonitorDestroyedDuringAnOperationIsNotUsed) {
  EventMonitorProgress progress;
  progress.Start("Backing up database...", 2);
  // Destroy is deferred; the wait makes sure the progress object has dropped the panel before the
  // next step.
  Monitor()->Destroy();
  EXPECT_TRUE(uitest::WaitUntil([&progress] { return progress.Panel() == nullptr; }));
  // Neither the step nor Abort may touch the destroyed panel.
  progress.Step(1, "Copied record 1");
  progress.Abort();
}

// A document that a lock frees while a long operation works on it.
struct FakeDocument {
  // Incremented after each step, so a document freed under the operation would be written after it
  // was freed.
  int records_done = 0;
};

TEST_F(StatusWindowsTest, LockDuringALongOperationWaitsUntilItEnds) {
  auto document = std::make_unique<FakeDocument>();
  FakeDocument* held = document.get();
  // The lock frees the document by resetting its owning pointer.
  auto lock = [&] { document.reset(); };
  {
    EventMonitorProgress progress(held);
    progress.Start("Loading database...", 3);
    for (int done = 1; done <= 3; ++done) {
      // The automatic lock fires while the operation yields.
      wxTheApp->CallAfter([&] { RunWhenFree("lock", nullptr, lock); });
      progress.Step(done, "");
      ASSERT_NE(document, nullptr) << "freed under the operation at record " << done;
      ++held->records_done;  // the operation goes on using its document
      // The deferred lock shows as a pending close.
      EXPECT_TRUE(progress.ClosePending());
    }
    progress.Abort();  // the operation ends; the lock runs from the event loop
    EXPECT_NE(document, nullptr);
  }
  // Once the operation has ended, the deferred lock runs from the event loop and frees the
  // document.
  EXPECT_TRUE(uitest::WaitUntil([&document] { return document == nullptr; }));
  // Running the deferred lock also clears the global pending close.
  EXPECT_FALSE(ClosePending());
}

// A second operation started while the first one's closing pause runs
// starts from the monitor as the pause would have left it: cleared and
// hidden, also when it keeps earlier lines (a grid load); the first pause's
// timer does not close the second operation's monitor.
TEST_F(StatusWindowsTest, AnOperationDuringTheClosingPauseStartsAfterIt) {
  StatusPanel* panel = Monitor();
  // A ten-minute pause keeps the first operation's pause pending when the second starts and stops
  // its timer from firing during the test.
  panel->SetClosingPauseMs(10 * 60 * 1000);
  // Runs once with a reset and once keeping earlier lines; both must start from a cleared monitor.
  for (const bool reset : {true, false}) {
    EventMonitorProgress first;
    first.Start("Exporting database...", 1);
    first.Step(1, "Exported record 1");
    first.Finish("Export complete");
    ASSERT_TRUE(panel->ClosingPausePending());
    ASSERT_TRUE(panel->IsShown());
    // A nonzero gauge value shows that the second Start zeroes it.
    panel->Gauge()->SetValue(1);

    EventMonitorProgress second;
    second.Start("Loading the database entries...", 5, reset);
    // The second Start ends the first pause, so its timer no longer closes the monitor.
    EXPECT_FALSE(panel->ClosingPausePending()) << reset;
    EXPECT_TRUE(panel->IsShown()) << reset;
    EXPECT_EQ(panel->Text()->GetValue(), "Loading the database entries...\n") << reset;
    EXPECT_EQ(panel->Gauge()->GetValue(), 0) << reset;
    second.Step(2, "two");
    second.Abort();
    EXPECT_FALSE(panel->IsShown());
  }
}

// "Close" and Esc during the pause end it at once.
TEST_F(StatusWindowsTest, ClosingTheMonitorDuringThePauseEndsIt) {
  StatusPanel* panel = Monitor();
  panel->SetClosingPauseMs(10 * 60 * 1000);
  EventMonitorProgress progress;
  progress.Start("Backing up database...", 1);
  progress.Finish("Backup complete");
  ASSERT_TRUE(panel->ClosingPausePending());
  wxCommandEvent click(wxEVT_BUTTON, kStatusPanelCloseId);
  click.SetEventObject(panel->CloseButton());
  // Processed at once, unlike the posted click earlier, because no step yields here.
  panel->GetEventHandler()->ProcessEvent(click);
  EXPECT_FALSE(panel->ClosingPausePending());
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(panel->Text()->GetValue(), "");
}

}  // namespace
