// Integrity checks of an open database: the check made when a database is
// opened (its MAC, and its index against its records), the count of records
// that the title index cannot lead to, and the Check Index command's
// comparison of the data file with the index.
//
// The checks only read. Those that open cells install the database's key as
// the current key with titles compared ignoring ASCII case, and put the
// previous key and case mode back afterwards (CurrentKeyGuard).
#ifndef TULMORA_SECUREDB_INTEGRITY_CHECK_H
#define TULMORA_SECUREDB_INTEGRITY_CHECK_H

#include <cstdint>

#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// The walk callback (securedb/saving/integrity/database_mac.h) that appends each live
// record's object address to an AddressList (the context). 0, or -1 when
// the list cannot grow.
int CollectAddressCallback(void* address_list, std::int64_t block_address,
                           std::int64_t object_address, const unsigned char* body,
                           std::uint32_t body_length);

// The check on opening a v2 database with its key blob:
//   0  intact: the MAC matches and index 0 lists exactly the live records;
//   1  the check failed, message replaced by "The database integrity check
//      failed: the database MAC does not match. The file may have been
//      changed or tampered with outside this program.", "The database
//      integrity check failed: the index file cannot be read" (no index 0,
//      or its walk failed) or "The database integrity check failed: the
//      index file does not match the data file. Entries may have been
//      removed or added outside this program." or, when the index lists
//      exactly the live records but its header counts another number of
//      them, IndexKeyCountText;
//  -1  the check cannot be made, message replaced by "The database is not a
//      v2 database", ComputeDatabaseMAC's message or the record walk's
//      message ("Cannot list the records of the database" when the walk
//      ended without one).
// On 0 the message is left as it was.
int CheckDatabaseIntegrity(gxObjectDatabase* store, const SecureBuffer& key_blob,
                           UString& message);

// The failure of the index check when the key count the index header
// stores (outside the MAC) is not the number of entries its tree holds:
// "The database integrity check failed: the index file's header counts " +
// stored + " entries, but its tree holds " + held + ". The index is
// damaged."
UString IndexKeyCountText(long long stored, long long held);

// Reads every record that index 0 lists (in walk order) and looks its title
// up in index 0 with key as the current key, ignoring case. A record that
// cannot be read, or whose field 0 is no cell, is skipped; every other one
// is counted in checked, and in mismatches when its title is not found or
// leads to another address. 1 when there are no mismatches, 0 when there
// are, -1 when nothing could be checked (no index 0, or the index cannot be
// walked; both counts 0).
int CheckIndexConsistency(gxObjectDatabase* store, const SecureBuffer& key, long& checked,
                          long& mismatches);

// The Check Index command: walks the data file's blocks from the first one
// (as InfoHog's scan does) and, for every block in use whose object header
// carries record's class id and that reads as a record, makes its key (its
// title under the current key, its address and class id) and looks it up in
// index number index_number of record's store (no reset). 1 when every
// record read is found there at its own address and the index holds no keys
// beyond those records; 0 otherwise, also without such an index or when the
// data file cannot be read. record only names the store and class id; it is
// not changed.
int CompareIndexToData(const InfoHog<DBString>& record, unsigned index_number = 0);

#endif  // TULMORA_SECUREDB_INTEGRITY_CHECK_H
