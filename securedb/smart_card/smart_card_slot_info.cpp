/*
 * Turns PKCS#11 token data into picker values: 0/1 fields for the token flags, a check on reported
 * PIN length limits, trimmed fixed-width texts, and lowercase hex of byte strings.
 */
#include "securedb/smart_card/smart_card_slot_info.h"

#include <cstring>
#include <string>

void SmartCardSlotInfo::SetTokenFlags(CK_FLAGS flags) {
  token_flags = flags;
  token_initialized = (flags & CKF_TOKEN_INITIALIZED) != 0;
  login_required = (flags & CKF_LOGIN_REQUIRED) != 0;
  protected_auth_path = (flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  user_pin_initialized = (flags & CKF_USER_PIN_INITIALIZED) != 0;
  pin_locked = (flags & CKF_USER_PIN_LOCKED) != 0;
  pin_final_try = (flags & CKF_USER_PIN_FINAL_TRY) != 0;
  pin_count_low = (flags & CKF_USER_PIN_COUNT_LOW) != 0;
  pin_to_be_changed = (flags & CKF_USER_PIN_TO_BE_CHANGED) != 0;
}

bool UsablePinLengths(CK_ULONG min_len, CK_ULONG max_len) {
  // min 4 and max 8 pass. A max of 0, a max of 2000, or min 6 with max 4 all fail.
  return max_len >= 1 && max_len <= 1024 && max_len >= min_len;
}

UString TrimPkcs11Text(const unsigned char* field, size_t n) {
  // Without a NUL the whole n bytes are used; the trailing blanks and tabs are then dropped, so
  // "ACME    " becomes "ACME".
  const void* nul = std::memchr(field, 0, n);
  size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - field) : n;
  while (len > 0 && (field[len - 1] == ' ' || field[len - 1] == '\t')) --len;
  return UString(reinterpret_cast<const char*>(field), static_cast<uint32_t>(len));
}

UString LowerHexText(const unsigned char* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * len);
  for (size_t i = 0; i < len; ++i) {
    // The high nibble comes first, so the byte 0x3c becomes "3c".
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return UString(text.data(), static_cast<uint32_t>(text.size()));
}
