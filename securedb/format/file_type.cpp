#include "securedb/format/file_type.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "securedb/format/v2_header.h"
#include "storage/folder_entry.h"
#include "storage/gx_database.h"
#include "storage/le_int.h"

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

// Opens the file at name for reading through the folder that holds it:
// only a regular file (whoever's), never a link followed, never waited on
// (a named pipe or a device put at the name is refused). 0 or the error.
int OpenFileToRead(const char* name, gxFd& fd) {
  gxFolder folder;
  std::string entry;
  const int opened = folder.OpenFolderOf(name, entry);
  if (opened != 0) return opened;
  return folder.OpenToRead(entry, fd);
}

// Reads up to n bytes from the start of the file open on fd into buf. The
// number of bytes read.
long ReadFileStart(const gxFd& fd, unsigned char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd.Get(), buf + done, n - done, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

// Whether the block database file open on fd carries the v2 header magic.
// Opened read-only as a block database on the same file, and closed again.
bool BlockFileIsV2(const gxFd& fd, const char* name) {
  gxDatabase db;
  if (db.OpenOn(fd.Get(), name, 0) != gxDBASE_NO_ERROR) return false;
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
  gxFd fd;
  if (OpenFileToRead(name, fd) != 0) {
    message = "Cannot open ";
    message << name;
    return -1;
  }
  const long got = ReadFileStart(fd, head, sizeof(head));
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
      if (BlockFileIsV2(fd, name)) {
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
