/*
 * Builds and takes apart the tab-separated access log lines. It gathers the running process's
 * context (time, user, host, pid) and escapes every caller field, so no tab or line feed can reach
 * the line. It then writes fields 1 to 14 in their fixed order. The hex helpers turn a tag to and
 * from text. SplitAccessLogLine finds, by offsets alone, a finished line's signed part, id and tag
 * text, so a verifier can recompute the tag over exactly the signed bytes.
 */
#include "securedb/logs/access_log_line.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Written for an empty user or host instead of the "-" that EscapeLogField gives, so a missing
// context value reads differently from an empty caller field.
constexpr char kUnknown[] = "unknown";
// The leading tab matters: escaped fields hold no tab, so in a formatted line this text can only
// be the start of field 8.
constexpr char kIdField[] = "\tid=";

// Appends a value, or "unknown" when it is empty, escaped.
void EscapeOrUnknown(const UString& value, UString& line) {
  if (value.IsEmpty()) {
    line << kUnknown;
  } else {
    EscapeLogField(value, line);
  }
}

// Value of one hex digit in either case; -1 for any other byte, which HexToBytes takes as a
// rejection.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Offset of the first / last occurrence of pattern in [0, length), or -1.
std::int64_t FindFirst(const char* text, std::size_t length, const char* pattern) {
  std::size_t n = std::strlen(pattern);
  // A pattern longer than the text cannot match.
  if (n > length) return -1;
  for (std::size_t i = 0; i + n <= length; ++i) {
    if (std::memcmp(text + i, pattern, n) == 0) return static_cast<std::int64_t>(i);
  }
  return -1;
}
std::int64_t FindLast(const char* text, std::size_t length, const char* pattern) {
  std::size_t n = std::strlen(pattern);
  // This check also keeps length - n from wrapping below zero in the loop start.
  if (n > length) return -1;
  // Counts i down from length - n to 0, and the post-decrement test stops after 0 without
  // wrapping. Example: length 10, n 5 tries offsets 5, 4, ..., 0.
  for (std::size_t i = length - n + 1; i-- > 0;) {
    if (std::memcmp(text + i, pattern, n) == 0) return static_cast<std::int64_t>(i);
  }
  return -1;
}

}  // namespace

UString AccessLogUserName() {
  const char* user = std::getenv("USER");
  // USER wins even when it names someone other than the real user id; the passwd lookup happens
  // only when USER is unset or empty.
  if (user != nullptr && *user != '\0') return UString(user);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit; 16384 bytes then holds the strings of the
  // reentrant lookup.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r can return 0 with found null when the uid has no entry, so both are checked before
  // pw_name is read.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return UString(found->pw_name);
  return UString();
}

UString AccessLogHostName() {
  char name[256];
  if (gethostname(name, sizeof(name)) != 0) return UString();
  // A name cut to fit may lack its terminator, so the last byte is forced to zero before strlen.
  name[sizeof(name) - 1] = '\0';
  std::size_t n = std::strlen(name);
  // Example: a 20-byte name keeps its first 15 bytes.
  if (n > kAccessLogHostMax) n = kAccessLogHostMax;
  return UString(name, static_cast<uint32_t>(n));
}

AccessLogContext CurrentAccessLogContext() {
  AccessLogContext context;
  context.time = std::time(nullptr);
  context.user = AccessLogUserName();
  context.host = AccessLogHostName();
  context.pid = static_cast<long long>(getpid());
  return context;
}

void EscapeLogField(const UString& value, UString& line) {
  // An empty value becomes "-", so every field has at least one byte after its "=".
  if (value.IsEmpty()) {
    line << "-";
    return;
  }
  for (uint32_t i = 0; i < value.length(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '\\':
        line << "\\\\";
        break;
      case '\t':
        line << "\\t";
        break;
      case '\r':
        line << "\\r";
        break;
      case '\n':
        line << "\\n";
        break;
      default:
        // Other control bytes become "?"; 0x7F and all bytes from 0x80 up are kept, so UTF-8
        // passes through. Example: "a\x01b" becomes "a?b".
        line.AppendChar(c < 0x20 ? '?' : static_cast<char>(c));
        break;
    }
  }
}

UString FormatAccessLogLine(const AccessLogEntry& entry) {
  // A fresh context per call, so each line carries the time and identity at the moment it is
  // formatted.
  return FormatAccessLogLine(entry, CurrentAccessLogContext());
}

UString FormatAccessLogLine(const AccessLogEntry& entry, const AccessLogContext& context) {
  // Preset so that a time gmtime_r cannot convert still yields the epoch text.
  char when[32] = "1970-01-01T00:00:00Z";
  struct tm utc;
  std::time_t t = context.time;
  if (gmtime_r(&t, &utc) != nullptr) std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &utc);

  UString line;
  line << kAccessLogLineTag;
  line << "\ttime=" << when;
  line << "\tuser=";
  EscapeOrUnknown(context.user, line);
  line << "\thost=";
  EscapeOrUnknown(context.host, line);
  line << "\tpid=" << context.pid;
  line << "\ttool=";
  EscapeLogField(entry.tool, line);
  line << "\tfile=";
  EscapeLogField(entry.file, line);
  line << "\tid=";
  EscapeLogField(entry.id, line);
  line << "\tauth=";
  EscapeLogField(entry.auth, line);
  line << "\tslot=";
  EscapeLogField(entry.slot, line);
  line << "\taction=";
  EscapeLogField(entry.action, line);
  line << "\trecord=";
  EscapeLogField(entry.record, line);
  // Any non-zero result reads "ok"; for example, -1 also gives "ok".
  line << "\tresult=" << (entry.result != 0 ? "ok" : "fail");
  line << "\tdetail=";
  EscapeLogField(entry.detail, line);
  // The line ends after field 14; the "\tmac=" field and the line feed are not added here.
  return line;
}

UString ToHexString(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  UString text;
  // Null bytes give an empty string. Otherwise the high nibble comes first, so 0xA5 gives "a5".
  if (bytes == nullptr) return text;
  for (std::size_t i = 0; i < count; ++i) {
    text.AppendChar(kDigits[bytes[i] >> 4]);
    text.AppendChar(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

int HexToBytes(const char* text, std::size_t text_len, unsigned char* out, std::size_t n) {
  // The length must be exactly twice n. Example: n 16 needs 32 digits, and 31 or 33 fails before
  // any byte is written.
  if (text == nullptr || out == nullptr || text_len != 2 * n) return 0;
  for (std::size_t i = 0; i < n; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return 0;
    // Example: "7f" gives 7 * 16 + 15 = 127.
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return 1;
}

int HexToBytes(const UString& text, unsigned char* out, std::size_t n) {
  return HexToBytes(text.c_str(), text.length(), out, n);
}

bool SplitAccessLogLine(const char* line, std::size_t length, AccessLogLineParts& parts) {
  // Reset first, so a false return leaves every offset zero.
  parts = AccessLogLineParts();
  const std::size_t tag_len = std::strlen(kAccessLogLineTag);
  if (line == nullptr || length < tag_len || std::memcmp(line, kAccessLogLineTag, tag_len) != 0)
    return false;
  // Escaped fields hold no tab, so in a formatted line the last "\tmac=" is the one that starts
  // field 15.
  std::int64_t mac = FindLast(line, length, kAccessLogMacField);
  if (mac < 0) return false;
  std::int64_t id = FindFirst(line, length, kIdField);
  // The id must lie in the signed part, so a line whose only "\tid=" follows the mac field is
  // refused.
  if (id < 0 || id >= mac) return false;
  std::size_t id_start = static_cast<std::size_t>(id) + std::strlen(kIdField);
  std::size_t id_end = id_start;
  while (id_end < length && line[id_end] != '\t') ++id_end;
  parts.signed_length = static_cast<std::size_t>(mac);
  parts.id_offset = id_start;
  parts.id_length = id_end - id_start;
  // Example: with "\tmac=" at offset 200 of a 269-byte line, signed_length is 200, tag_offset 205
  // and tag_length 64.
  parts.tag_offset = static_cast<std::size_t>(mac) + std::strlen(kAccessLogMacField);
  parts.tag_length = length - parts.tag_offset;
  return true;
}
