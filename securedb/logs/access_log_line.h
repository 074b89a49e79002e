// One line of the access log file: its format, the escaping of its fields,
// the hex text of its tag and the splitting of a line into its parts.
//
// A line is text, one per event, the fields in this order with no blank
// between them ("\t" is one tab byte, 0x09):
//
//   #   text        value
//   1   "VSLOG1"    the line tag, at the very start of the line
//   2   "\ttime="   UTC time of formatting, "%Y-%m-%dT%H:%M:%SZ"
//   3   "\tuser="   the user name (USER, else the passwd entry), escaped;
//                   "unknown" when there is none
//   4   "\thost="   the computer name (gethostname, cut to 15 bytes),
//                   escaped; "unknown" when there is none
//   5   "\tpid="    the process id in decimal
//   6   "\ttool="   the program's name, escaped
//   7   "\tfile="   the absolute path of the database file, escaped
//   8   "\tid="     the database id as 32 lowercase hex digits, escaped
//                   ("-" for a database without one)
//   9   "\tauth="   how the database was unlocked, escaped
//   10  "\tslot="   the user name of the users-area key block, escaped
//   11  "\taction=" the event name, escaped
//   12  "\trecord=" the record title, escaped
//   13  "\tresult=" "ok" or "fail"
//   14  "\tdetail=" free text, escaped
//   15  "\tmac="    the 32-byte tag as 64 lowercase hex digits, or "-" for an
//                   unsigned line
//   16  "\n"        one line feed
//
// The signed part of a line is everything before its last "\tmac=" (fields 1
// to 14); the tag covers the signed part and never field 15 or the line feed
// (the chain of tags is described in access_log_file.h).
//
// Escaping, byte by byte: an empty value is "-"; backslash -> two
// backslashes; tab -> "\" "t"; carriage return -> "\" "r"; line feed -> "\"
// "n"; any other byte below 0x20 -> "?"; bytes 0x20..0xFF unchanged (UTF-8
// passes through). So an escaped value never holds a tab or a line feed.
#ifndef TULMORA_SECUREDB_ACCESS_LOG_LINE_H
#define TULMORA_SECUREDB_ACCESS_LOG_LINE_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "storage/ustring.h"

// The line tag at the start of every line.
inline constexpr char kAccessLogLineTag[] = "VSLOG1";
// The text before the tag field, and the tag of an unsigned line.
inline constexpr char kAccessLogMacField[] = "\tmac=";
inline constexpr char kAccessLogUnsignedTag[] = "-";
// The size of a line's tag in bytes.
inline constexpr std::size_t kAccessLogTagSize = 32;
// The longest computer name written (the Windows NetBIOS limit).
inline constexpr std::size_t kAccessLogHostMax = 15;

// The caller's part of one line.
struct AccessLogEntry {
  UString tool;
  UString file;
  UString id;
  UString auth;
  UString slot;
  UString action;
  UString record;
  int result = 0;  // non-zero = success
  UString detail;
};

// What a line adds to the entry when it is formatted.
struct AccessLogContext {
  std::time_t time = 0;
  UString user;   // empty: "unknown"
  UString host;   // empty: "unknown"
  long long pid = 0;
};

// The user name: USER when set and not empty, else the passwd entry of the
// real user id, else empty.
UString AccessLogUserName();
// The computer name: gethostname cut to 15 bytes; empty when it fails.
UString AccessLogHostName();
// The current time, user, host and process id.
AccessLogContext CurrentAccessLogContext();

// Appends the escaped value to line.
void EscapeLogField(const UString& value, UString& line);
// Fields 1 to 14 of a line for the entry, with the current context or the
// given one.
UString FormatAccessLogLine(const AccessLogEntry& entry);
UString FormatAccessLogLine(const AccessLogEntry& entry, const AccessLogContext& context);

// Two lowercase hex digits per byte.
UString ToHexString(const unsigned char* bytes, std::size_t count);
// 1 when text (text_len bytes) is exactly 2n hex digits, either case, and
// was decoded into out; else 0 (out may be partly written).
int HexToBytes(const char* text, std::size_t text_len, unsigned char* out, std::size_t n);
int HexToBytes(const UString& text, unsigned char* out, std::size_t n);

// The parts of a well-formed line, as offsets into it.
struct AccessLogLineParts {
  std::size_t signed_length = 0;  // bytes before the last "\tmac="
  std::size_t id_offset = 0;      // the id after the first "\tid="
  std::size_t id_length = 0;
  std::size_t tag_offset = 0;     // the rest of the line after the last "\tmac="
  std::size_t tag_length = 0;
};

// Splits a line (without its line feed). The line must begin with "VSLOG1"
// and contain "\tmac="; its last "\tmac=" ends the signed part; the id is the
// text after the first "\tid=" up to the next tab, and that "\tid=" must
// stand before the last "\tmac=". True when the line is well formed.
bool SplitAccessLogLine(const char* line, std::size_t length, AccessLogLineParts& parts);

#endif  // TULMORA_SECUREDB_ACCESS_LOG_LINE_H
