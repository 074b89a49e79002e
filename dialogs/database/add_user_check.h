// What the Add User dialog decides, without a window: the validation of the
// new user's name, ML-KEM-1024 public key and, by the method chosen, RSA
// public key file, smart card in the reader or exported card certificate,
// into the results the Add User command uses. Only public keys are read.
#ifndef TULMORA_DIALOGS_DATABASE_ADD_USER_CHECK_H
#define TULMORA_DIALOGS_DATABASE_ADD_USER_CHECK_H

#include <cstdint>

#include <wx/string.h>

#include "dialogs/database/new_database_check.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_slot_info.h"
#include "storage/ustring.h"

// The methods of the "Add with" choice.
enum AddUserMethod : int {
  kAddUserRsaKey = 0,
  kAddUserSmartCard = 1,
  kAddUserCertFile = 2,
};

struct AddUserInput {
  int method = kAddUserRsaKey;
  wxString username;
  wxString mlkem_key_path;
  wxString rsa_key_path;
  bool card_chosen = false;  // a usable picker row is selected
  SmartCardSlotInfo card_slot;
  SmartCardCertInfo card_cert;
  wxString card_module_path;
  wxString cert_file_path;
  UString engine_path;  // SC_enginePath
  UString engine_id;    // SC_engine_ID
};

struct AddUserResult {
  AddUserResult();
  AddUserResult(const AddUserResult&) = delete;
  AddUserResult& operator=(const AddUserResult&) = delete;
  // Wipes the public key data.
  ~AddUserResult();

  int accepted = 0;
  wxString message;  // the first problem; empty after a success
  bool message_in_box = false;

  UString mlkem_key_file;  // empty: a plain user
  int use_rsa_key = 0;
  UString rsa_username;
  unsigned char rsa_public_key[kPublicKeyBufferSize];
  std::uint32_t rsa_public_key_length = 0;
  int use_exported_cert = 0;
  int use_smart_card = 0;
  SmartCardContext card;
  UString card_username;
};

// Validates in and fills out (accepted, and exactly one of use_rsa_key and
// use_smart_card after a success); returns out.accepted as a bool.
bool ValidateAddUser(const AddUserInput& in, AddUserResult& out);

#endif  // TULMORA_DIALOGS_DATABASE_ADD_USER_CHECK_H
