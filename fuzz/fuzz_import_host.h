// The host of an import or merge in the fuzz targets: no windows; the
// answers to a title that exists come from the input, the event monitor's
// gauge is watched, the clock is the host's own, and the host can ask the
// operation to stop after a number of event loop runs.
#ifndef TULMORA_FUZZ_FUZZ_IMPORT_HOST_H
#define TULMORA_FUZZ_FUZZ_IMPORT_HOST_H

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "output/exchange/exchange_host.h"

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

}  // namespace fuzz

#endif  // TULMORA_FUZZ_FUZZ_IMPORT_HOST_H
