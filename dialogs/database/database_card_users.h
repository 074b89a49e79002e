// The smart card users of a database file, with the sizes of their keys,
// read without a key: the unlock dialog hands them to its smart card picker
// so that cards whose key fits no user of the database are marked.
#ifndef TULMORA_DIALOGS_DATABASE_DATABASE_CARD_USERS_H
#define TULMORA_DIALOGS_DATABASE_DATABASE_CARD_USERS_H

#include <vector>

#include "dialogs/smart_card/smart_card_rows.h"

// Opens the data file at path (UTF-8) read-only, reads its users area and
// lists, in stored order, every user whose classical kind is the smart card
// (plain and hybrid): the name and the key size in bits, which is the RSA
// ciphertext length times 8 (for a hybrid block the big-endian length in
// bytes 8 to 11 of its payload, or 0 for a payload of 11 bytes or fewer).
// RSA-key users are skipped. 0 with the list; -1 with an empty list when the
// file cannot be opened or its users area read. No file stays open.
int ListDatabaseCardUsers(const char* path, std::vector<SmartCardUserList::User>& users);

#endif  // TULMORA_DIALOGS_DATABASE_DATABASE_CARD_USERS_H
