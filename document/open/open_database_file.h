// Opening an existing database into a document, and keeping its MAC
// current after writes.
//
// OpenDatabaseFile takes the database's lock, finishes or rolls back an
// interrupted save, opens the data and index files writable or else
// read-only, registers a writable database for crash-safe saves, checks the
// database MAC and the index against the records, installs the write hook
// and reads the settings record. Creating a new database and rebuilding a
// missing index belong to the database file commands.
#ifndef TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H
#define TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H

#include <wx/string.h>

#include "storage/secure_buffer.h"

class CryptDBDocument;
class DBConfigHeader;
class DBDefinition;
class gxObjectDatabase;
class wxAuiMDIParentFrame;

// Opens the database at path (any extension; ".ehd" and ".ehx" are used)
// for the document, whose key must already be in its definition. The
// database object (also stored in the document's definition), or null
// after reporting why (boxes only with show_errors).
gxObjectDatabase* OpenDatabaseFile(CryptDBDocument* document, const char* path, int show_errors);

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
// The document, or null when the open failed (the window is then closed).
CryptDBDocument* OpenDocumentWindow(wxAuiMDIParentFrame* parent, const char* path,
                                    const SecureBuffer& key, const wxString& open_note);

#endif  // TULMORA_DOCUMENT_OPEN_OPEN_DATABASE_FILE_H
