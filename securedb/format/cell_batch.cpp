#include "securedb/format/cell_batch.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A worker's stack: cells need a few KiB of it. Small stacks stay in the C
// library's cache of thread stacks from batch to batch.
constexpr std::size_t kWorkerStack = 512 * 1024;

template <class Work>
struct Range {
  const Work* work;
  std::size_t begin;
  std::size_t end;
};

template <class Work>
void* RunRange(void* arg) {
  const auto* r = static_cast<const Range<Work>*>(arg);
  (*r->work)(r->begin, r->end);
  return nullptr;
}

// Runs work(begin, end) over [0, n) cut into contiguous ranges, one per
// thread, the last range on the calling thread; returns when all are done
// (each worker's thread-local state wiped as it ends).
template <class Work>
void RunInRanges(std::size_t n, const Work& work) {
  const unsigned threads = CellBatchThreads(n);
  if (threads <= 1) {
    work(std::size_t{0}, n);
    return;
  }
  const std::size_t per = (n + threads - 1) / threads;
  std::vector<Range<Work>> ranges(threads);
  std::vector<pthread_t> workers;
  workers.reserve(threads);
  pthread_attr_t attr;
  const bool attr_ok = pthread_attr_init(&attr) == 0;
  if (attr_ok) pthread_attr_setstacksize(&attr, kWorkerStack);
  std::size_t begin = 0;
  for (unsigned t = 0; t + 1 < threads && begin < n; ++t) {
    const std::size_t end = std::min(n, begin + per);
    ranges[t] = Range<Work>{&work, begin, end};
    pthread_t id;
    if (pthread_create(&id, attr_ok ? &attr : nullptr, RunRange<Work>, &ranges[t]) != 0) {
      break;  // no more threads: the calling thread takes the rest
    }
    workers.push_back(id);
    begin = end;
  }
  if (attr_ok) pthread_attr_destroy(&attr);
  if (begin < n) work(begin, n);
  for (pthread_t id : workers) pthread_join(id, nullptr);
}

}  // namespace

unsigned CellBatchThreads(std::size_t n) {
  unsigned available = std::thread::hardware_concurrency();
  if (available == 0) available = 1;
  const std::size_t by_size = std::max<std::size_t>(1, n / kCellBatchPerThread);
  return static_cast<unsigned>(
      std::min<std::size_t>({by_size, available, std::size_t{kCellBatchMaxThreads}}));
}

void OpenCellBatch(const unsigned char* const* cells, std::size_t n, const SecureBuffer& key,
                   unsigned char* texts, OpenedCellResult* results) {
  if (n == 0 || cells == nullptr || texts == nullptr || results == nullptr) return;
  RunInRanges(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      OpenedCellResult& r = results[i];
      r.error = 0;
      r.length = 0;
      r.result = OpenCellUncached(cells[i], key, r.error, texts + i * kCellSize, &r.length);
    }
  });
}

void SealCellBatch(const char* const* texts, const std::uint32_t* lengths, std::size_t n,
                   const SecureBuffer& key, unsigned char* cells, int* whole, int* errors) {
  if (n == 0 || texts == nullptr || lengths == nullptr || cells == nullptr || whole == nullptr ||
      errors == nullptr)
    return;
  RunInRanges(n, [&](std::size_t begin, std::size_t end) {
    static const unsigned char kBlank[kCellSize] = {};
    for (std::size_t i = begin; i < end; ++i) {
      // Encrypt rewrites every byte of the cell.
      DBString cell(kBlank);
      errors[i] = 0;
      if (texts[i] == nullptr) {
        cell.Clear();
        whole[i] = 0;
      } else {
        whole[i] = cell.Encrypt(key, errors[i], texts[i], lengths[i]);
      }
      std::memcpy(cells + i * kCellSize, cell.data(), kCellSize);
    }
  });
}
