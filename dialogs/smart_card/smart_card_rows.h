// What the smart card picker decides, without a window: the rows it shows
// for a listing of the readers, the signature that tells whether a new
// listing differs, and the card it chooses by itself from remembered hints.
#ifndef TULMORA_DIALOGS_SMART_CARD_SMART_CARD_ROWS_H
#define TULMORA_DIALOGS_SMART_CARD_SMART_CARD_ROWS_H

#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "securedb/smart_card/smart_card_slot_info.h"
#include "storage/ustring.h"

// What the automatic choice and the row marks go by; the picker's owner
// fills it before a rescan.
struct SmartCardUserList {
  struct User {
    UString name;        // UTF-8
    uint32_t key_bits = 0;
  };
  UString wanted_slot;     // slot of the card used the last time, decimal or "0x" hex; may be empty
  UString wanted_cert_id;  // cert ID used the last time; may be empty
  int users_known = 0;     // 1 when the database's card users could be read
  std::vector<User> users; // the database's smart card users and their RSA key sizes
};

// One line of the picker's list.
struct SmartCardRow {
  int slot_index = 0;   // into the slots
  int cert_index = -1;  // into that slot's certificates; -1 for a slot without one
  int usable = 0;       // the row can be chosen
  int matches_user = 1; // the key size fits a card user (1 when no users are known)
  wxString status;      // the Status column
};

// "%lu/%lx/" (slot id, token flags) + label + "/" + serial + ":" + each
// cert ID and "," + ";" for every slot in order. The token flags carry the
// PIN counters, so a change of a card's PIN state changes it too.
UString SmartCardListSignature(const std::vector<SmartCardSlotInfo>& slots);

// The rows for slots: one per certificate of every initialised token, one
// for an initialised token without certificates.
void BuildSmartCardRows(const std::vector<SmartCardSlotInfo>& slots, const SmartCardUserList& hints,
                        std::vector<SmartCardRow>& rows);

// The row to choose without asking, or -1; reason always gets the text that
// explains it.
int ChooseSmartCard(const std::vector<SmartCardSlotInfo>& slots,
                    const std::vector<SmartCardRow>& rows, const SmartCardUserList& hints,
                    wxString& reason);

// A cert ID made comparable with a card's lower-case hex cert ID: the part
// after the first ":" (unless it is a "pkcs11:" URI), without a leading
// "id_", ASCII lower case.
UString NormalizeCertId(const UString& cert_id);

// The list columns of a row: "Card" (token label, else the model), "Slot"
// (FormatSlotId), "Cert ID", "Key" ("RSA 2048", "EC 256", "RSA" or
// "Unknown" without key bits; empty without a certificate), "Status".
wxString SmartCardCardText(const SmartCardSlotInfo& slot);
wxString SmartCardKeyText(const SmartCardCertInfo& cert);
wxString SmartCardColumnText(const std::vector<SmartCardSlotInfo>& slots, const SmartCardRow& row,
                             int column);

#endif  // TULMORA_DIALOGS_SMART_CARD_SMART_CARD_ROWS_H
