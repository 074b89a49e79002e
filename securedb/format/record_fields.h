// The eight field texts of one record in plain text, and the readers that
// fill them from the record store: look a record up by its title and
// decrypt all its fields.
//
// A RecordFields holds plaintext (titles, passwords, notes): its texts are
// secret strings (in secret memory, ustring.h), and every text is wiped
// (its characters zeroed) before it is emptied or freed.
//
// The readers take the key of the database explicitly. For the duration of
// a call that key is CurrentDatabaseKey and titles compare ignoring ASCII
// case, as the title index of an open database orders them
// (securedb/format/current_key.h); the previous key and case mode are put back on
// every path.
#ifndef TULMORA_SECUREDB_RECORD_FIELDS_H
#define TULMORA_SECUREDB_RECORD_FIELDS_H

#include <cstdint>

#include "securedb/format/record.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Fields of a record: 0 Title, 1 Username, 2 Password, 3 Previous Password,
// 4 Security Questions, 5 Account Information, 6 Website Link, 7 Notes.
inline constexpr unsigned kRecordFieldCount = 8;

struct RecordFields {
  RecordFields();
  // Clears (wipes) before the texts are freed.
  ~RecordFields();
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;

  // Wipes every text (zeroes its characters, then empties it) and sets
  // every flag to 0.
  void Clear();
  // This := a copy of other's texts and flags. 1, or 0 when out of memory
  // (this is then cleared).
  int CopyFrom(const RecordFields& other);
  // Field i := length bytes of data (NUL bytes included) with its flag 1.
  // 1, or 0 for i out of range or out of memory (the field is then wiped
  // and its flag 0).
  int Set(unsigned i, const char* data, std::uint32_t length);
  int Set(unsigned i, const char* text);

  UString text[kRecordFieldCount];
  // 1 = the field holds a value read or given, 0 = not given.
  std::int32_t given[kRecordFieldCount];
};

// Decrypts the eight members of a stored record with key into fields.
// Fields are cleared first. A member that is a full cell is opened with the
// key; a missing, shorter or longer member, or an empty cell, gives an
// empty text. Every flag is then 1. 0; or -1 when a cell does not open,
// with error "Cannot decrypt a record field" and the fields cleared.
int DecryptRecordFields(const InfoHog<DBString>& record, const SecureBuffer& key,
                        RecordFields& fields, UString& error);

// Looks the record stored under name up in the title index (the name is
// sealed into a title cell with the current key and found with
// InfoHog::Find) and reads it into record. The key of the record's database
// must be current. 1 found and read; 0 not in the database; -1 when the
// name cannot be sealed or the record cannot be read (the data file's or
// index's error code is left in its error slot).
int LoadRecordByName(gxObjectDatabase* db, const UString& name, InfoHog<DBString>& record);

// Reads the record stored under name and decrypts its fields. 0 found and
// decrypted; -1 a field does not decrypt ("Cannot decrypt a record field"),
// or the record cannot be read ("Record " + name + " cannot be read"); -3
// not in the database ("Record " + name + " is not in the database"). The
// text replaces error; on failure the fields are cleared.
int ReadRecordFields(gxObjectDatabase* db, const SecureBuffer& key, const UString& name,
                     RecordFields& fields, UString& error);

// ReadRecordFields without the error text: true when the record exists and
// its fields were read. The fields are cleared first.
bool LookUpRecord(gxObjectDatabase* db, const SecureBuffer& key, const UString& name,
                  RecordFields& fields);

#endif  // TULMORA_SECUREDB_RECORD_FIELDS_H
