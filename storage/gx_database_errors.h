// Error codes of the block database engine and the layers built on it, and
// their texts.
//
// Every operation of the engine (gxDatabase), the B-tree index and the object
// database returns 0 or one of these codes and keeps it as the file's last
// error. gxDatabaseExceptionMessage turns a code into its text; each text
// begins with "Database exception: ".
#ifndef TULMORA_STORAGE_GX_DATABASE_ERRORS_H
#define TULMORA_STORAGE_GX_DATABASE_ERRORS_H

enum gxDatabaseError : int {
  gxDBASE_NO_ERROR = 0,  // No exception reported
  gxDBASE_INVALID_CODE = 1,  // Invalid error code reported
  gxDBASE_ACCESS_DELETED_BLOCK = 2,  // Accessing a deleted block
  gxDBASE_ACCESS_VIOLATION = 3,  // Access Violation
  gxDBASE_ASSERTION_FAILED = 4,  // Assertion failed
  gxDBASE_WRONG_OBJECT_TYPE = 5,  // Wrong object type
  gxDBASE_BAD_INDEX_KEY = 6,  // Bad index key
  gxDBASE_BAD_OBJECT_ADDRESS = 7,  // Bad object address
  gxDBASE_BAD_REFERENCE = 8,  // Bad reference
  gxDBASE_BLOCK_ALLOC_ERROR = 9,  // Block allocation error
  gxDBASE_BUFFER_OVERFLOW = 10,  // Buffer overflow error
  gxDBASE_CACHE_ERROR = 11,  // Error acquiring or loading cache bucket
  gxDBASE_CACHE_FULL = 12,  // Cache full
  gxDBASE_CHECKSUM_ERROR = 13,  // Checksum error
  gxDBASE_DIVIDE_BY_ZERO = 14,  // Divide by zero error
  gxDBASE_DUPLICATE_ENTRY = 15,  // Duplicate entry error
  gxDBASE_ENTRY_NOT_FOUND = 16,  // Specified entry was not found
  gxDBASE_END_OF_FILE = 17,  // Unexpected end of file was reached
  gxDBASE_FILE_CLOSE_ERROR = 18,  // Error closing file
  gxDBASE_FILE_CORRUPT = 19,  // File is corrupt
  gxDBASE_FILE_CREATION_ERROR = 20,  // Error creating file
  gxDBASE_FILE_EXISTS = 21,  // File already exists
  gxDBASE_FILE_NOT_OPEN = 22,  // Trying to use a closed file
  gxDBASE_FILE_NOT_READY = 23,  // File not ready for reading/writing
  gxDBASE_FILE_NOT_WRITEABLE = 24,  // Could not write to file
  gxDBASE_FILE_OPEN_ERROR = 25,  // Error opening file
  gxDBASE_FILE_POSITION_ERROR = 26,  // Cannot obtain a file position
  gxDBASE_FILE_READ_ERROR = 27,  // Error reading from file
  gxDBASE_FILE_SEEK_ERROR = 28,  // Error seeking in file
  gxDBASE_FILE_WRITE_ERROR = 29,  // Error writing to file
  gxDBASE_INSERTION_ERROR = 30,  // Error inserting database entry
  gxDBASE_MEM_ALLOC_ERROR = 31,  // Memory allocation error
  gxDBASE_NO_DATABASE_OPEN = 32,  // No database open
  gxDBASE_NO_FILE_EXISTS = 33,  // No such file exists
  gxDBASE_NO_OBJECTS_EXIST = 34,  // No objects exist database empty
  gxDBASE_NULL_PTR = 35,  // Accessing a null pointer
  gxDBASE_OBJECT_EXISTS = 36,  // Object already exists
  gxDBASE_OBJECT_NOT_FOUND = 37,  // No such object exists
  gxDBASE_OBJECT_REFERENCED = 38,  // Another object is referencing this file
  gxDBASE_OVERFLOW = 39,  // Math overflow error
  gxDBASE_PARSE_ERROR = 40,  // Parse error
  gxDBASE_PATH_ERROR = 41,  // Invalid path
  gxDBASE_READ_ONLY_FILE = 42,  // Trying to write to a read-only file
  gxDBASE_STACK_EMPTY = 43,  // Stack empty
  gxDBASE_STACK_FULL = 44,  // Stack full
  gxDBASE_SYNC_ERROR = 45,  // Synchronization Error
  gxDBASE_UNDERFLOW = 46,  // Math under-flow error
  gxDBASE_WRONG_FILE_TYPE = 47,  // Wrong file type
  gxDBASE_INVALID_LOCK_TYPE = 48,  // Invalid lock type specified
  gxDBASE_FILELOCK_ACCESS_ERROR = 49,  // Cannot access the file lock header
  gxDBASE_FILELOCK_ERROR = 50,  // Cannot lock the file
  gxDBASE_RECORDLOCK_ACCESS_ERROR = 51,  // Cannot access the record lock header
  gxDBASE_RECORDLOCK_ERROR = 52,  // Cannot lock the specified record
  gxDBASE_BAD_HEADER = 53,  // File header is damaged or does not exist
  gxDBASE_REV_MISMATCH = 54,  // The file revision letters do not match
  gxDBASE_VERSION_MISMATCH = 55,  // The file version numbers do not match
  gxDBASE_FILE_LENGTH_ERROR = 56,  // DB actual file length is longer than recorded length
  gxDBASE_BAD_HEAP_START = 57,  // Bad heap start value in database file
  gxDBASE_BAD_FREE_SPACE = 58,  // Bad free space value in database file
  gxDBASE_BAD_HIGHEST_BLOCK = 59,  // Bad highest block value in database file
  gxDBASE_NO_BLOCKS_FOUND = 60,  // No database blocks found in database file
  gxDBASE_BAD_BLOCK_FOUND = 61,  // Encountered bad database block(s) during block search
  gxDBASE_NOT_A_DATABASE_FILE = 62,  // Not a valid gxDatabase file
  gxDBASE_RDBMS_BAD_TABLE = 63,  // Bad RDBMS table
  gxDBASE_RDBMS_BAD_TABLE_DEF = 64,  // Bad RDBMS table definition
  gxDBASE_RDBMS_BAD_TABLE_FIELD_TYPE = 65,  // Bad RDBMS table field type
  gxDBASE_RDBMS_BAD_TABLE_HEADER = 66,  // Bad RDBMS table header
  gxDBASE_RDBMS_BAD_TABLE_ID = 67,  // Bad RDBMS table ID
  gxDBASE_RDBMS_BAD_RECORD = 68,  // Bad RDBMS record
  gxDBASE_RDBMS_BAD_RECORD_DEF = 69,  // Bad RDBMS record definition
  gxDBASE_RDBMS_BAD_FIELD_TYPE = 70,  // Bad RDBMS field type
  gxDBASE_RDBMS_BAD_FIELD_LENGTH = 71,  // Bad RDBMS field length
  gxDBASE_RDBMS_BAD_COLUMN_LENGTH = 72,  // Bad RDBMS column length
  gxDBASE_RDBMS_RECORD_EXISTS = 73,  // RDBMS record already exists
  gxDBASE_RDBMS_NO_SUCH_RECORD = 74,  // No such RDBMS record exists
  gxDBASE_RDBMS_BAD_KEY_DEF = 75,  // Bad RDBMS key definition
  gxDBASE_BAD_FAMILY_DEF = 76,  // Bad family definition
  gxDBASE_BAD_FOREIGN_DEF = 77,  // Bad foreign definition
  gxDBASE_VIRTUAL_LIST_ERROR = 78,  // Error building virtual list
  gxDBASE_BAD_RANGE_LIMIT = 79,  // Bad range limit specified
  gxDBASE_ILLEGAL_NAME_CHAR = 80,  // Illegal table or field name character
  gxDBASE_DATA_FILE_EMPTY = 81,  // Data file is empty
  gxDBASE_BAD_DATA_FILE = 82,  // Bad data file
  gxDBASE_BAD_DATA_FILE_NAME = 83,  // Bad data file name
  gxDBASE_INDEX_FILE_EMPTY = 84,  // Index file is empty
  gxDBASE_BAD_INDEX_FILE = 85,  // Bad index file
  gxDBASE_BAD_INDEX_FILE_NUMBER = 86,  // Bad index file number
  gxDBASE_BAD_INDEX_FILE_NAME = 87,  // Bad index file name
  gxDBASE_FILE_RENAME_ERROR = 88,  // Error renaming file
  gxDBASE_FILE_DELETE_ERROR = 89,  // Error deleting file
  gxDBASE_FOREIGN_LAYOUT = 90,  // File made by a build with a different file layout (64-bit Linux files differ from Windows and 32-bit files)
  gxDBASE_OTHER_ENGINE = 91,  // File made by the other database engine (32-bit and 64-bit file address engines)
};

// Number of codes in the table (0 to gxDBASE_ERROR_COUNT - 1).
inline constexpr int gxDBASE_ERROR_COUNT = 92;

// The text of a code: "Database exception: " and the code's description.
// A code outside the table (above 91, or negative) gives the text of code 1.
// The text is static and never freed.
const char* gxDatabaseExceptionMessage(int code);

#endif  // TULMORA_STORAGE_GX_DATABASE_ERRORS_H
