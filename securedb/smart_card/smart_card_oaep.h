// EME-OAEP decoding (RFC 8017, section 7.1.2) with SHA-256 as the hash and
// MGF1-SHA-256 as the mask function, empty label. Used when a card can only
// do raw RSA: the card returns the encoded message and the decoding is done
// here.
//
// Encoded message layout (k bytes, k > 65):
//   0        1 byte    Y, must be 0
//   1        32 bytes  masked seed
//   33       k - 33    masked data block
// Data block after unmasking:
//   0        32 bytes  SHA-256 of the empty label
//   32       n bytes   zero padding (n >= 0)
//   32 + n   1 byte    0x01
//   33 + n   rest      the message
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_OAEP_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_OAEP_H

#include <cstddef>

// XORs MGF1-SHA-256 of seed into out: SHA-256 over seed followed by a
// 32-bit big-endian counter from 0, block by block, out_len bytes in all.
// Returns 0, or -1 when SHA-256 is not available (out is then unchanged).
int Mgf1Xor(const unsigned char* seed, size_t seed_len, unsigned char* out, size_t out_len);

// Decodes the k-byte encoded message em. The checks (first byte, label hash,
// padding, separator) are combined without an early exit, so the time taken
// does not tell which one failed. On success copies the message into out
// (out_size bytes available), sets *out_len and returns 0. Returns -1 when k
// is 65 or less, a check fails, the message does not fit out_size or SHA-256
// is not available; *out_len is then 0 and out untouched.
int OaepDecodeSha256(const unsigned char* em, size_t k, unsigned char* out, size_t out_size,
                     size_t* out_len);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_OAEP_H
