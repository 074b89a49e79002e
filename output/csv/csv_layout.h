// Whether an import file is laid out as this program reads it: its rows
// hold up to 8 fields, Title to Notes in record order (csv_row.h), with or
// without a header line of the labels first.
//
// A file of another program often has other columns (a group first, a URL
// column, times at the end) or more of them. Imported as it stands, its
// header becomes a record and every field lands in the wrong field, so the
// import stops before it changes anything when:
// - the file's first row that is not empty is a header of other columns
//   (ClassifyCsvFirstRow: kCsvFirstRowOtherHeader), or
// - a row has more than 8 fields in use (empty fields at the end of a row
//   do not count: a row ended with commas holds nothing more), or a quoted
//   field running over line ends closes with 10 or more fields in its row
//   (CsvUnclosed kCsvJoinTooWide).
// CsvLayoutMessage says so in the message box.
//
// A first row is taken for a header only when every field up to its last
// one in use is a column name, white space at its ends and ASCII case
// ignored, and it has at least two: this program's labels (the database's
// and the default ones) and the usual names of other programs' columns
// (kOtherColumnNames in csv_layout.cpp). One empty field, or one field
// that names no column ("Demo site,username,password"), makes it a record.
// It is this program's header when its fields are the first labels in
// record order (each the database's label of its field or the default one,
// ignoring case), as many as it has and at most 8; such a row is skipped as
// the export's header line is. The columns of a file always come in record
// order: a first line of this program's labels in another order is a
// header of other columns too, and refused. The import also takes for its own header the first line of a
// file that starts as the export starts (CsvTextReader::StartsAsExport)
// when every field of it is one of this program's labels, in another order
// (CsvRowNamesLabels): the export writes its columns in record order
// whatever its labels say. A first line that is not a header is a record,
// whatever the layout of the file around it.
// A record in the first row whose every field happens to be a column name
// is read as a header: the export's own header line first makes the file
// read as this program's.
#ifndef TULMORA_OUTPUT_CSV_CSV_LAYOUT_H
#define TULMORA_OUTPUT_CSV_CSV_LAYOUT_H

#include "output/csv/csv_row.h"
#include "storage/ustring.h"

enum CsvFirstRow {
  kCsvFirstRowData = 0,         // a record (or a row that does not parse closed)
  kCsvFirstRowOwnHeader = 1,    // this program's labels in its order: skipped
  kCsvFirstRowOtherHeader = 2,  // a header of other columns: the file is refused
};

// The column names of a first row that is a header of other columns, as the
// file writes them (white space at their ends left out): its fields up to
// its last one in use, at most kCsvRowCapacity of them.
struct CsvHeaderNames {
  UString names[kCsvRowCapacity];
  int count = 0;  // names held
  int width = 0;  // the row's fields in use (more than count past the capacity)
};

// Classifies the file's first row that is not empty. width gets the row's
// fields in use (ParseCsvLine's used); found, when given, the column names
// of a header of other columns (none otherwise). The row is not changed.
CsvFirstRow ClassifyCsvFirstRow(const UString& row, const CsvLabels& labels, int& width,
                                CsvHeaderNames* found = nullptr);

// True when the row names this program's columns: at least two of its
// fields, and every field up to its last one in use, white space at their
// ends ignored, are labels of the database or default labels (ignoring
// ASCII case). The row is not changed.
bool CsvRowNamesLabels(const UString& row, const CsvLabels& labels);

// The message box of a file that is not laid out as this program reads it.
// header: the names of its first row when that is a header of other
// columns (null: it is not); width: the fields its rows have (the most any
// row has); line: the first row with more than 8 fields (0: none). A header
// is named as found, in its order, and the box says what is wrong with it:
// the names that are not labels of this program (the database's or the
// default ones), or a column it names more than once, or else that they are
// this program's labels in another order than the one it reads. Then the
// box names the columns in this program's order with the database's labels.
UString CsvLayoutMessage(const CsvHeaderNames* header, int width, unsigned line,
                         const CsvLabels& labels);

#endif  // TULMORA_OUTPUT_CSV_CSV_LAYOUT_H
