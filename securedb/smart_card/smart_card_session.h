// One smart card operation's hold on a PKCS#11 module: the loaded library,
// its function list, whether this operation initialised it, and the one
// session it may have open on a slot.
//
// Every smart card operation loads the module, works, and unloads it before
// it returns; the destructor unloads whatever is still held, so an early
// return never leaves a card logged in or the module initialised.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_SESSION_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_SESSION_H

#include <p11-kit/pkcs11.h>

#include "storage/ustring.h"

// The token information an operation goes by.
struct SmartCardTokenState {
  int read = 0;  // 1 when C_GetTokenInfo succeeded; the rest is 0 otherwise
  CK_FLAGS flags = 0;
  CK_ULONG min_pin_len = 0;
  CK_ULONG max_pin_len = 0;
  // Token label, trailing blanks and NULs dropped.
  char label[33] = {};
};

class SmartCardSession {
 public:
  SmartCardSession() = default;
  ~SmartCardSession();
  SmartCardSession(const SmartCardSession&) = delete;
  SmartCardSession& operator=(const SmartCardSession&) = delete;

  // Loads the module at path (dlopen), takes its function list and
  // initialises it with CKF_OS_LOCKING_OK. A module that reports it is
  // already initialised is accepted, but then not finalised by Unload.
  // Returns 0, or -1 with error set to "Error loading the smart card PKCS#11
  // provider module", "Error smart card provider is not a PKCS#11 module" or
  // "Error initializing the smart card PKCS#11 module" (nothing held then).
  int Load(const char* path, UString& error);

  // C_Logout when logged in, C_CloseSession when a session is open,
  // C_Finalize when Load initialised the module, dlclose; clears everything.
  void Unload();

  // Opens a serial session on slot (closing the one that is open); sets the
  // slot. Returns the PKCS#11 result.
  CK_RV OpenSession(CK_SLOT_ID slot);
  // C_Logout when logged in, then C_CloseSession.
  void CloseSession();

  // C_GetTokenInfo of slot (read = 0 when it fails).
  SmartCardTokenState ReadTokenState(CK_SLOT_ID slot) const;

  CK_FUNCTION_LIST* functions() const { return functions_; }
  CK_SESSION_HANDLE session() const { return session_; }
  bool session_open() const { return session_open_ != 0; }
  CK_SLOT_ID slot() const { return slot_; }
  // Marks the session logged in (Unload then logs out).
  void set_logged_in() { logged_in_ = 1; }
  // Replaces the open session by new_session (same slot), closing the old
  // one; used when an operation must start again in a fresh session.
  void ReplaceSession(CK_SESSION_HANDLE new_session);

 private:
  void* module_ = nullptr;
  CK_FUNCTION_LIST* functions_ = nullptr;
  int initialised_ = 0;
  int session_open_ = 0;
  int logged_in_ = 0;
  CK_SESSION_HANDLE session_ = 0;
  CK_SLOT_ID slot_ = 0;
};

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_SESSION_H
