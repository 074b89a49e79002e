/*
 * Turns the engine's numeric error codes into their message texts. A fixed table of string
 * literals is indexed directly by code, so a code's text sits at the same position as its value in
 * gxDatabaseError. gxDatabaseExceptionMessage is the only way in: it checks the code against the
 * table's bounds before indexing, so any int may be passed. The table is never changed after
 * start-up and holds no other state, so calls can come in any order.
 */
#include "storage/gx_database_errors.h"

namespace {

// Position i holds the text for error code i, so entries must stay in the same order as the enum
// and cannot be skipped or reordered. The array is sized by gxDBASE_ERROR_COUNT. A new code
// therefore needs both a new string here and a larger count. Listing more strings than the count
// is a compile error. Listing fewer leaves the trailing slots as null pointers, which
// gxDatabaseExceptionMessage would then return.
const char* const kMessages[gxDBASE_ERROR_COUNT] = {
    "Database exception: No exception reported",  // 0
    "Database exception: Invalid error code reported",  // 1
    "Database exception: Accessing a deleted block",  // 2
    "Database exception: Access Violation",  // 3
    "Database exception: Assertion failed",  // 4
    "Database exception: Wrong object type",  // 5
    "Database exception: Bad index key",  // 6
    "Database exception: Bad object address",  // 7
    "Database exception: Bad reference",  // 8
    "Database exception: Block allocation error",  // 9
    "Database exception: Buffer overflow error",  // 10
    "Database exception: Error acquiring or loading cache bucket",  // 11
    "Database exception: Cache full",  // 12
    "Database exception: Checksum error",  // 13
    "Database exception: Divide by zero error",  // 14
    "Database exception: Duplicate entry error",  // 15
    "Database exception: Specified entry was not found",  // 16
    "Database exception: Unexpected end of file was reached",  // 17
    "Database exception: Error closing file",  // 18
    "Database exception: File is corrupt",  // 19
    "Database exception: Error creating file",  // 20
    "Database exception: File already exists",  // 21
    "Database exception: Trying to use a closed file",  // 22
    "Database exception: File not ready for reading/writing",  // 23
    "Database exception: Could not write to file",  // 24
    "Database exception: Error opening file",  // 25
    "Database exception: Cannot obtain a file position",  // 26
    "Database exception: Error reading from file",  // 27
    "Database exception: Error seeking in file",  // 28
    "Database exception: Error writing to file",  // 29
    "Database exception: Error inserting database entry",  // 30
    "Database exception: Memory allocation error",  // 31
    "Database exception: No database open",  // 32
    "Database exception: No such file exists",  // 33
    "Database exception: No objects exist database empty",  // 34
    "Database exception: Accessing a null pointer",  // 35
    "Database exception: Object already exists",  // 36
    "Database exception: No such object exists",  // 37
    "Database exception: Another object is referencing this file",  // 38
    "Database exception: Math overflow error",  // 39
    "Database exception: Parse error",  // 40
    "Database exception: Invalid path",  // 41
    "Database exception: Trying to write to a read-only file",  // 42
    "Database exception: Stack empty",  // 43
    "Database exception: Stack full",  // 44
    "Database exception: Synchronization Error",  // 45
    "Database exception: Math under-flow error",  // 46
    "Database exception: Wrong file type",  // 47
    "Database exception: Invalid lock type specified",  // 48
    "Database exception: Cannot access the file lock header",  // 49
    "Database exception: Cannot lock the file",  // 50
    "Database exception: Cannot access the record lock header",  // 51
    "Database exception: Cannot lock the specified record",  // 52
    "Database exception: File header is damaged or does not exist",  // 53
    "Database exception: The file revision letters do not match",  // 54
    "Database exception: The file version numbers do not match",  // 55
    "Database exception: DB actual file length is longer than recorded length",  // 56
    "Database exception: Bad heap start value in database file",  // 57
    "Database exception: Bad free space value in database file",  // 58
    "Database exception: Bad highest block value in database file",  // 59
    "Database exception: No database blocks found in database file",  // 60
    "Database exception: Encountered bad database block(s) during block search",  // 61
    "Database exception: Not a valid gxDatabase file",  // 62
    "Database exception: Bad RDBMS table",  // 63
    "Database exception: Bad RDBMS table definition",  // 64
    "Database exception: Bad RDBMS table field type",  // 65
    "Database exception: Bad RDBMS table header",  // 66
    "Database exception: Bad RDBMS table ID",  // 67
    "Database exception: Bad RDBMS record",  // 68
    "Database exception: Bad RDBMS record definition",  // 69
    "Database exception: Bad RDBMS field type",  // 70
    "Database exception: Bad RDBMS field length",  // 71
    "Database exception: Bad RDBMS column length",  // 72
    "Database exception: RDBMS record already exists",  // 73
    "Database exception: No such RDBMS record exists",  // 74
    "Database exception: Bad RDBMS key definition",  // 75
    "Database exception: Bad family definition",  // 76
    "Database exception: Bad foreign definition",  // 77
    "Database exception: Error building virtual list",  // 78
    "Database exception: Bad range limit specified",  // 79
    "Database exception: Illegal table or field name character",  // 80
    "Database exception: Data file is empty",  // 81
    "Database exception: Bad data file",  // 82
    "Database exception: Bad data file name",  // 83
    "Database exception: Index file is empty",  // 84
    "Database exception: Bad index file",  // 85
    "Database exception: Bad index file number",  // 86
    "Database exception: Bad index file name",  // 87
    "Database exception: Error renaming file",  // 88
    "Database exception: Error deleting file",  // 89
    "Database exception: File made by a build with a different file layout (64-bit Linux files differ from Windows and 32-bit files)",  // 90
    "Database exception: File made by the other database engine (32-bit and 64-bit file address engines)",  // 91
};

}  // namespace

// Looks up a code's text by plain array indexing, with no search or formatting. Each call is a
// bounds check and one load, so it costs the same for every code.
const char* gxDatabaseExceptionMessage(int code) {
  // Reading outside kMessages would be undefined behaviour, so any out-of-range value is first
  // replaced by gxDBASE_INVALID_CODE. For example, code 92 (equal to the count) and code -5 both
  // become 1 and yield "Database exception: Invalid error code reported". Code 91, the last valid
  // one, passes through unchanged.
  if (code < 0 || code >= gxDBASE_ERROR_COUNT) code = gxDBASE_INVALID_CODE;
  // The pointer refers to a string literal with static storage. Callers must not free or modify
  // it, and it stays valid for the whole run. The same code always returns the same pointer.
  return kMessages[code];
}
