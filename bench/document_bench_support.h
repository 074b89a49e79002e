// What the benchmarks of open documents share: one wx application for the
// whole benchmark program, a fixed key blob, and record texts of a given
// length.
#pragma once

#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/format/key_blob.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace benchsupport {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Starts wx and the cryptography once for every benchmark of the program;
// false without a display.
inline bool StartGui() {
  static int state = 0;  // 0 not tried, 1 running, -1 failed
  if (state != 0) return state == 1;
  state = -1;
  if (std::getenv("DISPLAY") == nullptr) return false;
  if (wxTheApp == nullptr) {
    wxApp::SetInstance(new BenchApp);
    int argc = 1;
    char name[] = "tulmora_bench";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) return false;
    wxTheApp->CallOnInit();
  }
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) != 1) return false;
  state = 1;
  return true;
}

// A key blob from fixed bytes: master byte i = first + step * i, id byte
// i = id_first + i. Each benchmark keeps its own so its saved databases open.
inline SecureBuffer FixedKey(int first, int step, int id_first) {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(first + step * i);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(id_first + i);
  SecureBuffer key;
  BuildKeyBlob(master, id, key);
  return key;
}

// prefix, n and a space, filled with letters to length bytes.
inline std::string Text(const char* prefix, long n, size_t length) {
  std::string s = prefix + std::to_string(n) + " ";
  while (s.size() < length) s += static_cast<char>('a' + (s.size() * 7 + n) % 26);
  return s.substr(0, length);
}

}  // namespace benchsupport
