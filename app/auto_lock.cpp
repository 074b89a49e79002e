/*
 * Pure functions of whole seconds that the callers pass in, for the lock test, the time left and
 * the fixed status bar, status window and title texts. None of them reads the clock or keeps any
 * state.
 */
#include "app/auto_lock.h"

#include <cstdio>

const char kLockMessage[] = "Locked: the open databases were closed and their keys wiped";
const char kLockDroppedEditMessage[] =
    "The text typed into a cell without Enter was not saved: the lock closed its database";

bool AutoLockDue(int minutes, int open_documents, std::int64_t last_activity, std::int64_t now) {
  // A minutes value of 0 or less turns the lock off, and with no database open there is nothing to
  // close.
  if (minutes <= 0 || open_documents <= 0) return false;
  return now - last_activity >= static_cast<std::int64_t>(minutes) * 60;
}

std::int64_t AutoLockRemainingSeconds(int minutes, std::int64_t last_activity, std::int64_t now) {
  // Example: 5 minutes, last activity at 1000 and now at 1170 give 300 + 1000 - 1170 = 130
  // seconds, which the status text shows as 2:10.
  const std::int64_t left = static_cast<std::int64_t>(minutes) * 60 + last_activity - now;
  return left < 0 ? 0 : left;
}

std::string AutoLockStatusText(int minutes, std::int64_t last_activity, std::int64_t now) {
  if (minutes <= 0) return "Auto-lock off";
  const std::int64_t left = AutoLockRemainingSeconds(minutes, last_activity, now);
  char text[64];
  std::snprintf(text, sizeof text, "Auto-lock in %lld:%02lld", static_cast<long long>(left / 60),
                static_cast<long long>(left % 60));
  return text;
}

std::string AutoLockMessage(int minutes) {
  return "Closed the open databases after " + std::to_string(minutes) +
         (minutes == 1 ? " minute" : " minutes") + " with no activity";
}

std::string RecordCountText(long count) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld record%s", count, count == 1 ? "" : "s");
  return text;
}

std::string DatabaseFormatText(bool v2_key) { return v2_key ? "Format v2" : "Format v1 (upgrade)"; }

std::string MainWindowTitle(const std::string& program_title, const std::string& database_name) {
  if (database_name.empty()) return program_title;
  return program_title + " - " + database_name;
}
