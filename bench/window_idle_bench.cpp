// What the window costs while a person only reads: the pointer moves over
// the grid of an open database of 10,000 records for 5 s (real pointer
// events through the X server's test extension, as xdotool sends them),
// then stops; the window's event loop runs 3 s more. Counters: cpu_pct
// (the process's CPU time in those 3 s, in % of one core; the goal is under
// 5), idle_paints (the grid's paint events then), moving_cpu_pct (the same while the pointer moves). Needs a display
// (DISPLAY; run under Xvfb).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include <wx/eventfilter.h>
#include <wx/grid.h>
#include <wx/uiaction.h>

#include "bench/bench_main_window.h"
#include "bench/document_bench_support.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"

namespace {

using benchsupport::BenchMainWindow;
using benchsupport::MakeWindow;
using benchsupport::ProcessorSeconds;
using benchsupport::RunLoopFor;
using benchsupport::Settle;

// Counts the paint events of a window and the windows inside it.
class PaintCount : public wxEventFilter {
 public:
  explicit PaintCount(wxWindow* window) : window_(window) {}
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_PAINT) return Event_Skip;
    for (auto* w = dynamic_cast<wxWindow*>(event.GetEventObject()); w != nullptr; w = w->GetParent()) {
      if (w == window_) {
        ++count;
        break;
      }
    }
    return Event_Skip;
  }
  long count = 0;

 private:
  wxWindow* window_;
};

// Moves the pointer over rect for ms milliseconds along a slow figure, about
// 100 moves a second, the events running between the moves.
void MovePointerOver(const wxRect& rect, int ms) {
  wxUIActionSimulator sim;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
    const double t = step * 0.02;
    const int x = rect.x + static_cast<int>(rect.width * (0.5 + 0.4 * std::sin(t)));
    const int y = rect.y + static_cast<int>(rect.height * (0.5 + 0.4 * std::sin(t * 1.7)));
    sim.MouseMove(x, y);
    Settle(10);
  }
}

void BM_IdleAfterPointerMoves(benchmark::State& state) {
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
  CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
  if (document == nullptr || document->grid_frame == nullptr) {
    state.SkipWithError("the open failed");
    return;
  }
  Settle(1500);
  wxGrid* grid = document->grid_frame->grid;
  const wxRect area = grid->GetGridWindow()->GetScreenRect();
  PaintCount paints(grid);
  wxEvtHandler::AddFilter(&paints);
  double idle_cpu = 0, moving_cpu = 0;
  long idle_paints = 0;
  constexpr int kMoveMs = 5000;
  constexpr int kIdleMs = 3000;
  for (auto _ : state) {
    const double c0 = ProcessorSeconds();
    MovePointerOver(area, kMoveMs);
    const double c1 = ProcessorSeconds();
    const long paints_before = paints.count;
    RunLoopFor(kIdleMs);
    const double c2 = ProcessorSeconds();
    idle_paints += paints.count - paints_before;
    moving_cpu += c1 - c0;
    idle_cpu += c2 - c1;
    state.SetIterationTime(c2 - c1);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0) {
    state.counters["cpu_pct"] = 100.0 * idle_cpu / iterations / (kIdleMs / 1000.0);
    state.counters["idle_paints"] = static_cast<double>(idle_paints) / iterations;
    state.counters["moving_cpu_pct"] = 100.0 * moving_cpu / iterations / (kMoveMs / 1000.0);
  }
  wxEvtHandler::RemoveFilter(&paints);
  delete document;
  frame->Destroy();
  wxTheApp->ProcessPendingEvents();
}

BENCHMARK(BM_IdleAfterPointerMoves)
    ->Arg(10000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
