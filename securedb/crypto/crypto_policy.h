// The system's cryptographic policy and what it implies for new RSA keys.
//
// On this platform the policy text is the first non-comment line of
// /etc/crypto-policies/config (as kept by update-crypto-policies, e.g.
// "DEFAULT", "FUTURE" or "FIPS:OSPP"); where that file does not exist the
// text is empty.
#ifndef TULMORA_SECUREDB_CRYPTO_POLICY_H
#define TULMORA_SECUREDB_CRYPTO_POLICY_H

#include "storage/ustring.h"

// The system's policy text, trimmed of white space; empty when none exists.
UString SystemCryptoPolicyText();

// The text up to its first ':' in upper case ("fips:ospp" gives "FIPS").
UString CryptoPolicyName(const UString& text);

// The minimum RSA key size in bits for a new user: 3072 when the system
// policy is "FUTURE", else 2048.
int DefaultRsaKeyBits();

namespace crypto_policy_testing {
// Reads the policy from path instead of /etc/crypto-policies/config; null
// restores the default.
void SetPolicyPath(const char* path);
}  // namespace crypto_policy_testing

#endif  // TULMORA_SECUREDB_CRYPTO_POLICY_H
