/*
 * Tests that build a print job straight from a record store. SetUp makes a key current and opens
 * an object database, and `Add` saves records into it. `Source` then lists their addresses, labels
 * and path, and `BuildPrintJobFromSource` turns them into rows of plain text plus a title, an info
 * line and a date. TearDown releases the store before it wipes the current key. The last two tests
 * check the title taken from a `DBConfigHeader` and how a database's print options become
 * `PrintSettings`.
 */
#include "output/print/print_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/print/print_settings.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/record.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_object_database.h"
#include "storage/stored_text.h"
#include "tests/securedb/v2_test_database.h"

namespace {

class PrintJobTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    v2test::CryptoTempDirTest::SetUp();
    key_ = v2test::MakeKey(7, 3, 11);
    // The key is made current before the store opens, and the cells that `Add` writes are sealed
    // with whatever key is current then.
    ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
    UString error;
    store_.reset(OpenObjectDatabase(Path("home.ehd").c_str(), Path("home.ehx").c_str(), 2, error));
    ASSERT_NE(store_, nullptr) << error.c_str();
  }
  void TearDown() override {
    store_.reset();
    WipeCurrentDatabaseKey();
    v2test::CryptoTempDirTest::TearDown();
  }

  // Stores a record of up to eight texts ("" leaves the field empty).
  void Add(const std::vector<std::string>& texts) {
    // Every record gets eight fields. A skipped text leaves its field unset, and the job prints
    // that field as "".
    InfoHog<DBString> r(store_.get(), 8);
    for (unsigned i = 0; i < texts.size(); ++i) {
      if (texts[i].empty()) continue;
      ASSERT_EQ(SetRecordFieldText(r, i, texts[i].data(), texts[i].size()), 1);
    }
    ASSERT_EQ(r.Save(1), 1);
    // `addresses_` keeps save order, and `Source` hands that order to the job.
    addresses_.push_back(r.ObjectAddress());
  }

  // `source.key` is left at its default here, so cells are read under the current key. Only the
  // large test sets it.
  PrintJobSource Source() {
    PrintJobSource source;
    source.store = store_.get();
    source.addresses = addresses_;
    for (int i = 0; i < 8; ++i) source.labels[i] = wxString::Format("L%d", i);
    source.database_path = wxString::FromUTF8(Path("home.ehd"));
    return source;
  }

  SecureBuffer key_;
  std::unique_ptr<gxObjectDatabase> store_;
  std::vector<std::int64_t> addresses_;
};

TEST_F(PrintJobTest, AllRecordsGiveEveryFieldInPlainTextWithLineEndsFolded) {
  Add({"Alpha", "ann", "pw1", "", "", "", "https://a.example", "one\r\ntwo\rthree"});
  Add({"Bravo", "bob", "pw2"});
  PrintJob job;
  PrintSettings settings;
  ASSERT_EQ(BuildPrintJobFromSource(Source(), job, settings), 2);
  ASSERT_EQ(job.rows.size(), 2u);
  EXPECT_EQ(job.rows[0].fields[0], "Alpha");
  // Only printed fields are decrypted: the passwords are not printed by
  // default. CR LF becomes LF, a lone CR stays.
  EXPECT_EQ(job.rows[0].fields[2], "");
  EXPECT_EQ(job.rows[0].fields[1], "ann");
  EXPECT_EQ(job.rows[0].fields[7], "one\ntwo\rthree");
  // Turning the password field on and the title off shows that only chosen fields are filled.
  // Bravo's field 6 was never stored, so it stays "" even though it is printed.
  settings.fields[2] = 1;
  settings.fields[0] = 0;
  ASSERT_EQ(BuildPrintJobFromSource(Source(), job, settings), 2);
  EXPECT_EQ(job.rows[0].fields[2], "pw1");
  EXPECT_EQ(job.rows[0].fields[0], "");
  EXPECT_EQ(job.rows[1].fields[6], "");
  EXPECT_EQ(job.labels[3], "L3");
  EXPECT_EQ(job.info, "2 records, PASSWORDS ARE PRINTED");
  EXPECT_EQ(job.title, "home.ehd");
  EXPECT_EQ(job.date.length(), 16u);  // %Y-%m-%d %H:%M
}

TEST_F(PrintJobTest, SearchAndSelectedPrintsKeepOnlyTheChosenTitles) {
  Add({"Alpha"});
  Add({"Bravo"});
  Add({"Charlie"});
  PrintJobSource source = Source();
  // The list is out of order and holds an empty title and one with no record. The rows still come
  // out in store order, Alpha then Charlie, so the count is 2.
  source.chosen_titles = {"Charlie", "Alpha", "", "Nobody"};
  source.search_text = "abc";
  PrintSettings settings;
  settings.records = kPrintSearchResults;
  PrintJob job;
  ASSERT_EQ(BuildPrintJobFromSource(source, job, settings), 2);
  EXPECT_EQ(job.rows[0].fields[0], "Alpha");
  EXPECT_EQ(job.rows[1].fields[0], "Charlie");
  EXPECT_EQ(job.info, "2 records, search \"abc\", passwords not printed");

  // The title decides the choice even when it is not printed.
  settings.fields[0] = 0;
  ASSERT_EQ(BuildPrintJobFromSource(source, job, settings), 2);
  EXPECT_EQ(job.rows[1].fields[0], "");
  settings.fields[0] = 1;

  settings.records = kPrintSelectedRecords;
  // Field 3 alone is enough for the info line to say "PASSWORDS ARE PRINTED", even with field 2
  // off.
  settings.fields[3] = 1;
  source.chosen_titles = {"Bravo"};
  ASSERT_EQ(BuildPrintJobFromSource(source, job, settings), 1);
  EXPECT_EQ(job.info, "1 record, selected, PASSWORDS ARE PRINTED");

  // A search that leaves no titled row builds an empty job.
  settings.records = kPrintSearchResults;
  // In search mode an empty title list gives 0 rows, not every record.
  source.chosen_titles.clear();
  EXPECT_EQ(BuildPrintJobFromSource(source, job, settings), 0);
  EXPECT_TRUE(job.rows.empty());
}

// A cell sealed with the current key, then damaged (its seal no longer
// opens).
DBString DamagedCell(const std::string& text) {
  DBString cell;
  cell.SetString(text.c_str(), static_cast<std::uint32_t>(text.size()));
  unsigned char bytes[kCellSize];
  std::memcpy(bytes, cell.data(), kCellSize);
  // One byte of the sealed copy is changed, so the seal no longer opens while the cell's size
  // stays the same.
  bytes[40] ^= 0x5A;
  cell.SetBytes(bytes);
  return cell;
}

TEST_F(PrintJobTest, EveryRowHoldsWhatEachRecordReadAloneHolds) {
  // Records written straight into the data file, with fields of every kind:
  // empty, multi-line, non-ASCII, not UTF-8, a zero byte inside, damaged
  // cells, cells of another key, members that are not one cell, short and
  // long records; enough of them that their cells are opened by several
  // threads in more than one batch.
  const SecureBuffer other_key = v2test::MakeKey(9, 5, 2);
  const std::vector<std::string> kinds = {
      "plain",
      "two\r\nlines\rand\nmore\r\n",
      "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x94\x91",
      "not \xFF\xFE UTF-8",
      std::string("zero\0inside", 11),
      "tab\there, \"quoted\"",
      std::string(354, 'w'),
  };
  for (int i = 0; i < 2600; ++i) {
    // Records whose index is a multiple of 97 have 3 fields, other multiples of 89 have 10, and
    // the rest have 8. For example, i=0 and i=97 give 3 and i=89 gives 10. A 10-field record
    // carries two fields beyond the eight that are printed.
    const unsigned fields = i % 97 == 0 ? 3 : (i % 89 == 0 ? 10 : 8);
    InfoHog<DBString> r(store_.get(), fields);
    for (unsigned f = 0; f < fields; ++f) {
      // There are seven kinds, so the i*7 term drops out and the text depends only on f. Field 0
      // is always "plain", with the record number in front of it.
      const std::string& text = kinds[(i * 7 + f * 3) % kinds.size()];
      // Field 0 is always kind 0, so every record has a readable title. The other fields take
      // their kind from (i+f)%17. For example, i=3, f=2 gives 5, an empty cell.
      const int kind = f == 0 ? 0 : (i + static_cast<int>(f)) % 17;
      if (kind == 1) {
        r.SetField(f, nullptr, 0);
      } else if (kind == 2) {
        r.SetField(f, "short", 5);
      } else if (kind == 3) {
        r.SetCell(f, DamagedCell(text));
      } else if (kind == 4) {
        // This cell is sealed while `other_key` is current, so the database's key cannot open it.
        CurrentKeyGuard foreign(other_key);
        DBString cell;
        cell.SetString(text.c_str(), static_cast<std::uint32_t>(text.size()));
        r.SetCell(f, cell);
      } else if (kind == 5) {
        DBString empty;
        r.SetCell(f, empty);
      } else {
        const std::string t = f == 0 ? std::to_string(i) + " " + text : text;
        SetRecordFieldText(r, f, t.data(), static_cast<std::uint32_t>(t.size()));
      }
    }
    // `Write` is checked against 0 here, while `Save` in `Add` is checked against 1.
    ASSERT_EQ(r.Write(), 0) << i;
    addresses_.push_back(r.ObjectAddress());
  }
  // Not in file order, and addresses that read no record.
  std::vector<std::int64_t> order;
  for (std::size_t i = 0; i < addresses_.size(); ++i) {
    // 131 shares no factor with 2600, so the stride visits every address exactly once: i=1 picks
    // address 131, and i=20 picks 2620%2600 = 20. After step 900, an address 16 bytes past record
    // 9's is added.
    order.push_back(addresses_[(i * 131) % addresses_.size()]);
    if (i == 900) order.push_back(addresses_[9] + 16);
  }
  PrintSettings settings;
  for (int f = 0; f < 8; ++f) settings.fields[f] = f == 4 ? 0 : 1;

  // The expected rows come from reading each address alone under the same rules. An unreadable or
  // untitled record is skipped. A field is skipped when it is unprinted, missing, an empty cell,
  // not text or zero-length. Otherwise the text is decoded and CR LF is folded.
  std::vector<PrintJobRow> want;
  for (const std::int64_t address : order) {
    InfoHog<DBString> r(store_.get(), 1);
    if (r.ReadAt(address) != 1 || r.FieldCount() == 0 || !r.IsCellField(0)) continue;
    PrintJobRow row;
    for (unsigned f = 0; f < 8; ++f) {
      DBString cell;
      if (settings.fields[f] == 0 || !r.GetCell(f, cell) || cell.IsEmptyCell()) continue;
      SecureBuffer text;
      if (cell.GetText(text) != kCellHasText || text.length() == 0) continue;
      row.fields[f] = FoldCrLf(DecodeStoredText(text.chars(), text.length()));
    }
    want.push_back(row);
  }
  // The count is exactly 2600, one fewer than the order list, because the extra address gives no
  // row.
  ASSERT_EQ(want.size(), 2600u);

  // Opened with the database's key while another key is current.
  PrintJobSource source = Source();
  source.addresses = order;
  source.key = &key_;
  // With `other_key` current, the job must open cells with the key it was given. The current key
  // is set back before the rows are compared.
  ASSERT_EQ(SetCurrentDatabaseKey(other_key), 1);
  PrintJob job;
  ASSERT_EQ(BuildPrintJobFromSource(source, job, settings), 2600);
  ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
  for (std::size_t r = 0; r < want.size(); ++r) {
    for (int f = 0; f < 8; ++f) {
      ASSERT_EQ(job.rows[r].fields[f], want[r].fields[f]) << "row " << r << " field " << f;
    }
  }
  // Field 4 is off in the settings, so it is empty in every row.
  EXPECT_EQ(job.rows[0].fields[4], "");
}

TEST_F(PrintJobTest, UnreadableAddressesAreLeftOut) {
  Add({"Alpha"});
  PrintJobSource source = Source();
  // Nothing is stored at 12345678, so only Alpha is counted.
  source.addresses.insert(source.addresses.begin(), 12345678);
  PrintJob job;
  EXPECT_EQ(BuildPrintJobFromSource(source, job, PrintSettings()), 1);
}

TEST_F(PrintJobTest, TitleComesFromTheSettingsRecord) {
  DBConfigHeader config;
  // The title falls back from the path's file name to the check text and then to the document
  // name. A custom header takes precedence: both $NAME and $name become the document name, and a
  // header without them is used as written.
  EXPECT_EQ(PrintJobTitle(&config, "/x/home.ehd"), "home.ehd");
  config.SetCheckText("My Vault");
  EXPECT_EQ(PrintJobTitle(&config, "/x/home.ehd"), "My Vault");
  config.SetDocumentName("Home");
  EXPECT_EQ(PrintJobTitle(&config, "/x/home.ehd"), "Home");
  config.custom_header.SetString("Accounts of $NAME and $name");
  EXPECT_EQ(PrintJobTitle(&config, "/x/home.ehd"), "Accounts of Home and Home");
  config.custom_header.SetString("Fixed heading");
  EXPECT_EQ(PrintJobTitle(&config, "/x/home.ehd"), "Fixed heading");
}

TEST_F(PrintJobTest, DatabasePrintOptionsNeverPrintPasswords) {
  DBConfigHeader config;
  config.SetDefaults();
  // All eight fields are set except 5, yet the result is 11001011. Fields 2 and 3 come out 0
  // whatever the database asks. Orientation 0 gives landscape=1, no footer gives pages=0, and
  // paper 3 gives id 12.
  for (int i = 0; i < 8; ++i) config.print_fields[i] = 1;
  config.print_fields[5] = 0;
  config.page_orientation = 0;
  config.paper_size = 3;
  config.left_margin = 20;
  config.print_header = 0;
  config.print_time_date = 1;
  config.print_footer = 0;
  PrintSettings s;
  PrintSettingsFromDatabase(s, config);
  EXPECT_EQ(FormatPrintSettings(s),
            "layout=0 records=0 fields=11001011 paper=12 landscape=1 margins=20,13,13,13 "
            "header=0 info=1 date=1 pages=0 shading=1");
  // Each stored paper code maps to an id. Stored 7, outside the listed codes, gives 1, the same as
  // 0.
  const std::pair<int, int> papers[] = {{0, 1}, {1, 2}, {2, 8}, {3, 12}, {4, 3}, {7, 1}};
  for (const auto& [stored, id] : papers) {
    config.paper_size = stored;
    PrintSettingsFromDatabase(s, config);
    EXPECT_EQ(s.paper, id) << stored;
  }
  config.left_margin = 2;  // outside 3..60: the margin stays
  PrintSettingsFromDatabase(s, config);
  EXPECT_EQ(s.margins[0], 20);
}

}  // namespace
