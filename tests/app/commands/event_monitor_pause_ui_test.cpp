// The event monitor's closing pause: after a long operation ends, its
// completion lines stay readable for the pause while the main window goes
// on answering input; an operation started meanwhile starts as it would
// have after the pause.
#include <gtest/gtest.h>

#include <wx/button.h>

#include <string>

#include "appservices/long_operation.h"
#include "appservices/status_panel.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "tests/app/commands/main_window_fixture.h"

namespace {

using cmdtest::MainWindowTest;

class EventMonitorPauseTest : public MainWindowTest {
 protected:
  int Export(CryptDBDocument* document, const std::string& path) {
    CsvDocumentAccess access;
    FillCsvDocumentAccess(document, access);
    return ExportCsvToFile(frame_, &access, path.c_str());
  }
  static int Count(const wxString& text, const wxString& line) {
    int n = 0;
    for (size_t at = text.find(line); at != wxString::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

TEST_F(EventMonitorPauseTest, TheWindowAnswersAKeyWhileTheCompletionLinesShow) {
  ASSERT_NE(Start(), nullptr);
  StatusPanel* monitor = frame_->EventMonitor();
  // Long enough that the pause surely lasts through the test's steps.
  monitor->SetClosingPauseMs(10 * 60 * 1000);
  const SecureBuffer key = doctest::MakeKey(0x81);
  const std::string path = MakeDatabase("paused", key, Samples({"Alpha", "Bravo", "Charlie"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  // The opening's own pause.
  EXPECT_TRUE(monitor->IsShown());
  EXPECT_TRUE(monitor->ClosingPausePending());
  EXPECT_TRUE(monitor->Text()->GetValue().EndsWith(
      "Database initialization complete\nClosing event monitor...\n"))
      << monitor->Text()->GetValue();

  EXPECT_EQ(Export(document, Path("out.csv")), 3);
  // The export has returned; its lines are still there.
  EXPECT_TRUE(monitor->IsShown());
  EXPECT_TRUE(monitor->ClosingPausePending());
  const wxString lines = monitor->Text()->GetValue();
  EXPECT_TRUE(lines.EndsWith("Export complete\nClosing event monitor...\n")) << lines;
  EXPECT_EQ(Count(lines, "Database initialization complete"), 0) << lines;
  EXPECT_FALSE(AnyCommandHeld());

  // A key press meanwhile is handled.
  SelectCell(document, 0, 0);
  ASSERT_TRUE(FocusForKeys(document->grid_frame->Grid()));
  SetClipboardText("probe");
  PressKey('U', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_EQ(ClipboardText(), "Alpha user");
  EXPECT_TRUE(monitor->IsShown());
  EXPECT_TRUE(monitor->ClosingPausePending());

  // A second operation during the pause starts from a cleared monitor, as
  // after the pause; its own end pauses again.
  EXPECT_EQ(Export(document, Path("again.csv")), 3);
  EXPECT_EQ(Count(monitor->Text()->GetValue(), "Export complete"), 1)
      << monitor->Text()->GetValue();
  EXPECT_TRUE(monitor->ClosingPausePending());

  // "Close" ends the pause at once.
  wxCommandEvent click(wxEVT_BUTTON, kStatusPanelCloseId);
  click.SetEventObject(monitor->CloseButton());
  monitor->GetEventHandler()->ProcessEvent(click);
  EXPECT_FALSE(monitor->IsShown());
  EXPECT_FALSE(monitor->ClosingPausePending());
  EXPECT_EQ(monitor->Text()->GetValue(), "");
}

TEST_F(EventMonitorPauseTest, TheMonitorClosesByItselfAfterThePause) {
  ASSERT_NE(Start(), nullptr);
  StatusPanel* monitor = frame_->EventMonitor();
  EXPECT_EQ(monitor->ClosingPauseMs(), 1000);
  const SecureBuffer key = doctest::MakeKey(0x82);
  const std::string path = MakeDatabase("closing", key, Samples({"Alpha"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(uitest::WaitUntil([monitor] { return !monitor->IsShown(); }));
  EXPECT_EQ(monitor->Text()->GetValue(), "");
  EXPECT_EQ(Export(document, Path("out.csv")), 1);
  EXPECT_TRUE(uitest::WaitUntil([monitor] { return !monitor->IsShown(); }));
  EXPECT_EQ(monitor->Text()->GetValue(), "");
  EXPECT_FALSE(monitor->ClosingPausePending());
}

// The monitor shows while a long operation runs, and a click into it gives
// it the keyboard: the main window's shortcuts work there all the same
// (Lock, Exit), and its Close or Escape says that the operation goes on.
TEST_F(EventMonitorPauseTest, TheMainWindowsShortcutsWorkInTheMonitor) {
  ASSERT_NE(Start(), nullptr);
  StatusPanel* monitor = frame_->EventMonitor();
  monitor->SetClosingPauseMs(10 * 60 * 1000);
  const SecureBuffer key = doctest::MakeKey(0x83);
  const std::string path = MakeDatabase("keys", key, Samples({"Alpha", "Bravo"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(monitor->IsShown());
  const auto focus_monitor = [monitor] {
    monitor->Raise();
    const wxRect r = monitor->Text()->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    sim.MouseClick();
    return uitest::WaitUntil([monitor] { return wxWindow::FindFocus() == monitor->Text(); }, 30);
  };

  {
    // An operation runs on the document: Escape in the monitor closes it,
    // and the status bar says that the operation goes on.
    LongOperationScope busy(document->HoldId(), "The test operation");
    ASSERT_TRUE(focus_monitor());
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(uitest::WaitUntil([monitor] { return !monitor->IsShown(); }, 30));
    EXPECT_EQ(Field0(), "The test operation goes on without its window; File > Lock stops it.");
  }

  // Shown again (as the next operation shows it), with the keyboard:
  // Ctrl+Shift+L locks.
  monitor->Show();
  ASSERT_TRUE(focus_monitor());
  wxUIActionSimulator sim;
  sim.Char('L', wxMOD_CONTROL | wxMOD_SHIFT);
  EXPECT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }, 30))
      << "Ctrl+Shift+L in the monitor did not lock";
  EXPECT_EQ(Field0(), "Locked");

  // Ctrl+Q there ends the program.
  monitor->Show();
  ASSERT_TRUE(focus_monitor());
  sim.Char('Q', wxMOD_CONTROL);
  EXPECT_TRUE(uitest::WaitUntil([] { return TheMainFrame() == nullptr; }, 30))
      << "Ctrl+Q in the monitor did not end the program";
}

}  // namespace
