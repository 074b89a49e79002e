/*
 * Puts a record value on the system clipboard and reads clipboard text back, holding the bytes as
 * UTF-8 in a SecureBuffer. Giving data out, the object offers two text formats plus the hint;
 * receiving, it accepts only the two text formats, which SetData loads. ReadClipboardText fills an
 * empty object through GetData and swaps its decoded text into the caller's string.
 */
#include "document/clipboard/secret_text_data.h"

#include <cstring>

#include <wx/clipbrd.h>

#include "storage/secret_string.h"
#include "storage/stored_text.h"

namespace {

// The formats offered, the text first. The hint is offered only.
wxDataFormat TextFormat(size_t i) {
  // Index 0 is Unicode text and any other index plain text; both serve the same UTF-8 bytes.
  return i == 0 ? wxDataFormat(wxDF_UNICODETEXT) : wxDataFormat(wxDF_TEXT);
}
wxDataFormat HintFormat() { return wxDataFormat(kPasswordManagerHintFormat); }

bool IsTextFormat(const wxDataFormat& format) {
  return format == TextFormat(0) || format == TextFormat(1);
}

}  // namespace

SecretTextData::SecretTextData() = default;

SecretTextData::SecretTextData(const wxString& text) { SecretUtf8(text, utf8_); }

SecretTextData::~SecretTextData() = default;

wxString SecretTextData::Text() const { return DecodeStoredText(utf8_.chars(), utf8_.length()); }

bool SecretTextData::Holds(const wxString& other) const {
  wxString text = Text();
  const bool same = text.length() == other.length() && text == other;
  WipeWxString(text);
  return same;
}

wxDataFormat SecretTextData::GetPreferredFormat(Direction) const { return TextFormat(0); }

// Get counts the hint as a third format; Set accepts only the two text formats, as GetAllFormats
// lists them.
size_t SecretTextData::GetFormatCount(Direction dir) const { return dir == Get ? 3 : 2; }

void SecretTextData::GetAllFormats(wxDataFormat* formats, Direction dir) const {
  formats[0] = TextFormat(0);
  formats[1] = TextFormat(1);
  if (dir == Get) formats[2] = HintFormat();
}

size_t SecretTextData::GetDataSize(const wxDataFormat& format) const {
  // The hint's size excludes its terminating zero, matching the bytes GetDataHere copies.
  if (format == HintFormat()) return std::strlen(kPasswordManagerHintSecret);
  return IsTextFormat(format) ? utf8_.length() : 0;
}

bool SecretTextData::GetDataHere(const wxDataFormat& format, void* buf) const {
  if (buf == nullptr) return false;
  if (format == HintFormat()) {
    std::memcpy(buf, kPasswordManagerHintSecret, std::strlen(kPasswordManagerHintSecret));
    return true;
  }
  if (!IsTextFormat(format)) return false;
  // Empty text copies nothing and still succeeds.
  if (utf8_.length() > 0) std::memcpy(buf, utf8_.data(), utf8_.length());
  return true;
}

bool SecretTextData::SetData(const wxDataFormat& format, size_t len, const void* buf) {
  // Oversized data is refused before utf8_ is cleared, so the old text stays.
  if (!IsTextFormat(format) || len > SecureBuffer::kMaxLength) return false;
  // Text from another program may end with a zero byte.
  const auto* bytes = static_cast<const char*>(buf);
  // A null buffer loads as empty text; "abc" followed by two zero bytes loads as 3 bytes.
  if (bytes == nullptr) len = 0;
  while (len > 0 && bytes[len - 1] == '\0') --len;
  utf8_.Clear();
  return utf8_.Load(bytes, static_cast<uint32_t>(len)) == 1;
}

bool ReadClipboardText(wxString& text) {
  // The caller's old contents are wiped before being dropped.
  WipeWxString(text);
  text.clear();
  wxTheClipboard->UsePrimarySelection(false);
  if (!wxTheClipboard->Open()) return false;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    SecretTextData data;
    if (wxTheClipboard->GetData(data)) {
      wxString held = data.Text();
      text.swap(held);
    }
  }
  // True means only that the clipboard opened; text may still be empty.
  wxTheClipboard->Close();
  return true;
}
