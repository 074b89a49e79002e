// Print preview of a whole database as cards, as the Print Preview command
// makes it: the job built from the open document (the address walk, every
// printed field opened), the preview window made, and its first page drawn.
// Needs a display (DISPLAY; run under Xvfb). The databases of 1k and 10k
// records of realistic fields are made once in /tmp/tulmora-bench-documents.
//
// Floors, measured on the same database in the same process (each the best
// of three): the address walk and the fields of every record opened through
// RecordTexts (open_floor_ms), and one measurement of each printed field's
// text on the preview's kind of device context (measure_floor_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/aui/tabmdi.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "bench/bench_main_window.h"
#include "bench/document_bench_support.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/print/document_print.h"
#include "output/print/tlmr_printout.h"
#include "securedb/format/current_key.h"
#include "securedb/format/record_texts.h"
#include "storage/stored_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::RunEventsUntil;

SecureBuffer PrintBenchKey() { return benchsupport::FixedKey(0x3C, 5, 0x21); }

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The preview window open on screen, or null.
wxPreviewFrame* OpenPreviewFrame() {
  for (wxWindow* w : wxTopLevelWindows) {
    if (auto* frame = dynamic_cast<wxPreviewFrame*>(w)) {
      if (!frame->IsBeingDeleted()) return frame;
    }
  }
  return nullptr;
}

// The screen printout of the open preview, or null.
TLMRPrintout* PreviewPrintout() {
  wxPreviewFrame* frame = OpenPreviewFrame();
  if (frame == nullptr || frame->GetControlBar() == nullptr) return nullptr;
  wxPrintPreviewBase* preview = frame->GetControlBar()->GetPrintPreview();
  return preview != nullptr ? dynamic_cast<TLMRPrintout*>(preview->GetPrintout()) : nullptr;
}

// The printed fields (the default print settings) of every record opened
// through the batch road; the time in ms.
double OpenFloor(CryptDBDocument* document, const SecureBuffer& key) {
  const auto start = Clock::now();
  document->BuildRecordAddressList();
  std::vector<std::int64_t> addresses;
  for (gxDListNode<LEInt64>* node = document->display_list.addresses.head; node != nullptr;
       node = node->next) {
    addresses.push_back(node->data.Get());
  }
  RecordTexts texts;
  texts.Read(document->Database(), addresses.data(), addresses.size(), 8, key);
  const auto end = Clock::now();
  return Ms(start, end);
}

// One text measurement of each printed field of every record, in the body
// font, on a memory device context; the time in ms.
double MeasureFloor(CryptDBDocument* document, const SecureBuffer& key) {
  PrintJob job;
  {
    CurrentKeyGuard guard(key);
    BuildPrintJob(document, job, PrintSettings());
  }
  wxBitmap bitmap(200, 200);
  wxMemoryDC dc(bitmap);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  const PrintSettings settings;
  const auto start = Clock::now();
  long sum = 0;
  for (const PrintJobRow& row : job.rows) {
    for (int f = 0; f < 8; ++f) {
      if (settings.fields[f] == 0 || row.fields[f].empty()) continue;
      wxCoord w = 0, h = 0;
      dc.GetTextExtent(row.fields[f], &w, &h);
      sum += w;
    }
  }
  const auto end = Clock::now();
  benchmark::DoNotOptimize(sum);
  return Ms(start, end);
}

void BM_PrintPreviewCards(benchmark::State& state) {
  if (!benchsupport::StartGui()) {
    state.SkipWithError("no display (run under Xvfb)");
    return;
  }
  const long n = state.range(0);
  const SecureBuffer key = PrintBenchKey();
  const std::string path = benchsupport::MasterDatabase("printing", n, key);
  if (path.empty()) {
    state.SkipWithError("cannot make the database");
    return;
  }
  auto* frame = new wxAuiMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition,
                                        wxSize(1000, 700));
  frame->Show();
  TheOpenDocumentList();
  RunEventsUntil([frame] { return frame->IsShownOnScreen(); }, 10);
  CryptDBDocument* document = OpenDocumentWindow(frame, path.c_str(), key, "bench");
  if (document == nullptr) {
    state.SkipWithError("the open failed");
    frame->Destroy();
    return;
  }
  // Each floor the best of three.
  double open_floor = OpenFloor(document, key);
  double measure_floor = MeasureFloor(document, key);
  for (int round = 0; round < 2; ++round) {
    open_floor = std::min(open_floor, OpenFloor(document, key));
    measure_floor = std::min(measure_floor, MeasureFloor(document, key));
  }
  int pages = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      CurrentKeyGuard guard(key);
      PrintJob job;
      if (BuildPrintJob(document, job, PrintSettings()) != n) {
        state.SkipWithError("records missing from the job");
        break;
      }
      RunPrintJob(frame, document->print_data, job, true, document->HoldId());
    }
    const bool drawn = RunEventsUntil(
        [] {
          TLMRPrintout* printout = PreviewPrintout();
          return printout != nullptr && printout->PagesDrawn() > 0;
        },
        120);
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!drawn) {
      state.SkipWithError("the preview drew no page");
      break;
    }
    pages = PreviewPrintout()->PageCount();
    ClosePrintPreviews(nullptr);
    RunEventsUntil([] { return OpenPrintPreviews(nullptr) == 0 && OpenPreviewFrame() == nullptr; },
                   30);
  }
  state.counters["pages"] = pages;
  state.counters["open_floor_ms"] = open_floor;
  state.counters["measure_floor_ms"] = measure_floor;
  delete document;
  frame->Destroy();
  RunEventsUntil([] { return !wxTheApp->HasPendingEvents(); }, 10);
}

BENCHMARK(BM_PrintPreviewCards)
    ->Arg(10000)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
