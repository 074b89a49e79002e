// The backup copy: a second, complete database pair written from an open
// database.
//
// The static area (settings record, v2 header, control block, log ring,
// users area) is copied byte for byte, so the copy has the same salt, key
// check value and users and opens with the same credentials. Its settings
// record is then marked: the check text becomes the source's check text +
// "-Backup Copy" and the eight labels are set again from the source's. Every
// record is copied in title-index order as its stored, encrypted cells. A v2
// copy is sealed with the database MAC under the source's key.
//
// The pair is written as two temporary files beside the target (the target
// names + ".tmp-" + process id + "-" + a number, names no file has), made
// durable and then renamed over the target names, index
// first: a failure at any step removes the temporary files and leaves what
// stood at the target names as it was, so no half-written pair remains. A
// target that is a file of an open database (the source's own files included,
// by device and inode) is refused before anything is written.
//
// The source database is only read; the copy is never registered as an open
// database (no lock, journal or undo step).
#ifndef TULMORA_OUTPUT_EXCHANGE_BACKUP_COPY_H
#define TULMORA_OUTPUT_EXCHANGE_BACKUP_COPY_H

#include <vector>

#include "output/exchange/exchange_host.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

struct BackupSource {
  gxObjectDatabase* db = nullptr;     // the open database (only read)
  const SecureBuffer* key = nullptr;  // its key (v2 key blob or v1 key)
  // Data files of every open database (the source's included); their files
  // are refused as targets.
  std::vector<UString> open_data_paths;
};

enum BackupEnd {
  kBackupRefused = 0,    // nothing written: bad target, open failed, static copy failed
  kBackupCompleted = 1,  // the pair is in place (a failed seal is reported in the host)
  kBackupStopped = 2,    // a record could not be copied, or the host asked to stop
};

struct BackupResult {
  BackupEnd end = kBackupRefused;
  int records = 0;  // records copied
  UString data_path;
  UString index_path;
  bool sealed = false;  // a v2 copy whose MAC was written
};

// The backup file names of a chosen path: its ".ehd" extension (when it has
// one) removed, then ".ehd" for the data file and ".ehx" for the index file.
void BackupFileNames(const char* chosen, UString& data_path, UString& index_path);

// Writes the backup of source to the pair named after chosen_path (the caller
// has asked for the path). A file standing at one of the pair's names is
// "Replacing existing file " + its name; a chosen file that is not one of
// them stays as it is: "Existing file " + chosen_path + " is kept: the
// backup is written to " + the data file's name. Status
// lines, event monitor progress and messages go to the host as the Backup
// Database command shows them. The source key is installed as the current
// key for every cell operation (again after each run of the event loop).
BackupResult BackupDatabaseTo(const BackupSource& source, const char* chosen_path,
                              ExchangeHost& host);

#endif  // TULMORA_OUTPUT_EXCHANGE_BACKUP_COPY_H
