// The contrast ratio of two colours as the web's accessibility guidelines
// define it (relative luminance of sRGB colours): 1 for the same colour, 21
// for black on white; text needs at least 4.5.
#ifndef TULMORA_TESTS_SUPPORT_COLOUR_CONTRAST_H
#define TULMORA_TESTS_SUPPORT_COLOUR_CONTRAST_H

#include <cmath>
#include <utility>

#include <wx/colour.h>

namespace uitest {

inline double Luminance(const wxColour& c) {
  auto channel = [](unsigned char v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
}

inline double Contrast(const wxColour& a, const wxColour& b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

}  // namespace uitest

#endif  // TULMORA_TESTS_SUPPORT_COLOUR_CONTRAST_H
