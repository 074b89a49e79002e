// The access log: the process-wide AccessLogger that records every access to
// a database that matters, as a line of the per-user access log file
// (access_log_line.h, access_log_file.h) and, when the database's options
// switch it on, as an entry of the encrypted ring inside the database
// (in_file_log_ring.h). Also the name tables of events and unlock methods,
// whose numbers are the codes stored in the ring.
//
// A failure of the access log never fails the operation that logged it: the
// first failed append of a run sets the logger's error text, which the
// application shows once; a ring that cannot be written leaves a note in the
// file while the file log is off.
//
// The logger never writes key material: of a key it takes only a v2 key
// blob, from which the file line receives the database id and a tag made
// with a key derived for the log, and the ring the entry sealed with its own
// derived keys. Any other key buffer (a v1 key is the secret itself) is
// never read.
#ifndef TULMORA_SECUREDB_ACCESS_LOG_H
#define TULMORA_SECUREDB_ACCESS_LOG_H

#include <cstdint>

#include "securedb/logs/access_log_file.h"
#include "securedb/logs/access_log_line.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Event names; the index is the event number stored in the in-file ring.
inline constexpr int kAccessEventCount = 14;
extern const char* const AccessEventNames[kAccessEventCount];
// Unlock method names; the index is the method number stored in the ring.
inline constexpr int kAuthKindCount = 5;
extern const char* const AuthKindNames[kAuthKindCount];

// The number of an exact match among the event names (0 when absent, or for
// a null name) / the name of a number ("unknown" outside 0..13).
int AccessEventId(const char* name);
const char* AccessEventName(int number);
// The same for the unlock methods ("unknown" outside 0..4).
int AuthKindId(const char* name);
const char* AuthKindName(int number);

// The name of the per-user folder under the home folder.
inline constexpr char kAccessLogUserFolder[] = ".tulmora";

// Notes written to the file when the ring cannot be written.
inline constexpr char kInFileLogNoKeyNote[] = "in-file log unavailable (no key)";
inline constexpr char kInFileLogReadOnlyNote[] = "in-file log unavailable (read-only)";

class AccessLogger {
 public:
  AccessLogger();

  // Records one event: the file line when enabled, then the ring entry when
  // the database's in-file log is on (through the database when it is open
  // for saving in this process; otherwise under the database's lock file,
  // skipped when another program holds it). A ring that cannot be written
  // gives a note; while the file log is off the note goes to the file as the
  // event's detail, followed by "; " and the detail when one was given.
  // detail and key may be null.
  void LogEvent(const char* database_path, const char* action, const UString& slot,
                const UString& record, int result, const char* detail, const SecureBuffer* key);

  // LogEvent in its two halves, for an event inside a crash-safe save whose
  // line must wait until the save's outcome is known. RecordRingEvent writes
  // the ring entry now, when the database's in-file log is on (it joins the
  // open save, and a save that fails takes it back with the change), and
  // gives the in-file note ("" when the entry was written or the ring takes
  // no part). WriteEventLine later writes the file line as LogEvent does:
  // with the detail when enabled; else, when the note is not empty, with the
  // note (followed by "; " and the detail when one is given) as its detail;
  // else nothing.
  UString RecordRingEvent(const char* database_path, const char* action, const UString& slot,
                          int result, const SecureBuffer* key);
  void WriteEventLine(const char* database_path, const char* action, const UString& slot,
                      const UString& record, int result, const char* detail,
                      const SecureBuffer* key, const UString& note);

  // Writes the event's line to the log file: signed with the database's log
  // key when key is a v2 key blob, else unsigned. The first failure of the
  // run sets warned and error_text.
  void WriteFileEntry(const char* database_path, const char* action, const UString& slot,
                      const UString& record, int result, const char* detail,
                      const SecureBuffer* key);

  // Set by the caller before each event.
  std::int32_t enabled = 0;  // non-zero: write every event to the file
  UString log_file_path;     // empty: AccessLogFilePath(".tulmora")
  UString tool;              // the program's name ("tulmora")
  UString auth_kind;         // one of AuthKindNames

  // 0 until the first failed append of the run; never reset.
  std::int32_t warned = 0;
  // Set at the first failed append to the reason + ", continuing without the
  // access log"; the application shows it once and clears it.
  UString error_text;
  // Lines kept because another program held the log file's lock past the
  // append's wait (AccessLogHeldLines), written ahead of the next line.
  AccessLogHeldLines held_lines;
  // Set when the first of them was kept: "Another program holds the access
  // log " + path + "; the line is kept and written with the next one"; the
  // application says it and clears it.
  UString held_text;

 private:
  // The in-file note for the event ("" when the entry was written or the
  // ring takes no part).
  UString AppendRingEntry(const char* database_path, int event_number, const UString& slot,
                          int result, const SecureBuffer* key);
};

// The one logger of the process, alive until exit.
AccessLogger& TheAccessLogger();

#endif  // TULMORA_SECUREDB_ACCESS_LOG_H
