// Random passwords from the program's cryptographic random number
// generator.
#ifndef TULMORA_DIALOGS_PASSWORD_PASSWORD_GENERATOR_H
#define TULMORA_DIALOGS_PASSWORD_PASSWORD_GENERATOR_H

#include "storage/ustring.h"

// The generator's alphabet is these classes joined in this order: 62
// characters without symbols, 90 with them. The symbols hold no space,
// quotation mark, apostrophe, backslash or grave accent.
extern const char kPasswordUpper[];    // "A".."Z"
extern const char kPasswordLower[];    // "a".."z"
extern const char kPasswordDigits[];   // "0".."9"
extern const char kPasswordSymbols[];  // "!#$%&()*+,-./:;<=>?@[]^_{|}~"

constexpr int kMinPasswordLength = 8;
constexpr int kMaxPasswordLength = 256;

// Makes a password of exactly length characters (8 to 256) that holds at
// least one character of every class in use. Each character comes from one
// byte of the private generator; bytes at or above 256 - 256 % alphabet
// size are drawn again, so every character is equally likely. Up to 100
// tries; each empties out (wiping its buffer) first. Returns 0, or -1 for a
// length out of range (out untouched), a failing generator, or 100 tries
// without every class (out then holds the last try; after a generator
// failure it is wiped and empty).
int GeneratePassword(int length, bool with_symbols, UString& out);

#endif  // TULMORA_DIALOGS_PASSWORD_PASSWORD_GENERATOR_H
