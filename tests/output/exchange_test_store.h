// Real encrypted databases for the data exchange tests, and a host that
// records what an operation shows.
//
// ExchangeStore: a v2 database pair in a test folder, made the way the
// program makes one (v2 header with the key check value of a key blob from a
// random master key), registered for crash-safe saves with the database MAC
// as its change callback, with its own undo history. Records are added as
// the Add Record dialog adds them; Image() reads every record back through
// the title index as plain texts.
//
// RecordingHost: an ImportHost that keeps every status and monitor line,
// answers the duplicate question from a queue, counts the event loop runs
// and can run a hook at a given run (a crash, a stop).
#ifndef TULMORA_TESTS_OUTPUT_EXCHANGE_TEST_STORE_H
#define TULMORA_TESTS_OUTPUT_EXCHANGE_TEST_STORE_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output/csv/csv_export.h"
#include "output/csv/csv_import.h"
#include "output/exchange/exchange_host.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/undo_test_store.h"

namespace exchangetest {

using undotest::StoredRecord;
using undotest::StoreImage;
using undotest::Text;
using undotest::U;

class ExchangeStore {
 public:
  ExchangeStore() = default;
  ~ExchangeStore() { Close(); }
  ExchangeStore(const ExchangeStore&) = delete;
  ExchangeStore& operator=(const ExchangeStore&) = delete;

  // A new, empty database folder/name.ehd (and .ehx).
  void Create(const std::string& folder, const std::string& name) {
    data = folder + "/" + name + ".ehd";
    index = folder + "/" + name + ".ehx";
    UString error;
    db.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    ASSERT_NE(db, nullptr) << error.c_str();
    V2Header header;
    header.InitNew();
    unsigned char master[32];
    ASSERT_EQ(RandomBytes(master, 32), 32);
    ASSERT_EQ(RandomBytes(header.salt, sizeof(header.salt)), static_cast<int>(sizeof(header.salt)));
    ASSERT_EQ(RandomBytes(header.database_id, sizeof(header.database_id)),
              static_cast<int>(sizeof(header.database_id)));
    ASSERT_EQ(BuildKeyBlob(master, header.database_id, key), 1);
    ASSERT_EQ(ComputeKeyCheckValue(key, header.key_check), 0);
    ASSERT_EQ(WriteV2Header(db->DataFile(), header), 0);
    ASSERT_EQ(db->Flush(), 0);
    Register();
    ASSERT_EQ(WriteDatabaseMAC(db->DataFile(), key, error), 0) << error.c_str();
  }

  // Opens the pair again from disk, finishing an interrupted save first, as
  // the program opens a database.
  void Reopen() {
    Close();
    UString text;
    ASSERT_GE(RecoverInterruptedSave(data.c_str(), text), 0) << text.c_str();
    UString error;
    db.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    ASSERT_NE(db, nullptr) << error.c_str();
    Register();
  }

  void Close() {
    if (!db) return;
    UnregisterOpenDatabase(db.get());
    db.reset();
  }

  // 0 when the MAC checks and the index lists exactly the records.
  int Integrity(std::string* why = nullptr) {
    UString message;
    const int r = CheckDatabaseIntegrity(db.get(), key, message);
    if (why != nullptr) *why = Text(message);
    return r;
  }

  // Adds a record as the Add Record dialog does: every non-empty text
  // sealed into its cell, inside a crash-safe save.
  void Add(const std::vector<std::string>& texts) {
    CurrentKeyGuard guard(key);
    ASSERT_EQ(BeginDatabaseSave(db->DataFile()), 0);
    InfoHog<DBString> r(db.get(), kRecordFieldCount);
    for (unsigned i = 0; i < kRecordFieldCount && i < texts.size(); ++i) {
      if (texts[i].empty()) continue;
      ASSERT_EQ(SetRecordFieldText(r, i, texts[i].data(), static_cast<std::uint32_t>(texts[i].size())), 1)
          << texts[i];
    }
    EXPECT_EQ(r.Save(1), 1) << texts[0];
    EXPECT_EQ(db->Flush(), 0);
    ASSERT_EQ(EndDatabaseSave(db->DataFile()), 0) << GetSaveErrorText().c_str();
  }

  // Every record through the title index: its members' lengths and texts.
  StoreImage Image() {
    CurrentKeyGuard guard(key);
    StoreImage image;
    InfoHogKey<DBString> k, c;
    gxBtree* tree = db->Index(0);
    EXPECT_NE(tree, nullptr);
    if (tree == nullptr) return image;
    for (int more = tree->FindFirst(k, 1); more == 1; more = tree->FindNext(k, c)) {
      InfoHog<DBString> r(db.get(), 1);
      EXPECT_EQ(r.ReadAt(k.ObjectAddress()), 1);
      StoredRecord rec;
      for (unsigned i = 0; i < r.FieldCount(); ++i) {
        undotest::StoredField f;
        f.member = r.Field(i)->length();
        SecureBuffer text;
        if (GetRecordFieldText(r, i, text) == kCellOpenFailed && f.member != 0) {
          f.text = "<bad>";
        } else {
          f.text.assign(text.length() ? text.chars() : "", text.length());
        }
        rec.push_back(f);
      }
      const std::string title = rec.empty() ? "" : rec[0].text;
      EXPECT_TRUE(image.emplace(title, rec).second) << "title twice: " << title;
    }
    return image;
  }

  // The eight texts of each record, by title (members past 8 must be empty).
  std::map<std::string, std::vector<std::string>> Texts() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [title, rec] : Image()) {
      std::vector<std::string> texts(kRecordFieldCount);
      for (unsigned i = 0; i < rec.size(); ++i) {
        if (i < kRecordFieldCount) {
          texts[i] = rec[i].text;
        } else {
          EXPECT_EQ(rec[i].member, 0u) << title << " member " << i;
        }
      }
      out[title] = texts;
    }
    return out;
  }

  CsvImportTarget Target(const CsvLabels& labels = DefaultCsvLabels()) {
    CsvImportTarget t;
    t.db = db.get();
    t.key = &key;
    t.labels = labels;
    t.history = &history;
    return t;
  }
  CsvExportSource Source(const CsvLabels& labels = DefaultCsvLabels()) {
    CsvExportSource s;
    s.db = db.get();
    s.key = &key;
    s.labels = labels;
    return s;
  }

  // Undo of the most recent action, as the Undo command runs it.
  int Undo(std::string* error_text = nullptr) { return UndoOrRedo(false, error_text); }
  int Redo(std::string* error_text = nullptr) { return UndoOrRedo(true, error_text); }
  int UndoOrRedo(bool redo, std::string* error_text) {
    EXPECT_EQ(BeginDatabaseSave(db->DataFile()), 0);
    UString error;
    const int r = redo ? history.Redo(db.get(), key, error) : history.Undo(db.get(), key, error);
    EXPECT_EQ(db->Flush(), 0);
    EXPECT_EQ(EndDatabaseSave(db->DataFile()), 0) << GetSaveErrorText().c_str();
    if (error_text != nullptr) *error_text = Text(error);
    return r;
  }

  std::string data, index;
  std::unique_ptr<gxObjectDatabase> db;
  SecureBuffer key;
  UndoHistory history;
  DatabaseMacHook mac;

 private:
  void Register() {
    mac = DatabaseMacHook();
    mac.key = &key;
    ASSERT_EQ(RegisterDatabaseWithMac(db.get(), data.c_str(), &mac), 0);
  }
};

class RecordingHost : public ImportHost {
 public:
  void StatusLine(const UString& line) override { status.push_back(Text(line)); }
  void StatusBarText(const UString& text) override { status_bar.push_back(Text(text)); }
  void MonitorReset() override {
    gauge = 0;
    monitor.clear();
    ++resets;
  }
  void MonitorSetRange(int r) override { range = r; }
  void MonitorSetValue(int v) override { gauge = v; }
  void MonitorShow() override { shown = true; }
  void MonitorLine(const UString& line) override {
    monitor.push_back(Text(line));
    all_monitor.push_back(Text(line));
  }
  void MonitorResetAndHide() override {
    MonitorReset();
    shown = false;
    ++hides;
  }
  void RunPendingEvents() override {
    ++yields;
    if (on_yield) on_yield(yields);
  }
  void PauseBeforeClosing() override { ++pauses; }
  // A clock that moves clock_step milliseconds at every reading: with the
  // default step an operation that yields on a time basis yields at every
  // chance it has.
  std::int64_t ClockMs() override { return clock_ms += clock_step; }
  void ShowMessage(const UString& text) override { messages.push_back(Text(text)); }
  bool StopRequested() override {
    return stop_in_question || (stop_at_yield > 0 && yields >= stop_at_yield);
  }

  int AskDuplicate(const UString& title) override {
    asked.push_back(Text(title));
    // The close comes while the question is open (the lock then ends it
    // with its cancelling answer, or the user answers as it comes).
    if (stop_at_question > 0 && static_cast<int>(asked.size()) >= stop_at_question) {
      stop_in_question = true;
    }
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question for " << Text(title);
      return kImportAnswerSkip;
    }
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  void LogImport(const UString& detail) override { logged.push_back(Text(detail)); }
  void GridBeginBatch() override { ++batches; }
  void GridEndBatch() override { --batches; }
  void GridInsertRecord(const InfoHog<DBString>&) override { ++rows_inserted; }
  void GridFillRecord(const InfoHog<DBString>&) override { ++rows_filled; }
  void GridReload() override { ++reloads; }

  // True when a status line equals text.
  bool HasStatus(const std::string& text) const {
    for (const auto& s : status)
      if (s == text) return true;
    return false;
  }

  std::vector<std::string> status, status_bar, monitor, all_monitor, messages, asked, logged;
  std::deque<int> answers;
  std::function<void(int)> on_yield;
  int stop_at_yield = 0;
  // The question (1 the first) during which a stop is asked.
  int stop_at_question = 0;
  bool stop_in_question = false;
  std::int64_t clock_ms = 0;
  std::int64_t clock_step = 1000;
  int gauge = 0, range = 0, resets = 0, hides = 0, yields = 0, pauses = 0;
  int batches = 0, rows_inserted = 0, rows_filled = 0, reloads = 0;
  bool shown = false;
};

// Fixture: cryptography started, a test folder.
class ExchangeTest : public crypto_test::CryptoTest {
 protected:
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  crypto_test::TempDir dir_;
};

}  // namespace exchangetest

#endif  // TULMORA_TESTS_OUTPUT_EXCHANGE_TEST_STORE_H
