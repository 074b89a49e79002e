#include "securedb/format/current_key.h"

namespace {

int g_last_cell_error = 0;
bool g_ignore_case = false;
int g_encryption_mode = kDefaultCellEncryptionMode;

// Copies from into to, wiping what to held. 1, or 0 when out of memory (to
// is then empty).
int CopyKey(const unsigned char* from, std::uint32_t length, SecureBuffer& to) {
  to.Clear(1);
  if (length == 0) return 1;
  if (to.Load(from, length) != 1) {
    to.Clear(1);
    return 0;
  }
  return 1;
}

}  // namespace

SecureBuffer& CurrentDatabaseKey() {
  // Built on first use and destroyed (wiped) after main returns.
  static SecureBuffer key;
  return key;
}

int SetCurrentDatabaseKey(const unsigned char* key, std::uint32_t length) {
  if (key == nullptr) length = 0;
  SecureBuffer& current = CurrentDatabaseKey();
  if (key != nullptr && key == current.data()) return 1;  // already installed
  return CopyKey(key, length, current);
}

int SetCurrentDatabaseKey(const SecureBuffer& key) {
  return SetCurrentDatabaseKey(key.data(), key.length());
}

int LastCellError() { return g_last_cell_error; }
void SetLastCellError(int code) { g_last_cell_error = code; }

bool CellCompareIgnoresCase() { return g_ignore_case; }
void SetCellCompareIgnoreCase(bool ignore) { g_ignore_case = ignore; }

int CellEncryptionMode() { return g_encryption_mode; }

int SetCellEncryptionMode(int mode) {
  if (mode < 1 || mode > 3) return 0;
  g_encryption_mode = mode;
  return 1;
}

CurrentKeyGuard::CurrentKeyGuard() : saved_ignore_case_(g_ignore_case), saved_(false), ok_(false) {
  const SecureBuffer& current = CurrentDatabaseKey();
  saved_ = CopyKey(current.data(), current.length(), saved_key_) == 1;
  ok_ = saved_;
}

CurrentKeyGuard::CurrentKeyGuard(const SecureBuffer& key, bool ignore_case) : CurrentKeyGuard() {
  // Without a saved copy the previous key could not be put back: the
  // current key is then left alone and ok() reports the failure.
  if (saved_) ok_ = SetCurrentDatabaseKey(key) == 1;
  g_ignore_case = ignore_case;
}

CurrentKeyGuard::~CurrentKeyGuard() {
  if (saved_) CopyKey(saved_key_.data(), saved_key_.length(), CurrentDatabaseKey());
  saved_key_.Clear(1);
  g_ignore_case = saved_ignore_case_;
}

CellCaseModeGuard::CellCaseModeGuard(bool ignore_case) : saved_ignore_case_(g_ignore_case) {
  g_ignore_case = ignore_case;
}

CellCaseModeGuard::~CellCaseModeGuard() { g_ignore_case = saved_ignore_case_; }
