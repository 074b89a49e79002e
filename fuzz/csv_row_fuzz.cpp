// Import files (output/csv/csv_reader.h, csv_row.h) and the CSV writer's
// field encoding (output/csv/csv_field.h). The input is used twice:
//
// 1. as an import file: every row is read with CsvTextReader and turned
//    into record fields with CsvRowFields, as the import and its pre-pass do;
// 2. as up to eight field texts (split at "\x01", each up to a NUL), written
//    as one line with AppendCsvField and read back with ParseCsvLine and
//    RemoveCsvFormulaGuard.
//
// Promises checked: no crash, hang or over-read; reading ends, with no more
// rows than the file has lines (LF, CR LF or CR ends); a row gives at most 8 fields and a title
// without white space at its ends; the written line parses closed into
// exactly the fields written, each equal to its text with TAB removed and
// CR LF / CR made LF, and trimmed of white space at both ends when it was
// written without quotes (then also losing an apostrophe that the trimming
// brought in front of a formula character).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "output/csv/csv_field.h"
#include "output/csv/csv_reader.h"
#include "output/csv/csv_row.h"

namespace {

bool White(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && White(s[a])) ++a;
  while (b > a && White(s[b - 1])) --b;
  return s.substr(a, b - a);
}

void ReadAsImportFile(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) {
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == size || text[i + 1] != '\n'));
  }
  CsvTextReader reader(text, size);
  CsvTextRow row;
  UString fields[kCsvRecordFields];
  const CsvLabels labels = DefaultCsvLabels();
  std::size_t rows = 0;
  while (reader.Next(row)) {
    if (++rows > lines) std::abort();
    if (row.line < 1 || row.line > lines) std::abort();
    if (row.cut) continue;
    if (CsvRowFields(row.text, row.quoted, labels, fields) == kCsvRowRecord) {
      const UString& title = fields[0];
      if (title.IsEmpty() || White(title[0]) || White(title[title.length() - 1])) std::abort();
    }
  }
  if (reader.Position() != size) std::abort();
  if (static_cast<std::size_t>(CountCsvImportRows(text, size, labels)) > rows) std::abort();
}

void WriteAndReadBack(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (p <= end && texts.size() < kCsvRecordFields) {
    const char* stop = static_cast<const char*>(std::memchr(p, 1, end - p));
    if (stop == nullptr) stop = end;
    texts.push_back(std::string(p, stop - p).c_str());
    p = stop + 1;
  }
  UString line;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line.AppendChar(',');
    const std::uint32_t before = line.length();
    AppendCsvField(line, texts[i].data(), static_cast<std::uint32_t>(texts[i].size()), ',', '\t');
    std::string normal;
    for (std::size_t k = 0; k < texts[i].size(); ++k) {
      const char c = texts[i][k];
      if (c == '\t') continue;
      if (c == '\r') {
        normal += '\n';
        if (k + 1 < texts[i].size() && texts[i][k + 1] == '\n') ++k;
        continue;
      }
      normal += c;
    }
    const bool quoted_field = line.length() > before && line[before] == '"';
    std::string want = quoted_field ? normal : Trim(normal);
    // Written without quotes, white space before apostrophes and a formula
    // character is trimmed away on reading, and the reader then takes the
    // first apostrophe for a guard the writer did not add.
    if (!quoted_field && CsvFormulaStart(normal.data(), static_cast<std::uint32_t>(normal.size())) < 0 &&
        CsvFormulaStart(want.data(), static_cast<std::uint32_t>(want.size())) > 0) {
      want.erase(0, 1);
    }
    expected.push_back(want);
  }
  std::vector<UString> fields(expected.size() + 1);
  int count = 0, unterminated = 0, quoted = 0;
  if (ParseCsvLine(line, fields.data(), static_cast<int>(fields.size()), count, unterminated,
                   quoted) != 0) {
    std::abort();
  }
  if (count != static_cast<int>(expected.size())) std::abort();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    RemoveCsvFormulaGuard(fields[i]);
    if (std::string(fields[i].c_str(), fields[i].length()) != expected[i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  ReadAsImportFile(data, size);
  WriteAndReadBack(data, size);
  return 0;
}
