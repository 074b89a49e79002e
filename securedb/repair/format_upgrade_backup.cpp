// The verified backup copies of the format upgrade (CopyAndVerifyFile).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "securedb/repair/format_upgrade.h"
#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/secure_buffer.h"

namespace {

constexpr std::uint32_t kPieceSize = 64 * 1024;

// Reads up to n bytes at offset, looping over short reads. The bytes read
// (fewer only at the end of the file), or -1 on a read error.
long ReadPiece(int fd, unsigned char* buf, std::size_t n, off_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

bool WriteAll(int fd, const unsigned char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, buf + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// What a failed copy step says about whom.
enum class CopyFailure { kNone, kReadingSource, kCreating, kWriting };

// Copies source (open) into a new owner-only file beside destination (name
// in folder) and renames it to name, refusing an existing name. created is
// set once name is this call's file. Only the user's own regular files are
// removed again.
CopyFailure CopyToNewFile(int source, const gxFolder& folder, const std::string& name,
                          SecureBuffer& piece, bool& created) {
  gxFd out;
  std::string temporary;
  if (folder.CreateUniqueFile(name, out, temporary) != 0) return CopyFailure::kCreating;
  CopyFailure failure = CopyFailure::kNone;
  for (off_t offset = 0;; offset += static_cast<off_t>(kPieceSize)) {
    const long n = ReadPiece(source, piece.data(), kPieceSize, offset);
    if (n < 0) {
      failure = CopyFailure::kReadingSource;
      break;
    }
    if (n > 0 && !WriteAll(out.Get(), piece.data(), static_cast<std::size_t>(n))) {
      failure = CopyFailure::kWriting;
      break;
    }
    if (static_cast<std::uint32_t>(n) < kPieceSize) break;
  }
  if (failure == CopyFailure::kNone && fsync(out.Get()) != 0) failure = CopyFailure::kWriting;
  if (close(out.Release()) != 0 && failure == CopyFailure::kNone) failure = CopyFailure::kWriting;
  if (failure != CopyFailure::kNone) {
    folder.RemoveFile(temporary);
    return failure;
  }
  const int renamed = folder.Rename(temporary, name, /*no_replace=*/true);
  if (renamed != 0) {
    folder.RemoveFile(temporary);
    return renamed == EEXIST ? CopyFailure::kCreating : CopyFailure::kWriting;
  }
  if (folder.Flush() != 0) {
    // The rename happened; only the flush of the folder failed. The file at
    // name is ours and goes again.
    folder.RemoveFile(name);
    return CopyFailure::kWriting;
  }
  created = true;
  return CopyFailure::kNone;
}

}  // namespace

int CopyAndVerifyFile(const char* source, const char* destination, UString& error) {
  bool created = false;
  return CopyAndVerifyFile(source, destination, error, created);
}

int CopyAndVerifyFile(const char* source, const char* destination, UString& error, bool& created) {
  created = false;
  error.Clear();
  const char* shown_source = source != nullptr ? source : "";
  const char* shown_destination = destination != nullptr ? destination : "";
  // The source is the database's own file: read through its folder, only
  // as a regular file (a symbolic link is not followed, a named pipe not
  // waited on), and said for what it is otherwise.
  gxFd in;
  {
    gxFolder source_folder;
    std::string source_name;
    gxEntry found;
    const int why = source != nullptr ? source_folder.OpenFolderOf(source, source_name) : EINVAL;
    if (why != 0 || source_folder.OpenToRead(source_name, in, &found) != 0) {
      error << "Cannot read " << shown_source;
      const std::string words =
          found.kind == gxEntryKind::kNone || found.kind == gxEntryKind::kOther ||
                  found.kind == gxEntryKind::kFile
              ? std::string()
              : gxEntryNotOursText(found);
      if (!words.empty()) error << ": it " << words.c_str();
      return -1;
    }
  }
  if (destination == nullptr || *destination == '\0') {
    error << "Error creating file " << shown_destination;
    return -1;
  }
  // The copy is made, read back and removed again only through the folder
  // of destination, and only as the user's own regular file.
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(destination, name) != 0) {
    error << "Error creating file " << shown_destination;
    return -1;
  }
  SecureBuffer piece;
  SecureBuffer copy;
  if (piece.Alloc(kPieceSize) == nullptr || copy.Alloc(kPieceSize) == nullptr) {
    error << "Error reading " << shown_source;
    return -1;
  }

  switch (CopyToNewFile(in.Get(), folder, name, piece, created)) {
    case CopyFailure::kNone:
      break;
    case CopyFailure::kReadingSource:
      error << "Error reading " << shown_source;
      return -1;
    case CopyFailure::kCreating:
      error << "Error creating file " << shown_destination;
      return -1;
    case CopyFailure::kWriting:
      error << "Error writing file " << shown_destination;
      return -1;
  }

  // Read the copy back and compare it with the source, piece by piece.
  auto fail = [&](const char* what, bool with_source) {
    error.Clear();
    error << what << shown_destination;
    if (with_source) error << " does not match " << shown_source;
    folder.RemoveFile(name);
    created = false;
    return -1;
  };
  gxFd back;
  if (folder.OpenFile(name, false, back) != 0) return fail("Cannot read the backup ", false);
  for (off_t offset = 0;; offset += static_cast<off_t>(kPieceSize)) {
    const long a = ReadPiece(in.Get(), piece.data(), kPieceSize, offset);
    if (a < 0) {
      fail("", false);
      error.Clear();
      error << "Error reading " << shown_source;
      return -1;
    }
    const long b = ReadPiece(back.Get(), copy.data(), kPieceSize, offset);
    if (b < 0) return fail("Cannot read the backup ", false);
    if (a != b || std::memcmp(piece.data(), copy.data(), static_cast<std::size_t>(a)) != 0) {
      return fail("The backup ", true);
    }
    if (static_cast<std::uint32_t>(a) < kPieceSize) break;
  }
  return 0;
}
