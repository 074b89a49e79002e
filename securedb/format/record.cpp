/*
 * Instantiates the record templates over DBString and adds title lookup and field text transfer,
 * both of which go through the cell cipher. FindRecordByTitle seals the title into field 0 and
 * asks the index, first in UTF-8 and then in the legacy code page form. FindByTitle adds the read
 * of the found record. SetRecordFieldText and GetRecordFieldText move one field's text into or out
 * of a cell.
 */
#include "securedb/format/record.h"

#include <openssl/crypto.h>

#include <cstring>

#include <wx/buffer.h>
#include <wx/string.h>

#include "storage/stored_text.h"
#include "storage/ustring.h"

template class InfoHogKey<DBString>;
template class InfoHog<DBString>;

namespace {

// Seals the text into field 0 and looks the record up.
int FindWithTitleText(InfoHog<DBString>& record, const char* text, std::uint32_t length) {
  DBString cell;
  cell.SetString(text, length);
  if (record.FieldCount() > 0) record.SetCell(0, cell);
  return record.Find();
}

}  // namespace

int FindRecordByTitle(InfoHog<DBString>& record, const wxString& title) {
  const UString utf8(title);
  // An empty title is sealed as the empty text (a length of 0 would mean "up
  // to the zero byte", which gives the same).
  if (FindWithTitleText(record, utf8.c_str(), utf8.length())) return 1;

  wxCharBuffer legacy = title.mb_str(LegacyCodePageConverter());
  const std::size_t legacy_length = legacy.data() != nullptr ? legacy.length() : 0;
  int found = 0;
  // Example: an ASCII title encodes the same in both forms, so the second lookup is skipped.
  if (legacy_length > 0 && (legacy_length != utf8.length() ||
                            std::memcmp(legacy.data(), utf8.c_str(), legacy_length) != 0)) {
    found = FindWithTitleText(record, legacy.data(), static_cast<std::uint32_t>(legacy_length));
  }
  // The converted title is zeroed before its buffer goes.
  if (legacy.data() != nullptr) OPENSSL_cleanse(legacy.data(), legacy_length);
  if (found) return 1;

  // A failed legacy attempt leaves its cell in field 0, so the UTF-8 cell is sealed again and the
  // caller sees the UTF-8 form.
  DBString cell;
  cell.SetString(utf8.c_str(), utf8.length());
  if (record.FieldCount() > 0) record.SetCell(0, cell);
  return 0;
}

template <>
int InfoHog<DBString>::FindByTitle(const wxString& title) {
  return FindRecordByTitle(*this, title) && ReadCurrent() ? 1 : 0;
}

int SetRecordFieldText(InfoHog<DBString>& record, unsigned i, const char* text,
                       std::uint32_t length) {
  if (i >= record.FieldCount()) return 0;
  DBString cell;
  const int whole = cell.SetString(text != nullptr ? text : "", length);
  if (!record.SetCell(i, cell)) return 0;
  return whole;
}

int GetRecordFieldText(const InfoHog<DBString>& record, unsigned i, SecureBuffer& text) {
  text.Clear();
  const SecureBuffer* field = record.Field(i);
  if (field == nullptr) return kCellOpenFailed;
  if (field->length() == 0) return kCellIsEmpty;
  // Order matters: a missing field and an empty field are told apart before the cell test.
  if (!record.IsCellField(i)) return kCellOpenFailed;
  const DBString cell(field->data());
  return cell.GetText(text);
}
