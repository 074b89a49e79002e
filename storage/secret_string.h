// Wiping the wxString copies of secrets.
//
// wxString is a std::wstring here: a copy is a block of its own, clear()
// keeps the block and its characters, and a string that grows past its
// block moves to a new one and frees the old. A string also keeps the text
// of its last conversion to UTF-8 or the locale's encoding (mb_str(),
// utf8_str(), the toolkit's own conversions as a text is put into a
// control, a char pointer from c_str()) in a buffer of its own, until its
// next conversion or its end. A secret held in a wxString is wiped in
// place, with that buffer, before the string lets go of it, and a string
// that takes a secret is wiped first, so that the block it gives up holds
// nothing. (Whatever escapes is still wiped when it is freed, see
// freed_memory.h; these keep the program's own copies short-lived.)
#ifndef TULMORA_STORAGE_SECRET_STRING_H
#define TULMORA_STORAGE_SECRET_STRING_H

#include <wx/string.h>

// Overwrites the characters of text in place (up to its capacity), then
// empties it (the block stays, wiped); its conversion buffers are wiped
// and freed.
void WipeWxString(wxString& text);
// Wipes and frees the conversion buffers of text, whose characters stay:
// after the text of a string that lives on was converted (put into a
// control, for example).
void WipeWxStringConversions(const wxString& text);
// Wipes to, then makes it a copy of from.
void AssignSecret(wxString& to, const wxString& from);
// Turns every CR LF of text into LF, in place.
void JoinCrLf(wxString& text);

// Wipes a string when the scope ends, whichever way it ends.
class ScopedWipe {
 public:
  explicit ScopedWipe(wxString& text) : text_(text) {}
  ~ScopedWipe() { WipeWxString(text_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  wxString& text_;
};

#endif  // TULMORA_STORAGE_SECRET_STRING_H
