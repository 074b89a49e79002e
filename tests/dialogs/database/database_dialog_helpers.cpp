/*
 * Builds fixtures for the database dialog tests with the program's own crypto and storage code.
 * WriteKeyPair generates a key in the program's OpenSSL library context and writes a private and a
 * public PEM, then sets their file modes. Secret wraps text in a SecureBuffer. CreateV2Database
 * follows a fixed order: fill the static area with random bytes, create the v2 header, which fills
 * key, then write the config header. After that it flushes, writes the database MAC and closes.
 * Any failing step returns false at once and leaves whatever was already written.
 */
#include "tests/dialogs/database/database_dialog_helpers.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/static_area.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_object_database.h"

namespace dbdialog_test {

bool WriteKeyPair(const char* algorithm, int bits, const std::string& private_path,
                  const std::string& public_path, const char* passphrase) {
  // RSA needs its bit size as an extra argument of EVP_PKEY_Q_keygen; other algorithms such as
  // ML-KEM-1024 take none, so bits is ignored for them.
  PkeyPtr key(std::strcmp(algorithm, "RSA") == 0
                  ? EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA",
                                      static_cast<size_t>(bits))
                  : EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, algorithm));
  if (!key) return false;
  // The AES cipher is always fetched but only used when a passphrase encrypts the private key.
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  BioPtr priv(BIO_new_file(private_path.c_str(), "wb"));
  BioPtr pub(BIO_new_file(public_path.c_str(), "wb"));
  if (!priv || !pub) return false;
  // A null or empty passphrase writes the private key unencrypted.
  const bool encrypt = passphrase != nullptr && *passphrase != '\0';
  if (PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), encrypt ? aes.get() : nullptr,
                                  reinterpret_cast<const unsigned char*>(passphrase),
                                  encrypt ? static_cast<int>(std::strlen(passphrase)) : 0, nullptr,
                                  nullptr, CryptoLibraryContext(), nullptr) != 1 ||
      PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr) != 1) {
    return false;
  }
  // Resetting the BIOs closes both files before chmod, so the modes apply to complete files.
  priv.reset();
  pub.reset();
  // The private key becomes readable only by its owner (0600), and the public key readable by all
  // (0644).
  return chmod(private_path.c_str(), 0600) == 0 && chmod(public_path.c_str(), 0644) == 0;
}

SecureBuffer Secret(const std::string& text) {
  SecureBuffer b;
  // The text's length is cast to uint32_t.
  b.Load(text.data(), static_cast<uint32_t>(text.size()));
  return b;
}

bool CreateV2Database(const std::string& base, const SecureBuffer& credential, SecureBuffer& key) {
  const std::string data = base + ".ehd";
  const std::string index = base + ".ehx";
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
  if (!db) return false;
  gxDatabase* f = db->DataFile();
  // kStaticAreaSize random bytes are written at StaticAreaStart before the header is created.
  std::vector<unsigned char> fill(kStaticAreaSize);
  // RandomBytes reports how many bytes it wrote, so any short count fails.
  if (RandomBytes(fill.data(), static_cast<int>(fill.size())) != static_cast<int>(fill.size())) {
    return false;
  }
  if (f->Write(fill.data(), fill.size(), f->StaticAreaStart()) != 0) return false;
  // Derives the v2 header from credential; key receives the resulting key blob.
  if (CreateV2Header(f, credential, key, error) != 0) return false;
  {
    // The config header is written while this guard over key is alive, and the guard ends before
    // flushing and the MAC.
    CurrentKeyGuard guard(key);
    DBConfigHeader config;
    // A check text of "cards" and the default name for each of the kConfigFieldCount fields.
    config.SetCheckText("cards");
    for (int i = 0; i < kConfigFieldCount; ++i) {
      config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    }
    if (!config.WriteAndFlush(f, 1)) return false;
  }
  if (db->Flush() != 0) return false;
  // The MAC is computed only after Flush, over the data as written.
  if (WriteDatabaseMAC(f, key, error) != 0) return false;
  return db->Close() == 0;
}

}  // namespace dbdialog_test
