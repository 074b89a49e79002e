/*
 * Builds an alphabet of 62 or 90 characters by joining the classes, and records which class each
 * position belongs to. It then draws each character by rejection sampling and retries whole
 * passwords until every class in use appears at least once.
 */
#include "dialogs/password/password_generator.h"

#include <cstring>

#include "securedb/crypto/crypto_random.h"

const char kPasswordUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kPasswordLower[] = "abcdefghijklmnopqrstuvwxyz";
const char kPasswordDigits[] = "0123456789";
const char kPasswordSymbols[] = "!#$%&()*+,-./:;<=>?@[]^_{|}~";

namespace {

constexpr int kMaxTries = 100;

struct CharClass {
  const char* chars;
  size_t count;
};

}  // namespace

int GeneratePassword(int length, bool with_symbols, UString& out) {
  if (length < kMinPasswordLength || length > kMaxPasswordLength) return -1;

  // The count drops the terminating null: 26, 26, 10 and 28 characters, so the 128-entry arrays
  // below always have room.
  const CharClass classes[] = {
      {kPasswordUpper, sizeof kPasswordUpper - 1},
      {kPasswordLower, sizeof kPasswordLower - 1},
      {kPasswordDigits, sizeof kPasswordDigits - 1},
      {kPasswordSymbols, sizeof kPasswordSymbols - 1},
  };
  const int class_count = with_symbols ? 4 : 3;
  char alphabet[128];
  unsigned char class_of[128];
  unsigned size = 0;
  for (int c = 0; c < class_count; ++c) {
    for (size_t i = 0; i < classes[c].count; ++i) {
      alphabet[size] = classes[c].chars[i];
      class_of[size] = static_cast<unsigned char>(c);
      ++size;
    }
  }
  // Bytes from this bound on would favour the first characters.
  const unsigned bound = 256 - 256 % size;

  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    out.Clear(1);
    bool used[4] = {false, false, false, false};
    for (int pos = 0; pos < length; ++pos) {
      unsigned char byte = 0;
      do {
        // Any result other than 1 counts as a generator failure, and the whole call fails.
        if (RandomBytesEx(&byte, 1, 1) != 1) {
          out.Clear(1);  // a partial password is of no use to anyone
          return -1;
        }
      } while (byte >= bound);
      // Below bound, every index occurs the same number of times, so the modulo picks each
      // character with equal chance.
      const unsigned index = byte % size;
      out.AppendChar(alphabet[index]);
      used[class_of[index]] = true;
      // The random byte is zeroed so it does not linger on the stack.
      byte = 0;
    }
    bool all = true;
    // Only the first class_count entries are checked, so the unused symbols flag does not block a
    // password made without symbols.
    for (int c = 0; c < class_count; ++c) all = all && used[c];
    if (all) return 0;
  }
  return -1;
}
