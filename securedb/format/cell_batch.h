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

#include <cstddef>
#include <cstdint>

#include "securedb/format/db_string.h"
#include "storage/secure_buffer.h"

// Fewest cells worth giving one more thread.
inline constexpr std::size_t kCellBatchPerThread = 2048;
// Most threads one batch uses.
inline constexpr unsigned kCellBatchMaxThreads = 8;

// The threads a batch of n cells is spread over: 1 up to the processors
// available, at most kCellBatchMaxThreads.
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

#endif  // TULMORA_SECUREDB_CELL_BATCH_H
