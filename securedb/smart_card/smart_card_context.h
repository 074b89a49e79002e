// SmartCardContext: one smart card operation, filled by its caller (the
// unlock, new-database and add-user dialogs, the users area), and the RSA
// operations done with a card reached through a PKCS#11 module.
//
// Every operation is self-contained: it loads the module, finds the card
// that holds the key named by the cert ID, works, and finalises and unloads
// the module before it returns. No card state survives between operations
// except the process-wide "a card login failed in this run" latch
// (smart_card_pin.h), after which no PIN is sent again.
//
// Text fields have fixed sizes; a longer value is silently cut to the size
// minus one. The result of the last operation is kept in the context: its
// code (0, -1 or a PIN code below) and its text (at most 511 characters).
//
// OAEP here is RSA-OAEP with SHA-256 as the hash and MGF1-SHA-256, empty
// label.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_CONTEXT_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_CONTEXT_H

#include <cstddef>

#include <p11-kit/pkcs11.h>

#include "securedb/smart_card/smart_card_cert_id.h"
#include "securedb/smart_card/smart_card_session.h"

// Result codes of smart card operations.
constexpr int kSmartCardOk = 0;
constexpr int kSmartCardError = -1;
constexpr int kSmartCardPinIncorrect = -2;     // the card said the PIN is wrong
constexpr int kSmartCardPinLocked = -3;        // PIN locked; nothing sent
constexpr int kSmartCardPinFinalTry = -4;      // one try left; not sent
constexpr int kSmartCardPinCountLow = -5;      // low on tries; not sent
constexpr int kSmartCardPinNotSent = -6;       // PIN empty, too long, bad byte or length
constexpr int kSmartCardPinFailedBefore = -7;  // a login failed earlier in this run
constexpr int kSmartCardLoginFailed = -8;      // other login or PIN failure

class SmartCardContext {
 public:
  static constexpr size_t kErrorTextSize = 512;
  static constexpr size_t kPinSize = 32;
  static constexpr size_t kCertIdSize = 256;
  static constexpr size_t kEngineIdSize = 32;
  static constexpr size_t kEnginePathSize = 255;
  static constexpr size_t kModulePathSize = 255;
  static constexpr size_t kCertBufferSize = 8192;
  // Size of the card's decryption output buffer.
  static constexpr size_t kDecryptBufferSize = 1024;

  // Error text "No smart card object errors reported", empty PIN, cert ID
  // "01", engine id "pkcs11", engine path and module path
  // DefaultSmartCardModulePath(), empty certificate buffer, no slot chosen.
  SmartCardContext();
  // Wipes the PIN and the certificate buffer.
  ~SmartCardContext();
  SmartCardContext(const SmartCardContext&) = delete;
  SmartCardContext& operator=(const SmartCardContext&) = delete;

  // Set by the caller.
  // The entered PIN did not fit the PIN field; it was then not stored.
  int pin_too_long = 0;
  // Non-zero when the caller names the slot to use (the card chosen in the
  // picker); slot is then its id.
  int slot_chosen = 0;
  CK_SLOT_ID slot = 0;
  // The user confirmed sending the PIN although the card reports low PIN
  // tries / one try left.
  int send_on_low_tries = 0;
  int send_on_final_try = 0;

  // Flags of the last token information read, and 1 when they were read.
  CK_FLAGS token_flags = 0;
  int token_flags_read = 0;

  // Result of the last operation.
  int error_code() const { return error_code_; }
  const char* error_text() const { return error_text_; }
  // Sets the code and the text (cut to 511 characters).
  void SetError(int code, const char* text);
  // As SetError with a printf format.
  void SetErrorf(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Code 0 and the initial text "No smart card object errors reported"
  // (after an operation succeeded).
  void SetSuccess();

  // Stores the PIN (its bytes; PINs are UTF-8). A PIN of more than 31 bytes
  // is not stored: the PIN is emptied and pin_too_long set; returns 0. Else
  // clears pin_too_long and returns 1.
  int SetPin(const char* pin, size_t len);
  // Zeroes the PIN field.
  void ClearPin();
  const char* pin() const { return pin_; }
  size_t pin_length() const { return pin_length_; }

  void SetCertId(const char* text);
  const char* cert_id() const { return cert_id_; }
  void SetEngineId(const char* text);
  const char* engine_id() const { return engine_id_; }
  void SetEnginePath(const char* text);
  const char* engine_path() const { return engine_path_; }
  // An empty module path means DefaultSmartCardModulePath().
  void SetModulePath(const char* text);
  const char* module_path() const { return module_path_; }
  // slot_chosen = 1, slot = id.
  void ChooseSlot(CK_SLOT_ID id);

  // The certificate buffer (a certificate file, PEM text once the users
  // area has converted it).
  const unsigned char* cert_buffer() const { return cert_buffer_; }
  size_t cert_length() const { return cert_length_; }
  // Replaces the buffer's content: 0, or -1 when len exceeds 8192 bytes
  // (the buffer is then emptied).
  int SetCertBuffer(const void* data, size_t len);
  // Zeroes the buffer; length 0.
  void ClearCertBuffer();

  // Reads a certificate file into the buffer (1 KiB at a time). 0, or -1
  // with "Error opening smart card cert file" or "Smart card cert file
  // exceeds max buffer length" (buffer empty then).
  int ReadCertFile(const char* path);

  // Encrypts with the card's public key (public key object, else the
  // certificate's key); no PIN, no login. padding: 1 PKCS#1 v1.5, 4 OAEP.
  // 0, or -1 with the error text.
  int Encrypt(const unsigned char* data, size_t data_len, unsigned char* out, size_t out_size,
              size_t* out_len, int padding);
  // The same with the public key of the certificate in the buffer (PEM).
  int EncryptWithCertFile(const unsigned char* data, size_t data_len, unsigned char* out,
                          size_t out_size, size_t* out_len, int padding);
  // Decrypts with the card's private key after the PIN decision and a
  // login. padding 1 or 4; for OAEP a card whose own OAEP mechanism fails is
  // tried with raw RSA and the decoding is done here. 0, or -1 / a negative
  // PIN code with the error text.
  int Decrypt(const unsigned char* in, size_t in_len, unsigned char* out, size_t out_size,
              size_t* out_len, int padding);

  // Steps of the operations above.
  // Loads the module at module_path into session; -1 with its text.
  int LoadModule(SmartCardSession& session);
  // Finds the card that holds the key of cert_id (considering only the
  // chosen slot, else the cert ID's slot, else every slot), opens a session
  // on it and reads its token information into token (and token_flags).
  // 0, or -1 with the error text.
  int FindCard(SmartCardSession& session, const SmartCardCertId& cert_id,
               SmartCardTokenState& token);

 private:
  static void CopyCut(char* field, size_t size, const char* text);

  int error_code_ = 0;
  char error_text_[kErrorTextSize];
  char pin_[kPinSize];
  size_t pin_length_ = 0;
  char cert_id_[kCertIdSize];
  char engine_id_[kEngineIdSize];
  char engine_path_[kEnginePathSize];
  char module_path_[kModulePathSize];
  unsigned char cert_buffer_[kCertBufferSize];
  size_t cert_length_ = 0;
};

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_CONTEXT_H
