#include "securedb/logs/access_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_labels.h"
#include "storage/bounded_lock.h"
#include "storage/file_utils.h"
#include "storage/path_helpers.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace {

constexpr char kNotWellFormed[] = "line is not an VSLOG1 entry";
constexpr char kTagMismatch[] =
    "tag does not match: this line or an earlier line of this file was changed, removed or "
    "inserted";

// Closes the descriptor, keeping errno.
void CloseKeepErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Reads length bytes at offset, looping over short reads. False on an error
// or when the file ends first.
bool ReadAt(int fd, void* data, std::size_t length, std::uint64_t offset) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The tag of a signed line: HMAC over last tag, pending text (when not
// empty) and the signed part. 1 or 0 (out wiped).
int ChainTag(const unsigned char* log_key, const unsigned char* last_tag, const UString& pending,
             const char* signed_part, std::size_t signed_length, unsigned char* out) {
  if (log_key == nullptr) {
    OPENSSL_cleanse(out, kAccessLogTagSize);
    return 0;
  }
  HmacSha256Ptr ctx(HmacSha256New(log_key, kAccessLogKeySize));
  int ok = ctx != nullptr && HmacSha256Update(ctx.get(), last_tag, kAccessLogTagSize) == 1 &&
           (pending.IsEmpty() ||
            HmacSha256Update(ctx.get(), pending.c_str(), pending.length()) == 1) &&
           HmacSha256Update(ctx.get(), signed_part, signed_length) == 1 &&
           HmacSha256Final(ctx.get(), out, kAccessLogTagSize) == 1;
  if (!ok) OPENSSL_cleanse(out, kAccessLogTagSize);
  return ok ? 1 : 0;
}

bool IsUnsignedTag(const char* tag, std::size_t length) {
  return length == 1 && tag[0] == kAccessLogUnsignedTag[0];
}

bool IdMatches(const char* line, const AccessLogLineParts& parts, const char* id_text,
               std::size_t id_len) {
  return parts.id_length == id_len && std::memcmp(line + parts.id_offset, id_text, id_len) == 0;
}


// Hands the lines of the file (without their line feeds) to visit, the last
// line first, until visit returns true or the first line was handed; a line
// is split off as ReadWholeAccessLog splits it (a last piece without a line
// feed is a line, a final line feed adds none). Only what lies behind the
// line visit stops at is read: the cost is that of the lines after it, not
// of the file. The bytes read are wiped. A line of more than
// kAccessLogLongLine bytes is not kept while it is looked for: when it does
// not begin with the line tag it cannot be well formed and is passed over
// unseen (a hole of zero bytes, say); otherwise it is read whole. 0, or -1 on
// a read error or when memory is short.
template <class Visit>
int ForEachLineBackward(int fd, std::uint64_t size, Visit visit) {
  std::vector<char> chunk;
  std::vector<char> tail;  // the bytes read of the line being put together
  struct TailWipe {
    std::vector<char>& a;
    std::vector<char>& b;
    ~TailWipe() {
      if (!a.empty()) OPENSSL_cleanse(a.data(), a.size());
      if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    }
  } wipe{chunk, tail};
  bool long_line = false;
  std::uint64_t line_end = size;  // where the line being put together ends
  std::uint64_t read_from = size;
  std::size_t chunk_size = kAccessLogReadChunk;

  // A line from start to line_end that was too long to keep: read whole
  // when it may be a line of the log. 1 visit stopped, 0 go on, -1 error.
  auto long_line_at = [&](std::uint64_t start) -> int {
    const std::uint64_t length = line_end - start;
    char head[sizeof(kAccessLogLineTag) - 1];
    if (!ReadAt(fd, head, sizeof(head), start)) return -1;
    if (std::memcmp(head, kAccessLogLineTag, sizeof(head)) != 0) return 0;
    if (length > SecureBuffer::kMaxLength) return -1;
    SecureBuffer whole;
    if (whole.Alloc(static_cast<std::uint32_t>(length)) == nullptr) return -1;
    if (!ReadAt(fd, whole.data(), static_cast<std::size_t>(length), start)) return -1;
    return visit(whole.chars(), static_cast<std::size_t>(length)) ? 1 : 0;
  };

  while (read_from > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, read_from));
    const std::uint64_t start = read_from - n;
    if (n > chunk.size()) {
      // Each read overwrites the last one; only a buffer given up is wiped.
      if (!chunk.empty()) OPENSSL_cleanse(chunk.data(), chunk.size());
      std::vector<char>().swap(chunk);
      chunk.resize(n);
    }
    if (!ReadAt(fd, chunk.data(), n, start)) return -1;
    std::size_t high = n;  // chunk[0, high) not yet handed over
    while (high > 0) {
      const void* found = memrchr(chunk.data(), '\n', high);
      if (found == nullptr) break;
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
      int stop = 0;
      if (long_line) {
        stop = long_line_at(start + lf + 1);
      } else if (tail.empty()) {
        stop = visit(chunk.data() + lf + 1, high - lf - 1) ? 1 : 0;
      } else {
        tail.insert(tail.begin(), chunk.data() + lf + 1, chunk.data() + high);
        stop = visit(tail.data(), tail.size()) ? 1 : 0;
      }
      if (stop != 0) return stop < 0 ? -1 : 0;
      if (!tail.empty()) OPENSSL_cleanse(tail.data(), tail.size());
      tail.clear();
      long_line = false;
      line_end = start + lf;
      high = lf;
    }
    if (!long_line && tail.size() + high > kAccessLogLongLine) {
      long_line = true;
      OPENSSL_cleanse(tail.data(), tail.size());
      tail.clear();
    }
    if (!long_line) tail.insert(tail.begin(), chunk.data(), chunk.data() + high);
    read_from = start;
    // Far from the end the reads grow, up to 4 MiB each.
    chunk_size = std::min<std::size_t>(chunk_size * 2, 64 * kAccessLogReadChunk);
  }
  if (long_line) return long_line_at(0) < 0 ? -1 : 0;
  if (line_end > 0) visit(tail.data(), tail.size());
  return 0;
}

// The end of the chain of one database id in the file, as the walk of the
// whole file in file order leaves it (see the header): the last tag and the
// unsigned lines of the id after it. Found from the file's end: the walk
// only meets the lines after the id's last signed line whose tag decodes.
// 0, or -1 when the file cannot be read.
int FindChainEnd(int fd, const char* id_text, std::size_t id_len, unsigned char* last_tag,
                 UString& pending) {
  std::memset(last_tag, 0, kAccessLogTagSize);
  pending.Clear(1);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return -1;
  // The id's unsigned lines met, the last first.
  std::vector<UString> unsigned_lines;
  const int read = ForEachLineBackward(
      fd, static_cast<std::uint64_t>(st.st_size), [&](const char* text, std::size_t length) {
        AccessLogLineParts parts;
        if (!SplitAccessLogLine(text, length, parts)) return false;
        if (!IdMatches(text, parts, id_text, id_len)) return false;
        const char* tag = text + parts.tag_offset;
        if (IsUnsignedTag(tag, parts.tag_length)) {
          unsigned_lines.emplace_back(text, static_cast<std::uint32_t>(length));
          return false;
        }
        unsigned char decoded[kAccessLogTagSize];
        const bool found = HexToBytes(tag, parts.tag_length, decoded, sizeof(decoded)) == 1;
        if (found) std::memcpy(last_tag, decoded, kAccessLogTagSize);
        OPENSSL_cleanse(decoded, sizeof(decoded));
        return found;
      });
  if (read == 0) {
    for (auto it = unsigned_lines.rbegin(); it != unsigned_lines.rend(); ++it) {
      pending << *it << "\n";
    }
  }
  for (UString& text : unsigned_lines) WipeString(text);
  if (read != 0) {
    std::memset(last_tag, 0, kAccessLogTagSize);
    WipeString(pending);
  }
  return read;
}
}  // namespace

UString AccessLogFilePath(const char* folder_name) {
  UString path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  path << home << "/" << (folder_name != nullptr ? folder_name : "");
  if (!FileExists(path.c_str())) MakeDirectoryPath(path.c_str());
  path << "/logs";
  if (!FileExists(path.c_str())) MakeDirectoryPath(path.c_str());
  path << "/access.log";
  return path;
}

int DeriveAccessLogKey(const unsigned char* master_key, std::size_t master_len,
                       const unsigned char* database_id, std::size_t id_len,
                       unsigned char* out) {
  if (out == nullptr) return 0;
  if (master_key == nullptr || master_len != kKbkdfKeySize ||
      (database_id == nullptr && id_len != 0)) {
    OPENSSL_cleanse(out, kAccessLogKeySize);
    return 0;
  }
  return KbkdfHmacSha256(master_key, crypto_labels::kAccessLogLabel, database_id, id_len, out);
}

int OpenAccessLogFile(const char* path, bool for_append) {
  if (path == nullptr || *path == '\0') return -1;
  int flags = for_append ? (O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  for (;;) {
    int fd = open(path, flags, static_cast<mode_t>(kAccessLogFileMode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int ReadWholeAccessLog(int fd, gxDList<UString>& lines) {
  lines.ClearList();
  if (fd < 0) return -1;
  struct stat st;
  std::size_t expected = 0;
  if (fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  if (expected > SecureBuffer::kMaxLength - kAccessLogReadChunk) return -1;

  SecureBuffer buf;
  if (buf.Alloc(static_cast<uint32_t>(expected + kAccessLogReadChunk)) == nullptr) return -1;
  std::size_t used = 0;
  for (;;) {
    if (buf.length() - used < kAccessLogReadChunk) {  // the file grew: room for one more read
      std::size_t want = static_cast<std::size_t>(buf.length()) * 2;
      if (want > SecureBuffer::kMaxLength) want = SecureBuffer::kMaxLength;
      if (want - used < kAccessLogReadChunk || buf.Realloc(static_cast<uint32_t>(want)) == nullptr)
        return -1;
    }
    ssize_t n = pread(fd, buf.data() + used, kAccessLogReadChunk, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }

  const char* text = buf.chars();
  std::size_t start = 0;
  for (std::size_t i = 0; i < used; ++i) {
    if (text[i] != '\n') continue;
    if (lines.AddToTail(UString(text + start, static_cast<uint32_t>(i - start))) == nullptr)
      return -1;
    start = i + 1;
  }
  if (start < used &&
      lines.AddToTail(UString(text + start, static_cast<uint32_t>(used - start))) == nullptr)
    return -1;
  return 0;
}

int WriteAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return 1;
}

AccessLogHeldLines::~AccessLogHeldLines() { Clear(); }

void AccessLogHeldLines::Clear() {
  for (UString& line : lines) WipeString(line);
  lines.clear();
  path.Clear(1);
}

namespace {

// Appends text at the end of the file under its lock; a file that does not
// end in a line feed (damaged, or written by something else) would swallow
// the text into its last line, so the text then starts on a line of its
// own. A write that fails half way is cut back, so that no partial line is
// left to run into the next writer's line. 1, or 0 when the write failed.
int AppendAtEnd(int fd, const UString& text) {
  struct stat st;
  const off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
  UString separated;
  if (before > 0) {
    char last = '\n';
    if (pread(fd, &last, 1, before - 1) == 1 && last != '\n') separated = "\n";
  }
  separated << text;
  const int written = WriteAll(fd, separated.c_str(), separated.length());
  if (written != 1 && before >= 0 && ftruncate(fd, before) != 0) {
    // Nothing more can be done; the caller reports the failure.
  }
  WipeString(separated);
  return written;
}

}  // namespace

int AppendAccessLogLine(const char* path, const AccessLogEntry& entry,
                        const unsigned char* log_key, UString& error, AccessLogHeldLines* held) {
  error.Clear(1);
  if (path == nullptr || *path == '\0') {
    error = "No access log file name";
    return -1;
  }
  int fd = OpenAccessLogFile(path, true);
  if (fd < 0) {
    error << "Cannot open the access log " << path;
    return -1;
  }
  const bool held_here = held != nullptr && !held->lines.empty() && held->path == path;
  const int locked = gxLockWholeFileWithin(
      fd, F_WRLCK, held_here ? kAccessLogHeldLockWait : kAccessLogLockWait);
  if (locked == kBoundedLockHeldElsewhere) {
    close(fd);
    error << "Another program holds the access log " << path;
    // Kept unsigned: a tag is only right over the file as it is when the
    // line is written, and the log key is not kept after the event.
    if (held != nullptr && (held->lines.empty() || held->path == path)) {
      UString line = FormatAccessLogLine(entry);
      line << kAccessLogMacField << kAccessLogUnsignedTag << "\n";
      held->path = path;
      held->lines.push_back(line);
      WipeString(line);
      error << "; the line is kept and written with the next one";
      return kAccessLogLineKept;
    }
    error << "; the line was not written";
    return -1;
  }
  if (locked != kBoundedLockTaken) {
    CloseKeepErrno(fd);
    error << "Cannot lock the access log " << path;
    return -1;
  }

  int result = 0;
  if (held_here) {
    UString text;
    for (const UString& line : held->lines) text << line;
    if (AppendAtEnd(fd, text) == 1) {
      held->Clear();
    } else {
      error << "Cannot write to the access log " << path;
      result = -1;
    }
    WipeString(text);
  }

  UString line = FormatAccessLogLine(entry);
  const char* id_text = entry.id.IsEmpty() ? kAccessLogUnsignedTag : entry.id.c_str();
  const std::size_t id_len = std::strlen(id_text);
  if (result != 0) {
    // The kept lines go first: the new one is not written before them.
  } else if (log_key == nullptr || std::strcmp(id_text, kAccessLogUnsignedTag) == 0) {
    line << kAccessLogMacField << kAccessLogUnsignedTag << "\n";
  } else {
    unsigned char last_tag[kAccessLogTagSize] = {};
    UString pending;
    if (FindChainEnd(fd, id_text, id_len, last_tag, pending) != 0) {
      error = "Cannot read the access log";
      result = -1;
    } else {
      unsigned char tag[kAccessLogTagSize];
      if (ChainTag(log_key, last_tag, pending, line.c_str(), line.length(), tag) != 1) {
        error = "Cannot compute the access log tag";
        result = -1;
      } else {
        line << kAccessLogMacField << ToHexString(tag, sizeof(tag)) << "\n";
      }
    }
    OPENSSL_cleanse(last_tag, sizeof(last_tag));
    WipeString(pending);
  }

  if (result == 0 && AppendAtEnd(fd, line) != 1) {
    error.Clear(1);
    error << "Cannot write to the access log " << path;
    result = -1;
  }
  WipeString(line);
  gxUnlockWholeFile(fd);
  close(fd);
  return result;
}

int VerifyAccessLogLines(const gxDList<UString>& lines, const char* id_text,
                         const unsigned char* log_key, AccessLogReadResult& result) {
  result = AccessLogReadResult();
  if (id_text == nullptr) id_text = "";
  const std::size_t id_len = std::strlen(id_text);
  unsigned char last_tag[kAccessLogTagSize] = {};
  UString pending;
  std::uint32_t pending_count = 0;
  std::uint32_t number = 0;

  auto problem = [&](const char* text) {
    ++result.problems;
    if (result.first_problem_line == 0) {
      result.first_problem_line = number;
      result.first_problem_text = text;
    }
  };

  for (auto* node = lines.head; node != nullptr; node = node->next) {
    ++result.lines;
    ++number;
    const UString& text = node->data;
    if (text.IsEmpty()) continue;
    AccessLogLineParts parts;
    if (!SplitAccessLogLine(text.c_str(), text.length(), parts)) {
      problem(kNotWellFormed);
      continue;
    }
    if (!IdMatches(text.c_str(), parts, id_text, id_len)) continue;
    ++result.entries;
    const char* tag = text.c_str() + parts.tag_offset;
    if (IsUnsignedTag(tag, parts.tag_length)) {
      pending << text << "\n";
      ++pending_count;
      continue;
    }
    unsigned char stored[kAccessLogTagSize];
    unsigned char computed[kAccessLogTagSize];
    bool decoded = HexToBytes(tag, parts.tag_length, stored, sizeof(stored)) == 1;
    bool matched = decoded &&
                   ChainTag(log_key, last_tag, pending, text.c_str(), parts.signed_length,
                            computed) == 1 &&
                   CRYPTO_memcmp(stored, computed, sizeof(stored)) == 0;
    if (matched) {
      ++result.tags_verified;
      result.covered += static_cast<std::int32_t>(pending_count);
    } else {
      problem(kTagMismatch);
    }
    if (decoded) {
      std::memcpy(last_tag, stored, sizeof(last_tag));
      pending.Clear(1);
      pending_count = 0;
    }
    OPENSSL_cleanse(computed, sizeof(computed));
  }
  result.trailing_unsigned = pending_count;
  OPENSSL_cleanse(last_tag, sizeof(last_tag));
  return result.problems != 0 ? 1 : 0;
}

int ReadAccessLogFile(const char* path, const char* id_text, const unsigned char* log_key,
                      AccessLogReadResult& result, UString& error) {
  result = AccessLogReadResult();
  error.Clear(1);
  int fd = OpenAccessLogFile(path, false);
  if (fd < 0) {
    error << "Cannot open the access log " << (path != nullptr ? path : "");
    return -1;
  }
  gxDList<UString> lines;
  int read = ReadWholeAccessLog(fd, lines);
  close(fd);
  if (read != 0) {
    error = "Cannot read the access log";
    return -1;
  }
  return VerifyAccessLogLines(lines, id_text, log_key, result);
}
