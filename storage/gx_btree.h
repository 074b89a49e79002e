// Disk-resident B-tree index.
//
// A gxBtree keeps fixed-size keys in sorted order inside a block database
// file of its own (the index file, a gxDatabase). It supports insert,
// delete (with borrow and merge), exact find and ordered walks in both
// directions. The tree does not know what a key means: every comparison goes
// through the abstract key class DatabaseKeyB, and the tree only moves the
// fixed-size byte images of keys.
//
// Index file layout (every integer little-endian, see storage/le_int.h)
// ---------------------------------------------------------------------
// The static area of the index file (which begins at
// gxDatabase::StaticAreaStart, 86 for revision E) holds one 32-byte tree
// header per tree, back to back: header i lies at static area start + 32*i.
// The record store creates its index files with 255 trees (static area 8160
// bytes, one empty root node allocated per tree) and uses only tree 0.
//
// Tree header (gxBtreeHeader, 32 bytes):
//   offset  size  field
//        0     4  node order (signed)
//        4     4  key size: bytes of one node entry = the key's own size
//                 (DatabaseKeyB::SizeOfDatabaseKey) + 8
//        8     4  key count: keys stored in the tree
//       12     4  node count: node blocks in the tree
//       16     4  height: number of node levels (1 = the root is a leaf)
//       20     8  root node address (a block data address)
//       28     4  tree count: number of headers in the static area
//
// Node (at the start of its block's data area):
//   offset  size        field
//        0     4        n: number of entries in the node (signed)
//        4     8        left child address (0 in a leaf)
//       12     n * key size  entries, ascending by key; each entry is
//                       8-byte child address + the key's bytes
//
// Capacity of a node: 4 entries when the node order is below 5, else node
// order - 1. Node blocks are allocated for the full capacity
// (12 + capacity * key size bytes) but only 12 + n * key size bytes are ever
// written or read. Entry i's child holds the keys between entry i and entry
// i + 1; the left child holds the keys below entry 0; in a leaf every child
// address is 0. A node other than the root holds at least capacity / 2 - 1
// entries after a split and at least capacity / 2 after a delete repaired it.
//
// Damage guards: a node whose stored count is negative or above the
// capacity, a negative node address, a descent deeper than 4096 levels (a
// node that points to itself or a cycle; for nodes so large that the
// levels read pass 1 MiB, deeper than a tree of such nodes could be in the
// file's size, each level below the root holding half a node's capacity
// times the nodes of the level above), sibling and parent links that do
// not agree, a merge that would overfill a node, a searched next / previous
// key that does not lie beyond the given key, and a find-next walk longer
// than the key count + 1024 (or, when the stored key count is larger, than
// the keys the file's size leaves room for + 1024) all fail with error 61
// instead of looping or overrunning a buffer.
//
// Walks: FindFirst keeps the nodes from the root to the first leaf as the
// walk's path, and each FindNext that continues from the key handed out last
// steps along it (next entry, down into a child's leftmost leaf, or up to an
// ancestor's next entry) without comparing keys (comparing opens cells) and
// reading each node once. Any write to the index file drops the path; a
// FindNext that cannot use it searches from the root as before. Since a
// walk's next key is not compared, a damaged index whose keys are out of
// order may hand out a smaller key; the walk limit above still ends it.
#ifndef TULMORA_STORAGE_GX_BTREE_H
#define TULMORA_STORAGE_GX_BTREE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/le_int.h"

class gxDatabase;

// Abstract key: the base of every index key. A derived class owns the key
// image (SizeOfDatabaseKey bytes) and points the base at it with
// SetKeyBytes. The entry address is the child-address slot of a node entry;
// for a stored key it carries what the owner of the index keeps there.
class DatabaseKeyB {
 public:
  DatabaseKeyB() = default;
  explicit DatabaseKeyB(void* key_bytes) : db_key_(key_bytes) {}
  virtual ~DatabaseKeyB() = default;
  DatabaseKeyB(const DatabaseKeyB&) = delete;
  DatabaseKeyB& operator=(const DatabaseKeyB&) = delete;

  // Byte length of the key image.
  virtual std::size_t SizeOfDatabaseKey() const = 0;
  // Negative, 0 or positive for this key less than, equal to or greater than
  // the other key.
  virtual int CompareKey(const DatabaseKeyB& other) const = 0;

  std::int64_t EntryAddress() const { return entry_address_.Get(); }
  void SetEntryAddress(std::int64_t a) { entry_address_ = a; }
  void* KeyBytes() { return db_key_; }
  const void* KeyBytes() const { return db_key_; }

 protected:
  void SetKeyBytes(void* key_bytes) { db_key_ = key_bytes; }

 private:
  LEInt64 entry_address_{0};
  void* db_key_ = nullptr;
};

// The 32 stored header bytes of one tree, in their on-disk form.
struct gxBtreeHeader {
  LEInt32 node_order;
  LEInt32 key_size;
  LEInt32 n_keys;
  LEInt32 n_nodes;
  LEInt32 btree_height;
  LEInt64 root;
  LEInt32 num_trees;
};
static_assert(sizeof(gxBtreeHeader) == 32, "gxBtreeHeader must be 32 packed bytes");

// Access modes for opening an index (and an object database): read-only, or
// reading and writing. Any non-zero mode opens for writing.
enum gxDatabaseAccessMode : int {
  gxDBASE_READONLY = 0,
  gxDBASE_READWRITE = 2,
};

// The most keys anything is sized for ahead of reading them
// (gxBtree::KeysToExpect): ten times the largest database the program is
// made for.
inline constexpr int gxBtreeMostKeysToExpect = 1 << 20;
// Size of a stored tree header and of the fixed part of a node.
inline constexpr int gxBtreeHeaderSize = 32;
inline constexpr int gxBtreeNodeHeaderSize = 12;
// Deepest descent accepted before the index counts as damaged.
inline constexpr int gxBtreeMaxLevels = 4096;
// Deepest path a walk's cursor keeps; a deeper tree is walked by searching.
inline constexpr int gxBtreeMaxPathLevels = 64;
// Most bytes of node images that a walk keeps at once, one node per level
// (the cursor's path, a walk over the whole tree): a header's node order
// and key size may ask for nodes of up to 16 MiB, and a damaged tree may
// lead down any number of levels. No tree this engine builds comes near
// it: every level below the root multiplies the nodes by at least half a
// node's capacity.
inline constexpr std::int64_t gxBtreeMaxLevelBytes = std::int64_t{64} << 20;

// One node in memory: its disk image (count, left child, entries) in one
// contiguous buffer of 12 + capacity * key size bytes, so that a node is
// read and written with one call each.
class gxBtreeNode {
 public:
  gxBtreeNode() = default;
  ~gxBtreeNode();
  gxBtreeNode(const gxBtreeNode&) = delete;
  gxBtreeNode& operator=(const gxBtreeNode&) = delete;

  // Allocates the buffer for capacity entries of key_size bytes and empties
  // the node. 0, or 31 when memory runs out.
  int Init(int capacity, int key_size);
  bool IsReady() const { return image_ != nullptr; }

  int Capacity() const { return capacity_; }
  int KeySize() const { return key_size_; }
  std::int64_t Address() const { return node_address_; }
  void SetAddress(std::int64_t a) { node_address_ = a; }

  int KeyCount() const;
  void SetKeyCount(int n);
  std::int64_t LeftChild() const;
  void SetLeftChild(std::int64_t a);
  // Child address of entry i (0 <= i < capacity).
  std::int64_t ChildAddress(int i) const;
  void SetChildAddress(int i, std::int64_t a);
  // The left child for i = -1, else entry i's child address.
  std::int64_t KeyAddress(int i) const;
  // A node is a leaf when its left child is 0.
  bool IsLeaf() const { return LeftChild() == 0; }

  // Entry i in its disk form (8-byte child address, then the key bytes).
  unsigned char* Entry(int i) { return image_ + gxBtreeNodeHeaderSize + i * key_size_; }
  const unsigned char* Entry(int i) const {
    return image_ + gxBtreeNodeHeaderSize + i * key_size_;
  }
  // The disk image and the number of its bytes in use.
  unsigned char* Image() { return image_; }
  const unsigned char* Image() const { return image_; }
  std::size_t UsedBytes() const;

  // Halving search: 0 found at pos; otherwise pos is the last entry less
  // than the key (-1 when the key is below every entry) and the result is
  // -1 (pos = -1) or 1.
  int FindKeyIndex(const DatabaseKeyB& key, DatabaseKeyB& compare_key, int& pos) const;

  // Entry operations. The caller keeps the count within the capacity.
  void InsertEntry(const unsigned char* entry, int i);
  void InsertKey(const DatabaseKeyB& key, int i);
  void DeleteKey(int i);
  void SetEntry(const unsigned char* entry, int i);
  void SetKey(const DatabaseKeyB& key, int i);
  // Loads entry i into the key (entry address and key bytes).
  void CopyKey(DatabaseKeyB& key, int i) const;
  // Moves entries t..n-1 to the empty right node; n becomes t.
  void SplitAt(gxBtreeNode& right, int t);
  // Appends every entry of the other node.
  void AppendNode(const gxBtreeNode& other);

 private:
  int capacity_ = 0;
  int key_size_ = 0;
  std::int64_t node_address_ = -1;
  unsigned char* image_ = nullptr;
};

// A last-in-first-out stack of node addresses, each with the entry position
// that the descent took from that node (-1 = the left child).
class gxAddressStack {
 public:
  gxAddressStack() = default;
  ~gxAddressStack();
  gxAddressStack(const gxAddressStack&) = delete;
  gxAddressStack& operator=(const gxAddressStack&) = delete;

  // 0, or 31 when memory runs out.
  int Push(std::int64_t address, int position = -1);
  // The top address (0 when empty); its position goes to *position.
  std::int64_t Pop(int* position = nullptr);
  int Depth() const { return depth_; }
  bool IsEmpty() const { return depth_ == 0; }
  void Clear() { depth_ = 0; }

 private:
  struct Item {
    std::int64_t address;
    int position;
  };
  Item* items_ = nullptr;
  int depth_ = 0;
  int room_ = 0;
};

class gxBtree {
 public:
  // Header zeroed, then node order = the given order and key size = the
  // key's own size + 8. No file is open.
  gxBtree(const DatabaseKeyB& key, int node_order);
  // When a file is open: writes the header, then closes and frees the file.
  virtual ~gxBtree();
  gxBtree(const gxBtree&) = delete;
  gxBtree& operator=(const gxBtree&) = delete;

  // Creates the index file (owner-only) with num_trees headers (<= 0 counts
  // as 1) and an empty root node for each; tree 0 is current. 0 or error.
  int Create(const char* fname, int num_trees = 1, char revision = 'E');
  // Opens an existing index file (gxDBASE_READONLY, or gxDBASE_READWRITE /
  // any non-zero mode for reading and writing) and checks tree 0's header
  // (53 when it does not fit the key). The file must be a regular file of
  // this process's user that its group and others cannot write, reached
  // without a symbolic link: 3 (access violation) otherwise. 0 or error;
  // after an error the tree is closed and keeps the code (GetDatabaseError).
  int Open(const char* fname, int access_mode);
  // Writes the header; on success closes and frees the file. A failed header
  // write leaves the file open and returns its code.
  int Close();
  // With write_header, writes the header first; then flushes the file.
  int Flush(int write_header = 1);

  // 1 when inserted, 0 when not (reason in the error slot: 15 duplicate).
  int Insert(DatabaseKeyB& key, DatabaseKeyB& compare_key, int flush = 0);
  // 1 when deleted, 0 when not (16 absent).
  int Delete(DatabaseKeyB& key, DatabaseKeyB& compare_key, int flush = 0);
  // 1 when an entry equal to the key exists: the key receives the stored
  // entry (entry address and key bytes). 0 otherwise (16 when absent).
  int Find(DatabaseKeyB& key, DatabaseKeyB& compare_key, int reset = 0);
  // 1 and the smallest key; 0 when the tree is empty (no error) or on error.
  int FindFirst(DatabaseKeyB& key, int reset = 0);
  // 1 and the largest key; 0 when the tree is empty (no error) or on error.
  int FindLast(DatabaseKeyB& key, int reset = 0);
  // 1 and the next greater key than the given (stored) key; 0 at the end
  // (no error), when the key is not stored (16) or on error.
  int FindNext(DatabaseKeyB& key, DatabaseKeyB& compare_key, int reset = 0);
  // 1 and the next smaller key than the given (stored) key; 0 at the start
  // (16) or on error.
  int FindPrev(DatabaseKeyB& key, DatabaseKeyB& compare_key, int reset = 0);

  // Makes hdr_address the current header address, reads the stored header
  // there and compares it with the copy: 0 equal, else the number of the
  // highest differing field (1 node order, 2 key size, 3 key count, 4 node
  // count, 5 height, 6 root, 7 tree count), 8 when the read fails. With
  // reload and a difference the copy is replaced by the stored header (a
  // stored header that does not fit the key is not taken over: 53 is set).
  // While this tree holds inserts or deletes whose header it has not yet
  // written (no flush, close or journal commit since), its copy is the newest
  // one: the stored header is neither read nor taken over and the result is
  // 0, so that an older header on disk never replaces it.
  int SyncHeader(std::int64_t hdr_address, int reload = 1);
  int ReSync(int reload = 1);
  // Writes the copy at the header address when the file is writable.
  int WriteHeader();
  // Reads the copy again from the header address.
  int ReadHeader();
  // Create (create != 0) or open-and-check the tree header at hdr_address.
  int InitHeader(int create, std::int64_t hdr_address, int num_trees, int flush);

  // Reads / writes one node at its address (guards: see the file comment).
  // A read with walk_end >= 0 leaves the page cache as it was (a walk that
  // reads every node once, gx_database.h ReadThrough) and takes a node
  // whose whole block ends at or before walk_end (the file's end) with one
  // read; it gives what the plain read gives.
  int ReadNode(gxBtreeNode& node, std::int64_t address, std::int64_t walk_end = -1);
  int WriteNode(const gxBtreeNode& node);

  // The index file's last error code; 35 when no file is open.
  int GetDatabaseError() const;
  int SetDatabaseError(int code);
  // The text of the last error code; the text of 35 when no file is open.
  const char* ErrorMessage() const;

  bool IsOpen() const;
  gxDatabase* IndexFile() { return f_; }
  const gxDatabase* IndexFile() const { return f_; }

  const gxBtreeHeader& GetHeader() const { return header_; }
  std::int64_t HeaderAddress() const { return header_address_; }
  int NodeOrder() const { return header_.node_order.Get(); }
  int KeySize() const { return header_.key_size.Get(); }
  // The key count as stored. The header lies outside any MAC and may be
  // damaged: it sizes nothing (KeysToExpect does), and the open's index
  // check compares it with the entries the tree holds.
  int NumKeys() const { return header_.n_keys.Get(); }
  // The stored key count held to what the index file can hold: 0 for a
  // negative count or a closed tree, at most the keys the file's present
  // size leaves room for (a sparse file's holes count there), and at most
  // gxBtreeMostKeysToExpect. What sizes rows, buffers and progress ranges;
  // whoever reads more keys than it grows as they come.
  int KeysToExpect() const;
  int NumNodes() const { return header_.n_nodes.Get(); }
  int BtreeHeight() const { return header_.btree_height.Get(); }
  std::int64_t Root() const { return header_.root.Get(); }
  int NumTrees() const { return header_.num_trees.Get(); }
  // Entries a node holds at most under the current header.
  int NodeCapacity() const;
  // Bytes of a node block's data area under the current header.
  int NodeSize() const;
  // Node levels a walk may keep in memory at once under the current header:
  // as many nodes as gxBtreeMaxLevelBytes holds (at least 2), at most
  // gxBtreeMaxPathLevels.
  int LevelsKeptInMemory() const;
  // Whether an index file keeps its own end of file (gxDatabase::
  // KeepEndOfFile) when Open opens it; off by default.
  void KeepEndOfFile(bool on) { keep_end_ = on; }

 private:
  bool HeaderFits(const gxBtreeHeader& h) const;
  // Where the bytes of the index file that hold its nodes end: the page
  // cache's size during a transaction, else the open file's size, cut to
  // the end of file the tree keeps (KeepEndOfFile).
  std::int64_t NodesEnd() const;
  int PrepareNodes();
  void EmptyCache();
  bool CursorStale() const;
  void TakeSnapshot();
  int Fail(int code);
  void Abandon(int code);
  int Refuse(int code);
  int AllocNode(std::int64_t& address);
  int LeftmostLeaf(gxBtreeNode& node, std::int64_t address, int& levels);
  // Readies a search that may use the cached node: 1 when the tree is open
  // and its nodes are ready, else 0 (error set). With reset, first takes up
  // changes made through other handles and forgets the cached node.
  int StartSearch(int reset);
  // Reads the node at address into the cache as one more level of a walk
  // down the tree: 1 when read; 0, with the cache emptied, when the walk is
  // too deep or the read failed.
  int ReadCacheLevel(std::int64_t address, int& levels);
  void CopyEntryOut(DatabaseKeyB& key, const unsigned char* entry) const;
  int FixUnderflow(gxBtreeNode& parent, int a, gxBtreeNode& child);
  int BorrowFromRight(gxBtreeNode& parent, int s, gxBtreeNode& left, gxBtreeNode& right);
  int BorrowFromLeft(gxBtreeNode& parent, int s, gxBtreeNode& left, gxBtreeNode& right);
  int MergeSiblings(gxBtreeNode& parent, int s, gxBtreeNode& left, gxBtreeNode& right);
  int CollapseRoot(gxBtreeNode& scratch);
  int FinishChange(int flush);
  int NextEntry(DatabaseKeyB& key, DatabaseKeyB& compare_key);
  // The walk's path (see FindFirst and NextEntry in the source).
  struct PathLevel {
    gxBtreeNode node;
    int pos = -1;
  };
  PathLevel* PathAt(int level);
  bool PathDescend(std::int64_t address, int level);
  int StepPath(DatabaseKeyB& key);
  // The most keys of this tree that the index file's present size leaves
  // room for (at most 2^40).
  long KeysTheFileCanHold() const;
  // The most levels a tree of this file's nodes can have in the index
  // file's present size (+ 1).
  int LevelsTheFileCanHold() const;
  // Whether a descent that has read levels nodes went too deep: past
  // gxBtreeMaxLevels, or, once its nodes pass 1 MiB, past
  // LevelsTheFileCanHold.
  bool TooDeep(int levels) const;
  int Deliver(DatabaseKeyB& key, DatabaseKeyB& compare_key, const unsigned char* entry,
              int direction);
  friend class gxBtreeHeaderWatch;

  gxDatabase* f_ = nullptr;
  std::int64_t header_address_ = 0;
  gxBtreeHeader header_{};
  int tree_key_size_ = 0;        // key size the key class gives (+ 8)
  bool keep_end_ = false;        // KeepEndOfFile
  bool header_loaded_ = false;   // the copy came from the file
  bool header_dirty_ = false;    // the copy holds changes not yet written
  unsigned header_writes_ = 0;   // headers written so far
  // Cached node and cursor.
  gxBtreeNode cache_;
  bool cache_valid_ = false;
  std::uint32_t write_snapshot_ = 0;
  int cursor_ = -1;
  // The key the last find-next handed out and the length of the walk that
  // led to it (find-next calls each continuing from the previous result).
  unsigned char* walk_key_ = nullptr;
  int walk_key_size_ = 0;
  bool walk_valid_ = false;
  long walk_steps_ = 0;
  long walk_limit_ = 0;  // the longest walk allowed (set when a walk starts)
  // The path of a forward walk: the nodes from the root down to the node of
  // the key last handed out, with the position taken in each (the entry
  // handed out in the last node; in the others the child the walk is in, -1
  // for the left child). Valid while the index file's write count equals
  // path_snapshot_; path_depth_ 0 = no path.
  std::vector<std::unique_ptr<PathLevel>> path_;
  int path_depth_ = 0;
  std::uint32_t path_snapshot_ = 0;
  // Working nodes for insert and delete.
  gxBtreeNode work_[4];
  gxAddressStack stack_;
};

#endif  // TULMORA_STORAGE_GX_BTREE_H
