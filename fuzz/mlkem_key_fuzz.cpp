// ML-KEM-1024 key files (securedb/crypto/mlkem_key.h): the input is one
// flag byte, a passphrase (up to the first "\x01" byte), then the PEM
// file's bytes. The file is read as a private key (ReadMlKemPrivateKey,
// with the passphrase) and as a public key (ReadMlKemPublicKey). Flag bit 0
// makes the file readable by others; bit 1 names a folder instead.
//
// Promises checked: no crash, hang, leak or over-read; a private key file
// that others may read, or a folder, is refused; every refusal says why; a
// key that is read is an ML-KEM-1024 key, and a secret encapsulated to it
// with a private key read from a file decapsulates to the same secret, and
// a public key read from a file takes an encapsulation.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/mlkem_key.h"
#include "securedb/crypto/openssl_ptr.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace {

// Encapsulates to key; the ciphertext and the shared secret.
bool Encapsulate(EVP_PKEY* key, std::vector<unsigned char>& ciphertext,
                 std::vector<unsigned char>& secret) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  std::size_t clen = 0, slen = 0;
  if (!ctx || EVP_PKEY_encapsulate_init(ctx.get(), nullptr) != 1 ||
      EVP_PKEY_encapsulate(ctx.get(), nullptr, &clen, nullptr, &slen) != 1) {
    return false;
  }
  ciphertext.resize(clen);
  secret.resize(slen);
  return EVP_PKEY_encapsulate(ctx.get(), ciphertext.data(), &clen, secret.data(), &slen) == 1;
}

std::vector<unsigned char> Decapsulate(EVP_PKEY* key, const std::vector<unsigned char>& ciphertext) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoLibraryContext(), key, nullptr));
  std::size_t slen = 0;
  if (!ctx || EVP_PKEY_decapsulate_init(ctx.get(), nullptr) != 1 ||
      EVP_PKEY_decapsulate(ctx.get(), nullptr, &slen, ciphertext.data(), ciphertext.size()) != 1) {
    return {};
  }
  std::vector<unsigned char> secret(slen);
  if (EVP_PKEY_decapsulate(ctx.get(), secret.data(), &slen, ciphertext.data(), ciphertext.size()) != 1) {
    return {};
  }
  secret.resize(slen);
  return secret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("mlkem.pem");
  static const std::string folder = fuzz::TempPath("mlkem-folder");
  fuzz::StartCrypto();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const char* p = reinterpret_cast<const char*>(data + 1);
  const char* end = reinterpret_cast<const char*>(data + size);
  const char* stop = static_cast<const char*>(std::memchr(p, 1, end - p));
  if (stop == nullptr) return 0;
  SecureBuffer passphrase;
  passphrase.Load(p, static_cast<std::uint32_t>(stop - p));
  const std::string pem(stop + 1, end);
  const bool others = (flags & 1) != 0;
  const bool is_folder = (flags & 2) != 0;
  std::string name = path;
  if (is_folder) {
    mkdir(folder.c_str(), 0700);
    name = folder;
  } else {
    fuzz::WriteFile(path, pem.data(), pem.size());
    chmod(path.c_str(), others ? 0644 : 0600);
  }

  UString reason;
  PkeyPtr key(ReadMlKemPrivateKey(name.c_str(), passphrase, reason));
  if (!key && reason.IsEmpty()) fuzz::Fail("a private key was refused without a reason");
  if (key && (others || is_folder)) fuzz::Fail("a private key file others may read, or a folder, was used");
  if (key) {
    if (!EVP_PKEY_is_a(key.get(), "ML-KEM-1024")) fuzz::Fail("a private key of another kind was taken");
    std::vector<unsigned char> ciphertext, secret;
    if (!Encapsulate(key.get(), ciphertext, secret) || secret.empty() ||
        Decapsulate(key.get(), ciphertext) != secret) {
      fuzz::Fail("a private key read from a file does not decapsulate its own encapsulation");
    }
  }
  UString public_reason;
  PkeyPtr public_key(ReadMlKemPublicKey(name.c_str(), public_reason));
  if (!public_key && public_reason.IsEmpty()) fuzz::Fail("a public key was refused without a reason");
  if (public_key) {
    if (!EVP_PKEY_is_a(public_key.get(), "ML-KEM-1024")) fuzz::Fail("a public key of another kind was taken");
    std::vector<unsigned char> ciphertext, secret;
    if (!Encapsulate(public_key.get(), ciphertext, secret) || secret.empty()) {
      fuzz::Fail("cannot encapsulate to a public key read from a file");
    }
  }
  if (is_folder) rmdir(folder.c_str());
  return 0;
}
