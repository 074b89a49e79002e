/*
 * Builds an inventory of what a PKCS#11 module can see, without logging in. ListSmartCardSlots
 * loads the given module, or the default one when the path is null or empty, and lists the slots
 * that hold a token. For each slot it records the slot and token texts, the flags and any usable
 * PIN limits, then opens a session so that EnumerateSmartCardCerts can describe the certificates
 * and public keys. Failing to read one slot's info, token data or objects leaves those fields
 * unset; only a module or slot-list failure makes the call fail.
 */
#include "securedb/smart_card/smart_card_list.h"

#include <cstring>

#include "securedb/smart_card/smart_card_defaults.h"
#include "securedb/smart_card/smart_card_keys.h"
#include "securedb/smart_card/smart_card_objects.h"
#include "securedb/smart_card/smart_card_session.h"

namespace {

// Paths longer than this are refused before the module is loaded.
constexpr size_t kMaxModulePath = 254;

void ReadIdAndLabel(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    SmartCardCertInfo& info) {
  std::vector<unsigned char> value;
  if (Pkcs11GetAttribute(fn, session, object, CKA_ID, value)) {
    // The ID as lowercase hex, which is later used to match public keys against certificates.
    info.object_id = LowerHexText(value.data(), value.size());
  }
  if (Pkcs11GetAttribute(fn, session, object, CKA_LABEL, value)) {
    info.label = TrimPkcs11Text(value.data(), value.size());
  }
}

}  // namespace

void EnumerateSmartCardCerts(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                             std::vector<SmartCardCertInfo>& certs) {
  // Cleared first, so a null function list gives an empty list.
  certs.clear();
  if (fn == nullptr) return;
  std::vector<CK_OBJECT_HANDLE> objects;
  Pkcs11FindObjects(fn, session, CKO_CERTIFICATE, nullptr, objects);
  for (const CK_OBJECT_HANDLE object : objects) {
    SmartCardCertInfo info;
    ReadIdAndLabel(fn, session, object, info);
    SmartCardX509Ptr cert = ReadCardCertificate(fn, session, object);
    if (cert) {
      // An object whose value does not parse still gets an entry, holding only its ID and label,
      // with has_certificate left unset.
      info.has_certificate = 1;
      DescribeCertificate(cert.get(), info);
    }
    certs.push_back(std::move(info));
  }
  // Marks the end of the certificate entries, so each public key is compared only with
  // certificates and never with keys added after them.
  const size_t cert_count = certs.size();

  Pkcs11FindObjects(fn, session, CKO_PUBLIC_KEY, nullptr, objects);
  for (const CK_OBJECT_HANDLE object : objects) {
    SmartCardCertInfo info;
    ReadIdAndLabel(fn, session, object, info);
    bool listed = false;
    for (size_t i = 0; i < cert_count && !listed; ++i) listed = certs[i].object_id == info.object_id;
    // A key whose ID matches a listed certificate is skipped, because that certificate's entry
    // already describes the key.
    if (listed) continue;
    CK_ULONG key_type = 0;
    // A key whose type cannot be read is still tried as RSA; any other key type gets only its ID
    // and label.
    if (!Pkcs11GetUlong(fn, session, object, CKA_KEY_TYPE, &key_type) || key_type == CKK_RSA) {
      PkeyPtr key = ReadCardRsaPublicKey(fn, session, object);
      DescribeCertKey(key.get(), info);
    }
    certs.push_back(std::move(info));
  }
}

int ListSmartCardSlots(const char* module_path, std::vector<SmartCardSlotInfo>& slots,
                       UString& error) {
  slots.clear();
  error.Clear();
  if (module_path != nullptr && std::strlen(module_path) > kMaxModulePath) {
    error = "Error the smart card provider module path is too long";
    return -1;
  }
  // A null or empty path falls back to the default module path.
  const char* path =
      module_path != nullptr && *module_path != '\0' ? module_path : DefaultSmartCardModulePath();
  SmartCardSession module;
  if (module.Load(path, error) != 0) return -1;
  CK_FUNCTION_LIST* fn = module.functions();

  CK_ULONG count = 0;
  std::vector<CK_SLOT_ID> ids;
  // Two calls: the count, then the IDs of slots that have a token present; the list is then
  // trimmed to the second count.
  if (fn->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK) {
    ids.resize(count);
    if (count > 0 && fn->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) {
      error = "Error listing the smart card readers";
      return -1;
    }
    ids.resize(count);
  } else {
    error = "Error listing the smart card readers";
    return -1;
  }

  for (const CK_SLOT_ID id : ids) {
    SmartCardSlotInfo slot;
    slot.slot_id = id;
    CK_SLOT_INFO slot_info;
    std::memset(&slot_info, 0, sizeof(slot_info));
    if (fn->C_GetSlotInfo(id, &slot_info) == CKR_OK) {
      slot.slot_description =
          TrimPkcs11Text(slot_info.slotDescription, sizeof(slot_info.slotDescription));
    }
    CK_TOKEN_INFO token;
    std::memset(&token, 0, sizeof(token));
    if (fn->C_GetTokenInfo(id, &token) == CKR_OK) {
      slot.token_label = TrimPkcs11Text(token.label, sizeof(token.label));
      slot.token_manufacturer = TrimPkcs11Text(token.manufacturerID, sizeof(token.manufacturerID));
      slot.token_model = TrimPkcs11Text(token.model, sizeof(token.model));
      slot.token_serial = TrimPkcs11Text(token.serialNumber, sizeof(token.serialNumber));
      slot.SetTokenFlags(token.flags);
      // Minimum and maximum PIN lengths are copied only when UsablePinLengths accepts the pair;
      // otherwise they stay at their defaults.
      if (UsablePinLengths(token.ulMinPinLen, token.ulMaxPinLen)) {
        slot.min_pin_len = token.ulMinPinLen;
        slot.max_pin_len = token.ulMaxPinLen;
      }
    }
    if (module.OpenSession(id) == CKR_OK) {
      EnumerateSmartCardCerts(fn, module.session(), slot.certs);
      module.CloseSession();
      // Set only when a session opened, so "no objects" can be told apart from "objects not read".
      slot.objects_read = 1;
    }
    slots.push_back(std::move(slot));
  }
  module.Unload();
  return 0;
}
