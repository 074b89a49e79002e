/*
 * Holds one PKCS#11 module for the length of an operation. Load opens the library, takes its
 * function list and initialises it. OpenSession, ReplaceSession and CloseSession manage the single
 * session handle. Unload, also run by the destructor, closes the session (logging out first after
 * set_logged_in), finalises only when Load's own C_Initialize succeeded, and closes the library.
 * The flags initialised_, session_open_ and logged_in_ record what must be undone, so Unload can
 * run at any point and more than once.
 */
#include "securedb/smart_card/smart_card_session.h"

#include <dlfcn.h>

#include <cstring>

#include "securedb/smart_card/smart_card_slot_info.h"

SmartCardSession::~SmartCardSession() { Unload(); }

int SmartCardSession::Load(const char* path, UString& error) {
  // Loading again first releases any module already held.
  Unload();
  if (path == nullptr || *path == '\0') {
    error = "Error loading the smart card PKCS#11 provider module";
    return -1;
  }
  // RTLD_NOW resolves every symbol now, so a broken module fails here rather than mid-operation.
  // RTLD_LOCAL keeps its symbols out of the global namespace.
  module_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    error = "Error loading the smart card PKCS#11 provider module";
    return -1;
  }
  void* symbol = dlsym(module_, "C_GetFunctionList");
  CK_C_GetFunctionList get_list = nullptr;
  static_assert(sizeof(get_list) == sizeof(symbol), "function and data pointers differ");
  // dlsym returns a data pointer, so the bytes are copied into the function pointer type. The
  // static_assert guarantees the sizes match.
  std::memcpy(&get_list, &symbol, sizeof(get_list));
  CK_FUNCTION_LIST* list = nullptr;
  // functions_ is still null here, so this Unload only closes the library.
  if (get_list == nullptr || get_list(&list) != CKR_OK || list == nullptr) {
    Unload();
    error = "Error smart card provider is not a PKCS#11 module";
    return -1;
  }
  functions_ = list;
  CK_C_INITIALIZE_ARGS args;
  std::memset(&args, 0, sizeof(args));
  // The mutex callbacks stay null from the memset, and CKF_OS_LOCKING_OK lets the module use the
  // native locks.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = functions_->C_Initialize(&args);
  if (rv == CKR_OK) {
    initialised_ = 1;
  } else if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    Unload();
    error = "Error initializing the smart card PKCS#11 module";
    return -1;
  }
  return 0;
}

void SmartCardSession::Unload() {
  if (functions_ != nullptr) {
    CloseSession();
    if (initialised_) functions_->C_Finalize(nullptr);
  }
  if (module_ != nullptr) dlclose(module_);
  module_ = nullptr;
  functions_ = nullptr;
  initialised_ = 0;
  session_open_ = 0;
  logged_in_ = 0;
  session_ = 0;
  slot_ = 0;
}

CK_RV SmartCardSession::OpenSession(CK_SLOT_ID slot) {
  if (functions_ == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Any previous session is closed, and logged out first if it was logged in.
  CloseSession();
  CK_SESSION_HANDLE handle = 0;
  const CK_RV rv = functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
  // On failure no session is open and slot_ keeps its old value.
  if (rv != CKR_OK) return rv;
  session_ = handle;
  session_open_ = 1;
  slot_ = slot;
  return CKR_OK;
}

void SmartCardSession::CloseSession() {
  // With nothing open, only the logged-in mark is cleared.
  if (functions_ == nullptr || !session_open_) {
    logged_in_ = 0;
    return;
  }
  if (logged_in_) functions_->C_Logout(session_);
  functions_->C_CloseSession(session_);
  session_open_ = 0;
  logged_in_ = 0;
  session_ = 0;
}

void SmartCardSession::ReplaceSession(CK_SESSION_HANDLE new_session) {
  if (functions_ == nullptr) return;
  // The login belongs to the token, not to one session: closing the old
  // session leaves the new one logged in, so no logout here.
  if (session_open_) functions_->C_CloseSession(session_);
  // slot_ and logged_in_ are kept, so Unload still logs out through the new handle.
  session_ = new_session;
  session_open_ = 1;
}

SmartCardTokenState SmartCardSession::ReadTokenState(CK_SLOT_ID slot) const {
  SmartCardTokenState state;
  if (functions_ == nullptr) return state;
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof(info));
  // On failure the default state is returned, with read 0 and every field zero.
  if (functions_->C_GetTokenInfo(slot, &info) != CKR_OK) return state;
  state.read = 1;
  state.flags = info.flags;
  state.min_pin_len = info.ulMinPinLen;
  state.max_pin_len = info.ulMaxPinLen;
  // The token label is a fixed 32-byte field. Trailing blanks and NULs are cut before the
  // terminating NUL is added, which the 33-byte state label has room for.
  size_t len = sizeof(info.label);
  while (len > 0 && (info.label[len - 1] == ' ' || info.label[len - 1] == '\0')) --len;
  std::memcpy(state.label, info.label, len);
  state.label[len] = '\0';
  return state;
}
