// Fixtures of the smart card tests: SoftHSM2 tokens in a fresh folder per
// test, RSA and EC keys with self-signed certificates put on them, and the
// test-only PKCS#11 module that forwards to SoftHSM2 (fake_pkcs11/).
#ifndef TULMORA_TESTS_SECUREDB_SOFTHSM_HELPERS_H
#define TULMORA_TESTS_SECUREDB_SOFTHSM_HELPERS_H

#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "tests/securedb/crypto_test_helpers.h"

namespace softhsm_test {

// The SoftHSM2 PKCS#11 module.
constexpr char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";

// The test-only module (fake_pkcs11), or null when the build has none.
const char* FakeModulePath();

// Runs argv[0] (looked up in PATH) with the other entries as arguments;
// stdout and stderr go to *output when it is given. Returns the exit status,
// or -1 when the program could not run or ended abnormally.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// A key with a self-signed certificate (subject = issuer = the common name,
// notAfter 2030-01-02 03:04:05 UTC), as files in a folder.
struct KeyFiles {
  std::string key_pem;   // private key, PKCS#8 PEM
  std::string key_der;   // private key, PKCS#8 DER
  std::string cert_pem;  // certificate, PEM
  std::string cert_der;  // certificate, DER
  std::string pub_der;   // SubjectPublicKeyInfo, DER (made by the openssl tool)
  std::string cert_pem_text;  // the certificate's PEM text
  std::string key_pem_text;   // the private key's PEM text
  std::string pub_sha256;     // lowercase hex SHA-256 of pub_der
};

// Makes the key (algorithm "RSA" with bits, or "EC" on P-256) in the
// program's OpenSSL and writes its files as dir/name.*. Keys are made once
// per process for each name and reused. Returns false on failure.
bool MakeKeyFiles(const std::string& dir, const std::string& name, const std::string& algorithm,
                  int bits, const std::string& common_name, KeyFiles& files);

// A SoftHSM2 token folder of its own with its configuration; SOFTHSM2_CONF
// points to it while the object lives.
class SoftHsm {
 public:
  SoftHsm();
  ~SoftHsm();
  SoftHsm(const SoftHsm&) = delete;
  SoftHsm& operator=(const SoftHsm&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_.path(); }

  // Initialises a token in the free slot; returns its slot id in *slot.
  bool InitToken(const std::string& label, const std::string& pin, CK_SLOT_ID* slot);

  // Puts the key's certificate, private key and, with with_public_key, its
  // public key on the token, all with the object id id_hex and the label.
  // always_authenticate sets CKA_ALWAYS_AUTHENTICATE on the private key.
  bool Import(const std::string& token_label, const std::string& pin, const KeyFiles& key,
              const std::string& id_hex, const std::string& label, bool with_certificate = true,
              bool with_public_key = false, bool always_authenticate = false);

  // Token flags as the pkcs11-tool listing reports them for the token.
  std::string TokenFlagsText(const std::string& token_label);

  // The module's slots in its order, as the pkcs11-tool listing shows them,
  // with their token labels (empty for a token without one).
  struct ListedSlot {
    CK_SLOT_ID id;
    std::string label;
  };
  std::vector<ListedSlot> ListedSlots();

 private:
  crypto_test::TempDir dir_;
  std::string old_conf_;
  bool had_conf_ = false;
  bool ok_ = false;
};

// Sets and clears the configuration of the test-only module; the
// destructor clears every TULMORA_FAKE_P11_* variable.
class FakeModuleEnv {
 public:
  FakeModuleEnv();
  ~FakeModuleEnv();
  FakeModuleEnv(const FakeModuleEnv&) = delete;
  FakeModuleEnv& operator=(const FakeModuleEnv&) = delete;
  void Set(const char* name, const std::string& value);
  void Unset(const char* name);
  // The lines the module logged so far.
  std::vector<std::string> LogLines() const;
  // How many logged lines begin with prefix.
  int CountLines(const std::string& prefix) const;

 private:
  crypto_test::TempDir dir_;
  std::string log_;
};

}  // namespace softhsm_test

#endif  // TULMORA_TESTS_SECUREDB_SOFTHSM_HELPERS_H
