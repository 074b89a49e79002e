/*
 * Keeps a batch's title cells packed end to end in one byte vector, and each entry's records as
 * packed byte copies. Add trims a title cell to its 4-byte length plus seal before appending it,
 * and packs any replaced record first. TitleCell pads a kept title back to a full cell.
 * KeepWritten packs the record undo removed, and WrittenRecord unpacks it. Unpack rebinds the
 * record to the given database and sets each field byte for byte.
 */
#include "securedb/undo/stored_record_batch.h"

#include <cstring>
#include <new>

namespace {

// A record packed as: field count (2 bytes), then each field as its length
// (4 bytes) and its bytes; numbers in host order (the pack never leaves
// the process).
bool Pack(const InfoHog<DBString>& record, std::unique_ptr<std::vector<unsigned char>>& out) {
  // Two bytes for the count, then 4 + length per field: fields of 10 and 0 bytes give 2 + 14 + 4 =
  // 20.
  std::size_t size = 2;
  for (unsigned i = 0; i < record.FieldCount(); ++i) size += 4 + record.Field(i)->length();
  std::unique_ptr<std::vector<unsigned char>> packed(new (std::nothrow)
                                                         std::vector<unsigned char>());
  if (!packed) return false;
  packed->resize(size);
  unsigned char* p = packed->data();
  const std::uint16_t count = static_cast<std::uint16_t>(record.FieldCount());
  std::memcpy(p, &count, 2);
  p += 2;
  for (unsigned i = 0; i < record.FieldCount(); ++i) {
    const SecureBuffer& field = *record.Field(i);
    const std::uint32_t n = field.length();
    std::memcpy(p, &n, 4);
    p += 4;
    if (n > 0) std::memcpy(p, field.data(), n);
    p += n;
  }
  // out is replaced only once the whole pack is built; on failure it keeps what it held.
  out = std::move(packed);
  return true;
}

int Unpack(const std::vector<unsigned char>& packed, gxObjectDatabase* db,
           InfoHog<DBString>& record) {
  const unsigned char* p = packed.data();
  std::uint16_t count = 0;
  std::memcpy(&count, p, 2);
  p += 2;
  record.SetDatabase(db);
  // The count is checked after it is set, so a record that could not take every field is refused.
  if (!record.SetFieldCount(count) || record.FieldCount() != count) return 0;
  for (unsigned i = 0; i < count; ++i) {
    std::uint32_t n = 0;
    std::memcpy(&n, p, 4);
    p += 4;
    if (!record.SetField(i, p, n)) return 0;
    p += n;
  }
  return 1;
}

}  // namespace

void StoredRecordBatch::Reserve(std::size_t n) {
  // A short title seals into 4 + 68 bytes, most into 4 + 84 or 4 + 100.
  titles_.reserve(n * 88);
  entries_.reserve(n);
}

int StoredRecordBatch::Add(const unsigned char* title_cell, const InfoHog<DBString>* replaced) {
  // A cell whose first length byte is zero is taken as holding no text and refused.
  if (title_cell == nullptr || title_cell[0] == 0) return 0;
  std::uint32_t sealed = 0;
  // The first four bytes are read low byte first: bytes 40 00 00 00 give sealed = 64, so 68 bytes
  // are kept.
  for (int b = 3; b >= 0; --b) sealed = (sealed << 8) | title_cell[b];
  // A seal at or above kCellSealLimit is refused before anything is packed or copied.
  if (sealed >= kCellSealLimit) return 0;
  Entry entry;
  entry.title_at = static_cast<std::uint32_t>(titles_.size());
  entry.title_length = static_cast<std::uint16_t>(4 + sealed);
  // Packing comes before any push, so a failure here leaves the batch unchanged.
  if (replaced != nullptr && !Pack(*replaced, entry.replaced)) return 0;
  try {
    entries_.push_back(std::move(entry));
    titles_.insert(titles_.end(), title_cell, title_cell + 4 + sealed);
  } catch (const std::bad_alloc&) {
    // Only an entry whose title was not appended still has title_at equal to titles_.size(), so it
    // is popped. If push_back itself threw, back() is an older entry whose title lies below that
    // size, and nothing is popped.
    if (entries_.size() > 0 && entries_.back().title_at == titles_.size()) entries_.pop_back();
    return 0;
  }
  return 1;
}

void StoredRecordBatch::TitleCell(std::size_t i, unsigned char cell[kCellSize]) const {
  const Entry& e = entries_[i];
  // Bytes past the kept seal are zeroed, since the random fill was never stored.
  std::memset(cell, 0, kCellSize);
  std::memcpy(cell, titles_.data() + e.title_at, e.title_length);
}

int StoredRecordBatch::ReplacedRecord(std::size_t i, gxObjectDatabase* db,
                                      InfoHog<DBString>& record) const {
  const Entry& e = entries_[i];
  return e.replaced ? Unpack(*e.replaced, db, record) : 0;
}

int StoredRecordBatch::KeepWritten(std::size_t i, const InfoHog<DBString>& record) {
  return Pack(record, entries_[i].written) ? 1 : 0;
}

int StoredRecordBatch::WrittenRecord(std::size_t i, gxObjectDatabase* db,
                                     InfoHog<DBString>& record) const {
  const Entry& e = entries_[i];
  return e.written ? Unpack(*e.written, db, record) : 0;
}

std::size_t StoredRecordBatch::BytesHeld() const {
  // Capacities are counted rather than sizes, so reserved but unused room is included.
  std::size_t n = titles_.capacity() + entries_.capacity() * sizeof(Entry);
  for (const Entry& e : entries_) {
    if (e.replaced) n += sizeof(*e.replaced) + e.replaced->capacity();
    if (e.written) n += sizeof(*e.written) + e.written->capacity();
  }
  return n;
}
