/*
 * Reads the first non-blank, non-comment line of the policy file (its path changeable for tests),
 * takes its part before ':' in upper case, and chooses 3072-bit RSA keys for FUTURE, 2048
 * otherwise.
 */
#include "securedb/crypto/crypto_policy.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kDefaultPolicyPath[] = "/etc/crypto-policies/config";
std::string g_policy_path = kDefaultPolicyPath;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

UString SystemCryptoPolicyText() {
  UString result;
  // The 'e' is glibc's close-on-exec flag; a missing or unreadable file gives an empty text.
  FILE* f = std::fopen(g_policy_path.c_str(), "rbe");
  if (f == nullptr) return result;
  char line[256];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    const char* start = line;
    while (IsBlank(*start)) ++start;
    if (*start == '\0' || *start == '#') continue;
    size_t len = std::strlen(start);
    while (len > 0 && IsBlank(start[len - 1])) --len;
    result.SetString(start, static_cast<uint32_t>(len));
    break;
  }
  std::fclose(f);
  return result;
}

UString CryptoPolicyName(const UString& text) {
  UString name;
  uint32_t end = 0;
  while (end < text.length() && text[end] != ':') ++end;
  // Empty text, or text starting with ':', leaves the name empty, which DefaultRsaKeyBits treats
  // as 2048.
  if (end > 0) name.SetString(text.c_str(), end);
  name.ToUpper();
  return name;
}

int DefaultRsaKeyBits() {
  return CryptoPolicyName(SystemCryptoPolicyText()) == "FUTURE" ? 3072 : 2048;
}

namespace crypto_policy_testing {

void SetPolicyPath(const char* path) {
  g_policy_path = path != nullptr ? path : kDefaultPolicyPath;
}

}  // namespace crypto_policy_testing
