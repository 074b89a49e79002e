// Public keys and certificates read from a card, in the program's own
// OpenSSL library context (the module's own crypto library never sees them).
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_KEYS_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_KEYS_H

#include <cstddef>
#include <memory>

#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include "securedb/crypto/openssl_ptr.h"
#include "securedb/smart_card/smart_card_slot_info.h"

struct SmartCardX509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using SmartCardX509Ptr = std::unique_ptr<X509, SmartCardX509Free>;

// An RSA public key from a big-endian modulus and public exponent; null when
// either is empty or the key cannot be built.
PkeyPtr BuildRsaPublicKey(const unsigned char* modulus, size_t modulus_len,
                          const unsigned char* exponent, size_t exponent_len);

// The RSA public key of a key object (CKA_MODULUS, CKA_PUBLIC_EXPONENT);
// null when the attributes cannot be read.
PkeyPtr ReadCardRsaPublicKey(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                             CK_OBJECT_HANDLE object);

// A DER X.509 certificate (bytes after it are ignored); null when it does
// not parse.
SmartCardX509Ptr ParseDerCertificate(const unsigned char* der, size_t len);

// The certificate of a certificate object (CKA_VALUE); null when it cannot
// be read or parsed.
SmartCardX509Ptr ReadCardCertificate(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                                     CK_OBJECT_HANDLE object);

// Fills key_bits, is_rsa and key_fingerprint of info from key (a null key
// leaves them as they are).
void DescribeCertKey(EVP_PKEY* key, SmartCardCertInfo& info);

// Fills subject, issuer and valid_until of info, then the key fields from
// the certificate's public key.
void DescribeCertificate(X509* cert, SmartCardCertInfo& info);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_KEYS_H
