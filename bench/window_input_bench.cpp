// How soon the window answers a person after a long operation: the time
// from the moment the operation has returned (the opened database's grid is
// filled and shown; the export has written its file) to the moment the
// first key pressed then has been handled. The event monitor's completion
// lines stay for a second at the end of each operation; the window must go
// on answering meanwhile. Needs a display (DISPLAY; run under Xvfb).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/aui/tabmdi.h>
#include <wx/eventfilter.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "appservices/main_window_services.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"
#include "appservices/theme.h"
#include "bench/document_bench_support.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"

namespace {

// The parts of the program's main window that a long operation uses: the
// status window, the event monitor and the status bar.
class BenchMainWindow : public wxAuiMDIParentFrame, public MainWindowServices {
 public:
  BenchMainWindow()
      : wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700)),
        clipboard_timer_(this, kClipboardTimerId),
        gui_font_(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)) {
    CreateStatusBar(5);
    status_frame_ = CreateStatusFrame(this, gui_font_, "bench");
    monitor_ = CreateStatusPanel(this);
    SetMainWindow(this);
    wxEvtHandler::AddFilter(&key_filter_);
  }
  ~BenchMainWindow() override {
    wxEvtHandler::RemoveFilter(&key_filter_);
    if (MainWindow() == this) SetMainWindow(nullptr);
  }

  wxAuiMDIParentFrame* ParentFrame() override { return this; }
  wxAuiMDIChildFrame* ActiveChild() override { return GetActiveChild(); }
  StatusFrame* StatusWindow() override { return status_frame_; }
  wxTextCtrl* StatusText() override { return status_frame_->Text(); }
  void SetStatusField0(const wxString& text) override { SetStatusText(text, 0); }
  StatusPanel* EventMonitor() override { return monitor_; }
  wxTimer& ClipboardTimer() override { return clipboard_timer_; }
  wxString& PendingCopy() override { return pending_copy_; }
  const wxFont& DefaultGridTextFont() override { return gui_font_; }
  const wxFont& DefaultHyperlinkFont() override { return gui_font_; }
  const wxColour& DefaultGridLineColour() override { return black_; }
  const wxColour& DefaultGridTextColour() override { return black_; }
  const wxColour& DefaultHyperlinkColour() override { return blue_; }

  int keys_ = 0;

 private:
  // Counts the key presses that reach any window of the program.
  class KeyFilter : public wxEventFilter {
   public:
    explicit KeyFilter(int* keys) : keys_(keys) {}
    int FilterEvent(wxEvent& event) override {
      if (event.GetEventType() == wxEVT_KEY_DOWN) ++*keys_;
      return Event_Skip;
    }

   private:
    int* keys_;
  };
  KeyFilter key_filter_{&keys_};

  StatusFrame* status_frame_ = nullptr;
  StatusPanel* monitor_ = nullptr;
  wxTimer clipboard_timer_;
  wxString pending_copy_;
  wxFont gui_font_;
  wxColour black_{0, 0, 0};
  wxColour blue_{0, 0, 255};
};

void Settle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
    wxMilliSleep(2);
  }
}

// Queues a Shift key press for the main window at the moment a text control
// first shows a marker (the line an operation writes when its work is
// done), and tells how long the window then took to handle it.
class KeyAtMarker {
 public:
  KeyAtMarker(BenchMainWindow* frame, wxTextCtrl* text, const wxString& marker)
      : frame_(frame), text_(text), marker_(marker) {
    text_->Bind(wxEVT_TEXT, &KeyAtMarker::OnText, this);
  }
  ~KeyAtMarker() { text_->Unbind(wxEVT_TEXT, &KeyAtMarker::OnText, this); }

  // After the operation returned: runs the event loop until the key was
  // handled; the seconds from the press, or -1 (no marker, or a minute
  // without the key).
  double Wait() {
    if (std::getenv("TULMORA_BENCH_DEBUG") != nullptr) {
      std::fprintf(stderr, "pressed %d keys %d/%d text %zu\n", pressed_ ? 1 : 0, frame_->keys_,
                   keys_before_, text_->GetValue().length());
    }
    if (!pressed_) return -1;
    while (frame_->keys_ == keys_before_) {
      if (std::chrono::steady_clock::now() - start_ > std::chrono::seconds(60)) return -1;
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  void OnText(wxCommandEvent& event) {
    event.Skip();
    if (pressed_ || text_->GetValue().Find(marker_) == wxNOT_FOUND) return;
    pressed_ = true;
    keys_before_ = frame_->keys_;
    start_ = std::chrono::steady_clock::now();
    // A key event as the toolkit queues one for the focused window (the X
    // server's focus goes with windows shown and hidden without a window
    // manager, so the press is queued in the program itself).
    wxKeyEvent* press = new wxKeyEvent(wxEVT_KEY_DOWN);
    press->m_keyCode = WXK_SHIFT;
    press->SetEventObject(frame_);
    wxQueueEvent(frame_, press);
  }

  BenchMainWindow* frame_;
  wxTextCtrl* text_;
  wxString marker_;
  bool pressed_ = false;
  int keys_before_ = 0;
  std::chrono::steady_clock::time_point start_;
};

BenchMainWindow* MakeWindow() {
  auto* frame = new BenchMainWindow;
  frame->Show();
  frame->Raise();
  // Keys go to the window under the pointer (no window manager runs): a
  // place of the grid that the event monitor, centred on the window, does
  // not cover.
  wxUIActionSimulator sim;
  const wxRect r = frame->GetScreenRect();
  sim.MouseMove(r.x + r.width / 5, r.y + r.height - 60);
  // The window is up and painted before the operation, as in the program.
  Settle(300);
  return frame;
}

void BM_InputAfterOpeningRecords(benchmark::State& state) {
  if (!benchsupport::StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = benchsupport::FixedKey(0x5A, 3, 0x11);
  const std::string path = benchsupport::MasterDatabase("records", n, key);
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  BenchMainWindow* frame = MakeWindow();
  TheOpenDocumentList();
  for (auto _ : state) {
    // The grid shows its rows when the load writes its completion line: a
    // person presses a key then.
    KeyAtMarker key_press(frame, frame->EventMonitor()->Text(), "Database initialization complete");
    CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
    if (document == nullptr) {
      state.SkipWithError("the open failed");
      break;
    }
    const double seconds = key_press.Wait();
    if (seconds < 0) {
      state.SkipWithError("the key was never handled");
      break;
    }
    state.SetIterationTime(seconds);
    delete document;
    Settle(1200);
  }
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
}

void BM_InputAfterExportingRecords(benchmark::State& state) {
  if (!benchsupport::StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = benchsupport::FixedKey(0x5A, 3, 0x11);
  const std::string path = benchsupport::MasterDatabase("records", n, key);
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  BenchMainWindow* frame = MakeWindow();
  CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
  if (document == nullptr) {
    state.SkipWithError("the open failed");
    return;
  }
  Settle(1200);
  const std::string out = benchsupport::kDocumentFolder + "/export_bench.csv";
  for (auto _ : state) {
    // The file is written when the export reports its last record.
    KeyAtMarker key_press(frame, frame->EventMonitor()->Text(),
                          wxString::Format("%ld out of a %ld objects", n, n));
    CsvDocumentAccess access;
    FillCsvDocumentAccess(document, access);
    if (ExportCsvToFile(frame, &access, out.c_str()) != n) {
      state.SkipWithError("the export failed");
      break;
    }
    const double seconds = key_press.Wait();
    if (seconds < 0) {
      state.SkipWithError("the key was never handled");
      break;
    }
    state.SetIterationTime(seconds);
    Settle(1200);
  }
  delete document;
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
}

BENCHMARK(BM_InputAfterOpeningRecords)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_InputAfterExportingRecords)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
