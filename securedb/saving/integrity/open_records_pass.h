// What opening a v2 database for the record grid asks of the core, in one
// walk: the integrity check made on opening (CheckDatabaseIntegrity), every
// record of the title index opened in index order, and the check that each
// record is found by its title (CheckIndexConsistency).
//
// Reads: the index once, node by node in key order (each entry's object
// address and title key cell, opened as the walk meets it), on a thread of
// its own, while the data file is read once in file order (the MAC walk,
// read in large runs); each live record is taken apart as
// InfoHog<DBString>::Read takes it, and its first eight cells are opened
// with the database's key (without the cache of opened texts) into wiped
// memory, on worker threads while the walk goes on (CellOpenQueue,
// cell_batch.h). The two walks share nothing but the key; the index's rows
// are matched with the records by address when both are done. Nothing is
// compared through the index and nothing is sealed.
//
// The answers are those of the separate checks, message for message. The
// index check is answered from the walk when the index's key titles, opened,
// stand in strictly increasing order (titles compared ignoring case, as the
// check compares them) and every key title and record title opens to a
// text: the tree is then a valid search tree with one key per title, so a
// record is found by its title exactly when its title equals the title of
// its own key. Otherwise (a damaged or unusual index) CheckIndexConsistency
// runs on its own.
//
// Rows and the index answer are kept only when the integrity check passed,
// and hold only while neither file of the store was written since the walk
// (their write counts).
#ifndef TULMORA_SECUREDB_OPEN_RECORDS_PASS_H
#define TULMORA_SECUREDB_OPEN_RECORDS_PASS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "securedb/format/wiped_text_store.h"
#include "storage/gx_object_database.h"
#include "storage/pass_progress.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class OpenRecordsPass {
 public:
  // Fields of a record kept per row (the grid's columns).
  static constexpr unsigned kFields = 8;

  OpenRecordsPass();
  // Wipes every text.
  ~OpenRecordsPass();
  OpenRecordsPass(const OpenRecordsPass&) = delete;
  OpenRecordsPass& operator=(const OpenRecordsPass&) = delete;

  // Walks store (index 0 and the data file) with a v2 key blob. The result
  // and message are CheckDatabaseIntegrity's (0 intact, 1 failed, -1 cannot
  // check; message replaced only when not 0). On 0 the rows are kept.
  // progress (may be null) is told the data file's walk as
  // ComputeDatabaseMACVisiting tells it; when it answers false the walk
  // stops, nothing is kept and the result is kPassStopped (message
  // untouched).
  int Run(gxObjectDatabase* store, const SecureBuffer& key_blob, UString& message,
          const PassProgress* progress = nullptr);

  // True when rows are kept for store and neither of its files was written
  // since Run.
  bool HasRows(gxObjectDatabase* store) const;
  // The number of rows: index 0's entries in key order.
  long RowCount() const { return static_cast<long>(rows_.size()); }
  // True when row's record reads as a stored record (InfoHog<DBString>::Read
  // at its address succeeds).
  bool RowReads(long row) const;
  // The text of field i (0..7) of row's record, as DBString::Decrypt with the
  // key blob opens it, followed by a zero byte; null (length 0) when the
  // record has no cell i, the cell is empty, does not open, or holds the
  // empty text.
  const char* FieldText(long row, unsigned field, std::uint32_t* length) const;

  // CheckIndexConsistency(store, key, checked, mismatches), answered from
  // the walk when it could be and the files were not written since; else
  // computed by CheckIndexConsistency.
  int IndexConsistency(gxObjectDatabase* store, const SecureBuffer& key, long& checked,
                       long& mismatches);
  // True when IndexConsistency would answer from the walk.
  bool AnswersIndexCheck(gxObjectDatabase* store) const;

  // Wipes and frees the rows' texts (the index answer stays).
  void DropRows();
  // Wipes and forgets everything.
  void Clear();

 private:
  // One entry of the index, in key order.
  struct Row {
    std::int64_t address = 0;
    std::uint32_t record = kNoRecord;  // its record in records_, once matched
    std::uint32_t key_text = 0;        // in key_texts_
    std::uint16_t key_length = 0;
  };
  // One live record of the data file, in file order.
  struct Record {
    std::uint32_t text[kFields];  // in texts_
    std::uint16_t length[kFields];
    std::uint8_t reads = 0;  // 1 when it reads as a stored record
  };
  static constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
  struct Walk;
  struct IndexWalk;
  static int VisitIndexEntry(void* walk, const unsigned char* entry);
  static int VisitRecord(void* walk, std::int64_t block_address, std::int64_t object_address,
                         const unsigned char* body, std::uint32_t body_length);
  static void* RunIndexWalk(void* walk);
  const Record* RecordOf(long row) const;
  // Answers the index check from the rows, whose keys stand in order.
  void AnswerIndexCheck();
  bool Unchanged(gxObjectDatabase* store) const;

  std::vector<Row> rows_;
  std::vector<Record> records_;
  std::unique_ptr<WipedTextStore> texts_;      // the records' field texts
  std::unique_ptr<WipedTextStore> key_texts_;  // the index keys' titles
  bool have_rows_ = false;
  bool have_answer_ = false;
  long answer_checked_ = 0;
  long answer_mismatches_ = 0;
  gxObjectDatabase* store_ = nullptr;
  std::uint32_t data_writes_ = 0;
  std::uint32_t index_writes_ = 0;
};

#endif  // TULMORA_SECUREDB_OPEN_RECORDS_PASS_H
