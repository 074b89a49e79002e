// What the program's real main window costs while a large database lies
// open and nobody touches it: its timers (the status bar's refresh every
// second with the record count, the MAC sealing, the automatic lock's
// check) and whatever else runs at idle. A database of n records (10,000
// and 300,000) is opened into a document of the real main window, its grid
// loaded, and then the window's event loop runs 10 s with no input.
// Counters: idle_cpu_ms (the process's processor time in those 10 s) and
// per_second_us (the same per second of idle). The goal: at 300,000
// records within 1.3 times that at 10,000 (nothing that runs on a timer
// walks every record). Needs a display (DISPLAY; run under Xvfb); measure
// a Release build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <wx/statusbr.h>

#include "app/main_frame.h"
#include "appservices/app_settings.h"
#include "appservices/command_ids.h"
#include "appservices/config_file.h"
#include "bench/bench_main_window.h"
#include "bench/document_bench_support.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"

namespace {

using benchsupport::ProcessorSeconds;
using benchsupport::RunEventsUntil;
using benchsupport::RunLoopFor;
using benchsupport::Settle;

// The program's main window over a fresh user folder, shown.
MainFrame* MakeProgramWindow(const std::string& home) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::remove_all(home, ignored);
  const std::string user = home + "/.tulmora";
  fs::create_directories(user + "/docs");
  fs::create_directories(user + "/data");
  fs::create_directories(user + "/logs");
  setenv("HOME", home.c_str(), 1);
  auto settings = std::make_unique<AppSettings>();
  settings->user_folder = user.c_str();
  settings->DocumentDirectory = (user + "/docs").c_str();
  settings->DataDirectory = (user + "/data").c_str();
  settings->logs_folder = (user + "/logs").c_str();
  settings->config_path = (user + "/tulmora.ini").c_str();
  std::ofstream(user + "/tulmora.ini") << DefaultConfigText(*settings);
  InstallAppSettings(std::move(settings));
  auto* frame = new MainFrame(nullptr, kMainFrameId, "Tulmora", wxDefaultPosition, wxSize(1000, 700),
                              wxDEFAULT_FRAME_STYLE);
  frame->Show(true);
  Settle(300);
  return frame;
}

// Ends the program's window as File > Exit does, and its settings.
void EndProgramWindow(MainFrame* frame) {
  wxCommandEvent exit(wxEVT_MENU, kCmdExit);
  frame->GetEventHandler()->ProcessEvent(exit);
  RunEventsUntil([] { return TheMainFrame() == nullptr && TheOpenDocumentList().empty(); }, 60);
  if (TheMainFrame() == nullptr) FreeAppSettings();
}

void BM_IdleMainWindowWithRecords(benchmark::State& state) {
  if (!benchsupport::StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = benchsupport::FixedKey(0x2B, 5, 0x61);
  const std::string master = benchsupport::MasterDatabase("idle", n, key);
  const std::string path = master.empty() ? master : benchsupport::WorkingCopy(master, "idle");
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  MainFrame* frame = MakeProgramWindow(benchsupport::kDocumentFolder + "/idle-home");
  CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
  if (document == nullptr || document->grid_frame == nullptr ||
      document->grid_frame->CountFilledRows() != n) {
    state.SkipWithError("the open failed");
    EndProgramWindow(frame);
    return;
  }
  // The window is painted and its first refreshes are done.
  Settle(2000);
  const wxString count_text = frame->GetStatusBar()->GetStatusText(2);
  constexpr int kIdleMs = 10000;
  double idle = 0;
  for (auto _ : state) {
    const double before = ProcessorSeconds();
    RunLoopFor(kIdleMs);
    const double took = ProcessorSeconds() - before;
    idle += took;
    state.SetIterationTime(took);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0) {
    state.counters["idle_cpu_ms"] = 1000.0 * idle / iterations;
    state.counters["per_second_us"] = 1e6 * idle / iterations / (kIdleMs / 1000.0);
  }
  // The status bar did count the records (its refresh ran).
  if (count_text != wxString::Format("%ld records", n)) {
    state.SkipWithError(("the status bar said " + count_text.utf8_string()).c_str());
  }
  EndProgramWindow(frame);
}

BENCHMARK(BM_IdleMainWindowWithRecords)
    ->Arg(10000)
    ->Arg(300000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
