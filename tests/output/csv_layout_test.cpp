// Import files laid out otherwise than this program reads them: a header of
// another program's columns, rows of more than 8 fields, and files too large
// to read. Each stops the import before it changes anything and says why.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "output/csv/csv_import.h"
#include "output/csv/csv_layout.h"
#include "output/csv/csv_reader.h"
#include "tests/output/exchange_test_store.h"
#include "tests/support/temp_dir.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;
using exchangetest::RecordingHost;
using exchangetest::Text;
using Texts = std::map<std::string, std::vector<std::string>>;

const char kOrder[] =
    "The import reads up to 8 fields a row, in this order: Title, Username, Password, Previous "
    "Password, Security Questions, Account Information, Website Link, Notes.\nPut the columns in "
    "this order, with a first line of these labels, and import the file again.\nNothing was "
    "imported.";

CsvLabels Labels(const std::vector<std::string>& texts) {
  CsvLabels labels;
  for (int i = 0; i < kCsvRecordFields; ++i) labels.text[i] = texts[i].c_str();
  return labels;
}

TEST(CsvLayoutTest, FirstRowKinds) {
  const CsvLabels custom = Labels({"Site", "Login", "Secret", "Old Secret", "Questions", "Account",
                                   "Address", "Remarks"});
  struct Case {
    std::string row;
    CsvFirstRow kind;
    int width;
  };
  const Case cases[] = {
      // Other programs' headers.
      {"\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
       "\"Last Modified\",\"Created\"",
       kCsvFirstRowOtherHeader, 10},
      {"name,url,username,password,note", kCsvFirstRowOtherHeader, 5},
      {"url,username,password", kCsvFirstRowOtherHeader, 3},
      {"Title,Username,Password,URL", kCsvFirstRowOtherHeader, 4},
      {"Username,Title", kCsvFirstRowOtherHeader, 2},
      {"Title,Username,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes,Group",
       kCsvFirstRowOtherHeader, 9},
      // This program's labels in its order: as many as there are, any case.
      {"Title,Username,Password", kCsvFirstRowOwnHeader, 3},
      {" title , USERNAME ", kCsvFirstRowOwnHeader, 2},
      {"Title,Username,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes,",
       kCsvFirstRowOwnHeader, 8},
      {"Site,Login,Secret", kCsvFirstRowOwnHeader, 3},
      // Each field the database's label or the default one of its field.
      {"Site,Username,Secret", kCsvFirstRowOwnHeader, 3},
      // This program's labels in another order.
      {"Notes,Password,,,,,,", kCsvFirstRowOtherHeader, 2},
      {"Login,Site", kCsvFirstRowOtherHeader, 2},
      // Records: a field that names no column, or an empty one, makes one.
      {"Gmail,me@example.org,secret", kCsvFirstRowData, 3},
      {"Demo site,username,password,,,,,", kCsvFirstRowData, 3},
      {"Title,Username,Pw-TU-2aa,,,,,", kCsvFirstRowData, 3},
      {"Email,Name,Pw", kCsvFirstRowData, 3},
      {"Site,Login,Password,Old Password,Questions,Account,Address,Notes,", kCsvFirstRowData, 8},
      {"Email,,password", kCsvFirstRowData, 3},
      {"Notes", kCsvFirstRowData, 1},
      {"\"open,Title,Username", kCsvFirstRowData, 0},
      {",,,", kCsvFirstRowData, 0},
  };
  for (const Case& c : cases) {
    int width = -1;
    EXPECT_EQ(ClassifyCsvFirstRow(UString(c.row.c_str()), custom, width), c.kind) << c.row;
    if (c.kind != kCsvFirstRowData || c.width > 0) {
      EXPECT_EQ(width, c.width) << c.row;
    }
  }
}

// The box names what the first line holds, as the file writes it, and what
// is wrong with it: names that are not this program's labels, a column
// named twice, or this program's labels in another order.
TEST(CsvLayoutTest, FirstLineMessagesNameWhatWasFound) {
  const CsvLabels custom = Labels({"Site", "Login", "Secret", "Old Secret", "Questions", "Account",
                                   "Address", "Remarks"});
  const std::string custom_order =
      "The import reads up to 8 fields a row, in this order: Site, Login, Secret, Old Secret, "
      "Questions, Account, Address, Remarks.\nPut the columns in this order, with a first line of "
      "these labels, and import the file again.\nNothing was imported.";
  struct Case {
    std::string row;
    bool custom;
    std::string found;  // the message up to the order of the columns
  };
  const std::string start = "The import file is not laid out as this program reads it: ";
  const Case cases[] = {
      {"Notes,Password,,,,,,", false,
       "its first line names the columns Notes, Password; these are this program's labels, but "
       "in another order than the one this program reads, and its rows have 2 fields.\n"},
      {" password , TITLE ", false,
       "its first line names the columns password, TITLE; these are this program's labels, but "
       "in another order than the one this program reads, and its rows have 2 fields.\n"},
      {"\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
       "\"Last Modified\",\"Created\"",
       false,
       "its first line names the columns Group, Title, Username, Password, URL, Notes, TOTP, "
       "Icon, Last Modified, Created; Group, URL, TOTP, Icon, Last Modified and Created are not "
       "labels of this program, and its rows have 10 fields.\n"},
      {"url,username,password", false,
       "its first line names the columns url, username, password; url is not a label of this "
       "program, and its rows have 3 fields.\n"},
      {"Title,Username,Title", false,
       "its first line names the columns Title, Username, Title; these are this program's "
       "labels, but the Title column is named more than once, and its rows have 3 fields.\n"},
      {"Title,Username,Password,Previous Password,Security Questions,Account Information,"
       "Website Link,Notes,Group,Icon,TOTP,URL",
       false,
       "its first line names the columns Title, Username, Password, Previous Password, Security "
       "Questions, Account Information, Website Link, Notes, Group, Icon and 2 more; Group and "
       "Icon are not labels of this program, and its rows have 12 fields.\n"},
      // The database's labels and the default ones are both this program's.
      {"Login,Site", true,
       "its first line names the columns Login, Site; these are this program's labels, but in "
       "another order than the one this program reads, and its rows have 2 fields.\n"},
      {"Username,Site,Secret", true,
       "its first line names the columns Username, Site, Secret; these are this program's "
       "labels, but in another order than the one this program reads, and its rows have 3 "
       "fields.\n"},
      {"Site,Username,Login", true,
       "its first line names the columns Site, Username, Login; these are this program's "
       "labels, but the Login column is named more than once, and its rows have 3 fields.\n"},
  };
  for (const Case& c : cases) {
    const CsvLabels& labels = c.custom ? custom : DefaultCsvLabels();
    int width = 0;
    CsvHeaderNames names;
    ASSERT_EQ(ClassifyCsvFirstRow(UString(c.row.c_str()), labels, width, &names),
              kCsvFirstRowOtherHeader)
        << c.row;
    EXPECT_EQ(Text(CsvLayoutMessage(&names, width, 0, labels)),
              start + c.found + (c.custom ? custom_order : std::string(kOrder)))
        << c.row;
  }
}

TEST(CsvLayoutTest, MessagesNameTheOrderAndTheFields) {
  EXPECT_EQ(Text(CsvLayoutMessage(nullptr, 12, 3, DefaultCsvLabels())),
            std::string("The import file is not laid out as this program reads it: its rows have "
                        "12 fields (line 3 is the first), more than the 8 this program reads.\n") +
                kOrder);
}

TEST(CsvLayoutTest, ReaderSaysWhyALineWasReadAlone) {
  struct Case {
    std::string text;
    int unclosed;
    int join_fields;
  };
  std::string too_long = "\"a";
  for (int i = 0; i < 400; ++i) too_long += "\nx";
  const Case cases[] = {
      {"\"open,x\nsecond\n", kCsvOpenToTheEnd, 0},
      {too_long, kCsvOpenTooLong, 0},
      {"\"a\nb\",1,2,3,4,5,6,7,8,9\n", kCsvJoinTooWide, 10},
      {"g,\"t\",\"note\nmore\",1,2,3,4,5,6,7,8,9\n", kCsvJoinTooWide, 12},
      {"one,\"pa\"ss\ntwo,\"x\"\n", kCsvJoinLoneQuote, 0},
      {"\"a\nb\",1\n", kCsvJoined, 0},
  };
  for (const Case& c : cases) {
    CsvTextReader reader(c.text.data(), c.text.size());
    CsvTextRow row;
    ASSERT_EQ(reader.Next(row), 1);
    EXPECT_EQ(row.unclosed, c.unclosed) << c.text;
    EXPECT_EQ(row.join_fields, c.join_fields) << c.text;
  }
}

class CsvLayoutImportTest : public ExchangeTest {
 protected:
  void SetUp() override {
    store_.Create(dir_.path(), "vault");
    store_.Add({"kept", "old user", "old pass"});
    before_ = store_.Image();
  }

  CsvImportResult Import(const std::string& csv, RecordingHost& host) {
    WriteText(File("in.csv"), csv);
    return ImportCsvFile(File("in.csv").c_str(), store_.Target(), host);
  }

  // Nothing changed, nothing asked, nothing logged; the one message.
  void ExpectRefused(const CsvImportResult& r, const RecordingHost& host,
                     const std::string& message) {
    EXPECT_EQ(r.end, kCsvImportOtherLayout);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.updated, 0);
    EXPECT_EQ(store_.Image(), before_);
    EXPECT_EQ(store_.history.UndoList().head(), nullptr);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_TRUE(host.logged.empty());
    EXPECT_FALSE(host.shown);
    EXPECT_EQ(host.batches, 0);
    EXPECT_EQ(host.rows_inserted, 0);
    EXPECT_EQ(host.messages, (std::vector<std::string>{message}));
    EXPECT_TRUE(host.HasStatus("Import canceled."));
    for (const auto& s : host.status) EXPECT_EQ(s.find("WARNING"), std::string::npos) << s;
  }

  ExchangeStore store_;
  exchangetest::StoreImage before_;
};

// Another password manager's export as it comes (Group, Title, Username,
// Password, URL, Notes, TOTP, Icon, Last Modified, Created; every field
// quoted, a note over three lines), with a title the database holds.
TEST_F(CsvLayoutImportTest, AnotherManagersTenColumnsImportNothing) {
  RecordingHost host;
  const std::string fixture =
      std::string(TULMORA_SOURCE_DIR) + "/tests/output/fixtures/other_layout_10_columns.csv";
  const CsvImportResult r = ImportCsvFile(fixture.c_str(), store_.Target(), host);
  ExpectRefused(r, host,
                std::string("The import file is not laid out as this program reads it: its first "
                            "line names the columns Group, Title, Username, Password, URL, Notes, "
                            "TOTP, Icon, Last Modified, Created; Group, URL, TOTP, Icon, Last "
                            "Modified and Created are not labels of this program, and its rows "
                            "have 10 fields.\n") +
                    kOrder);
  EXPECT_TRUE(host.HasStatus("Line 1: a header of other columns than this program's"));
  // The row whose note runs over three lines is named for its fields.
  EXPECT_TRUE(host.HasStatus("Line 3: the row has 10 fields, more than the 8 this program reads"));
}

// A first line of this program's labels in another order: the columns are
// read in this program's order only, so nothing is imported, and the box
// names the labels found in their order.
TEST_F(CsvLayoutImportTest, OwnLabelsInAnotherOrderImportNothingAndAreNamed) {
  RecordingHost host;
  ExpectRefused(Import("Notes,Password,,,,,,\nmy note,pw-Xq7,,,,,,\n", host), host,
                std::string("The import file is not laid out as this program reads it: its first "
                            "line names the columns Notes, Password; these are this program's "
                            "labels, but in another order than the one this program reads, and "
                            "its rows have 2 fields.\n") +
                    kOrder);
  EXPECT_TRUE(host.HasStatus("Line 1: a header of other columns than this program's"));
  for (const auto& s : host.status) EXPECT_EQ(s.find("pw-Xq7"), std::string::npos) << s;
}

TEST_F(CsvLayoutImportTest, RowsOfTenFieldsImportNothing) {
  const std::string message =
      std::string("The import file is not laid out as this program reads it: its rows have 10 "
                  "fields (line 2 is the first), more than the 8 this program reads.\n") +
      kOrder;
  const std::string header =
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\n";
  const std::string cases[] = {
      // Without a header: the first row is a record, the second is wider.
      "mail,me,pw\nkept,a,b,c,d,e,f,g,h,i\nbank,u,p\n",
      // After this program's header, the export's or a hand-written one.
      header + "kept,a,b,c,d,e,f,g,h,i\n",
      "Title,Username,Password\nkept,a,b,c,d,e,f,g,h,i\n",
      // A quoted field over two lines in a row of 10 fields.
      "mail,me,pw\nkept,a,b,c,d,\"two\nlines\",f,g,h,i\n",
      // Fields past the eighth that are empty except the last.
      "mail,me,pw\nkept,a,b,c,d,e,f,g,,x\n",
  };
  for (const std::string& csv : cases) {
    SCOPED_TRACE(csv);
    RecordingHost host;
    ExpectRefused(Import(csv, host), host, message);
    EXPECT_TRUE(host.HasStatus("Line 2: the row has 10 fields, more than the 8 this program reads"));
  }
}

// The status window names the first 20 wide rows and counts the others.
TEST_F(CsvLayoutImportTest, ManyWideRowsAreCounted) {
  std::string csv;
  for (int i = 0; i < 25; ++i) csv += "row" + std::to_string(i) + ",a,b,c,d,e,f,g,h\n";
  RecordingHost host;
  ExpectRefused(Import(csv, host), host,
                std::string("The import file is not laid out as this program reads it: its rows "
                            "have 9 fields (line 1 is the first), more than the 8 this program "
                            "reads.\n") +
                    kOrder);
  EXPECT_TRUE(host.HasStatus("Line 20: the row has 9 fields, more than the 8 this program reads"));
  EXPECT_FALSE(host.HasStatus("Line 21: the row has 9 fields, more than the 8 this program reads"));
  EXPECT_TRUE(host.HasStatus("and 5 more rows of more than 8 fields"));
}

// Empty fields at the end of a row hold nothing: such rows import.
TEST_F(CsvLayoutImportTest, RowsEndedWithCommasImport) {
  RecordingHost host;
  const CsvImportResult r = Import("mail,me,pw,,,,,,,,,\nbank,u,p,o,q,a,w,n,\n", host);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, 2);
  EXPECT_TRUE(host.messages.empty());
  Texts t = store_.Texts();
  EXPECT_EQ(t["mail"], (std::vector<std::string>{"mail", "me", "pw", "", "", "", "", ""}));
  EXPECT_EQ(t["bank"], (std::vector<std::string>{"bank", "u", "p", "o", "q", "a", "w", "n"}));
}

// A first line of this program's labels, fewer of them or in another case,
// is a header and not a record; so is the export's header line of a
// database whose labels are in another order. The status window says the
// line was skipped.
TEST_F(CsvLayoutImportTest, OwnHeadersAreSkipped) {
  const std::string cases[] = {
      "Title,Username,Password\nmail,me,pw\n",
      "\n\"title\",\"username\",\"password\"\r\nmail,me,pw\r\n",
      "Username,Title,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\r\n\r\nmail,me,pw\r\n",
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes\nmail,me,pw\n",
  };
  for (const std::string& csv : cases) {
    SCOPED_TRACE(csv);
    ExchangeStore fresh;
    fresh.Create(dir_.path(), "fresh" + std::to_string(&csv - cases));
    WriteText(File("own.csv"), csv);
    RecordingHost host;
    const CsvImportResult r = ImportCsvFile(File("own.csv").c_str(), fresh.Target(), host);
    EXPECT_EQ(r.end, kCsvImportCompleted);
    EXPECT_EQ(r.added, 1);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(fresh.Texts(),
              (Texts{{"mail", std::vector<std::string>{"mail", "me", "pw", "", "", "", "", ""}}}));
    const bool said = std::any_of(host.status.begin(), host.status.end(), [](const std::string& s) {
      return s.rfind("Line ", 0) == 0 &&
             s.find(": the column labels, not imported as a record") != std::string::npos;
    });
    EXPECT_TRUE(said);
  }
}

// Line 1 is a header only when every field of it names a column: in a file
// laid out as the export (a first line ended by a comma, then an empty
// line) or not, a first line of data is a record, also when some of its
// fields happen to be column names, and so is the header line of a
// database whose labels were changed (all or in part). Nothing is skipped
// without a word.
TEST_F(CsvLayoutImportTest, AFirstLineOfDataIsARecordWhateverTheLayout) {
  struct Case {
    std::string csv;
    Texts expected;
  };
  const Case cases[] = {
      {"First-Record,me,First-pw-Qx81,,,,,\n\nSecond-Record,me,Second-pw-Zr44,,,,,\n",
       {{"First-Record", {"First-Record", "me", "First-pw-Qx81", "", "", "", "", ""}},
        {"Second-Record", {"Second-Record", "me", "Second-pw-Zr44", "", "", "", "", ""}}}},
      {"First-Record,me,First-pw-Qx81,,,,,\r\n\r\nSecond-Record,me,Second-pw-Zr44,,,,,\r\n",
       {{"First-Record", {"First-Record", "me", "First-pw-Qx81", "", "", "", "", ""}},
        {"Second-Record", {"Second-Record", "me", "Second-pw-Zr44", "", "", "", "", ""}}}},
      {"Site,Login,Secret,Old Secret,Questions,Account,Address,Remarks,\n\nmail,me,pw\n",
       {{"Site", {"Site", "Login", "Secret", "Old Secret", "Questions", "Account", "Address",
                  "Remarks"}},
        {"mail", {"mail", "me", "pw", "", "", "", "", ""}}}},
      {"Site,Login,Password,Old Password,Questions,Account,Address,Notes,\r\n\r\nmail,me,pw\r\n",
       {{"Site", {"Site", "Login", "Password", "Old Password", "Questions", "Account", "Address",
                  "Notes"}},
        {"mail", {"mail", "me", "pw", "", "", "", "", ""}}}},
      {"Demo site,username,password,,,,,\n\nSecond-Record,me,Second-pw-Zr44,,,,,\n",
       {{"Demo site", {"Demo site", "username", "password", "", "", "", "", ""}},
        {"Second-Record", {"Second-Record", "me", "Second-pw-Zr44", "", "", "", "", ""}}}},
      {"Demo site,username,password,,,,,\nSecond-Record,me,Second-pw-Zr44,,,,,\n",
       {{"Demo site", {"Demo site", "username", "password", "", "", "", "", ""}},
        {"Second-Record", {"Second-Record", "me", "Second-pw-Zr44", "", "", "", "", ""}}}},
      {"Title,Username,Pw-TU-2aa,,,,,\n\nSecond-Record,me,Second-pw-Zr44,,,,,\n",
       {{"Title", {"Title", "Username", "Pw-TU-2aa", "", "", "", "", ""}},
        {"Second-Record", {"Second-Record", "me", "Second-pw-Zr44", "", "", "", "", ""}}}},
      {"Email,Name,Pw\nSecond-Record,me,Second-pw-Zr44\n",
       {{"Email", {"Email", "Name", "Pw", "", "", "", "", ""}},
        {"Second-Record", {"Second-Record", "me", "Second-pw-Zr44", "", "", "", "", ""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    ExchangeStore fresh;
    fresh.Create(dir_.path(), "first" + std::to_string(&c - cases));
    WriteText(File("first.csv"), c.csv);
    RecordingHost host;
    const CsvImportResult r = ImportCsvFile(File("first.csv").c_str(), fresh.Target(), host);
    EXPECT_EQ(r.end, kCsvImportCompleted);
    EXPECT_EQ(r.added, 2);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.HasStatus("Imported 2 objects."));
    EXPECT_EQ(fresh.Texts(), c.expected);
  }
}

// A row that is really wrong says what: a quote never closed, a lone quote,
// a field open past the join limits; the file still imports.
TEST_F(CsvLayoutImportTest, RowMessagesSayWhatIsWrong) {
  std::string too_long = "long,\"a";
  for (int i = 0; i < 400; ++i) too_long += "\nx" + std::to_string(i);
  struct Case {
    std::string csv;
    std::string warning;
  };
  const Case cases[] = {
      {"one,u,\"pa\"ss\ntwo,x,\"y\"\n",
       "WARNING: Line 1: a quoted field holds a double quote that is not doubled, so it is not "
       "closed; the line was read on its own"},
      {"three,u\nopen,\"never closed\n",
       "WARNING: Line 2: a quoted field is not closed; the line was read on its own"},
      {too_long + "\n",
       "WARNING: Line 1: a quoted field is not closed within 355 lines or 5704 characters; the "
       "line was read on its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv.substr(0, 40));
    RecordingHost host;
    const CsvImportResult r = Import(c.csv, host);
    EXPECT_EQ(r.end, kCsvImportCompleted);
    EXPECT_GT(r.added, 0);
    EXPECT_TRUE(host.HasStatus(c.warning));
    for (const auto& s : host.status) EXPECT_EQ(s.find("fields, more than"), std::string::npos);
  }
}

// A file over 256 MiB is called too large, with the limit, before anything
// is read (a sparse file: no disk space used).
TEST_F(CsvLayoutImportTest, FileOverTheLimitIsTooLarge) {
  const std::string path = File("huge.csv");
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kCsvImportMaxFileBytes) + 1), 0);
  close(fd);
  RecordingHost host;
  const CsvImportResult r = ImportCsvFile(path.c_str(), store_.Target(), host);
  EXPECT_EQ(r.end, kCsvImportNotStarted);
  EXPECT_EQ(host.messages,
            (std::vector<std::string>{
                "The import text file is too large: it has 268435457 bytes, and the import reads "
                "files of up to 256 MiB (268435456 bytes).\n Exiting the import operation"}));
  EXPECT_EQ(store_.Image(), before_);
}

}  // namespace
