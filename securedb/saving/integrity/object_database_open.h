// Opening a database's file pair with the parameters every database of the
// program uses: data file and index file of revision 'E' (the index file
// holds 255 tree headers, the first is the title index), a title index of
// node order 11 whose entries hold a 371-byte record key (a 355-byte title
// cell, the object address and the class id) plus 8 bytes, and a static
// area of 0x20000 bytes when the data file is created.
#ifndef TULMORA_SECUREDB_OBJECT_DATABASE_OPEN_H
#define TULMORA_SECUREDB_OBJECT_DATABASE_OPEN_H

#include <cstdint>

#include "storage/gx_object_database.h"
#include "storage/ustring.h"

inline constexpr int kDatabaseNodeOrder = 11;
inline constexpr std::int64_t kDatabaseStaticAreaSize = 0x20000;
// Trees kept in a new index file (index parameter of a document's open).
inline constexpr int kDatabaseIndexTrees = 255;
inline constexpr char kDatabaseRevision = 'E';
// Bytes of the record key image (the size of an index entry less 8).
inline constexpr std::size_t kRecordKeyImageSize = 371;

// Opens the pair with an empty InfoHogKey<DBString> as the key prototype
// (gxObjectDatabase::Open: a missing data file is created
// together with its index, a missing index file alone is created empty and
// marked created). mode: 2 read-write, 0 read-only. The data file and the
// index file keep their own end of file: bytes another program added past
// it are no part of the database, are not read, and are cut off before
// this program's next change (gxDatabase::KeepEndOfFile, BytesPastEnd). A
// data file whose heap start lies outside the file (before its static
// area, past its end of file or its real end) is refused with code 57 and
// left unwritten (gxDatabase::CheckHeapStart). An existing index file
// is used only when it is a regular file reached without a symbolic link:
// for writing, one of this user's that nobody else can write; read only,
// one that others than its owner's group cannot write, also another user's
// (gxBtree::Open, gxDatabase::Open). A new object database, or null with
// error replaced by the engine's text of the error code (with the cause
// when a system error lies behind it: "...: the disk is full"), or for an
// index refused so by "The index file " + index_path + " of the database "
// + data_path + " " + the one cause that held: "is a symbolic link", "is a
// folder", "is " + the kind of anything else ("is a named pipe"), "belongs
// to another user, " + the owner's name, "can be written by other users".
// code, when
// given, receives the engine's error code (0 on success), system_error the
// system's error number behind it (0 when none).
gxObjectDatabase* OpenObjectDatabase(const char* data_path, const char* index_path, int mode,
                                     UString& error, int* code = nullptr,
                                     int* system_error = nullptr);

#endif  // TULMORA_SECUREDB_OBJECT_DATABASE_OPEN_H
