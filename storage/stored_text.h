// Conversions between the GUI toolkit's wide wxString and stored 8-bit text.
//
// Stored text is UTF-8. Older data may hold text in the legacy ANSI code
// page, which is code page 1252 on this platform; it is shown as code page
// 1252 (the conversion of LegacyCodePageConverter) when the bytes are not
// valid UTF-8. Every
// conversion names its converter explicitly; none uses the locale's.
//
// These texts may be secrets. wxString holds UTF-32 here, and the
// toolkit's own conversions between it and UTF-8 pass through temporary
// buffers that are freed as they are; the conversions below make their
// result directly, in a block of its final size, so that the only copies
// are the caller's.
#ifndef TULMORA_STORAGE_STORED_TEXT_H
#define TULMORA_STORAGE_STORED_TEXT_H

#include <cstddef>

#include <wx/string.h>

class SecureBuffer;
class wxMBConv;

// Number of bytes of text in UTF-8 (0 when it cannot be converted: a
// surrogate, or a value above U+10FFFF). Counts without converting.
size_t Utf8ByteLength(const wxString& text);

// text as UTF-8 into out, which is wiped before it is replaced or shrunk;
// with terminate a zero byte follows (not counted in out's length). False
// (out empty) when text cannot be converted or memory runs out.
bool SecretUtf8(const wxString& text, SecureBuffer& out, bool terminate = false);

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF. Such n bytes without a zero byte
// decode (DecodeStoredText) to a text whose UTF-8 is the same n bytes.
bool IsWellFormedUtf8(const unsigned char* s, size_t n);

// Stored 8-bit text (NUL-terminated) to a wxString: strict UTF-8 when the
// bytes are well-formed, else the legacy code page. Empty for a null or
// empty text.
wxString DecodeStoredText(const char* text);
// The same for n bytes of text.
wxString DecodeStoredText(const char* text, size_t n);

// Unicode's bidirectional controls: U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069. Shown as they are, they change the order in
// which the text around them appears ("https://evil.example" + U+202E +
// "/moc.knab" reads as another address) while being invisible themselves.
bool IsBidiControl(wxUniChar::value_type c);
// True when the n bytes hold one of them encoded as UTF-8 (whatever the
// rest of the bytes are).
bool HoldsBidiControl(const char* text, size_t n);
// The text with each bidirectional control written out as its code point
// ("<U+202E>"), so that a text is shown in the order it is stored and what
// it holds is seen: for showing a text, never for storing or using it. A
// text without one comes back as it is.
wxString WithBidiControlsShown(const wxString& text);

// The process-wide converter for the legacy ANSI code page (1252), built on
// first use; it lives until the process ends. GUI thread only.
wxMBConv& LegacyCodePageConverter();

#endif  // TULMORA_STORAGE_STORED_TEXT_H
