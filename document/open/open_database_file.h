// Opening a database into a document, and keeping its MAC current after
// writes.
//
// OpenDatabaseFile takes the database's lock, finishes or rolls back an
// interrupted save, opens the data and index files writable or else
// read-only (read-only whenever this program does not hold the lock),
// makes a missing, empty or cut index again from the records, registers a
// writable database for crash-safe saves, checks the database MAC, installs
// the write hook and reads the settings record, as the named steps of
// database_opening.h; the words for what stops it are open_outcome.h's. A
// missing data file never becomes a new database by itself: New Database
// makes one (create_database_file.h).
#ifndef TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H
#define TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H

#include <string>

#include <wx/string.h>

#include "storage/pass_progress.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class CryptDBDocument;
class DBConfigHeader;
class DBDefinition;
class gxObjectDatabase;
class wxAuiMDIParentFrame;

// Opens the database at path (any extension; ".ehd" and ".ehx" are used)
// for the document, whose key must already be in its definition. A database
// the document held before is unregistered and closed first. The data file
// must exist. With create, the database is made instead
// (CreateDatabaseFile, create_database_file.h). The database object (also
// stored in the document's definition), or null after reporting why (boxes
// only with show_errors).
gxObjectDatabase* OpenDatabaseFile(CryptDBDocument* document, const char* path, int show_errors,
                                   bool create);

// Whether the event loop runs (and paints the new, still empty document
// window) before the data file at data_path is opened: only for a data
// file of at least kShowBeforeOpeningBytes, whose opening takes long
// enough that the window should appear first. A shorter opening paints
// its window once, filled.
constexpr long long kShowBeforeOpeningBytes = 64ll * 1024 * 1024;
bool ShowWindowBeforeOpening(const char* data_path);

// What the user is told when the database's name holds no regular file:
// "The database file " + path + " is not a regular file: it " + what is
// there ("is a folder", "is a named pipe", "is a symbolic link to a
// device", "is a symbolic link that leads to nothing", ...: the words of
// FollowDatabaseName for a link of the user's own, chosen_database_name.h);
// for another user's link, that it "is a symbolic link made by another
// user: it was not followed", and what to do; "The database file does not
// exist" when nothing has the name. Looked at through the folders, so
// nothing is opened and a named pipe never makes it wait.
std::string DatabaseNotAFileText(const char* path);

// Builds the index file index_path again from the records of the data file
// of db (with the current key) and opens it as index 0. True on success;
// the texts of a failure are shown with show_messages. The new index is
// built at the first of the rebuild's names (index_rebuild.h) that nothing
// else holds, and the index is reached through its folder, never followed
// (folder_entry.h): what an earlier rebuild left at a name is cleared;
// anything else there (a symbolic link, a named pipe, a folder, another
// user's file, a file no rebuild made) is left as it was and the next name
// is tried (said in the status window). When every name is held the
// failure's text goes on with "\n" + the first one's path + " " + what it
// is + ", it was left as it was". Only the file the build made is moved
// over the index, and only the user's own index file is replaced.
// With a progress, the build tells it as BuildIndexFromData does; a build
// it stopped is false without a message, and ends as a failed build does.
// With failure_text, the text of a failure goes there instead of a box.
bool RebuildIndexFile(const char* index_path, gxObjectDatabase* db, int show_messages,
                      const PassProgress* progress = nullptr, UString* failure_text = nullptr);

// After the grid was filled: when the title index cannot lead to some
// records (a damaged index: its keys out of order, or built by another
// comparison of titles), says so and offers to rebuild the index.
void CheckIndexAfterOpen(CryptDBDocument* document);

// The write hook of a data file: marks the definition's MAC out of date.
void OnDatabaseWritten(void* definition);
// The crash-safe save's change callback: UpdateDatabaseMac of the document,
// whose failure fails the save (told to it with SetSaveChangeError, and
// said by whoever ended the save) instead of a status line.
int NotifyDatabaseChanged(void* document);
// Rewrites the MAC of a document whose MAC is out of date (v2, open data
// file): 0 when written or nothing was to do, else the write's code.
int UpdateDatabaseMac(CryptDBDocument* document);

// The document part of opening a database: creates the document window
// under parent with the key, opens the database, creates and fills the
// grid, titles and shows the window, selects row 0 and checks the index.
// The details pane's controls are made from the event loop once it returns
// (DetailsPane::BuildControlsLater); the pane shows row 0 then.
// The document keeps the unlock that opened it: LastUnlockMethod and
// LastUnlockUser as they are now (the caller changes them afterwards for a
// database it made itself, see kUnlockMethodCreated). The document, or
// null when the open failed (the window is then closed).
CryptDBDocument* OpenDocumentWindow(wxAuiMDIParentFrame* parent, const char* path,
                                    const SecureBuffer& key, const wxString& open_note);

#endif  // TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H
