#include "dialogs/password/password_strength_estimate.h"

#include <gtest/gtest.h>

#include "storage/secret_string.h"
#include "storage/stored_text.h"
#include "tests/support/secret_scan.h"

namespace {

struct StrengthCase {
  const wchar_t* text;  // UTF-32 here, as wxString holds it
  int percent;
  const char* label;
  int units;  // UTF-16 code units
};

// Each row's figures worked out by hand: pool from the classes used,
// L = n - ascending / 2 - repeats / 2, bits = log2(pool) * L.
const StrengthCase kCases[] = {
    {L"", 0, "", 0},
    {L"a", 5, "Too short", 1},                   // 4.70 bits
    {L"aB3$xZ9", 51, "Too short", 7},            // 95 pool, 45.99 bits: gauge still shows them
    {L"aB3$xZ9!", 58, "Fair", 8},                // 52.56
    {L"aaaaaaaa", 26, "Weak", 8},                // 7 repeats, L = 5, 23.50
    {L"abcdefgh", 26, "Weak", 8},                // 7 ascending steps, L = 5
    {L"aabbccdd", 26, "Weak", 8},                // 4 repeats, 3 steps: L = 8 - 1 - 2
    {L"abbxqzmw", 41, "Weak", 8},                // 1 step and 1 repeat, each halved alone: L = 8
    {L"aB3$xZ9!qW7@mK2#pL5&", 100, "Strong", 20},  // 131.40 bits, clamped
    // The label boundaries, just under and just over.
    {L"135792468024", 44, "Weak", 12},           // 39.86
    {L"1357924680246", 47, "Fair", 13},          // 43.19
    {L"qzmwkxvj", 41, "Weak", 8},                // 37.60
    {L"qzmwkxvjp", 47, "Fair", 9},               // 42.30
    {L"135792468024681357", 66, "Fair", 18},     // 59.79
    {L"1357924680246813579", 70, "Good", 19},    // 63.12
    {L"135792468024681357924680", 88, "Good", 24},     // 79.73
    {L"1357924680246813579246802", 92, "Strong", 25},  // 83.05
    // The gauge fills at 90 bits.
    {L"135792468024681357924680246", 99, "Strong", 27},   // 89.69
    {L"1357924680246813579246802468", 100, "Strong", 28}, // 93.01
    {L"QzmwkxvjpT", 63, "Fair", 10},             // pool 52
    {L"QzmwkxvjpTr5", 79, "Good", 12},           // pool 62
    // Letters outside ASCII are "other" (33), not letters.
    {L"\u00e4\u00f6\u00fc\u00df\u00e7\u00f1\u00e9\u00e5", 44, "Fair", 8},  // 40.36
    {L"abcdefg\u00e9", 32, "Weak", 8},           // pool 59, 6 steps: L = 5
    // Eight precomposed e-acute: 7 repeats; the same decomposed into e and a
    // combining mark is 16 units without repeats.
    {L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 28, "Weak", 8},  // 25.22
    {L"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 100, "Strong", 16},  // 94.12
    // Characters outside the BMP count as two surrogates each: four emoji
    // are 8 units (not "Too short"), and U+1F600 U+1F601 are not an
    // ascending step in UTF-16.
    {L"\U0001F600\U0001F600\U0001F600\U0001F600", 44, "Fair", 8},
    {L"\U0001F600\U0001F601\U0001F602\U0001F603", 44, "Fair", 8},
};

TEST(EstimatePasswordStrengthTest, TableOfCases) {
  for (const StrengthCase& c : kCases) {
    const wxString text(c.text);
    SCOPED_TRACE(text.utf8_string());
    wxString label = "stale";
    EXPECT_EQ(EstimatePasswordStrength(text, label), c.percent);
    EXPECT_EQ(label.utf8_string(), c.label);
    EXPECT_EQ(MeasurePasswordStrength(text).units, static_cast<size_t>(c.units));
  }
}

TEST(EstimatePasswordStrengthTest, FiguresOfTheWorkedExamples) {
  // Eight identical lower-case letters: pool 26, 7 repeats, L = 5.
  PasswordStrengthFigures f = MeasurePasswordStrength("aaaaaaaa");
  EXPECT_EQ(f.pool, 26);
  EXPECT_EQ(f.effective_length, 5);
  EXPECT_NEAR(f.bits, 23.502, 0.001);
  // All four classes: pool 95.
  f = MeasurePasswordStrength("aB3$xZ9");
  EXPECT_EQ(f.pool, 95);
  EXPECT_NEAR(f.bits, 45.989, 0.001);
  // Space and control characters are "other".
  EXPECT_EQ(MeasurePasswordStrength(" ").pool, 33);
  EXPECT_EQ(MeasurePasswordStrength("\t").pool, 33);
  EXPECT_EQ(MeasurePasswordStrength("").bits, 0.0);
}

// The meter runs on every keystroke of a password: it keeps no copy of it.
TEST(EstimatePasswordStrengthTest, RatingAPasswordFreesNoCopyOfIt) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t secret = set.Add("", 36);
  wxString password = DecodeStoredText(set.Text(secret), set.Length(secret));
  secretmem::FreedSecretCount freed(set);
  freed.Start();
  wxString label;
  const int percent = EstimatePasswordStrength(password, label);
  const PasswordStrengthFigures figures = MeasurePasswordStrength(password);
  freed.Stop();
  EXPECT_EQ(freed.count(), 0u);
  EXPECT_EQ(figures.units, set.Length(secret));
  EXPECT_GT(percent, 0);
  WipeWxString(password);
}

}  // namespace
