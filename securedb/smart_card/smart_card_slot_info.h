// What the smart card picker shows: the reader slots that hold a token and
// the keys on each token.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_SLOT_INFO_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_SLOT_INFO_H

#include <cstddef>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "storage/ustring.h"

// One key on a token: a certificate object, or a public key object that has
// no certificate of the same object id. Texts are UTF-8.
struct SmartCardCertInfo {
  UString object_id;        // CKA_ID as lowercase hex
  UString label;            // CKA_LABEL, trailing blanks and tabs dropped
  UString subject;          // common name of the certificate's subject, or empty
  UString issuer;           // common name of the issuer, or empty
  UString valid_until;      // notAfter as "%Y-%m-%dT%H:%M:%SZ" (UTC), or empty
  UString key_fingerprint;  // lowercase hex SHA-256 of the DER SubjectPublicKeyInfo
  int key_bits = 0;         // 0 when the key could not be read
  int is_rsa = 0;           // 1 for an RSA key
  int has_certificate = 0;  // 1 for a certificate object that could be parsed
};

// One reader slot with a token.
struct SmartCardSlotInfo {
  CK_SLOT_ID slot_id = 0;
  // The fixed-width PKCS#11 texts, cut at the first NUL with trailing blanks
  // and tabs dropped; empty when they could not be read.
  UString slot_description;
  UString token_label;
  UString token_manufacturer;
  UString token_model;
  UString token_serial;
  CK_FLAGS token_flags = 0;
  // The token flags as separate 0/1 values.
  int token_initialized = 0;    // CKF_TOKEN_INITIALIZED
  int login_required = 0;       // CKF_LOGIN_REQUIRED
  int protected_auth_path = 0;  // CKF_PROTECTED_AUTHENTICATION_PATH (PIN pad)
  int user_pin_initialized = 0; // CKF_USER_PIN_INITIALIZED
  int pin_locked = 0;           // CKF_USER_PIN_LOCKED
  int pin_final_try = 0;        // CKF_USER_PIN_FINAL_TRY
  int pin_count_low = 0;        // CKF_USER_PIN_COUNT_LOW
  int pin_to_be_changed = 0;    // CKF_USER_PIN_TO_BE_CHANGED
  // Both 0 unless the token reports a maximum of 1 to 1024 that is not below
  // its minimum.
  CK_ULONG min_pin_len = 0;
  CK_ULONG max_pin_len = 0;
  int objects_read = 0;  // 1 when a session opened and the objects were listed
  std::vector<SmartCardCertInfo> certs;

  // Sets token_flags and the separate flag values from flags.
  void SetTokenFlags(CK_FLAGS flags);
};

// The PIN length limits a token reports, as they are shown and applied:
// both 0 unless max_len is 1 to 1024 and not below min_len.
bool UsablePinLengths(CK_ULONG min_len, CK_ULONG max_len);

// A fixed-width PKCS#11 text field of n bytes: cut at the first NUL, then
// trailing blanks and tabs dropped.
UString TrimPkcs11Text(const unsigned char* field, size_t n);

// Lowercase hex text of data, two digits per byte.
UString LowerHexText(const unsigned char* data, size_t len);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_SLOT_INFO_H
