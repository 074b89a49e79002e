// SmartCardContext::Decrypt: RSA decryption with the card's private key.
#include <cstring>

#include <openssl/crypto.h>

#include "securedb/crypto/crypto_rsa.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_oaep.h"
#include "securedb/smart_card/smart_card_objects.h"
#include "securedb/smart_card/smart_card_pin.h"

namespace {

// The card's output, wiped whatever happens.
struct WorkBuffer {
  // Sized by kDecryptBufferSize; the same type holds both the card's raw output and, on the raw
  // RSA path, the rebuilt encoded message, so both fit the ciphertext lengths the fallback
  // accepts.
  unsigned char bytes[SmartCardContext::kDecryptBufferSize];
  WorkBuffer() { std::memset(bytes, 0, sizeof(bytes)); }
  // Cleansing in the destructor wipes decrypted bytes on every return path, including the early
  // error returns below.
  ~WorkBuffer() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

// A login (C_Login or the per-use login) failed with rv: no PIN is sent
// again in this run; the text tells what the card now reports.
int LoginFailed(SmartCardContext& ctx, const SmartCardSession& session, CK_RV rv) {
  NoteSmartCardPinFailed();
  // The token state is read again after the failure, so the report and the context's token_flags
  // show what the card says now rather than what FindCard saw before the login.
  const SmartCardTokenState token = session.ReadTokenState(session.slot());
  ctx.token_flags = token.flags;
  ctx.token_flags_read = token.read;
  return ReportPinFailure(ctx, rv, token);
}

// Results treated as PIN trouble; they block the raw RSA retry and turn a failed decryption into
// kSmartCardLoginFailed.
bool IsPinResult(CK_RV rv) {
  return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED || rv == CKR_USER_NOT_LOGGED_IN;
}

}  // namespace

int SmartCardContext::Decrypt(const unsigned char* in, size_t in_len, unsigned char* out,
                              size_t out_size, size_t* out_len, int padding) {
  // Zeroed first so a caller that passed out_len sees 0 after any failure below.
  if (out_len != nullptr) *out_len = 0;
  CK_RSA_PKCS_OAEP_PARAMS oaep;
  std::memset(&oaep, 0, sizeof(oaep));
  // SHA-256 with MGF1-SHA256 and an empty label, the same scheme OaepDecodeSha256 decodes in
  // software on the raw RSA path.
  oaep.hashAlg = CKM_SHA256;
  oaep.mgf = CKG_MGF1_SHA256;
  oaep.source = CKZ_DATA_SPECIFIED;
  oaep.pSourceData = nullptr;
  oaep.ulSourceDataLen = 0;
  CK_MECHANISM mechanism;
  std::memset(&mechanism, 0, sizeof(mechanism));
  if (padding == kRsaPkcs1Padding) {
    mechanism.mechanism = CKM_RSA_PKCS;
  } else if (padding == kRsaOaepPadding) {
    mechanism.mechanism = CKM_RSA_PKCS_OAEP;
    // The mechanism points into oaep on this stack frame, which stays alive through both
    // decryption attempts.
    mechanism.pParameter = &oaep;
    mechanism.ulParameterLen = sizeof(oaep);
  } else {
    SetError(kSmartCardError, "Error unsupported smart card RSA padding");
    return -1;
  }
  if (in == nullptr || in_len == 0 || out_len == nullptr) {
    SetError(kSmartCardError, "Private key decrypt failed, the decrypted data is not valid");
    return -1;
  }

  SmartCardCertId cert_id;
  if (!ParseCertId(cert_id_, cert_id)) {
    SetError(kSmartCardError, "Error bad smart card cert ID");
    return -1;
  }
  SmartCardSession session;
  // LoadModule, FindCard and CheckPinPolicy record their own error, so its code is returned as is;
  // the policy check runs before the PIN ever reaches the card.
  if (LoadModule(session) != 0) return error_code_;
  SmartCardTokenState token;
  if (FindCard(session, cert_id, token) != 0) return error_code_;
  if (CheckPinPolicy(*this, token) != kSmartCardOk) return error_code_;

  CK_FUNCTION_LIST* fn = session.functions();
  // An empty PIN passes the decision only for a reader with its own PIN pad,
  // which then asks for the PIN itself.
  CK_UTF8CHAR_PTR pin = pin_length_ > 0 ? reinterpret_cast<CK_UTF8CHAR_PTR>(pin_) : nullptr;
  const CK_ULONG pin_len = pin_length_;
  CK_RV rv = fn->C_Login(session.session(), CKU_USER, pin, pin_len);
  // Only a login made here is recorded on the session; CKR_USER_ALREADY_LOGGED_IN is accepted, but
  // that session is left unmarked.
  if (rv == CKR_OK) {
    session.set_logged_in();
  } else if (rv != CKR_USER_ALREADY_LOGGED_IN) {
    return LoginFailed(*this, session, rv);
  }

  CK_OBJECT_HANDLE key = 0;
  // The private key is looked up only after the login, since PKCS#11 tokens usually hide private
  // objects until the user is logged in.
  if (!Pkcs11FindObject(fn, session.session(), CKO_PRIVATE_KEY, &cert_id, &key)) {
    SetError(kSmartCardError, "Error loading smart card private key");
    return -1;
  }
  bool always_authenticate = false;
  // An unreadable CKA_ALWAYS_AUTHENTICATE counts as false, so no per-use login is tried.
  if (!Pkcs11GetBool(fn, session.session(), key, CKA_ALWAYS_AUTHENTICATE, &always_authenticate)) {
    always_authenticate = false;
  }

  WorkBuffer work;
  CK_ULONG work_len = sizeof(work.bytes);
  // Captured by run and stays CKR_OK unless a per-use login fails; it is checked after each run,
  // so a login failure is reported as a PIN failure, not as a decryption error.
  CK_RV login_rv = CKR_OK;
  // One decryption: init, the per-use login when the key wants it, decrypt.
  auto run = [&](CK_MECHANISM* mech) -> CK_RV {
    // Reset on every run because C_Decrypt overwrites it with the output length.
    work_len = sizeof(work.bytes);
    CK_RV r = fn->C_DecryptInit(session.session(), mech, key);
    // Another operation is still active on this session: a fresh session on the same slot replaces
    // it and the init is tried once more.
    if (r == CKR_OPERATION_ACTIVE) {
      CK_SESSION_HANDLE fresh = 0;
      r = fn->C_OpenSession(session.slot(), CKF_SERIAL_SESSION, nullptr, nullptr, &fresh);
      if (r != CKR_OK) return r;
      session.ReplaceSession(fresh);
      r = fn->C_DecryptInit(session.session(), mech, key);
    }
    if (r != CKR_OK) return r;
    if (always_authenticate) {
      // The context-specific login has to fall between C_DecryptInit and C_Decrypt for a key that
      // asks for it on every use.
      login_rv = fn->C_Login(session.session(), CKU_CONTEXT_SPECIFIC, pin, pin_len);
      if (login_rv != CKR_OK) return login_rv;
    }
    return fn->C_Decrypt(session.session(), const_cast<CK_BYTE_PTR>(in), in_len, work.bytes,
                         &work_len);
  };

  const CK_RV card_rv = run(&mechanism);
  if (login_rv != CKR_OK) {
    return LoginFailed(*this, session, login_rv);
  }
  CK_RV final_rv = card_rv;
  bool raw_tried = false;
  CK_RV raw_rv = CKR_OK;
  // Raw RSA is retried only after an OAEP failure that is not about the PIN, when no PIN failure
  // has been noted in this run, and when the ciphertext fits a WorkBuffer, because its length
  // becomes k for the rebuilt message.
  if (card_rv != CKR_OK && card_rv != CKR_PIN_EXPIRED && !IsPinResult(card_rv) &&
      !SmartCardPinFailed() && padding == kRsaOaepPadding && in_len <= kDecryptBufferSize) {
    CK_MECHANISM raw;
    std::memset(&raw, 0, sizeof(raw));
    raw.mechanism = CKM_RSA_X_509;
    raw_tried = true;
    raw_rv = run(&raw);
    if (login_rv != CKR_OK) {
      return LoginFailed(*this, session, login_rv);
    }
    final_rv = raw_rv;
  }
  // The module is released before the result is examined; the decrypted bytes stay in work.
  session.Unload();

  // A PIN result from C_DecryptInit or C_Decrypt itself also stops the PIN from being sent again.
  if (IsPinResult(final_rv)) {
    NoteSmartCardPinFailed();
    SetError(kSmartCardLoginFailed,
             "Smart card PIN error during the decrypt. The PIN will not be sent again in this run");
    return kSmartCardLoginFailed;
  }
  if (final_rv != CKR_OK) {
    if (raw_tried) {
      SetErrorf(kSmartCardError,
                "Private key decrypt failed, PKCS#11 error 0x%lx (OAEP) and 0x%lx (raw RSA)",
                card_rv, raw_rv);
    } else {
      SetErrorf(kSmartCardError, "Private key decrypt failed, PKCS#11 error 0x%lx", card_rv);
    }
    return -1;
  }
  if (!raw_tried) {
    // Also checks the module's reported length against the buffer itself, before anything is
    // copied to out.
    if (work_len > out_size || work_len > sizeof(work.bytes) || (work_len > 0 && out == nullptr)) {
      SetError(kSmartCardError, "Private key decrypt failed, the decrypted data is not valid");
      return -1;
    }
    if (work_len > 0) std::memcpy(out, work.bytes, work_len);
    *out_len = work_len;
    SetSuccess();
    return 0;
  }
  // Raw RSA gives the encoded message, possibly without its leading zero
  // bytes: put them back to the ciphertext's length k, then decode.
  if (work_len > in_len) {
    SetError(kSmartCardError, "Private key decrypt failed, the decrypted data is not valid");
    return -1;
  }
  // em starts zeroed, so the bytes ahead of the copy are the restored leading zeros: with k = 256
  // and work_len = 255, the data lands at em.bytes + 1 and em.bytes[0] stays 0.
  WorkBuffer em;
  const size_t k = in_len;
  std::memcpy(em.bytes + (k - work_len), work.bytes, work_len);
  size_t msg_len = 0;
  // Decodes the k-byte encoded message into out, limited by out_size, and reports the message
  // length in msg_len.
  if (OaepDecodeSha256(em.bytes, k, out, out_size, &msg_len) != 0) {
    SetError(kSmartCardError, "Private key decrypt failed, the decrypted data is not valid");
    return -1;
  }
  *out_len = msg_len;
  SetSuccess();
  return 0;
}
