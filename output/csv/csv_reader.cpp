#include "output/csv/csv_reader.h"

#include <cstring>

#include "storage/file_utils.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool ParsesClosed(const UString& text, int& count, int& quoted) {
  int unterminated = 0;
  return ParseCsvLine(text, nullptr, 0, count, unterminated, quoted) == 0;
}

// True when no quoted field that holds a line break also holds a lone
// double quote (one neither doubled nor closing the field). Fields are found
// by ParseCsvLine's rules.
bool MultiLineFieldsWellFormed(const UString& text) {
  const char* p = text.c_str();
  const std::uint32_t n = text.length();
  std::uint32_t i = 0;
  for (;;) {
    if (i < n && p[i] == '"') {
      bool line_break = false;
      bool lone_quote = false;
      ++i;
      while (i < n) {
        if (p[i] == '"') {
          if (i + 1 < n && p[i + 1] == '"') {
            i += 2;
            continue;
          }
          if (i + 1 == n || p[i + 1] == ',') break;
          lone_quote = true;
        } else if (p[i] == '\n' || p[i] == '\r') {
          line_break = true;
        }
        ++i;
      }
      if (line_break && lone_quote) return false;
      if (i < n) ++i;  // the closing quote
    }
    while (i < n && p[i] != ',') ++i;
    if (i >= n) return true;
    ++i;
  }
}

}  // namespace

CsvTextReader::CsvTextReader(const char* text, std::size_t length)
    : text_(text != nullptr ? text : ""), length_(text != nullptr ? length : 0), start_(0) {
  if (length_ >= 3 && std::memcmp(text_, kByteOrderMark, 3) == 0) start_ = 3;
  pos_ = start_;
  std::size_t i = start_;
  while (i < length_ && text_[i] != '\n' && text_[i] != '\r') ++i;
  if (i > start_ && text_[i - 1] == ',') {
    if (i + 1 < length_ && text_[i] == '\n' && text_[i + 1] == '\n') {
      starts_as_export_ = keep_breaks_ = true;
    } else if (i + 3 < length_ && std::memcmp(text_ + i, "\r\n\r\n", 4) == 0) {
      starts_as_export_ = true;  // saved again with CR LF line ends
    }
  }
}

void CsvTextReader::Rewind() {
  pos_ = start_;
  line_ = 0;
}

bool CsvTextReader::NextLine(std::size_t& begin, std::size_t& end, bool& cut) {
  if (pos_ >= length_) return false;
  begin = pos_;
  std::size_t i = pos_;
  while (i < length_ && text_[i] != '\n' && text_[i] != '\r') ++i;
  end = i;
  if (i < length_) {
    // CR LF is one line end; a lone CR or LF is one too.
    if (text_[i] == '\r' && i + 1 < length_ && text_[i + 1] == '\n') ++i;
    ++i;
  }
  pos_ = i;
  ++line_;
  cut = end - begin > kCsvLineMaxLength || std::memchr(text_ + begin, '\0', end - begin) != nullptr;
  return true;
}

int CsvTextReader::Next(CsvTextRow& row) {
  WipeString(row.text);
  row.cut = row.quoted = row.unclosed = row.join_fields = 0;
  row.lines = 0;
  std::size_t begin = 0, end = 0;
  bool cut = false;
  if (!NextLine(begin, end, cut)) return 0;
  row.line = line_;
  row.lines = 1;
  if (cut) {
    row.cut = 1;
    return 1;
  }
  // (A length of 0 would mean "up to the zero byte".)
  if (end > begin) row.text.SetString(text_ + begin, static_cast<std::uint32_t>(end - begin));
  int count = 0;
  if (ParsesClosed(row.text, count, row.quoted)) return 1;

  // A quoted field runs over the line end: join the lines that follow.
  const std::size_t after_first = pos_;
  const std::uint32_t line_after_first = line_;
  UString joined;
  joined = row.text;
  bool joined_ok = false;
  int why = kCsvOpenTooLong;
  std::uint32_t lines = 1;
  // The line end just read: [break_begin, break_end).
  std::size_t break_begin = end, break_end = pos_;
  for (int extra = 0; extra < kCsvJoinMaxLines; ++extra) {
    if (joined.length() > kCsvJoinMaxLength) break;
    bool line_cut = false;
    if (!NextLine(begin, end, line_cut) || line_cut) {
      why = kCsvOpenToTheEnd;
      break;
    }
    ++lines;
    if (keep_breaks_ && break_end > break_begin) {
      joined.Append(text_ + break_begin, static_cast<std::uint32_t>(break_end - break_begin));
    } else {
      joined.AppendChar('\n');
    }
    break_begin = end;
    break_end = pos_;
    if (end > begin) joined.Append(text_ + begin, static_cast<std::uint32_t>(end - begin));
    int join_quoted = 0;
    if (ParsesClosed(joined, count, join_quoted)) {
      if (!MultiLineFieldsWellFormed(joined)) {
        why = kCsvJoinLoneQuote;
      } else if (count >= kCsvRowCapacity) {
        why = kCsvJoinTooWide;
        row.join_fields = count;
      } else {
        joined_ok = true;
      }
      break;
    }
  }
  if (joined_ok) {
    WipeString(row.text);
    row.text = joined;
    row.quoted = 1;
    row.lines = lines;
  } else {
    // Back to the line after the first: it is read as a row of its own.
    pos_ = after_first;
    line_ = line_after_first;
    row.quoted = 0;
    row.unclosed = why;
  }
  WipeString(joined);
  return 1;
}

int CountCsvImportRows(const char* text, std::size_t length, const CsvLabels& labels) {
  CsvTextReader reader(text, length);
  CsvTextRow row;
  UString fields[kCsvRecordFields];
  int rows = 0;
  while (reader.Next(row)) {
    if (row.cut) continue;
    if (CsvRowFields(row.text, row.quoted, labels, fields) == kCsvRowRecord) ++rows;
  }
  for (auto& f : fields) WipeString(f);
  WipeString(row.text);
  return rows;
}
