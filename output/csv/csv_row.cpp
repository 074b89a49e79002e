#include "output/csv/csv_row.h"

#include "output/csv/csv_field.h"
#include "securedb/format/db_definition.h"
#include "storage/file_utils.h"

namespace {

// CsvLineEqualsLabels' limits.
constexpr int kLabelLineMaxFields = 255;
constexpr std::uint32_t kLabelLineFieldLength = 254;

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void Trim(UString& s) {
  s.TrimLeading();
  s.TrimTrailing();
}

bool WhiteOnly(const UString& s) {
  for (std::uint32_t i = 0; i < s.length(); ++i) {
    if (!IsWhite(s[i])) return false;
  }
  return true;
}

// Field i keeps the white space at its ends when written without quotes.
bool KeepsEnds(unsigned keep_ends, int i) {
  return i >= 0 && i < 32 && ((keep_ends >> i) & 1u) != 0;
}

// White space after a double quote at the very end of the row is no
// field's text: it stood behind a closing quote.
void TrimAfterClosingQuote(UString& row) {
  std::uint32_t end = row.length();
  while (end > 0 && IsWhite(row[end - 1])) --end;
  if (end > 0 && end < row.length() && row[end - 1] == '"') row.Delete(end, row.length() - end);
}

bool EqualsLabels(const UString* fields, const CsvLabels& labels) {
  for (int i = 0; i < kCsvRecordFields; ++i) {
    if (fields[i] != labels.text[i]) return false;
  }
  return true;
}

}  // namespace

CsvLabels DefaultCsvLabels() {
  CsvLabels labels;
  for (int i = 0; i < kCsvRecordFields; ++i) labels.text[i] = DBDefinition::DefaultFieldName(i);
  return labels;
}

int ParseCsvLine(const UString& row, UString* fields, int capacity, int& count,
                 int& unterminated, int& quoted, int open_as_plain, int* used,
                 unsigned keep_ends) {
  count = 0;
  unterminated = 0;
  quoted = 0;
  if (used != nullptr) *used = 0;
  const char* p = row.c_str();
  const std::uint32_t n = row.length();
  UString field;
  // One buffer for every field, as long as the row, so that no field's
  // plaintext is left behind in a buffer given up while growing.
  if (field.Resize(n)) field.Clear(0);
  std::uint32_t i = 0;
  for (;;) {
    field.Clear(1);
    bool closed = true;
    bool plain = !(i < n && p[i] == '"');
    if (!plain) {
      const std::uint32_t open = i;
      closed = false;
      ++i;
      while (i < n) {
        const char c = p[i];
        if (c == '"') {
          if (i + 1 < n && p[i + 1] == '"') {
            field.AppendChar('"');
            quoted = 1;
            i += 2;
            continue;
          }
          if (i + 1 == n || p[i + 1] == ',') {
            closed = true;
            ++i;
            break;
          }
        } else if (c == '\n' || c == '\r') {
          quoted = 1;
        }
        field.AppendChar(c);
        ++i;
      }
      if (!closed && open_as_plain) {
        i = open;
        closed = true;
        plain = true;
        field.Clear(1);
      }
    }
    if (plain) {
      const std::uint32_t start = i;
      while (i < n && p[i] != ',') ++i;
      if (i > start) field.Append(p + start, i - start);
      // White space only is no text, in every field: the export writes a
      // single space for a field without one.
      if (!KeepsEnds(keep_ends, count) || WhiteOnly(field)) Trim(field);
    }
    if (fields != nullptr && count < capacity) fields[count] = field;
    ++count;
    if (used != nullptr && !field.IsEmpty()) *used = count;
    if (!closed) {
      unterminated = 1;
      WipeString(field);
      return -1;
    }
    if (i >= n) break;
    ++i;  // the comma; a comma at the very end gives one more, empty field
  }
  WipeString(field);
  return 0;
}

bool IsCsvHeaderLine(const UString& row, const CsvLabels& labels) {
  UString fields[kCsvRowCapacity];
  int count = 0, unterminated = 0, quoted = 0;
  if (ParseCsvLine(row, fields, kCsvRowCapacity, count, unterminated, quoted) != 0) return false;
  const int present = count < kCsvRecordFields ? count : kCsvRecordFields;
  bool all_empty = true;
  for (int i = 0; i < present && all_empty; ++i) all_empty = fields[i].IsEmpty();
  if (all_empty) return true;
  if (count < kCsvRecordFields) return false;
  return EqualsLabels(fields, labels) || EqualsLabels(fields, DefaultCsvLabels());
}

bool CsvLineEqualsLabels(const UString& line, const CsvLabels& labels) {
  const char* p = line.c_str();
  std::uint32_t n = line.length();
  while (n > 0 && IsWhite(p[n - 1])) --n;
  std::uint32_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  UString fields[kCsvRecordFields];
  int count = 0;
  while (i < n) {
    const std::uint32_t start = i;
    while (i < n && p[i] != ',') ++i;
    if (count >= kLabelLineMaxFields) return false;
    if (count < kCsvRecordFields) {
      std::uint32_t length = i - start;
      if (length > kLabelLineFieldLength) length = kLabelLineFieldLength;
      if (length > 0) fields[count].SetString(p + start, length);
    }
    ++count;
    if (i < n) ++i;  // the comma; one at the very end adds no field
  }
  if (count < kCsvRecordFields) return false;
  for (int i2 = 0; i2 < kCsvRecordFields; ++i2) {
    if (fields[i2].IsEmpty()) return false;
  }
  return EqualsLabels(fields, labels);
}

CsvRowKind CsvRowFields(UString& row, int quoted, const CsvLabels& labels,
                        UString fields[kCsvRecordFields], int* width) {
  for (int i = 0; i < kCsvRecordFields; ++i) WipeString(fields[i]);
  if (width != nullptr) *width = 0;
  if (IsCsvHeaderLine(row, labels)) {
    WipeString(row);
    return kCsvRowSkipped;
  }
  if (!quoted) {
    row.RemoveChar('\r');
    row.RemoveChar('\n');
  }
  // White space before the row belongs to its title, which is trimmed (a
  // quoted title behind it is still read as quoted); white space at its
  // end belongs to its last field, unless it follows a closing quote.
  row.TrimLeading();
  TrimAfterClosingQuote(row);
  if (row.IsEmpty() || CsvLineEqualsLabels(row, labels)) {
    WipeString(row);
    return kCsvRowSkipped;
  }
  UString parsed[kCsvRowCapacity];
  int count = 0, unterminated = 0, quote_flag = 0;
  ParseCsvLine(row, parsed, kCsvRowCapacity, count, unterminated, quote_flag, 1, width,
               kCsvKeptEndsFields);
  WipeString(row);
  const int used = count < kCsvRecordFields ? count : kCsvRecordFields;
  for (int i = 0; i < used; ++i) {
    fields[i] = parsed[i];
    RemoveCsvFormulaGuard(fields[i]);
  }
  for (int i = 0; i < kCsvRowCapacity; ++i) WipeString(parsed[i]);
  // A quoted title is kept as written (one written without quotes is
  // trimmed already); one of white space only is no title.
  bool blank_title = true;
  for (std::uint32_t i = 0; i < fields[0].length() && blank_title; ++i) {
    blank_title = IsWhite(fields[0][i]);
  }
  if (blank_title) {
    WipeString(fields[0]);
    bool other_text = false;
    for (int i = 1; i < kCsvRecordFields; ++i) {
      if (!fields[i].IsEmpty()) other_text = true;
      WipeString(fields[i]);
    }
    return other_text ? kCsvRowNoTitle : kCsvRowSkipped;
  }
  return kCsvRowRecord;
}
