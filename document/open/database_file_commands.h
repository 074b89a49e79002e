// The work of the File menu's commands on a database as a whole: testing
// the index against the data file, rebuilding the index, rebuilding the
// settings record and upgrading a v1 database to v2. Each runs on the active
// document once the command's CheckOpenDatabase has passed, reports in the
// status window and in message boxes, and returns nothing.
#ifndef TULMORA_DOCUMENT_OPEN_DATABASE_FILE_COMMANDS_H
#define TULMORA_DOCUMENT_OPEN_DATABASE_FILE_COMMANDS_H

class wxWindow;

// Test Database: compares the index file with the data file.
void CheckIndexFile();
// Rebuild Database: makes the index again from the records, keeping the
// old one as a backup, and reloads the grid.
void RebuildDatabaseIndex(wxWindow* parent);
// Rebuild Database Config: the settings record back to its defaults except
// its credential check cell and the eight field labels.
void RebuildDatabaseConfig();
// Upgrade Database Format: after asking, closes the document and upgrades
// its v1 database to v2 (a backup of the v1 pair is kept).
void UpgradeDatabaseFormat(wxWindow* parent);

#endif  // TULMORA_DOCUMENT_OPEN_DATABASE_FILE_COMMANDS_H
