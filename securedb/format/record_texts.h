// The field texts of many stored records at once: for work that reads every
// field of a list of records (exports, printing, a full listing).
//
// The records are read in file order (each page of the data file is then
// read once), and their cells are opened in batches spread over threads
// (cell_batch.h) into wiped memory. Each row is asked for in the order of
// the list given, and every answer is the one GetRecordFieldText gives for
// that record read with InfoHog<DBString>::ReadAt and the same key.
#ifndef TULMORA_SECUREDB_RECORD_TEXTS_H
#define TULMORA_SECUREDB_RECORD_TEXTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "securedb/format/wiped_text_store.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"

class RecordTexts {
 public:
  // Most fields read per record.
  static constexpr unsigned kMaxFields = 255;

  RecordTexts() = default;
  // Wipes every text.
  ~RecordTexts() = default;
  RecordTexts(const RecordTexts&) = delete;
  RecordTexts& operator=(const RecordTexts&) = delete;

  // Reads the n records at addresses (one row each, in that order) from
  // store and opens fields 0 .. fields - 1 of each (at most kMaxFields)
  // with key. Returns the rows whose record read (the rest answer
  // kCellOpenFailed for every field; an address below 1 reads none).
  long Read(gxObjectDatabase* store, const std::int64_t* addresses, std::size_t n, unsigned fields,
            const SecureBuffer& key);
  // The same, opening only the fields whose bit is set in wanted (bit i for
  // field i); a field not wanted is never opened and answers
  // kCellOpenFailed, though IsCellField still tells what it is.
  long Read(gxObjectDatabase* store, const std::int64_t* addresses, std::size_t n, unsigned fields,
            const SecureBuffer& key, std::uint64_t wanted);

  long RowCount() const { return static_cast<long>(rows_); }
  unsigned FieldCount() const { return fields_; }
  // True when row's record was read.
  bool RowReads(long row) const;
  // What GetRecordFieldText gives for field of row's record: kCellHasText
  // with the text (followed by a zero byte) in *text and its length in
  // *length; else kCellIsEmpty or kCellOpenFailed with the empty text.
  // Fields past FieldCount answer kCellOpenFailed.
  int Field(long row, unsigned field, const char** text, std::uint32_t* length) const;
  // True when field of row's record is one whole cell (kCellSize bytes), as
  // InfoHog<DBString>::IsCellField says of the record read alone; false for
  // fields past FieldCount and rows whose record was not read.
  bool IsCellField(long row, unsigned field) const;

  // Wipes and forgets everything.
  void Clear();

 private:
  struct Slot {
    std::uint32_t text = WipedTextStore::kNoText;
    std::uint16_t length = 0;
    std::int8_t result = -1;
    std::uint8_t cell = 0;  // 1 when the field is one whole cell
  };

  std::size_t rows_ = 0;
  unsigned fields_ = 0;
  std::vector<std::uint8_t> read_;
  std::vector<Slot> slots_;  // rows_ * fields_
  WipedTextStore texts_;
};

#endif  // TULMORA_SECUREDB_RECORD_TEXTS_H
