// Making a new database for the New Database command: the window's part of
// it. What is made on the disk, and what stops it, is
// securedb/saving/files/new_database.h: every name the new database takes
// is looked at before anything is made, and a create that fails removes
// what it made, and only that. A failure is said in one box, with the cause
// the system gave (the disk is full, ...).
#ifndef TULMORA_DOCUMENT_OPEN_CREATE_DATABASE_FILE_H
#define TULMORA_DOCUMENT_OPEN_CREATE_DATABASE_FILE_H

#include <wx/string.h>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class CryptDBDocument;
class gxObjectDatabase;
class wxAuiMDIParentFrame;

// Makes the database at path (any extension; ".ehd" and ".ehx" are used)
// for the document, whose key holds the credential (a password or key-file
// bytes of at least 8 bytes): MakeNewDatabase (securedb/saving/files/
// new_database.h) with the base name and the document's hooks; the key blob
// becomes the document's key, the current key and the settings key buffer.
// A database the document held before is unregistered and closed first.
// The database object (also stored in the document's definition), or null
// after one box that says why (with show_errors; with failure_text the
// box's text goes there instead, for the caller to show) and with nothing
// left of what the create made. A database whose MAC could not be written
// is still made (a box says so).
gxObjectDatabase* CreateDatabaseFile(CryptDBDocument* document, const char* path,
                                     int show_errors, UString* failure_text = nullptr);

// The creation work of the New Database command: refuses a path at which no
// database can be made (NewDatabaseRefusal, new_database.h), creates the document window
// (titled database_name, status-bar name "New database") with its grid,
// puts the credential (password or key-file bytes) into its key, marks it as
// made here (its unlock method is kUnlockMethodCreated) and calls
// CreateDatabaseFile. The new document, current and not yet shown, whose
// key is the new database's key blob; or null: the window is closed, the
// previous document made current again, and then the failure is shown in
// one box. path: folder and name, any extension.
CryptDBDocument* CreateDatabaseDocument(wxAuiMDIParentFrame* parent, const char* path,
                                        const wxString& database_name,
                                        const SecureBuffer& credential);

#endif  // TULMORA_DOCUMENT_OPEN_CREATE_DATABASE_FILE_H
