#include "securedb/format/file_type.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "storage/le_int.h"
#include "storage/path_helpers.h"

namespace {

constexpr unsigned char kVosketV2Magic[8] = {'V', 'O', 'S', 'K', 'E', 'T', 0x1A, 0x04};
// Bytes a v2 file of the tool needs for its magic and format number.
constexpr std::size_t kVosketV2MinBytes = 12;
constexpr std::uint32_t kVosketV1Format1 = 2023102;
constexpr std::uint32_t kVosketV1Format2 = 2023103;
constexpr std::uint32_t kVosketV1Mark = 43947;  // 0xABAB

constexpr char kBlockFileSignature[] = "GXDBASE";  // at offset 32
constexpr std::size_t kBlockFileSignatureOffset = 32;
constexpr std::size_t kBlockFileSignatureLength = 7;
constexpr std::size_t kBlockFileMinBytes = kBlockFileSignatureOffset + kBlockFileSignatureLength;

constexpr char kVosketUpgradeCommand[] = "kelvard ";
constexpr char kDatabaseUpgradeCommand[] = "tlmr_auth_tool --upgrade-db ";

std::uint32_t Word(const unsigned char* p) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), p, 4);
  return v.Get();
}

// Closes a descriptor when the scope ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Reads up to n bytes from the start of the regular file name into buf.
// The number of bytes read, or -1 when the name is not a regular file that
// can be opened for reading. The file is opened without blocking, so that a
// pipe or device put at the name cannot stall the caller.
long ReadFileStart(const char* name, unsigned char* buf, std::size_t n) {
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  FdCloser closer(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

// Whether the block database file carries the v2 header magic. Opened
// read-only as a block database and closed again.
bool BlockFileIsV2(const char* name) {
  // The engine opens without the non-blocking guard: only a regular file is
  // handed to it.
  if (!IsRegularFile(name)) return false;
  gxDatabase db;
  if (db.Open(name, 0) != gxDBASE_NO_ERROR) return false;
  const bool v2 = IsV2Database(&db);
  db.Close();
  return v2;
}

bool IsPlainWordChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("_-./:@%+=,", c) != nullptr && c != '\0';
}

}  // namespace

void FileTypeInfo::Reset() {
  kind = kFileKindUnknown;
  format = 0;
  upgrade_needed = 0;
  description.Clear();
  upgrade_command.Clear();
}

bool HasDataFileExtension(const char* file_name) {
  if (file_name == nullptr) return false;
  const std::size_t n = std::strlen(file_name);
  if (n < 5) return false;
  const char* ext = file_name + n - 4;
  static const char kLower[] = ".ehd";
  for (int i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLower[i]) return false;
  }
  return true;
}

UString CommandLineWord(const char* file_name) {
  const char* name = file_name != nullptr ? file_name : "";
  bool plain = *name != '\0';
  for (const char* p = name; *p != '\0' && plain; ++p) {
    plain = IsPlainWordChar(static_cast<unsigned char>(*p));
  }
  if (plain) return UString(name);
  UString word("'");
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\'') {
      word << "'\\''";
    } else {
      word.AppendChar(*p);
    }
  }
  word.AppendChar('\'');
  return word;
}

int DescribeFileType(const char* file_name, FileTypeInfo& info, UString& message) {
  info.Reset();
  const char* name = file_name != nullptr ? file_name : "";

  unsigned char head[kFileTypeProbeSize] = {};
  const long got = ReadFileStart(name, head, sizeof(head));
  if (got < 0) {
    message = "Cannot open ";
    message << name;
    return -1;
  }
  const std::size_t n = static_cast<std::size_t>(got);

  if (n >= 8) {
    if (n >= kVosketV2MinBytes && std::memcmp(head, kVosketV2Magic, sizeof(kVosketV2Magic)) == 0) {
      info.kind = kFileKindVosket;
      info.format = kFileFormatV2;
      info.description << "vosket v2 (file format " << static_cast<unsigned long>(Word(head + 8))
                       << ")";
      return 0;
    }
    const std::uint32_t first = Word(head);
    if ((first == kVosketV1Format1 || first == kVosketV1Format2) &&
        Word(head + 4) == kVosketV1Mark) {
      info.kind = kFileKindVosket;
      info.format = kFileFormatV1;
      info.upgrade_needed = 1;
      info.description = "vosket v1 (file format 2023102 or 2023103)";
      info.upgrade_command = kVosketUpgradeCommand;
      info.upgrade_command << CommandLineWord(name);
      return 0;
    }
    if (n >= kBlockFileMinBytes &&
        std::memcmp(head + kBlockFileSignatureOffset, kBlockFileSignature,
                    kBlockFileSignatureLength) == 0) {
      if (BlockFileIsV2(name)) {
        info.kind = kFileKindDatabase;
        info.format = kFileFormatV2;
        info.description = "TLMR v2 (database format 2026103)";
        return 0;
      }
      if (HasDataFileExtension(name)) {
        info.kind = kFileKindDatabase;
        info.format = kFileFormatV1;
        info.upgrade_needed = 1;
        info.description = "TLMR v1 (database format before 2026.101)";
        info.upgrade_command = kDatabaseUpgradeCommand;
        info.upgrade_command << CommandLineWord(name);
        return 0;
      }
      message = name;
      message << " is a Quorvane database file, not an tulmora (.ehd)";
      return 1;
    }
  }
  message = name;
  message << " is not an vosket encrypted file or an tulmora";
  return 1;
}
