// Reading rows from an import file: line ends, the byte-order mark, joined
// lines, the join limits, unbalanced quotes, cut lines and the counting
// pre-pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/csv/csv_reader.h"
#include "tests/output/exchange_test_store.h"

namespace {


struct Row {
  int cut;
  int quoted;
  std::string text;
  bool operator==(const Row& o) const { return cut == o.cut && quoted == o.quoted && text == o.text; }
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << "{cut " << r.cut << ", quoted " << r.quoted << ", \"" << r.text << "\"}";
}

class CsvReaderTest : public ::testing::Test {
 protected:
  std::vector<Row> Rows(const std::string& contents, std::vector<std::uint32_t>* lines = nullptr,
                        std::vector<int>* unclosed = nullptr) {
    CsvTextReader reader(contents.data(), contents.size());
    std::vector<Row> rows;
    CsvTextRow row;
    while (reader.Next(row)) {
      rows.push_back({row.cut, row.quoted, std::string(row.text.c_str(), row.text.length())});
      if (lines != nullptr) lines->push_back(row.line);
      if (unclosed != nullptr) unclosed->push_back(row.unclosed);
    }
    EXPECT_EQ(reader.Position(), contents.size());
    return rows;
  }
};

TEST_F(CsvReaderTest, EveryLineEndConventionReadsAlike) {
  const std::vector<Row> expected{{0, 0, "a,b"}, {0, 0, "c,d"}, {0, 1, "\"x\ny\",e"}, {0, 0, "f"}};
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(end == std::string("\r") ? "CR" : end == std::string("\n") ? "LF" : "CR LF");
    const std::string e(end);
    std::vector<std::uint32_t> lines;
    EXPECT_EQ(Rows("a,b" + e + "c,d" + e + "\"x" + e + "y\",e" + e + "f" + e, &lines), expected);
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 2, 3, 5}));
  }
  // Mixed in one file, and no line end after the last line.
  EXPECT_EQ(Rows("a,b\rc,d\r\n\"x\ny\",e\rf"), expected);
}

TEST_F(CsvReaderTest, ByteOrderMarkIsSkipped) {
  EXPECT_EQ(Rows("\xEF\xBB\xBFTitle,Username\r\nx,y\r\n"),
            (std::vector<Row>{{0, 0, "Title,Username"}, {0, 0, "x,y"}}));
  // Only at the very start.
  EXPECT_EQ(Rows("a\n\xEF\xBB\xBF"), (std::vector<Row>{{0, 0, "a"}, {0, 0, "\xEF\xBB\xBF"}}));
}

TEST_F(CsvReaderTest, UnbalancedQuoteDoesNotSwallowTheRowsAfterIt) {
  // Row 1's password has a stray quote; the rows after it hold quoted
  // fields whose quotes would otherwise close it.
  const std::string csv =
      "one,u1,\"pa\"ss,,,,,n1\n"
      "two,u2,p2,,,,,\"note, with comma\"\n"
      "three,u3,p3,,,,,\"two\nlines\"\n";
  std::vector<std::uint32_t> lines;
  std::vector<int> unclosed;
  EXPECT_EQ(Rows(csv, &lines, &unclosed),
            (std::vector<Row>{{0, 0, "one,u1,\"pa\"ss,,,,,n1"},
                              {0, 0, "two,u2,p2,,,,,\"note, with comma\""},
                              {0, 1, "three,u3,p3,,,,,\"two\nlines\""}}));
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(unclosed, (std::vector<int>{kCsvJoinLoneQuote, kCsvJoined, kCsvJoined}));
  // A field over several lines with its quotes doubled joins as before.
  EXPECT_EQ(Rows("a,\"say \"\"hi\"\"\nnow\"\n"),
            (std::vector<Row>{{0, 1, "a,\"say \"\"hi\"\"\nnow\""}}));
}

TEST_F(CsvReaderTest, JoinsQuotedLineBreaks) {
  EXPECT_EQ(Rows("a,b\r\n\"line one\nline two\",x\nlast"),
            (std::vector<Row>{{0, 0, "a,b"}, {0, 1, "\"line one\nline two\",x"}, {0, 0, "last"}}));
  // CR LF inside the field is read back as LF.
  EXPECT_EQ(Rows("\"one\r\ntwo\r\nthree\",y\r\n"),
            (std::vector<Row>{{0, 1, "\"one\ntwo\nthree\",y"}}));
}

TEST_F(CsvReaderTest, OpenFieldAtTheEndGivesEachLineItsOwnRow) {
  EXPECT_EQ(Rows("\"open,x\nsecond\nthird\n"),
            (std::vector<Row>{{0, 0, "\"open,x"}, {0, 0, "second"}, {0, 0, "third"}}));
}

TEST_F(CsvReaderTest, JoinLimits) {
  // 355 further lines may close the field; 356 may not.
  std::string ok = "\"start";
  for (int i = 0; i < 354; ++i) ok += "\nx";
  ok += "\nend\",z\n";
  std::vector<Row> rows = Rows(ok);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].quoted, 1);

  std::string too_many = "\"start";
  for (int i = 0; i < 355; ++i) too_many += "\nx";
  too_many += "\nend\",z\n";
  rows = Rows(too_many);
  ASSERT_EQ(rows.size(), 357u);
  EXPECT_EQ(rows[0], (Row{0, 0, "\"start"}));
  EXPECT_EQ(rows[1], (Row{0, 0, "x"}));

  // A joined text past 5,704 characters stops the join.
  const std::string long_line(5702, 'y');  // with "\"a\n": 5,705 characters
  rows = Rows("\"a\n" + long_line + "\n" + "b\",c\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{0, 0, "\"a"}));

  // At exactly 5,704 characters the join goes on.
  rows = Rows("\"a\n" + std::string(5701, 'y') + "\n" + "b\",c\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].quoted, 1);

  // A join that would give 10 or more fields fails too.
  rows = Rows("\"a\nb\",1,2,3,4,5,6,7,8,9\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{0, 0, "\"a"}));
}

// A file that starts as the export writes it (header line ended by a comma,
// an empty line, LF line ends) keeps the line breaks inside its quoted
// fields as they are; any other file joins them with LF, as always.
TEST_F(CsvReaderTest, LineBreaksInsideFieldsAreKeptInFilesTheExportWrote) {
  const std::string field = "x,\"a\r\nb\rc\nd\"";
  struct Case {
    std::string head;
    bool starts_as_export;
    std::string joined;
  };
  const Case cases[] = {
      {"T,U,\n\n", true, "x,\"a\r\nb\rc\nd\""},
      {"T,U,\r\n\r\n", true, "x,\"a\nb\nc\nd\""},
      {"T,U\n\n", false, "x,\"a\nb\nc\nd\""},
      {"T,U,\nx\n", false, "x,\"a\nb\nc\nd\""},
      {"", false, "x,\"a\nb\nc\nd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string text = c.head + field + "\n";
    CsvTextReader reader(text.data(), text.size());
    EXPECT_EQ(reader.StartsAsExport(), c.starts_as_export);
    CsvTextRow row;
    std::string last;
    int quoted = 0;
    while (reader.Next(row)) {
      last.assign(row.text.c_str(), row.text.length());
      quoted = row.quoted;
    }
    EXPECT_EQ(last, c.joined);
    EXPECT_EQ(quoted, 1);
  }
}

TEST_F(CsvReaderTest, CutLines) {
  const std::string longest(65535, 'a');
  std::vector<Row> rows = Rows(longest + "\n" + longest + "b\nok\n" + std::string("n\0ul", 4) + "\n");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].cut, 0);
  EXPECT_EQ(rows[0].text.size(), 65535u);
  EXPECT_EQ(rows[1], (Row{1, 0, ""}));
  EXPECT_EQ(rows[2], (Row{0, 0, "ok"}));
  EXPECT_EQ(rows[3], (Row{1, 0, ""}));
}

TEST_F(CsvReaderTest, PrePassCountsRowsThatImport) {
  const std::string csv =
      "Title,Username,Password,Previous Password,Security Questions,"
      "Account Information,Website Link,Notes,\n\n"
      "one,a\n,no title\n\"Bank, Inc\",b\n  \n\"two\nlines\",c\n" +
      std::string(70000, 'z') + "\nlast";
  EXPECT_EQ(CountCsvImportRows(csv.data(), csv.size(), DefaultCsvLabels()), 4);
}

}  // namespace
