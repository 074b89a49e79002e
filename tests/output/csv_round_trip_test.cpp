// The CSV export read back by the import: awkward field texts come back
// byte for byte, and a file the export wrote before white space, TAB and CR
// were quoted still imports as it did.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "output/csv/csv_cell_fit.h"
#include "output/csv/csv_export.h"
#include "output/csv/csv_import.h"
#include "tests/output/exchange_test_store.h"

namespace {

using exchangetest::ExchangeStore;
using exchangetest::ExchangeTest;
using exchangetest::RecordingHost;
using Texts = std::map<std::string, std::vector<std::string>>;

// The longest beginning of text that a cell holds whole and that ends on a
// character boundary: a field at its limit.
std::string AtTheLimit(const std::string& text) {
  return text.substr(0, CsvCellFitLength(text.data(), static_cast<std::uint32_t>(text.size())));
}

// Multi-byte text that compresses badly (2, 3 and 4 byte characters in a
// changing order), longer than a cell holds.
std::string MixedUtf8() {
  const char* const pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x94\x91", "\xD0\xB6",
                                "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xC3\x9F", "\xE5\xAF\x86",
                                "q", "\xEF\xBC\x8C"};
  std::string out;
  unsigned state = 7;
  while (out.size() < 600) {
    state = state * 1103515245u + 12345u;
    out += pieces[(state >> 16) % 10];
  }
  return out;
}

class CsvRoundTripTest : public ExchangeTest {
 protected:
  void SetUp() override { store_.Create(dir_.path(), "vault"); }

  static std::vector<std::string> Fields(std::vector<std::string> texts) {
    texts.resize(kRecordFieldCount);
    return texts;
  }

  ExchangeStore store_;
};

TEST_F(CsvRoundTripTest, AwkwardValuesComeBackByteForByte) {
  const std::string mixed = AtTheLimit(MixedUtf8());
  ASSERT_GT(mixed.size(), 200u);
  ASSERT_EQ(CsvCellFitLength(mixed.data(), static_cast<std::uint32_t>(mixed.size())), mixed.size());
  const std::string spaced = AtTheLimit("  " + MixedUtf8());
  // One record per row of cases: title first.
  const std::vector<std::vector<std::string>> records = {
      // White space at either end, alone, and TAB anywhere.
      {"white space", "  lead and trail  ", " lead", "trail ", "\tTAB first", "TAB last\t",
       "in\tside", " "},
      {"  spaced title  ", "\t", "\v\f", " \t ", "a  b", " =x", "=x ", "\t=SUM(A1)"},
      {"\ttabbed title", "x", "", "", "", "", "", "ends with two spaces  "},
      // Line breaks: CR LF, LF, a lone CR, at the ends too.
      {"line breaks", "a\r\nb", "a\nb", "a\rb", "\r\nfirst", "last\r\n", "\n", "x\r\n\r\ny\n\nz"},
      {"title with\r\na break", "u", "p"},
      // Quotes, apostrophes and formula starts.
      {"quotes", "\"", "\"\"", "say \"hi\"", "\"quoted\"", "ends\"", "\" spaced quote \"", "a\"\nb"},
      {"'apostrophe title", "'abc", "'=x", "''=x", "'''", "a'", "'", "' =x"},
      {"=SUM(A1)", "=", "-", "+1", "@home", "-5", "=a,b", "'=1+1"},
      // Commas in titles and fields.
      {"Bank, Inc", "alice,smith", ",", ",,", ", lead comma", "trail comma ,", "a,\"b\",c", "x"},
      {",starts with a comma", "u"},
      // Multi-byte text up to the field's limit.
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x94\x91", mixed, mixed, mixed, mixed, spaced, mixed,
       mixed},
      {AtTheLimit("\xE2\x80\x94 " + MixedUtf8()), mixed},
  };
  ExchangeStore source;
  source.Create(dir_.path(), "source");
  Texts expected;
  for (const auto& texts : records) {
    source.Add(texts);
    expected[texts[0]] = Fields(texts);
  }
  ASSERT_EQ(source.Texts(), expected) << "the source database does not hold the cases";

  RecordingHost out;
  gxDList<LEInt64> list;
  const int total = PrepareCsvExportList(source.Source(), list, out);
  ASSERT_EQ(WriteCsvExport(File("export.csv").c_str(), source.Source(), list, total, {}, out),
            static_cast<int>(records.size()));

  RecordingHost in;
  const CsvImportResult r = ImportCsvFile(File("export.csv").c_str(), store_.Target(), in);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, static_cast<int>(records.size()));
  EXPECT_EQ(r.cut, 0);
  EXPECT_EQ(r.refused, 0);
  EXPECT_TRUE(in.messages.empty()) << in.messages[0];
  const Texts got = store_.Texts();
  for (const auto& [title, fields] : expected) {
    const auto it = got.find(title);
    ASSERT_NE(it, got.end()) << "missing: " << title;
    for (unsigned i = 0; i < kRecordFieldCount; ++i) {
      EXPECT_EQ(it->second[i], fields[i]) << title << ", field " << i;
    }
  }
  EXPECT_EQ(got.size(), expected.size());

  // The same file again, updating every record, finds each one equal.
  RecordingHost again;
  again.answers = {kImportAnswerUpdateAll};
  const CsvImportResult r2 = ImportCsvFile(File("export.csv").c_str(), store_.Target(), again);
  EXPECT_EQ(r2.updated, static_cast<int>(records.size()));
  EXPECT_EQ(again.rows_filled, 0);
  EXPECT_EQ(store_.Texts(), expected);
}

// tests/output/fixtures/export_before.csv was written by the export as it
// was before it quoted white space, TAB and CR (it dropped TAB characters,
// turned CR into LF and wrote spaces at the ends unquoted). It imports into
// the texts it imported into then, except that a password keeps the white
// space at its ends that the file holds: it comes back as it was stored.
TEST_F(CsvRoundTripTest, ExportWrittenBeforeStillImportsAsBefore) {
  std::string e150;
  for (int i = 0; i < 150; ++i) e150 += "\xC3\xA9";
  const Texts before = {
      {"'quoted", Fields({"'quoted", "\"", ",", "x\"y", "", "", "", "ends '"})},
      {"=SUM(A1)", Fields({"=SUM(A1)", "+user", "'=guarded", "''=twice", "'''", "a'", "@home", "-5"})},
      {"Bank, Inc",
       Fields({"Bank, Inc", "alice,smith", "  lead and trail  ", "tabhere", "Q: \"pet\"?\nA: \"Rex\"",
               "acct 1", "https://bank.example/?a=1,b=2", "line 1\nline 2\nline 3"})},
      {"Z\xC3\xBCrich \xE2\x82\xAC",
       Fields({"Z\xC3\xBCrich \xE2\x82\xAC", "\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C",
               "\xE5\xAF\x86\xE7\xA0\x81", "", "", "", "", e150})},
      {"empty fields", Fields({"empty fields", "", "", "", "", "", "", "note"})},
      {"only title", Fields({"only title"})},
      {"spaced title", Fields({"spaced title", "u", "tab first", "", "", "", "", "trailing tab"})},
  };
  RecordingHost host;
  const std::string fixture =
      std::string(TULMORA_SOURCE_DIR) + "/tests/output/fixtures/export_before.csv";
  const CsvImportResult r = ImportCsvFile(fixture.c_str(), store_.Target(), host);
  EXPECT_EQ(r.end, kCsvImportCompleted);
  EXPECT_EQ(r.added, 7);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(store_.Texts(), before);
}

}  // namespace
