// Reading key files: the bytes of a key file used as a credential, and PEM
// key files read into a caller's buffer.
#ifndef TULMORA_SECUREDB_KEY_FILE_H
#define TULMORA_SECUREDB_KEY_FILE_H

#include <cstddef>
#include <cstdint>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Largest key file and PEM file the system reads, in bytes.
constexpr uint32_t kKeyFileMaxLength = 65536;

// Reads the PEM file `name` into buf (zero-filled first) in 1,024-byte
// reads. Returns 0 with *length = the bytes read; 22
// (RSA_ERROR_KEY_FILE_OPEN) when the file cannot be opened; 24
// (RSA_ERROR_KEY_FILE_READ) when it cannot be read (a folder); 25
// (RSA_ERROR_KEY_BUFFER_OVERFLOW) when the file is longer than size (a file
// exactly as long as the buffer fits; on overflow buf is zero-filled again).
// When encrypted is given it becomes 1 when the bytes contain "ENCRYPTED" or
// "encrypted", else 0. The callers pass a buffer of 65,536 bytes.
int IsPemKeyEncrypted(const char* name, unsigned char* buf, size_t size, size_t* length,
                      int* encrypted);
// The same operation under the name the user interface uses.
inline int ReadPemFile(const char* name, unsigned char* buf, size_t size, size_t* length,
                       int* encrypted) {
  return IsPemKeyEncrypted(name, buf, size, length, encrypted);
}

// The first offset at or after start at which the pattern_len bytes of
// pattern occur within the len bytes of buf; -1 when there is none, for a
// null buffer or pattern, or when start or pattern_len exceeds len.
long FindInBuffer(const unsigned char* buf, size_t len, const char* pattern,
                  size_t pattern_len, size_t start);

// Reads the whole key file `name` into out (cleared with wiping first).
// Returns 0, or -1 with the reason:
//   "Error opening key file " + name, also when the file cannot be read (a
//     folder);
//   "Input key length long. Max key length is 65536 input key len is " + the
//     file's length, for a file over 65,536 bytes (reading stops after
//     65,537 bytes; out is wiped);
//   "Bad input key length  expecting " + max + " input key len is " + the
//     length, when max > 0 and the file is longer (out is wiped).
// An empty file is accepted; the callers judge the length.
int ReadKeyFile(const char* name, SecureBuffer& out, UString& reason, long max);

#endif  // TULMORA_SECUREDB_KEY_FILE_H
