// How the program reads one CSV row: the quote-aware field parser, the tests
// for header and label rows, and the one path from a row to the fields of a
// record that both the import and its counting pre-pass take.
//
// The parser's rules (ParseCsvLine):
// 1. Fields are separated by commas. A comma at the very end gives a last,
//    empty field; an empty text gives one empty field.
// 2. A field whose first character (at the start of the text or right after
//    a comma) is a double quote is quoted. It ends at a double quote followed
//    by a comma or by the end of the text. Inside it two double quotes give
//    one and set the quote flag; a double quote followed by any other
//    character stays in the field; a LF or CR stays and sets the quote flag;
//    commas stay. A quoted field is not trimmed.
// 3. Any other field runs to the next comma or the end and is trimmed of
//    white space (space, TAB, LF, VT, FF, CR), unless it is one of the
//    fields named by keep_ends: such a field is kept exactly as the row
//    holds it, white space at its ends included. A field of white space
//    only is empty in every field (the export writes a single space for a
//    field without text). Double quotes inside it are plain characters.
// 4. The first fields, up to the capacity, are stored; the count tells how
//    many the text has. A text that ends inside a quoted field sets the
//    unterminated flag (the open field holds what followed its quote). With
//    open_as_plain, a quoted field left open at the end is read instead as
//    an unquoted field (its quote a plain character, up to the next comma)
//    and parsing goes on after it: the reading of a line whose stray quote
//    was never closed.
// 5. used, when given, gets the number of fields up to the last one that
//    holds text: the row's width without the empty fields at its end (a row
//    ended with commas, as the export's header line is, has no more fields
//    in use than its text fills).
// Every working string is wiped: rows are record plaintext.
//
// Every import row is split by this parser, whether or not it holds a doubled
// quote or a line break, so a quoted title such as "Bank, Inc" keeps its
// comma, and exactly one formula-guard apostrophe is taken off each field
// (RemoveCsvFormulaGuard): the program's own export reads back into the
// texts it was made from, byte for byte: the writer quotes a field that
// holds a line break or a TAB or has white space at an end, and a quoted
// field, the title too, is kept as written; only a field written without
// quotes is trimmed, as files of other programs have always been read,
// and not a secret field.
//
// The secret fields (kCsvKeptEndsFields: Password, Previous Password,
// Notes) keep white space at their ends whether or not they are quoted: a
// spreadsheet quotes a field only for a comma, a double quote or a line
// break, so a password with a space at an end comes unquoted, and trimmed
// it would no longer open what it opens. The other fields, the title among
// them, are trimmed when written without quotes. The white space before a
// row belongs to its title; the white space at a row's end belongs to its
// last field, except behind a double quote that ends the row (a quoted
// field's closing quote: white space behind it is no field's text).
#ifndef TULMORA_OUTPUT_CSV_CSV_ROW_H
#define TULMORA_OUTPUT_CSV_CSV_ROW_H

#include <cstdint>

#include "storage/ustring.h"

// Fields of a record, and the fields of a row that the parser stores.
inline constexpr int kCsvRecordFields = 8;
inline constexpr int kCsvRowCapacity = 10;

// The fields whose text written without quotes keeps the white space at
// its ends (bit i for field i): the passwords and the notes.
inline constexpr unsigned kCsvKeptEndsFields = (1u << 2) | (1u << 3) | (1u << 7);

// The eight field labels of a database, in field order.
struct CsvLabels {
  UString text[kCsvRecordFields];
};

// The eight default labels ("Title" ... "Notes").
CsvLabels DefaultCsvLabels();

// Splits row into fields. fields has room for capacity fields; count gets
// the number of fields the row has (may be above the capacity). quoted is
// set when a doubled quote or a LF stood inside a quoted field. 0, or -1
// with unterminated set when the row ends inside a quoted field. keep_ends:
// the fields (bit i for field i) whose unquoted text is not trimmed.
int ParseCsvLine(const UString& row, UString* fields, int capacity, int& count,
                 int& unterminated, int& quoted, int open_as_plain = 0, int* used = nullptr,
                 unsigned keep_ends = 0);

// True when the row is a header or empty row, to be skipped: it parses
// closed and either every field present among the first 8 is empty, or it
// has at least 8 fields and fields 0 to 7 equal the database's labels, or
// the default labels (exact, case-sensitive). The export's header line, the
// template line and an empty line all pass.
bool IsCsvHeaderLine(const UString& row, const CsvLabels& labels);

// True when the line's first 8 comma-separated fields, split without regard
// to quotes (blanks before the first field and white space at the line's
// end skipped; at most 255 fields, each cut to 254 characters; a comma at
// the very end adds no field), are all present, non-empty and equal to the
// database's labels.
bool CsvLineEqualsLabels(const UString& line, const CsvLabels& labels);

// What a row read by CsvTextReader gives the import.
enum CsvRowKind {
  kCsvRowRecord = 0,   // fields hold a record; fields[0] is the trimmed title
  kCsvRowSkipped = 1,  // header, label or empty row
  kCsvRowNoTitle = 2,  // a row whose title is empty while another field holds text
};

// The row's record fields: header and empty rows skipped; the text's
// leading white space removed, and its trailing white space when it
// follows a double quote (for a row that is not a joined, quoted one, its
// CR and LF characters removed first); a label line skipped; the text split
// by ParseCsvLine, the secret fields keeping their ends (kCsvKeptEndsFields);
// every field's formula guard removed; field 0 is the title as the parser
// gave it (a quoted title keeps white space at its ends), a row whose title
// is empty or white space only skipped (kCsvRowNoTitle when another of its
// fields holds text). A row that is not closed is read with its open quote
// as a plain character (ParseCsvLine's open_as_plain). fields has kCsvRecordFields
// entries: the row's first 8 fields, empty past the row's last. width, when
// given, gets the row's fields in use (ParseCsvLine's used; 0 for a header,
// label or empty row). The row text is wiped.
CsvRowKind CsvRowFields(UString& row, int quoted, const CsvLabels& labels,
                        UString fields[kCsvRecordFields], int* width = nullptr);

#endif  // TULMORA_OUTPUT_CSV_CSV_ROW_H
