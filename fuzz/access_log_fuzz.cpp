// Access log files (securedb/logs/access_log_file.h, access_log_line.h): the
// input is a whole log file. It is read and checked (ReadAccessLogFile) for
// a fixed database id with its log key and without a key, its lines split
// (SplitAccessLogLine) and their tags decoded (HexToBytes); then a signed
// line for the same database, whose record and detail texts come from the
// input, is appended with AppendAccessLogLine and the file checked again.
//
// Promises checked: no crash, hang or over-read; a line the program appends
// verifies, whatever the file held before: the check after the append finds
// one more verified tag and no more problems than before.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "securedb/logs/access_log_file.h"
#include "securedb/logs/access_log_line.h"
#include "storage/gx_dlist.h"
#include "storage/ustring.h"

namespace {

const unsigned char* LogKey() {
  static unsigned char key[kAccessLogKeySize];
  static bool made = false;
  if (!made) {
    fuzz::StartCrypto();
    if (DeriveAccessLogKey(fuzz::FixedMasterKey(), 32, fuzz::FixedDatabaseId(), 16, key) != 1) {
      fuzz::Fail("cannot derive the log key");
    }
    made = true;
  }
  return key;
}

const std::string& IdText() {
  static const std::string id = [] {
    UString hex = ToHexString(fuzz::FixedDatabaseId(), 16);
    return std::string(hex.c_str(), hex.length());
  }();
  return id;
}

void SplitLines(const std::uint8_t* data, std::size_t size) {
  std::size_t start = 0;
  while (start < size) {
    const void* lf = std::memchr(data + start, '\n', size - start);
    const std::size_t end = lf != nullptr ? static_cast<const std::uint8_t*>(lf) - data : size;
    AccessLogLineParts parts;
    const char* line = reinterpret_cast<const char*>(data + start);
    const std::size_t length = end - start;
    if (SplitAccessLogLine(line, length, parts)) {
      if (parts.signed_length > length || parts.tag_offset + parts.tag_length > length ||
          parts.id_offset + parts.id_length > length) {
        fuzz::Fail("the parts of a line lie outside it");
      }
      unsigned char tag[kAccessLogTagSize];
      HexToBytes(line + parts.tag_offset, parts.tag_length, tag, sizeof tag);
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("access.log");
  const unsigned char* key = LogKey();
  fuzz::WriteFile(path, data, size);

  AccessLogReadResult unkeyed, before, after;
  UString error;
  ReadAccessLogFile(path.c_str(), IdText().c_str(), nullptr, unkeyed, error);
  if (ReadAccessLogFile(path.c_str(), IdText().c_str(), key, before, error) < 0) {
    fuzz::Fail("a readable log could not be read");
  }
  SplitLines(data, size);

  AccessLogEntry entry;
  entry.tool = "tulmora";
  entry.file = "/home/user/vault.ehd";
  entry.id = UString(IdText().c_str());
  entry.auth = "password";
  entry.slot = "";
  entry.action = "unlock";
  const std::size_t tail = size < 48 ? size : 48;
  entry.record = UString(reinterpret_cast<const char*>(data + size - tail),
                         static_cast<std::uint32_t>(tail));
  entry.result = 1;
  entry.detail = UString(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(tail));
  if (AppendAccessLogLine(path.c_str(), entry, key, error) != 0) {
    fuzz::Fail("appending to a writable log failed");
  }
  if (ReadAccessLogFile(path.c_str(), IdText().c_str(), key, after, error) < 0) {
    fuzz::Fail("the log could not be read after an append");
  }
  if (after.tags_verified != before.tags_verified + 1 || after.problems > before.problems) {
    fuzz::Fail("a line the program appended does not verify");
  }
  return 0;
}
