#include "securedb/saving/integrity/index_walk.h"

#include <cstring>
#include <memory>
#include <new>

#include "securedb/format/db_string.h"
#include "storage/gx_database.h"
#include "storage/info_hog_key.h"

namespace {

using RecordKey = InfoHogKey<DBString>;

// An entry: 8-byte child address, then the key image (cell, object address,
// class id).
constexpr int kEntryObjectAddressOffset = 8 + static_cast<int>(RecordKey::kCellSize);
constexpr int kRecordEntrySize = 8 + static_cast<int>(RecordKey::kImageSize);

// The deepest level a walk of index reaches: every level holds a node in
// memory, and a header may ask for nodes of up to 16 MiB.
int DeepestLevel(const gxBtree* index) {
  const std::int64_t node = index->NodeSize();
  const std::int64_t levels = node > 0 ? gxBtreeMaxLevelBytes / node : 0;
  return levels < 2 ? 1 : levels <= kIndexWalkMaxDepth ? static_cast<int>(levels - 1)
                                                        : kIndexWalkMaxDepth;
}

// The heap of an index file: from its heap start to its end of file, or to
// its real end when that comes first.
std::int64_t HeapBytes(gxDatabase* file) {
  const std::int64_t eof = file->GetEOF();
  const std::int64_t size = file->ContentSize();
  return (size >= 0 && size < eof ? size : eof) - file->GetHeapStart();
}

struct IndexWalk {
  gxBtree* tree;
  AddressList* list;
  std::int64_t nodes_left;  // node reads still allowed
  int deepest;              // DeepestLevel
};

int WalkNode(IndexWalk& walk, std::int64_t address, int depth) {
  if (address == 0) return 0;
  if (depth > walk.deepest || walk.nodes_left <= 0) return -1;
  --walk.nodes_left;
  gxBtreeNode node;
  if (node.Init(walk.tree->NodeCapacity(), walk.tree->KeySize()) != 0) return -1;
  if (walk.tree->ReadNode(node, address) != 0) return -1;
  const int n = node.KeyCount();
  for (int i = 0; i < n; ++i) {
    LEInt64 object;
    std::memcpy(object.Bytes(), node.Entry(i) + kEntryObjectAddressOffset, 8);
    if (!walk.list->Add(object.Get())) return -1;
  }
  if (WalkNode(walk, node.LeftChild(), depth + 1) != 0) return -1;
  for (int i = 0; i < n; ++i) {
    if (WalkNode(walk, node.ChildAddress(i), depth + 1) != 0) return -1;
  }
  return 0;
}

struct InOrderWalk {
  gxBtree* tree;
  IndexEntryVisit visit;
  void* context;
  std::int64_t nodes_left;
  std::int64_t eof;  // the index file's end: nodes are read whole below it
  int deepest;       // DeepestLevel
  // One node buffer per depth, reused by every node read at that depth.
  gxBtreeNode levels[kIndexWalkMaxDepth + 1];
};

int WalkNodeInOrder(InOrderWalk& walk, std::int64_t address, int depth) {
  if (address == 0) return 0;
  if (depth > walk.deepest || walk.nodes_left <= 0) return -1;
  --walk.nodes_left;
  gxBtreeNode& node = walk.levels[depth];
  if (!node.IsReady() && node.Init(walk.tree->NodeCapacity(), walk.tree->KeySize()) != 0) return -1;
  if (walk.tree->ReadNode(node, address, walk.eof) != 0) return -1;
  const int n = node.KeyCount();
  if (WalkNodeInOrder(walk, node.LeftChild(), depth + 1) != 0) return -1;
  for (int i = 0; i < n; ++i) {
    if (walk.visit(walk.context, node.Entry(i)) != 0) return -1;
    if (WalkNodeInOrder(walk, node.ChildAddress(i), depth + 1) != 0) return -1;
  }
  return 0;
}

// The most nodes a walk of index may read: as many as the index file's heap
// holds node blocks (+ 1); 0 when the index cannot be walked at all.
std::int64_t NodeBudget(gxBtree* index) {
  if (index == nullptr || !index->IsOpen() || index->KeySize() != kRecordEntrySize) return 0;
  gxDatabase* file = index->IndexFile();
  const std::int64_t block = static_cast<std::int64_t>(index->NodeSize()) + file->BlockOverhead();
  const std::int64_t heap = HeapBytes(file);
  if (index->NodeSize() <= 0 || heap <= 0) return 0;
  return heap / block + 1;
}

}  // namespace

int WalkIndexInOrder(gxBtree* index, std::int64_t node, IndexEntryVisit visit, void* context) {
  if (node == 0) return 0;
  const std::int64_t budget = NodeBudget(index);
  if (budget <= 0 || visit == nullptr) return -1;
  std::unique_ptr<InOrderWalk> walk(new (std::nothrow) InOrderWalk{
      index, visit, context, budget, index->IndexFile()->GetEOF(), DeepestLevel(index), {}});
  if (!walk) return -1;
  return WalkNodeInOrder(*walk, node, 0);
}

int WalkIndex(gxBtree* index, std::int64_t node, AddressList& list, int depth) {
  if (node == 0) return 0;
  if (index == nullptr || !index->IsOpen() || index->KeySize() != kRecordEntrySize) return -1;
  gxDatabase* file = index->IndexFile();
  // Every node of a tree has a block of its own of the full node size, so a
  // walk that reads more nodes than the heap can hold such blocks follows
  // links that share nodes.
  const std::int64_t block = static_cast<std::int64_t>(index->NodeSize()) + file->BlockOverhead();
  const std::int64_t heap = HeapBytes(file);
  if (index->NodeSize() <= 0 || heap <= 0) return -1;
  IndexWalk walk{index, &list, heap / block + 1, DeepestLevel(index)};
  return WalkNode(walk, node, depth);
}

int CollectIndexAddresses(gxObjectDatabase* store, gxDList<LEInt64>& list, UString& message) {
  gxBtree* tree = store != nullptr ? store->Index(0) : nullptr;
  AddressList addresses;
  if (tree == nullptr || WalkIndex(tree, tree->Root(), addresses, 0) != 0) {
    message = "The index file cannot be read";
    return -1;
  }
  for (std::uint32_t i = 0; i < addresses.Count(); ++i) list.AddToTail(LEInt64(addresses[i]));
  return 0;
}
