// Checks of the keys new users are given: the RSA key size and exported
// smart card certificates.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_policy.h"
#include "securedb/users/db_auth.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_keys.h"

// Takes the RSA ciphertext length in bytes as the key size: a 256-byte ciphertext counts as 2048
// bits. Returns 1 when that reaches the default minimum, otherwise 0 with the message set. The
// product is formed in unsigned long long so that it cannot overflow for any size_t length.
int CheckRsaKeySize(std::size_t ciphertext_length, UString& message) {
  const int minimum = DefaultRsaKeyBits();
  const unsigned long long bits = static_cast<unsigned long long>(ciphertext_length) * 8u;
  if (bits >= static_cast<unsigned long long>(minimum)) return 1;
  message = "The RSA key is ";
  message << bits << " bits, new access needs an RSA key of at least " << minimum << " bits";
  // The crypto policy name is added only when the minimum is above 2048, that is, when a policy
  // has raised the default.
  if (minimum > 2048) {
    message << " (crypto policy " << CryptoPolicyName(SystemCryptoPolicyText()) << ")";
  }
  return 0;
}

namespace {

// A certificate parsed from bytes in the library context: PEM first, then
// DER. Null when neither.
SmartCardX509Ptr ParseCertificate(const unsigned char* data, std::size_t length, bool* was_pem) {
  *was_pem = false;
  // BIO_new_mem_buf takes an int length, so lengths above INT_MAX are refused rather than
  // truncated, and empty input is refused outright.
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return SmartCardX509Ptr();
  }
  {
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(length)));
    SmartCardX509Ptr cert(X509_new_ex(CryptoLibraryContext(), nullptr));
    if (bio && cert) {
      X509* target = cert.get();
      // Passing &target makes the decoder fill the object created in the library context rather
      // than allocate its own.
      if (PEM_read_bio_X509(bio.get(), &target, nullptr, nullptr) != nullptr) {
        *was_pem = true;
        return cert;
      }
      // A failed decoding frees the object it was given and clears target.
      if (target == nullptr) (void)cert.release();
      // Clears the errors of the failed PEM attempt before DER is tried, so they are not left on
      // the queue.
      ERR_clear_error();
    }
  }
  // A fresh object is used for DER because the PEM attempt's object was freed, either by the
  // decoder or at the end of the block above.
  SmartCardX509Ptr cert(X509_new_ex(CryptoLibraryContext(), nullptr));
  if (!cert) return cert;
  X509* target = cert.get();
  // d2i_X509 advances the pointer it is given, so it gets a copy and data stays unchanged.
  const unsigned char* p = data;
  if (d2i_X509(&target, &p, static_cast<long>(length)) == nullptr) {
    if (target == nullptr) (void)cert.release();
    ERR_clear_error();
    return SmartCardX509Ptr();
  }
  return cert;
}

}  // namespace

// Returns 0 when the card's buffer holds a PEM certificate with an RSA key, otherwise -1 with the
// message set. shown puts an empty name in messages when path is null.
int ReadSmartCardCertFile(SmartCardContext& card, const char* path, UString& message) {
  const char* shown = path ? path : "";
  if (card.ReadCertFile(path) != 0) {
    message = card.error_text();
    return -1;
  }
  bool was_pem = false;
  SmartCardX509Ptr cert = ParseCertificate(card.cert_buffer(), card.cert_length(), &was_pem);
  // A DER certificate is re-encoded as PEM and stored back into the card. A PEM that is empty,
  // longer than kCertBufferSize - 1, or refused by SetCertBuffer makes the certificate count as
  // unreadable.
  if (cert && !was_pem) {
    // Keep the certificate as PEM text.
    BioPtr out(BIO_new(BIO_s_mem()));
    char* pem = nullptr;
    long pem_len = 0;
    if (out && PEM_write_bio_X509(out.get(), cert.get()) == 1) {
      pem_len = BIO_get_mem_data(out.get(), &pem);
    }
    if (!pem || pem_len < 1 || pem_len > static_cast<long>(SmartCardContext::kCertBufferSize - 1) ||
        card.SetCertBuffer(pem, static_cast<std::size_t>(pem_len)) != 0) {
      cert.reset();
    }
  }
  // The buffer is cleared on each rejection, so a refused certificate is not left in the card
  // context.
  if (!cert) {
    card.ClearCertBuffer();
    message = "The smart card cert file ";
    message << shown << " is not a PEM or DER X.509 cert";
    return -1;
  }
  // X509_get0_pubkey lends the key, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key || !EVP_PKEY_is_a(key, "RSA")) {
    card.ClearCertBuffer();
    message = "The smart card cert in ";
    message << shown << " does not hold an RSA key, EC keys are not supported";
    return -1;
  }
  return 0;
}
