// Making the files of a new database: what New Database does on the disk,
// without a window.
//
// Every name the database takes is looked at first (new_database_names.h);
// anything in the way stops the create before anything is made. Then, under
// the database's lock: the pair (data file and index, owner-only), a random
// static area, the v2 header whose keys derive from the credential, the
// settings record, the database MAC. A step that fails after something was
// made removes what the create made, and only that.
#ifndef TULMORA_SECUREDB_SAVING_FILES_NEW_DATABASE_H
#define TULMORA_SECUREDB_SAVING_FILES_NEW_DATABASE_H

#include "securedb/format/db_definition.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/ustring.h"

// Who hears of the new database's writes and saves.
struct NewDatabaseHooks {
  // The data file's write hook, given the definition (it marks the MAC
  // out of date; writing the MAC clears the mark).
  gxDatabaseChangeCallback on_write = nullptr;
  // The crash-safe save's change callback and its argument
  // (RegisterOpenDatabase).
  DatabaseSaveCallback on_save = nullptr;
  void* save_context = nullptr;
};

// The text of a refusal because the user's own file has the data file's
// name.
inline constexpr char kNewDatabaseExists[] =
    "A database with this name already exists \nCannot use an existing datbase name";

// Why no database can be made at data_path (the data file's path), in the
// words of a box; empty when one can: kNewDatabaseExists,
// NewDatabaseNames::TakenText for anything else in the way, the folder's
// text when the folder cannot be opened.
UString NewDatabaseRefusal(const char* data_path);

// Makes the database at path (any extension; the definition's data and
// index extensions are used) and sets the definition's file names. The
// definition's key holds the credential (a password or key-file bytes); it
// is replaced by the key blob derived from it, which also becomes the
// current key. The settings record gets name (UTF-8) as its check text and
// document name, and the definition's field labels (the default labels for
// empty ones). Returns the database object, registered for crash-safe saves
// and set into the definition; sealed unless seal_failure was set to
// "Error sealing the new database\n" + the reason (the database is made
// all the same). Null, with nothing of it left and the current key not the
// new key blob, with failure replaced by the text of one box:
//   "Error creating the database\nThe password or key is too short" (under
//   8 bytes; nothing looked at);
//   NewDatabaseRefusal's text;
//   "Error creating the database\n" + the lock's text;
//   "Error creating the database\n" + the pair's open text (with "\n" +
//   path + " " + what is there + ", it was left as it was" when an entry
//   put at a name since the look stopped it);
//   "Error initializing static data area\n" + reason, "Error creating the
//   database\n" + reason;
// each reason ending in the cause the system gave (": the disk is full").
gxObjectDatabase* MakeNewDatabase(DBDefinition& d, const char* path, const char* name,
                                  const NewDatabaseHooks& hooks, UString& failure,
                                  UString& seal_failure);

#endif  // TULMORA_SECUREDB_SAVING_FILES_NEW_DATABASE_H
