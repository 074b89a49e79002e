// How soon the window answers a person after a long operation: the time
// from the moment the operation has returned (the opened database's grid is
// filled and shown; the export has written its file) to the moment the
// first key pressed then has been handled. The event monitor's completion
// lines stay for a second at the end of each operation; the window must go
// on answering meanwhile. The figure ends when the key is handled; the
// turn_ms counter ends with the event-loop turn that handled it, which also
// draws the window on the X server (for a freshly opened database, the
// whole window and the details pane's new controls): that part depends on
// the X server's drawing speed and the machine's load, and once made the
// figure read 44 to 72 ms from run to run. Needs a display (DISPLAY; run
// under Xvfb).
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
#include "bench/bench_main_window.h"
#include "bench/document_bench_support.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"

namespace {

using benchsupport::BenchMainWindow;
using benchsupport::MakeWindow;
using benchsupport::Settle;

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
  // handled; the seconds from the press to the moment the key was handled
  // (not to the end of the event-loop turn that handled it, which also
  // paints the whole window on the X server), or -1 (no marker, or a
  // minute without the key).
  double Wait() {
    if (std::getenv("TULMORA_BENCH_DEBUG") != nullptr) {
      std::fprintf(stderr, "pressed %d keys %d/%d text %zu\n", pressed_ ? 1 : 0, frame_->keys_,
                   keys_before_, text_->GetValue().length());
    }
    if (!pressed_) return -1;
    while (frame_->keys_ == keys_before_) {
      if (std::chrono::steady_clock::now() - start_ > std::chrono::seconds(60)) return -1;
      wxTheApp->ProcessPendingEvents();
      if (frame_->keys_ != keys_before_) break;
      wxYield();
    }
    // The rest of the turn: the toolkit's drawing of what changed.
    wxYield();
    turn_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return std::chrono::duration<double>(frame_->last_key_ - start_).count();
  }

  // Seconds from the press to the end of the event-loop turn after the key
  // was handled (Wait's figure and the drawing that follows it).
  double TurnSeconds() const { return turn_seconds_; }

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
  double turn_seconds_ = 0;
  int keys_before_ = 0;
  std::chrono::steady_clock::time_point start_;
};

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
  double turn_ms = 0;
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
    turn_ms += key_press.TurnSeconds() * 1000;
    delete document;
    Settle(1200);
  }
  if (state.iterations() > 0) state.counters["turn_ms"] = turn_ms / state.iterations();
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
  double turn_ms = 0;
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
    turn_ms += key_press.TurnSeconds() * 1000;
    Settle(1200);
  }
  if (state.iterations() > 0) state.counters["turn_ms"] = turn_ms / state.iterations();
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
