#include "securedb/saving/open_records_pass.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "securedb/format/cell_batch.h"
#include "securedb/format/db_string.h"
#include "securedb/format/v2_header.h"
#include "securedb/format/wiped_text_store.h"
#include "securedb/saving/database_mac.h"
#include "securedb/saving/index_walk.h"
#include "securedb/saving/integrity_check.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/le_int.h"
#include "storage/text_compare.h"

namespace {

constexpr std::uint32_t kNoText = WipedTextStore::kNoText;
constexpr char kFailedPrefix[] = "The database integrity check failed: ";
// An index entry: 8-byte child address, then the key image (cell, object
// address, class id).
constexpr std::size_t kEntryCell = 8;
constexpr std::size_t kEntryObjectAddress = 8 + kCellSize;

std::uint32_t LoadU32(const unsigned char* p) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), p, 4);
  return v.Get();
}

// Titles compare as the index check compares them: ignoring ASCII case.
int CompareTitles(const char* a, const char* b) { return NaturalCompare(a, b, 0); }

}  // namespace

// The state of one Run.
//
// Cells are not opened where the walk meets them: each is handed to a queue
// with the place its text goes to (cell_batch.h), opened on worker threads
// while the walk goes on, and received back in the order they were queued,
// so rows and store are what opening each cell where it was met gives.
struct OpenRecordsPass::Walk {
  // The field number that stands for the title key of a row's index entry.
  static constexpr unsigned kKeyField = kFields;

  OpenRecordsPass* pass;
  // Index order: row numbers by object address, sorted by address.
  std::vector<std::pair<std::int64_t, long>> by_address;
  // The object addresses of the live records, in file order.
  std::vector<std::int64_t> records;
  bool texts_complete = true;  // no text was lost for want of memory
  CellOpenQueue queue;

  Walk(OpenRecordsPass* p, const SecureBuffer* k) : pass(p), queue(*k, Receive, this) {}

  // Queues the cell; its text goes to field (or the key) of row.
  void Queue(const unsigned char* cell, std::size_t row, unsigned field) {
    queue.Add(cell, static_cast<std::uint64_t>(row) * (kKeyField + 1) + field);
  }

  // Stores an opened cell's text (a text that finds no memory is lost:
  // texts_complete tells).
  static void Receive(void* context, std::uint64_t tag, const OpenedCellResult& r,
                      const unsigned char* text) {
    auto* walk = static_cast<Walk*>(context);
    const std::size_t at = static_cast<std::size_t>(tag / (kKeyField + 1));
    const auto field = static_cast<unsigned>(tag % (kKeyField + 1));
    std::uint16_t length = 0;
    std::uint32_t where = kNoText;
    if (r.result == kCellHasText && r.length != 0) {
      where = walk->pass->texts_->Add(text, r.length);
      if (where == kNoText) {
        walk->texts_complete = false;
      } else {
        length = static_cast<std::uint16_t>(r.length);
      }
    }
    Row& row = walk->pass->rows_[at];
    if (field == kKeyField) {
      row.key_text = where;
      row.key_length = length;
    } else {
      row.text[field] = where;
      row.length[field] = length;
    }
  }
};

OpenRecordsPass::OpenRecordsPass() : texts_(new WipedTextStore) {}

OpenRecordsPass::~OpenRecordsPass() { Clear(); }

void OpenRecordsPass::Clear() {
  DropRows();
  have_answer_ = false;
  answer_checked_ = answer_mismatches_ = 0;
  store_ = nullptr;
}

void OpenRecordsPass::DropRows() {
  if (texts_) texts_->Clear();
  rows_.clear();
  rows_.shrink_to_fit();
  have_rows_ = false;
}

const char* OpenRecordsPass::Text(std::uint32_t at) const {
  return at == kNoText ? nullptr : texts_->Get(at);
}

int OpenRecordsPass::VisitIndexEntry(void* context, const unsigned char* entry) {
  auto* walk = static_cast<Walk*>(context);
  OpenRecordsPass* pass = walk->pass;
  Row row;
  LEInt64 address;
  std::memcpy(address.Bytes(), entry + kEntryObjectAddress, 8);
  row.address = address.Get();
  for (unsigned i = 0; i < kFields; ++i) {
    row.text[i] = kNoText;
    row.length[i] = 0;
  }
  row.key_text = kNoText;
  row.key_length = 0;
  pass->rows_.push_back(row);
  const std::size_t at = pass->rows_.size() - 1;
  walk->Queue(entry + kEntryCell, at, Walk::kKeyField);
  walk->by_address.emplace_back(row.address, static_cast<long>(at));
  return 0;
}

int OpenRecordsPass::VisitRecord(void* context, std::int64_t, std::int64_t object_address,
                                 const unsigned char* body, std::uint32_t body_length) {
  auto* walk = static_cast<Walk*>(context);
  OpenRecordsPass* pass = walk->pass;
  walk->records.push_back(object_address);
  const auto at = std::lower_bound(
      walk->by_address.begin(), walk->by_address.end(), std::make_pair(object_address, -1L));
  if (at == walk->by_address.end() || at->first != object_address) return 0;
  Row& row = pass->rows_[static_cast<std::size_t>(at->second)];
  if (row.state != 0) return 0;  // listed twice: the check fails anyway
  // The walk has checked the field count (1..255) and that every field fits
  // in the body; a stored record's first field must be one cell.
  const std::uint32_t count = LoadU32(body);
  if (body_length < 8 || LoadU32(body + 4) != kCellSize) {
    row.state = 2;
    return 0;
  }
  row.state = 1;
  std::uint32_t pos = 4;
  for (std::uint32_t i = 0; i < count && i < kFields; ++i) {
    const std::uint32_t length = LoadU32(body + pos);
    pos += 4;
    if (length == kCellSize) walk->Queue(body + pos, static_cast<std::size_t>(at->second), i);
    pos += length;
  }
  return 0;
}

int OpenRecordsPass::Run(gxObjectDatabase* store, const SecureBuffer& key_blob, UString& message) {
  Clear();
  gxDatabase* data = store != nullptr ? store->DataFile() : nullptr;
  V2Header header;
  if (data == nullptr || !data->IsOpen() || ReadV2Header(data, header) != 0 ||
      !header.HasMagic()) {
    message = "The database is not a v2 database";
    return -1;
  }

  Walk walk(this, &key_blob);
  gxBtree* tree = store->Index(0);
  if (tree != nullptr) {
    tree->ReSync(1);
    // The stored key count may be damaged: it only sizes the first
    // allocation.
    const std::size_t keys = static_cast<std::size_t>(std::clamp(tree->NumKeys(), 0, 1 << 20));
    rows_.reserve(keys);
    walk.by_address.reserve(keys);
  }
  const bool index_read =
      tree != nullptr && WalkIndexInOrder(tree, tree->Root(), VisitIndexEntry, &walk) == 0;
  std::sort(walk.by_address.begin(), walk.by_address.end());

  unsigned char mac[kDatabaseMacSize];
  if (ComputeDatabaseMACVisiting(data, key_blob, mac, VisitRecord, &walk, message) != 0) {
    Clear();
    return -1;
  }
  const bool mac_matches = CRYPTO_memcmp(mac, header.database_mac, kDatabaseMacSize) == 0;
  OPENSSL_cleanse(mac, sizeof(mac));
  if (!mac_matches) {
    Clear();
    message = kFailedPrefix;
    message << "the database MAC does not match. "
            << "The file may have been changed or tampered with outside this program.";
    return 1;
  }
  if (!index_read) {
    Clear();
    message = kFailedPrefix;
    message << "the index file cannot be read";
    return 1;
  }
  std::sort(walk.records.begin(), walk.records.end());
  bool same = walk.records.size() == walk.by_address.size();
  for (std::size_t i = 0; same && i < walk.records.size(); ++i) {
    same = walk.records[i] == walk.by_address[i].first;
  }
  if (!same) {
    Clear();
    message = kFailedPrefix;
    message << "the index file does not match the data file. "
            << "Entries may have been removed or added outside this program.";
    return 1;
  }

  // Every listed record was met once in the data file.
  walk.queue.Finish();
  store_ = store;
  data_writes_ = data->WriteCount();
  index_writes_ = tree->IndexFile()->WriteCount();
  AnswerIndexCheck();
  have_rows_ = walk.texts_complete;
  if (!have_rows_) DropRows();
  return 0;
}

void OpenRecordsPass::AnswerIndexCheck() {
  have_answer_ = false;
  long checked = 0;
  long mismatches = 0;
  const char* previous = nullptr;
  for (const Row& row : rows_) {
    const char* key = Text(row.key_text);
    if (key == nullptr) return;
    if (previous != nullptr && CompareTitles(previous, key) >= 0) return;
    previous = key;
  }
  for (const Row& row : rows_) {
    if (row.state != 1) continue;  // not read: not counted
    const char* title = Text(row.text[0]);
    if (title == nullptr) return;
    ++checked;
    if (CompareTitles(title, Text(row.key_text)) != 0) ++mismatches;
  }
  have_answer_ = true;
  answer_checked_ = checked;
  answer_mismatches_ = mismatches;
}

bool OpenRecordsPass::Unchanged(gxObjectDatabase* store) const {
  if (store == nullptr || store != store_ || store->DataFile() == nullptr) return false;
  gxBtree* tree = store->Index(0);
  return tree != nullptr && tree->IndexFile() != nullptr &&
         store->DataFile()->WriteCount() == data_writes_ &&
         tree->IndexFile()->WriteCount() == index_writes_;
}

bool OpenRecordsPass::HasRows(gxObjectDatabase* store) const {
  return have_rows_ && Unchanged(store);
}

bool OpenRecordsPass::RowReads(long row) const {
  return row >= 0 && row < RowCount() && rows_[static_cast<std::size_t>(row)].state == 1;
}

const char* OpenRecordsPass::FieldText(long row, unsigned field, std::uint32_t* length) const {
  if (length != nullptr) *length = 0;
  if (row < 0 || row >= RowCount() || field >= kFields) return nullptr;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  const char* text = Text(r.text[field]);
  if (text != nullptr && length != nullptr) *length = r.length[field];
  return text;
}

bool OpenRecordsPass::AnswersIndexCheck(gxObjectDatabase* store) const {
  return have_answer_ && Unchanged(store);
}

int OpenRecordsPass::IndexConsistency(gxObjectDatabase* store, const SecureBuffer& key,
                                      long& checked, long& mismatches) {
  if (AnswersIndexCheck(store)) {
    checked = answer_checked_;
    mismatches = answer_mismatches_;
    return mismatches == 0 ? 1 : 0;
  }
  return CheckIndexConsistency(store, key, checked, mismatches);
}
