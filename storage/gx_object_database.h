// Object database: one data file (a gxDatabase holding the record blocks)
// with an optional list of index files (each a gxBtree).
//
// A database on disk is a pair of files with one base name: the data file
// (".ehd") and the index file (".ehx"). The program opens every database
// with exactly one index file, index number 0. The file formats belong to
// storage/gx_database.h (data and index files) and storage/gx_btree.h (the
// trees inside an index file); this class adds no bytes of its own.
#ifndef TULMORA_STORAGE_GX_OBJECT_DATABASE_H
#define TULMORA_STORAGE_GX_OBJECT_DATABASE_H

#include <cstdint>

#include "storage/gx_btree.h"
#include "storage/gx_database.h"

// One index of an object database.
struct gxIndexFileEntry {
  gxBtree* tree = nullptr;     // owned; null while closed
  std::uint32_t key_size = 64;  // index entry size: the key's own size + 8
  std::uint32_t node_order = 29;
  std::uint32_t open_flag = 0;  // 1 while the store has the index set up
  // 1 when Open had to create the index file because it was missing; the
  // caller then rebuilds the index from the data file.
  std::int32_t created_flag = 0;
};

// The index list: up to gxMaxIndexFiles entries.
class gxIndexFileList {
 public:
  static constexpr std::uint32_t gxMaxIndexFiles = 255;

  // count entries (at most 255), each with its defaults. When memory runs
  // out the list holds the entries made so far (see Count).
  explicit gxIndexFileList(std::uint32_t count = 1);
  ~gxIndexFileList();
  gxIndexFileList(const gxIndexFileList&) = delete;
  gxIndexFileList& operator=(const gxIndexFileList&) = delete;

  std::uint32_t Count() const { return count_; }
  // Entry i, or null when i >= Count().
  gxIndexFileEntry* Entry(std::uint32_t i) { return i < count_ ? entries_[i] : nullptr; }
  const gxIndexFileEntry* Entry(std::uint32_t i) const {
    return i < count_ ? entries_[i] : nullptr;
  }
  // Number of the index whose close failed last.
  std::uint32_t FailedIndex() const { return failed_index_; }
  void SetFailedIndex(std::uint32_t i) { failed_index_ = i; }

 private:
  gxIndexFileEntry* entries_[gxMaxIndexFiles] = {};
  std::uint32_t count_ = 0;
  std::uint32_t failed_index_ = 0;
};

class gxObjectDatabase {
 public:
  gxObjectDatabase() = default;
  // Closes everything; the files and the list are freed even when a close
  // fails.
  ~gxObjectDatabase();
  gxObjectDatabase(const gxObjectDatabase&) = delete;
  gxObjectDatabase& operator=(const gxObjectDatabase&) = delete;

  // Opens (or, when the data file is missing, creates) the data file and,
  // with use_index, index 0 in iname. A missing index file beside an
  // existing data file is created empty and marked created (IndexCreated).
  // 0, or the code of the first failing step (what was opened before it
  // stays open; the caller closes the store).
  int Open(const char* dname, const char* iname, const DatabaseKeyB& key, int node_order = 11,
           int access_mode = gxDBASE_READWRITE, int use_index = 1,
           std::int64_t static_size = 0, int num_trees = 1, char data_revision = 'E',
           char index_revision = 'E');
  // Closes the data file and every index and frees the list. 0, or the first
  // failure's code (a failing index's number is kept in the list, and the
  // list stays).
  int Close();
  // Closes the data file and every index file without writing anything to
  // them (gxDatabase::Abandon), then forgets them as Close does. For files
  // that another program replaced or cut short.
  void Abandon();

  // Whether the data file and the index files are opened keeping their own
  // end of file (gxDatabase::KeepEndOfFile, gxBtree::KeepEndOfFile); off by
  // default.
  void KeepDataFileEnd(bool on) { keep_data_end_ = on; }
  int OpenDataFile(const char* dname, int access_mode);
  int CreateDataFile(const char* dname, std::int64_t static_size, char revision = 'E');
  int OpenIndex(const char* iname, std::uint32_t i, const DatabaseKeyB& key, int node_order,
                int access_mode);
  int CreateIndex(const char* iname, std::uint32_t i, const DatabaseKeyB& key, int node_order,
                  int num_trees, char revision = 'E');
  int CloseIndex(std::uint32_t i);

  // Flushes the data file, then every index (writing its header). 0, or the
  // first failure's code; every file is flushed even after a failure.
  int Flush();
  // Takes over headers that another writer changed: 1 when the data file's
  // header or any index header had changed, 0 when none had, -1 when a
  // header could not be read (the file's error says why; no change is
  // taken over from a file that could not be read).
  int SyncHeaders();

  // The data file's error code (32 without data file), and setting it.
  int DataFileError() const;
  int SetDataFileError(int code);
  const char* DataFileErrorMessage() const;

  // Entry i's tree, or null (no list, i >= count, or closed).
  gxBtree* Index(std::uint32_t i = 0) const;
  // Index i's error code; 32 when there is no such index.
  int IndexError(std::uint32_t i = 0) const;
  // The system's error number behind index i's error (also after its file
  // failed to open or be created), or 0.
  int IndexSystemError(std::uint32_t i = 0) const;
  const char* IndexErrorMessage(std::uint32_t i = 0) const;

  gxDatabase* DataFile() const { return f_; }
  gxIndexFileList* IndexList() const { return index_list_; }
  // 1 when the last Open opened an existing data file, 0 when it created it.
  std::uint32_t ExistingFile() const { return exists_; }
  std::uint32_t UsesIndex() const { return use_index_; }
  // 1 when Open created index i because its file was missing.
  int IndexCreated(std::uint32_t i = 0) const;

 private:
  // Closes and frees the data file object, when there is one. 0, or the
  // failing Close's code (the object then stays).
  int CloseDataFile();
  // CloseDataFile, then a new unopened data file object in f_. 0, or the
  // failing step's code.
  int NewDataFile();
  // Closes entry i's tree and gives the entry a new unopened tree for key;
  // e is the entry. 0, or the failing step's code.
  int NewIndexTree(std::uint32_t i, const DatabaseKeyB& key, int node_order,
                   gxIndexFileEntry*& e);

  gxDatabase* f_ = nullptr;
  bool keep_data_end_ = false;
  gxIndexFileList* index_list_ = nullptr;
  std::uint32_t exists_ = 0;
  std::uint32_t use_index_ = 0;
};

#endif  // TULMORA_STORAGE_GX_OBJECT_DATABASE_H
