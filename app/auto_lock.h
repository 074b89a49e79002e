// The rule of the automatic lock and the texts of the status bar.
//
// The main window's auto-lock timer asks AutoLockDue every 15 seconds, and
// every user input asks it before it counts as activity; the status timer
// shows the countdown and the active database every second. Times are whole
// seconds of the activity clock (app/activity_clock.h); the idle limit is
// computed in 64 bits, so any minute count that fits an int works.
#ifndef TULMORA_APP_AUTO_LOCK_H
#define TULMORA_APP_AUTO_LOCK_H

#include <cstdint>
#include <string>

// True when the open databases are to be closed: the lock is on (minutes
// above 0), a database is open, and now - last_activity has reached
// minutes * 60.
bool AutoLockDue(int minutes, int open_documents, std::int64_t last_activity, std::int64_t now);

// Seconds left before the lock, never below 0.
std::int64_t AutoLockRemainingSeconds(int minutes, std::int64_t last_activity, std::int64_t now);

// Status field 4: "Auto-lock in M:SS", or "Auto-lock off" when minutes is 0
// or less.
std::string AutoLockStatusText(int minutes, std::int64_t last_activity, std::int64_t now);

// The status window line of the automatic lock:
// "Closed the open databases after <minutes> minutes with no activity"
// ("1 minute" for one).
std::string AutoLockMessage(int minutes);

// The line of File > Lock.
extern const char kLockMessage[];

// The status window line of a lock that closed a database while one of its
// cells was being edited.
extern const char kLockDroppedEditMessage[];

// Status field 2: "1 record", "0 records", "12 records".
std::string RecordCountText(long count);

// Status field 3: "Format v2" or "Format v1 (upgrade)".
std::string DatabaseFormatText(bool v2_key);

// The main window's title: the program title, and " - " and the database
// name when one is given.
std::string MainWindowTitle(const std::string& program_title, const std::string& database_name);

#endif  // TULMORA_APP_AUTO_LOCK_H
