// Reading rows from an import file: joined lines, the join limits, cut lines
// and the counting pre-pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/csv/csv_reader.h"
#include "tests/output/exchange_test_store.h"

namespace {

using exchangetest::RecordingHost;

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
  std::vector<Row> Rows(const std::string& contents) {
    crypto_test::WriteFile(path_, contents);
    DiskFileB file;
    EXPECT_EQ(file.Open(path_.c_str(), DiskFileReadOnly), 0);
    std::vector<Row> rows;
    std::vector<char> buffer(kCsvLineBufferSize);
    UString row;
    int cut = 0, quoted = 0;
    while (ReadCsvRecord(file, buffer.data(), buffer.size(), cut, row, quoted)) {
      rows.push_back({cut, quoted, std::string(row.c_str(), row.length())});
      for (char c : buffer) EXPECT_EQ(c, 0) << "line buffer not wiped";
    }
    return rows;
  }
  crypto_test::TempDir dir_;
  std::string path_ = dir_.File("in.csv");
};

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

TEST_F(CsvReaderTest, PrePassCountsRowsThatImportAndRewinds) {
  crypto_test::WriteFile(path_,
                         "Title,Username,Password,Previous Password,Security Questions,"
                         "Account Information,Website Link,Notes,\n\n"
                         "one,a\n,no title\n\"Bank, Inc\",b\n  \n\"two\nlines\",c\n" +
                             std::string(70000, 'z') + "\nlast");
  DiskFileB file;
  ASSERT_EQ(file.Open(path_.c_str(), DiskFileReadOnly), 0);
  RecordingHost host;
  EXPECT_EQ(CountCsvImportLines(file, DefaultCsvLabels(), host), 4);
  EXPECT_GE(host.yields, 9);
  EXPECT_EQ(file.Tell(), 0);
}

}  // namespace
