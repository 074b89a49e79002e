/*
 * Turns what a card holds into OpenSSL objects in the program's library context: a modulus and
 * exponent become an EVP_PKEY through an OSSL_PARAM build, CKA_VALUE bytes become an X509, and a
 * certificate or key is summed up in SmartCardCertInfo. The summary gives common names, the expiry
 * as text, the key size, an RSA flag and a SHA-256 fingerprint of the DER public key. The small
 * deleter structs let unique_ptr free the builder, the params and the bignums on every early
 * return. Reading functions return null on failure, and describing functions leave info unchanged
 * for a null input.
 */
#include "securedb/smart_card/smart_card_keys.h"

#include <cstring>
#include <ctime>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/smart_card/smart_card_objects.h"

namespace {

struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};

// Only the first commonName entry is used (the search starts after index -1); a name without one,
// or one that fails to convert to UTF-8, gives an empty text.
UString CommonName(const X509_NAME* name) {
  if (name == nullptr) return UString();
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return UString();
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  const ASN1_STRING* data = entry != nullptr ? X509_NAME_ENTRY_get_data(entry) : nullptr;
  if (data == nullptr) return UString();
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0 || utf8 == nullptr) return UString();
  UString text(reinterpret_cast<const char*>(utf8), static_cast<uint32_t>(len));
  // ASN1_STRING_to_UTF8 allocated the buffer; it is freed once the text has been copied into the
  // UString.
  OPENSSL_free(utf8);
  return text;
}

// UTC time as text, for example "2030-01-31T23:59:59Z": 20 characters, which fit in 32 bytes;
// strftime returns 0 if they did not, and that gives an empty text, as does a time that cannot be
// converted.
UString TimeText(const ASN1_TIME* t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return UString();
  char buf[32];
  const size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return UString(buf, static_cast<uint32_t>(n));
}

}  // namespace

PkeyPtr BuildRsaPublicKey(const unsigned char* modulus, size_t modulus_len,
                          const unsigned char* exponent, size_t exponent_len) {
  if (modulus == nullptr || modulus_len == 0 || exponent == nullptr || exponent_len == 0) {
    return PkeyPtr();
  }
  // BN_bin2bn reads the bytes as big-endian, so leading zero bytes in a modulus do not change its
  // value.
  std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(modulus, static_cast<int>(modulus_len), nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(BN_bin2bn(exponent, static_cast<int>(exponent_len), nullptr));
  if (!n || !e) return PkeyPtr();
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return PkeyPtr();
  }
  // The params are built while n, e and bld are still alive; all of them are freed by their
  // deleters when the function returns.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return PkeyPtr();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoLibraryContext(), "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return PkeyPtr();
  }
  return PkeyPtr(key);
}

PkeyPtr ReadCardRsaPublicKey(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                             CK_OBJECT_HANDLE object) {
  std::vector<unsigned char> modulus;
  std::vector<unsigned char> exponent;
  // Both attributes are needed; if either is missing, the result is null.
  if (!Pkcs11GetAttribute(fn, session, object, CKA_MODULUS, modulus) ||
      !Pkcs11GetAttribute(fn, session, object, CKA_PUBLIC_EXPONENT, exponent)) {
    return PkeyPtr();
  }
  return BuildRsaPublicKey(modulus.data(), modulus.size(), exponent.data(), exponent.size());
}

SmartCardX509Ptr ParseDerCertificate(const unsigned char* der, size_t len) {
  // Lengths above 0x7fffffff are refused, so the cast to long below cannot overflow.
  if (der == nullptr || len == 0 || len > 0x7fffffff) return SmartCardX509Ptr();
  SmartCardX509Ptr cert(X509_new_ex(CryptoLibraryContext(), nullptr));
  if (!cert) return SmartCardX509Ptr();
  // d2i_X509 fills this preallocated object, which carries the library context, and moves p past
  // the bytes it decodes.
  X509* target = cert.get();
  const unsigned char* p = der;
  if (d2i_X509(&target, &p, static_cast<long>(len)) == nullptr) {
    // A failed decoding frees the object it was given and clears target.
    if (target == nullptr) (void)cert.release();
    return SmartCardX509Ptr();
  }
  // Bytes after the certificate are ignored: some cards keep it in a file
  // padded to a fixed size.
  return cert;
}

SmartCardX509Ptr ReadCardCertificate(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                                     CK_OBJECT_HANDLE object) {
  std::vector<unsigned char> value;
  if (!Pkcs11GetAttribute(fn, session, object, CKA_VALUE, value)) return SmartCardX509Ptr();
  return ParseDerCertificate(value.data(), value.size());
}

void DescribeCertKey(EVP_PKEY* key, SmartCardCertInfo& info) {
  if (key == nullptr) return;
  info.key_bits = EVP_PKEY_get_bits(key);
  // A negative result from EVP_PKEY_get_bits is stored as 0.
  if (info.key_bits < 0) info.key_bits = 0;
  info.is_rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? 1 : 0;
  unsigned char* der = nullptr;
  // i2d_PUBKEY allocates the DER SubjectPublicKeyInfo; the fingerprint is its SHA-256 in lowercase
  // hex, 64 characters for the 32-byte hash.
  const int der_len = i2d_PUBKEY(key, &der);
  if (der_len > 0 && der != nullptr) {
    MdPtr md(EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr));
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hash_len = 0;
    if (md && EVP_Digest(der, static_cast<size_t>(der_len), hash, &hash_len, md.get(), nullptr) == 1) {
      info.key_fingerprint = LowerHexText(hash, hash_len);
    }
  }
  // OPENSSL_free on a null pointer does nothing, so this frees der whether or not the encoding
  // worked.
  OPENSSL_free(der);
}

void DescribeCertificate(X509* cert, SmartCardCertInfo& info) {
  if (cert == nullptr) return;
  info.subject = CommonName(X509_get_subject_name(cert));
  info.issuer = CommonName(X509_get_issuer_name(cert));
  info.valid_until = TimeText(X509_get0_notAfter(cert));
  // X509_get0_pubkey lends the certificate's key without a new reference, so nothing here frees
  // it.
  DescribeCertKey(X509_get0_pubkey(cert), info);
}
