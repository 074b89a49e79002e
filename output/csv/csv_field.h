// The CSV dialect the program writes, field by field, and the formula guard
// that the writer adds and the reader takes off again.
//
// CSV text written by the program:
// - 8-bit text exactly as the cells hold it (UTF-8), no byte-order mark;
// - the comma separates fields; a line ends with a single LF; a CR is
//   written only inside a quoted field, as the field's text holds it;
// - fields in record order, field 0 (Title) to field 7 (Notes).
//
// One field (AppendCsvField, with separator and strip character):
//   1. every strip character is removed (the export strips nothing);
//   2. formula guard: when the first character that is not an apostrophe,
//      nor a TAB, CR or LF after them, is "+", "-", "=" or "@", one
//      apostrophe is put at the very start, ahead of any apostrophes already
//      there (an empty text, or one of apostrophes only, gets none);
//   3. when the text now holds the separator, a double quote, a LF, a CR or
//      a TAB, or begins or ends with white space (space, TAB, VT, FF), every
//      double quote is doubled and the text is written between double
//      quotes; otherwise it is written unchanged.
// The reader trims white space off the ends of a field written without
// quotes, except in the passwords and the notes (csv_row.h), and keeps a
// quoted field as written (line breaks too, in a file whose first line ends
// with a LF alone: csv_reader.h), so step 3 is what makes a user name or a
// title such as "  lead and trail  ", a field of white space only, one
// holding a TAB or a note with CR LF line breaks read back byte for byte.
// The working copy is wiped; field texts are record plaintext.
//
//   text                  written
//   (empty)               nothing (two separators in a row)
//   =SUM(A1)              '=SUM(A1)
//   '=x                   ''=x
//   '''                   ''' (unchanged)
//   a,b                   "a,b"
//   say "hi"              "say ""hi"""
//   =a,b                  "'=a,b"
//   a TAB b               "a TAB b" (with TAB as strip character: ab)
//   x CR LF y             "x CR LF y"
//    x  (space, x)        " x"
//   x TAB                 "x TAB"
#ifndef TULMORA_OUTPUT_CSV_CSV_FIELD_H
#define TULMORA_OUTPUT_CSV_CSV_FIELD_H

#include <cstdint>

#include "storage/ustring.h"

// Appends length bytes of text, encoded as one field, to out. strip is the
// character to remove first (NUL: none).
void AppendCsvField(UString& out, const char* text, std::uint32_t length, char separator,
                    char strip);
void AppendCsvField(UString& out, const UString& text, char separator, char strip);

// Makes room for extra more bytes behind the text, growing the buffer to at
// least twice its capacity, so that building a long text field by field
// costs linear time (a UString grows exactly to each new length otherwise,
// copying and wiping the old buffer every time). 1, or 0 when out of memory
// or past the longest text.
int ReserveCsvText(UString& text, std::uint64_t extra);

// The formula test as a query: the position of the first character that is
// not an apostrophe, nor a TAB, CR or LF following the apostrophes, when
// that character is "+", "-", "=" or "@"; -1 when it is any other
// character, or the text is empty or apostrophes only. The writer guards
// whenever it is 0 or more (TAB "=x" is written as "'TAB=x", in quotes).
int CsvFormulaStart(const char* text, std::uint32_t length);
int CsvFormulaStart(const UString& text);

// Takes the writer's guard off again: when the field starts with an
// apostrophe and CsvFormulaStart is above 0 (one or more apostrophes before
// a leading "+", "-", "=" or "@", perhaps with TAB, CR or LF between) the
// first character, one apostrophe, is deleted; the others stay. So "''=x"
// reads back as "'=x", "'=1+1" as "=1+1", "'TAB=x" as "TAB=x", and "'abc"
// stays as it is.
void RemoveCsvFormulaGuard(UString& field);

#endif  // TULMORA_OUTPUT_CSV_CSV_FIELD_H
