// A PKCS#11 module for tests: it forwards every call to a real module
// (SoftHSM2) and changes what a test asks for, to produce card states that
// the real module cannot: a PIN on its final try or locked, a reader with a
// PIN pad, a mechanism the card refuses, login and decryption failures.
//
// Configuration, read from the environment at every call (unset = off;
// numbers in hex unless noted):
//   TULMORA_FAKE_P11_TARGET        path of the real module (required)
//   TULMORA_FAKE_P11_SET_FLAGS     token flags added to C_GetTokenInfo
//   TULMORA_FAKE_P11_MIN_PIN       ulMinPinLen reported (decimal)
//   TULMORA_FAKE_P11_MAX_PIN       ulMaxPinLen reported (decimal)
//   TULMORA_FAKE_P11_PINPAD_PIN    the token reports a PIN pad; C_Login
//                                  without a PIN logs in with this PIN
//   TULMORA_FAKE_P11_LOGIN_RV      C_Login returns this without forwarding
//   TULMORA_FAKE_P11_REFUSE_MECH   C_DecryptInit with this mechanism returns
//                                  CKR_MECHANISM_INVALID
//   TULMORA_FAKE_P11_ACCEPT_MECH   C_DecryptInit with this mechanism returns
//                                  CKR_OK without forwarding (a card that
//                                  takes the mechanism; set DECRYPT_RV too)
//   TULMORA_FAKE_P11_BUSY_MECH     C_DecryptInit with this mechanism returns
//                                  CKR_OPERATION_ACTIVE in the session it
//                                  is first asked in
//   TULMORA_FAKE_P11_DECRYPT_RV    C_Decrypt returns this without forwarding
//   TULMORA_FAKE_P11_INIT_RV       C_Initialize returns this; for
//                                  CKR_CRYPTOKI_ALREADY_INITIALIZED the real
//                                  module is initialised first
//   TULMORA_FAKE_P11_ONLY_INITIALIZED  "1": C_GetSlotList leaves out slots
//                                  whose token is not initialised
//   TULMORA_FAKE_P11_LOG           file to which a line is appended for
//                                  C_Initialize, C_Finalize, C_Login and
//                                  C_DecryptInit
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace {

void* g_target = nullptr;
CK_FUNCTION_LIST* g_real = nullptr;
CK_FUNCTION_LIST g_list;
// The real module was initialised by us and not finalised by our caller.
bool g_real_initialised_by_us = false;

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

bool EnvHex(const char* name, CK_ULONG* value) {
  const char* v = Env(name);
  if (v == nullptr) return false;
  *value = std::strtoul(v, nullptr, 16);
  return true;
}

bool EnvDec(const char* name, CK_ULONG* value) {
  const char* v = Env(name);
  if (v == nullptr) return false;
  *value = std::strtoul(v, nullptr, 10);
  return true;
}

void Log(const char* format, unsigned long a = 0, unsigned long b = 0) {
  const char* path = Env("TULMORA_FAKE_P11_LOG");
  if (path == nullptr) return;
  FILE* f = std::fopen(path, "ae");
  if (f == nullptr) return;
  std::fprintf(f, format, a, b);
  std::fputc('\n', f);
  std::fclose(f);
}

CK_RV Fake_C_Initialize(CK_VOID_PTR args) {
  Log("C_Initialize");
  CK_ULONG rv = 0;
  if (EnvHex("TULMORA_FAKE_P11_INIT_RV", &rv)) {
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED && g_real->C_Initialize(args) == CKR_OK) {
      g_real_initialised_by_us = true;
    }
    return rv;
  }
  return g_real->C_Initialize(args);
}

CK_RV Fake_C_Finalize(CK_VOID_PTR reserved) {
  Log("C_Finalize");
  g_real_initialised_by_us = false;
  return g_real->C_Finalize(reserved);
}

CK_RV Fake_C_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  const char* only = Env("TULMORA_FAKE_P11_ONLY_INITIALIZED");
  if (only == nullptr || std::strcmp(only, "1") != 0) {
    return g_real->C_GetSlotList(token_present, list, count);
  }
  CK_ULONG n = 0;
  CK_RV rv = g_real->C_GetSlotList(token_present, nullptr, &n);
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> all(n + 1);
  rv = g_real->C_GetSlotList(token_present, all.data(), &n);
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> kept;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_TOKEN_INFO info;
    if (g_real->C_GetTokenInfo(all[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED)) {
      kept.push_back(all[i]);
    }
  }
  if (list == nullptr) {
    *count = kept.size();
    return CKR_OK;
  }
  if (*count < kept.size()) {
    *count = kept.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < kept.size(); ++i) list[i] = kept[i];
  *count = kept.size();
  return CKR_OK;
}

CK_RV Fake_C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  const CK_RV rv = g_real->C_GetTokenInfo(slot, info);
  if (rv != CKR_OK) return rv;
  CK_ULONG v = 0;
  if (EnvHex("TULMORA_FAKE_P11_SET_FLAGS", &v)) info->flags |= v;
  if (Env("TULMORA_FAKE_P11_PINPAD_PIN") != nullptr) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
  if (EnvDec("TULMORA_FAKE_P11_MIN_PIN", &v)) info->ulMinPinLen = v;
  if (EnvDec("TULMORA_FAKE_P11_MAX_PIN", &v)) info->ulMaxPinLen = v;
  return CKR_OK;
}

CK_RV Fake_C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                   CK_ULONG pin_len) {
  if (pin == nullptr) {
    Log("C_Login user=%lu pin=none", user);
  } else {
    Log("C_Login user=%lu pin=%lu bytes", user, pin_len);
  }
  CK_ULONG rv = 0;
  if (EnvHex("TULMORA_FAKE_P11_LOGIN_RV", &rv)) return rv;
  const char* pinpad = Env("TULMORA_FAKE_P11_PINPAD_PIN");
  if (pin == nullptr && pinpad != nullptr) {
    return g_real->C_Login(session, user,
                           reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pinpad)),
                           std::strlen(pinpad));
  }
  return g_real->C_Login(session, user, pin, pin_len);
}

CK_RV Fake_C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         CK_OBJECT_HANDLE key) {
  Log("C_DecryptInit mechanism=0x%lx", mechanism != nullptr ? mechanism->mechanism : 0);
  CK_ULONG chosen = 0;
  if (mechanism != nullptr && EnvHex("TULMORA_FAKE_P11_REFUSE_MECH", &chosen) &&
      mechanism->mechanism == chosen) {
    return CKR_MECHANISM_INVALID;
  }
  if (mechanism != nullptr && EnvHex("TULMORA_FAKE_P11_ACCEPT_MECH", &chosen) &&
      mechanism->mechanism == chosen) {
    return CKR_OK;
  }
  if (mechanism != nullptr && EnvHex("TULMORA_FAKE_P11_BUSY_MECH", &chosen) &&
      mechanism->mechanism == chosen) {
    // Busy in the session it is first asked in (an operation left running
    // there); a fresh session is free.
    static CK_SESSION_HANDLE busy_session = CK_INVALID_HANDLE;
    if (busy_session == CK_INVALID_HANDLE) busy_session = session;
    if (session == busy_session) return CKR_OPERATION_ACTIVE;
  }
  return g_real->C_DecryptInit(session, mechanism, key);
}

CK_RV Fake_C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG in_len, CK_BYTE_PTR out,
                     CK_ULONG_PTR out_len) {
  CK_ULONG rv = 0;
  if (EnvHex("TULMORA_FAKE_P11_DECRYPT_RV", &rv)) return rv;
  return g_real->C_Decrypt(session, in, in_len, out, out_len);
}

bool LoadTarget() {
  if (g_real != nullptr) return true;
  const char* path = Env("TULMORA_FAKE_P11_TARGET");
  if (path == nullptr) return false;
  g_target = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (g_target == nullptr) return false;
  void* symbol = dlsym(g_target, "C_GetFunctionList");
  CK_C_GetFunctionList get_list = nullptr;
  std::memcpy(&get_list, &symbol, sizeof(get_list));
  if (get_list == nullptr || get_list(&g_real) != CKR_OK || g_real == nullptr) {
    g_real = nullptr;
    dlclose(g_target);
    g_target = nullptr;
    return false;
  }
  g_list = *g_real;
  g_list.C_Initialize = Fake_C_Initialize;
  g_list.C_Finalize = Fake_C_Finalize;
  g_list.C_GetSlotList = Fake_C_GetSlotList;
  g_list.C_GetTokenInfo = Fake_C_GetTokenInfo;
  g_list.C_Login = Fake_C_Login;
  g_list.C_DecryptInit = Fake_C_DecryptInit;
  g_list.C_Decrypt = Fake_C_Decrypt;
  return true;
}

// Unloading this module: finalise what the caller left initialised (it was
// told the module was already initialised) and let the real module go.
__attribute__((destructor)) void UnloadTarget() {
  if (g_real != nullptr && g_real_initialised_by_us) g_real->C_Finalize(nullptr);
  if (g_target != nullptr) dlclose(g_target);
  g_target = nullptr;
  g_real = nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  if (!LoadTarget()) return CKR_GENERAL_ERROR;
  *list = &g_list;
  return CKR_OK;
}
