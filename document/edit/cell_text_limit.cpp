/*
 * Decides whether a field's text can be stored whole, and words the refusal. The byte count is
 * checked first, then a trial cell is sealed to see whether the compressed text is kept whole. The
 * refusal message picks its wording by the same byte count.
 */
#include "document/edit/cell_text_limit.h"

#include <wx/utils.h>

#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "storage/secure_buffer.h"
#include "storage/stored_text.h"

bool CellTextWithinLimit(const wxString& text) {
  return Utf8ByteLength(text) <= kCellTextMaxBytes;
}

bool CellTextFits(const wxString& text) {
  if (text.empty()) return true;
  if (!CellTextWithinLimit(text)) return false;
  SecureBuffer utf8;
  // A failed conversion, or one that gives no bytes, counts as not fitting; the empty text was
  // already accepted above.
  if (!SecretUtf8(text, utf8) || utf8.length() == 0) return false;
  DBString cell;
  const int whole = cell.SetString(utf8.chars(), static_cast<std::uint32_t>(utf8.length()));
  cell.Clear();
  // Only a SetString result of 1 counts as a whole seal.
  return whole == 1;
}

wxString CellTextRefusedMessage(const wxString& label, const wxString& text) {
  const auto bytes = static_cast<unsigned>(Utf8ByteLength(text));
  if (bytes > kCellTextMaxBytes) {
    return wxString::Format(
        "The text is too long for the %s field: it has %u bytes, and a field holds at most %u.\n"
        "Nothing was changed.\n",
        label, bytes, static_cast<unsigned>(kCellTextMaxBytes));
  }
  return wxString::Format(
      "The text cannot be stored in the %s field: it does not compress enough to fit.\n"
      "Nothing was changed.\n",
      label);
}

wxString FieldLabel(DBDefinition& definition, int col) {
  char buffer[kCellSize + 1];
  const char* label = definition.config.GetFieldName(col, buffer);
  wxString text = label != nullptr ? wxString::FromUTF8(label) : wxString();
  // The buffer held opened label text, so it is zeroed before it goes out of scope.
  wxSecureZeroMemory(buffer, sizeof(buffer));
  if (text.empty()) text = wxString::FromUTF8(DBDefinition::DefaultFieldName(col));
  return text;
}
