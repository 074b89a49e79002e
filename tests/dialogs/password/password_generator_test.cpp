#include "dialogs/password/password_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "tests/securedb/crypto_test_helpers.h"

namespace {

class GeneratePasswordTest : public crypto_test::CryptoTest {};

std::string Alphabet(bool symbols) {
  std::string a = std::string(kPasswordUpper) + kPasswordLower + kPasswordDigits;
  if (symbols) a += kPasswordSymbols;
  return a;
}

TEST_F(GeneratePasswordTest, TheAlphabetIsAsDocumented) {
  EXPECT_EQ(Alphabet(false).size(), 62u);
  EXPECT_EQ(Alphabet(true).size(), 90u);
  EXPECT_STREQ(kPasswordSymbols, "!#$%&()*+,-./:;<=>?@[]^_{|}~");
  for (const char bad : std::string(" \"'\\`")) {
    EXPECT_EQ(std::strchr(kPasswordSymbols, bad), nullptr) << bad;
  }
}

TEST_F(GeneratePasswordTest, LengthsOutOfRangeLeaveTheOutputAlone) {
  for (const int length : {-1, 0, 7, 257, 1000}) {
    UString out("untouched");
    EXPECT_EQ(GeneratePassword(length, true, out), -1) << length;
    EXPECT_STREQ(out.c_str(), "untouched");
  }
}

TEST_F(GeneratePasswordTest, EveryLengthHasExactlyThatManyCharactersOfItsAlphabet) {
  for (const bool symbols : {false, true}) {
    const std::string alphabet = Alphabet(symbols);
    for (const int length : {8, 9, 20, 255, 256}) {
      UString out("old text that is longer than eight");
      ASSERT_EQ(GeneratePassword(length, symbols, out), 0);
      ASSERT_EQ(out.length(), static_cast<uint32_t>(length));
      for (uint32_t i = 0; i < out.length(); ++i) {
        ASSERT_NE(alphabet.find(out[i]), std::string::npos) << out.c_str();
      }
    }
  }
}

TEST_F(GeneratePasswordTest, EveryClassInUseAppearsEvenInTheShortestPassword) {
  for (int round = 0; round < 2000; ++round) {
    const bool symbols = round % 2 == 1;
    UString out;
    ASSERT_EQ(GeneratePassword(8, symbols, out), 0);
    const std::string text(out.c_str(), out.length());
    EXPECT_NE(text.find_first_of(kPasswordUpper), std::string::npos) << text;
    EXPECT_NE(text.find_first_of(kPasswordLower), std::string::npos) << text;
    EXPECT_NE(text.find_first_of(kPasswordDigits), std::string::npos) << text;
    if (symbols) {
      EXPECT_NE(text.find_first_of(kPasswordSymbols), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find_first_of(kPasswordSymbols), std::string::npos) << text;
    }
  }
}

// Pearson's chi-square over the alphabet for 100,000 characters. With k - 1
// degrees of freedom the statistic is compared with the 0.99999 quantile
// (Wilson-Hilferty), so a fair generator fails about once in 100,000 runs;
// a modulo bias (bytes above the bound mapped too) gives the first 256 % k
// characters a quarter more weight and a statistic near 600 for 62
// characters, far above the bound (about 125).
double ChiSquare(const std::map<char, long>& counts, const std::string& alphabet, long total) {
  const double expected = static_cast<double>(total) / static_cast<double>(alphabet.size());
  double chi = 0;
  for (const char c : alphabet) {
    const auto it = counts.find(c);
    const double seen = it == counts.end() ? 0.0 : static_cast<double>(it->second);
    chi += (seen - expected) * (seen - expected) / expected;
  }
  return chi;
}

double ChiSquareQuantile99999(int dof) {
  const double z = 4.2649;  // standard normal 0.99999 quantile
  const double k = dof;
  const double t = 1.0 - 2.0 / (9.0 * k) + z * std::sqrt(2.0 / (9.0 * k));
  return k * t * t * t;
}

TEST(ChiSquareBoundTest, ModuloBiasWouldBeCaught) {
  // Every byte mapped (no redraw): bytes 0..255 spread over 62 characters
  // give the first 8 characters 5 chances in 256, the others 4.
  const std::string alphabet = Alphabet(false);
  std::map<char, long> counts;
  const long total = 256 * 400;
  for (int byte = 0; byte < 256; ++byte) counts[alphabet[byte % 62]] += 400;
  EXPECT_GT(ChiSquare(counts, alphabet, total), ChiSquareQuantile99999(61));
}

TEST_F(GeneratePasswordTest, CharactersAreUniformOverTheAlphabet) {
  for (const bool symbols : {false, true}) {
    const std::string alphabet = Alphabet(symbols);
    std::map<char, long> counts;
    long total = 0;
    // 400 passwords of 250 characters: 100,000 characters. Long passwords
    // keep the every-class retry from shaping the counts.
    for (int i = 0; i < 400; ++i) {
      UString out;
      ASSERT_EQ(GeneratePassword(250, symbols, out), 0);
      for (uint32_t j = 0; j < out.length(); ++j) ++counts[out[j]];
      total += out.length();
    }
    ASSERT_EQ(total, 100000);
    EXPECT_EQ(counts.size(), alphabet.size());
    const int dof = static_cast<int>(alphabet.size()) - 1;
    const double chi = ChiSquare(counts, alphabet, total);
    EXPECT_LT(chi, ChiSquareQuantile99999(dof)) << "symbols " << symbols;
  }
}

}  // namespace
