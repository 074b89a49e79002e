// Reading an import file row by row: a row is one physical line, or several
// joined by LF when a quoted field runs over line ends.
//
// Limits: a physical line holds at most 65,535 characters (the line buffer
// is 65,536 bytes); a longer line, or one holding a NUL, is "cut" and its row
// is skipped. A quoted field left open is joined with at most 355 further
// lines and while the joined text is at most 5,704 characters long; a join
// must close every quoted field and give fewer than 10 fields. A join that
// fails goes back: the first line is read as a row alone (unquoted) and
// reading goes on with the line after it.
#ifndef TULMORA_OUTPUT_CSV_CSV_READER_H
#define TULMORA_OUTPUT_CSV_CSV_READER_H

#include <cstddef>

#include "output/csv/csv_row.h"
#include "output/exchange/exchange_host.h"
#include "storage/disk_file.h"
#include "storage/ustring.h"

inline constexpr std::size_t kCsvLineBufferSize = 65536;
inline constexpr int kCsvJoinMaxLines = 355;
inline constexpr std::uint32_t kCsvJoinMaxLength = 5704;

// Reads the next row into row (wiped first) with the line buffer (its bytes
// are wiped before the call returns). 0 at the end of the file; else 1 with
// cut set (and an empty row) for a line too long or holding a NUL, or with
// the row text and quoted set when the row holds a doubled quote or a line
// break inside a quoted field (a successful join always does).
int ReadCsvRecord(DiskFileB& file, char* buffer, std::size_t size, int& cut, UString& row,
                  int& quoted);

// The pre-pass of the import: the number of rows that will import (not cut,
// not a header, empty or label row, and with a title; CsvRowFields), read
// with a buffer of its own and letting the event loop run once per row.
// Rewinds the file before it returns.
int CountCsvImportLines(DiskFileB& file, const CsvLabels& labels, ExchangeHost& host);

#endif  // TULMORA_OUTPUT_CSV_CSV_READER_H
