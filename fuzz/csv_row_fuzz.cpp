// Import files (output/csv/csv_reader.h, csv_row.h) and the CSV writer's
// field encoding (output/csv/csv_field.h). The input is used twice:
//
// 1. as an import file: every row is read with CsvTextReader and turned
//    into record fields with CsvRowFields, as the import and its pre-pass do;
// 2. as up to eight field texts (split at "\x01", each up to a NUL), written
//    as one line with AppendCsvField as the export writes it (nothing
//    stripped) and read back with ParseCsvLine and RemoveCsvFormulaGuard;
//    and, behind the export's header line and empty line, read back as an
//    import file with CsvTextReader and CsvRowFields.
//
// Promises checked: no crash, hang or over-read; reading ends, with no more
// rows than the file has lines (LF, CR LF or CR ends); a row gives at most 8
// fields and a title that is not white space only; the written line parses
// closed into exactly the fields written, each byte for byte the text it
// was written from; read as an export file (when its row is within the
// reader's limits: 5,704 characters, 355 line breaks, 65,535 characters a
// line) the row gives the same texts, or is skipped only when its title is
// empty or white space or the texts are the default labels.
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
      if (Trim(std::string(fields[0].c_str(), fields[0].length())).empty()) std::abort();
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
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line.AppendChar(',');
    AppendCsvField(line, texts[i].data(), static_cast<std::uint32_t>(texts[i].size()), ',', '\0');
  }
  std::vector<UString> fields(texts.size() + 1);
  int count = 0, unterminated = 0, quoted = 0;
  if (ParseCsvLine(line, fields.data(), static_cast<int>(fields.size()), count, unterminated,
                   quoted) != 0) {
    std::abort();
  }
  if (count != static_cast<int>(texts.size())) std::abort();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    RemoveCsvFormulaGuard(fields[i]);
    if (std::string(fields[i].c_str(), fields[i].length()) != texts[i]) std::abort();
  }

  // The same line as a row of an export file.
  std::size_t breaks = 0, longest = 0, run = 0;
  for (std::uint32_t i = 0; i < line.length(); ++i) {
    const char c = line[i];
    if (c == '\n' || (c == '\r' && (i + 1 == line.length() || line[i + 1] != '\n'))) {
      ++breaks;
      run = 0;
    } else if (c != '\r') {
      longest = ++run > longest ? run : longest;
    }
  }
  if (line.length() > kCsvJoinMaxLength || breaks > static_cast<std::size_t>(kCsvJoinMaxLines) ||
      longest > kCsvLineMaxLength) {
    return;
  }
  const CsvLabels labels = DefaultCsvLabels();
  std::string file;
  for (int i = 0; i < kCsvRecordFields; ++i) {
    file += std::string(labels.text[i].c_str(), labels.text[i].length()) + ",";
  }
  file += "\n\n" + std::string(line.c_str(), line.length()) + "\n";
  CsvTextReader reader(file.data(), file.size());
  if (!reader.StartsAsExport()) std::abort();
  CsvTextRow row;
  UString read[kCsvRecordFields];
  int rows = 0;
  CsvRowKind kind = kCsvRowSkipped;
  while (reader.Next(row)) {
    if (row.cut || row.unclosed) std::abort();
    if (row.line < 3) continue;
    ++rows;
    kind = CsvRowFields(row.text, row.quoted, labels, read);
  }
  if (rows != 1) std::abort();
  bool are_labels = texts.size() == static_cast<std::size_t>(kCsvRecordFields);
  for (std::size_t i = 0; i < texts.size() && are_labels; ++i) {
    are_labels = texts[i] == std::string(labels.text[i].c_str(), labels.text[i].length());
  }
  if (kind != kCsvRowRecord) {
    if (!Trim(texts[0]).empty() && !are_labels) std::abort();
    return;
  }
  for (int i = 0; i < kCsvRecordFields; ++i) {
    const std::string want = i < static_cast<int>(texts.size()) ? texts[i] : std::string();
    if (std::string(read[i].c_str(), read[i].length()) != want) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  ReadAsImportFile(data, size);
  WriteAndReadBack(data, size);
  return 0;
}
