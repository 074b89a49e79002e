// Fixtures of the database dialog tests: real v2 databases made as the
// program makes them, and PEM key pairs (RSA, ML-KEM-1024) written with
// the program's OpenSSL.
#ifndef TULMORA_TESTS_DIALOGS_DATABASE_DATABASE_DIALOG_HELPERS_H
#define TULMORA_TESTS_DIALOGS_DATABASE_DATABASE_DIALOG_HELPERS_H

#include <string>

#include "storage/secure_buffer.h"

namespace dbdialog_test {

// Writes a fresh key of algorithm ("RSA" with bits, or "ML-KEM-1024") as a
// private key PEM (encrypted when passphrase is not empty, mode 0600) and a
// public key PEM (mode 0644). false on failure.
bool WriteKeyPair(const char* algorithm, int bits, const std::string& private_path,
                  const std::string& public_path, const char* passphrase);

// A credential buffer of text.
SecureBuffer Secret(const std::string& text);

// Creates base.ehd / base.ehx, a v2 database with the credential and no
// records; key receives its key blob. false on failure.
bool CreateV2Database(const std::string& base, const SecureBuffer& credential, SecureBuffer& key);

}  // namespace dbdialog_test

#endif  // TULMORA_TESTS_DIALOGS_DATABASE_DATABASE_DIALOG_HELPERS_H
