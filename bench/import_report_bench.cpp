// The closing report of a CSV import in the real status window: a file of
// one record row and 99,999 rows with text but no title gives a report of
// 99,999 lines ("WARNING: Line n: not imported: it has no Title").
// Needs a display (DISPLAY; run under Xvfb).
//   BM_ImportReport: report_ms is the time the report took to reach the
//     status window (goal: within 1,000 ms); the iteration time is the
//     whole import's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <wx/app.h>
#include <wx/aui/tabmdi.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "appservices/command_ids.h"
#include "appservices/main_window_services.h"
#include "appservices/status_frame.h"
#include "appservices/status_panel.h"
#include "bench/bench_main_window.h"
#include "bench/csv_bench_support.h"
#include "bench/document_bench_support.h"
#include "output/csv/csv_import.h"
#include "output/window/window_exchange_host.h"

namespace {

constexpr int kUntitledRows = 99999;

// The window host without its message boxes and pause, timing the batch of
// status lines that holds the report.
class TimedHost : public WindowExchangeHost {
 public:
  explicit TimedHost(wxWindow* parent) : WindowExchangeHost(parent, nullptr) {}
  void StatusLines(const UString* lines, std::size_t n) override {
    const auto t0 = std::chrono::steady_clock::now();
    WindowExchangeHost::StatusLines(lines, n);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (n >= static_cast<std::size_t>(kUntitledRows)) report_ms += ms;
  }
  void StatusLine(const UString& line) override {
    const auto t0 = std::chrono::steady_clock::now();
    WindowExchangeHost::StatusLine(line);
    if (line.Find("WARNING: ") == 0) {
      report_ms +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
  }
  void ShowMessage(const UString&) override {}
  void PauseBeforeClosing() override {}
  int AskDuplicate(const UString&) override { return kImportAnswerSkip; }
  void LogImport(const UString&) override {}
  double report_ms = 0;
};

std::string UntitledCsv() {
  std::string csv = "Only Record,user,pass\n";
  csv.reserve(static_cast<std::size_t>(kUntitledRows) * 24);
  for (int i = 0; i < kUntitledRows; ++i) csv += ",user" + std::to_string(i) + ",pw\n";
  return csv;
}

void BM_ImportReport(benchmark::State& state) {
  if (!benchsupport::StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const std::string folder = csvbench::MakeFolder("tulmora_import_report_bench");
  const std::string csv = UntitledCsv();
  double report_ms = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* main = new benchsupport::BenchMainWindow();
    main->Show();
    auto store = std::make_unique<csvbench::NewDatabase>();
    if (!store->Create(folder, "target" + std::to_string(round++))) {
      state.SkipWithError("cannot make the database");
      main->Destroy();
      break;
    }
    TimedHost host(main);
    state.ResumeTiming();
    const CsvImportResult r = ImportCsvText(csv.data(), csv.size(), store->Target(), host);
    state.PauseTiming();
    if (r.added != 1 || r.reported != kUntitledRows) {
      state.SkipWithError("the import did not report every row");
    }
    report_ms += host.report_ms;
    store.reset();
    main->Destroy();
    wxTheApp->ProcessPendingEvents();
    state.ResumeTiming();
  }
  if (state.iterations() > 0) {
    state.counters["report_ms"] = report_ms / static_cast<double>(state.iterations());
  }
  csvbench::RemoveFolder(folder);
}

BENCHMARK(BM_ImportReport)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
