// When the PIN may be sent to a card, what a failed login means, and the
// process-wide latch that stops every later PIN once a card login failed.
//
// A refusal by the PIN decision costs no PIN try. Codes -4 (final try) and
// -5 (low tries) let the caller ask the user and try again with the
// context's matching send-on flag set.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_PIN_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_PIN_H

#include <p11-kit/pkcs11.h>

#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_session.h"

// 1 once a card login failed in this run (a failed login, or a PIN error
// during a decryption); never cleared while the program runs.
int SmartCardPinFailed();
// Raises the latch.
void NoteSmartCardPinFailed();

// The PIN decision, in this order (the token tests only when token.read):
// a login failed in this run (-7); PIN locked (-3); final try without
// send_on_final_try (-4); count low without send_on_low_tries (-5); PIN too
// long (-6); empty PIN with a PIN pad (0, no PIN is sent); empty PIN (-6); a
// byte below 0x20 or 0x7F (-6); a length outside the token's limits (-6).
// Stores the code and, for a refusal, the text in ctx; returns the code.
int CheckPinPolicy(SmartCardContext& ctx, const SmartCardTokenState& token);

// After a login (C_Login or a context-specific login) returned rv: code -2
// for CKR_PIN_INCORRECT, -3 for CKR_PIN_LOCKED, else -8, with the text that
// includes the tries note of token (the token information read again after
// the login). Stores code and text in ctx; returns the code.
int ReportPinFailure(SmartCardContext& ctx, CK_RV rv, const SmartCardTokenState& token);

// The tries note of a failure text.
const char* SmartCardPinTriesNote(const SmartCardTokenState& token);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_PIN_H
