// Object database: a data file with its index files.
#include "storage/gx_object_database.h"

#include <new>

// ------------------------------------------------------- gxIndexFileList

gxIndexFileList::gxIndexFileList(std::uint32_t count) {
  // Counts above gxMaxIndexFiles are cut to it, the size of entries_, so a request for 300 entries
  // makes at most 255.
  if (count > gxMaxIndexFiles) count = gxMaxIndexFiles;
  for (std::uint32_t i = 0; i < count; ++i) {
    entries_[i] = new (std::nothrow) gxIndexFileEntry();
    if (entries_[i] == nullptr) break;
    // count_ is raised only after an entry exists, so on a failed allocation it holds the number
    // made. With count 3 and a failure at i = 1, count_ stays 1, which is why Open checks Count().
    count_ = i + 1;
  }
}

gxIndexFileList::~gxIndexFileList() {
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (entries_[i] != nullptr) {
      // The entry owns its tree, so the tree goes first; entries past count_ were never made.
      delete entries_[i]->tree;
      delete entries_[i];
      entries_[i] = nullptr;
    }
  }
  count_ = 0;
}

// ------------------------------------------------------ gxObjectDatabase

gxObjectDatabase::~gxObjectDatabase() {
  // A failing Close leaves f_ or index_list_ in place; the deletes below free them regardless of
  // its result.
  Close();
  // Whatever a failed close left behind is freed all the same; the file
  // objects close themselves.
  delete f_;
  f_ = nullptr;
  delete index_list_;
  index_list_ = nullptr;
}

int gxObjectDatabase::Open(const char* dname, const char* iname, const DatabaseKeyB& key,
                           int node_order, int access_mode, int use_index,
                           std::int64_t static_size, int num_trees, char data_revision,
                           char index_revision) {
  // Anything still open must close first; if that fails the earlier files stay open and their code
  // is returned.
  int rv = Close();
  if (rv != 0) return rv;
  exists_ = 0;
  use_index_ = 0;

  if (use_index) {
    index_list_ = new (std::nothrow) gxIndexFileList(1);
    if (index_list_ == nullptr || index_list_->Count() != 1) {
      // Going on without the index would store records the index never
      // hears of; refuse instead.
      delete index_list_;
      index_list_ = nullptr;
      return gxDBASE_MEM_ALLOC_ERROR;
    }
    gxIndexFileEntry* e = index_list_->Entry(0);
    // An index entry is the key's own size plus 8, as NewIndexTree also sets; a 24-byte key gives
    // 32.
    e->key_size = static_cast<std::uint32_t>(key.SizeOfDatabaseKey() + 8);
    e->node_order = static_cast<std::uint32_t>(node_order);
    e->open_flag = 1;
    use_index_ = 1;
  }

  // exists_ tells the caller whether the data file was opened (1) or created (0).
  if (gxDatabase::Exists(dname)) {
    rv = OpenDataFile(dname, access_mode);
    // When the data file object exists its own error code wins; f_ is null only when allocating it
    // failed.
    if (rv != 0) return f_ != nullptr ? DataFileError() : rv;
    exists_ = 1;
    if (!use_index_) return 0;
    if (gxDatabase::Exists(iname)) {
      rv = OpenIndex(iname, 0, key, node_order, access_mode);
    } else {
      // Marked only here, where the data file already held records the new empty index lacks; a
      // brand-new pair needs no rebuild.
      index_list_->Entry(0)->created_flag = 1;
      rv = CreateIndex(iname, 0, key, node_order, num_trees, index_revision);
    }
  } else {
    rv = CreateDataFile(dname, static_size, data_revision);
    if (rv != 0) return f_ != nullptr ? DataFileError() : rv;
    exists_ = 0;
    if (!use_index_) return 0;
    rv = CreateIndex(iname, 0, key, node_order, num_trees, index_revision);
  }
  if (rv != 0) {
    int e = IndexError(0);
    // IndexError gives gxDBASE_NO_DATABASE_OPEN when the tree object was never made, which says
    // nothing about the failure, so rv is returned instead.
    return (e != 0 && e != gxDBASE_NO_DATABASE_OPEN) ? e : rv;
  }
  return 0;
}

int gxObjectDatabase::CloseDataFile() {
  if (f_ != nullptr) {
    // On a failed close f_ is kept, so its error code and message stay readable.
    int rv = f_->Close();
    if (rv != 0) return rv;
    delete f_;
    f_ = nullptr;
  }
  return 0;
}

int gxObjectDatabase::NewDataFile() {
  int rv = CloseDataFile();
  if (rv != 0) return rv;
  f_ = new (std::nothrow) gxDatabase();
  return f_ != nullptr ? 0 : gxDBASE_MEM_ALLOC_ERROR;
}

int gxObjectDatabase::Close() {
  int rv = CloseDataFile();
  if (rv != 0) return rv;
  if (index_list_ != nullptr) {
    // Stops at the first index that fails to close and records its number; the list is kept so the
    // trees after it stay reachable.
    for (std::uint32_t i = 0; i < index_list_->Count(); ++i) {
      rv = CloseIndex(i);
      if (rv != 0) {
        index_list_->SetFailedIndex(i);
        return rv;
      }
    }
    delete index_list_;
    index_list_ = nullptr;
  }
  return 0;
}

void gxObjectDatabase::Abandon() {
  if (index_list_ != nullptr) {
    for (std::uint32_t i = 0; i < index_list_->Count(); ++i) {
      gxIndexFileEntry* e = index_list_->Entry(i);
      if (e != nullptr && e->tree != nullptr && e->tree->IndexFile() != nullptr) {
        // Each tree's file is abandoned before the data file, so the Close below finds nothing to
        // write.
        e->tree->IndexFile()->Abandon();
      }
    }
  }
  if (f_ != nullptr) f_->Abandon();
  // Nothing is open now: Close only forgets.
  Close();
}

int gxObjectDatabase::OpenDataFile(const char* dname, int access_mode) {
  int rv = NewDataFile();
  if (rv != 0) return rv;
  // The setting goes on the fresh object before its file is opened.
  f_->KeepEndOfFile(keep_data_end_);
  // Every mode other than gxDBASE_READONLY opens for writing.
  return f_->Open(dname, access_mode != gxDBASE_READONLY ? 1 : 0);
}

int gxObjectDatabase::CreateDataFile(const char* dname, std::int64_t static_size,
                                     char revision) {
  int rv = NewDataFile();
  if (rv != 0) return rv;
  return f_->Create(dname, static_size, revision);
}

int gxObjectDatabase::NewIndexTree(std::uint32_t i, const DatabaseKeyB& key, int node_order,
                                   gxIndexFileEntry*& e) {
  e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  if (e == nullptr) return gxDBASE_NULL_PTR;
  // Any earlier tree in the entry is closed and freed first; if that close fails the old tree
  // stays and no new one is made.
  int rv = CloseIndex(i);
  if (rv != 0) return rv;
  e->tree = new (std::nothrow) gxBtree(key, node_order);
  if (e->tree == nullptr) return gxDBASE_MEM_ALLOC_ERROR;
  e->tree->KeepEndOfFile(keep_data_end_);
  e->key_size = static_cast<std::uint32_t>(key.SizeOfDatabaseKey() + 8);
  e->node_order = static_cast<std::uint32_t>(node_order);
  return 0;
}

int gxObjectDatabase::OpenIndex(const char* iname, std::uint32_t i, const DatabaseKeyB& key,
                                int node_order, int access_mode) {
  gxIndexFileEntry* e = nullptr;
  int rv = NewIndexTree(i, key, node_order, e);
  if (rv != 0) return rv;
  rv = e->tree->Open(iname, access_mode);
  // open_flag is set only on success; a failed tree is kept so IndexError and IndexSystemError can
  // still report why.
  if (rv == 0) e->open_flag = 1;
  return rv;
}

int gxObjectDatabase::CreateIndex(const char* iname, std::uint32_t i, const DatabaseKeyB& key,
                                  int node_order, int num_trees, char revision) {
  gxIndexFileEntry* e = nullptr;
  int rv = NewIndexTree(i, key, node_order, e);
  if (rv != 0) return rv;
  // A count of zero or less becomes 1.
  rv = e->tree->Create(iname, num_trees <= 0 ? 1 : num_trees, revision);
  if (rv == 0) e->open_flag = 1;
  return rv;
}

int gxObjectDatabase::CloseIndex(std::uint32_t i) {
  gxIndexFileEntry* e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  // A missing entry or tree counts as already closed.
  if (e == nullptr || e->tree == nullptr) return 0;
  int rv = e->tree->Close();
  if (rv != 0) return rv;
  delete e->tree;
  e->tree = nullptr;
  // Only a successful close clears the entry; a failed one keeps its tree for another try.
  e->open_flag = 0;
  return 0;
}

int gxObjectDatabase::Flush() {
  int result = 0;
  if (f_ != nullptr) {
    result = f_->Flush();
  } else {
    // Without a data file the result is already an error, yet the open indexes are still flushed.
    result = gxDBASE_NO_DATABASE_OPEN;
  }
  if (index_list_ != nullptr) {
    for (std::uint32_t i = 0; i < index_list_->Count(); ++i) {
      gxBtree* t = Index(i);
      if (t == nullptr) continue;
      int rv = t->Flush(1);
      // Only the first failure's code is kept; later ones are dropped.
      if (rv != 0 && result == 0) result = rv;
    }
  }
  return result;
}

int gxObjectDatabase::SyncHeaders() {
  int changed = 0;
  bool unreadable = false;
  if (f_ != nullptr && f_->IsOpen()) {
    const int r = f_->RefreshFileHeader();
    // RefreshFileHeader reports a change with a positive value and an unreadable header with a
    // negative one.
    if (r > 0) changed = 1;
    if (r < 0) unreadable = true;
  }
  if (index_list_ != nullptr) {
    for (std::uint32_t i = 0; i < index_list_->Count(); ++i) {
      gxBtree* t = Index(i);
      if (t == nullptr) continue;
      const int r = t->ReSync(1);
      // 8: the header could not be read.
      if (r == 8) {
        unreadable = true;
      } else if (r != 0) {
        changed = 1;
      }
    }
  }
  // Unreadable outranks changed: a changed data header plus an index returning 8 gives -1.
  return unreadable ? -1 : changed;
}

int gxObjectDatabase::DataFileError() const {
  return f_ != nullptr ? f_->GetDatabaseError() : gxDBASE_NO_DATABASE_OPEN;
}

int gxObjectDatabase::SetDataFileError(int code) {
  if (f_ == nullptr) return gxDBASE_NO_DATABASE_OPEN;
  return f_->SetDatabaseError(code);
}

const char* gxObjectDatabase::DataFileErrorMessage() const {
  // Without a data file the message is looked up for gxDBASE_NO_DATABASE_OPEN.
  return f_ != nullptr ? f_->ErrorMessage() : gxDatabaseExceptionMessage(DataFileError());
}

gxBtree* gxObjectDatabase::Index(std::uint32_t i) const {
  const gxIndexFileEntry* e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  // A tree that exists but is not open counts as absent here, although IndexError still reads its
  // code.
  if (e == nullptr || e->tree == nullptr || !e->tree->IsOpen()) return nullptr;
  return e->tree;
}

int gxObjectDatabase::IndexError(std::uint32_t i) const {
  const gxIndexFileEntry* e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  if (e == nullptr || e->tree == nullptr) return gxDBASE_NO_DATABASE_OPEN;
  return e->tree->GetDatabaseError();
}

int gxObjectDatabase::IndexSystemError(std::uint32_t i) const {
  const gxIndexFileEntry* e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  // 0 when there is no tree or no index file object to ask.
  if (e == nullptr || e->tree == nullptr || e->tree->IndexFile() == nullptr) return 0;
  return e->tree->IndexFile()->SystemError();
}

const char* gxObjectDatabase::IndexErrorMessage(std::uint32_t i) const {
  const gxIndexFileEntry* e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  // Without a tree this is always the message for gxDBASE_NO_DATABASE_OPEN.
  if (e == nullptr || e->tree == nullptr) return gxDatabaseExceptionMessage(IndexError(i));
  return e->tree->ErrorMessage();
}

int gxObjectDatabase::IndexCreated(std::uint32_t i) const {
  const gxIndexFileEntry* e = index_list_ != nullptr ? index_list_->Entry(i) : nullptr;
  // 0 when i has no entry, as after Close freed the list.
  return e != nullptr ? e->created_flag : 0;
}
