// The length limit of a record field: at most 255 bytes of UTF-8, whatever
// the characters (an emoji is 4 bytes, a combining mark 2 of its own).
#ifndef TULMORA_DIALOGS_PASSWORD_RECORD_FIELD_LIMIT_H
#define TULMORA_DIALOGS_PASSWORD_RECORD_FIELD_LIMIT_H

#include <cstddef>

#include <wx/string.h>

#include "document/edit/cell_text_limit.h"

// The same limit as the grid's cell editors and Paste Cell.
constexpr size_t kRecordFieldMaxBytes = kCellTextMaxBytes;

// Whether a field value fits the limit.
bool RecordFieldValueFits(const wxString& value);
// The counter's text for a value: "<bytes> / 255".
wxString RecordFieldCounterText(const wxString& value);

#endif  // TULMORA_DIALOGS_PASSWORD_RECORD_FIELD_LIMIT_H
