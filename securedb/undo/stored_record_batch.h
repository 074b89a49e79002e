// The records of one large undoable step (a CSV import) kept as they are
// stored: sealed under the database key, never as plain text.
//
// Each entry is one record the step wrote, in the order it wrote them:
// - the sealed part of its title cell (the cell's length field and seal,
//   without the random fill: tens of bytes rather than a whole cell), by
//   which undo finds it again through the title index;
// - for a record that replaced a stored one, the replaced record as it was
//   stored (its fields byte for byte), which undo writes back;
// - once the step was undone, the written record as it was stored when
//   undo removed it, which redo writes again.
// While the step is on the undo list the database holds exactly what the
// step wrote, so undo reads the records it removes from the database
// instead of keeping a copy of them from the start.
//
// The step's before-snapshot and after-snapshot share one batch
// (undo_action.h); ApplyRecordSnapshot (record_snapshot.h) applies it.
#ifndef TULMORA_SECUREDB_STORED_RECORD_BATCH_H
#define TULMORA_SECUREDB_STORED_RECORD_BATCH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "securedb/format/db_string.h"
#include "securedb/format/record.h"

class StoredRecordBatch {
 public:
  StoredRecordBatch() = default;
  StoredRecordBatch(const StoredRecordBatch&) = delete;
  StoredRecordBatch& operator=(const StoredRecordBatch&) = delete;

  // Room for n entries taken at once.
  void Reserve(std::size_t n);
  // A record the step wrote, by its title cell (kCellSize bytes, not
  // empty); replaced, when not null, is the record it replaced, as stored.
  // 1, or 0 when the cell is no sealed text or memory runs out (the batch
  // is then unchanged).
  int Add(const unsigned char* title_cell, const InfoHog<DBString>* replaced);

  std::size_t Count() const { return entries_.size(); }
  // Entry i's title cell, padded to kCellSize bytes, into cell.
  void TitleCell(std::size_t i, unsigned char cell[kCellSize]) const;
  // Whether entry i replaced a stored record, and that record into record
  // (bound to db). 1, or 0 when it replaced none or memory runs out.
  bool Replaced(std::size_t i) const { return entries_[i].replaced != nullptr; }
  int ReplacedRecord(std::size_t i, gxObjectDatabase* db, InfoHog<DBString>& record) const;
  // The written record of entry i as undo last found it. Kept records:
  // KeepWritten stores it (1, or 0 when memory runs out), WrittenRecord
  // gives it back (1, or 0 when none was kept or memory runs out).
  int KeepWritten(std::size_t i, const InfoHog<DBString>& record);
  int WrittenRecord(std::size_t i, gxObjectDatabase* db, InfoHog<DBString>& record) const;

  // Bytes held, for the memory figures.
  std::size_t BytesHeld() const;

 private:
  struct Entry {
    std::uint32_t title_at = 0;     // offset of the title's sealed bytes in titles_
    std::uint16_t title_length = 0; // 4 + the seal's length
    std::unique_ptr<std::vector<unsigned char>> replaced;  // a packed record
    std::unique_ptr<std::vector<unsigned char>> written;   // a packed record
  };
  std::vector<unsigned char> titles_;
  std::vector<Entry> entries_;
};

#endif  // TULMORA_SECUREDB_STORED_RECORD_BATCH_H
