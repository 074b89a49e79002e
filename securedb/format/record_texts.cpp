/*
 * Reads many records by address and opens their field cells in batches, keeping each plaintext in
 * a wiped text store. Read sorts the rows by address, reads each record once, marks its cell
 * fields and queues the wanted non-empty cells. flush opens a queued batch with OpenCellBatch and
 * records each result and text in the slot at row * fields + field. RowReads, IsCellField and
 * Field then answer per row and field, with range checks, until Clear or the next Read.
 */
#include "securedb/format/record_texts.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "securedb/format/cell_batch.h"
#include "securedb/format/db_string.h"
#include "securedb/format/record.h"

namespace {

// Cells queued before a batch is opened.
constexpr std::size_t kBatch = 16384;

}  // namespace

void RecordTexts::Clear() {
  texts_.Clear();
  slots_.clear();
  slots_.shrink_to_fit();
  read_.clear();
  read_.shrink_to_fit();
  rows_ = 0;
  fields_ = 0;
}

long RecordTexts::Read(gxObjectDatabase* store, const std::int64_t* addresses, std::size_t n,
                       unsigned fields, const SecureBuffer& key) {
  // Every bit set, so all fields are opened.
  return Read(store, addresses, n, fields, key, ~std::uint64_t{0});
}

long RecordTexts::Read(gxObjectDatabase* store, const std::int64_t* addresses, std::size_t n,
                       unsigned fields, const SecureBuffer& key, std::uint64_t wanted) {
  Clear();
  if (addresses == nullptr) n = 0;
  rows_ = n;
  fields_ = std::min(fields, kMaxFields);
  read_.assign(n, 0);
  slots_.assign(n * fields_, Slot());
  // Rows and slots are sized even on this early return, so the accessors still answer for each
  // row.
  if (store == nullptr || n == 0 || fields_ == 0) return 0;

  // File order: each page of the data file is read once.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The sort is stable, so equal addresses keep their row order.
  std::stable_sort(order.begin(), order.end(), [addresses](std::size_t a, std::size_t b) {
    return addresses[a] < addresses[b];
  });

  std::vector<unsigned char> cells;
  std::vector<std::size_t> targets;
  SecureBuffer opened;
  auto flush = [&]() {
    const std::size_t count = targets.size();
    if (count == 0) return;
    std::vector<const unsigned char*> at(count);
    for (std::size_t i = 0; i < count; ++i) at[i] = cells.data() + i * kCellSize;
    std::vector<OpenedCellResult> results(count);
    // When the output buffer cannot be had, every queued slot gets kCellOpenFailed instead of a
    // result.
    const bool room = opened.Alloc(static_cast<std::uint32_t>(count * kCellSize)) != nullptr;
    if (room) OpenCellBatch(at.data(), count, key, opened.data(), results.data());
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = slots_[targets[i]];
      const OpenedCellResult& r = results[i];
      slot.result = static_cast<std::int8_t>(room ? r.result : kCellOpenFailed);
      // A failed or empty open stores no text; only the result is kept.
      if (slot.result != kCellHasText || r.length == 0) continue;
      slot.text = texts_.Add(opened.data() + i * kCellSize, r.length);
      if (slot.text == WipedTextStore::kNoText) {
        slot.result = kCellOpenFailed;  // as a text that finds no memory
      } else {
        slot.length = static_cast<std::uint16_t>(r.length);
      }
    }
    // The plaintext is zeroed once it is copied, and the queues are reused for the next batch.
    if (room) OPENSSL_cleanse(opened.data(), count * kCellSize);
    cells.clear();
    targets.clear();
  };

  long reads = 0;
  InfoHog<DBString> record(store, 1);
  for (const std::size_t row : order) {
    // A non-positive address or a failed read leaves the row unread, with its slots at their
    // defaults.
    if (addresses[row] <= 0 || record.ReadAt(addresses[row]) != 1) continue;
    read_[row] = 1;
    ++reads;
    for (unsigned i = 0; i < fields_; ++i) {
      const std::size_t slot = row * fields_ + i;
      const SecureBuffer* field = record.Field(i);
      if (field == nullptr) continue;  // no field i: kCellOpenFailed
      if (record.IsCellField(i)) slots_[slot].cell = 1;
      // Example: wanted = 5 (bits 0 and 2) opens only fields 0 and 2; fields 64 and above are
      // always opened.
      if (i < 64 && (wanted & (std::uint64_t{1} << i)) == 0) continue;  // not opened
      // A cell whose first byte is zero is the empty cell, so it is marked empty without being
      // opened.
      if (field->length() == 0 || (record.IsCellField(i) && field->data()[0] == 0)) {
        slots_[slot].result = kCellIsEmpty;
        continue;
      }
      if (!record.IsCellField(i)) continue;
      cells.insert(cells.end(), field->data(), field->data() + kCellSize);
      targets.push_back(slot);
      // Flushing at 16384 cells bounds the queued ciphertext and the output buffer.
      if (targets.size() >= kBatch) flush();
    }
  }
  flush();
  return reads;
}

bool RecordTexts::RowReads(long row) const {
  return row >= 0 && static_cast<std::size_t>(row) < rows_ && read_[static_cast<std::size_t>(row)];
}

bool RecordTexts::IsCellField(long row, unsigned field) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_ || field >= fields_) return false;
  return slots_[static_cast<std::size_t>(row) * fields_ + field].cell != 0;
}

int RecordTexts::Field(long row, unsigned field, const char** text, std::uint32_t* length) const {
  // Outputs start as the empty text, so callers can use them whatever the result.
  if (text != nullptr) *text = "";
  if (length != nullptr) *length = 0;
  if (row < 0 || static_cast<std::size_t>(row) >= rows_ || field >= fields_) return kCellOpenFailed;
  const Slot& slot = slots_[static_cast<std::size_t>(row) * fields_ + field];
  if (slot.result == kCellHasText && slot.text != WipedTextStore::kNoText) {
    if (text != nullptr) *text = texts_.Get(slot.text);
    if (length != nullptr) *length = slot.length;
  }
  return slot.result;
}
