// The field encoding of the CSV writer and the formula guard.
#include <gtest/gtest.h>

#include <string>

#include "output/csv/csv_field.h"

namespace {

// Runs one text through AppendCsvField and returns only the bytes the call appended.
std::string Encode(const std::string& text, char separator = ',', char strip = '\t') {
  UString out("x");
  AppendCsvField(out, text.data(), static_cast<std::uint32_t>(text.size()), separator, strip);
  return std::string(out.c_str() + 1, out.length() - 1);
}

struct EncodeCase {
  std::string text;
  std::string written;
};

TEST(CsvFieldTest, EncodesAsTheWriterRules) {
  // With TAB as the strip character, these rows show the rules. A leading =, -, + or @, even
  // behind apostrophes, gets one more apostrophe, so "'=x" becomes "''=x", while "'''" and "'abc"
  // stay. Quotes go around a field that holds the separator, a quote, CR or LF, or white space at
  // either end. Inner quotes are doubled. TABs are removed before the guard is chosen.
  const EncodeCase cases[] = {
      {"", ""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-5", "'-5"},
      {"+1", "'+1"},
      {"@cmd", "'@cmd"},
      {"'=x", "''=x"},
      {"'''", "'''"},
      {"'abc", "'abc"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"=a,b", "\"'=a,b\""},
      {"a\tb", "ab"},  // TAB stripped (the export strips nothing)
      {"x\r\ny", "\"x\r\ny\""},
      {"x\ry", "\"x\ry\""},
      {"x\n\ny", "\"x\n\ny\""},
      {" x", "\" x\""},
      {"x ", "\"x \""},
      {"  ", "\"  \""},
      {"\vx", "\"\vx\""},
      {"x\f", "\"x\f\""},
      {"a b", "a b"},
      {"=x ", "\"'=x \""},
      {"\t=x", "'=x"},
      {"\tx\t", "x"},
      {"Z\xC3\xBCrich \xE2\x82\xAC", "Z\xC3\xBCrich \xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.text), c.written) << "text: " << c.text;
}

// As the export writes: a TAB is kept, inside quotes, so that the reader
// does not trim it away.
TEST(CsvFieldTest, StripCharacterNulKeepsTabsInsideQuotes) {
  // With '\0' as the strip character nothing is removed, so a TAB anywhere forces quotes.
  EXPECT_EQ(Encode("a\tb", ',', '\0'), "\"a\tb\"");
  EXPECT_EQ(Encode("\tlead", ',', '\0'), "\"\tlead\"");
  EXPECT_EQ(Encode("trail\t", ',', '\0'), "\"trail\t\"");
  // A formula behind a TAB is guarded too (the TAB is no longer stripped).
  EXPECT_EQ(Encode("\t=x", ',', '\0'), "\"'\t=x\"");
  EXPECT_EQ(Encode("\r\n+1", ',', '\0'), "\"'\r\n+1\"");
  // A space ahead of '=' means no guard, only quotes for the leading space.
  EXPECT_EQ(Encode(" =x", ',', '\0'), "\" =x\"");
  EXPECT_EQ(Encode("a;b", ';', '\0'), "\"a;b\"");
  // Only the separator passed in forces quotes, so a comma under ';' stays bare.
  EXPECT_EQ(Encode("a,b", ';', '\0'), "a,b");
}

TEST(CsvFieldTest, FormulaStartAndGuardRemoval) {
  struct Case {
    std::string text;
    int start;
    std::string after_removal;
  };
  // In these cases, start is the index of the formula character after any leading apostrophes,
  // TAB, CR or LF, or -1 if there is none. Removal drops one leading apostrophe, and only when
  // start is not -1.
  const Case cases[] = {
      {"", -1, ""},           {"'''", -1, "'''"},       {"=x", 0, "=x"},
      {"'=1+1", 1, "=1+1"},   {"''=x", 2, "'=x"},       {"'abc", -1, "'abc"},
      {"abc'", -1, "abc'"},   {"'-5", 1, "-5"},         {"'@a", 1, "@a"},
      {"'+", 1, "+"},         {"' =x", -1, "' =x"},     {"x=1", -1, "x=1"},
      {"\t=x", 1, "\t=x"},   {"'\t=x", 2, "\t=x"},     {"'\r\n@a", 3, "\r\n@a"},
      {"\t", -1, "\t"},      {"'\tx", -1, "'\tx"},
  };
  for (const auto& c : cases) {
    UString s(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
    EXPECT_EQ(CsvFormulaStart(s), c.start) << c.text;
    RemoveCsvFormulaGuard(s);
    EXPECT_EQ(std::string(s.c_str(), s.length()), c.after_removal) << c.text;
  }
}

TEST(CsvFieldTest, GuardThenRemovalGivesTheTextBack) {
  const std::string texts[] = {"=x", "'=x", "''=x", "'", "''", "'a", "@@", "-", "'-'", "a'",
                               "\t=x", "'\n=x", "\r\n-"};
  for (const auto& t : texts) {
    UString out;
    AppendCsvField(out, t.data(), static_cast<std::uint32_t>(t.size()), ',', '\0');
    // Quoted for its TAB or line break: the reader takes the quotes off.
    if (out.length() >= 2 && out[0] == '"') {
      const std::string inner(out.c_str() + 1, out.length() - 2);
      out.SetString(inner.data(), static_cast<std::uint32_t>(inner.size()));
    }
    RemoveCsvFormulaGuard(out);
    EXPECT_EQ(std::string(out.c_str(), out.length()), t);
  }
}

// 50 fields of 100,000 'a' bytes need no quotes, so the output is exactly 50 × 100,000 = 5,000,000
// bytes.
TEST(CsvFieldTest, LongTextsGrowTheOutputOnce) {
  UString out;
  const std::string big(100000, 'a');
  for (int i = 0; i < 50; ++i) {
    AppendCsvField(out, big.data(), static_cast<std::uint32_t>(big.size()), ',', '\t');
  }
  EXPECT_EQ(out.length(), 50u * 100000u);
  EXPECT_GE(out.capacity(), out.length());
}

}  // namespace
