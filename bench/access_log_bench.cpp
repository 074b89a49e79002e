// The access log's signed append, as every record change makes it, against
// the log's age: the same appends of one database into an empty log and
// into a log of about 100 MB written over years by that database and two
// others (their lines mixed, this database's last line a few hundred lines
// from the end), in one run.
//   BM_AccessLogAppendLargeOverEmpty: counter "ratio" = mean append time
//     with the large log / with the empty one (goal at most 1.5);
//     "empty_us" and "large_us" the means; "first_line_ms" the first signed
//     line of a database that has no line in the large log yet, which reads
//     the whole log back once.
// The large log is made once in /tmp/tulmora-bench-access-log (put TMPDIR
// elsewhere to measure another disk).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "securedb/logs/access_log_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLargeLogBytes = 100ull << 20;
const char kBenchId[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
const char* const kOtherIds[] = {"11111111111111111111111111111111",
                                 "22222222222222222222222222222222"};
const char kNewId[] = "33333333333333333333333333333333";

std::string Folder() {
  const char* base = getenv("TMPDIR");
  return std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
         "/tulmora-bench-access-log";
}

AccessLogEntry Entry(const char* id, const char* action, int n) {
  AccessLogEntry e;
  e.tool = "tulmora";
  e.file = "/home/user/vaults/household.ehd";
  e.id = id;
  e.auth = "password";
  e.action = action;
  e.record = ("Account " + std::to_string(n)).c_str();
  e.result = 1;
  e.detail = "-";
  return e;
}

void Key(unsigned char* key, unsigned char seed) {
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(seed + 7 * i);
}

// The large log: signed lines of three databases, in runs as a person uses
// one database and then another, about 370 bytes a line. Written by
// AppendAccessLogLine for its first and last lines, and in the middle by
// repeating a block of real lines (their tags do not matter to the append,
// which reads from the end).
std::string LargeLog() {
  const std::string path = Folder() + "/large.log";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kLargeLogBytes) {
    return path;
  }
  std::filesystem::create_directories(Folder());
  const std::string block_path = Folder() + "/block.log";
  std::remove(block_path.c_str());
  unsigned char keys[3][32];
  for (int i = 0; i < 3; ++i) Key(keys[i], static_cast<unsigned char>(0x20 + i));
  const char* ids[] = {kBenchId, kOtherIds[0], kOtherIds[1]};
  UString error;
  for (int n = 0; n < 3000; ++n) {
    const int d = (n / 40) % 3;
    if (AppendAccessLogLine(block_path.c_str(), Entry(ids[d], "update-record", n), keys[d],
                            error) != 0) {
      return std::string();
    }
  }
  std::ifstream in(block_path, std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
  std::uint64_t written = 0;
  while (written < kLargeLogBytes) {
    out << block;
    written += block.size();
  }
  out.close();
  std::filesystem::rename(path + ".part", path);
  // The last lines: the other databases, then this one's a few hundred
  // lines before the end, then the others again.
  for (int n = 0; n < 600; ++n) {
    const int d = n < 100 ? 1 : n < 200 ? 0 : 2;
    if (AppendAccessLogLine(path.c_str(), Entry(ids[d], "update-record", n), keys[d], error) != 0) {
      return std::string();
    }
  }
  return path;
}

// Mean time in microseconds of n appends of the bench database to path.
double MeanAppendUs(const std::string& path, int n, UString& error, bool& ok) {
  unsigned char key[32];
  Key(key, 0x20);
  double total = 0;
  for (int i = 0; i < n && ok; ++i) {
    const auto start = Clock::now();
    ok = AppendAccessLogLine(path.c_str(), Entry(kBenchId, "update-record", i), key, error) == 0;
    total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  return total / n;
}

void BM_AccessLogAppendLargeOverEmpty(benchmark::State& state) {
  const std::string large = LargeLog();
  if (large.empty()) {
    state.SkipWithError("cannot make the large log");
    return;
  }
  // A working copy, so that every run starts from the same log.
  const std::string work = Folder() + "/work.log";
  const std::string empty = Folder() + "/empty.log";
  const int appends = static_cast<int>(state.range(0));
  double ratio_sum = 0, empty_sum = 0, large_sum = 0, first_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(large, work, std::filesystem::copy_options::overwrite_existing);
    std::remove(empty.c_str());
    state.ResumeTiming();
    UString error;
    bool ok = true;
    // Interleaved in halves, so that a change in the machine's load meets
    // both.
    const double e1 = MeanAppendUs(empty, appends / 2, error, ok);
    const double l1 = MeanAppendUs(work, appends / 2, error, ok);
    const double e2 = MeanAppendUs(empty, appends / 2, error, ok);
    const double l2 = MeanAppendUs(work, appends / 2, error, ok);
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    const double e = (e1 + e2) / 2, l = (l1 + l2) / 2;
    empty_sum += e;
    large_sum += l;
    ratio_sum += e > 0 ? l / e : 0;
    state.SetIterationTime(l / 1e6);
    // A database whose first signed line goes into the large log.
    unsigned char key[32];
    Key(key, 0x60);
    const auto start = Clock::now();
    if (AppendAccessLogLine(work.c_str(), Entry(kNewId, "open", 0), key, error) != 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    first_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = ratio_sum / n;
  state.counters["empty_us"] = empty_sum / n;
  state.counters["large_us"] = large_sum / n;
  state.counters["first_line_ms"] = first_ms / n;
  state.counters["log_mb"] = static_cast<double>(std::filesystem::file_size(work)) / (1 << 20);
  std::remove(work.c_str());
  std::remove(empty.c_str());
}

BENCHMARK(BM_AccessLogAppendLargeOverEmpty)
    ->Arg(400)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
