// Reading one CSV row: the quote-aware parser, header and label rows, and
// the row-to-fields path of the import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/csv/csv_row.h"

namespace {

// U copies exactly size() bytes into a UString, so rows with embedded newlines or quotes reach the
// parser unchanged; S converts back using length() rather than stopping at a terminator.
UString U(const std::string& s) { return UString(s.data(), static_cast<std::uint32_t>(s.size())); }
std::string S(const UString& s) { return std::string(s.c_str(), s.length()); }

// Holds ParseCsvLine's return value, the field count it reports, its unterminated and quoted
// outputs, and the fields it stored, converted back to std::string.
struct Parsed {
  int result = 0, count = 0, unterminated = 0, quoted = 0;
  std::vector<std::string> fields;
};

// At least one slot is allocated even for a capacity of 0. Only the first min(count, capacity)
// fields are copied back, because count reports every field in the row while the parser stores
// only up to capacity.
Parsed Parse(const std::string& row, int capacity = kCsvRowCapacity) {
  Parsed p;
  std::vector<UString> fields(capacity > 0 ? capacity : 1);
  p.result = ParseCsvLine(U(row), fields.data(), capacity, p.count, p.unterminated, p.quoted);
  for (int i = 0; i < p.count && i < capacity; ++i) p.fields.push_back(S(fields[i]));
  return p;
}

// The quoted flag is 1 in the listed cases only where a quoted field holds a doubled quote or a
// line break. Other rules the rows show: an empty row is one empty field, and a trailing comma
// adds an empty field. Unquoted fields are trimmed, while quoted ones keep their spaces. A quote
// not followed by a comma or the row's end is kept as a character, so "a"b",c gives a"b. A quote
// after leading space opens nothing, so the row splits at the inner comma.
TEST(CsvRowTest, ParsesByTheReaderRules) {
  struct Case {
    std::string row;
    std::vector<std::string> fields;
    int quoted;
    int result;
  };
  const Case cases[] = {
      {"", {""}, 0, 0},
      {"a", {"a"}, 0, 0},
      {"a,b,", {"a", "b", ""}, 0, 0},
      {",", {"", ""}, 0, 0},
      {" a , b ", {"a", "b"}, 0, 0},
      {"\"Bank, Inc\",user", {"Bank, Inc", "user"}, 0, 0},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}, 1, 0},
      {"\"a\nb\",c", {"a\nb", "c"}, 1, 0},
      {"\" padded \",x", {" padded ", "x"}, 0, 0},
      {"\"a\"b\",c", {"a\"b", "c"}, 0, 0},
      {"\"\",x", {"", "x"}, 0, 0},
      {"\"\"\"\"", {"\""}, 1, 0},
      {"a\"b,c", {"a\"b", "c"}, 0, 0},
      {" \"a,b\"", {"\"a", "b\""}, 0, 0},
      {"\"open,x", {"open,x"}, 0, -1},
      {"x,\"open", {"x", "open"}, 0, -1},
      {"\"tail\"\"", {"tail\""}, 1, -1},
  };
  // Each expectation prints the row on failure, and unterminated must be 1 exactly when result is
  // -1.
  for (const auto& c : cases) {
    const Parsed p = Parse(c.row);
    EXPECT_EQ(p.fields, c.fields) << c.row;
    EXPECT_EQ(p.count, static_cast<int>(c.fields.size())) << c.row;
    EXPECT_EQ(p.quoted, c.quoted) << c.row;
    EXPECT_EQ(p.result, c.result) << c.row;
    EXPECT_EQ(p.unterminated, c.result == -1 ? 1 : 0) << c.row;
  }
}

// The row has twelve fields and the capacity is ten, so count is 12 while only "1" to "10" are
// stored.
TEST(CsvRowTest, StoresUpToTheCapacityAndCountsAll) {
  const Parsed p = Parse("1,2,3,4,5,6,7,8,9,10,11,12", 10);
  EXPECT_EQ(p.count, 12);
  ASSERT_EQ(p.fields.size(), 10u);
  EXPECT_EQ(p.fields[9], "10");
}

// The true rows are those whose first eight fields are all blank, and those whose first eight
// fields equal either the default labels or own's labels, compared with case. A partial label row,
// an unclosed quote, or text in one of the first eight fields of a non-label row gives false.
TEST(CsvRowTest, HeaderAndEmptyRows) {
  const CsvLabels defaults = DefaultCsvLabels();
  CsvLabels own = defaults;
  own.text[1] = "Login";
  struct Case {
    std::string row;
    bool header_for_own;
  };
  const Case cases[] = {
      {"", true},
      {",,,", true},
      {" , , ,", true},
      {"Title,Username,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes,",
       true},  // the export's header line: default labels
      {"Title,Login,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes",
       true},  // the database's own labels
      {"title,Username,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes",
       false},  // case counts
      {"Title,Username,Password", false},
      {"\"unclosed,,,", false},
      {"x,,,", false},
      {",,,,,,,,x", true},  // only the first 8 fields count
  };
  for (const auto& c : cases) EXPECT_EQ(IsCsvHeaderLine(U(c.row), own), c.header_for_own) << c.row;
}

// Lines are split at every comma, so the label "A,B" becomes two fields and can never match.
// Leading spaces and fields after the eighth are accepted, but not a line with too many fields.
TEST(CsvRowTest, LabelLineSplitsWithoutQuotes) {
  CsvLabels labels = DefaultCsvLabels();
  const std::string line =
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes";
  EXPECT_TRUE(CsvLineEqualsLabels(U(line), labels));
  EXPECT_TRUE(CsvLineEqualsLabels(U("  " + line + ",extra,"), labels));
  EXPECT_FALSE(CsvLineEqualsLabels(U("Title,Username"), labels));
  std::string many = line;
  // 8 labels plus 250 added fields makes 258.
  for (int i = 0; i < 250; ++i) many += ",x";
  EXPECT_FALSE(CsvLineEqualsLabels(U(many), labels));  // more than 255 fields
  labels.text[0] = "A,B";
  EXPECT_FALSE(CsvLineEqualsLabels(U("A,B,Username,Password,Previous Password,Security Questions,"
                                     "Account Information,Website Link,Notes"),
                                   labels));
}

// Every case must leave the row empty afterwards, so CsvRowFields consumes its input. The
// kCsvRecordFields slots come back as strings, so each case compares eight-entry vectors; none is
// eight empty strings, the result for rows not taken as records.
std::vector<std::string> RowFields(const std::string& row, int quoted, CsvRowKind* kind) {
  UString r = U(row);
  UString fields[kCsvRecordFields];
  *kind = CsvRowFields(r, quoted, DefaultCsvLabels(), fields);
  EXPECT_TRUE(r.IsEmpty());
  std::vector<std::string> out;
  for (auto& f : fields) out.push_back(S(f));
  return out;
}

TEST(CsvRowTest, RowsBecomeRecordFields) {
  struct Case {
    std::string row;
    int quoted;
    CsvRowKind kind;
    std::vector<std::string> fields;
  };
  // Some outcomes the rows rely on. "'=1+1" reads as "=1+1" and "''=x" as "'=x", while "'abc", "'
  // =y" and "' " keep their apostrophe. A blank or quoted-blank title with other text gives
  // kCsvRowNoTitle. A wholly blank row or the header line gives kCsvRowSkipped. Fields past the
  // eighth are dropped, and a trailing carriage return is removed.
  const std::vector<std::string> none(8);
  const Case cases[] = {
      // A quoted title with a comma keeps it (no doubled quote in the row).
      {"\"Bank, Inc\",alice,'=1+1, ,,,,", 0, kCsvRowRecord,
       {"Bank, Inc", "alice", "=1+1", "", "", "", "", ""}},
      {"''=x,'abc,\"\"\"quoted\",' ", 1, kCsvRowRecord,
       {"'=x", "'abc", "\"quoted", "' ", "", "", "", ""}},
      // Written without quotes, the passwords and the notes keep the white
      // space at their ends; the other fields lose it.
      {" \tTitle\t , \tuser\t ,  pw  ,\told\t, q? , acct\t,\thttps://x.example/ , note\t", 0,
       kCsvRowRecord, {"Title", "user", "  pw  ", "\told\t", "q?", "acct", "https://x.example/",
                       " note\t"}},
      {"Short,u, p \t", 0, kCsvRowRecord, {"Short", "u", " p \t", "", "", "", "", ""}},
      {"Old,u,p, \told ", 0, kCsvRowRecord, {"Old", "u", "p", " \told ", "", "", "", ""}},
      {"Guard,u,'=x ,' =y", 0, kCsvRowRecord, {"Guard", "u", "=x ", "' =y", "", "", "", ""}},
      // White space only is no text; behind a closing quote it is no field's.
      {"Blank, , \t ,\t, ,\t, ,  ", 0, kCsvRowRecord, {"Blank", "", "", "", "", "", "", ""}},
      {"Quoted,u,p,o,q,a,w,\"note\" \t", 0, kCsvRowRecord,
       {"Quoted", "u", "p", "o", "q", "a", "w", "note"}},
      {"\t\"Lead, Inc\",u, p", 0, kCsvRowRecord, {"Lead, Inc", "u", " p", "", "", "", "", ""}},
      {" ,u, pw ", 0, kCsvRowNoTitle, none},
      {"  Title only  ", 0, kCsvRowRecord, {"Title only", "", "", "", "", "", "", ""}},
      {"a,b,c,d,e,f,g,h,i,j,k,l", 0, kCsvRowRecord, {"a", "b", "c", "d", "e", "f", "g", "h"}},
      // A row with text but no title is told apart, to be reported.
      {",no title", 0, kCsvRowNoTitle, none},
      {"\" \",x", 0, kCsvRowNoTitle, none},
      {" ,,", 0, kCsvRowSkipped, none},
      // A quote never closed is read as a plain character.
      {"open,\"pa\"ss,x", 0, kCsvRowRecord, {"open", "\"pa\"ss", "x", "", "", "", "", ""}},
      {"   ", 0, kCsvRowSkipped, none},
      {"Title,Username,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes,",
       0, kCsvRowSkipped, none},
      {"multi\r", 0, kCsvRowRecord, {"multi", "", "", "", "", "", "", ""}},
      {"\"a\nb\",\"c\r\nd\"", 1, kCsvRowRecord, {"a\nb", "c\r\nd", "", "", "", "", "", ""}},
  };
  // Each row is checked for both its eight fields and its kind.
  for (const auto& c : cases) {
    CsvRowKind kind;
    EXPECT_EQ(RowFields(c.row, c.quoted, &kind), c.fields) << c.row;
    EXPECT_EQ(kind, c.kind) << c.row;
  }
}

}  // namespace
