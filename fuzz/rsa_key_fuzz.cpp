// RSA private key files (securedb/crypto/key_file.h, crypto_rsa.h), read
// as the unlock with a private key reads them: the input is one flag byte,
// a passphrase (up to the first "\x01" byte), then the PEM file's bytes.
// The file is read into a 65,536-byte buffer (ReadPemFile); when it fits,
// the passphrase is given when the file says "ENCRYPTED" (as the unlock
// does), and a secret is decrypted with it (RsaPrivateDecrypt), with OAEP
// (flag bit 0 clear) or PKCS#1 v1.5 padding; the ciphertext is made here
// with OpenSSL from the key that OpenSSL itself reads from the same text,
// when that key's two halves belong together.
// The same text is also used as a public key (RsaPublicEncrypt).
//
// Promises checked: no crash, hang, leak or over-read; a text that OpenSSL
// reads as a sound RSA private key gives back the secret encrypted to it,
// whole, and any other text gives code 14 (not a readable private key) or
// 19 (a key that cannot decrypt); a result is never longer than the output
// buffer; a public key encryption gives code 0 (with output within the
// buffer), 17 or 20.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/crypto/key_file.h"
#include "securedb/crypto/openssl_ptr.h"

namespace {

const unsigned char kSecret[40] = "a 32-byte master key and its salt";

// The key OpenSSL reads from the text with the passphrase (or none).
EVP_PKEY* OpenSslKey(const unsigned char* pem, std::size_t n, const char* passphrase) {
  BioPtr bio(BIO_new_mem_buf(pem, static_cast<int>(n)));
  if (!bio) return nullptr;
  return PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, PemPassphraseCallback,
                                    const_cast<char*>(passphrase), CryptoLibraryContext(), nullptr);
}

// A key whose private half belongs to its public half (OpenSSL reads a
// key without checking that; a damaged one decrypts to other bytes, which
// PKCS#1 v1.5 decryption then reports as a success with random bytes).
bool Consistent(EVP_PKEY* key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  return ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
}

bool Encrypt(EVP_PKEY* key, int padding, std::vector<unsigned char>& out) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) {
    return false;
  }
  if (padding == RSA_PKCS1_OAEP_PADDING &&
      (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA256", nullptr) <= 0 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA256", nullptr) <= 0)) {
    return false;
  }
  std::size_t len = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, kSecret, sizeof kSecret) != 1) return false;
  out.resize(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, kSecret, sizeof kSecret) != 1) return false;
  out.resize(len);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("rsa.pem");
  static std::vector<unsigned char>* buffer = new std::vector<unsigned char>(kKeyFileMaxLength);
  fuzz::StartCrypto();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const char* p = reinterpret_cast<const char*>(data + 1);
  const char* end = reinterpret_cast<const char*>(data + size);
  const char* stop = static_cast<const char*>(std::memchr(p, 1, end - p));
  if (stop == nullptr) return 0;
  const std::string passphrase = std::string(p, stop).c_str();
  const std::string pem(stop + 1, end);
  fuzz::WriteFile(path, pem.data(), pem.size());

  std::size_t length = 0;
  int encrypted = 0;
  if (ReadPemFile(path.c_str(), buffer->data(), buffer->size(), &length, &encrypted) != 0) return 0;
  const char* given = encrypted != 0 ? passphrase.c_str() : nullptr;
  const int padding = (flags & 1) == 0 ? kRsaOaepPadding : kRsaPkcs1Padding;

  PkeyPtr reference(OpenSslKey(buffer->data(), length, given));
  std::vector<unsigned char> ciphertext;
  const bool rsa = reference && EVP_PKEY_is_a(reference.get(), "RSA") && Consistent(reference.get()) &&
                   Encrypt(reference.get(), padding, ciphertext);
  if (!rsa) {
    // Something to decrypt all the same: bytes of the input.
    ciphertext.assign(data, data + (size < 256 ? size : 256));
  }
  unsigned char out[512];
  std::memset(out, 0xA5, sizeof out);
  std::size_t out_len = 12345;
  const std::size_t out_size = (flags & 2) != 0 ? sizeof kSecret - 1 : 256;
  const int rc = RsaPrivateDecrypt(reinterpret_cast<const char*>(buffer->data()), length,
                                   ciphertext.data(), ciphertext.size(), out, out_size, &out_len,
                                   padding, given);
  if (rc == RSA_NO_ERROR && out_len > out_size) fuzz::Fail("a decryption passed its output buffer");
  for (std::size_t i = out_size; i < sizeof out; ++i) {
    if (out[i] != 0xA5) fuzz::Fail("a decryption wrote past its output buffer");
  }
  if (rsa) {
    if (out_size < sizeof kSecret) {
      if (rc != RSA_ERROR_PRIVATE_KEY_DECRYPT) fuzz::Fail("a secret that does not fit was not refused");
    } else if (rc != RSA_NO_ERROR || out_len != sizeof kSecret ||
               std::memcmp(out, kSecret, sizeof kSecret) != 0) {
      fuzz::Fail("an RSA key read from a file does not give back the secret encrypted to it");
    }
  } else if (rc != RSA_ERROR_PRIVATE_KEY_READ && rc != RSA_ERROR_PRIVATE_KEY_DECRYPT &&
             rc != RSA_NO_ERROR) {
    fuzz::Fail("an undocumented result");
  }

  unsigned char sealed[1024];
  std::size_t sealed_len = 12345;
  const int e = RsaPublicEncrypt(reinterpret_cast<const char*>(buffer->data()), length, kSecret,
                                 sizeof kSecret, sealed, sizeof sealed, &sealed_len, kRsaOaepPadding,
                                 nullptr);
  if (e == RSA_NO_ERROR ? sealed_len > sizeof sealed
                        : e != RSA_ERROR_PUBLIC_KEY_READ && e != RSA_ERROR_PUBLIC_KEY_ENCRYPT) {
    fuzz::Fail("a public key encryption gave an undocumented result");
  }
  return 0;
}
