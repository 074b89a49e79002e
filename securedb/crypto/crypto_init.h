// Start-up of the cryptography: the FIPS decision and the process's one
// OpenSSL library context.
//
// InitCrypto runs once, before the main window exists, on the GUI thread. It
// decides whether the process runs in FIPS mode, requires OpenSSL 3.5 or
// later, creates the library context and loads its providers ("fips" +
// "base" in FIPS mode, "default" otherwise). Every cryptographic operation of
// the system fetches its algorithms in CryptoLibraryContext() with no
// property query, so FIPS mode governs them all.
//
// The automatic FIPS decision, made afresh at every start-up:
//   1. the environment variable VOSKET_FIPS is exactly "1": FIPS;
//   2. otherwise the system FIPS policy (/proc/sys/crypto/fips_enabled on
//      this platform): a number other than 0 means FIPS; a missing file or
//      one that does not hold a number counts as not readable;
//   3. otherwise whatever OpenSSL's built-in context already has as default
//      properties (its configuration file may have switched FIPS on).
//
// Where the providers come from: the provider module folder is the value of
// the environment variable OPENSSL_MODULES when set, else the folder OpenSSL
// was built with (OPENSSL_info(OPENSSL_INFO_MODULES_DIR)). In FIPS mode the
// FIPS module's installed configuration is loaded into the context first: the
// file named by OPENSSL_CONF when that variable is set, otherwise the
// fipsmodule.cnf in OpenSSL's configuration folder
// (OPENSSL_info(OPENSSL_INFO_CONFIG_DIR)).
//
// No state is guarded by a lock: start-up, shutdown and every later use run
// on the one GUI thread.
#ifndef TULMORA_SECUREDB_CRYPTO_INIT_H
#define TULMORA_SECUREDB_CRYPTO_INIT_H

#include <openssl/types.h>

#include "storage/ustring.h"

// Start-up modes passed to InitCrypto. Any value other than 0 and 1 means no
// FIPS mode.
constexpr int kCryptoModeAutomatic = 0;
constexpr int kCryptoModeFips = 1;
constexpr int kCryptoModeNoFips = 2;

// Starts the cryptography. reason is emptied first. Returns 1 when the
// library context is ready; 0 on failure with the reason in reason and no
// library context left behind. A repeated call releases the previous context
// first.
int InitCrypto(int mode, UString& reason);

// Releases the context and providers and undoes the changes start-up made to
// OpenSSL's built-in context. May be called at any time, also repeatedly.
void ShutdownCrypto();

// 1 while the library context runs in FIPS mode, else 0.
int IsFipsMode();

// The process's library context, or null before a successful start-up and
// after shutdown.
OSSL_LIB_CTX* CryptoLibraryContext();

// Stores the process-wide context (start-up and shutdown only).
void SetCryptoLibraryContext(OSSL_LIB_CTX* ctx);

// Drains OpenSSL's error queue; the first eight entries are appended to text,
// each as "\n  " + the entry's text (+ " (" + its data text + ")" when it
// carries one); later entries are dropped.
void AppendOpenSslErrors(UString& text);

// The automatic decision of the last start-up: 1 FIPS, 0 no FIPS, -1 unknown
// (before start-up and after shutdown).
int SystemFipsDecision();

// The start-up mode that the value of the environment variable TLMR_FIPS asks
// for: exactly "1" gives kCryptoModeFips, exactly "0" kCryptoModeNoFips,
// anything else (also null) kCryptoModeAutomatic.
int CryptoStartModeFromText(const char* tlmr_fips);

// Seams for tests.
namespace crypto_init_testing {
// Reads the system FIPS policy from path instead of
// /proc/sys/crypto/fips_enabled; null restores the default path.
void SetFipsPolicyPath(const char* path);
// Makes start-up see another library version number and version text; a
// number of 0 restores the real ones.
void SetOpenSslVersion(unsigned long number, const char* text);
}  // namespace crypto_init_testing

#endif  // TULMORA_SECUREDB_CRYPTO_INIT_H
