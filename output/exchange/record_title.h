// The decrypted title of a stored record, for messages, lookups and undo
// steps of the data exchange operations.
#ifndef TULMORA_OUTPUT_EXCHANGE_RECORD_TITLE_H
#define TULMORA_OUTPUT_EXCHANGE_RECORD_TITLE_H

#include "securedb/format/record.h"
#include "storage/ustring.h"

// The title (field 0) under the current key as a new string; empty when the
// record has no fields, its field 0 is not one cell, or the cell does not
// open. The decrypted buffer is wiped.
UString RecordTitleText(const InfoHog<DBString>& record);

#endif  // TULMORA_OUTPUT_EXCHANGE_RECORD_TITLE_H
