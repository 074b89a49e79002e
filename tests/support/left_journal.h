// A journal as a save leaves it when the program ends before the journal is
// written through: committed records of one change to a small data file.
#ifndef TULMORA_TESTS_SUPPORT_LEFT_JOURNAL_H
#define TULMORA_TESTS_SUPPORT_LEFT_JOURNAL_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/gx_database.h"
#include "storage/gx_journal.h"

// Makes the data file data and leaves at journal the journal of one
// committed change to it (its header names data).
inline void LeaveJournalOf(const std::string& data, const std::string& journal) {
  gxDatabase db;
  ASSERT_EQ(db.Create(data.c_str(), 4096), 0);
  gxJournal j;
  ASSERT_EQ(j.Open((data + ".jnl").c_str(), data.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&db, 1 << 20), 0);
  ASSERT_EQ(j.Begin(), 0);
  const char bytes[] = "a saved change";
  ASSERT_EQ(db.Write(bytes, sizeof bytes, db.StaticAreaStart()), 0);
  ASSERT_EQ(j.Commit(1), 0);
  // Kept aside while the journal ends (which removes its own file, which
  // may be the one asked for).
  const std::string kept = journal + ".left";
  std::filesystem::copy_file(data + ".jnl", kept);
  ASSERT_EQ(j.Close(), 0);
  ASSERT_EQ(db.Close(), 0);
  std::filesystem::rename(kept, journal);
}

#endif  // TULMORA_TESTS_SUPPORT_LEFT_JOURNAL_H
