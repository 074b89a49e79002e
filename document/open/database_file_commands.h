// The work of the File menu's commands on a database as a whole: testing
// the index against the data file, rebuilding the index, rebuilding the
// settings record and upgrading a v1 database to v2. Each runs on the active
// document once the command's CheckOpenDatabase has passed, reports in the
// status window and in message boxes, and returns nothing.
#ifndef TULMORA_DOCUMENT_OPEN_DATABASE_FILE_COMMANDS_H
#define TULMORA_DOCUMENT_OPEN_DATABASE_FILE_COMMANDS_H

#include "storage/ustring.h"

class wxWindow;
class CryptDBDocument;

// Test Database: compares the index file with the data file.
void CheckIndexFile();
// Rebuild Database: makes the index again from the records, keeping the
// old one as a backup, and reloads the grid.
void RebuildDatabaseIndex(wxWindow* parent);

// The index rebuild of document's database under the progress window
// (RebuildIndex): 0 done (backup receives the old index's name), -1 failed
// (message says why), 1 stopped by a close, which is said under shown once
// that close has run (the files are as a failed rebuild leaves them).
int RebuildIndexWithProgress(CryptDBDocument* document, const UString& shown, UString& backup,
                             UString& message);
// Rebuild Database Config: the settings record back to its defaults except
// its credential check cell and the eight field labels.
void RebuildDatabaseConfig();
// Upgrade Database Format: after asking, closes the document and upgrades
// its v1 database to v2 (a backup of the v1 pair is kept).
void UpgradeDatabaseFormat(wxWindow* parent);

#endif  // TULMORA_DOCUMENT_OPEN_DATABASE_FILE_COMMANDS_H
