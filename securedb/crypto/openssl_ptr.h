// Owning pointers for OpenSSL objects, so that every early return of a
// wrapper releases what it fetched or created.
#ifndef TULMORA_SECUREDB_OPENSSL_PTR_H
#define TULMORA_SECUREDB_OPENSSL_PTR_H

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace openssl_ptr {

// Each deleter calls the matching OpenSSL free function, so the unique_ptr alias below releases
// its object on every return path; unique_ptr never calls a deleter on a null pointer.
struct CipherFree { void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
// For digests fetched by name; EVP_MD_free drops one reference to the fetched object.
struct MdFree { void operator()(EVP_MD* p) const { EVP_MD_free(p); } };
struct MacFree { void operator()(EVP_MAC* p) const { EVP_MAC_free(p); } };
struct MacCtxFree { void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); } };
struct KdfFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
// EVP_PKEY_free drops one reference: a key shared with another holder stays alive until that
// holder frees it too.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
// BIO_free frees this one BIO only, not any BIO chained after it; its result is discarded.
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };

}  // namespace openssl_ptr

using CipherPtr = std::unique_ptr<EVP_CIPHER, openssl_ptr::CipherFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, openssl_ptr::CipherCtxFree>;
using MdPtr = std::unique_ptr<EVP_MD, openssl_ptr::MdFree>;
using MacPtr = std::unique_ptr<EVP_MAC, openssl_ptr::MacFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, openssl_ptr::MacCtxFree>;
using KdfPtr = std::unique_ptr<EVP_KDF, openssl_ptr::KdfFree>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, openssl_ptr::KdfCtxFree>;
// A loaded key (RSA, ML-KEM-1024, a smart card's public key).
using PkeyPtr = std::unique_ptr<EVP_PKEY, openssl_ptr::PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, openssl_ptr::PkeyCtxFree>;
using BioPtr = std::unique_ptr<BIO, openssl_ptr::BioFree>;

#endif  // TULMORA_SECUREDB_OPENSSL_PTR_H
