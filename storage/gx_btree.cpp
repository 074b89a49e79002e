// Disk-resident B-tree index; the file format is described in gx_btree.h.
#include "storage/gx_btree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "storage/gx_database.h"

namespace {

constexpr int kErrDuplicate = gxDBASE_DUPLICATE_ENTRY;
constexpr int kErrNotFound = gxDBASE_ENTRY_NOT_FOUND;
constexpr int kErrInsert = gxDBASE_INSERTION_ERROR;
constexpr int kErrMemory = gxDBASE_MEM_ALLOC_ERROR;
constexpr int kErrNullPointer = gxDBASE_NULL_PTR;
constexpr int kErrBadHeader = gxDBASE_BAD_HEADER;
constexpr int kErrBadBlock = gxDBASE_BAD_BLOCK_FOUND;

// Largest node image a header may ask for.
constexpr std::int64_t kMaxNodeBytes = 16777216;
// Node bytes a descent reads before its depth is held to what the file can
// hold (gxBtree::TooDeep).
constexpr std::int64_t kCheapDescentBytes = 1 << 20;

std::int64_t LoadI64(const unsigned char* p) {
  LEInt64 v;
  std::memcpy(v.Bytes(), p, 8);
  return v.Get();
}

void StoreI64(unsigned char* p, std::int64_t value) {
  LEInt64 v(value);
  std::memcpy(p, v.Bytes(), 8);
}

int CapacityFor(int node_order) { return node_order < 5 ? 4 : node_order - 1; }

// A byte buffer for one node entry, freed on scope exit.
class EntryBuffer {
 public:
  EntryBuffer() = default;
  ~EntryBuffer() { delete[] p_; }
  EntryBuffer(const EntryBuffer&) = delete;
  EntryBuffer& operator=(const EntryBuffer&) = delete;
  bool Alloc(int n) {
    delete[] p_;
    p_ = new (std::nothrow) unsigned char[n > 0 ? n : 1];
    size_ = n;
    return p_ != nullptr;
  }
  unsigned char* get() { return p_; }
  int size() const { return size_; }

 private:
  unsigned char* p_ = nullptr;
  int size_ = 0;
};

}  // namespace

// Marks the tree's header copy as changed when an insert or delete changed
// it, on every way out of the operation.
class gxBtreeHeaderWatch {
 public:
  explicit gxBtreeHeaderWatch(gxBtree& tree)
      : tree_(tree), before_(tree.header_), writes_(tree.header_writes_) {}
  ~gxBtreeHeaderWatch() {
    // A header written at the end of the operation (flush) is clean.
    if (tree_.header_writes_ == writes_ &&
        std::memcmp(&before_, &tree_.header_, sizeof(before_)) != 0)
      tree_.header_dirty_ = true;
  }
  gxBtreeHeaderWatch(const gxBtreeHeaderWatch&) = delete;
  gxBtreeHeaderWatch& operator=(const gxBtreeHeaderWatch&) = delete;

 private:
  gxBtree& tree_;
  gxBtreeHeader before_;
  unsigned writes_;
};

// ----------------------------------------------------------- gxBtreeNode

gxBtreeNode::~gxBtreeNode() { delete[] image_; }

int gxBtreeNode::Init(int capacity, int key_size) {
  if (capacity <= 0 || key_size <= 8) return kErrMemory;
  std::int64_t bytes =
      gxBtreeNodeHeaderSize + static_cast<std::int64_t>(capacity) * key_size;
  if (image_ == nullptr || capacity != capacity_ || key_size != key_size_) {
    delete[] image_;
    image_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)];
    if (image_ == nullptr) {
      capacity_ = key_size_ = 0;
      return kErrMemory;
    }
    capacity_ = capacity;
    key_size_ = key_size;
  }
  std::memset(image_, 0, gxBtreeNodeHeaderSize);
  node_address_ = -1;
  return 0;
}

int gxBtreeNode::KeyCount() const {
  LEInt32 v;
  std::memcpy(v.Bytes(), image_, 4);
  return v.Get();
}

void gxBtreeNode::SetKeyCount(int n) {
  LEInt32 v(n);
  std::memcpy(image_, v.Bytes(), 4);
}

std::int64_t gxBtreeNode::LeftChild() const { return LoadI64(image_ + 4); }
void gxBtreeNode::SetLeftChild(std::int64_t a) { StoreI64(image_ + 4, a); }
std::int64_t gxBtreeNode::ChildAddress(int i) const { return LoadI64(Entry(i)); }
void gxBtreeNode::SetChildAddress(int i, std::int64_t a) { StoreI64(Entry(i), a); }

std::int64_t gxBtreeNode::KeyAddress(int i) const {
  return i < 0 ? LeftChild() : ChildAddress(i);
}

std::size_t gxBtreeNode::UsedBytes() const {
  int n = KeyCount();
  if (n < 0) n = 0;
  if (n > capacity_) n = capacity_;
  return gxBtreeNodeHeaderSize + static_cast<std::size_t>(n) * key_size_;
}

int gxBtreeNode::FindKeyIndex(const DatabaseKeyB& key, DatabaseKeyB& compare_key,
                              int& pos) const {
  int lo = 0;
  int hi = KeyCount() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    CopyKey(compare_key, mid);
    int c = key.CompareKey(compare_key);
    if (c == 0) {
      pos = mid;
      return 0;
    }
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  pos = hi;
  return hi < 0 ? -1 : 1;
}

void gxBtreeNode::InsertEntry(const unsigned char* entry, int i) {
  int n = KeyCount();
  if (i < n) std::memmove(Entry(i + 1), Entry(i), static_cast<std::size_t>(n - i) * key_size_);
  std::memcpy(Entry(i), entry, static_cast<std::size_t>(key_size_));
  SetKeyCount(n + 1);
}

void gxBtreeNode::InsertKey(const DatabaseKeyB& key, int i) {
  int n = KeyCount();
  if (i < n) std::memmove(Entry(i + 1), Entry(i), static_cast<std::size_t>(n - i) * key_size_);
  SetKey(key, i);
  SetKeyCount(n + 1);
}

void gxBtreeNode::DeleteKey(int i) {
  int n = KeyCount() - 1;
  if (i < n) std::memmove(Entry(i), Entry(i + 1), static_cast<std::size_t>(n - i) * key_size_);
  SetKeyCount(n);
}

void gxBtreeNode::SetEntry(const unsigned char* entry, int i) {
  std::memcpy(Entry(i), entry, static_cast<std::size_t>(key_size_));
}

void gxBtreeNode::SetKey(const DatabaseKeyB& key, int i) {
  StoreI64(Entry(i), key.EntryAddress());
  std::memcpy(Entry(i) + 8, key.KeyBytes(), static_cast<std::size_t>(key_size_ - 8));
}

void gxBtreeNode::CopyKey(DatabaseKeyB& key, int i) const {
  key.SetEntryAddress(LoadI64(Entry(i)));
  std::memcpy(key.KeyBytes(), Entry(i) + 8, static_cast<std::size_t>(key_size_ - 8));
}

void gxBtreeNode::SplitAt(gxBtreeNode& right, int t) {
  int n = KeyCount();
  int moved = n - t;
  std::memcpy(right.Entry(0), Entry(t), static_cast<std::size_t>(moved) * key_size_);
  right.SetKeyCount(moved);
  SetKeyCount(t);
}

void gxBtreeNode::AppendNode(const gxBtreeNode& other) {
  int n = KeyCount();
  int m = other.KeyCount();
  std::memcpy(Entry(n), other.Entry(0), static_cast<std::size_t>(m) * key_size_);
  SetKeyCount(n + m);
}

// -------------------------------------------------------- gxAddressStack

gxAddressStack::~gxAddressStack() { delete[] items_; }

int gxAddressStack::Push(std::int64_t address, int position) {
  if (depth_ == room_) {
    int room = room_ == 0 ? 32 : room_ * 2;
    Item* items = new (std::nothrow) Item[room];
    if (items == nullptr) return kErrMemory;
    if (depth_ > 0) std::memcpy(items, items_, sizeof(Item) * depth_);
    delete[] items_;
    items_ = items;
    room_ = room;
  }
  items_[depth_].address = address;
  items_[depth_].position = position;
  ++depth_;
  return 0;
}

std::int64_t gxAddressStack::Pop(int* position) {
  if (depth_ == 0) {
    if (position) *position = -1;
    return 0;
  }
  --depth_;
  if (position) *position = items_[depth_].position;
  return items_[depth_].address;
}

// ---------------------------------------------------------------- gxBtree

gxBtree::gxBtree(const DatabaseKeyB& key, int node_order) {
  header_ = gxBtreeHeader{};
  header_.node_order = node_order;
  tree_key_size_ = static_cast<int>(key.SizeOfDatabaseKey()) + 8;
  header_.key_size = tree_key_size_;
}

gxBtree::~gxBtree() {
  if (f_ != nullptr) {
    if (IsOpen()) WriteHeader();
    delete f_;  // the file object closes itself
    f_ = nullptr;
  }
  delete[] walk_key_;
}

bool gxBtree::IsOpen() const { return f_ != nullptr && f_->IsOpen(); }

int gxBtree::GetDatabaseError() const {
  return f_ != nullptr ? f_->GetDatabaseError() : kErrNullPointer;
}

int gxBtree::SetDatabaseError(int code) {
  if (f_ != nullptr) f_->SetDatabaseError(code);
  return code;
}

const char* gxBtree::ErrorMessage() const {
  return f_ != nullptr ? f_->ErrorMessage() : gxDatabaseExceptionMessage(GetDatabaseError());
}

int gxBtree::Fail(int code) {
  SetDatabaseError(code);
  return code;
}

int gxBtree::Refuse(int code) {
  SetDatabaseError(code);
  return 0;
}

int gxBtree::NodeCapacity() const { return CapacityFor(header_.node_order.Get()); }

int gxBtree::NodeSize() const {
  return gxBtreeNodeHeaderSize + NodeCapacity() * header_.key_size.Get();
}

int gxBtree::LevelsKeptInMemory() const {
  const std::int64_t node = NodeSize();
  if (node <= 0) return 2;
  const std::int64_t levels = gxBtreeMaxLevelBytes / node;
  if (levels < 2) return 2;
  return levels < gxBtreeMaxPathLevels ? static_cast<int>(levels) : gxBtreeMaxPathLevels;
}

bool gxBtree::HeaderFits(const gxBtreeHeader& h) const {
  int ks = h.key_size.Get();
  int order = h.node_order.Get();
  if (ks != tree_key_size_ || ks <= 8) return false;
  if (order < 2) return false;
  if (kMaxNodeBytes / ks < order) return false;
  return true;
}

std::int64_t gxBtree::NodesEnd() const {
  std::int64_t size = 0;
  if (f_->PageCache() != nullptr) {
    size = static_cast<std::int64_t>(f_->PageCache()->LogicalSize());
  } else {
    // The open file's own size: its name may lead elsewhere by now.
    size = f_->ContentSize();
  }
  // Bytes past the index file's end of file (a file kept at its own end)
  // hold no nodes of it.
  const std::int64_t eof = f_->FileHeader().end_of_file.Get();
  if (f_->BytesPastEnd() > 0 && eof >= 0 && eof < size) size = eof;
  return size;
}

// Makes the cached and working nodes fit the current header. 0 or error.
int gxBtree::PrepareNodes() {
  if (!HeaderFits(header_)) return Fail(kErrBadHeader);
  int cap = NodeCapacity();
  int ks = header_.key_size.Get();
  if (cache_.Capacity() != cap || cache_.KeySize() != ks || !cache_.IsReady()) {
    cache_valid_ = false;
    cursor_ = -1;
    path_depth_ = 0;
    if (cache_.Init(cap, ks) != 0) return Fail(kErrMemory);
  }
  for (gxBtreeNode& n : work_) {
    if (n.Capacity() != cap || n.KeySize() != ks || !n.IsReady()) {
      if (n.Init(cap, ks) != 0) return Fail(kErrMemory);
    }
  }
  if (walk_key_ == nullptr || walk_key_size_ != ks) {
    delete[] walk_key_;
    walk_valid_ = false;
    walk_key_size_ = 0;
    walk_key_ = new (std::nothrow) unsigned char[static_cast<std::size_t>(ks)];
    if (walk_key_ == nullptr) return Fail(kErrMemory);
    walk_key_size_ = ks;
  }
  return 0;
}

void gxBtree::EmptyCache() {
  cache_valid_ = false;
  cursor_ = -1;
  path_depth_ = 0;
}

bool gxBtree::CursorStale() const { return f_->WriteCount() != write_snapshot_; }

void gxBtree::TakeSnapshot() { write_snapshot_ = f_->WriteCount(); }

int gxBtree::Create(const char* fname, int num_trees, char revision) {
  if (f_ != nullptr) {
    int rv = Close();
    if (rv != 0) return rv;
  }
  if (num_trees <= 0) num_trees = 1;
  gxBtreeHeader wanted = header_;
  f_ = new (std::nothrow) gxDatabase();
  if (f_ == nullptr) return kErrMemory;
  // A node order the tree could not be opened with again is refused.
  if (!HeaderFits(wanted)) return Fail(kErrBadHeader);
  EmptyCache();
  header_loaded_ = false;
  int rv = f_->Create(fname, static_cast<std::int64_t>(num_trees) * gxBtreeHeaderSize, revision);
  if (rv != 0) return rv;
  std::int64_t start = f_->StaticAreaStart();
  for (int i = 0; i < num_trees && rv == 0; ++i) {
    header_ = wanted;
    rv = InitHeader(1, start + static_cast<std::int64_t>(i) * gxBtreeHeaderSize, num_trees, 0);
  }
  if (rv == 0) rv = f_->Flush();
  if (rv == 0 && num_trees >= 2) {
    header_address_ = start;
    rv = ReadHeader();
  }
  if (rv != 0) Abandon(rv);
  return rv;
}

int gxBtree::Open(const char* fname, int access_mode) {
  if (f_ != nullptr) {
    int rv = Close();
    if (rv != 0) return rv;
  }
  f_ = new (std::nothrow) gxDatabase();
  if (f_ == nullptr) return kErrMemory;
  EmptyCache();
  header_loaded_ = false;
  // An index decides where records are written: like the journal, it is
  // used only when it is this user's own regular file that nobody else can
  // write, never through a symbolic link (which could lead to another
  // database's index).
  f_->RequirePrivateFile(true);
  f_->KeepEndOfFile(keep_end_);
  int rv = f_->Open(fname, access_mode != 0 ? 1 : 0);
  if (rv != 0) return rv;
  rv = InitHeader(0, f_->StaticAreaStart(), 1, 0);
  if (rv != 0) Abandon(rv);
  return rv;
}

// Closes the file after a failed open or create without writing the tree
// header, keeping the failure's code for the caller.
void gxBtree::Abandon(int code) {
  // The system's cause of the failure (the disk is full, ...) stays told.
  const int system_error = f_->GetDatabaseError() == code ? f_->SystemError() : 0;
  header_loaded_ = false;
  header_dirty_ = false;
  EmptyCache();
  if (f_->IsOpen()) f_->Close();
  f_->SetDatabaseError(code, system_error);
}

int gxBtree::Close() {
  if (f_ == nullptr) return 0;
  if (IsOpen()) {
    // The tree's header as the file holds it already is not written again:
    // closing an index that nothing changed leaves it as it was.
    int rv = f_->IsWritable() && header_loaded_
                 ? f_->WriteUnlessSame(&header_, sizeof(header_), header_address_)
                 : 0;
    if (rv == 0) header_dirty_ = false;
    if (rv != 0) return rv;
    rv = f_->Close();
    if (rv != 0) return rv;
  }
  delete f_;
  f_ = nullptr;
  header_loaded_ = false;
  EmptyCache();
  return 0;
}

int gxBtree::Flush(int write_header) {
  if (!IsOpen()) return kErrNullPointer;
  if (write_header) {
    int rv = WriteHeader();
    if (rv != 0) return rv;
  }
  return f_->Flush();
}

int gxBtree::InitHeader(int create, std::int64_t hdr_address, int num_trees, int flush) {
  if (!IsOpen()) return kErrNullPointer;
  header_address_ = hdr_address;
  if (create) {
    if (num_trees <= 0) num_trees = 1;
    int rv = PrepareNodes();
    if (rv != 0) return rv;
    std::int64_t root = 0;
    rv = AllocNode(root);
    if (rv != 0) return rv;
    header_.root = root;
    header_.btree_height = 1;
    header_.n_keys = 0;
    header_.n_nodes = 1;
    header_.num_trees = num_trees;
    header_loaded_ = true;
    rv = WriteHeader();
    if (rv != 0) return rv;
    gxBtreeNode& node = work_[0];
    node.SetKeyCount(0);
    node.SetLeftChild(0);
    node.SetAddress(root);
    rv = WriteNode(node);
    if (rv != 0) return rv;
    if (flush) {
      rv = f_->Flush();
      if (rv != 0) return rv;
    }
    return 0;
  }
  gxBtreeHeader stored;
  int rv = f_->Read(&stored, sizeof(stored), hdr_address);
  if (rv != 0) return rv;
  if (!HeaderFits(stored)) return Fail(kErrBadHeader);
  header_ = stored;
  if (f_->Version() == 4000) header_.num_trees = 1;
  header_loaded_ = true;
  header_dirty_ = false;
  EmptyCache();
  return PrepareNodes();
}

int gxBtree::WriteHeader() {
  if (!IsOpen()) return kErrNullPointer;
  if (!f_->IsWritable() || !header_loaded_) return 0;
  int rv = f_->Write(&header_, sizeof(header_), header_address_);
  if (rv == 0) {
    header_dirty_ = false;
    ++header_writes_;
  }
  return rv;
}

int gxBtree::ReadHeader() {
  if (!IsOpen()) return kErrNullPointer;
  gxBtreeHeader stored;
  int rv = f_->Read(&stored, sizeof(stored), header_address_);
  if (rv != 0) return rv;
  if (!HeaderFits(stored)) return Fail(kErrBadHeader);
  header_ = stored;
  header_loaded_ = true;
  header_dirty_ = false;
  EmptyCache();
  return 0;
}

int gxBtree::SyncHeader(std::int64_t hdr_address, int reload) {
  if (!IsOpen()) return 8;
  if (header_dirty_ && hdr_address == header_address_) return 0;
  header_address_ = hdr_address;
  gxBtreeHeader stored;
  if (f_->Read(&stored, sizeof(stored), hdr_address) != 0) return 8;
  int diff = 0;
  if (stored.node_order != header_.node_order) diff = 1;
  if (stored.key_size != header_.key_size) diff = 2;
  if (stored.n_keys != header_.n_keys) diff = 3;
  if (stored.n_nodes != header_.n_nodes) diff = 4;
  if (stored.btree_height != header_.btree_height) diff = 5;
  if (stored.root != header_.root) diff = 6;
  if (stored.num_trees != header_.num_trees) diff = 7;
  if (diff != 0 && reload) {
    if (HeaderFits(stored)) {
      header_ = stored;
      header_loaded_ = true;
      header_dirty_ = false;
      EmptyCache();
    } else {
      Fail(kErrBadHeader);
    }
  }
  return diff;
}

int gxBtree::ReSync(int reload) { return SyncHeader(header_address_, reload); }

int gxBtree::AllocNode(std::int64_t& address) {
  address = f_->Alloc(static_cast<std::uint32_t>(NodeSize()));
  if (address == 0) {
    int e = f_->GetDatabaseError();
    return e != 0 ? e : Fail(kErrMemory);
  }
  return 0;
}

int gxBtree::ReadNode(gxBtreeNode& node, std::int64_t address, std::int64_t walk_end) {
  if (!IsOpen()) return kErrNullPointer;
  if (address <= 0 || !node.IsReady()) return Fail(kErrBadBlock);
  node.SetAddress(-1);
  const bool through = walk_end >= 0;
  auto read = [this, through](void* buf, std::size_t bytes, std::int64_t at) {
    return through ? f_->ReadThrough(buf, bytes, at) : f_->Read(buf, bytes, at);
  };
  const std::int64_t whole =
      gxBtreeNodeHeaderSize + static_cast<std::int64_t>(node.Capacity()) * node.KeySize();
  // Bytes past the end of file that the tree keeps (appended by another
  // program, or a file made longer, sparsely) are no part of it: no node
  // lies there.
  const std::int64_t end = f_->BytesPastEnd() > 0 ? f_->FileHeader().end_of_file.Get() : -1;
  if (through && end >= 0 && end < walk_end) walk_end = end;
  // The header and the used entries are what count; the rest of the block
  // comes along in the same read.
  // (A file shorter than its header says fails the whole read: the node is
  // then read as without walk_end, for the same answer.)
  const bool in_one = through && address <= walk_end - whole &&
                      read(node.Image(), static_cast<std::size_t>(whole), address) == 0;
  int rv = in_one ? 0 : read(node.Image(), gxBtreeNodeHeaderSize, address);
  if (rv != 0) return rv;
  int n = node.KeyCount();
  // A count the node's block cannot hold, or whose keys would run past the
  // end of file, is damage: refused before anything is read for it (a
  // claimed count of a node of megabytes over a long sparse tail would
  // otherwise read megabytes of nothing at every visit).
  if (n < 0 || n > node.Capacity() ||
      (end >= 0 && address + gxBtreeNodeHeaderSize + static_cast<std::int64_t>(n) * node.KeySize() >
                       end)) {
    node.SetKeyCount(0);
    return Fail(kErrBadBlock);
  }
  if (n > 0 && !in_one) {
    rv = read(node.Entry(0), static_cast<std::size_t>(n) * node.KeySize(),
              address + gxBtreeNodeHeaderSize);
    if (rv != 0) {
      node.SetKeyCount(0);
      return rv;
    }
  }
  node.SetAddress(address);
  return 0;
}

int gxBtree::WriteNode(const gxBtreeNode& node) {
  if (!IsOpen()) return kErrNullPointer;
  if (node.Address() <= 0) return Fail(kErrBadBlock);
  return f_->Write(node.Image(), node.UsedBytes(), node.Address());
}

void gxBtree::CopyEntryOut(DatabaseKeyB& key, const unsigned char* entry) const {
  key.SetEntryAddress(LoadI64(entry));
  std::memcpy(key.KeyBytes(), entry + 8, static_cast<std::size_t>(header_.key_size.Get() - 8));
}

// Reads the node at address and follows left children down to a leaf.
int gxBtree::LeftmostLeaf(gxBtreeNode& node, std::int64_t address, int& levels) {
  for (;;) {
    if (TooDeep(++levels)) return Fail(kErrBadBlock);
    int rv = ReadNode(node, address);
    if (rv != 0) return rv;
    if (node.IsLeaf()) return 0;
    address = node.LeftChild();
  }
}

int gxBtree::StartSearch(int reset) {
  if (!IsOpen()) return Refuse(kErrNullPointer);
  if (reset) {
    ReSync(1);
    EmptyCache();
  }
  return PrepareNodes() == 0 ? 1 : 0;
}

int gxBtree::ReadCacheLevel(std::int64_t address, int& levels) {
  if (TooDeep(++levels)) {
    EmptyCache();
    return Refuse(kErrBadBlock);
  }
  if (ReadNode(cache_, address) != 0) {
    EmptyCache();
    return 0;
  }
  return 1;
}

int gxBtree::FinishChange(int flush) {
  if (!flush) return 0;
  int rv = WriteHeader();
  if (rv != 0) return rv;
  return f_->Flush();
}

// ----------------------------------------------------------------- insert

int gxBtree::Insert(DatabaseKeyB& key, DatabaseKeyB& compare_key, int flush) {
  if (!IsOpen()) return Refuse(kErrNullPointer);
  if (PrepareNodes() != 0) return 0;
  gxBtreeHeaderWatch watch(*this);
  key.SetEntryAddress(0);
  const int ks = header_.key_size.Get();
  const int cap = NodeCapacity();
  gxBtreeNode& node = work_[0];
  gxBtreeNode& right = work_[1];

  // Descend to the leaf, remembering the path and the position taken.
  stack_.Clear();
  std::int64_t addr = header_.root.Get();
  int levels = 0;
  while (addr != 0) {
    if (TooDeep(++levels)) return Refuse(kErrBadBlock);
    if (ReadNode(node, addr) != 0) return 0;
    int pos = -1;
    if (node.FindKeyIndex(key, compare_key, pos) == 0) return Refuse(kErrDuplicate);
    if (stack_.Push(addr, pos) != 0) return Refuse(kErrMemory);
    addr = node.KeyAddress(pos);
  }

  EntryBuffer entry;
  EntryBuffer median;
  if (!entry.Alloc(ks) || !median.Alloc(ks)) return Refuse(kErrMemory);
  StoreI64(entry.get(), 0);
  std::memcpy(entry.get() + 8, key.KeyBytes(), static_cast<std::size_t>(ks - 8));

  bool leaf = true;
  for (;;) {
    int pos = -1;
    std::int64_t node_addr = stack_.Pop(&pos);
    if (node_addr == 0) return Refuse(kErrInsert);
    if (!leaf && ReadNode(node, node_addr) != 0) return 0;
    leaf = false;
    int n = node.KeyCount();
    int p = pos + 1;
    if (p < 0 || p > n) return Refuse(kErrBadBlock);

    if (n < cap) {
      node.InsertEntry(entry.get(), p);
      if (WriteNode(node) != 0) return 0;
      header_.n_keys++;
      return FinishChange(flush) == 0 ? 1 : 0;
    }

    // Split the full node.
    std::int64_t new_addr = 0;
    if (AllocNode(new_addr) != 0) return 0;
    header_.n_nodes++;
    right.SetKeyCount(0);
    right.SetLeftChild(0);
    right.SetAddress(new_addr);
    int t = header_.node_order.Get() / 2;
    // A split point of 0 would leave the old node empty (node orders 2
    // and 3); keep at least one entry on the left.
    if (p < t && t > 1) --t;
    node.SplitAt(right, t);
    if (p > t) {
      std::memcpy(median.get(), right.Entry(0), static_cast<std::size_t>(ks));
      right.DeleteKey(0);
      right.InsertEntry(entry.get(), p - t - 1);
    } else if (p < t) {
      node.InsertEntry(entry.get(), p);
      std::memcpy(median.get(), right.Entry(0), static_cast<std::size_t>(ks));
      right.DeleteKey(0);
    } else {
      std::memcpy(median.get(), entry.get(), static_cast<std::size_t>(ks));
    }
    right.SetLeftChild(LoadI64(median.get()));
    StoreI64(median.get(), new_addr);
    if (WriteNode(right) != 0) return 0;
    if (WriteNode(node) != 0) return 0;
    std::memcpy(entry.get(), median.get(), static_cast<std::size_t>(ks));

    if (stack_.IsEmpty()) {
      // The root was split: grow the tree by one level.
      std::int64_t root_addr = 0;
      if (AllocNode(root_addr) != 0) return 0;
      header_.n_nodes++;
      header_.btree_height++;
      gxBtreeNode& root = right;
      root.SetKeyCount(0);
      root.SetLeftChild(node_addr);
      root.SetAddress(root_addr);
      root.InsertEntry(entry.get(), 0);
      header_.root = root_addr;
      if (WriteNode(root) != 0) return 0;
      header_.n_keys++;
      return FinishChange(flush) == 0 ? 1 : 0;
    }
  }
}

// ----------------------------------------------------------------- delete

int gxBtree::Delete(DatabaseKeyB& key, DatabaseKeyB& compare_key, int flush) {
  if (!IsOpen()) return Refuse(kErrNullPointer);
  if (PrepareNodes() != 0) return 0;
  gxBtreeHeaderWatch watch(*this);
  key.SetEntryAddress(0);
  const int ks = header_.key_size.Get();
  const int min_fill = NodeCapacity() / 2;
  const std::int64_t root_addr = header_.root.Get();
  gxBtreeNode* check = &work_[0];
  gxBtreeNode* other = &work_[1];

  // Descend until the key is found; the stack holds each ancestor with the
  // position of the child taken.
  stack_.Clear();
  std::int64_t addr = root_addr;
  int levels = 0;
  int i = -1;
  for (;;) {
    if (addr == 0) return Refuse(kErrNotFound);
    if (TooDeep(++levels)) return Refuse(kErrBadBlock);
    if (ReadNode(*check, addr) != 0) return 0;
    if (check->FindKeyIndex(key, compare_key, i) == 0) break;
    if (stack_.Push(addr, i) != 0) return Refuse(kErrMemory);
    addr = check->KeyAddress(i);
  }

  std::int64_t child = check->ChildAddress(i);
  if (child != 0) {
    // Inner node: replace the entry by its successor, the first entry of the
    // leftmost leaf of entry i's subtree.
    gxBtreeNode* found = check;
    gxBtreeNode* leaf = other;
    if (stack_.Push(found->Address(), i) != 0) return Refuse(kErrMemory);
    addr = child;
    for (;;) {
      if (TooDeep(++levels)) return Refuse(kErrBadBlock);
      if (addr == found->Address()) return Refuse(kErrBadBlock);
      if (ReadNode(*leaf, addr) != 0) return 0;
      if (leaf->IsLeaf()) break;
      if (stack_.Push(addr, -1) != 0) return Refuse(kErrMemory);
      addr = leaf->LeftChild();
    }
    if (leaf->KeyCount() <= 0) return Refuse(kErrBadBlock);
    EntryBuffer succ;
    if (!succ.Alloc(ks)) return Refuse(kErrMemory);
    std::memcpy(succ.get(), leaf->Entry(0), static_cast<std::size_t>(ks));
    leaf->DeleteKey(0);
    StoreI64(succ.get(), found->ChildAddress(i));
    found->SetEntry(succ.get(), i);
    if (WriteNode(*found) != 0) return 0;
    if (WriteNode(*leaf) != 0) return 0;
    check = leaf;
    other = found;
  } else {
    check->DeleteKey(i);
    if (WriteNode(*check) != 0) return 0;
  }
  header_.n_keys--;

  // Repair underfull nodes on the way up.
  while (check->KeyCount() < min_fill && check->Address() != root_addr) {
    int a = -1;
    std::int64_t parent_addr = stack_.Pop(&a);
    if (parent_addr == 0) return Refuse(kErrBadBlock);
    gxBtreeNode& parent = *other;
    if (ReadNode(parent, parent_addr) != 0) return 0;
    if (a < -1 || a >= parent.KeyCount() || parent.KeyAddress(a) != check->Address())
      return Refuse(kErrBadBlock);
    if (FixUnderflow(parent, a, *check) != 0) return 0;
    std::swap(check, other);
  }

  if (CollapseRoot(*other) != 0) return 0;
  return FinishChange(flush) == 0 ? 1 : 0;
}

int gxBtree::FixUnderflow(gxBtreeNode& parent, int a, gxBtreeNode& child) {
  const int n = parent.KeyCount();
  const int half = NodeCapacity() / 2;
  if (n <= 0) return Fail(kErrBadBlock);
  gxBtreeNode& sib = work_[2];
  auto read_sibling = [&](std::int64_t addr) -> int {
    if (addr == 0 || addr == child.Address() || addr == parent.Address())
      return Fail(kErrBadBlock);
    return ReadNode(sib, addr);
  };
  if (a == -1) {
    if (read_sibling(parent.ChildAddress(0)) != 0) return GetDatabaseError();
    if (sib.KeyCount() > half) return BorrowFromRight(parent, 0, child, sib);
    return MergeSiblings(parent, 0, child, sib);
  }
  if (a == n - 1) {
    if (read_sibling(parent.KeyAddress(a - 1)) != 0) return GetDatabaseError();
    if (sib.KeyCount() > half) return BorrowFromLeft(parent, a, sib, child);
    return MergeSiblings(parent, a, sib, child);
  }
  if (read_sibling(parent.KeyAddress(a - 1)) != 0) return GetDatabaseError();
  if (sib.KeyCount() > half) return BorrowFromLeft(parent, a, sib, child);
  gxBtreeNode& sib2 = work_[3];
  std::int64_t raddr = parent.ChildAddress(a + 1);
  if (raddr == 0 || raddr == child.Address() || raddr == parent.Address() ||
      raddr == sib.Address())
    return Fail(kErrBadBlock);
  int rv = ReadNode(sib2, raddr);
  if (rv != 0) return rv;
  if (sib2.KeyCount() > half) return BorrowFromRight(parent, a + 1, child, sib2);
  return MergeSiblings(parent, a, sib, child);
}

int gxBtree::BorrowFromRight(gxBtreeNode& parent, int s, gxBtreeNode& left,
                             gxBtreeNode& right) {
  const int ks = header_.key_size.Get();
  if (right.KeyCount() <= 0 || left.KeyCount() >= left.Capacity()) return Fail(kErrBadBlock);
  // The separator, with R's left child, goes to the end of L.
  int ln = left.KeyCount();
  left.InsertEntry(parent.Entry(s), ln);
  left.SetChildAddress(ln, right.LeftChild());
  // R's first entry moves up; its child becomes R's left child.
  right.SetLeftChild(right.ChildAddress(0));
  std::memcpy(parent.Entry(s) + 8, right.Entry(0) + 8, static_cast<std::size_t>(ks - 8));
  right.DeleteKey(0);
  int rv = WriteNode(parent);
  if (rv == 0) rv = WriteNode(right);
  if (rv == 0) rv = WriteNode(left);
  return rv;
}

int gxBtree::BorrowFromLeft(gxBtreeNode& parent, int s, gxBtreeNode& left,
                            gxBtreeNode& right) {
  const int ks = header_.key_size.Get();
  if (left.KeyCount() <= 0 || right.KeyCount() >= right.Capacity()) return Fail(kErrBadBlock);
  // The separator, with R's left child, goes to the front of R.
  right.InsertEntry(parent.Entry(s), 0);
  right.SetChildAddress(0, right.LeftChild());
  // L's last entry moves up; its child becomes R's left child.
  int last = left.KeyCount() - 1;
  right.SetLeftChild(left.ChildAddress(last));
  std::memcpy(parent.Entry(s) + 8, left.Entry(last) + 8, static_cast<std::size_t>(ks - 8));
  left.DeleteKey(last);
  int rv = WriteNode(parent);
  if (rv == 0) rv = WriteNode(right);
  if (rv == 0) rv = WriteNode(left);
  return rv;
}

int gxBtree::MergeSiblings(gxBtreeNode& parent, int s, gxBtreeNode& left,
                           gxBtreeNode& right) {
  int ln = left.KeyCount();
  if (ln + 1 + right.KeyCount() > left.Capacity()) return Fail(kErrBadBlock);
  left.InsertEntry(parent.Entry(s), ln);
  left.SetChildAddress(ln, right.LeftChild());
  left.AppendNode(right);
  parent.DeleteKey(s);
  if (f_->RemoveBlock(right.Address()) == 0 && f_->GetDatabaseError() != 0)
    return f_->GetDatabaseError();
  header_.n_nodes--;
  int rv = WriteNode(parent);
  if (rv == 0) rv = WriteNode(left);
  return rv;
}

int gxBtree::CollapseRoot(gxBtreeNode& scratch) {
  if (header_.btree_height.Get() <= 1) return 0;
  std::int64_t old_root = header_.root.Get();
  int rv = ReadNode(scratch, old_root);
  if (rv != 0) return rv;
  if (scratch.KeyCount() != 0) return 0;
  std::int64_t new_root = scratch.LeftChild();
  if (new_root == 0 || new_root == old_root) return Fail(kErrBadBlock);
  header_.root = new_root;
  header_.n_nodes--;
  header_.btree_height--;
  if (f_->RemoveBlock(old_root) == 0 && f_->GetDatabaseError() != 0)
    return f_->GetDatabaseError();
  return 0;
}

// ------------------------------------------------------------------- find

int gxBtree::Find(DatabaseKeyB& key, DatabaseKeyB& compare_key, int reset) {
  if (StartSearch(reset) != 1) return 0;
  if (CursorStale()) EmptyCache();
  int pos = -1;
  if (cache_valid_ && cache_.FindKeyIndex(key, compare_key, pos) == 0) {
    cache_.CopyKey(key, pos);
    cursor_ = cache_.IsLeaf() ? pos : -1;
    return 1;
  }
  std::int64_t addr = header_.root.Get();
  int levels = 0;
  for (;;) {
    if (addr == 0) {
      TakeSnapshot();
      cursor_ = -1;
      return Refuse(kErrNotFound);
    }
    if (ReadCacheLevel(addr, levels) != 1) return 0;
    cache_valid_ = true;
    if (cache_.FindKeyIndex(key, compare_key, pos) == 0) {
      cache_.CopyKey(key, pos);
      TakeSnapshot();
      cursor_ = cache_.IsLeaf() ? pos : -1;
      return 1;
    }
    addr = cache_.KeyAddress(pos);
  }
}

int gxBtree::FindFirst(DatabaseKeyB& key, int reset) {
  if (!IsOpen()) return Refuse(kErrNullPointer);
  if (reset) ReSync(1);
  if (PrepareNodes() != 0) return 0;
  if (header_.n_keys.Get() == 0) {
    cursor_ = -1;
    return 0;
  }
  int levels = 0;
  cache_valid_ = false;
  // The descent is kept as the walk's path, so that find-next steps through
  // the tree without searching. When the path cannot be kept (a failed read,
  // a tree deeper than the path may be, an empty leaf) the descent is made
  // again without it and fails or ends as it always has.
  if (PathDescend(header_.root.Get(), 0)) {
    const gxBtreeNode& leaf = path_[static_cast<std::size_t>(path_depth_ - 1)]->node;
    std::memcpy(cache_.Image(), leaf.Image(), leaf.UsedBytes());
    cache_.SetAddress(leaf.Address());
  } else {
    path_depth_ = 0;
    if (LeftmostLeaf(cache_, header_.root.Get(), levels) != 0) {
      EmptyCache();
      return 0;
    }
  }
  cache_valid_ = true;
  if (cache_.KeyCount() == 0) {
    cursor_ = -1;
    return Refuse(kErrNotFound);
  }
  cache_.CopyKey(key, 0);
  TakeSnapshot();
  path_snapshot_ = f_->WriteCount();
  cursor_ = 0;
  return 1;
}

int gxBtree::FindLast(DatabaseKeyB& key, int reset) {
  if (!IsOpen()) return Refuse(kErrNullPointer);
  if (reset) ReSync(1);
  if (PrepareNodes() != 0) return 0;
  if (header_.n_keys.Get() == 0) {
    cursor_ = -1;
    return 0;
  }
  std::int64_t addr = header_.root.Get();
  int levels = 0;
  cache_valid_ = false;
  path_depth_ = 0;
  for (;;) {
    if (ReadCacheLevel(addr, levels) != 1) return 0;
    if (cache_.IsLeaf()) break;
    if (cache_.KeyCount() == 0) {
      EmptyCache();
      return Refuse(kErrBadBlock);
    }
    addr = cache_.ChildAddress(cache_.KeyCount() - 1);
  }
  cache_valid_ = true;
  int n = cache_.KeyCount();
  if (n == 0) {
    cursor_ = -1;
    return Refuse(kErrNotFound);
  }
  cache_.CopyKey(key, n - 1);
  TakeSnapshot();
  cursor_ = n - 1;
  return 1;
}

// Hands out a searched entry only when it lies beyond the key in the walk's
// direction (direction > 0: greater, < 0: less). A damaged index could
// otherwise lead a walk round in a circle.
int gxBtree::Deliver(DatabaseKeyB& key, DatabaseKeyB& compare_key, const unsigned char* entry,
                     int direction) {
  CopyEntryOut(compare_key, entry);
  int c = key.CompareKey(compare_key);
  if ((direction > 0 && c >= 0) || (direction < 0 && c <= 0)) return Refuse(kErrBadBlock);
  CopyEntryOut(key, entry);
  return 1;
}

int gxBtree::FindNext(DatabaseKeyB& key, DatabaseKeyB& compare_key, int reset) {
  if (StartSearch(reset) != 1) return 0;
  if (CursorStale()) {
    EmptyCache();
    walk_valid_ = false;
  }
  const std::size_t kbytes = static_cast<std::size_t>(header_.key_size.Get() - 8);
  const bool continuing = walk_valid_ && std::memcmp(key.KeyBytes(), walk_key_, kbytes) == 0;
  int r = NextEntry(key, compare_key);
  if (r != 1) {
    walk_valid_ = false;
    return r;
  }
  // A walk without writes in between cannot meet more keys than the tree
  // holds; one that does goes round in a damaged index. The stored key count
  // may be damaged too, so the walk is also held to the keys that the index
  // file is large enough to hold.
  long steps = continuing ? walk_steps_ + 1 : 1;
  if (!continuing) {
    long keys = header_.n_keys.Get() > 0 ? header_.n_keys.Get() : 0;
    const long room = KeysTheFileCanHold();
    walk_limit_ = (keys < room ? keys : room) + 1024;
  }
  if (steps > walk_limit_) {
    walk_valid_ = false;
    EmptyCache();
    return Refuse(kErrBadBlock);
  }
  walk_steps_ = steps;
  std::memcpy(walk_key_, key.KeyBytes(), kbytes);
  walk_valid_ = true;
  return 1;
}

int gxBtree::KeysToExpect() const {
  const int stored = NumKeys();
  if (stored <= 0 || !IsOpen()) return 0;
  const long room = std::min<long>(KeysTheFileCanHold(), gxBtreeMostKeysToExpect);
  return stored <= room ? stored : static_cast<int>(room);
}

long gxBtree::KeysTheFileCanHold() const {
  // Every node of this tree is a block of the same size holding at most the
  // node capacity; the file (through its page cache during a transaction)
  // cannot hold more of them than fit into its size.
  const std::int64_t size = NodesEnd();
  if (size <= 0) return 0;
  const std::int64_t node_bytes = static_cast<std::int64_t>(NodeSize()) + f_->BlockOverhead();
  const std::int64_t keys = (size / node_bytes + 1) * NodeCapacity();
  constexpr std::int64_t kMost = 1L << 40;
  return static_cast<long>(keys < kMost ? keys : kMost);
}

int gxBtree::LevelsTheFileCanHold() const {
  // The root holds at least one entry, so a second level has two nodes at
  // least; every other node holds at least half its capacity less one
  // entries, so each further level has half a capacity times as many.
  const std::int64_t nodes = KeysTheFileCanHold() / NodeCapacity() + 1;
  const std::int64_t fan = NodeCapacity() / 2 > 2 ? NodeCapacity() / 2 : 2;
  std::int64_t total = 1;
  std::int64_t level_nodes = 1;
  int levels = 1;
  while (levels < gxBtreeMaxLevels) {
    const std::int64_t next = levels == 1 ? 2 : level_nodes > nodes / fan ? nodes + 1 : level_nodes * fan;
    if (next > nodes - total) break;
    total += next;
    level_nodes = next;
    ++levels;
  }
  return levels + 1;
}

bool gxBtree::TooDeep(int levels) const {
  if (levels > gxBtreeMaxLevels) return true;
  // Descents through small nodes cost little whatever their depth; one
  // through large nodes goes no deeper than a tree of such nodes in this
  // file could reach.
  if (levels <= 2 || static_cast<std::int64_t>(levels) * NodeSize() <= kCheapDescentBytes) {
    return false;
  }
  return levels > LevelsTheFileCanHold();
}

gxBtree::PathLevel* gxBtree::PathAt(int level) {
  if (level < 0 || level >= LevelsKeptInMemory() || TooDeep(level + 1)) return nullptr;
  while (path_.size() <= static_cast<std::size_t>(level)) {
    std::unique_ptr<PathLevel> p(new (std::nothrow) PathLevel);
    if (!p) return nullptr;
    path_.push_back(std::move(p));
  }
  PathLevel* p = path_[static_cast<std::size_t>(level)].get();
  const int cap = NodeCapacity();
  const int ks = header_.key_size.Get();
  if (p->node.Capacity() != cap || p->node.KeySize() != ks || !p->node.IsReady()) {
    if (p->node.Init(cap, ks) != 0) return nullptr;
  }
  return p;
}

// Reads the node at address into path level `level` and follows left
// children down to a leaf, each node one level further; the path then ends
// at the leaf's first entry. False when a node cannot be read, the path
// would pass LevelsKeptInMemory or the leaf is empty; the path is then
// not usable (path_depth_ is left to the caller).
bool gxBtree::PathDescend(std::int64_t address, int level) {
  for (;;) {
    PathLevel* p = PathAt(level);
    if (p == nullptr || address <= 0 || ReadNode(p->node, address) != 0) return false;
    path_depth_ = level + 1;
    if (p->node.IsLeaf()) {
      p->pos = 0;
      return p->node.KeyCount() > 0;
    }
    p->pos = -1;
    address = p->node.LeftChild();
    ++level;
  }
}

// Steps the walk's path to the key after the one it ends at, without
// comparing keys: into the leftmost leaf of the entry's child, to the next
// entry of the same node, or up to the first ancestor with an entry right
// of the child the walk is in. 1 with the next key in key; 0 when the path
// ended at the largest key (no error); -1 when the path cannot serve this
// call (none kept, the file written since, another key given, or a node
// that cannot be read): the caller then searches. A walk's next key is never
// compared, so in a damaged index whose keys are out of order a walk may
// hand out a smaller key; FindNext's walk limit still ends it.
int gxBtree::StepPath(DatabaseKeyB& key) {
  if (path_depth_ <= 0 || path_snapshot_ != f_->WriteCount()) {
    path_depth_ = 0;
    return -1;
  }
  const std::size_t kbytes = static_cast<std::size_t>(header_.key_size.Get() - 8);
  PathLevel* top = path_[static_cast<std::size_t>(path_depth_ - 1)].get();
  const int n = top->node.KeyCount();
  if (top->pos < 0 || top->pos >= n ||
      std::memcmp(key.KeyBytes(), top->node.Entry(top->pos) + 8, kbytes) != 0) {
    path_depth_ = 0;
    return -1;
  }
  const std::int64_t child = top->node.ChildAddress(top->pos);
  if (child != 0) {
    if (!PathDescend(child, path_depth_)) {
      path_depth_ = 0;
      return -1;
    }
    top = path_[static_cast<std::size_t>(path_depth_ - 1)].get();
  } else if (top->pos + 1 < n) {
    ++top->pos;
  } else {
    int level = path_depth_ - 2;
    while (level >= 0) {
      PathLevel* p = path_[static_cast<std::size_t>(level)].get();
      if (p->pos + 1 < p->node.KeyCount()) break;
      --level;
    }
    if (level < 0) {
      // The key was the largest.
      path_depth_ = 0;
      EmptyCache();
      TakeSnapshot();
      return 0;
    }
    path_depth_ = level + 1;
    top = path_[static_cast<std::size_t>(level)].get();
    ++top->pos;
  }
  top->node.CopyKey(key, top->pos);
  // The cached node and its cursor are not kept in step with the path.
  cache_valid_ = false;
  cursor_ = -1;
  TakeSnapshot();
  path_snapshot_ = f_->WriteCount();
  return 1;
}

int gxBtree::NextEntry(DatabaseKeyB& key, DatabaseKeyB& compare_key) {
  const std::size_t kbytes = static_cast<std::size_t>(header_.key_size.Get() - 8);

  // A walk started by FindFirst steps along its path.
  const int stepped = StepPath(key);
  if (stepped >= 0) return stepped;

  // Fast path: the key is the cached leaf entry at the cursor.
  if (cache_valid_ && cursor_ >= 0 && cursor_ + 1 < cache_.KeyCount() &&
      std::memcmp(key.KeyBytes(), cache_.Entry(cursor_) + 8, kbytes) == 0) {
    ++cursor_;
    cache_.CopyKey(key, cursor_);
    return 1;
  }

  int levels = 0;
  int i = -1;
  // The leftmost entry of the subtree at child, read into the cache.
  auto leftmost_of = [&](std::int64_t child) -> int {
    if (LeftmostLeaf(cache_, child, levels) != 0) {
      EmptyCache();
      return 0;
    }
    if (cache_.KeyCount() == 0) {
      EmptyCache();
      return Refuse(kErrNotFound);
    }
    if (Deliver(key, compare_key, cache_.Entry(0), 1) != 1) {
      EmptyCache();
      return 0;
    }
    TakeSnapshot();
    cursor_ = 0;
    return 1;
  };
  auto entry_of_cache = [&](int at) -> int {
    if (Deliver(key, compare_key, cache_.Entry(at), 1) != 1) {
      EmptyCache();
      return 0;
    }
    TakeSnapshot();
    cursor_ = cache_.IsLeaf() ? at : -1;
    return 1;
  };

  // The cached node holds the key.
  if (cache_valid_ && cache_.FindKeyIndex(key, compare_key, i) == 0) {
    std::int64_t child = cache_.ChildAddress(i);
    if (child != 0) return leftmost_of(child);
    if (i < cache_.KeyCount() - 1) return entry_of_cache(i + 1);
  }

  // Search from the root, remembering the deepest greater entry passed.
  EntryBuffer greater;
  bool have_greater = false;
  if (!greater.Alloc(header_.key_size.Get())) return Refuse(kErrMemory);
  std::int64_t addr = header_.root.Get();
  cache_valid_ = false;
  for (;;) {
    if (addr == 0) {
      cursor_ = -1;
      return Refuse(kErrNotFound);
    }
    if (ReadCacheLevel(addr, levels) != 1) return 0;
    cache_valid_ = true;
    int n = cache_.KeyCount();
    if (cache_.FindKeyIndex(key, compare_key, i) == 0) {
      std::int64_t child = cache_.ChildAddress(i);
      if (child != 0) return leftmost_of(child);
      if (i < n - 1) return entry_of_cache(i + 1);
      TakeSnapshot();
      cursor_ = -1;
      if (!have_greater) return 0;  // the key was the largest
      return Deliver(key, compare_key, greater.get(), 1);
    }
    if (i < n - 1) {
      std::memcpy(greater.get(), cache_.Entry(i + 1), static_cast<std::size_t>(greater.size()));
      have_greater = true;
    }
    addr = cache_.KeyAddress(i);
  }
}

int gxBtree::FindPrev(DatabaseKeyB& key, DatabaseKeyB& compare_key, int reset) {
  if (!IsOpen()) return Refuse(kErrNullPointer);
  if (reset) ReSync(1);
  if (PrepareNodes() != 0) return 0;
  gxBtreeNode& node = work_[0];
  EntryBuffer lesser;
  bool have_lesser = false;
  if (!lesser.Alloc(header_.key_size.Get())) return Refuse(kErrMemory);
  std::int64_t addr = header_.root.Get();
  int levels = 0;
  int i = -1;
  for (;;) {
    if (addr == 0) return Refuse(kErrNotFound);
    if (TooDeep(++levels)) return Refuse(kErrBadBlock);
    if (ReadNode(node, addr) != 0) return 0;
    if (node.FindKeyIndex(key, compare_key, i) == 0) break;
    if (i >= 0) {
      std::memcpy(lesser.get(), node.Entry(i), static_cast<std::size_t>(lesser.size()));
      have_lesser = true;
    }
    addr = node.KeyAddress(i);
  }
  std::int64_t sub = node.KeyAddress(i - 1);
  if (sub != 0) {
    // The largest key of the subtree left of the found entry.
    addr = sub;
    for (;;) {
      if (TooDeep(++levels)) return Refuse(kErrBadBlock);
      if (ReadNode(node, addr) != 0) return 0;
      int n = node.KeyCount();
      if (node.IsLeaf()) {
        if (n == 0) return Refuse(kErrNotFound);
        return Deliver(key, compare_key, node.Entry(n - 1), -1);
      }
      if (n == 0) return Refuse(kErrBadBlock);
      addr = node.ChildAddress(n - 1);
    }
  }
  if (i >= 1) return Deliver(key, compare_key, node.Entry(i - 1), -1);
  if (!have_lesser) return Refuse(kErrNotFound);
  return Deliver(key, compare_key, lesser.get(), -1);
}
