// Opening a database into a document, creating a new one, and keeping its
// MAC current after writes.
//
// OpenDatabaseFile takes the database's lock, finishes or rolls back an
// interrupted save, opens the data and index files writable or else
// read-only (read-only whenever this program does not hold the lock),
// rebuilds a missing index, registers a writable database for crash-safe
// saves, checks the database MAC, installs the write hook and reads the
// settings record. With the create flag it makes a new database instead: a
// missing data file never becomes a new database by itself.
#ifndef TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H
#define TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H

#include <string>

#include <wx/string.h>

#include "storage/pass_progress.h"
#include "storage/secure_buffer.h"

class CryptDBDocument;
class DBConfigHeader;
class DBDefinition;
class gxObjectDatabase;
class wxAuiMDIParentFrame;

// Opens the database at path (any extension; ".ehd" and ".ehx" are used)
// for the document, whose key must already be in its definition. A database
// the document held before is unregistered and closed first. Without
// create, the data file must exist. With create, it must not: the pair is
// made as a v2 database whose keys derive from the credential in the
// document's key (a password or key-file bytes of at least 8 bytes), the
// key blob replaces the credential as the document's key, the current key
// and the settings key buffer, the settings record gets the base name and
// the document's field labels, and the database is sealed. A create that
// fails removes only the files it made itself (known by device and inode,
// reached through the database's folder, never followed); a symbolic link,
// named pipe, folder, another user's file or a second name of a file kept
// elsewhere that had a name of the pair stays, and the failure's text goes
// on with "\n" + its path + " " + what it is + ", it was left as it was".
// The database object (also stored in the document's definition), or null
// after reporting why (boxes only with show_errors).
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
// there (gxNotAFileText: "is a folder", "is a named pipe", "is a symbolic
// link to a device", ...); "The database file does not exist" when nothing
// has the name. Nothing is opened, so a named pipe never makes it wait.
std::string DatabaseNotAFileText(const char* path);

// Builds the index file index_path again from the records of the data file
// of db (with the current key) and opens it as index 0. True on success;
// the texts of a failure are shown with show_messages. The rebuild file
// (index_path + kRebuildSuffix) and the index are reached through their
// folder, never followed (folder_entry.h): a leftover rebuild file of the
// user's own is cleared first; anything else at its name (a symbolic link,
// a named pipe, a folder, another user's file) is left as it was and stops
// the rebuild, the failure's text then going on with "\n" + its path + " " +
// what it is + ", it was left as it was". Only the file the build made is
// moved over the index, and only the user's own index file is replaced.
// With a progress, the build tells it as BuildIndexFromData does; a build
// it stopped is false without a message, and ends as a failed build does.
bool RebuildIndexFile(const char* index_path, gxObjectDatabase* db, int show_messages,
                      const PassProgress* progress = nullptr);

// After the grid was filled: when the title index cannot lead to some
// records (a damaged index: its keys out of order, or built by another
// comparison of titles), says so and offers to rebuild the index.
void CheckIndexAfterOpen(CryptDBDocument* document);

// The write hook of a data file: marks the definition's MAC out of date.
void OnDatabaseWritten(void* definition);
// The crash-safe save's change callback: UpdateDatabaseMac of the document.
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

// The creation work of the New Database command: refuses a path whose data
// file exists ("A database with this name already exists ..."), creates the
// document window (titled database_name, status-bar name "New database")
// with its grid, puts the credential (password or key-file bytes) into its
// key, marks it as made here (its unlock method is kUnlockMethodCreated)
// and calls OpenDatabaseFile with the create flag. The new document,
// current and not yet shown, whose key is the new database's key blob; or
// null after the failure was shown (the window is then closed and the
// previous document made current again). path: folder and name, any
// extension.
CryptDBDocument* CreateDatabaseDocument(wxAuiMDIParentFrame* parent, const char* path,
                                        const wxString& database_name,
                                        const SecureBuffer& credential);

#endif  // TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H
