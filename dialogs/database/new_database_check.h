// What the Create Database dialog decides, without a window: the path it
// announces, the summary of the ways to unlock, and the validation of its
// inputs into the results the New Database command uses.
//
// Every name the new database takes in the folder is looked at, never
// followed (securedb/saving/files/new_database_names.h): anything there is
// said with what and where it is.
//
// Validation stops at the first problem. Missing or unusable input is a
// message for the dialog's status label; a failure to read a key file or a
// password policy failure is a message for a box. The credential of the new
// database (the master password's UTF-8 bytes, the key file's bytes or 128
// random bytes) is handed out only when the validation succeeds; every
// other copy of it is wiped.
#ifndef TULMORA_DIALOGS_DATABASE_NEW_DATABASE_CHECK_H
#define TULMORA_DIALOGS_DATABASE_NEW_DATABASE_CHECK_H

#include <cstdint>

#include <wx/string.h>

#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_slot_info.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Size of the buffers that receive a public key file.
constexpr std::uint32_t kPublicKeyBufferSize = 65536;
// Bytes of the random credential of a database that only users can open.
constexpr std::uint32_t kRandomCredentialSize = 128;

// The database name trimmed of white space at both ends, and the path
// without extension (folder and trimmed name joined; empty for a name that
// NewDatabaseNameProblem refuses; a dot in the name stays).
wxString TrimmedDatabaseName(const wxString& name);
// Why a name cannot name a database in the chosen folder, for the status
// label; empty when it can. Once trimmed it must not be empty, hold a path
// separator ("/", or "\" which the program's file names also split at) or
// a control character (TAB, line breaks), or be "." or "..".
wxString NewDatabaseNameProblem(const wxString& name);
wxString NewDatabasePath(const wxString& folder, const wxString& name);
// The longest data file name (".ehd" included), in bytes of UTF-8, that a
// database in folder can have: the folder's file names are limited, and the
// files kept beside a database (lock file, journal, swap markers) have
// longer names than its data file.
size_t MaxDatabaseFileNameBytes(const wxString& folder);
// The data file of a path: its extension replaced by ".ehd"; empty for an
// empty path.
wxString NewDatabaseDataFile(const wxString& path);

// The summary items and text of the dialog's ways to unlock.
struct NewDatabaseSummaryInput {
  bool password = false;
  bool key_file = false;
  bool rsa = false;
  wxString rsa_username;
  bool card = false;
  wxString card_text;  // the chosen usable card's text, empty when none
};
wxString NewDatabaseSummary(const NewDatabaseSummaryInput& in);

// The note under the key file field.
wxString NewDatabaseKeyFileNote(bool password_ticked);

// Everything the dialog holds when Create is pressed.
struct NewDatabaseInput {
  NewDatabaseInput() = default;
  NewDatabaseInput(const NewDatabaseInput&) = delete;
  NewDatabaseInput& operator=(const NewDatabaseInput&) = delete;
  // Wipes both password texts.
  ~NewDatabaseInput();

  wxString name;
  wxString folder;
  bool password_box = false;
  bool key_file_box = false;
  bool rsa_box = false;
  bool card_box = false;
  wxString master_password;
  wxString confirmation;
  wxString key_file_path;
  wxString rsa_username;
  wxString rsa_key_path;
  // The picker's choice: card_chosen when a usable row is selected.
  bool card_chosen = false;
  SmartCardSlotInfo card_slot;
  SmartCardCertInfo card_cert;
  wxString card_module_path;
  wxString card_username;
  // Settings: SC_enginePath, SC_engine_ID, the minimum password length rule.
  UString engine_path;
  UString engine_id;
  int min_password_length_rule = 1;
  int min_password_length = 8;
};

// The results of a validation.
struct NewDatabaseResult {
  NewDatabaseResult();
  NewDatabaseResult(const NewDatabaseResult&) = delete;
  NewDatabaseResult& operator=(const NewDatabaseResult&) = delete;
  // Wipes the public key data and the credential.
  ~NewDatabaseResult();
  // Back to the state before any validation (the card context keeps its
  // fields until the next successful card validation).
  void Reset();

  int accepted = 0;
  // The message of the first problem, and whether it goes to a box (else to
  // the status label). Empty after a success.
  wxString message;
  bool message_in_box = false;
  // A journal of the user's lies where the new database's would be (an
  // earlier database's of this name, or one carried in): message then asks
  // whether to set it aside (SetAsideJournal) so that the database can be
  // made.
  wxString stale_journal;
  // The master password entry, and the confirmation, are to be emptied.
  bool clear_master = false;
  bool clear_confirmation = false;

  // The credential of the new database, set only when accepted.
  SecureBuffer credential;

  int use_rsa_key = 0;
  UString rsa_username;
  unsigned char rsa_public_key[kPublicKeyBufferSize];
  std::uint32_t rsa_public_key_length = 0;

  int use_smart_card = 0;
  SmartCardContext card;
  UString card_username;
};

// The question asked when a journal lies at the name the new database's
// journal takes. written_for is the database its header names (empty when
// the header cannot be read):
//   written_for is data_file (that database's files are gone): "A journal
//   of an earlier database named " + data_file + " lies in the folder: " +
//   journal + ". That database's files are not there. The journal may hold
//   changes saved in that database that are found nowhere else: if its
//   files were moved or copied elsewhere without it, answer No, move the
//   journal beside them (named as their .ehd file with ".jnl" added) and
//   open them there. " + the end;
//   another database: "A journal written for the database " + written_for
//   + " lies in the folder: " + journal + ". It may hold changes saved in
//   that database that are found nowhere else: if that database lacks them,
//   answer No, move the journal beside it (named as its .ehd file with
//   ".jnl" added) and open it there. " + the end;
//   none: "A journal lies in the folder: " + journal + ". Its header cannot
//   be read, so it does not say which database it was written for; it may
//   hold changes saved in a database that are found nowhere else. " + the
//   end;
// the end: "A new database of this name cannot be made while the journal
// lies here. Set the journal aside (it is renamed, not deleted) and create
// the database?"
wxString StaleJournalQuestion(const wxString& data_file, const wxString& journal,
                              const wxString& written_for);

// Validates in against the file system and fills out; returns out.accepted
// as a bool. fill_random fills the random credential (RandomBytes when null;
// the tests give a failing one).
using RandomFill = int (*)(void* buffer, int length);
bool ValidateNewDatabase(const NewDatabaseInput& in, NewDatabaseResult& out,
                         RandomFill fill_random = nullptr);

#endif  // TULMORA_DIALOGS_DATABASE_NEW_DATABASE_CHECK_H
