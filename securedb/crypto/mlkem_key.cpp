/*
 * Reads ML-KEM-1024 keys from PEM files into OpenSSL key objects in the process's library context.
 * Each reader first checks that the algorithm is available, then loads the whole file through
 * ReadKeyFile into a wiped SecureBuffer and parses it from a memory BIO over those bytes. The
 * private reader also checks the file's permissions and hands the passphrase to the PEM callback
 * as a NUL-terminated copy. Every parsed key passes through CheckMlKemKeyType, which frees any key
 * of another type.
 */
#include "securedb/crypto/mlkem_key.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/crypto/key_file.h"
#include "securedb/crypto/openssl_ptr.h"
#include "storage/file_utils.h"

namespace {

// A reader over the bytes of the key file `name`, read unbuffered into
// wiped memory (no stdio buffer keeps a piece of a private key). The bytes
// live, and are wiped, with the reader.
struct KeyFileReader {
  // Declared before bio so that it is destroyed after it: the memory BIO reads these bytes in
  // place, without a copy of its own.
  SecureBuffer bytes;
  BioPtr bio;
  explicit KeyFileReader(const char* name) {
    UString ignored;
    // On any ReadKeyFile failure bio stays null and the caller reports the file as unreadable; max
    // 0 leaves only ReadKeyFile's 65,536-byte limit.
    if (name == nullptr || ReadKeyFile(name, bytes, ignored, 0) != 0) return;
    bio.reset(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.length())));
  }
};

const char* Shown(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

int IsMlKemAvailable(UString& reason) {
  // Creating a context by name is the probe: it is null when no provider in the library context
  // offers the algorithm.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoLibraryContext(), kMlKemAlgorithm, nullptr));
  if (ctx) return 1;
  reason = "This OpenSSL has no ";
  reason << kMlKemAlgorithm << " (OpenSSL 3.5 or later is needed";
  if (IsFipsMode()) reason << ", and a FIPS provider that includes ML-KEM";
  reason << ")";
  return 0;
}

EVP_PKEY* ReadMlKemPrivateKey(const char* name, const SecureBuffer& passphrase,
                              UString& reason) {
  if (!IsMlKemAvailable(reason)) return nullptr;
  if (CheckKeyFilePermissions(name, reason) != 0) return nullptr;
  KeyFileReader reader(name);
  BioPtr& bio = reader.bio;
  if (!bio) {
    reason = "Cannot read the ML-KEM key file ";
    reason << Shown(name);
    return nullptr;
  }
  // The passphrase as a NUL-terminated text for the passphrase callback.
  const size_t pass_len = passphrase.length();
  // One byte more than the passphrase, so an empty passphrase still gives the text "".
  std::unique_ptr<char[]> pass(new (std::nothrow) char[pass_len + 1]);
  if (!pass) {
    reason = "Out of memory";
    return nullptr;
  }
  if (pass_len != 0) std::memcpy(pass.get(), passphrase.data(), pass_len);
  pass[pass_len] = '\0';
  EVP_PKEY* key = PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, PemPassphraseCallback,
                                             pass.get(), CryptoLibraryContext(), nullptr);
  // The copy is wiped as soon as parsing ends, before any return.
  OPENSSL_cleanse(pass.get(), pass_len + 1);
  bio.reset();
  if (key == nullptr) {
    reason = "Cannot read the ML-KEM private key ";
    reason << Shown(name) << " (wrong passphrase?)";
    return nullptr;
  }
  return CheckMlKemKeyType(key, name, reason);
}

EVP_PKEY* ReadMlKemPublicKey(const char* name, UString& reason) {
  if (!IsMlKemAvailable(reason)) return nullptr;
  KeyFileReader reader(name);
  BioPtr& bio = reader.bio;
  if (!bio) {
    reason = "Cannot read the ML-KEM public key file ";
    reason << Shown(name);
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_bio_PUBKEY_ex(bio.get(), nullptr, PemPassphraseCallback, nullptr,
                                         CryptoLibraryContext(), nullptr);
  if (key == nullptr) {
    reason = "Cannot read an ML-KEM public key from ";
    reason << Shown(name);
    return nullptr;
  }
  return CheckMlKemKeyType(key, name, reason);
}

EVP_PKEY* CheckMlKemKeyType(EVP_PKEY* key, const char* name, UString& reason) {
  if (key == nullptr) return nullptr;
  if (EVP_PKEY_is_a(key, kMlKemAlgorithm)) return key;
  // The caller hands over ownership; after a null return it must not use or free key.
  EVP_PKEY_free(key);
  reason = Shown(name);
  reason << " is not an " << kMlKemAlgorithm << " key";
  return nullptr;
}
