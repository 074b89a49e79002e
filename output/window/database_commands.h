// The File menu's Backup Database, Merge Database and View Database Stats
// as the main window starts them, each from its first status line to its
// last, over the active document given as a CsvDocumentAccess (null when no
// document is open). Backup and merge hold the document (CommandHold) while
// they run, and only one of them (or of the CSV commands) runs at a time.
#ifndef TULMORA_OUTPUT_WINDOW_DATABASE_COMMANDS_H
#define TULMORA_OUTPUT_WINDOW_DATABASE_COMMANDS_H

#include "output/exchange/backup_copy.h"
#include "output/exchange/merge_database.h"
#include "output/window/csv_commands.h"

class wxWindow;

// "Backing up the database to another file...", the file chooser ("Backup
// database to:", "*.ehd", asking before replacing a file), then the backup.
void RunDatabaseBackup(wxWindow* parent, const CsvDocumentAccess* document);
// The backup once the file is chosen.
BackupResult BackupDatabaseToFile(wxWindow* parent, const CsvDocumentAccess* document,
                                  const UString& path);

// "Merging the contents of another database...", the file chooser ("Merge
// from file:", "*.ehd"), then the merge.
void RunDatabaseMerge(wxWindow* parent, const CsvDocumentAccess* document);
// The merge once the file is chosen.
MergeResult MergeDatabaseFromFile(wxWindow* parent, const CsvDocumentAccess* document,
                                  const UString& path);

// The message of a merge that a close stopped (result.end kMergeClosed;
// the merge was undone whole), as ImportStoppedText words an import's.
UString MergeStoppedText(const UString& file, const UString& database, const MergeResult& result,
                         const char* closer);

// The question about a merged title that exists: title + " entry already
// exists.\n Select your choice and click on OK", caption "Merging objects",
// the four answers with the first preselected, centred. The index of the
// answer, or -1 when cancelled.
int AskMergeDuplicate(wxWindow* parent, const UString& title);

// View Database Stats: empties the status window's text, shows it and
// writes the configuration, data file and index file reports of the
// document's database into it.
void ShowDatabaseStatistics(const CsvDocumentAccess* document);

#endif  // TULMORA_OUTPUT_WINDOW_DATABASE_COMMANDS_H
