// Whether the window goes on answering a person during long operations on
// 10,000 records: while the operation runs, a key press is queued for the
// main window every 5 ms from another thread (as the toolkit queues what
// the X server sends), and the time of each press handled is noted. The
// figure is the longest time between two handled presses, from the start of
// the operation to the first press handled after it returned (the goal is
// under 50 ms on a quiet machine).
//   BM_KeyGapDuringExport: File > Export of the open database to a CSV file.
//   BM_KeyGapDuringImport: File > Import of the 10,000 rows of that export
//     into an empty open database, up to its grid filled.
//   BM_KeyGapDuringPrintPreview: the quick print preview of the open
//     database, up to its first page drawn.
//   BM_KeyGapImportOverExport: in one run, the export of 10,000 records and
//     the import of that file into an empty database, each measured as
//     above; the figure is the import's longest gap divided by the
//     export's (counter "ratio", the worst of the iterations as
//     "worst_ratio"; goal at most 2). With a second argument of 1 it runs
//     beside a CPU burner: a thread per core spinning for the whole
//     measurement.
//   BM_KeyGapWhileTypingASearch: a search text typed into the search box of
//     a document of 100,000 records, each character filtering the grid.
// At 100,000 records the import's figure runs from the file's choice until
// the grid, filled again, has been shown (the presses go on kAfterMs after
// each operation returned).
// Needs a display (DISPLAY; run under Xvfb).
#include <benchmark/benchmark.h>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/eventfilter.h>
#include <wx/printdlg.h>
#include <wx/srchctrl.h>
#include <wx/prntbase.h>

#include "bench/bench_main_window.h"
#include "bench/document_bench_support.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/print/document_print.h"
#include "output/print/tlmr_printout.h"
#include "output/window/csv_commands.h"
#include "output/window/csv_document_commands.h"
#include "storage/usable_cores.h"

namespace {

using benchsupport::BenchMainWindow;
using benchsupport::MakeWindow;
using benchsupport::Settle;
using Clock = std::chrono::steady_clock;
using benchsupport::RunEventsUntil;

// Queues a key press for a window every 5 ms from its own thread while it
// lives, and notes when each press is handled.
class KeyTicker : public wxEventFilter {
 public:
  explicit KeyTicker(wxWindow* target) : target_(target) {
    wxEvtHandler::AddFilter(this);
    start_ = Clock::now();
    main_ = pthread_self();
    // With TULMORA_BENCH_DEBUG set, a stall is shown where it happens: while
    // no press was handled for 40 ms the program's thread writes its stack
    // to stderr every 20 ms (a SIGUSR2 handler; backtrace_symbols_fd is
    // safe there).
    static const bool debug = std::getenv("TULMORA_BENCH_DEBUG") != nullptr;
    if (debug) {
      signal(SIGUSR2, [](int) {
        void* frames[40];
        const int n = backtrace(frames, 40);
        backtrace_symbols_fd(frames, n, 2);
        if (write(2, "----\n", 5) < 0) return;
      });
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto now = Clock::now();
        if (debug && now - last_.load() > std::chrono::milliseconds(40) &&
            now - sent_ > std::chrono::milliseconds(20)) {
          sent_ = now;
          pthread_kill(main_, SIGUSR2);
        }
        auto* press = new wxKeyEvent(wxEVT_KEY_DOWN);
        press->m_keyCode = WXK_SHIFT;
        press->SetEventObject(target_);
        wxQueueEvent(target_, press);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~KeyTicker() override {
    Stop();
    wxEvtHandler::RemoveFilter(this);
  }

  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_KEY_DOWN && event.GetEventObject() == target_) {
      handled_.push_back(Clock::now());
      last_ = Clock::now();
    }
    return Event_Skip;
  }

  // After the operation returned: lets the events run until a press is
  // handled, stops the presses and tells the longest time in ms between
  // two handled presses (the start counting as one).
  double LongestGapMs(int tail_ms = 0) {
    const std::size_t before = handled_.size();
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (handled_.size() == before && Clock::now() < until) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
    // What the operation left to the event loop (a grid filled, a filter
    // applied) runs while the presses go on.
    const auto tail_end = Clock::now() + std::chrono::milliseconds(tail_ms);
    while (Clock::now() < tail_end) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
      wxMilliSleep(1);
    }
    Stop();
    Settle(50);  // the presses still queued
    double longest = 0;
    Clock::time_point last = start_;
    for (const Clock::time_point t : handled_) {
      const double gap = std::chrono::duration<double, std::milli>(t - last).count();
      if (std::getenv("TULMORA_BENCH_DEBUG") != nullptr && gap > 30) {
        std::fprintf(stderr, "gap %.1f ms at %.1f ms\n", gap,
                     std::chrono::duration<double, std::milli>(last - start_).count());
      }
      longest = std::max(longest, gap);
      last = t;
    }
    return longest;
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  wxWindow* target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Clock::time_point start_;
  std::atomic<Clock::time_point> last_{Clock::now()};
  Clock::time_point sent_;
  pthread_t main_;
  std::vector<Clock::time_point> handled_;
};

TLMRPrintout* PreviewPrintout() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* frame = dynamic_cast<wxPreviewFrame*>(w);
    if (frame == nullptr || frame->IsBeingDeleted() || frame->GetControlBar() == nullptr) continue;
    wxPrintPreviewBase* preview = frame->GetControlBar()->GetPrintPreview();
    return preview != nullptr ? dynamic_cast<TLMRPrintout*>(preview->GetPrintout()) : nullptr;
  }
  return nullptr;
}

struct Session {
  BenchMainWindow* frame = nullptr;
  CryptDBDocument* document = nullptr;
  SecureBuffer key;
  long n = 0;

  bool Open(benchmark::State& state, const char* name, long records) {
    if (!benchsupport::StartGui()) {
      state.SkipWithError("no display (run under Xvfb)");
      return false;
    }
    n = state.range(0);
    key = benchsupport::FixedKey(0x5A, 3, 0x11);
    std::string path = benchsupport::MasterDatabase(name, records, key);
    if (!path.empty() && records == 0) path = benchsupport::WorkingCopy(path, name);
    if (path.empty()) {
      state.SkipWithError("cannot make the database");
      return false;
    }
    frame = MakeWindow();
    TheOpenDocumentList();
    document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
    if (document == nullptr) {
      state.SkipWithError("the open failed");
      return false;
    }
    Settle(1200);
    return true;
  }
  ~Session() {
    delete document;
    if (frame != nullptr) frame->Destroy();
    wxTheApp->ProcessPendingEvents();
  }
  int Export(const std::string& out) {
    CsvDocumentAccess access;
    FillCsvDocumentAccess(document, access);
    return ExportCsvToFile(frame, &access, out.c_str());
  }
};

const std::string& ExportFile() {
  static const std::string path = benchsupport::kDocumentFolder + "/key_gap_export.csv";
  return path;
}

void BM_KeyGapDuringExport(benchmark::State& state) {
  Session s;
  if (!s.Open(state, "records", state.range(0))) return;
  double worst = 0;
  for (auto _ : state) {
    KeyTicker ticker(s.frame);
    if (s.Export(ExportFile()) != s.n) {
      state.SkipWithError("the export failed");
      break;
    }
    const double gap = ticker.LongestGapMs();
    worst = std::max(worst, gap);
    state.SetIterationTime(gap / 1000.0);
    Settle(1200);
  }
  state.counters["worst_ms"] = worst;
}

void BM_KeyGapDuringImport(benchmark::State& state) {
  {
    // The rows to import: the export of the database of n records.
    Session source;
    if (!source.Open(state, "records", state.range(0))) return;
    if (source.Export(ExportFile()) != source.n) {
      state.SkipWithError("the export failed");
      return;
    }
  }
  double worst = 0, work_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    if (!s.Open(state, "empty", 0)) break;
    state.ResumeTiming();
    KeyTicker ticker(s.frame);
    CsvDocumentAccess access;
    FillCsvDocumentAccess(s.document, access);
    const auto t0 = Clock::now();
    const CsvImportResult r = ImportCsvFromFile(s.frame, &access, ExportFile().c_str());
    work_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.added != s.n) {
      state.SkipWithError("the import did not take every row");
      break;
    }
    const double gap = ticker.LongestGapMs();
    worst = std::max(worst, gap);
    state.SetIterationTime(gap / 1000.0);
    Settle(1200);
  }
  state.counters["worst_ms"] = worst;
  if (state.iterations() > 0) state.counters["import_ms"] = work_ms / state.iterations();
}

void BM_KeyGapDuringPrintPreview(benchmark::State& state) {
  Session s;
  if (!s.Open(state, "records", state.range(0))) return;
  double worst = 0;
  for (auto _ : state) {
    KeyTicker ticker(s.frame);
    RunQuickPreview(s.frame);
    const bool drawn = RunEventsUntil(
        [] {
          TLMRPrintout* printout = PreviewPrintout();
          return printout != nullptr && printout->PagesDrawn() > 0;
        },
        120);
    const double gap = ticker.LongestGapMs();
    if (!drawn) {
      state.SkipWithError("the preview drew no page");
      break;
    }
    worst = std::max(worst, gap);
    state.SetIterationTime(gap / 1000.0);
    ClosePrintPreviews(nullptr);
    RunEventsUntil([] { return OpenPrintPreviews(nullptr) == 0 && PreviewPrintout() == nullptr; },
                   30);
  }
  state.counters["worst_ms"] = worst;
}

// Typing a search text into the search box of a document of n records, a
// character every 40 ms, and taking it back with Backspace, while the
// presses run: each character filters the grid (the search box's change
// event). The figure is the longest gap between two handled presses
// (counter "worst_ms", goal under 100 ms at 100,000 records).
void BM_KeyGapWhileTypingASearch(benchmark::State& state) {
  Session s;
  if (!s.Open(state, "records", state.range(0))) return;
  const std::string typed = "account 4711";
  double worst = 0;
  for (auto _ : state) {
    KeyTicker ticker(s.frame);
    std::vector<std::string> steps;
    for (std::size_t i = 1; i <= typed.size(); ++i) steps.push_back(typed.substr(0, i));
    for (std::size_t i = typed.size(); i-- > 0;) steps.push_back(typed.substr(0, i));
    auto next = Clock::now();
    for (const std::string& text : steps) {
      // The events queued meanwhile run before the next key, as they do
      // when a person types (each key is one more event in the queue).
      next = std::max(next + std::chrono::milliseconds(40), Clock::now());
      do {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxMilliSleep(1);
      } while (Clock::now() < next);
      // As a key typed into the box: its change event filters.
      s.document->search_box->SetValue(wxString::FromUTF8(text.c_str()));
    }
    const double gap = ticker.LongestGapMs(300);
    worst = std::max(worst, gap);
    state.SetIterationTime(gap / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}

// One spinning thread per core the process may run on while it lives.
class CpuBurner {
 public:
  explicit CpuBurner(bool on) {
    if (!on) return;
    const unsigned n = UsableCores();
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
    }
  }
  ~CpuBurner() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// How long the presses go on after an operation returned, so that what it
// left to the event loop (the grid filled again, shown) counts.
constexpr int kAfterMs = 1500;

void BM_KeyGapImportOverExport(benchmark::State& state) {
  const bool burn = state.range(1) != 0;
  double worst_ratio = 0, ratios = 0, export_gaps = 0, import_gaps = 0;
  for (auto _ : state) {
    double export_gap = 0, import_gap = 0;
    {
      Session source;
      if (!source.Open(state, "records", state.range(0))) return;
      CpuBurner burner(burn);
      KeyTicker ticker(source.frame);
      if (source.Export(ExportFile()) != source.n) {
        state.SkipWithError("the export failed");
        return;
      }
      export_gap = ticker.LongestGapMs(kAfterMs);
    }
    Settle(1200);
    {
      Session s;
      if (!s.Open(state, "empty", 0)) return;
      CsvDocumentAccess access;
      FillCsvDocumentAccess(s.document, access);
      CpuBurner burner(burn);
      KeyTicker ticker(s.frame);
      const CsvImportResult r = ImportCsvFromFile(s.frame, &access, ExportFile().c_str());
      if (r.added != s.n) {
        state.SkipWithError("the import did not take every row");
        return;
      }
      import_gap = ticker.LongestGapMs(kAfterMs);
    }
    Settle(1200);
    const double ratio = export_gap > 0 ? import_gap / export_gap : 0;
    worst_ratio = std::max(worst_ratio, ratio);
    ratios += ratio;
    export_gaps += export_gap;
    import_gaps += import_gap;
    state.SetIterationTime(ratio / 1000.0);
  }
  if (state.iterations() > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio"] = ratios / n;
    state.counters["worst_ratio"] = worst_ratio;
    state.counters["export_gap_ms"] = export_gaps / n;
    state.counters["import_gap_ms"] = import_gaps / n;
    state.counters["cpu_burner"] = burn ? 1 : 0;
  }
}

BENCHMARK(BM_KeyGapDuringExport)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyGapDuringImport)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyGapDuringPrintPreview)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyGapWhileTypingASearch)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyGapImportOverExport)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
