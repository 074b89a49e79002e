// ML-KEM-1024 key files (PEM), read in the process's library context.
//
// Keys are returned as OpenSSL key objects that the caller releases
// (EVP_PKEY_free, or hold them in a PkeyPtr of securedb/crypto/openssl_ptr.h).
#ifndef TULMORA_SECUREDB_MLKEM_KEY_H
#define TULMORA_SECUREDB_MLKEM_KEY_H

#include <openssl/types.h>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// OpenSSL's name of the algorithm.
constexpr char kMlKemAlgorithm[] = "ML-KEM-1024";

// 1 when ML-KEM-1024 can be used in the library context; otherwise 0 with
// "This OpenSSL has no ML-KEM-1024 (OpenSSL 3.5 or later is needed" +
// (FIPS mode) ", and a FIPS provider that includes ML-KEM" + ")".
int IsMlKemAvailable(UString& reason);

// Reads an ML-KEM-1024 private key from a PEM file that only its owner may
// read or change. passphrase decrypts an encrypted PEM key (empty: none).
// Null on failure, with the reason: that of IsMlKemAvailable or of the
// permission check; "Cannot read the ML-KEM key file " + name; "Out of
// memory"; "Cannot read the ML-KEM private key " + name + " (wrong
// passphrase?)"; or that of CheckMlKemKeyType.
EVP_PKEY* ReadMlKemPrivateKey(const char* name, const SecureBuffer& passphrase,
                              UString& reason);

// Reads an ML-KEM-1024 public key from a PEM file. Null on failure, with the
// reason: that of IsMlKemAvailable; "Cannot read the ML-KEM public key file "
// + name; "Cannot read an ML-KEM public key from " + name; or that of
// CheckMlKemKeyType.
EVP_PKEY* ReadMlKemPublicKey(const char* name, UString& reason);

// The key when it is an ML-KEM-1024 key (null when given null). Otherwise the
// key is freed and null returned with the reason name + " is not an
// ML-KEM-1024 key".
EVP_PKEY* CheckMlKemKeyType(EVP_PKEY* key, const char* name, UString& reason);

#endif  // TULMORA_SECUREDB_MLKEM_KEY_H
