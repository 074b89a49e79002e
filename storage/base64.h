// Base64 text of byte strings (standard alphabet A-Z a-z 0-9 + /, "="
// padding, no line breaks). The users area of a database stores each user
// name in this form.
//
// Decoding is lenient: every character outside the alphabet ("=", blanks,
// line breaks, anything else) is skipped; each group of four alphabet
// characters gives three bytes, a last group of two or three characters
// gives one or two bytes, and a single character left over is dropped.
// Both directions end their output with a NUL, so decoded text can be used
// as a C string.
//
// Both functions take the size of their output buffer and refuse (result -1,
// output emptied when it has room for the NUL) a buffer too small for the
// whole result and its NUL; nothing is ever written past outSize bytes.
#ifndef TULMORA_STORAGE_BASE64_H
#define TULMORA_STORAGE_BASE64_H

#include <cstddef>

// Characters of the Base64 text of count bytes: 4 * ceil(count / 3).
// The encode buffer needs one more byte for the NUL.
std::size_t Base64EncodedLength(std::size_t count);

// Bytes that Base64Decode gives for the NUL-terminated text (0 for null).
// The decode buffer needs one more byte for the NUL.
std::size_t Base64DecodedLength(const char* text);

// Writes the Base64 text of count bytes of data and a NUL into out.
// Returns the number of characters written (without the NUL), or -1 for a
// null out, null data with a non-zero count, or outSize below
// Base64EncodedLength(count) + 1.
long Base64Encode(const void* data, std::size_t count, char* out, std::size_t outSize);

// Decodes the NUL-terminated Base64 text into out and writes a NUL after the
// bytes. Returns the number of bytes written (without the NUL), or -1 for a
// null text or out, or outSize below Base64DecodedLength(text) + 1.
long Base64Decode(const char* text, void* out, std::size_t outSize);

#endif  // TULMORA_STORAGE_BASE64_H
