// The string search: walks a database through its title index, opens the
// chosen field of every record and collects the addresses of the records
// whose field matches in a record-address list (the document's own,
// record_address_list.h), from which the Display Records dialog shows them.
//
// Two ways of matching (mode):
//   kSearchWholeField (0): the title matches when its cell compares equal to
//     the needle in the index's title order (ASCII case ignored); another
//     field when its text equals the needle byte for byte (case matters).
//   kSearchSubstring (1): the field holds the needle, ASCII letters compared
//     without case (CaseFindText); an empty needle never matches. For fields
//     other than the title the status window gets "Searching for all
//     strings..." for every record tested and "No object found..." for a
//     record without that field.
//
// The walk lets the event loop run as it goes (the timers and the automatic
// lock keep working). The document whose records are walked is held
// (CommandHold) meanwhile: a close asked for during the walk waits, and the
// walk stops at its next step and returns what it found so far; the caller
// asks ClosePending(document) and shows nothing in that case.
#ifndef TULMORA_DOCUMENT_SEARCH_RECORD_SEARCH_H
#define TULMORA_DOCUMENT_SEARCH_RECORD_SEARCH_H

#include <wx/string.h>

#include "document/window/record_address_list.h"
#include "securedb/format/db_string.h"
#include "storage/gx_btree.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"
#include "storage/secure_buffer.h"

class CryptDBDocument;

constexpr int kSearchWholeField = 0;
constexpr int kSearchSubstring = 1;

// Records walked between two runs of the event loop.
constexpr unsigned kSearchYieldInterval = 32;

// What guards a walk that lets events run. hold_id: the document to hold
// (null: none); key: installed as the current key before the walk and again
// after every run of the event loop (another document may have become the
// active one meanwhile); null leaves the current key alone.
struct RecordSearchGuard {
  const void* hold_id = nullptr;
  const SecureBuffer* key = nullptr;
};

// Tests one record given by its index key; on a match appends the record's
// address to list and adds 1 to counter. Fields 1 to 7 read the record.
// Uses the current key.
void MatchRecordField(const InfoHogKey<DBString>& key, int field, gxObjectDatabase* database,
                      const DBString& needle, int& counter, int mode, RecordAddressList& list);

// Empties list, then walks index in key order, stopping at the first record
// that cannot be read (or when a close waits for the guarded document), and
// tests each record. The number of matches.
unsigned SearchAllRecords(gxBtree* index, int field, gxObjectDatabase* database,
                          const DBString& needle, int mode, RecordAddressList& list,
                          const RecordSearchGuard& guard = RecordSearchGuard());

// The search of a document: the text (UTF-8 as typed) is sealed with the
// document's key and SearchAllRecords runs over its database into its own
// list (display_list), guarded as above. 0 without a database.
unsigned SearchDocumentRecords(CryptDBDocument* document, int field, const wxString& text,
                               int mode);

#endif  // TULMORA_DOCUMENT_SEARCH_RECORD_SEARCH_H
