// SecretTextData: a record value on the system clipboard, and the
// clipboard's text read back.
//
// It offers the text as a text copy does (the targets UTF8_STRING and
// STRING, both UTF-8), and beside them the target
// "x-kde-passwordManagerHint" holding "secret": clipboard managers that
// keep a history of copies leave out a copy that carries it. The text is
// held as UTF-8 in a SecureBuffer, so the program's copy is wiped when the
// clipboard lets go of the data (another copy, a clear, the end of the
// program) or when a read-back object goes. The toolkit's transfer buffers
// are freed memory and are wiped as such (storage/freed_memory.h).
#ifndef TULMORA_DOCUMENT_CLIPBOARD_SECRET_TEXT_DATA_H
#define TULMORA_DOCUMENT_CLIPBOARD_SECRET_TEXT_DATA_H

#include <wx/dataobj.h>
#include <wx/string.h>

#include "storage/secure_buffer.h"

// The target and value of the hint.
constexpr char kPasswordManagerHintFormat[] = "x-kde-passwordManagerHint";
constexpr char kPasswordManagerHintSecret[] = "secret";

class SecretTextData : public wxDataObject {
 public:
  // Empty, to read the clipboard into.
  SecretTextData();
  explicit SecretTextData(const wxString& text);
  ~SecretTextData() override;

  // The text (the caller wipes it); empty when none was put or read.
  wxString Text() const;
  // True when the text equals other exactly.
  bool Holds(const wxString& other) const;

  wxDataFormat GetPreferredFormat(Direction dir = Get) const override;
  size_t GetFormatCount(Direction dir = Get) const override;
  void GetAllFormats(wxDataFormat* formats, Direction dir = Get) const override;
  size_t GetDataSize(const wxDataFormat& format) const override;
  bool GetDataHere(const wxDataFormat& format, void* buf) const override;
  bool SetData(const wxDataFormat& format, size_t len, const void* buf) override;

 private:
  SecureBuffer utf8_;
};

// Reads the text on the CLIPBOARD selection (never PRIMARY) into text
// through wiped memory (the text is swapped in, not copied); text is empty
// when the clipboard holds none. False when the clipboard cannot be opened.
bool ReadClipboardText(wxString& text);

#endif  // TULMORA_DOCUMENT_CLIPBOARD_SECRET_TEXT_DATA_H
