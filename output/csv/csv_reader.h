// Reading an import file row by row from its text in memory: a row is one
// physical line, or several joined by LF when a quoted field runs over line
// ends.
//
// Lines end with LF, CR LF or a lone CR (files saved with any of the three
// conventions read alike); the line end is not part of the line. A UTF-8
// byte-order mark at the start of the text is skipped.
//
// A line break inside a quoted field joins the lines with a LF, whatever
// the file has there; except in a file that starts as the export writes it
// (a first line that ends with a comma, then an empty line, both ended by a
// LF alone), where the break is kept as the file has it (LF, CR LF or CR):
// the export writes the CR LF or CR of a field as it stands, between
// quotes, and never ends a line with a CR.
//
// Limits: a physical line holds at most 65,535 characters; a longer line, or
// one holding a NUL, is "cut" and its row is damaged. A quoted field left
// open is joined with at most 355 further lines and while the joined text is
// at most 5,704 characters long; a join must close every quoted field and
// give fewer than 10 fields. A field that runs over a line end must also be
// well formed: every double quote inside it doubled, except the one that
// closes it; a lone double quote there means that an earlier quote was never
// closed and the join would swallow rows that follow (a quoted field of a
// later row opening inside it). A join that fails goes back: the first line
// is read as a row alone (unclosed says why, quoted clear) and reading goes
// on with the line after it.
#ifndef TULMORA_OUTPUT_CSV_CSV_READER_H
#define TULMORA_OUTPUT_CSV_CSV_READER_H

#include <cstddef>
#include <cstdint>

#include "output/csv/csv_row.h"
#include "storage/ustring.h"

inline constexpr std::size_t kCsvLineMaxLength = 65535;
inline constexpr int kCsvJoinMaxLines = 355;
inline constexpr std::uint32_t kCsvJoinMaxLength = 5704;

// Why a line with an open quoted field was read as a row alone.
enum CsvUnclosed {
  kCsvJoined = 0,         // not read alone
  kCsvOpenToTheEnd = 1,   // the field is still open at the end of the file or a damaged line
  kCsvOpenTooLong = 2,    // still open after kCsvJoinMaxLines lines or kCsvJoinMaxLength characters
  kCsvJoinTooWide = 3,    // it closes, but the joined row has kCsvRowCapacity or more fields
  kCsvJoinLoneQuote = 4,  // it closes, but a field running over a line end holds a lone quote
};

// One row as read.
struct CsvTextRow {
  UString text;             // the row (lines joined by LF); wiped by the reader
  std::uint32_t line = 0;   // its first physical line, counted from 1
  std::uint32_t lines = 0;  // the physical lines it took
  int cut = 0;      // the line is longer than 65,535 characters or holds a NUL
  int quoted = 0;   // a doubled quote or a line break stood inside a quoted field
  int unclosed = 0; // a CsvUnclosed: a quoted field was left open and the line read alone
  int join_fields = 0;  // with kCsvJoinTooWide: the fields of the joined row
};

class CsvTextReader {
 public:
  // text (length bytes) stays the caller's and must outlive the reader.
  CsvTextReader(const char* text, std::size_t length);
  CsvTextReader(const CsvTextReader&) = delete;
  CsvTextReader& operator=(const CsvTextReader&) = delete;

  // Reads the next row into row (its text wiped first). 0 at the end of the
  // text; else 1 (a cut row has an empty text).
  int Next(CsvTextRow& row);
  // Back to the first row.
  void Rewind();
  // The part of the text read so far, in bytes.
  std::size_t Position() const { return pos_; }
  // True when the text starts as the export's header line and empty line
  // do (ended by LF, or by CR LF in a file saved again): its first row is
  // this program's header, whatever its labels.
  bool StartsAsExport() const { return starts_as_export_; }

 private:
  // The next physical line: [begin, end) without its line end; false at the
  // end of the text. cut when it is too long or holds a NUL.
  bool NextLine(std::size_t& begin, std::size_t& end, bool& cut);

  const char* text_;
  std::size_t length_;
  std::size_t start_;  // after a byte-order mark
  std::size_t pos_;
  std::uint32_t line_ = 0;  // physical lines read
  bool starts_as_export_ = false;
  bool keep_breaks_ = false;  // line breaks inside quoted fields kept as written
};

// The rows of the text that will import (not cut, not a header, empty or
// label row, and with a title; CsvRowFields).
int CountCsvImportRows(const char* text, std::size_t length, const CsvLabels& labels);

#endif  // TULMORA_OUTPUT_CSV_CSV_READER_H
