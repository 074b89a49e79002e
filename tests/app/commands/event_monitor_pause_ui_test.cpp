// The event monitor's closing pause: after a long operation ends, its
// completion lines stay readable for the pause while the main window goes
// on answering input; an operation started meanwhile starts as it would
// have after the pause.
#include <gtest/gtest.h>

#include <wx/button.h>

#include <string>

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

}  // namespace
