#include "storage/stored_text.h"

#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <wx/strconv.h>

size_t Utf8ByteLength(const wxString& text) {
  if (text.empty()) return 0;
  wxScopedCharBuffer utf8 = text.utf8_str();
  size_t n = utf8.length();
#if wxUSE_UNICODE_WCHAR
  // The text may be a password; the conversion's buffer is our own.
  if (utf8.data() && n > 0) OPENSSL_cleanse(utf8.data(), n);
#endif
  return n;
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF. (The toolkit's strict converter lets
// encoded surrogates through.)
bool IsWellFormedUtf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

namespace {

// The five bytes that code page 1252 leaves undefined. The system's
// converter refuses them (and with them the whole text); they are shown as
// the control characters of the same number, as the Windows conversion does.
bool IsUndefinedIn1252(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

wxString DecodeLegacy(const char* text, size_t n) {
  wxMBConv& conv = LegacyCodePageConverter();
  wxString decoded(text, conv, n);
  if (!decoded.empty()) return decoded;
  // Convert the runs between undefined bytes one by one.
  wxString out;
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    const bool end = i == n;
    if (!end && !IsUndefinedIn1252(static_cast<unsigned char>(text[i]))) continue;
    if (i > start) {
      wxString part(text + start, conv, i - start);
      if (part.empty()) return wxString();
      out += part;
    }
    if (!end) out += wxUniChar(static_cast<unsigned>(static_cast<unsigned char>(text[i])));
    start = i + 1;
  }
  return out;
}

}  // namespace

wxString DecodeStoredText(const char* text, size_t n) {
  if (!text || n == 0) return wxString();
  if (IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(text), n)) {
    wxMBConvStrictUTF8 strict;
    wxString decoded(text, strict, n);
    if (!decoded.empty()) return decoded;
  }
  return DecodeLegacy(text, n);
}

wxString DecodeStoredText(const char* text) {
  if (!text) return wxString();
  return DecodeStoredText(text, strlen(text));
}

wxMBConv& LegacyCodePageConverter() {
  // The legacy ANSI code page of this platform is always 1252. Built once,
  // on first use; it lives until the process ends.
  static const std::unique_ptr<wxCSConv> converter = [] {
    std::unique_ptr<wxCSConv> conv(new wxCSConv(wxString::Format("cp%u", 1252u)));
    if (!conv->IsOk()) conv.reset(new wxCSConv(wxFONTENCODING_CP1252));
    return conv;
  }();
  return *converter;
}
