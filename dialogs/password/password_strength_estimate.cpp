/*
 * Rates a text with a simple entropy estimate. MeasurePasswordStrength counts character classes,
 * repeats and ascending steps over UTF-16 units, and EstimatePasswordStrength turns the resulting
 * bits into a label and a gauge percentage.
 */
#include "dialogs/password/password_strength_estimate.h"

#include <cmath>

PasswordStrengthFigures MeasurePasswordStrength(const wxString& text) {
  // One pass over the UTF-16 units, made as they are needed: the text is
  // often a password, and no copy of it is kept.
  bool digit = false, upper = false, lower = false, other = false;
  long repeats = 0, ascending = 0;
  size_t count = 0;
  unsigned previous = 0;
  const auto take = [&](unsigned u) {
    if (u >= '0' && u <= '9') {
      digit = true;
    } else if (u >= 'A' && u <= 'Z') {
      upper = true;
    } else if (u >= 'a' && u <= 'z') {
      lower = true;
    } else {
      other = true;
    }
    if (count > 0) {
      if (u == previous) ++repeats;
      if (u == previous + 1) ++ascending;
    }
    previous = u;
    ++count;
  };
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const unsigned cp = static_cast<unsigned>((*it).GetValue());
    // A code point above the BMP is split into its two surrogates, so it counts as two units. For
    // example, U+1F600 gives v = 0xF600 and units 0xD83D and 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      const unsigned v = cp - 0x10000;
      take(0xD800 + (v >> 10));
      take(0xDC00 + (v & 0x3FF));
    } else {
      take(cp);
    }
  }
  PasswordStrengthFigures f;
  f.units = count;
  f.pool = (digit ? 10 : 0) + (upper ? 26 : 0) + (lower ? 26 : 0) + (other ? 33 : 0);
  // Example: "abcdefgh" has 7 ascending steps and no repeats, so L = 8 - 3 - 0 = 5 and bits = 5 *
  // log2(26), about 23.5.
  f.effective_length = static_cast<long>(count) - ascending / 2 - repeats / 2;
  f.bits = f.pool > 0 ? std::log(static_cast<double>(f.pool)) *
                            static_cast<double>(f.effective_length) / std::log(2.0)
                      : 0.0;
  return f;
}

int EstimatePasswordStrength(const wxString& text, wxString& label) {
  const PasswordStrengthFigures f = MeasurePasswordStrength(text);
  if (f.units == 0) {
    label = wxString();
  } else if (f.units < 8) {
    label = "Too short";
  } else if (f.bits < 40) {
    label = "Weak";
  } else if (f.bits < 60) {
    label = "Fair";
  } else if (f.bits < 80) {
    label = "Good";
  } else {
    label = "Strong";
  }
  // 90 bits or more fill the gauge; 23.5 bits give 26.
  const double percent = std::trunc(f.bits * 100.0 / 90.0);
  if (!(percent > 0)) return 0;  // also NaN
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}
