/*
 * Parses the text that names a card key into a SmartCardCertId, and reads and writes slot numbers.
 * ParseCertId picks a form by its prefix. A "pkcs11:" URI goes to ParseUri. "slot_" goes to
 * ParseSlotSpan and then ParseRest. A text with a colon goes to ParseDecimal and then ParseRest.
 * Anything else goes to ParseRest alone. Every helper works on a pointer and a length, so a span
 * can end before the NUL. Any failure resets out to a fresh default, so callers never see
 * half-parsed fields.
 */
#include "securedb/smart_card/smart_card_cert_id.h"

#include <cstdio>
#include <cstring>

namespace {

// The longest slot text accepted in either form, with the "0x" prefix counted, so a hex slot has
// at most 18 digits.
constexpr size_t kMaxSlotText = 20;
// Two hex digits per id byte, so 256 digits fill the 128-byte id.
constexpr size_t kMaxHexDigits = 2 * kSmartCardMaxObjectId;

// Returns -1 for any character that is not a hex digit, and every caller refuses on it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWith(const char* s, size_t n, const char* prefix) {
  const size_t p = std::strlen(prefix);
  return n >= p && std::memcmp(s, prefix, p) == 0;
}

// Decimal digits only, 1 to 20 of them, value within a slot id.
bool ParseDecimal(const char* s, size_t n, CK_SLOT_ID& value) {
  if (n == 0 || n > kMaxSlotText) return false;
  CK_SLOT_ID v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const CK_SLOT_ID digit = static_cast<CK_SLOT_ID>(s[i] - '0');
    // Refuses the digit before multiplying when v * 10 + digit would pass the largest slot id.
    // Testing against (max - digit) / 10 means the check itself never wraps.
    if (v > (static_cast<CK_SLOT_ID>(-1) - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// "0x" / "0X" and at least one hex digit, 20 characters at most.
bool ParseHexNumber(const char* s, size_t n, CK_SLOT_ID& value) {
  if (n < 3 || n > kMaxSlotText || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  CK_SLOT_ID v = 0;
  for (size_t i = 2; i < n; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0) return false;
    // A value above max >> 4 would lose its top bits in the shift, so it is refused. Leading zeros
    // cost nothing, because v stays 0.
    if (v > (static_cast<CK_SLOT_ID>(-1) >> 4)) return false;
    v = (v << 4) | static_cast<CK_SLOT_ID>(h);
  }
  value = v;
  return true;
}

bool ParseSlotSpan(const char* s, size_t n, CK_SLOT_ID& value) {
  // Only the prefix chooses hex. "0x" alone fails on n < 3, and "012" is read as decimal 12.
  if (StartsWith(s, n, "0x") || StartsWith(s, n, "0X")) return ParseHexNumber(s, n, value);
  return ParseDecimal(s, n, value);
}

// Percent-decodes s[0..n) into out (at most max bytes).
bool PercentDecode(const char* s, size_t n, unsigned char* out, size_t max, size_t& out_len) {
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char byte = static_cast<unsigned char>(s[i]);
    if (s[i] == '%') {
      // A '%' needs two more characters inside the span, so "%4" at the end is refused rather than
      // read past n.
      if (n - i < 3) return false;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      byte = static_cast<unsigned char>((hi << 4) | lo);
      i += 2;
    }
    // Checked once per decoded byte, so "%41" counts as a single byte against max.
    if (len >= max) return false;
    out[len++] = byte;
  }
  out_len = len;
  return true;
}

bool ParseUri(const char* attrs, SmartCardCertId& out) {
  // Attributes end at the first '?', and whatever follows it is ignored.
  const char* end = std::strchr(attrs, '?');
  const size_t total = end != nullptr ? static_cast<size_t>(end - attrs) : std::strlen(attrs);
  bool have_id = false;
  bool have_label = false;
  size_t pos = 0;
  // The <= lets the last attribute, after the final ';', be seen. For "id=01;object=a" (total 14),
  // n is 5 and then 8, and pos ends at 15.
  while (pos <= total) {
    const char* attr = attrs + pos;
    // The search is bounded by total - pos, so no ';' past the '?' is ever taken. At pos == total
    // it searches nothing.
    const void* semi = std::memchr(attr, ';', total - pos);
    const size_t n = semi != nullptr ? static_cast<size_t>(static_cast<const char*>(semi) - attr)
                                     : total - pos;
    if (StartsWith(attr, n, "id=")) {
      if (!PercentDecode(attr + 3, n - 3, out.id, kSmartCardMaxObjectId, out.id_len)) return false;
      have_id = true;
    } else if (StartsWith(attr, n, "object=")) {
      if (!PercentDecode(attr + 7, n - 7, reinterpret_cast<unsigned char*>(out.label),
                         kSmartCardMaxLabel, out.label_len)) {
        return false;
      }
      // label is one byte longer than kSmartCardMaxLabel, so index label_len of at most 127 stays
      // inside it.
      out.label[out.label_len] = '\0';
      have_label = true;
    }
    // A later id= or object= overwrites an earlier one.
    pos += n + 1;
  }
  // Only id and object count, so a URI made only of other attributes is invalid.
  return have_id || have_label;
}

// The part after any slot prefix: a label or an object id.
bool ParseRest(const char* rest, SmartCardCertId& out) {
  const size_t n = std::strlen(rest);
  if (StartsWith(rest, n, "label_")) {
    // Unlike a URI label, a label_ text longer than 127 bytes is cut, not refused.
    size_t len = n - 6;
    if (len == 0) return false;
    if (len > kSmartCardMaxLabel) len = kSmartCardMaxLabel;
    std::memcpy(out.label, rest + 6, len);
    out.label[len] = '\0';
    out.label_len = len;
    return true;
  }
  // Without "label_" the rest is hex, with or without "id_". An empty rest gives an empty id and
  // succeeds.
  const char* hex = StartsWith(rest, n, "id_") ? rest + 3 : rest;
  const size_t digits = std::strlen(hex);
  // An odd count, or more than 256 digits, is refused before any byte is written.
  if (digits % 2 != 0 || digits > kMaxHexDigits) return false;
  for (size_t i = 0; i < digits; i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.id[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
  }
  out.id_len = digits / 2;
  return true;
}

}  // namespace

SmartCardCertId::SmartCardCertId() {
  std::memset(id, 0, sizeof(id));
  std::memset(label, 0, sizeof(label));
}

int ParseCertId(const char* text, SmartCardCertId& out) {
  out = SmartCardCertId();
  if (text == nullptr || *text == '\0') return 0;
  const size_t n = std::strlen(text);
  bool ok = false;
  // The URI prefix is tested before the colon form, because "pkcs11:" itself holds a colon.
  if (StartsWith(text, n, "pkcs11:")) {
    ok = ParseUri(text + 7, out);
  } else if (StartsWith(text, n, "slot_")) {
    const char* number = text + 5;
    const char* dash = std::strchr(number, '-');
    // The slot ends at the first '-' after "slot_". "slot_0x1f-label_a" gives slot 31 and label
    // "a".
    ok = dash != nullptr &&
         ParseSlotSpan(number, static_cast<size_t>(dash - number), out.slot) &&
         ParseRest(dash + 1, out);
    out.slot_given = 1;
  } else if (const char* colon = std::strchr(text, ':')) {
    // The colon form takes only a decimal slot. "3:0a" gives slot 3 and id byte 0x0a, while
    // "0x3:0a" is refused.
    ok = ParseDecimal(text, static_cast<size_t>(colon - text), out.slot) &&
         ParseRest(colon + 1, out);
    out.slot_given = 1;
  } else {
    ok = ParseRest(text, out);
  }
  if (!ok) {
    // A failed parse may already have written part of id, label or slot, and this reset clears
    // them.
    out = SmartCardCertId();
    return 0;
  }
  return 1;
}

int ParseSlotNumber(const char* text, CK_SLOT_ID& slot) {
  if (text == nullptr) return 0;
  const size_t n = std::strlen(text);
  CK_SLOT_ID value = 0;
  // The value is staged in a local, so slot stays unchanged on failure.
  if (!ParseSlotSpan(text, n, value)) return 0;
  slot = value;
  return 1;
}

UString FormatSlotId(CK_SLOT_ID slot) {
  char text[32];
  // 15 prints "15" and 16 prints "0x10", and ParseSlotNumber reads both back. 32 bytes hold any
  // unsigned long in either form.
  std::snprintf(text, sizeof text, slot <= 15 ? "%lu" : "0x%lx", static_cast<unsigned long>(slot));
  return UString(text);
}
