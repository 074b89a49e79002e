// The program's stored record: InfoHog and InfoHogKey over the encrypted
// field cell (DBString). The block format and the record operations are in
// storage/info_hog.h, the key image in storage/info_hog_key.h; this file adds
// what needs the cell's cipher: looking a record up by a typed title, and
// moving field texts in and out of cells with the current database key.
//
// Every cell operation here uses CurrentDatabaseKey (securedb/format/current_key.h):
// the key of the database whose record is handled must be current.
#ifndef TULMORA_SECUREDB_RECORD_H
#define TULMORA_SECUREDB_RECORD_H

#include <cstdint>

#include "securedb/format/db_string.h"
#include "storage/info_hog.h"
#include "storage/info_hog_key.h"
#include "storage/secure_buffer.h"

class wxString;

// Looks up a stored record by a title typed in the user interface. The title
// is sealed (UTF-8) into a cell that becomes field 0 of the record, and the
// record is found in the store's index (InfoHog::Find; the record is not
// read). When it is not found and the title's legacy code page form is a
// non-empty text other than the UTF-8 one, that form is tried too (titles
// stored by older builds); when it finds the record field 0 keeps the legacy
// cell. 1 when found, else 0 with field 0 holding the UTF-8 cell.
int FindRecordByTitle(InfoHog<DBString>& record, const wxString& title);

// FindRecordByTitle, then the record is read; 1 when found and read.
template <>
int InfoHog<DBString>::FindByTitle(const wxString& title);

// Instantiated once, in securedb/format/record.cpp.
extern template class InfoHogKey<DBString>;
extern template class InfoHog<DBString>;

// Seals length bytes of text (0 = up to its zero byte) into field i as a
// cell. 1 when the whole text was stored; 0 when it was cut, the cipher
// failed (the field then holds an empty cell; LastCellError has the reason)
// or the record has no field i (nothing changes).
int SetRecordFieldText(InfoHog<DBString>& record, unsigned i, const char* text,
                       std::uint32_t length = 0);

// The text of field i under the current key, in text (empty unless the
// result is kCellHasText). kCellHasText; kCellIsEmpty for an empty cell or
// an empty field; kCellOpenFailed when the cell does not open, the field is
// not one cell long or there is no field i.
int GetRecordFieldText(const InfoHog<DBString>& record, unsigned i, SecureBuffer& text);

#endif  // TULMORA_SECUREDB_RECORD_H
