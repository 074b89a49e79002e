// SmartCardContext::Encrypt and EncryptWithCertFile: RSA encryption with a
// card's public key, or with the key of an exported certificate file.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_keys.h"
#include "securedb/smart_card/smart_card_objects.h"

namespace {

// The card's public key: its public key object, else its certificate's key.
PkeyPtr ReadCardPublicKey(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                          const SmartCardCertId& cert_id) {
  CK_OBJECT_HANDLE object = 0;
  // The public key object is tried first; if it is found but its attributes do not build a key,
  // the certificate with the same ID is used next.
  if (Pkcs11FindObject(fn, session, CKO_PUBLIC_KEY, &cert_id, &object)) {
    PkeyPtr key = ReadCardRsaPublicKey(fn, session, object);
    if (key) return key;
  }
  if (Pkcs11FindObject(fn, session, CKO_CERTIFICATE, &cert_id, &object)) {
    SmartCardX509Ptr cert = ReadCardCertificate(fn, session, object);
    // X509_get_pubkey returns its own reference, which PkeyPtr owns; the certificate is freed when
    // cert goes out of scope.
    if (cert) return PkeyPtr(X509_get_pubkey(cert.get()));
  }
  return PkeyPtr();
}

// Encrypts data with key and records the outcome in context; missing_key is
// the error text when there is no key.
int EncryptWithKey(SmartCardContext& context, const PkeyPtr& key, const char* missing_key,
                   const unsigned char* data, size_t data_len, unsigned char* out,
                   size_t out_size, size_t* out_len, int padding) {
  // A missing key gets the caller's own text, so each caller reports where the key was expected to
  // come from.
  if (!key) {
    context.SetError(kSmartCardError, missing_key);
    return -1;
  }
  // The padding goes through unchanged, and RsaEncryptWithPublicKey sets out_len; a failure keeps
  // the 0 the caller set earlier.
  if (RsaEncryptWithPublicKey(key.get(), data, data_len, out, out_size, out_len, padding) != 0) {
    context.SetError(kSmartCardError, "Public key encrypt failed");
    return -1;
  }
  context.SetSuccess();
  return 0;
}

}  // namespace

// Needs only the public key, so there is no PIN policy check and no login; the session lives in an
// inner block and is unloaded before the software encryption.
int SmartCardContext::Encrypt(const unsigned char* data, size_t data_len, unsigned char* out,
                              size_t out_size, size_t* out_len, int padding) {
  if (out_len != nullptr) *out_len = 0;
  SmartCardCertId cert_id;
  if (!ParseCertId(cert_id_, cert_id)) {
    SetError(kSmartCardError, "Error bad smart card cert ID");
    return -1;
  }
  PkeyPtr key;
  {
    SmartCardSession session;
    if (LoadModule(session) != 0) return -1;
    SmartCardTokenState token;
    if (FindCard(session, cert_id, token) != 0) return -1;
    // The key is built in the program's own library context and so stays usable after the module
    // is unloaded.
    key = ReadCardPublicKey(session.functions(), session.session(), cert_id);
    session.Unload();
  }
  return EncryptWithKey(*this, key, "Error loading smart card public key", data, data_len, out,
                        out_size, out_len, padding);
}

int SmartCardContext::EncryptWithCertFile(const unsigned char* data, size_t data_len,
                                          unsigned char* out, size_t out_size, size_t* out_len,
                                          int padding) {
  if (out_len != nullptr) *out_len = 0;
  if (cert_length_ == 0) {
    SetError(kSmartCardError, "Error no smart card cert file is loaded");
    return -1;
  }
  // Read-only memory BIO over the loaded certificate text; the length is cast to int for
  // BIO_new_mem_buf.
  BioPtr bio(BIO_new_mem_buf(cert_buffer_, static_cast<int>(cert_length_)));
  if (!bio) {
    SetError(kSmartCardError, "Error creating bio object for smart card cert file");
    return -1;
  }
  // Allocated with the program's library context and passed in through target, so
  // PEM_read_bio_X509 fills this object rather than making a new one.
  SmartCardX509Ptr cert(X509_new_ex(CryptoLibraryContext(), nullptr));
  X509* target = cert.get();
  if (!cert || PEM_read_bio_X509(bio.get(), &target, nullptr, nullptr) == nullptr) {
    // A failed decoding frees the object it was given and clears target.
    if (target == nullptr) (void)cert.release();
    SetError(kSmartCardError, "Error creating x509 object for smart card cert file");
    return -1;
  }
  // Only the first PEM certificate in the buffer is read; its public key is a new reference owned
  // by key.
  PkeyPtr key(X509_get_pubkey(cert.get()));
  return EncryptWithKey(*this, key, "Error creating public key object for smart card cert file",
                        data, data_len, out, out_size, out_len, padding);
}
