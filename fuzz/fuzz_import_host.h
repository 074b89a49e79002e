// The host of an import or merge in the fuzz targets: no windows; the
// answers to a title that exists come from the input, the event monitor's
// gauge is watched, the clock is the host's own, and the host can ask the
// operation to stop after a number of event loop runs. Also how those
// targets read their input, and the undo they check with.
#ifndef TULMORA_FUZZ_FUZZ_IMPORT_HOST_H
#define TULMORA_FUZZ_FUZZ_IMPORT_HOST_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "output/exchange/exchange_host.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_object_database.h"

namespace fuzz {

class ScriptedHost : public ImportHost {
 public:
  // answers: one byte per question, cycled through (byte % 5 - 1: cancel,
  // update, skip, update all, quit); none: always update. stop_after: the
  // event loop run after which a stop is asked (0: never).
  ScriptedHost(std::string answers, int stop_after)
      : answers_(std::move(answers)), stop_after_(stop_after) {}

  void StatusLine(const UString&) override {}
  void MonitorReset() override { value_ = 0; }
  void MonitorSetRange(int range) override {
    range_ = range;
    ranged_ = true;
  }
  void MonitorSetValue(int value) override {
    value_ = value;
    if (ranged_ && value > range_) Fail("the event monitor's gauge passed its range");
  }
  void MonitorShow() override {}
  void MonitorLine(const UString&) override {}
  void MonitorResetAndHide() override {}
  void RunPendingEvents() override { ++runs_; }
  // A clock that moves 37 ms at every reading: an operation that lets
  // events run on a time basis does so at the same points in every run.
  std::int64_t ClockMs() override { return clock_ += 37; }
  void PauseBeforeClosing() override {}
  void ShowMessage(const UString&) override { ++messages_; }
  bool StopRequested() override { return stop_after_ > 0 && runs_ >= stop_after_; }

  int AskDuplicate(const UString&) override {
    ++asked_;
    if (answers_.empty()) return kImportAnswerUpdate;
    const unsigned char a = static_cast<unsigned char>(answers_[next_++ % answers_.size()]);
    return static_cast<int>(a % 5) - 1;
  }
  void LogImport(const UString&) override { ++logged_; }
  void GridBeginBatch() override { ++batch_; }
  void GridEndBatch() override { --batch_; }

  int Batch() const { return batch_; }
  int Logged() const { return logged_; }
  int Messages() const { return messages_; }

 private:
  std::string answers_;
  int stop_after_;
  std::size_t next_ = 0;
  int runs_ = 0;
  std::int64_t clock_ = 0;
  int range_ = 0;
  bool ranged_ = false;
  int value_ = 0;
  int asked_ = 0;
  int logged_ = 0;
  int messages_ = 0;
  int batch_ = 0;
};

// An input as the import and merge targets read it: the answers up to the
// first "\x01" byte, then the bytes of the file (the whole input when it
// holds no "\x01"). Answers that start with the byte 0xFF instead ask a
// stop after 1 + their second byte event loop runs; the rest are answers.
struct ScriptedInput {
  std::string answers;
  int stop_after = 0;
  std::string file;
};

inline ScriptedInput ReadScriptedInput(const std::uint8_t* data, std::size_t size) {
  ScriptedInput in;
  const char* p = reinterpret_cast<const char*>(data);
  const char* stop = static_cast<const char*>(std::memchr(p, 1, size));
  if (stop != nullptr) in.answers.assign(p, stop);
  in.file = stop != nullptr ? std::string(stop + 1, p + size) : std::string(p, size);
  if (in.answers.size() >= 2 && static_cast<unsigned char>(in.answers[0]) == 0xFF) {
    in.stop_after = 1 + static_cast<unsigned char>(in.answers[1]);
    in.answers.erase(0, 2);
  }
  return in;
}

// Undoes the last action of history in one crash-safe save of db; fails
// with what when it cannot.
inline void UndoInOneSave(gxObjectDatabase* db, UndoHistory& history, const SecureBuffer& key,
                          const char* what) {
  if (BeginDatabaseSave(db->DataFile()) != 0) Fail("cannot begin the undo's save");
  UString undo_error;
  const int undone = history.Undo(db, key, undo_error);
  db->Flush();
  if (EndDatabaseSave(db->DataFile()) != 0 || undone != 0) Fail(what);
}

// A v2 database opened as a document opens it: registered for crash-safe
// saves, with the database MAC rewritten after each save under key. The
// destructor closes it and puts the program's state back (no current key,
// titles compared exactly). Fails when it cannot open or register.
class RegisteredDatabase {
 public:
  RegisteredDatabase(const std::string& data, const std::string& index, const SecureBuffer& key) {
    UString error;
    db_.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    if (!db_) Fail("cannot open the database");
    mac_.key = &key;
    if (RegisterDatabaseWithMac(db_.get(), data.c_str(), &mac_) != 0) Fail("cannot register");
  }
  ~RegisteredDatabase() {
    UnregisterOpenDatabase(db_.get());
    db_->Close();
    db_.reset();
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }
  RegisteredDatabase(const RegisteredDatabase&) = delete;
  RegisteredDatabase& operator=(const RegisteredDatabase&) = delete;
  gxObjectDatabase* get() const { return db_.get(); }
  gxObjectDatabase* operator->() const { return db_.get(); }

 private:
  std::unique_ptr<gxObjectDatabase> db_;
  DatabaseMacHook mac_;
};

}  // namespace fuzz

#endif  // TULMORA_FUZZ_FUZZ_IMPORT_HOST_H
