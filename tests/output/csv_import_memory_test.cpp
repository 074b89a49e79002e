// The memory a large CSV import keeps once it ended: 100,000 rows into an
// empty database. Measured as the bytes the allocator holds for the process
// (the sanitizer's own count under AddressSanitizer, else glibc's), which a
// loaded machine does not change, rather than as resident memory; the
// resident figures are the benchmark's (bench/csv_import_memory_bench.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULMORA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TULMORA_TEST_ASAN 1
#endif
#if defined(TULMORA_TEST_ASAN)
#include <cstddef>
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "output/csv/csv_import.h"
#include "tests/output/exchange_test_store.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;

constexpr int kRows = 100000;

std::uint64_t HeapInUse() {
#if defined(TULMORA_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Writes nothing anywhere, so that only the import's own memory counts.
class QuietHost : public ImportHost {
 public:
  void StatusLine(const UString&) override {}
  void MonitorReset() override {}
  void MonitorSetRange(int) override {}
  void MonitorSetValue(int) override {}
  void MonitorShow() override {}
  void MonitorLine(const UString&) override {}
  void MonitorResetAndHide() override {}
  void RunPendingEvents() override {}
  void PauseBeforeClosing() override {}
  void ShowMessage(const UString&) override {}
  int AskDuplicate(const UString&) override { return kImportAnswerUpdateAll; }
  void LogImport(const UString&) override {}
};

class CsvImportMemoryTest : public ExchangeTest {};

TEST_F(CsvImportMemoryTest, HundredThousandRowsKeepLittleOnceDone) {
  ExchangeStore store;
  store.Create(dir_.path(), "vault");
  std::string csv;
  csv.reserve(static_cast<std::size_t>(kRows) * 40);
  for (int i = 0; i < kRows; ++i) {
    const std::string s = std::to_string(i);
    csv += "Account " + s + ",user" + s + ",p4ss-" + s + "\n";
  }
  WriteText(File("in.csv"), csv);
  std::string().swap(csv);

  QuietHost host;
  const std::uint64_t start = HeapInUse();
  const CsvImportResult r = ImportCsvFile(File("in.csv").c_str(), store.Target(), host);
  const std::uint64_t end = HeapInUse();
  ASSERT_EQ(r.end, kCsvImportCompleted);
  ASSERT_EQ(r.added, kRows);
  // Everything the import left allocated, the undo step and the page cache
  // included: at most 1,200 bytes a row.
  const std::uint64_t kept = end > start ? end - start : 0;
  EXPECT_LE(kept / kRows, 1200u) << kept << " bytes kept";

  // The undo step: the sealed titles, about a hundred bytes a row.
  const UndoAction* action = store.history.UndoList().head();
  ASSERT_NE(action, nullptr);
  ASSERT_NE(action->before.head(), nullptr);
  ASSERT_TRUE(action->before.head()->batch);
  EXPECT_EQ(action->before.head()->batch->Count(), static_cast<std::size_t>(kRows));
  EXPECT_LE(action->before.head()->batch->BytesHeld() / kRows, 160u);
}

}  // namespace
