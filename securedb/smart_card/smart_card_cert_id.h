// Cert IDs: the text that names which key of a card to use, and slot
// numbers typed by the user.
//
// Cert ID syntax (any other form, and the empty text, is invalid):
//   "pkcs11:" attributes   a PKCS#11 URI (RFC 7512): attributes separated by
//                          ";" up to an optional "?". "id=" gives the object
//                          id, "object=" the label, both percent-decoded
//                          (an id of more than 128 bytes or a label of more
//                          than 127 bytes is invalid); other attributes are
//                          ignored; at least one of id and object is needed.
//                          A URI names no slot.
//   "slot_" n "-" rest     slot n (decimal, or hexadecimal after "0x"), then
//                          rest.
//   n ":" rest             slot n, when the text holds a colon: the text
//                          before the first colon must be a decimal number.
//   rest                   "label_" text: the label (cut to 127 bytes, not
//                          empty); or "id_" hex, or hex: the object id from an
//                          even number (at most 256) of hex digits of either
//                          case. An empty hex part gives an empty id, which
//                          matches any object.
// Percent-decoding takes "%" and two hex digits as one byte and refuses a
// "%" without two hex digits after it.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_CERT_ID_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_CERT_ID_H

#include <cstddef>

#include <p11-kit/pkcs11.h>

#include "storage/ustring.h"

// Longest object id and label a cert ID can give.
constexpr size_t kSmartCardMaxObjectId = 128;
constexpr size_t kSmartCardMaxLabel = 127;

// A parsed cert ID.
struct SmartCardCertId {
  unsigned char id[kSmartCardMaxObjectId];
  size_t id_len = 0;
  // NUL-terminated; label_len bytes (a URI label may hold NUL bytes).
  char label[kSmartCardMaxLabel + 1];
  size_t label_len = 0;
  // 1 when the cert ID names a slot; slot is then its id.
  int slot_given = 0;
  CK_SLOT_ID slot = 0;

  SmartCardCertId();
};

// Parses text (NUL-terminated; null counts as empty) into out, which is
// reset first. Returns 1 for a valid cert ID, 0 for an invalid one.
int ParseCertId(const char* text, SmartCardCertId& out);

// Parses a slot number of 1 to 20 characters: decimal digits, or "0x" /
// "0X" followed by at least one hex digit. A number that does not fit a
// slot id is refused. Returns 1 and sets slot, or 0 (slot unchanged).
int ParseSlotNumber(const char* text, CK_SLOT_ID& slot);

// A slot id as the program shows and stores it: decimal ("%lu") up to 15,
// "0x" and lower-case hexadecimal ("0x%lx") from 16 on. ParseSlotNumber
// reads both forms back.
UString FormatSlotId(CK_SLOT_ID slot);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_CERT_ID_H
