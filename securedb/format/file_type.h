// Naming the kind and format of a file before it is unlocked, so that the
// program can refuse what it cannot open and tell the user which tool
// upgrades an old file.
//
// Four kinds are told apart from the first 256 bytes of the file (integers
// little-endian):
//
//   test  bytes                                  meaning
//   A     0..7 = "VOSKET" 0x1A 0x04;             v2 file of the file-encryption
//         8..11 = its file format number         tool (at least 12 bytes)
//   B     0..3 = 2023102 or 2023103,             v1 file of the file-encryption
//         4..7 = 43947 (0xABAB)                  tool
//   C     32..38 = "GXDBASE" (at least 39 bytes) a block database file
//                                                (storage/gx_database.h)
//
// A block database file is a v2 database of this system when the v2 header
// magic (securedb/format/v2_header.h) stands at static offset 0xC000; otherwise it is
// taken for a v1 database only when its name ends in ".ehd" (any case), and
// for a foreign block database file when it does not.
//
// Only the first 256 bytes and, for a block database file, the 8 bytes of the
// v2 magic are read; a damaged or short file is never read past its end.
#ifndef TULMORA_SECUREDB_FILE_TYPE_H
#define TULMORA_SECUREDB_FILE_TYPE_H

#include <cstdint>

#include "storage/ustring.h"

// Kinds of FileTypeInfo.
inline constexpr std::uint32_t kFileKindUnknown = 0;
inline constexpr std::uint32_t kFileKindVosket = 1;    // the file-encryption tool's file
inline constexpr std::uint32_t kFileKindDatabase = 2;  // a database of this system

// Formats of FileTypeInfo.
inline constexpr std::uint32_t kFileFormatV1 = 1;
inline constexpr std::uint32_t kFileFormatV2 = 2;

// Bytes read from the start of a file to tell its kind.
inline constexpr std::uint32_t kFileTypeProbeSize = 256;

// What DescribeFileType found. Every field starts zero or empty.
struct FileTypeInfo {
  std::uint32_t kind = kFileKindUnknown;
  std::uint32_t format = 0;          // 1 for v1, 2 for v2
  std::uint32_t upgrade_needed = 0;  // 1 for the v1 kinds
  UString description;               // kind and format, such as "TLMR v2 (...)"
  UString upgrade_command;           // the command line that upgrades the file,
                                     // empty when none applies

  // Back to all zero and empty.
  void Reset();
};

// Names the kind and format of the file.
//   0: recognised; info describes it.
//   1: not recognised; message = file_name + " is a Quorvane database file,
//      not an tulmora (.ehd)" (a block database file that is neither a v2
//      database nor named ".ehd"), or file_name + " is not an vosket
//      encrypted file or an tulmora" (anything else, a file under 8 bytes
//      among them).
//  -1: message = "Cannot open " + file_name: a missing file, one that cannot
//      be read, or anything but a regular file (a folder, a device, a pipe,
//      a symbolic link: the file is reached through its folder and a link at
//      its name is never followed, storage/folder_entry.h).
// info is reset first and stays empty unless the result is 0. message is
// replaced on failure and left alone on success.
//
// The upgrade command is the tool's command followed by the file name; a
// name holding characters that a command shell would interpret (blanks,
// quotes, ";", "$" and the like) is put in single quotes, so that the line
// can be pasted into a shell as it is.
int DescribeFileType(const char* file_name, FileTypeInfo& info, UString& message);

// True when the name is at least 5 bytes long and ends in ".ehd", compared
// without regard to ASCII case.
bool HasDataFileExtension(const char* file_name);

// The file name as one word of a command line: unchanged when it holds only
// letters, digits and the characters _ - . / : @ % + = , and bytes above
// 0x7F; otherwise in single quotes, each quote inside written as '\''.
UString CommandLineWord(const char* file_name);

#endif  // TULMORA_SECUREDB_FILE_TYPE_H
