// Listing the readers' cards and the keys on them, for the smart card
// picker. Never logs in and never sends a PIN.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_LIST_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_LIST_H

#include <vector>

#include <p11-kit/pkcs11.h>

#include "securedb/smart_card/smart_card_slot_info.h"
#include "storage/ustring.h"

// Lists the slots that hold a token, in the module's order, each with its
// slot and token information and, read in a session without login, the
// token's public keys (EnumerateSmartCardCerts). module_path may be null or
// empty (the default module). slots and error are emptied first. Returns 0,
// or -1 with an empty list and error set to "Error the smart card provider
// module path is too long" (more than 254 bytes), one of the module loading
// texts, or "Error listing the smart card readers". A slot whose token
// information or session cannot be had is still listed, with what could not
// be read left empty or 0.
int ListSmartCardSlots(const char* module_path, std::vector<SmartCardSlotInfo>& slots,
                       UString& error);

// The public keys of a token, read in an open session: up to 64 certificate
// objects (with the certificate's names, expiry and key when it parses),
// then up to 64 public key objects whose object id no listed certificate
// has (described when the key is RSA or its type cannot be read). certs is
// emptied first.
void EnumerateSmartCardCerts(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session,
                             std::vector<SmartCardCertInfo>& certs);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_LIST_H
