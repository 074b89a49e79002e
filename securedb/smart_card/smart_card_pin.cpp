/*
 * Decides whether a PIN may go to a card, and turns a failed login into a code and a user text,
 * with a latch that lasts the whole run. CheckPinPolicy tests the latch, then the token flags,
 * then the PIN held in the context. The first test that refuses sets the code and text in ctx and
 * returns. ReportPinFailure writes the text for a login result and appends the
 * SmartCardPinTriesNote for the token, read again after the login. No function here lowers the
 * latch.
 */
#include "securedb/smart_card/smart_card_pin.h"

#include "securedb/smart_card/smart_card_slot_info.h"

namespace {

// The process-wide latch. Everything runs on the GUI thread.
int g_pin_failed = 0;

}  // namespace

int SmartCardPinFailed() { return g_pin_failed; }

void NoteSmartCardPinFailed() { g_pin_failed = 1; }

int CheckPinPolicy(SmartCardContext& ctx, const SmartCardTokenState& token) {
  // Unread token information counts as no flags, so the lock, tries and PIN-pad tests cannot fire.
  const CK_FLAGS flags = token.read ? token.flags : 0;
  // The latch comes first, so after one failed login no later PIN is sent whatever the card
  // reports.
  if (SmartCardPinFailed()) {
    ctx.SetError(kSmartCardPinFailedBefore,
                 "Smart card PIN not sent, a card login already failed in this run. Check the PIN "
                 "and the PIN tries left before running again");
    return kSmartCardPinFailedBefore;
  }
  if (flags & CKF_USER_PIN_LOCKED) {
    ctx.SetError(kSmartCardPinLocked,
                 "Smart card PIN is locked, the PIN was not sent. The card must be unlocked by its "
                 "issuer (for a CAC, a DEERS/RAPIDS or local registration office)");
    return kSmartCardPinLocked;
  }
  // Final try is tested before count low, so a card reporting both gets kSmartCardPinFinalTry.
  // Each override flag lifts only its own refusal.
  if ((flags & CKF_USER_PIN_FINAL_TRY) && !ctx.send_on_final_try) {
    ctx.SetError(kSmartCardPinFinalTry,
                 "Smart card PIN not sent, the card reports ONE PIN try is left and a wrong PIN "
                 "will lock it. Override only if you are sure of the PIN");
    return kSmartCardPinFinalTry;
  }
  if ((flags & CKF_USER_PIN_COUNT_LOW) && !ctx.send_on_low_tries) {
    ctx.SetError(kSmartCardPinCountLow,
                 "Smart card PIN not sent, the card reports it is low on PIN tries (a wrong PIN "
                 "was entered before). Override only if you are sure of the PIN");
    return kSmartCardPinCountLow;
  }
  if (ctx.pin_too_long) {
    ctx.SetError(kSmartCardPinNotSent, "Smart card PIN not sent, the PIN is too long");
    return kSmartCardPinNotSent;
  }
  const size_t len = ctx.pin_length();
  if (len == 0) {
    // With a PIN pad, an empty PIN is accepted: the code becomes kSmartCardOk and the context's
    // current text is passed back in.
    if (flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
      ctx.SetError(kSmartCardOk, ctx.error_text());
      return kSmartCardOk;
    }
    ctx.SetError(kSmartCardPinNotSent, "Smart card PIN not sent, the PIN is empty");
    return kSmartCardPinNotSent;
  }
  // Refuses bytes below 0x20 and DEL. Bytes from 0x80 up pass, so UTF-8 PINs get through.
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(ctx.pin()[i]);
    if (c < 0x20 || c == 0x7F) {
      ctx.SetError(kSmartCardPinNotSent,
                   "Smart card PIN not sent, the PIN has a control character such as a tab or "
                   "carriage return");
      return kSmartCardPinNotSent;
    }
  }
  // Limits apply only when the token was read and UsablePinLengths accepts them. For min 4 and max
  // 8, PINs of 3 or 9 bytes are refused; a token reporting max 0 is not checked.
  if (token.read && UsablePinLengths(token.min_pin_len, token.max_pin_len) &&
      (len < token.min_pin_len || len > token.max_pin_len)) {
    ctx.SetErrorf(kSmartCardPinNotSent, "Smart card PIN not sent, the card PIN must be %lu to %lu characters",
                  token.min_pin_len, token.max_pin_len);
    return kSmartCardPinNotSent;
  }
  ctx.SetError(kSmartCardOk, ctx.error_text());
  return kSmartCardOk;
}

// The note names the most serious flag set, tested in the order locked, final try, count low.
const char* SmartCardPinTriesNote(const SmartCardTokenState& token) {
  if (!token.read) return "The card did not report its PIN tries";
  if (token.flags & CKF_USER_PIN_LOCKED) return "The card reports the PIN is locked";
  if (token.flags & CKF_USER_PIN_FINAL_TRY) return "The card reports one PIN try is left";
  if (token.flags & CKF_USER_PIN_COUNT_LOW) return "The card reports it is low on PIN tries";
  return "The card does not report low PIN tries (some modules, such as ActivClient, may not "
         "report them)";
}

// The texts say the PIN will not be sent again, but this function does not raise the latch;
// NoteSmartCardPinFailed does that.
int ReportPinFailure(SmartCardContext& ctx, CK_RV rv, const SmartCardTokenState& token) {
  if (rv == CKR_PIN_INCORRECT) {
    ctx.SetErrorf(kSmartCardPinIncorrect,
                  "Smart card PIN is incorrect, ONE PIN try was used. %s. The PIN will not be sent "
                  "again in this run, check the PIN tries left before trying again",
                  SmartCardPinTriesNote(token));
    return kSmartCardPinIncorrect;
  }
  if (rv == CKR_PIN_LOCKED) {
    ctx.SetError(kSmartCardPinLocked, "Smart card PIN is locked. The card must be unlocked by its issuer");
    return kSmartCardPinLocked;
  }
  // Any other result is shown as a hexadecimal PKCS#11 code.
  ctx.SetErrorf(kSmartCardLoginFailed,
                "Smart card login failed, PKCS#11 error 0x%lx. %s. The PIN will not be sent again in "
                "this run",
                rv, SmartCardPinTriesNote(token));
  return kSmartCardLoginFailed;
}
