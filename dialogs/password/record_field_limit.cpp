/*
 * Checks a field value against the UTF-8 byte limit and formats the counter text, bytes used over
 * the limit.
 */
#include "dialogs/password/record_field_limit.h"

#include "storage/stored_text.h"

bool RecordFieldValueFits(const wxString& value) {
  return Utf8ByteLength(value) <= kRecordFieldMaxBytes;
}

wxString RecordFieldCounterText(const wxString& value) {
  return wxString::Format("%u / %u", static_cast<unsigned>(Utf8ByteLength(value)),
                          static_cast<unsigned>(kRecordFieldMaxBytes));
}
