#include "storage/stored_text.h"

#include <cstring>
#include <memory>

#include "storage/secure_buffer.h"

#include <wx/strconv.h>

namespace {

// Bytes of one character in UTF-8; 0 for a value UTF-8 cannot hold.
size_t Utf8Width(wxUniChar::value_type c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) return 3;
  if (c <= 0x10FFFF) return 4;
  return 0;
}

}  // namespace

size_t Utf8ByteLength(const wxString& text) {
  size_t n = 0;
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const size_t width = Utf8Width((*it).GetValue());
    if (width == 0) return 0;
    n += width;
  }
  return n;
}

bool SecretUtf8(const wxString& text, SecureBuffer& out, bool terminate) {
  const size_t n = Utf8ByteLength(text);
  const size_t room = n + (terminate ? 1 : 0);
  if ((n == 0 && !text.empty()) || room > SecureBuffer::kMaxLength) {
    out.Clear();
    return false;
  }
  if (room == 0) {
    out.Clear();
    return true;
  }
  if (out.Alloc(static_cast<uint32_t>(room)) == nullptr) return false;
  unsigned char* p = out.data();
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar::value_type c = (*it).GetValue();
    switch (Utf8Width(c)) {
      case 1:
        *p++ = static_cast<unsigned char>(c);
        break;
      case 2:
        *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
      case 3:
        *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
      default:
        *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        break;
    }
  }
  if (terminate) {
    // The zero stays in the block, past the length.
    *p = 0;
    out.Alloc(static_cast<uint32_t>(n));
  }
  return true;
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

// Code page 1252 from 0x80 to 0x9F; the rest of the page is Latin-1. The
// five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) are shown
// as the control characters of the same number, as the Windows conversion
// does.
constexpr wxUniChar::value_type kCodePage1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

wxUniChar::value_type FromCodePage1252(unsigned char c) {
  return c >= 0x80 && c <= 0x9F ? kCodePage1252High[c - 0x80] : c;
}

// n well-formed UTF-8 bytes as a wxString made in one block.
wxString DecodeUtf8(const unsigned char* s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < n; ++i) chars += (s[i] & 0xC0) != 0x80;
  wxString out;
  out.reserve(chars);
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    wxUniChar::value_type v;
    size_t len;
    if (c < 0x80) {
      v = c;
      len = 1;
    } else if (c < 0xE0) {
      v = c & 0x1F;
      len = 2;
    } else if (c < 0xF0) {
      v = c & 0x0F;
      len = 3;
    } else {
      v = c & 0x07;
      len = 4;
    }
    for (size_t k = 1; k < len; ++k) v = (v << 6) | (s[i + k] & 0x3F);
    out.append(1, wxUniChar(v));
    i += len;
  }
  return out;
}

wxString DecodeLegacy(const unsigned char* s, size_t n) {
  wxString out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.append(1, wxUniChar(FromCodePage1252(s[i])));
  return out;
}

}  // namespace

wxString DecodeStoredText(const char* text, size_t n) {
  if (!text || n == 0) return wxString();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (IsWellFormedUtf8(bytes, n)) return DecodeUtf8(bytes, n);
  return DecodeLegacy(bytes, n);
}

wxString DecodeStoredText(const char* text) {
  if (!text) return wxString();
  return DecodeStoredText(text, strlen(text));
}

bool IsBidiControl(wxUniChar::value_type c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool HoldsBidiControl(const char* text, size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (s[i] == 0xD8 && s[i + 1] == 0x9C) return true;  // U+061C
    if (s[i] != 0xE2 || i + 2 >= n) continue;
    const unsigned char b = s[i + 1];
    const unsigned char c = s[i + 2];
    if (b == 0x80 && (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE))) return true;
    if (b == 0x81 && c >= 0xA6 && c <= 0xA9) return true;
  }
  return false;
}

wxString WithBidiControlsShown(const wxString& text) {
  size_t controls = 0;
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    if (IsBidiControl((*it).GetValue())) ++controls;
  }
  if (controls == 0) return text;
  // Made in a block of its final size ("<U+XXXX>" is 8 characters): the
  // text may be a secret shown, and no grown block is left behind.
  wxString shown;
  shown.reserve(text.length() + 7 * controls);
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar::value_type c = (*it).GetValue();
    if (IsBidiControl(c)) {
      shown << wxString::Format("<U+%04X>", static_cast<unsigned>(c));
    } else {
      shown << *it;
    }
  }
  return shown;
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
