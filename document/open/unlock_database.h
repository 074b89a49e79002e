// Unlocking a database with a credential: the work behind the unlock
// dialog's OK button.
//
// The dialog gathers what the user entered into an UnlockRequest (secrets
// as UTF-8 bytes in wiped memory) and calls TryUnlockDatabase, which
//   1. resolves the database path (".ehd") and refuses a missing file, an
//      already open one (the same file: device and inode) and, in FIPS mode,
//      a v1 database;
//   2. finishes or rolls back an interrupted save under the database's
//      lock, before any credential is tried, so that keys are never derived
//      from files that the recovery would then replace;
//   3. asks the self-destruct rules whether the database may be tried (a
//      count of failed opens that another program holds locked is said in
//      the status label, never waited for);
//   4. tries the chosen credential: a password, a key file, an RSA private
//      key or a smart card (the last two optionally with an ML-KEM-1024 key
//      for a hybrid user);
//   5. counts a failure of the credential itself against the self-destruct
//      limit, or, on success, restores the self-destruct settings, installs
//      the key blob as the process-wide current key and as the settings key
//      buffer, logs the "open" access event, warns about an old format and
//      remembers the unlock in the recent-files list.
//
// Message boxes (ProgramMessage and the self-destruct, access log and smart
// card boxes) are shown from here, parented to request.parent; texts for the
// dialog's status label come back in the outcome, together with the secret
// entries the dialog must now empty.
//
// GUI thread only.
#ifndef TULMORA_DOCUMENT_OPEN_UNLOCK_DATABASE_H
#define TULMORA_DOCUMENT_OPEN_UNLOCK_DATABASE_H

#include <cstdint>

#include <wx/string.h>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class wxWindow;

// The unlock methods, as the dialog's method radio box numbers them.
inline constexpr std::int32_t kUnlockPassword = 0;
inline constexpr std::int32_t kUnlockKeyFile = 1;
inline constexpr std::int32_t kUnlockRsaKey = 2;
inline constexpr std::int32_t kUnlockSmartCard = 3;

// The method's name in the recent-files list and the access log
// ("password", "key-file", "rsa-key", "smartcard"); "" for another value.
const char* UnlockMethodName(std::int32_t method);

// An ML-KEM-1024 private key file and its passphrase (empty path: none).
struct UnlockMlKemKey {
  wxString path;
  SecureBuffer passphrase;  // UTF-8 bytes
};

// What the dialog read from its controls for one press of OK.
struct UnlockRequest {
  wxWindow* parent = nullptr;  // parent of the message boxes (may be null)
  wxString database_text;      // the database combo box text, as typed
  std::int32_t method = kUnlockPassword;

  // Password page.
  SecureBuffer password;  // UTF-8 bytes of the password entry

  // Key file page.
  wxString key_file;

  // Private key page.
  wxString rsa_key_file;
  wxString rsa_user;
  SecureBuffer rsa_passphrase;  // UTF-8 bytes; may be empty
  UnlockMlKemKey rsa_mlkem;

  // Smart card page: the picker's choice.
  bool card_chosen = false;       // a usable card row is chosen
  unsigned long card_slot = 0;    // its slot id
  wxString card_cert_id;          // the chosen certificate's id; empty when the card shows none
  wxString card_text;             // SelectedCardText of the picker
  SecureBuffer pin;               // UTF-8 bytes of the PIN entry
  // Under "Advanced".
  wxString card_user;
  wxString advanced_cert_id;
  wxString card_module;
  UnlockMlKemKey card_mlkem;
};

// What became of the attempt.
struct UnlockOutcome {
  bool accepted = false;    // the database may be opened; the dialog ends with OK
  UString database_path;    // the resolved ".ehd" path (UTF-8), once known
  wxString status;          // text for the status label; empty: leave it cleared
  wxString unlock_note;     // "Unlocked with ..." on success

  // Secret entries the dialog must empty now (without change events).
  bool wipe_all_secrets = false;       // UnlockDialog::WipeSecrets
  bool clear_password = false;
  bool clear_rsa_passphrase = false;
  bool clear_rsa_mlkem_passphrase = false;
  bool clear_card_mlkem_passphrase = false;
  bool clear_pin = false;
  // A smart card login failed in this attempt: disable the PIN entry and
  // refresh the PIN label as a change of the card choice does.
  bool card_login_failed = false;
};

// The unlock. The request's secrets are wiped before it returns.
UnlockOutcome TryUnlockDatabase(UnlockRequest& request);

// The data path a database text names: trimmed at both ends, its
// extension replaced by ".ehd", no link followed. Empty for a blank text.
UString ChosenDatabasePath(const wxString& database_text);

// The resolved data path of a database text: trimmed at both ends, its
// extension replaced by ".ehd", and a symbolic link of the user's own
// there followed to the database's real file (FollowDatabaseName,
// chosen_database_name.h). Empty for a blank text.
UString ResolveDatabasePath(const wxString& database_text);

// True when an open document's data file is the same file (device and
// inode) as data_path.
bool IsDatabaseFileOpen(const char* data_path);

#endif  // TULMORA_DOCUMENT_OPEN_UNLOCK_DATABASE_H
