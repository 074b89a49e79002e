// The access log file: appending a line under a whole-file lock, the chain
// of tags that ties the lines of one database together, and reading and
// checking the whole file.
//
// The file (line format in access_log_line.h) is shared by every database of
// the user and by every program that logs (other instances, tlmr_auth_tool).
// It is never truncated, rotated or rewritten: it grows by one line per
// event and is created, owner-only (mode 0600), by the first append. Its
// default place is $HOME/.tulmora/logs/access.log (AccessLogFilePath); the
// folders are made owner-only (mode 0700) when missing.
//
// The chain. The log key of a v2 database is 32 bytes: KBKDF counter mode
// with HMAC-SHA256, key = the database's master key, label =
// kAccessLogLabel (crypto_labels.h, 17 characters, fed without NUL), context
// = the 16-byte database id. Walking the file's lines of one database id in
// file order, with last tag = 32 zero bytes and pending text = empty:
//   - an unsigned line (tag "-") adds itself, as read, and one line feed to
//     the pending text;
//   - a signed line's tag = HMAC-SHA256 with the log key over: last tag (32
//     bytes), the pending text when it is not empty, the line's signed part.
//     A tag that decodes as 32 bytes then becomes the last tag and the
//     pending text is emptied; one that does not decode changes neither.
// Lines of other ids, and lines that are not well formed, take no part.
// So a changed line fails its own check, while a removed or inserted line
// makes the next signed line of the same database fail; a database's last
// lines after its last signed line are not covered until the next one.
//
// Appending holds an exclusive open-file-description write lock on the whole
// file from before the file is read until after the line is written, so the
// tag of a line is computed over exactly the lines before it, also with
// several writers at once. Reading for a check takes no lock. The lock is
// tried, not waited for: anything of the same user can open the file and
// hold it for as long as it likes, and an append runs on the main thread.
// It is tried again until kAccessLogLockWait has passed; a line that finds
// it still held then is kept in memory (AccessLogHeldLines), in the order
// of its events, and written ahead of the next line appended to the same
// file, unsigned (tag "-") with its database id: a tag is only right over
// the file as it is when its line is written, and the log key is not kept
// past its event. The chain stays whole: the database's next signed line
// covers it, as it covers every unsigned line of its id. While lines are
// kept the lock is tried only for kAccessLogHeldLockWait (its holder has
// shown it keeps it); lines still kept when the process ends are lost, and
// were said when the first of them was kept.
//
// A signed append needs only the end of its database's chain: the last tag
// and the unsigned lines of the id after it. It reads the file backward from
// its end and stops at the id's last signed line whose tag decodes, so that
// its cost is that of the lines written since (by every database), whatever
// the file's age and size; the walk of the whole file in file order would
// end with the same tag and pending text. The first signed line of a
// database reads the whole file once. The file may grow past 4 GiB: an
// append never holds the file. The check (ReadAccessLogFile) reads the file
// whole into one wiping buffer, so it cannot read a file of 4 GiB or more
// ("Cannot read the access log"), nor one larger than the memory it can
// have; the appends go on all the same.
#ifndef TULMORA_SECUREDB_ACCESS_LOG_FILE_H
#define TULMORA_SECUREDB_ACCESS_LOG_FILE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "securedb/logs/access_log_line.h"
#include "storage/gx_dlist.h"
#include "storage/ustring.h"

// The size of a log key.
inline constexpr std::size_t kAccessLogKeySize = 32;
// Read size when the whole file is read, and the first read from the end of
// an append (those further back grow to 64 times as much).
inline constexpr std::size_t kAccessLogReadChunk = 64 * 1024;
// A line longer than this is not kept in memory while an append reads
// backward for it: it is read again whole when it begins with the line tag,
// and passed over otherwise (it cannot be well formed).
inline constexpr std::size_t kAccessLogLongLine = 1024 * 1024;
// Modes of the files and folders the log creates.
inline constexpr unsigned kAccessLogFileMode = 0600;
inline constexpr unsigned kAccessLogFolderMode = 0700;

// Counters of one check (ReadAccessLogFile); all start at 0.
struct AccessLogReadResult {
  std::int32_t lines = 0;                // every line of the file
  std::uint32_t entries = 0;             // well-formed lines of the id
  std::uint32_t tags_verified = 0;       // signed lines of the id that matched
  std::int32_t covered = 0;              // unsigned lines a matching tag covered
  std::uint32_t trailing_unsigned = 0;   // unsigned lines after the last signed
  std::int32_t problems = 0;             // lines that failed
  std::uint32_t first_problem_line = 0;  // 1-based; 0 when none
  UString first_problem_text;
};

// The default log file: $HOME + "/" + folder_name + "/logs/access.log",
// making the two folders (mode 0700) when missing (a folder that cannot be
// made shows later, when the file cannot be opened). Empty when HOME is
// unset or empty.
UString AccessLogFilePath(const char* folder_name);

// The log key of a database. 1 on success; 0 with out wiped when the master
// key is missing or not 32 bytes, the id is missing, or the derivation fails.
int DeriveAccessLogKey(const unsigned char* master_key, std::size_t master_len,
                       const unsigned char* database_id, std::size_t id_len,
                       unsigned char* out);

// Opens the log file: for appending (reading and writing, append mode,
// created with mode 0600 when missing) or read-only. A descriptor (close-on-
// exec), or -1.
int OpenAccessLogFile(const char* path, bool for_append);
// Reads the whole file from offset 0 in 64 KiB reads into a wiping buffer
// and splits it at every line feed into lines without the line feed (a last
// piece without one is a line too; a final line feed adds no empty line).
// lines is cleared first. 0, or -1 on a read error or when out of memory.
int ReadWholeAccessLog(int fd, gxDList<UString>& lines);
// Writes the whole buffer, looping over short writes. 1, or 0 when a write
// returns 0 or less (other than for an interrupted call).
int WriteAll(int fd, const void* data, std::size_t length);

// How long an append tries for the lock that another program holds: long
// enough for any append of another writer (one line, a read back to its
// database's last signed line), short enough that the window that logs
// does not look frozen.
inline constexpr std::chrono::milliseconds kAccessLogLockWait{2000};
// The same while lines are kept because the lock was held past the first.
inline constexpr std::chrono::milliseconds kAccessLogHeldLockWait{100};

// Lines not yet written because another program held the file's lock,
// whole (line feed included) and in the order of their events, for the
// file path. Wiped when written or dropped.
struct AccessLogHeldLines {
  AccessLogHeldLines() = default;
  ~AccessLogHeldLines();
  AccessLogHeldLines(const AccessLogHeldLines&) = delete;
  AccessLogHeldLines& operator=(const AccessLogHeldLines&) = delete;
  void Clear();

  UString path;
  std::vector<UString> lines;
};

// AppendAccessLogLine's result when the line was kept in held.
inline constexpr int kAccessLogLineKept = 1;

// Appends one line for the entry, signed when a log key is given and the
// entry has an id. When the file does not end in a line feed, one is
// written first, so that the new line stands on a line of its own. The
// lines kept in held for this file are written first, and the new line
// only once they were. 0; kAccessLogLineKept when another program held the
// lock past its wait and the line was kept in held ("Another program holds
// the access log " + path + "; the line is kept and written with the next
// one"); or -1 with the reason in error (cleared first): "No access log
// file name", "Cannot open the access log " + path, "Another program holds
// the access log " + path + "; the line was not written" (held null, or
// holding lines of another file), "Cannot lock the access log " + path,
// "Cannot read the access log", "Cannot compute the access log tag",
// "Cannot write to the access log " + path.
int AppendAccessLogLine(const char* path, const AccessLogEntry& entry,
                        const unsigned char* log_key, UString& error,
                        AccessLogHeldLines* held = nullptr);

// Checks the lines of one database id (32 hex digits) with its log key (null:
// every signed line fails). result is reset first. 0 when no line failed, 1
// otherwise. The problems: "line is not an VSLOG1 entry" (any line, whatever
// its database, that is not empty and not well formed) and "tag does not
// match: this line or an earlier line of this file was changed, removed or
// inserted".
int VerifyAccessLogLines(const gxDList<UString>& lines, const char* id_text,
                         const unsigned char* log_key, AccessLogReadResult& result);

// Reads the whole file without a lock and checks it. -1 with the reason in
// error ("Cannot open the access log " + path, "Cannot read the access log");
// otherwise as VerifyAccessLogLines.
int ReadAccessLogFile(const char* path, const char* id_text, const unsigned char* log_key,
                      AccessLogReadResult& result, UString& error);

#endif  // TULMORA_SECUREDB_ACCESS_LOG_FILE_H
