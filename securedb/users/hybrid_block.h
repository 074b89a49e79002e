// Hybrid (RSA + ML-KEM-1024) user key blocks: the payload of a user block of
// auth kind 3 (RSA key + ML-KEM-1024) or 4 (smart card + ML-KEM-1024), wrap
// scheme 4 (user_block.h), and its key schedule.
//
// A hybrid user holds two private keys. A random 32-byte hybrid secret
// travels RSA-OAEP (SHA-256) encrypted to the user's RSA key (a key file or
// a smart card; the users area, db_auth.h, does that half); an ML-KEM-1024
// encapsulation to the user's ML-KEM public key gives a shared secret. Both
// secrets, bound to the database, the auth kind, the user name and both
// ciphertexts, give the key-encryption key that wraps the database's v2
// master key and the MAC key of the block's tag. Only v2 databases take
// hybrid users.
//
// Hybrid payload (the ciphertext of the user block; integers big-endian
// unsigned 32-bit):
//
//   offset    size  field
//   0         4     payload format: 1
//   4         4     ML-KEM parameter set: 1024
//   8         4     RSA ciphertext length n: 1 to 2048
//   12        4     ML-KEM ciphertext length: 1568
//   16        4     wrapped key length: 40
//   20        n     RSA ciphertext: RSA-OAEP (SHA-256) of the hybrid secret
//   20 + n    1568  ML-KEM ciphertext: encapsulation to the ML-KEM public key
//   1588 + n  40    wrapped master key: AES-256 key wrap (RFC 3394, default
//                   IV) of the 32-byte v2 master key under the KEK
//
// The payload is n + 1628 bytes. The user block around it has version
// 2026103, auth kind 3 or 4, wrap scheme 4, ciphertext length = payload
// length, protected length = payload length + 32, and as its 32-byte tag
// HMAC-SHA256 over the whole payload keyed with the MAC key.
//
// Key schedule:
//   shared secret  the ML-KEM-1024 shared secret (1 to 64 bytes accepted;
//                  ML-KEM gives 32)
//   input key      shared secret | hybrid secret
//   transcript     SHA-384 (RSA ciphertext | ML-KEM ciphertext), 48 bytes
//   context        database id (16 bytes) | auth kind (big-endian 32-bit) |
//                  user name bytes (not the Base64 form) | transcript
//   KEK            KbkdfHmacSha384 (input key, kHybridKekLabel, context)
//   MAC key        KbkdfHmacSha384 (input key, kHybridMacLabel, context)
// with the two labels of crypto_labels.h.
//
// Any change of a payload byte, of the user name, of the auth kind or of
// the database id makes the tag fail, so a wrong key and a tampered block
// give the same message. The tag is checked before the unwrap.
//
// Every secret (hybrid secret copies, shared secret, input key, KEK, MAC
// key, unwrapped master key) is wiped on every path.
#ifndef TULMORA_SECUREDB_HYBRID_BLOCK_H
#define TULMORA_SECUREDB_HYBRID_BLOCK_H

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

#include "securedb/users/user_block.h"
#include "storage/gx_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"


inline constexpr std::uint32_t kHybridPayloadFormat = 1;
inline constexpr std::uint32_t kHybridMlKemParameterSet = 1024;
inline constexpr std::uint32_t kHybridPayloadHeaderSize = 20;
inline constexpr std::uint32_t kHybridMaxRsaCiphertext = 2048;
inline constexpr std::uint32_t kMlKem1024CiphertextSize = 1568;
inline constexpr std::uint32_t kHybridWrappedKeySize = 40;
// Payload length = RSA ciphertext length + this.
inline constexpr std::uint32_t kHybridPayloadOverhead =
    kHybridPayloadHeaderSize + kMlKem1024CiphertextSize + kHybridWrappedKeySize;
static_assert(kHybridPayloadOverhead == 1628, "hybrid payload overhead");
// Largest ML-KEM shared secret accepted.
inline constexpr std::size_t kHybridMaxSharedSecret = 64;
// Size of the hybrid secret, of the KEK and of the MAC key.
inline constexpr std::size_t kHybridKeySize = 32;
// Size of the SHA-384 transcript.
inline constexpr std::size_t kHybridTranscriptSize = 48;

// SP 800-108 KBKDF in counter mode with HMAC-SHA384, as OpenSSL's "KBKDF"
// builds it (32-bit counter from 1, label without NUL, zero byte, context,
// output length in bits as 32-bit big-endian): 32 bytes into out. 1, or 0
// with out wiped.
int KbkdfHmacSha384(const unsigned char* key, std::size_t key_length, const char* label,
                    const void* context, std::size_t context_length, unsigned char* out);

// Derives the 32-byte KEK and MAC key of a hybrid block (schedule above).
// hybrid_secret is 32 bytes. A shared secret that is empty or longer than
// 64 bytes is refused. 1 when both keys were derived; otherwise 0 with both
// outputs wiped. The input key is wiped.
int DeriveHybridKeys(std::uint32_t auth_kind, const unsigned char* database_id,
                     const UString& user_name, const unsigned char* shared_secret,
                     std::size_t shared_length, const unsigned char* hybrid_secret,
                     const unsigned char* rsa_ciphertext, std::size_t rsa_length,
                     const unsigned char* mlkem_ciphertext, std::size_t mlkem_length,
                     unsigned char* kek, unsigned char* mac_key);

// The parts of a well-framed hybrid payload (pointers into it).
struct HybridPayload {
  const unsigned char* rsa_ciphertext = nullptr;
  std::uint32_t rsa_length = 0;
  const unsigned char* mlkem_ciphertext = nullptr;  // 1568 bytes
  const unsigned char* wrapped_key = nullptr;       // 40 bytes
};

// Checks the framing of a payload: at least 20 bytes, format 1, parameter
// set 1024, RSA length 1 to 2048, ML-KEM length 1568, wrapped length 40 and
// a total of exactly RSA length + 1628 bytes. True with the parts filled in;
// false (parts emptied) otherwise.
bool ParseHybridPayload(const unsigned char* payload, std::uint32_t length,
                        HybridPayload& parts);
// The same for a user block's ciphertext.
bool ParseHybridPayload(const UserBlock& block, HybridPayload& parts);

// Builds the hybrid block of a user into block.
//   auth_kind       3 or 4
//   master_key      the database's 32-byte v2 master key
//   database_id     the database's 16-byte id
//   rsa_ciphertext  RSA-OAEP of the hybrid secret, 1 to 2048 bytes
//   hybrid_secret   the 32-byte secret inside it
//   mlkem_public_key_path  the user's ML-KEM-1024 public key (PEM)
// 0 with a complete block (fresh header, version 2026103, wrap scheme 4,
// lengths, payload, tag, user name and its Base64 form), or -1 with the
// reason in error and block unchanged:
//   "Bad hybrid user block for " + name (kind not 3 or 4, name not 1 to 255
//     bytes, RSA ciphertext missing or over 2048 bytes, missing keys);
//   the ML-KEM public key reader's message;
//   "ML-KEM-1024 encapsulation failed for user " + name + " (is " + path +
//     " an ML-KEM-1024 public key?)";
//   "Cannot wrap the master key for hybrid user " + name;
//   "Random number generator failed" (no random header bytes).
int BuildHybridBlock(std::uint32_t auth_kind, const unsigned char* master_key,
                     const unsigned char* database_id, const UString& user_name,
                     const unsigned char* rsa_ciphertext, std::uint32_t rsa_length,
                     const unsigned char* hybrid_secret, const char* mlkem_public_key_path,
                     UserBlock& block, UString& error);

// Opens a hybrid block with a loaded ML-KEM-1024 private key (read from
// mlkem_private_key_path, named in messages) and the 32-byte hybrid secret
// the RSA half gave: checks the framing, reads the database's v2 header
// (its database id), decapsulates, derives the keys, checks the tag,
// unwraps the master key and turns it into the verified key blob
// (DeriveV2KeysFromMasterKey). 0 with key_blob filled, or -1 with key_blob
// empty and the reason in error:
//   "Invalid hybrid block for user " + name;
//   "A hybrid user needs a v2 database" (no database, unreadable header, no
//     v2 magic);
//   "ML-KEM-1024 decapsulation failed for user " + name + " (is " + path +
//     " an ML-KEM-1024 private key?)";
//   "Message authentication failed for the hybrid block of user " + name +
//     " (the RSA key, smart card or ML-KEM key does not belong to this user)";
//   "Message authentication failed: the hybrid block of user " + name +
//     " does not unwrap";
//   DeriveV2KeysFromMasterKey's message + " (the hybrid block for user " +
//     name + " does not hold this database's key)".
int OpenHybridBlockWithKey(gxDatabase* db, EVP_PKEY* mlkem_private_key,
                           const char* mlkem_private_key_path, const UserBlock& block,
                           const unsigned char* hybrid_secret, SecureBuffer& key_blob,
                           UString& error);

// True when the block's payload has the hybrid framing (lengths and
// fields in place); says nothing of whether it opens.
bool IsHybridBlockFramed(const UserBlock& block);

#endif  // TULMORA_SECUREDB_HYBRID_BLOCK_H
