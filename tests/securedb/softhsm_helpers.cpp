/*
 * Builds fixtures for smart card tests. Keys and self-signed certificates are generated in-process
 * with OpenSSL. The openssl tool converts them to DER, and softhsm2-util and pkcs11-tool load them
 * onto SoftHSM2 tokens; each of these tools runs through RunProgram, which forks the tool and
 * captures its combined output. SoftHsm points SOFTHSM2_CONF at a token folder of its own and
 * restores the variable on destruction, so token calls belong inside its lifetime. FakeModuleEnv
 * resets the fake module's variables, aims the module at SoftHSM2 and a log file, and reads that
 * log back.
 */
#include "tests/securedb/softhsm_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "securedb/crypto/crypto_init.h"

namespace softhsm_test {

namespace {

// Every variable the fake module reads. FakeModuleEnv unsets each one on construction and
// destruction, so one test's settings never reach the next.
const char* const kFakeVariables[] = {
    "TULMORA_FAKE_P11_TARGET",     "TULMORA_FAKE_P11_SET_FLAGS",   "TULMORA_FAKE_P11_MIN_PIN",
    "TULMORA_FAKE_P11_MAX_PIN",    "TULMORA_FAKE_P11_PINPAD_PIN",  "TULMORA_FAKE_P11_LOGIN_RV",
    "TULMORA_FAKE_P11_REFUSE_MECH", "TULMORA_FAKE_P11_DECRYPT_RV", "TULMORA_FAKE_P11_INIT_RV",
    "TULMORA_FAKE_P11_ONLY_INITIALIZED", "TULMORA_FAKE_P11_LOG", "TULMORA_FAKE_P11_ACCEPT_MECH",
    "TULMORA_FAKE_P11_BUSY_MECH"};

// Returns the file's bytes, or an empty string when nothing can be read; MakeKeyFiles treats an
// empty result as failure.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies out a memory BIO's contents, or returns an empty string when it holds none.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 && data != nullptr ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// PEM texts of a fresh key and its self-signed certificate.
bool MakeKeyPem(const std::string& algorithm, int bits, const std::string& common_name,
                std::string& key_pem, std::string& cert_pem) {
  // For "EC" the curve is fixed at P-256 and bits is ignored; any other algorithm string is
  // generated as RSA.
  OSSL_LIB_CTX* libctx = CryptoLibraryContext();
  EVP_PKEY* key = algorithm == "EC"
                      ? EVP_PKEY_Q_keygen(libctx, nullptr, "EC", "P-256")
                      : EVP_PKEY_Q_keygen(libctx, nullptr, "RSA", static_cast<size_t>(bits));
  if (key == nullptr) return false;
  X509* cert = X509_new_ex(libctx, nullptr);
  // The serial is fixed, and notBefore is set one day (-86400 s) back so the certificate is valid
  // at once.
  bool ok = cert != nullptr && X509_set_version(cert, X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -86400) != nullptr &&
            ASN1_TIME_set_string(X509_getm_notAfter(cert), "20300102030405Z") == 1 &&
            X509_set_pubkey(cert, key) == 1;
  // The subject is only fetched when cert exists and the earlier steps passed. It is then copied
  // as issuer, which makes the certificate self-signed.
  X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
  ok = ok && name != nullptr &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                  -1, 0) == 1 &&
       X509_set_issuer_name(cert, name) == 1;
  if (ok) {
    EVP_MD* sha256 = EVP_MD_fetch(libctx, "SHA256", nullptr);
    ok = sha256 != nullptr && X509_sign(cert, key, sha256) > 0;
    EVP_MD_free(sha256);
  }
  // The BIOs are created even after a failure so the frees below can run unconditionally on every
  // path.
  BIO* key_bio = BIO_new(BIO_s_mem());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  ok = ok && key_bio != nullptr && cert_bio != nullptr &&
       PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
       PEM_write_bio_X509(cert_bio, cert) == 1;
  if (ok) {
    key_pem = BioText(key_bio);
    cert_pem = BioText(cert_bio);
  }
  BIO_free(key_bio);
  BIO_free(cert_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// Records unset apart from set-but-empty, so SoftHsm's destructor can restore the exact earlier
// state.
void SaveEnv(const char* name, std::string& value, bool& had) {
  const char* v = std::getenv(name);
  had = v != nullptr;
  value = had ? v : "";
}

}  // namespace

const char* FakeModulePath() {
  // An empty compile-time path means the build has no fake module.
  return *TULMORA_FAKE_PKCS11_MODULE != '\0' ? TULMORA_FAKE_PKCS11_MODULE : nullptr;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int fds[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd program; the dup2 copies on fds 1 and 2 don't
  // carry the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Flushes stdio before fork so buffered text isn't written twice, once by each process.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Exit status 127 reports an exec failure. _exit skips the copied stdio buffers and atexit
    // handlers.
    _exit(127);
  }
  // The parent must close its write end, or read never sees end-of-file.
  close(fds[1]);
  std::string text;
  char buf[4096];
  // Drains the pipe before waiting, so a chatty child never blocks on a full pipe; EINTR retries,
  // any other error ends the read.
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = text;
  // A child killed by a signal yields -1, the same as a launch failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeKeyFiles(const std::string& dir, const std::string& name, const std::string& algorithm,
                  int bits, const std::string& common_name, KeyFiles& files) {
  // Process-wide cache keyed by name alone. A later call with the same name reuses the first key
  // even if algorithm, bits or common name differ, but the files are still written to this call's
  // dir.
  static std::map<std::string, std::pair<std::string, std::string>> made;
  auto it = made.find(name);
  if (it == made.end()) {
    std::string key_pem;
    std::string cert_pem;
    if (!MakeKeyPem(algorithm, bits, common_name, key_pem, cert_pem)) return false;
    it = made.emplace(name, std::make_pair(key_pem, cert_pem)).first;
  }
  const std::string base = dir + "/" + name;
  files.key_pem = base + ".key.pem";
  files.key_der = base + ".key.der";
  files.cert_pem = base + ".cert.pem";
  files.cert_der = base + ".cert.der";
  files.pub_der = base + ".pub.der";
  files.key_pem_text = it->second.first;
  files.cert_pem_text = it->second.second;
  if (!crypto_test::WriteFile(files.key_pem, files.key_pem_text) ||
      !crypto_test::WriteFile(files.cert_pem, files.cert_pem_text)) {
    return false;
  }
  // Each conversion runs the openssl command-line tool; any non-zero exit fails the whole call.
  if (RunProgram({"openssl", "pkey", "-in", files.key_pem, "-outform", "DER", "-out",
                  files.key_der}) != 0 ||
      RunProgram({"openssl", "x509", "-in", files.cert_pem, "-outform", "DER", "-out",
                  files.cert_der}) != 0 ||
      RunProgram({"openssl", "pkey", "-in", files.key_pem, "-pubout", "-outform", "DER", "-out",
                  files.pub_der}) != 0) {
    return false;
  }
  // Hashes the SubjectPublicKeyInfo DER; the 32-byte SHA-256 becomes 64 hex characters.
  const std::string pub = ReadWholeFile(files.pub_der);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_len = 0;
  EVP_MD* sha256 = EVP_MD_fetch(CryptoLibraryContext(), "SHA256", nullptr);
  const bool hashed = sha256 != nullptr && !pub.empty() &&
                      EVP_Digest(pub.data(), pub.size(), hash, &hash_len, sha256, nullptr) == 1;
  EVP_MD_free(sha256);
  if (!hashed) return false;
  files.pub_sha256 = crypto_test::ToHex(hash, hash_len);
  return true;
}

SoftHsm::SoftHsm() {
  // Saved first so the destructor can restore it even if setup below stops early.
  SaveEnv("SOFTHSM2_CONF", old_conf_, had_conf_);
  // On any early return ok_ stays false and SOFTHSM2_CONF is left untouched.
  if (dir_.path().empty()) return;
  const std::string tokens = dir_.File("tokens");
  if (mkdir(tokens.c_str(), 0700) != 0) return;
  const std::string conf = dir_.File("softhsm2.conf");
  if (!crypto_test::WriteFile(conf, "directories.tokendir = " + tokens +
                                        "\nobjectstore.backend = file\nlog.level = ERROR\n")) {
    return;
  }
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  ok_ = true;
}

SoftHsm::~SoftHsm() {
  if (had_conf_) {
    setenv("SOFTHSM2_CONF", old_conf_.c_str(), 1);
  } else {
    unsetenv("SOFTHSM2_CONF");
  }
}

bool SoftHsm::InitToken(const std::string& label, const std::string& pin, CK_SLOT_ID* slot) {
  std::string out;
  // --free takes the first free slot; the SO PIN is fixed.
  if (RunProgram({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin,
                  "--so-pin", "87654321"},
                 &out) != 0) {
    return false;
  }
  // The new slot id is parsed as decimal from the tool's text. A zero exit without this marker
  // still counts as failure.
  const std::string marker = "reassigned to slot ";
  const size_t at = out.find(marker);
  if (at == std::string::npos) return false;
  if (slot != nullptr) *slot = std::strtoul(out.c_str() + at + marker.size(), nullptr, 10);
  return true;
}

bool SoftHsm::Import(const std::string& token_label, const std::string& pin, const KeyFiles& key,
                     const std::string& id_hex, const std::string& label, bool with_certificate,
                     bool with_public_key, bool always_authenticate) {
  const std::vector<std::string> base = {"pkcs11-tool", "--module",    kSoftHsmModule,
                                         "--token-label", token_label, "--login",
                                         "--pin",       pin};
  // Each object is written by its own pkcs11-tool run. A failure records a non-fatal test failure
  // with the tool's output.
  auto write = [&](const std::string& file, const char* type, bool always_auth) {
    std::vector<std::string> argv = base;
    argv.emplace_back("--write-object");
    argv.push_back(file);
    argv.insert(argv.end(), {"--type", type, "--id", id_hex, "--label", label});
    if (always_auth) argv.emplace_back("--always-auth");
    std::string out;
    const int rc = RunProgram(argv, &out);
    if (rc != 0) ADD_FAILURE() << "pkcs11-tool failed: " << out;
    return rc == 0;
  };
  // Certificate, then private key, then public key; && stops at the first failed write.
  return (!with_certificate || write(key.cert_der, "cert", false)) &&
         write(key.key_der, "privkey", always_authenticate) &&
         (!with_public_key || write(key.pub_der, "pubkey", false));
}

std::string SoftHsm::TokenFlagsText(const std::string& token_label) {
  std::string out;
  if (RunProgram({"pkcs11-tool", "--module", kSoftHsmModule, "-L"}, &out) != 0) return "";
  std::istringstream lines(out);
  std::string line;
  bool in_token = false;
  while (std::getline(lines, line)) {
    // A label line switches in_token. A flags line is returned only if it follows the matching
    // label before the next label line, e.g. label "a", flags, label "b" returns a's flags only.
    if (line.find("token label") != std::string::npos) {
      const size_t colon = line.find(':');
      std::string value = colon != std::string::npos ? line.substr(colon + 1) : "";
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      in_token = value == token_label;
    } else if (in_token && line.find("token flags") != std::string::npos) {
      return line;
    }
  }
  return "";
}

std::vector<SoftHsm::ListedSlot> SoftHsm::ListedSlots() {
  std::vector<ListedSlot> slots;
  std::string out;
  if (RunProgram({"pkcs11-tool", "--module", kSoftHsmModule, "-L"}, &out) != 0) return slots;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The id inside "(0x…)" is read as hex starting at "0x", e.g. "Slot 0 (0x2a): …" gives 42. A
    // slot line without it is skipped.
    if (line.compare(0, 5, "Slot ") == 0) {
      const size_t open = line.find("(0x");
      if (open == std::string::npos) continue;
      slots.push_back({std::strtoul(line.c_str() + open + 1, nullptr, 16), ""});
    } else if (!slots.empty() && line.find("token label") != std::string::npos) {
      const size_t colon = line.find(':');
      std::string value = colon != std::string::npos ? line.substr(colon + 1) : "";
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      slots.back().label = value;
    }
  }
  return slots;
}

FakeModuleEnv::FakeModuleEnv() {
  // Unsetting first keeps values inherited from the environment from steering the module.
  for (const char* name : kFakeVariables) unsetenv(name);
  log_ = dir_.File("calls.log");
  // The module forwards to SoftHSM2 and logs its calls into this object's temp folder.
  setenv("TULMORA_FAKE_P11_TARGET", kSoftHsmModule, 1);
  setenv("TULMORA_FAKE_P11_LOG", log_.c_str(), 1);
}

FakeModuleEnv::~FakeModuleEnv() {
  for (const char* name : kFakeVariables) unsetenv(name);
}

void FakeModuleEnv::Set(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

void FakeModuleEnv::Unset(const char* name) { unsetenv(name); }

std::vector<std::string> FakeModuleEnv::LogLines() const {
  std::vector<std::string> lines;
  // Re-reads the whole log on every call; a log not yet written gives no lines.
  std::istringstream in(ReadWholeFile(log_));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int FakeModuleEnv::CountLines(const std::string& prefix) const {
  int n = 0;
  // A line shorter than prefix never matches; an empty prefix counts every line.
  for (const std::string& line : LogLines()) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

}  // namespace softhsm_test
