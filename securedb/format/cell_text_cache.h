// Texts of recently opened field cells (db_string.h), so that a cell opened
// again is not decrypted again: an index search compares its search key with
// every entry it passes, a walk compares each key with the one before, and
// the titles a walk handed out are opened once more for the grid.
//
// An entry holds the sealed bytes of a cell (its length and seal) and the
// text they opened to; it is found again only for exactly the same sealed
// bytes opened with exactly the same key, so a hit gives what opening the
// cell gives. Only cells that opened to a text are kept. The cache belongs
// to one key at a time: a lookup or entry with another key empties it.
//
// 4,096 entries in two-way sets, the older of a set replaced first. The
// entries live in one block of which only the pages of entries written are
// ever backed; every entry written is wiped when the cache is emptied and
// when it is dropped. DropCellTextCache wipes and frees it: when the current
// database key is wiped (current_key.h), and by the document layer when it
// closes or locks a database (DropCellCaches in db_string.h). One thread
// uses the cache.
#ifndef TULMORA_SECUREDB_CELL_TEXT_CACHE_H
#define TULMORA_SECUREDB_CELL_TEXT_CACHE_H

#include <cstdint>

#include "storage/secure_buffer.h"

inline constexpr std::uint32_t kCellTextCacheEntries = 4096;

// The text of the cell's seal (length n at bytes 0..3, n < 352, seal behind
// it) opened with key, into text (room for 355 bytes: the text and a zero
// byte) with its length, when it is kept. True on a hit; nothing is written
// on a miss.
bool LookUpCellText(const SecureBuffer& key, const unsigned char* cell, unsigned char* text,
                    std::uint32_t* length);

// Keeps the text (length bytes, at most 354) that the cell's seal opened to
// with key.
void RememberCellText(const SecureBuffer& key, const unsigned char* cell, const unsigned char* text,
                      std::uint32_t length);

// True when the cache holds texts opened with key.
bool CellTextCacheHolds(const SecureBuffer& key);

// Wipes and frees every entry and the copy of the key.
void DropCellTextCache();

#endif  // TULMORA_SECUREDB_CELL_TEXT_CACHE_H
