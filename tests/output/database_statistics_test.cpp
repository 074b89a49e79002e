// The statistics report's exact text for a new database, read-write and
// read-only, and the lines of values a new database never sets.
#include "output/exchange/database_statistics.h"

#include <memory>
#include <string>

#include "tests/output/exchange_test_store.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;

// SetUp writes the settings record a new database gets. Configuration reads it back under a
// CurrentKeyGuard for the store's key and formats it, so tests that change settings must write
// them before calling it.
class DatabaseStatisticsTest : public ExchangeTest {
 protected:
  void SetUp() override {
    store_.Create(dir_.path(), "vault");
    // The settings record of a new database: defaults and its check text.
    CurrentKeyGuard guard(store_.key);
    DBConfigHeader settings;
    ASSERT_EQ(settings.SetCheckText("vault"), 1);
    ASSERT_TRUE(settings.WriteAndFlush(store_.db->DataFile(), 1));
  }
  std::string Configuration() {
    CurrentKeyGuard guard(store_.key);
    DBConfigHeader settings;
    EXPECT_TRUE(settings.Read(store_.db->DataFile()));
    return DatabaseConfigurationReport(settings);
  }
  ExchangeStore store_;
};

// The complete expected report for default settings: colours and fonts print DEFAULT, print
// options TRUE or FALSE, and each of the eight fields gets an "Include field" line.
const char kNewConfiguration[] =
    "\n"
    "----- Database configuration -----\n"
    "Auto size cells = 0\n"
    "Cell overflow = 1\n"
    "View grid labels = 1\n"
    "View grid lines = 1\n"
    "Grid line color = DEFAULT\n"
    "Grid background color = DEFAULT\n"
    "Grid text color = DEFAULT\n"
    "Grid label background color = DEFAULT\n"
    "Grid label text color = DEFAULT\n"
    "Hyperlink color = DEFAULT\n"
    "Grid label font = DEFAULT\n"
    "Grid text font = DEFAULT\n"
    "Hyperlink font = DEFAULT\n"
    "View row numbers = 0\n"
    "View skip lines = 0\n"
    "Skip line color = DEFAULT\n"
    "Text delimiter = ,\n"
    "\n"
    "----- Print configuration -----\n"
    "Document name = NOT SET\n"
    "Print grid lines = TRUE\n"
    "Print grid labels = TRUE\n"
    "Print row numbers = FALSE\n"
    "Print time and date stamp = TRUE\n"
    "Print page header = TRUE\n"
    "Header text color = DEFAULT\n"
    "Header font = DEFAULT\n"
    "Print page footer = TRUE\n"
    "Footer text color = DEFAULT\n"
    "Footer font = DEFAULT\n"
    "Page orientation = portrait\n"
    "Paper size = letter\n"
    "Left margin = 10\n"
    "Include field 1\nInclude field 2\nInclude field 3\nInclude field 4\n"
    "Include field 5\nInclude field 6\nInclude field 7\nInclude field 8\n";

TEST_F(DatabaseStatisticsTest, NewDatabaseConfiguration) {
  EXPECT_EQ(Configuration(), kNewConfiguration);
}

// Set colours print as three numbers; the grid label background line then reads "Grid label
// background =" without "color". A tab delimiter prints as "Tab" and paper size 4 as A4.
// Orientation 7 gets no line, and print_header 0 drops the header colour and font lines.
// print_fields[2] cleared prints "Exclude field 3", numbering from 1.
TEST_F(DatabaseStatisticsTest, SetValuesAndOddFields) {
  {
    CurrentKeyGuard guard(store_.key);
    DBConfigHeader s;
    ASSERT_TRUE(s.Read(store_.db->DataFile()));
    s.grid_label_background_colour.Set(1, 2, 3);
    s.hyperlink_colour.Set(0, 0, 255);
    s.text_delimiter = '\t';
    s.page_orientation = 7;  // neither: no orientation line
    s.paper_size = 4;
    s.print_header = 0;
    s.print_fields[2] = 0;
    ASSERT_EQ(s.SetDocumentName("Family"), 1);
    ASSERT_EQ(s.custom_footer.SetString("Page footer"), 1);
    ASSERT_TRUE(s.WriteAndFlush(store_.db->DataFile(), 1));
  }
  const std::string text = Configuration();
  for (const char* line :
       {"\nGrid label background = 1, 2, 3\n", "\nHyperlink color = 0, 0, 255\n",
        "\nText delimiter = Tab\n", "\nPaper size = A4\n", "\nDocument name = Family\n",
        "\nPrint page header = FALSE\nPrint page footer = TRUE\nCustom footer = Page footer\n",
        "\nExclude field 3\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("Page orientation"), std::string::npos);
  EXPECT_EQ(text.find("Header text color"), std::string::npos);
}

// Nothing is allocated in a new file, so heap start and end of file both equal 86 + 131072 =
// 131158. Highest and total blocks stay 0 even with the settings record written in SetUp. The
// static file size is measured on disk.
TEST_F(DatabaseStatisticsTest, NewDataAndIndexFiles) {
  gxDatabase* f = store_.db->DataFile();
  const std::string data = store_.data;
  std::string expected =
      "\n----- Data file statistics -----\n"
      "File Name: " + std::string(f->DatabaseName()) + "\n"
      "File Signature: GXDBASE64\n"
      "Revision Letter: E\n"
      "Library Version: " + std::to_string(f->Version()) + "\n"
      "File Header Size: 86\n"
      "Block Header Size: 20\n"
      "Static area size: 131072\n"
      "Static file size: " + std::to_string(gxDatabase::FileSize(data.c_str())) + "\n"
      "File Status: Open Read/Write \n"
      "Free Space: 0\n"
      "End of File: " + std::to_string(f->GetEOF()) + "\n"
      "Heap Start: " + std::to_string(86 + 131072) + "\n"
      "Highest Block: 0\n"
      "Total Blocks: 0\n"
      "Deleted/Removed: 0/0 (0)\n";
  EXPECT_EQ(DataFileStatisticsReport(f), expected);
  EXPECT_EQ(f->GetEOF(), 86 + 131072);

  // The index report is checked only up to "Static area size", for its entry count and order, and
  // for the absence of any Lock line.
  const std::string index = IndexFileStatisticsReport(store_.db.get());
  const std::string index_name = store_.db->Index(0)->IndexFile()->DatabaseName();
  EXPECT_EQ(index.substr(0, index.find("Static area size")),
            "\n----- Index file statistics -----\nFile Name: " + index_name +
                "\nFile Status: Open Read/Write \n");
  EXPECT_NE(index.find("\nNumber of entries: 0\nBtree order: 11\nBtree height: "),
            std::string::npos)
      << index;
  EXPECT_EQ(index.find("Lock"), std::string::npos);
}

// The store is closed and reopened with 0 instead of the 2 ExchangeStore uses, and both reports
// then show Read/Only. The two added records appear as 2 data blocks and 2 index entries.
TEST_F(DatabaseStatisticsTest, ReadOnlyDatabaseAndEntriesCounted) {
  store_.Add({"One"});
  store_.Add({"Two"});
  store_.Close();
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(store_.data.c_str(), store_.index.c_str(), 0, error));
  ASSERT_NE(db, nullptr) << error.c_str();
  const std::string data = DataFileStatisticsReport(db->DataFile());
  const std::string index = IndexFileStatisticsReport(db.get());
  EXPECT_NE(data.find("\nFile Status: Open Read/Only \n"), std::string::npos) << data;
  EXPECT_NE(data.find("\nTotal Blocks: 2\n"), std::string::npos) << data;
  EXPECT_NE(index.find("\nFile Status: Open Read/Only \n"), std::string::npos) << index;
  EXPECT_NE(index.find("\nNumber of entries: 2\n"), std::string::npos) << index;
}

}  // namespace
