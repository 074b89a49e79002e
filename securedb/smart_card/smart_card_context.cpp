/*
 * Holds the state of one smart card operation. It keeps fixed-size text fields filled through
 * CopyCut, a PIN and a certificate buffer, and the code and text of the last result. The PIN and
 * the buffer are wiped with OPENSSL_cleanse whenever they are replaced and on destruction. The
 * constructor zeroes every array before the default setters run. LoadModule passes the module path
 * to SmartCardSession::Load and turns its failure into the context's error.
 */
#include "securedb/smart_card/smart_card_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "securedb/smart_card/smart_card_defaults.h"

SmartCardContext::SmartCardContext() {
  std::memset(error_text_, 0, sizeof(error_text_));
  // The PIN and the certificate buffer get no default value, so this zeroing is their only initial
  // fill.
  std::memset(pin_, 0, sizeof(pin_));
  std::memset(cert_id_, 0, sizeof(cert_id_));
  std::memset(engine_id_, 0, sizeof(engine_id_));
  std::memset(engine_path_, 0, sizeof(engine_path_));
  std::memset(module_path_, 0, sizeof(module_path_));
  std::memset(cert_buffer_, 0, sizeof(cert_buffer_));
  SetSuccess();
  SetCertId(DefaultSmartCardCertId());
  SetEngineId(DefaultSmartCardLabel());
  SetEnginePath(DefaultSmartCardModuleName());
  SetModulePath(DefaultSmartCardModulePath());
}

SmartCardContext::~SmartCardContext() {
  ClearPin();
  ClearCertBuffer();
}

void SmartCardContext::CopyCut(char* field, size_t size, const char* text) {
  size_t len = text != nullptr ? std::strlen(text) : 0;
  // Cut to size - 1 so the last byte always stays NUL.
  if (len > size - 1) len = size - 1;
  // memmove rather than memcpy, so a text that overlaps the field is copied correctly.
  if (len > 0) std::memmove(field, text, len);
  // Zero-fills the rest, which also wipes the tail of a longer earlier value.
  std::memset(field + len, 0, size - len);
}

void SmartCardContext::SetError(int code, const char* text) {
  error_code_ = code;
  CopyCut(error_text_, sizeof(error_text_), text);
}

void SmartCardContext::SetErrorf(int code, const char* format, ...) {
  char text[kErrorTextSize];
  va_list args;
  va_start(args, format);
  // vsnprintf already cuts the text to 511 characters, so SetError's own cut changes nothing.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  SetError(code, text);
}

void SmartCardContext::SetSuccess() {
  SetError(kSmartCardOk, "No smart card object errors reported");
}

int SmartCardContext::SetPin(const char* pin, size_t len) {
  // Cleared first, so a refused PIN leaves the field empty instead of keeping the old PIN.
  ClearPin();
  if (len > kPinSize - 1) {
    pin_too_long = 1;
    return 0;
  }
  pin_too_long = 0;
  if (pin != nullptr && len > 0) std::memcpy(pin_, pin, len);
  // A null pin stores length 0 even when len is non-zero.
  pin_length_ = pin != nullptr ? len : 0;
  return 1;
}

void SmartCardContext::ClearPin() {
  OPENSSL_cleanse(pin_, sizeof(pin_));
  pin_length_ = 0;
}

void SmartCardContext::SetCertId(const char* text) { CopyCut(cert_id_, sizeof(cert_id_), text); }

void SmartCardContext::SetEngineId(const char* text) {
  CopyCut(engine_id_, sizeof(engine_id_), text);
}

void SmartCardContext::SetEnginePath(const char* text) {
  CopyCut(engine_path_, sizeof(engine_path_), text);
}

void SmartCardContext::SetModulePath(const char* text) {
  CopyCut(module_path_, sizeof(module_path_), text);
}

void SmartCardContext::ChooseSlot(CK_SLOT_ID id) {
  slot_chosen = 1;
  slot = id;
}

int SmartCardContext::SetCertBuffer(const void* data, size_t len) {
  ClearCertBuffer();
  // More than 8192 bytes returns -1, and the buffer has already been cleared.
  if (len > kCertBufferSize) return -1;
  if (data != nullptr && len > 0) {
    std::memmove(cert_buffer_, data, len);
    cert_length_ = len;
  }
  return 0;
}

void SmartCardContext::ClearCertBuffer() {
  OPENSSL_cleanse(cert_buffer_, sizeof(cert_buffer_));
  cert_length_ = 0;
}

int SmartCardContext::ReadCertFile(const char* path) {
  ClearCertBuffer();
  const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    SetError(kSmartCardError, "Error opening smart card cert file");
    return -1;
  }
  size_t total = 0;
  unsigned char piece[1024];
  int result = 0;
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof(piece));
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(kSmartCardError, "Error opening smart card cert file");
      result = -1;
      break;
    }
    if (n == 0) break;
    // Checked before copying: a file of exactly 8192 bytes fits, and one more byte fails.
    if (total + static_cast<size_t>(n) > kCertBufferSize) {
      SetError(kSmartCardError, "Smart card cert file exceeds max buffer length");
      result = -1;
      break;
    }
    std::memcpy(cert_buffer_ + total, piece, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  close(fd);
  // The stack chunk held certificate bytes, so it is wiped as well.
  OPENSSL_cleanse(piece, sizeof(piece));
  if (result != 0) {
    ClearCertBuffer();
    return -1;
  }
  cert_length_ = total;
  // Success replaces any error left by an earlier step.
  SetSuccess();
  return 0;
}

int SmartCardContext::LoadModule(SmartCardSession& session) {
  UString error;
  // An empty module path falls back to the default module.
  const char* path = module_path_[0] != '\0' ? module_path_ : DefaultSmartCardModulePath();
  if (session.Load(path, error) != 0) {
    SetError(kSmartCardError, error.c_str());
    return -1;
  }
  // On success the context's code and text are left as they were.
  return 0;
}
