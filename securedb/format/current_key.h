// The process-wide state of the field cells: the current database key, the
// error of the last cell operation, the cell compare case mode and the v1
// cell encryption mode.
//
// Only the GUI thread uses this state, so it takes no lock.
//
// CurrentDatabaseKey holds the key of the database being worked on: a
// 184-byte v2 key blob (key_blob.h) or a v1 key (the secret itself). Every
// cell operation without an explicit key uses it. The document layer sets it
// when a database is opened or activated and wipes it (SecureBuffer::Clear)
// when the last document closes and when every database is closed
// (WipeCurrentDatabaseKey, db_string.h).
//
// The case mode is case-sensitive when the program starts; opening a
// database switches it to ignore ASCII case; index walks and rebuilds save
// it, switch to ignore case and restore it.
//
// The v1 cell encryption mode (1 = 128, 2 = 192, 3 = 256-bit AES; default 3)
// is what a cell sealed with a v1 key passes to the v1 cipher. The
// application's EncryptionMode setting writes it; it only ever holds 1..3.
#ifndef TULMORA_SECUREDB_CURRENT_KEY_H
#define TULMORA_SECUREDB_CURRENT_KEY_H

#include <cstdint>

#include "storage/secure_buffer.h"

// The current database key (one buffer for the process).
SecureBuffer& CurrentDatabaseKey();
// Copies key into the current key (the old bytes are wiped). 1, or 0 when
// out of memory (the current key is then left empty). Wiping it, together
// with everything the cells keep of it, is WipeCurrentDatabaseKey
// (db_string.h).
int SetCurrentDatabaseKey(const SecureBuffer& key);
int SetCurrentDatabaseKey(const unsigned char* key, std::uint32_t length);

// The AES code of the last cell operation with the current key (0 = none).
int LastCellError();
void SetLastCellError(int code);

// Whether cell comparisons ignore ASCII letter case (false at start).
bool CellCompareIgnoresCase();
void SetCellCompareIgnoreCase(bool ignore);

constexpr int kDefaultCellEncryptionMode = 3;
// The v1 cell encryption mode, always 1, 2 or 3.
int CellEncryptionMode();
// Sets the mode when it is 1, 2 or 3 and returns 1; any other value is
// refused (the mode is unchanged) and gives 0.
int SetCellEncryptionMode(int mode);

// Puts the current key and the case mode back when the scope ends, on every
// path. The constructor with a key installs that key for the scope and,
// unless told otherwise, makes comparisons ignore ASCII case.
class CurrentKeyGuard {
 public:
  // Saves the current key and case mode; changes nothing.
  CurrentKeyGuard();
  // Saves them, then installs key (and the case mode ignore_case).
  explicit CurrentKeyGuard(const SecureBuffer& key, bool ignore_case = true);
  // Restores the saved key and case mode; the saved copy is wiped.
  ~CurrentKeyGuard();
  CurrentKeyGuard(const CurrentKeyGuard&) = delete;
  CurrentKeyGuard& operator=(const CurrentKeyGuard&) = delete;

  // False when memory ran out while saving the previous key (the current
  // key is then left as it was) or while installing the new one (the
  // current key is then empty until the scope ends).
  bool ok() const { return ok_; }

 private:
  SecureBuffer saved_key_;
  bool saved_ignore_case_;
  bool saved_;  // saved_key_ holds the previous key
  bool ok_;
};

// Saves the case mode, sets it for the scope and restores it at the end.
class CellCaseModeGuard {
 public:
  explicit CellCaseModeGuard(bool ignore_case = true);
  ~CellCaseModeGuard();
  CellCaseModeGuard(const CellCaseModeGuard&) = delete;
  CellCaseModeGuard& operator=(const CellCaseModeGuard&) = delete;

 private:
  bool saved_ignore_case_;
};

#endif  // TULMORA_SECUREDB_CURRENT_KEY_H
