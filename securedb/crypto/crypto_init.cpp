/*
 * Decides FIPS mode and builds the process's OpenSSL library context, keeping every handle it
 * creates in one global CryptoState. ShutdownCrypto uses that state to release the handles and to
 * revert changes made to OpenSSL's built-in context. InitCrypto shuts down any earlier start-up,
 * records the automatic decision, checks the library version, loads providers and publishes the
 * context only at the end. Failures after the context exists go through FailStartup.
 */
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_keyed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace {

constexpr char kDefaultFipsPolicyPath[] = "/proc/sys/crypto/fips_enabled";
// The last version older than 3.5.0.
constexpr unsigned long kLastUnsupportedVersion = 0x304fffffUL;

// Handles and marks of the current start-up; ShutdownCrypto releases and resets each of them,
// which brings the struct back to these defaults.
struct CryptoState {
  OSSL_LIB_CTX* published = nullptr;       // what CryptoLibraryContext returns
  OSSL_LIB_CTX* owned = nullptr;           // the context start-up created
  OSSL_PROVIDER* first = nullptr;          // "fips" or "default" in owned
  OSSL_PROVIDER* base = nullptr;           // "base" in owned (FIPS only)
  OSSL_PROVIDER* builtin_default = nullptr;  // "default" in the built-in context
  int fips = 0;
  bool restore_mark = false;  // built-in context switched away from FIPS
  bool undo_mark = false;     // built-in context switched to FIPS
  int system_decision = -1;
};

CryptoState g_state;

std::string g_policy_path = kDefaultFipsPolicyPath;
unsigned long g_test_version_number = 0;
std::string g_test_version_text;

// Reads the system FIPS policy as a 32-bit number. Returns false when the
// file cannot be read or does not hold a plain decimal number.
bool ReadSystemFipsPolicy(unsigned long* value) {
  int fd = open(g_policy_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64];
  size_t got = 0;
  for (;;) {
    // Reads until end of file, an error or a full buffer, leaving one byte for the terminator; a
    // read cut short by a signal is retried.
    ssize_t n = read(fd, buf + got, sizeof(buf) - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof(buf) - 1) break;
  }
  close(fd);
  buf[got] = '\0';
  const char* p = buf;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p < '0' || *p > '9') return false;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Stops at values over 32 bits; for "1\n" the digits give 1, the newline is skipped and the
    // value is accepted, while "1 2" is rejected because text follows the number.
    if (v > 0xffffffffULL) return false;
    ++p;
  }
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p != '\0') return false;
  *value = static_cast<unsigned long>(v);
  return true;
}

int DecideSystemFips() {
  // The checks run in order, and the first that asks for FIPS wins: only the exact text "1"
  // counts, and a policy file that cannot be read falls through to the built-in context's default
  // properties.
  const char* env = std::getenv("VOSKET_FIPS");
  if (env != nullptr && std::strcmp(env, "1") == 0) return 1;
  unsigned long policy = 0;
  if (ReadSystemFipsPolicy(&policy) && policy != 0) return 1;
  return EVP_default_properties_is_fips_enabled(nullptr) ? 1 : 0;
}

unsigned long LibraryVersionNumber() {
  return g_test_version_number != 0 ? g_test_version_number : OpenSSL_version_num();
}

const char* LibraryVersionText() {
  return g_test_version_number != 0 ? g_test_version_text.c_str()
                                    : OpenSSL_version(OPENSSL_VERSION);
}

// Points the context at the provider module folder.
void SetModuleSearchPath(OSSL_LIB_CTX* ctx) {
  const char* dir = std::getenv("OPENSSL_MODULES");
  if (dir == nullptr || *dir == '\0') dir = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
  if (dir != nullptr && *dir != '\0') OSSL_PROVIDER_set_default_search_path(ctx, dir);
}

// Loads the FIPS module's installed configuration into ctx, so that loading
// the "fips" provider finds its parameters (module MAC, checks). The result
// is not checked: a provider that cannot be loaded is reported by the load.
void LoadFipsConfiguration(OSSL_LIB_CTX* ctx) {
  const char* conf_env = std::getenv("OPENSSL_CONF");
  if (conf_env != nullptr && *conf_env != '\0') {
    // The standard configuration file, as the user named it.
    OSSL_LIB_CTX_load_config(ctx, nullptr);
    return;
  }
  // Without OPENSSL_CONF, a configuration is built in memory that includes fipsmodule.cnf from
  // OpenSSL's configuration folder and names its fips_sect as the section of the "fips" provider;
  // it is then loaded as modules into ctx.
  const char* dir = OPENSSL_info(OPENSSL_INFO_CONFIG_DIR);
  if (dir == nullptr || *dir == '\0') return;
  std::string text;
  text += "openssl_conf = tulmora_fips_init\n";
  text += ".include ";
  text += dir;
  text += "/fipsmodule.cnf\n";
  text += "[tulmora_fips_init]\nproviders = tulmora_fips_providers\n";
  text += "[tulmora_fips_providers]\nfips = fips_sect\n";
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  CONF* conf = NCONF_new_ex(ctx, nullptr);
  long error_line = 0;
  if (bio != nullptr && conf != nullptr && NCONF_load_bio(conf, bio, &error_line) > 0)
    CONF_modules_load(conf, nullptr, 0);
  NCONF_free(conf);
  BIO_free(bio);
}

const char* EnvOrNotSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "(not set)";
}

// Ends a failed start-up: no half-built context remains.
int FailStartup() {
  // ShutdownCrypto copes with a partly filled state, since each handle is released only when set.
  ShutdownCrypto();
  return 0;
}

}  // namespace

int InitCrypto(int mode, UString& reason) {
  reason.Clear();
  // Releases whatever an earlier start-up left, so a repeated call begins from the defaults.
  ShutdownCrypto();

  // The automatic decision is recorded whatever mode is asked for, so SystemFipsDecision reports
  // it even when the mode forces FIPS on or off.
  g_state.system_decision = DecideSystemFips();

  // The version check runs before any context exists, so this failure has nothing to release.
  if (LibraryVersionNumber() <= kLastUnsupportedVersion) {
    reason = "This release needs OpenSSL 3.5 or later, but the OpenSSL library is ";
    reason << LibraryVersionText()
           << ". Install the vosket build for this system "
           << "(install_vosket.sh in the Linux package picks it).";
    return 0;
  }

  bool fips = false;
  if (mode == kCryptoModeFips)
    fips = true;
  else if (mode == kCryptoModeAutomatic)
    fips = g_state.system_decision == 1;

  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) {
    reason = "Cannot create an OpenSSL library context";
    return 0;
  }
  g_state.owned = ctx;
  SetModuleSearchPath(ctx);

  if (fips) {
    // The error queue is cleared so that the reasons appended on failure come only from the
    // provider load.
    ERR_clear_error();
    LoadFipsConfiguration(ctx);
    g_state.first = OSSL_PROVIDER_load(ctx, "fips");
    if (g_state.first == nullptr) {
      reason = "FIPS mode: the OpenSSL FIPS provider could not be loaded. ";
      reason << "Install the FIPS provider and run openssl fipsinstall, or use --no-fips"
             << "\n  OPENSSL_CONF=" << EnvOrNotSet("OPENSSL_CONF")
             << "\n  OPENSSL_MODULES=" << EnvOrNotSet("OPENSSL_MODULES");
      AppendOpenSslErrors(reason);
      return FailStartup();
    }
    ERR_clear_error();
    if (OSSL_PROVIDER_self_test(g_state.first) != 1) {
      reason = "FIPS mode: the OpenSSL FIPS provider failed its self-test";
      AppendOpenSslErrors(reason);
      return FailStartup();
    }
    // The FIPS provider has no encoders or decoders; the base provider supplies them inside the
    // FIPS context.
    g_state.base = OSSL_PROVIDER_load(ctx, "base");
    if (g_state.base == nullptr) {
      reason = "FIPS mode: the OpenSSL base provider could not be loaded";
      return FailStartup();
    }
    if (EVP_default_properties_enable_fips(ctx, 1) != 1) {
      reason = "FIPS mode: cannot set the fips=yes default property";
      return FailStartup();
    }
    // Fetches that pass a null library context use OpenSSL's built-in context, so it is switched
    // to FIPS as well when it is not already, and undo_mark tells shutdown to switch it back.
    if (!EVP_default_properties_is_fips_enabled(nullptr)) {
      if (EVP_default_properties_enable_fips(nullptr, 1) != 1) {
        reason = "FIPS mode: cannot set the fips=yes default property";
        return FailStartup();
      }
      g_state.undo_mark = true;
    }
    g_state.fips = 1;
  } else {
    g_state.first = OSSL_PROVIDER_load(ctx, "default");
    if (g_state.first == nullptr) {
      reason = "The OpenSSL default provider could not be loaded";
      return FailStartup();
    }
    EVP_default_properties_enable_fips(ctx, 0);
    // Likewise, a built-in context already in FIPS mode is switched out of it, with its own
    // default provider loaded so its fetches still find algorithms; restore_mark is set only when
    // both steps succeed.
    if (EVP_default_properties_is_fips_enabled(nullptr)) {
      g_state.builtin_default = OSSL_PROVIDER_load(nullptr, "default");
      if (g_state.builtin_default != nullptr &&
          EVP_default_properties_enable_fips(nullptr, 0) == 1)
        g_state.restore_mark = true;
    }
    g_state.fips = 0;
  }

  // Publishing last means CryptoLibraryContext stays null until every step above has succeeded.
  SetCryptoLibraryContext(ctx);
  return 1;
}

void ShutdownCrypto() {
  // Unpublishing first drops the keyed crypto built from the context before its providers and the
  // context itself are released.
  SetCryptoLibraryContext(nullptr);
  if (g_state.restore_mark) EVP_default_properties_enable_fips(nullptr, 1);
  if (g_state.undo_mark) EVP_default_properties_enable_fips(nullptr, 0);
  g_state.restore_mark = false;
  g_state.undo_mark = false;
  if (g_state.builtin_default != nullptr) OSSL_PROVIDER_unload(g_state.builtin_default);
  if (g_state.base != nullptr) OSSL_PROVIDER_unload(g_state.base);
  if (g_state.first != nullptr) OSSL_PROVIDER_unload(g_state.first);
  g_state.builtin_default = nullptr;
  g_state.base = nullptr;
  g_state.first = nullptr;
  if (g_state.owned != nullptr) OSSL_LIB_CTX_free(g_state.owned);
  g_state.owned = nullptr;
  g_state.fips = 0;
  g_state.system_decision = -1;
}

int IsFipsMode() { return g_state.fips; }

OSSL_LIB_CTX* CryptoLibraryContext() { return g_state.published; }

void SetCryptoLibraryContext(OSSL_LIB_CTX* ctx) {
  // Contexts made from the old library context must go before it does.
  if (ctx != g_state.published) DropKeyedCrypto();
  g_state.published = ctx;
}

void AppendOpenSslErrors(UString& text) {
  int count = 0;
  for (;;) {
    const char* data = nullptr;
    int flags = 0;
    unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    if (code == 0) break;
    // Entries past the eighth are still taken off the queue, so they do not show up in a later
    // report.
    if (count++ >= 8) continue;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    text << "\n  " << buf;
    if (data != nullptr && *data != '\0' && (flags & ERR_TXT_STRING) != 0)
      text << " (" << data << ")";
  }
}

int SystemFipsDecision() { return g_state.system_decision; }

int CryptoStartModeFromText(const char* tlmr_fips) {
  if (tlmr_fips == nullptr) return kCryptoModeAutomatic;
  if (std::strcmp(tlmr_fips, "1") == 0) return kCryptoModeFips;
  if (std::strcmp(tlmr_fips, "0") == 0) return kCryptoModeNoFips;
  return kCryptoModeAutomatic;
}

namespace crypto_init_testing {

void SetFipsPolicyPath(const char* path) {
  g_policy_path = path != nullptr ? path : kDefaultFipsPolicyPath;
}

void SetOpenSslVersion(unsigned long number, const char* text) {
  g_test_version_number = number;
  g_test_version_text = text != nullptr ? text : "";
}

}  // namespace crypto_init_testing
