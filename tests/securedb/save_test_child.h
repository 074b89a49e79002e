// Child processes for the crash tests of crash-safe saving: a writer that
// opens the database as the program does, saves numbered groups of records
// and reports each finished save to the parent through a pipe, until it is
// killed or reaches a crash point.
#ifndef TULMORA_TESTS_SECUREDB_SAVE_TEST_CHILD_H
#define TULMORA_TESTS_SECUREDB_SAVE_TEST_CHILD_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "tests/securedb/save_test_db.h"
#include "tests/support/piped_child.h"

namespace savetest {

// A child forked at once that runs fn once the parent lets it go.
using PipedChild = ::PipedChild;

// Records per save; every kBigEvery-th save also stores a large record so
// that its commit and write-back take a while.
constexpr long kRecordsPerSave = 4;
constexpr long kBigEvery = 2;
constexpr std::size_t kBigRecordBytes = 1024 * 1024;

inline long FirstRecordOf(long save) { return save * kRecordsPerSave; }

// Save k: records FirstRecordOf(k) .. + kRecordsPerSave - 1, the last one
// large in every kBigEvery-th save.
inline bool WriteSave(gxObjectDatabase* db, long k) {
  for (long r = 0; r < kRecordsPerSave; ++r) {
    bool big = k % kBigEvery == kBigEvery - 1 && r == kRecordsPerSave - 1;
    if (!AddRecord(db, FirstRecordOf(k) + r, big ? kBigRecordBytes : 64 + r * 40)) return false;
  }
  return true;
}

// The step at which the writer crashes (null: none) and the save in which.
inline const char* g_crash_step = nullptr;
inline long g_crash_in_save = -1;
inline long g_current_save = -1;
inline void CrashAtStep(const char* step) {
  if (g_crash_step != nullptr && g_current_save == g_crash_in_save &&
      std::string(step) == g_crash_step) {
    _exit(kCrashBeforeRenameExitCode);
  }
}

// The writer, run in a child: opens data as the program's open road does,
// then saves from save first_save on, writing each finished save's number
// (8 bytes) to ack_fd. Ends only by a signal or a crash point; an exit code
// below 100 means it could not go on.
inline int RunWriter(const std::string& data, long first_save, int ack_fd, long stop_after = -1) {
  SetSaveStepHook(CrashAtStep);
  DatabaseOpenLock open_lock;
  if (open_lock.Prepare(data.c_str()) != 0 || !open_lock.MayOpenWritable()) return 10;
  std::unique_ptr<gxObjectDatabase> db = OpenPair(data);
  if (!db) return 11;
  if (RegisterOpenDatabase(db.get(), data.c_str(), SealCallback, db.get()) != 0) return 12;
  open_lock.Release();
  for (long k = first_save; stop_after < 0 || k <= stop_after; ++k) {
    g_current_save = k;
    if (BeginDatabaseSave(db->DataFile()) != 0) return 13;
    if (!WriteSave(db.get(), k)) return 14;
    if (EndDatabaseSave(db->DataFile()) != 0) return 15;
    std::uint64_t v = static_cast<std::uint64_t>(k);
    if (write(ack_fd, &v, sizeof v) != sizeof v) return 16;
  }
  UnregisterOpenDatabase(db.get());
  return 0;
}

// The highest save number the writer acknowledged, or -1.
inline long LastAcknowledged(int fd) {
  long last = -1;
  std::uint64_t v;
  while (read(fd, &v, sizeof v) == sizeof v) last = static_cast<long>(v);
  return last;
}

// What an open after the crash finds.
struct AfterCrash {
  int recovery = -2;  // RecoverInterruptedSave's result
  std::string text;   // and its text
  bool ok = false;    // the pair is consistent and sealed
  std::string problem;
  long saves = -1;  // number of whole saves present
};

inline AfterCrash OpenAfterCrash(const std::string& data) {
  AfterCrash a;
  UString text;
  a.recovery = RecoverInterruptedSave(data.c_str(), text);
  a.text = text.c_str();
  if (a.recovery != 0) {
    a.problem = "recovery failed: " + a.text;
    return a;
  }
  if (HasInterruptedSave(data.c_str())) {
    a.problem = "an interrupted save is still waiting";
    return a;
  }
  std::unique_ptr<gxObjectDatabase> db = OpenPair(data, 0);
  if (!db) {
    a.problem = "the pair does not open";
    return a;
  }
  Contents c = ReadContents(db.get());
  if (!c.ok) {
    a.problem = c.problem;
    return a;
  }
  long n = static_cast<long>(c.records.size());
  if (n % kRecordsPerSave != 0 ||
      (n > 0 && (*c.records.begin() != 0 || *c.records.rbegin() != n - 1))) {
    a.problem = "the records are not whole saves: " + std::to_string(n) + " records";
    return a;
  }
  // An empty database was never sealed.
  std::uint64_t seal = ReadSlot(db->DataFile());
  if (n > 0 && seal != c.checksum) {
    a.problem = "the seal does not match the records";
    return a;
  }
  a.saves = n / kRecordsPerSave;
  a.ok = true;
  return a;
}

}  // namespace savetest

#endif  // TULMORA_TESTS_SECUREDB_SAVE_TEST_CHILD_H
