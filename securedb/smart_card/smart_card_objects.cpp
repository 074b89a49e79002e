/*
 * Wraps the PKCS#11 object search and attribute reads used by the smart card code. Both finders go
 * through FindObjects, which builds a template of the class plus the optional id and label, then
 * runs one C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal cycle into a caller array. The
 * attribute readers call C_GetAttributeValue directly. Variable-length values take a size query
 * followed by a fetch; CK_BBOOL and CK_ULONG values take one call that must report exactly their
 * size.
 */
#include "securedb/smart_card/smart_card_objects.h"

#include <cstring>

namespace {

// Size of the largest attribute value read from a card: far above any
// certificate or modulus, and a guard against a module reporting nonsense.
constexpr CK_ULONG kMaxAttributeSize = 1024 * 1024;

size_t FindObjects(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                   const SmartCardCertId* cert_id, CK_OBJECT_HANDLE* out, size_t max) {
  if (fn == nullptr || max == 0) return 0;
  // Three slots fit the class, the id and the label, the most the template can hold.
  CK_ATTRIBUTE search[3];
  CK_ULONG count = 0;
  search[count].type = CKA_CLASS;
  search[count].pValue = &cls;
  search[count].ulValueLen = sizeof(cls);
  ++count;
  if (cert_id != nullptr && cert_id->id_len > 0) {
    search[count].type = CKA_ID;
    search[count].pValue = const_cast<unsigned char*>(cert_id->id);
    search[count].ulValueLen = cert_id->id_len;
    ++count;
  }
  if (cert_id != nullptr && cert_id->label_len > 0) {
    search[count].type = CKA_LABEL;
    search[count].pValue = const_cast<char*>(cert_id->label);
    search[count].ulValueLen = cert_id->label_len;
    ++count;
  }
  // A failed init returns before C_FindObjectsFinal, since no search is active.
  if (fn->C_FindObjectsInit(session, search, count) != CKR_OK) return 0;
  CK_ULONG found = 0;
  size_t total = 0;
  // Some modules hand out fewer handles per call than asked for.
  while (total < max) {
    found = 0;
    if (fn->C_FindObjects(session, out + total, max - total, &found) != CKR_OK || found == 0) break;
    total += found;
  }
  // Ending the search after every successful init lets the same session start the next search.
  fn->C_FindObjectsFinal(session);
  return total;
}

}  // namespace

int Pkcs11FindObject(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                     const SmartCardCertId* cert_id, CK_OBJECT_HANDLE* object) {
  CK_OBJECT_HANDLE handle = 0;
  // Only one handle is asked for, so with several matches the first one the module returns is
  // used.
  if (FindObjects(fn, session, cls, cert_id, &handle, 1) != 1) return 0;
  if (object != nullptr) *object = handle;
  return 1;
}

size_t Pkcs11FindObjects(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                         const SmartCardCertId* cert_id, std::vector<CK_OBJECT_HANDLE>& objects,
                         size_t max) {
  // Pre-filling max zeros gives FindObjects room to write. The resize trims the vector to the
  // count, which is empty when max is 0.
  objects.assign(max, 0);
  const size_t n = FindObjects(fn, session, cls, cert_id, objects.data(), max);
  objects.resize(n);
  return n;
}

bool Pkcs11GetAttribute(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& value) {
  value.clear();
  if (fn == nullptr) return false;
  CK_ATTRIBUTE attr = {type, nullptr, 0};
  if (fn->C_GetAttributeValue(session, object, &attr, 1) != CKR_OK) return false;
  // CK_UNAVAILABLE_INFORMATION marks an attribute the module will not give, such as a sensitive
  // one. Sizes over the 1 MiB cap are also refused before any allocation.
  if (attr.ulValueLen == CK_UNAVAILABLE_INFORMATION || attr.ulValueLen > kMaxAttributeSize) {
    return false;
  }
  // A zero-length attribute is a success with an empty value.
  if (attr.ulValueLen == 0) return true;
  value.resize(attr.ulValueLen);
  attr.pValue = value.data();
  // A second length larger than the buffer means the value changed between the calls, so it is
  // rejected. A smaller length is trimmed to at the end.
  if (fn->C_GetAttributeValue(session, object, &attr, 1) != CKR_OK ||
      attr.ulValueLen > value.size()) {
    value.clear();
    return false;
  }
  value.resize(attr.ulValueLen);
  return true;
}

bool Pkcs11GetBool(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, bool* value) {
  if (fn == nullptr) return false;
  CK_BBOOL b = CK_FALSE;
  CK_ATTRIBUTE attr = {type, &b, sizeof(b)};
  // A reported length other than sizeof(CK_BBOOL) is a failure; *value is left as it was.
  if (fn->C_GetAttributeValue(session, object, &attr, 1) != CKR_OK || attr.ulValueLen != sizeof(b)) {
    return false;
  }
  if (value != nullptr) *value = b != CK_FALSE;
  return true;
}

bool Pkcs11GetUlong(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type, CK_ULONG* value) {
  if (fn == nullptr) return false;
  CK_ULONG v = 0;
  CK_ATTRIBUTE attr = {type, &v, sizeof(v)};
  // As with the boolean, the length must match exactly, and *value is left as it was on failure.
  if (fn->C_GetAttributeValue(session, object, &attr, 1) != CKR_OK || attr.ulValueLen != sizeof(v)) {
    return false;
  }
  if (value != nullptr) *value = v;
  return true;
}
