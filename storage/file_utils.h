// Small file and text utilities shared by every subsystem.
#ifndef TULMORA_STORAGE_FILE_UTILS_H
#define TULMORA_STORAGE_FILE_UTILS_H

#include <cstdint>

#include "storage/ustring.h"

// 1 when the text, after its leading blanks, begins with "http://" or
// "https://" (ASCII case ignored) and has at least one more byte; else 0.
// Other leading white space is not skipped.
int IsUrl(const UString& text);

// A copy of name whose extension is replaced: the file part begins after the
// last "/" or "\"; when it holds a "." after its first byte, everything from
// its last "." on is removed (".profile" keeps its name); then extension
// (with its dot; null adds nothing) is appended.
UString ReplaceExtension(const UString& name, const char* extension);

// Overwrites the string's text and whole buffer with zeros and empties it;
// the buffer stays allocated.
void WipeString(UString& s);

// Checks that a private-key file may be used: 0 when only its owner can read
// or change it. Otherwise not 0 with the reason in reason: the file can be
// read or changed by group or other users, or it cannot be examined.
int CheckKeyFilePermissions(const char* name, UString& reason);

// Writes length bytes of data as the whole contents of the file name,
// readable and writable by its owner only (mode 0600). The bytes go to a new
// file beside it, which is flushed to disk and then renamed over name, so an
// existing file is replaced only by a complete new one and is left untouched
// on any failure. 0 on success; 1 on failure with one of these reasons:
//   "Error creating file " + name              the new file cannot be made
//   "Error writing file " + name               a write, flush or close fails
//   "Error overwriting existing file " + name  the rename over name fails
// each followed by ": " and the cause (io_cause.h) when the system told one
// (a missing folder adds none to the first). The writes and the flush go
// through the file layer (file_handle.h), its fault hook included. When
// system_error is given it receives the system's error number behind a
// failure (0 when there is none, and on success).
int WriteWholeFile(const char* name, const void* data, std::uint32_t length, UString& reason,
                   int* system_error = nullptr);

#endif  // TULMORA_STORAGE_FILE_UTILS_H
