/*
 * Window-free logic behind the smart card picker. It turns a slot listing into list rows with
 * usability marks and status texts. It also computes a string signature of the listing, picks a
 * row automatically from the owner's hints, and formats each column's text. Rows refer back to the
 * slots by index, so the same slots vector must be passed to every function that receives rows.
 * ChooseSmartCard tries, in order, the last slot and cert ID, then a unique cert ID, then a single
 * candidate.
 */
#include "dialogs/smart_card/smart_card_rows.h"

#include <cstdio>
#include <cstring>

#include "securedb/smart_card/smart_card_cert_id.h"
#include "storage/stored_text.h"

namespace {

wxString Text(const UString& s) { return DecodeStoredText(s.c_str(), s.length()); }

bool HasCertificate(const SmartCardRow& row) { return row.cert_index >= 0; }

const SmartCardCertInfo& CertOf(const std::vector<SmartCardSlotInfo>& slots,
                                const SmartCardRow& row) {
  return slots[static_cast<size_t>(row.slot_index)].certs[static_cast<size_t>(row.cert_index)];
}

// The first matching flag wins: locked, then final try, then low count, then must be changed.
const wxString SlotStatus(const SmartCardSlotInfo& slot) {
  if (slot.pin_locked) return "PIN locked";
  if (slot.pin_final_try) return "One PIN try left";
  if (slot.pin_count_low) return "Few tries left";
  if (slot.pin_to_be_changed) return "PIN must be changed";
  return "Ready";
}

}  // namespace

// For example, slot 1 with token flags 0, label L, serial S and cert IDs a and b gives
// "1/0/L/S:a,b,;". The 64-byte head is enough for two 64-bit numbers.
UString SmartCardListSignature(const std::vector<SmartCardSlotInfo>& slots) {
  UString sig;
  for (const SmartCardSlotInfo& slot : slots) {
    char head[64];
    std::snprintf(head, sizeof head, "%lu/%lx/", static_cast<unsigned long>(slot.slot_id),
                  static_cast<unsigned long>(slot.token_flags));
    sig << head;
    sig.Append(slot.token_label);
    sig << "/";
    sig.Append(slot.token_serial);
    sig << ":";
    for (const SmartCardCertInfo& cert : slot.certs) {
      sig.Append(cert.object_id);
      sig << ",";
    }
    sig << ";";
  }
  return sig;
}

void BuildSmartCardRows(const std::vector<SmartCardSlotInfo>& slots, const SmartCardUserList& hints,
                        std::vector<SmartCardRow>& rows) {
  rows.clear();
  for (size_t s = 0; s < slots.size(); ++s) {
    const SmartCardSlotInfo& slot = slots[s];
    // An uninitialised token produces no row at all.
    if (!slot.token_initialized) continue;
    const wxString slot_status = SlotStatus(slot);
    for (size_t c = 0; c < slot.certs.size(); ++c) {
      const SmartCardCertInfo& cert = slot.certs[c];
      SmartCardRow row;
      row.slot_index = static_cast<int>(s);
      row.cert_index = static_cast<int>(c);
      // Usable needs an RSA key on an unlocked token. A non-RSA key with unknown size (key_bits 0)
      // is unusable but still shows the slot's status text.
      row.usable = !slot.pin_locked && cert.is_rsa;
      row.matches_user = 1;
      row.status = (!cert.is_rsa && cert.key_bits != 0) ? wxString("Unsupported key (not RSA)")
                                                        : slot_status;
      if (hints.users_known && row.usable) {
        // An unknown key size fits any user. For example, a 4096-bit cert with only 2048-bit users
        // stays usable, but matches_user becomes 0 and its status is replaced.
        bool fits = cert.key_bits == 0;
        for (const SmartCardUserList::User& user : hints.users) {
          if (static_cast<int64_t>(user.key_bits) == cert.key_bits) fits = true;
        }
        if (!fits) {
          row.matches_user = 0;
          row.status = "No user in this database";
        }
      }
      rows.push_back(row);
    }
    // A token without certificates gets one row. ChooseSmartCard never picks it, because it has no
    // certificate.
    if (slot.certs.empty()) {
      SmartCardRow row;
      row.slot_index = static_cast<int>(s);
      row.cert_index = -1;
      row.usable = !slot.pin_locked;
      row.matches_user = 1;
      row.status = slot.pin_locked ? "PIN locked" : "No certificate shown";
      rows.push_back(row);
    }
  }
}

// For example, "x:id_AB12" becomes "id_AB12", then "AB12", then "ab12". A "pkcs11:" URI keeps its
// colon part, and only a lower-case "id_" is stripped.
UString NormalizeCertId(const UString& cert_id) {
  UString out(cert_id);
  const char* text = out.c_str();
  const void* colon = std::memchr(text, ':', out.length());
  if (colon != nullptr && std::strncmp(text, "pkcs11:", 7) != 0) {
    out.Delete(0, static_cast<uint32_t>(static_cast<const char*>(colon) - text) + 1);
  }
  if (out.length() >= 3 && std::memcmp(out.c_str(), "id_", 3) == 0) out.Delete(0, 3);
  UString lower;
  for (uint32_t i = 0; i < out.length(); ++i) {
    char ch = out[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    lower.AppendChar(ch);
  }
  return lower;
}

int ChooseSmartCard(const std::vector<SmartCardSlotInfo>& slots,
                    const std::vector<SmartCardRow>& rows, const SmartCardUserList& hints,
                    wxString& reason) {
  // Candidates are usable rows whose key fits a user and that have a certificate.
  std::vector<int> candidates;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].usable && rows[i].matches_user && HasCertificate(rows[i])) {
      candidates.push_back(static_cast<int>(i));
    }
  }
  // A known but empty user list stops the choice even if candidates exist.
  if (hints.users_known && hints.users.empty()) {
    reason = "This database has no smart card users";
    return -1;
  }
  const UString wanted = NormalizeCertId(hints.wanted_cert_id);

  bool go_to_count = false;
  CK_SLOT_ID wanted_slot = 0;
  // A slot hint without a cert ID skips the cert-ID search and goes straight to counting
  // candidates. A slot and cert ID that match no row, or more than one, fall through to the
  // cert-ID-only search.
  if (!hints.wanted_slot.IsEmpty() && ParseSlotNumber(hints.wanted_slot.c_str(), wanted_slot)) {
    if (wanted.IsEmpty()) {
      go_to_count = true;
    } else {
      std::vector<int> found;
      for (int r : candidates) {
        const SmartCardRow& row = rows[static_cast<size_t>(r)];
        if (slots[static_cast<size_t>(row.slot_index)].slot_id == wanted_slot &&
            NormalizeCertId(CertOf(slots, row).object_id) == wanted) {
          found.push_back(r);
        }
      }
      if (found.size() == 1) {
        reason = "The card used the last time";
        return found[0];
      }
    }
  }

  if (!go_to_count && !wanted.IsEmpty()) {
    std::vector<int> found;
    for (int r : candidates) {
      if (NormalizeCertId(CertOf(slots, rows[static_cast<size_t>(r)]).object_id) == wanted) {
        found.push_back(r);
      }
    }
    if (found.size() == 1) {
      reason = "The only card with cert ID " + Text(hints.wanted_cert_id);
      return found[0];
    }
    // Several cards with the same cert ID ask the user instead of falling back to counting
    // candidates.
    if (found.size() >= 2) {
      reason = wxString::Format("Cert ID %s is on %d cards, choose the card",
                                Text(hints.wanted_cert_id), static_cast<int>(found.size()));
      return -1;
    }
  }

  if (candidates.size() == 1) {
    reason = "The only card that can open this database";
    return candidates[0];
  }
  if (candidates.size() >= 2) {
    reason = "More than one card could open this database, choose the card";
    return -1;
  }
  // Reached when there are no candidates and no cert ID match.
  reason = rows.empty() ? "No smart card found" : "No card can be used, see the status";
  return -1;
}

wxString SmartCardCardText(const SmartCardSlotInfo& slot) {
  return Text(slot.token_label.IsEmpty() ? slot.token_model : slot.token_label);
}

// For example, RSA with 2048 bits gives "RSA 2048", and a non-RSA key with 256 bits gives "EC
// 256".
wxString SmartCardKeyText(const SmartCardCertInfo& cert) {
  if (cert.key_bits != 0) {
    return wxString::Format("%s %d", cert.is_rsa ? "RSA" : "EC", cert.key_bits);
  }
  return cert.is_rsa ? "RSA" : "Unknown";
}

// Column numbers follow the picker's headings: Card, Slot, Cert ID, Key, Status. Any other number
// gives empty text.
wxString SmartCardColumnText(const std::vector<SmartCardSlotInfo>& slots, const SmartCardRow& row,
                             int column) {
  const SmartCardSlotInfo& slot = slots[static_cast<size_t>(row.slot_index)];
  switch (column) {
    case 0:
      return SmartCardCardText(slot);
    case 1:
      return Text(FormatSlotId(slot.slot_id));
    case 2:
      return HasCertificate(row) ? Text(CertOf(slots, row).object_id) : wxString();
    case 3:
      return HasCertificate(row) ? SmartCardKeyText(CertOf(slots, row)) : wxString();
    case 4:
      return row.status;
    default:
      return wxString();
  }
}
