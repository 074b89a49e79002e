// How strong a password looks: an entropy estimate from the character
// classes used and the length, discounted for repeats and ascending runs.
#ifndef TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_ESTIMATE_H
#define TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_ESTIMATE_H

#include <wx/string.h>

// Rates text, taken as UTF-16 code units (a character outside the Basic
// Multilingual Plane counts as its two surrogates; wxString holds UTF-32
// here, so the units are made explicitly):
//   pool  = 10 (a digit) + 26 (an ASCII upper-case letter) + 26 (an ASCII
//           lower-case letter) + 33 (any other unit)
//   L     = n - ascending steps / 2 - repeats / 2 (integer divisions), where
//           a repeat is a unit equal to the one before it and an ascending
//           step one that is exactly one above it
//   bits  = ln(pool) * L / ln(2), 0 for the empty text
// label gets "" for the empty text, "Too short" under 8 units, else "Weak"
// (bits < 40), "Fair" (< 60), "Good" (< 80) or "Strong". Returns the gauge
// percentage: bits * 100 / 90 truncated, clamped to 0..100.
int EstimatePasswordStrength(const wxString& text, wxString& label);

// The estimate's figures, for callers and tests that need more than the
// percentage.
struct PasswordStrengthFigures {
  size_t units = 0;           // UTF-16 code units
  int pool = 0;
  long effective_length = 0;  // L
  double bits = 0;
};
PasswordStrengthFigures MeasurePasswordStrength(const wxString& text);

#endif  // TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_ESTIMATE_H
