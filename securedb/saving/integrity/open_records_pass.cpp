#include "securedb/saving/integrity/open_records_pass.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "securedb/format/cell_batch.h"
#include "securedb/format/db_string.h"
#include "securedb/format/v2_header.h"
#include "securedb/format/wiped_text_store.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/index_walk.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/le_int.h"
#include "storage/large_block.h"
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

// The data file's walk, on the calling thread.
//
// Cells are not opened where the walk meets them: each is handed to a queue
// with the place its text goes to (cell_batch.h), opened on worker threads
// while the walk goes on, and received back in the order they were queued,
// so records and store are what opening each cell where it was met gives.
struct OpenRecordsPass::Walk {
  OpenRecordsPass* pass;
  // The object addresses of the live records, in file order.
  std::vector<std::int64_t> addresses;
  bool texts_complete = true;  // no text was lost for want of memory
  CellOpenQueue queue;

  Walk(OpenRecordsPass* p, const SecureBuffer* k) : pass(p), queue(*k, Receive, this) {}

  // Stores an opened cell's text (a text that finds no memory is lost:
  // texts_complete tells).
  static void Receive(void* context, std::uint64_t tag, const OpenedCellResult& r,
                      const unsigned char* text) {
    auto* walk = static_cast<Walk*>(context);
    Record& record = walk->pass->records_[static_cast<std::size_t>(tag / kFields)];
    const auto field = static_cast<unsigned>(tag % kFields);
    if (r.result != kCellHasText || r.length == 0) return;
    const std::uint32_t where = walk->pass->texts_->Add(text, r.length);
    if (where == kNoText) {
      walk->texts_complete = false;
      return;
    }
    record.text[field] = where;
    record.length[field] = static_cast<std::uint16_t>(r.length);
  }
};

// The index's walk, on a thread of its own (or the calling thread when none
// can be started): rows_ and key_texts_ are its own until it is joined.
struct OpenRecordsPass::IndexWalk {
  OpenRecordsPass* pass;
  gxBtree* tree;
  const SecureBuffer* key;
  bool read = false;           // the whole index was walked
  bool texts_complete = true;  // no key text was lost for want of memory
  // Every key opened to a title and the titles stand in strictly
  // increasing order (compared as the index check compares them).
  bool keys_ordered = false;
};

void* OpenRecordsPass::RunIndexWalk(void* context) {
  auto* walk = static_cast<IndexWalk*>(context);
  walk->read = WalkIndexInOrder(walk->tree, walk->tree->Root(), VisitIndexEntry, walk) == 0;
  if (!walk->read) return nullptr;
  const WipedTextStore& keys = *walk->pass->key_texts_;
  const char* previous = nullptr;
  for (const Row& row : walk->pass->rows_) {
    const char* key = row.key_text == kNoText ? nullptr : keys.Get(row.key_text);
    if (key == nullptr || (previous != nullptr && CompareTitles(previous, key) >= 0)) {
      return nullptr;
    }
    previous = key;
  }
  walk->keys_ordered = true;
  return nullptr;
}

OpenRecordsPass::OpenRecordsPass()
    : texts_(new WipedTextStore), key_texts_(new WipedTextStore) {}

OpenRecordsPass::~OpenRecordsPass() { Clear(); }

void OpenRecordsPass::Clear() {
  DropRows();
  have_answer_ = false;
  answer_checked_ = answer_mismatches_ = 0;
  store_ = nullptr;
}

void OpenRecordsPass::DropRows() {
  if (texts_) texts_->Clear();
  if (key_texts_) key_texts_->Clear();
  rows_.clear();
  rows_.shrink_to_fit();
  records_.clear();
  records_.shrink_to_fit();
  have_rows_ = false;
}

const OpenRecordsPass::Record* OpenRecordsPass::RecordOf(long row) const {
  if (row < 0 || row >= RowCount()) return nullptr;
  const std::uint32_t at = rows_[static_cast<std::size_t>(row)].record;
  return at < records_.size() ? &records_[at] : nullptr;
}

int OpenRecordsPass::VisitIndexEntry(void* context, const unsigned char* entry) {
  auto* walk = static_cast<IndexWalk*>(context);
  OpenRecordsPass* pass = walk->pass;
  Row row;
  LEInt64 address;
  std::memcpy(address.Bytes(), entry + kEntryObjectAddress, 8);
  row.address = address.Get();
  row.key_text = kNoText;
  unsigned char text[kCellSize];
  std::uint32_t length = 0;
  int error = 0;
  if (OpenCellUncached(entry + kEntryCell, *walk->key, error, text, &length) == kCellHasText &&
      length != 0) {
    row.key_text = pass->key_texts_->Add(text, length);
    if (row.key_text == kNoText) {
      walk->texts_complete = false;
    } else {
      row.key_length = static_cast<std::uint16_t>(length);
    }
  }
  OPENSSL_cleanse(text, length + 1);
  pass->rows_.push_back(row);
  return 0;
}

int OpenRecordsPass::VisitRecord(void* context, std::int64_t, std::int64_t object_address,
                                 const unsigned char* body, std::uint32_t body_length) {
  auto* walk = static_cast<Walk*>(context);
  OpenRecordsPass* pass = walk->pass;
  const std::size_t at = pass->records_.size();
  walk->addresses.push_back(object_address);
  pass->records_.emplace_back();
  Record& record = pass->records_.back();
  for (unsigned i = 0; i < kFields; ++i) {
    record.text[i] = kNoText;
    record.length[i] = 0;
  }
  // The walk has checked the field count (1..255) and that every field fits
  // in the body; a stored record's first field must be one cell.
  const std::uint32_t count = LoadU32(body);
  if (body_length < 8 || LoadU32(body + 4) != kCellSize) return 0;
  record.reads = 1;
  std::uint32_t pos = 4;
  for (std::uint32_t i = 0; i < count && i < kFields; ++i) {
    const std::uint32_t length = LoadU32(body + pos);
    pos += 4;
    if (length == kCellSize) walk->queue.Add(body + pos, static_cast<std::uint64_t>(at) * kFields + i);
    pos += length;
  }
  return 0;
}

int OpenRecordsPass::Run(gxObjectDatabase* store, const SecureBuffer& key_blob, UString& message,
                         const PassProgress* progress) {
  Clear();
  gxDatabase* data = store != nullptr ? store->DataFile() : nullptr;
  V2Header header;
  if (data == nullptr || !data->IsOpen() || ReadV2Header(data, header) != 0 ||
      !header.HasMagic()) {
    message = "The database is not a v2 database";
    return -1;
  }

  gxBtree* tree = store->Index(0);
  IndexWalk index{this, tree, &key_blob};
  // The stored key count may be damaged: it only sizes the first
  // allocations.
  std::size_t keys = 0;
  if (tree != nullptr) {
    tree->ReSync(1);
    keys = static_cast<std::size_t>(std::clamp(tree->NumKeys(), 0, 1 << 20));
    rows_.reserve(keys);
  }
  records_.reserve(keys);
  Walk walk(this, &key_blob);
  walk.addresses.reserve(keys);
  // Filled right away, each of them.
  PrefaultForWrite(rows_.data(), rows_.capacity() * sizeof(Row));
  PrefaultForWrite(records_.data(), records_.capacity() * sizeof(Record));
  PrefaultForWrite(walk.addresses.data(), walk.addresses.capacity() * sizeof(std::int64_t));

  // The index file is walked beside the data file: each walk reads its own
  // file through its own handle and cache.
  pthread_t index_thread{};
  const bool index_apart =
      tree != nullptr && pthread_create(&index_thread, nullptr, RunIndexWalk, &index) == 0;
  if (tree != nullptr && !index_apart) RunIndexWalk(&index);
  unsigned char mac[kDatabaseMacSize];
  UString walk_message;
  const int walked =
      ComputeDatabaseMACVisiting(data, key_blob, mac, VisitRecord, &walk, walk_message, progress);
  if (index_apart) pthread_join(index_thread, nullptr);
  if (walked == kPassStopped) {
    Clear();
    return kPassStopped;
  }
  if (walked != 0) {
    message = walk_message;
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
  if (!index.read) {
    Clear();
    message = kFailedPrefix;
    message << "the index file cannot be read";
    return 1;
  }
  // The data walk goes forward through the file: addresses ascend.
  std::vector<std::pair<std::int64_t, std::size_t>> by_address;
  by_address.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) by_address.emplace_back(rows_[i].address, i);
  std::sort(by_address.begin(), by_address.end());
  bool same = walk.addresses.size() == by_address.size();
  for (std::size_t i = 0; same && i < by_address.size(); ++i) {
    same = walk.addresses[i] == by_address[i].first;
    // Then the i-th record in file order is the record of that row.
    rows_[by_address[i].second].record = static_cast<std::uint32_t>(i);
  }
  if (!same) {
    Clear();
    message = kFailedPrefix;
    message << "the index file does not match the data file. "
            << "Entries may have been removed or added outside this program.";
    return 1;
  }
  // The stored count sizes the grid and every walk of the index: it must be
  // what the tree holds.
  if (static_cast<long long>(tree->NumKeys()) != static_cast<long long>(rows_.size())) {
    const long long held = static_cast<long long>(rows_.size());
    Clear();
    message = IndexKeyCountText(tree->NumKeys(), held);
    return 1;
  }

  // Every listed record was met once in the data file.
  walk.queue.Finish();
  store_ = store;
  data_writes_ = data->WriteCount();
  index_writes_ = tree->IndexFile()->WriteCount();
  if (index.keys_ordered) AnswerIndexCheck();
  have_rows_ = walk.texts_complete && index.texts_complete;
  if (!have_rows_) DropRows();
  return 0;
}

void OpenRecordsPass::AnswerIndexCheck() {
  have_answer_ = false;
  long checked = 0;
  long mismatches = 0;
  for (long i = 0; i < RowCount(); ++i) {
    const Record* record = RecordOf(i);
    if (record == nullptr || record->reads != 1) continue;  // not read: not counted
    const char* title = record->text[0] == kNoText ? nullptr : texts_->Get(record->text[0]);
    if (title == nullptr) return;
    ++checked;
    if (CompareTitles(title, key_texts_->Get(rows_[static_cast<std::size_t>(i)].key_text)) != 0) {
      ++mismatches;
    }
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
  const Record* record = RecordOf(row);
  return record != nullptr && record->reads == 1;
}

const char* OpenRecordsPass::FieldText(long row, unsigned field, std::uint32_t* length) const {
  if (length != nullptr) *length = 0;
  const Record* record = RecordOf(row);
  if (record == nullptr || field >= kFields || record->text[field] == kNoText) return nullptr;
  if (length != nullptr) *length = record->length[field];
  return texts_->Get(record->text[field]);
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
