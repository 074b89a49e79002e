#include "securedb/format/cell_batch.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "storage/spin_wait.h"
#include "storage/usable_cores.h"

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
  const unsigned available = UsableCores();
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

struct CellOpenQueue::Chunk {
  unsigned char sealed[kChunkCells * kCellSize];
  unsigned char texts[kChunkCells * kCellSize];
  OpenedCellResult results[kChunkCells];
  std::uint64_t tags[kChunkCells];
  std::size_t count = 0;
  std::atomic<bool> done{false};
  bool backed = false;  // its cell arrays were prefaulted
};

CellOpenQueue::CellOpenQueue(const SecureBuffer& key, Receiver receiver, void* context)
    : key_(key), receiver_(receiver), context_(context) {
  // The chunks' cell arrays are left untouched until used: a short walk
  // costs only the pages it fills.
  ring_ = LargeBlock(sizeof(Chunk) * kChunks, LargeBlock::kSecret);
  if (ring_) chunks_ = new (ring_.data()) Chunk[kChunks];
}

CellOpenQueue::~CellOpenQueue() {
  StopWorkers();
  if (chunks_ == nullptr) return;
  // Texts opened but not received.
  for (std::uint64_t s = received_; s < submitted_.load(); ++s) {
    Chunk& c = chunks_[s % kChunks];
    OPENSSL_cleanse(c.texts, c.count * kCellSize);
  }
  for (std::size_t i = 0; i < kChunks; ++i) chunks_[i].~Chunk();
}

void CellOpenQueue::Add(const unsigned char* cell, std::uint64_t tag) {
  if (chunks_ == nullptr) {
    unsigned char text[kCellSize];
    OpenedCellResult r;
    r.result = OpenCellUncached(cell, key_, r.error, text, &r.length);
    receiver_(context_, tag, r, text);
    OPENSSL_cleanse(text, sizeof(text));
    return;
  }
  // The slot's previous chunk is received before the slot is filled again.
  if (filled_ == 0) {
    while (received_ + kChunks <= submitted_.load()) ReceiveOldest();
  }
  Chunk& c = chunks_[submitted_.load() % kChunks];
  if (!c.backed) {
    // The chunk is about to be filled: both arrays, in one request.
    c.backed = true;
    PrefaultForWrite(c.sealed, sizeof(c.sealed) + sizeof(c.texts));
  }
  std::memcpy(c.sealed + filled_ * kCellSize, cell, kCellSize);
  c.tags[filled_] = tag;
  if (++filled_ == kChunkCells) Submit();
}

void CellOpenQueue::Finish() {
  if (chunks_ == nullptr) return;
  if (filled_ > 0) Submit();
  while (received_ < submitted_.load()) ReceiveOldest();
  StopWorkers();
}

void CellOpenQueue::Submit() {
  Chunk& c = chunks_[submitted_.load() % kChunks];
  c.count = filled_;
  filled_ = 0;
  if (!tried_workers_) {
    tried_workers_ = true;
    StartWorkers();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  c.done.store(false);
  ++submitted_;
  if (work_sleepers_ > 0) work_.notify_one();
}

void CellOpenQueue::OpenChunk(Chunk& c) {
  for (std::size_t i = 0; i < c.count; ++i) {
    OpenedCellResult& r = c.results[i];
    r.error = 0;
    r.length = 0;
    r.result = OpenCellUncached(c.sealed + i * kCellSize, key_, r.error, c.texts + i * kCellSize,
                                &r.length);
  }
}

void CellOpenQueue::ReceiveOldest() {
  Chunk& c = chunks_[received_ % kChunks];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!c.done.load()) {
      if (Waiting()) {
        // Nobody has this one yet: the caller opens it rather than wait.
        Chunk& mine = chunks_[taken_++ % kChunks];
        lock.unlock();
        OpenChunk(mine);
        mine.done.store(true);
        lock.lock();
        continue;
      }
      SpinThenWait(lock, done_, done_sleepers_, [&] { return c.done.load() || Waiting(); });
    }
  }
  for (std::size_t i = 0; i < c.count; ++i) {
    unsigned char* text = c.texts + i * kCellSize;
    receiver_(context_, c.tags[i], c.results[i], text);
    // A cell writes its text and zero byte, or only the zero byte.
    OPENSSL_cleanse(text, c.results[i].length + 1);
  }
  c.count = 0;
  ++received_;
}

void* CellOpenQueue::WorkerMain(void* queue) {
  static_cast<CellOpenQueue*>(queue)->Work();
  return nullptr;
}

void CellOpenQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    SpinThenWait(lock, work_, work_sleepers_, [this] { return stop_.load() || Waiting(); });
    if (stop_.load()) return;
    Chunk& c = chunks_[taken_++ % kChunks];
    lock.unlock();
    OpenChunk(c);
    c.done.store(true);
    lock.lock();
    if (done_sleepers_ > 0) done_.notify_all();
  }
}

void CellOpenQueue::StartWorkers() {
  const unsigned available = UsableCores();
  if (available <= 1) return;
  const unsigned wanted = std::min(available - 1, kCellQueueMaxWorkers);
  pthread_attr_t attr;
  const bool attr_ok = pthread_attr_init(&attr) == 0;
  if (attr_ok) pthread_attr_setstacksize(&attr, kWorkerStack);
  workers_.reserve(wanted);
  for (unsigned t = 0; t < wanted; ++t) {
    pthread_t id;
    if (pthread_create(&id, attr_ok ? &attr : nullptr, WorkerMain, this) != 0) break;
    workers_.push_back(id);
  }
  if (attr_ok) pthread_attr_destroy(&attr);
}

void CellOpenQueue::StopWorkers() {
  if (!workers_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
      work_.notify_all();
    }
    for (pthread_t id : workers_) pthread_join(id, nullptr);
    workers_.clear();
  }
  stop_.store(false);
  tried_workers_ = false;
}
