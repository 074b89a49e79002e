// Opening and sealing many field cells (db_string.h) at once, spread over
// threads.
//
// Cells do not depend on each other: a batch is cut into contiguous ranges,
// each worked by one thread, and every result lands in the slot of its own
// cell, so a batch gives exactly what working its cells one by one in order
// gives. Each thread has its own cipher contexts, zlib streams and pool of
// random bytes (crypto_keyed.h, db_string.h); a worker thread's are wiped
// and freed when it ends, before the batch returns. The cache of opened
// texts (cell_text_cache.h) is neither read nor filled.
//
// A batch smaller than kCellBatchPerThread cells per extra thread stays on
// the calling thread; so does the rest of a batch when no thread can be
// started.
#ifndef TULMORA_SECUREDB_CELL_BATCH_H
#define TULMORA_SECUREDB_CELL_BATCH_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "securedb/format/db_string.h"
#include "storage/large_block.h"
#include "storage/secure_buffer.h"

// Fewest cells worth giving one more thread.
inline constexpr std::size_t kCellBatchPerThread = 2048;
// Most threads one batch uses.
inline constexpr unsigned kCellBatchMaxThreads = 8;

// The threads a batch of n cells is spread over: 1 up to the processors
// this process may run on (storage/usable_cores.h), at most
// kCellBatchMaxThreads.
unsigned CellBatchThreads(std::size_t n);

// What opening one cell of a batch gave: OpenCellUncached's result, error
// and text length.
struct OpenedCellResult {
  int result = kCellOpenFailed;
  int error = 0;
  std::uint32_t length = 0;
};

// Opens the n cells (kCellSize bytes each, at cells[i]) with key as
// OpenCellUncached does: the text of cell i with its zero byte at
// texts + i * kCellSize (room for n * kCellSize bytes; the caller keeps it
// in wiped memory), its result in results[i].
void OpenCellBatch(const unsigned char* const* cells, std::size_t n, const SecureBuffer& key,
                   unsigned char* texts, OpenedCellResult* results);

// Seals texts[i] (lengths[i] bytes; 0 = up to its zero byte) with key into
// the cell at cells + i * kCellSize (room for n * kCellSize bytes) as
// DBString::Encrypt does: its result in whole[i], its error in errors[i]. A
// null text gives an empty cell (DBString::Clear) with result 0.
void SealCellBatch(const char* const* texts, const std::uint32_t* lengths, std::size_t n,
                   const SecureBuffer& key, unsigned char* cells, int* whole, int* errors);

// Opens cells handed over one at a time while the caller goes on with its
// own work (a walk of the files): each cell is copied into a chunk, a full
// chunk is opened by worker threads, and the caller receives every cell's
// result and text on its own thread, in the order the cells were added, as
// OpenCellUncached gives them.
//
// Chunks form a ring; a chunk is received (and its slot used again) when
// the caller needs the slot or finishes, so memory stays at the ring's size
// whatever the number of cells. While it waits for a chunk the caller opens
// waiting chunks itself. Workers start with the first full chunk, at most
// kCellQueueMaxWorkers and one fewer than the processors the process may run
// on (none on one processor: the caller opens every chunk); an idle worker looks for the
// next chunk briefly before it sleeps (storage/spin_wait.h). They end, their
// thread-local state wiped, in Finish and in the destructor. Each text is
// wiped once the receiver returns. When the ring cannot be allocated or no
// worker can be started, cells are opened on the caller's thread.
inline constexpr unsigned kCellQueueMaxWorkers = 3;

class CellOpenQueue {
 public:
  // Gets one opened cell: the tag it was added with, the result, and the
  // text (length bytes and a zero byte; wiped once the call returns).
  using Receiver = void (*)(void* context, std::uint64_t tag, const OpenedCellResult& result,
                            const unsigned char* text);

  // Cells in one chunk, and chunks in the ring.
  static constexpr std::size_t kChunkCells = 256;
  static constexpr std::size_t kChunks = 8;

  // The key is kept by reference: it outlives the queue.
  CellOpenQueue(const SecureBuffer& key, Receiver receiver, void* context);
  // Ends the workers; cells added but not received are wiped unreceived.
  ~CellOpenQueue();
  CellOpenQueue(const CellOpenQueue&) = delete;
  CellOpenQueue& operator=(const CellOpenQueue&) = delete;

  // Queues a copy of the cell (kCellSize bytes); tag comes back with it.
  // The receiver may be called from here, for cells added earlier.
  void Add(const unsigned char* cell, std::uint64_t tag);
  // Opens every cell added and hands each to the receiver; returns when all
  // are received and the workers have ended. The queue can be used again.
  void Finish();

 private:
  struct Chunk;
  static void* WorkerMain(void* queue);
  void Work();
  void Submit();
  void ReceiveOldest();
  void OpenChunk(Chunk& chunk);
  void StartWorkers();
  void StopWorkers();
  bool Waiting() const { return taken_.load() < submitted_.load(); }

  const SecureBuffer& key_;
  Receiver receiver_;
  void* context_;
  LargeBlock ring_;          // the chunks' memory
  Chunk* chunks_ = nullptr;  // kChunks chunks in ring_, or null
  std::size_t filled_ = 0;  // cells in the chunk being filled
  // Chunks submitted (the one being filled is number submitted_), taken
  // for opening, and received; changed under mutex_.
  std::atomic<std::uint64_t> submitted_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::uint64_t received_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable work_;  // a chunk was submitted, or stop
  std::condition_variable done_;  // a chunk was opened
  unsigned work_sleepers_ = 0;
  unsigned done_sleepers_ = 0;
  bool tried_workers_ = false;
  std::vector<pthread_t> workers_;
};

#endif  // TULMORA_SECUREDB_CELL_BATCH_H
