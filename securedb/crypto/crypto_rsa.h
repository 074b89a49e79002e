// RSA encryption and decryption with PEM keys, in the process's library
// context. Results are RSA codes (crypto_codes.h).
//
// A PEM key is always read with PemPassphraseCallback as its passphrase
// callback, also when no passphrase was given (the callback then supplies
// none), so OpenSSL never asks for a passphrase on a terminal.
#ifndef TULMORA_SECUREDB_CRYPTO_RSA_H
#define TULMORA_SECUREDB_CRYPTO_RSA_H

#include <cstddef>

#include <openssl/types.h>

// OpenSSL's RSA padding values.
constexpr int kRsaPkcs1Padding = 1;  // PKCS#1 v1.5
constexpr int kRsaOaepPadding = 4;   // OAEP; OAEP and MGF1 digests are SHA256
// Longest PEM text the RSA wrappers read.
constexpr size_t kPemTextMaxLength = 65536;

// Encrypts data with the public key in the PEM text. Returns 0; 17
// (RSA_ERROR_PUBLIC_KEY_READ) for a PEM text that is missing, empty, longer
// than 65,536 bytes or holds no public key; 20 (RSA_ERROR_PUBLIC_KEY_ENCRYPT)
// when the encryption fails or its result does not fit in out_size.
int RsaPublicEncrypt(const char* pem, size_t pem_len, const unsigned char* data,
                     size_t data_len, unsigned char* out, size_t out_size, size_t* out_len,
                     int padding, const char* passphrase);

// Decrypts with the private key in the PEM text (encrypted PEM keys need the
// passphrase). Returns 0; 14 (RSA_ERROR_PRIVATE_KEY_READ) for a PEM text
// that is missing, empty, longer than 65,536 bytes or cannot be read (also a
// wrong or missing passphrase); 19 (RSA_ERROR_PRIVATE_KEY_DECRYPT) when the
// decryption fails or its result does not fit in out_size.
int RsaPrivateDecrypt(const char* pem, size_t pem_len, const unsigned char* in, size_t in_len,
                      unsigned char* out, size_t out_size, size_t* out_len, int padding,
                      const char* passphrase);

// Encrypts with a key the caller has loaded (a smart card's public key).
// Returns 0, or 20 for missing arguments, a key of size 0 or a failure.
int RsaEncryptWithPublicKey(EVP_PKEY* key, const unsigned char* data, size_t data_len,
                            unsigned char* out, size_t out_size, size_t* out_len, int padding);

// OpenSSL passphrase callback (pem_password_cb); user_data is the passphrase
// as a NUL-terminated text. Copies the passphrase's bytes (without the NUL)
// into buf and returns its length; returns 0 when any pointer is missing,
// size is 0 or less, or the passphrase is longer than size.
int PemPassphraseCallback(char* buf, int size, int rwflag, void* user_data);

#endif  // TULMORA_SECUREDB_CRYPTO_RSA_H
