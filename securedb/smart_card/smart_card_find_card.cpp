// SmartCardContext::FindCard: which card of which reader holds the key.
#include <cstdio>
#include <string>
#include <vector>

#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_objects.h"

namespace {

// Longest list of cards that a message names.
constexpr size_t kMaxSlotListText = 255;

bool HoldsKey(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, const SmartCardCertId& id) {
  // A card counts as holding the key if it has any of the three object classes with this ID;
  // passing no handle asks only whether one exists.
  return Pkcs11FindObject(fn, session, CKO_PRIVATE_KEY, &id, nullptr) ||
         Pkcs11FindObject(fn, session, CKO_PUBLIC_KEY, &id, nullptr) ||
         Pkcs11FindObject(fn, session, CKO_CERTIFICATE, &id, nullptr);
}

// "1 = 0x1 (Card A), 2 = 0x2 (no label)" for every listed slot, cut at 255
// characters.
std::string SlotListText(const SmartCardSession& session, const std::vector<CK_SLOT_ID>& slots) {
  std::string text;
  for (size_t i = 0; i < slots.size(); ++i) {
    const SmartCardTokenState token = session.ReadTokenState(slots[i]);
    // snprintf cuts an entry longer than 128 bytes, such as one with a long label.
    char entry[128];
    std::snprintf(entry, sizeof(entry), "%s%lu = 0x%lx (%s)", i == 0 ? "" : ", ", slots[i],
                  slots[i], token.label[0] != '\0' ? token.label : "no label");
    text += entry;
    // The cut comes after an entry has been appended, so the last entry may end partway, and slots
    // after it are not read.
    if (text.size() >= kMaxSlotListText) {
      text.resize(kMaxSlotListText);
      break;
    }
  }
  return text;
}

}  // namespace

// Resets the token state, picks the slot asked for, then probes every slot that has a token; on
// success the session is left open on the chosen slot and the context's token flags are filled.
int SmartCardContext::FindCard(SmartCardSession& session, const SmartCardCertId& cert_id,
                               SmartCardTokenState& token) {
  token = SmartCardTokenState();
  token_flags = 0;
  token_flags_read = 0;
  bool want = false;
  CK_SLOT_ID wanted = 0;
  if (slot_chosen) {
    // A slot given on the command line and a different slot inside the cert ID are refused before
    // any card is touched.
    if (cert_id.slot_given && cert_id.slot != slot) {
      SetError(kSmartCardError,
               "Error the smart card slot and the slot in the cert ID are not the same");
      return -1;
    }
    want = true;
    wanted = slot;
  } else if (cert_id.slot_given) {
    want = true;
    wanted = cert_id.slot;
  }

  CK_FUNCTION_LIST* fn = session.functions();
  CK_ULONG count = 0;
  // Two calls: the first gets the count, the second fills the list; CK_TRUE lists only slots that
  // have a token present.
  if (fn == nullptr || fn->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) {
    SetError(kSmartCardError, "Error listing the smart card readers");
    return -1;
  }
  std::vector<CK_SLOT_ID> slots(count);
  if (count > 0 && fn->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
    SetError(kSmartCardError, "Error listing the smart card readers");
    return -1;
  }
  // Trimmed to the count from the second call, which may be smaller than the first.
  slots.resize(count);
  if (slots.empty()) {
    SetError(kSmartCardError, "Error no smart card found in any reader");
    return -1;
  }

  int considered = 0;
  int holders = 0;
  CK_SLOT_ID first_considered = 0;
  CK_SLOT_ID first_holder = 0;
  for (const CK_SLOT_ID id : slots) {
    if (want && id != wanted) continue;
    if (considered++ == 0) first_considered = id;
    // A slot whose session does not open is still counted as considered, but it can never become
    // the holder.
    if (session.OpenSession(id) != CKR_OK) continue;
    if (HoldsKey(fn, session.session(), cert_id)) {
      if (holders++ == 0) first_holder = id;
    }
    // Each probe session is closed, so only the session reopened on the chosen slot remains.
    session.CloseSession();
  }

  CK_SLOT_ID chosen = first_holder;
  // Two or more cards with the ID is an error before any PIN is sent, since the code cannot tell
  // which card is meant.
  if (holders >= 2) {
    SetErrorf(kSmartCardError,
              "Error the smart card cert ID was found on %d cards, the PIN was not sent. Cards in "
              "slots: %s. Remove the other cards or select the slot (--smartcard-slot=N)",
              holders, SlotListText(session, slots).c_str());
    return -1;
  }
  if (holders == 0) {
    if (considered == 0) {
      if (want) {
        SetErrorf(kSmartCardError, "Error no smart card found in slot %lu", wanted);
      } else {
        SetError(kSmartCardError, "Error no smart card found in the selected reader slot");
      }
      return -1;
    }
    if (considered > 1) {
      SetErrorf(kSmartCardError,
                "Error the smart card cert ID was not found on any card and more than one card is "
                "present, the PIN was not sent. Cards in slots: %s. Remove the other cards or "
                "select the slot (--smartcard-slot=N)",
                SlotListText(session, slots).c_str());
      return -1;
    }
    // With no holder and exactly one card considered, that card is used anyway; for example, the
    // only card present lacks the ID, so Decrypt fails at the key lookup after the login.
    chosen = first_considered;
  }

  if (session.OpenSession(chosen) != CKR_OK) {
    SetError(kSmartCardError, "Error opening a smart card session");
    return -1;
  }
  token = session.ReadTokenState(chosen);
  token_flags = token.flags;
  token_flags_read = token.read;
  return 0;
}
