// Walking a database's title index node by node to list the record addresses
// it holds (the entries' object addresses, storage/info_hog_key.h), for the
// integrity checks.
//
// The walk reads the B-tree's nodes directly (storage/gx_btree.h), not
// through its cursor, and is bounded against damaged index files: a node
// deeper than kIndexWalkMaxDepth levels below the root (a cycle, or a chain
// of nodes too long for any real tree; for large nodes, deeper than the
// levels whose nodes gxBtreeMaxLevelBytes holds), a node whose stored count
// is out of range, a node that cannot be read, or more nodes than the index
// file can hold as separate node blocks (child links that share nodes; the
// file's real size counts, not a larger end of file its header claims)
// make it fail.
#ifndef TULMORA_SECUREDB_INDEX_WALK_H
#define TULMORA_SECUREDB_INDEX_WALK_H

#include <cstdint>

#include "securedb/saving/integrity/address_list.h"
#include "storage/gx_btree.h"
#include "storage/gx_dlist.h"
#include "storage/gx_object_database.h"
#include "storage/le_int.h"
#include "storage/ustring.h"

// The root is walked at depth 0; nodes down to this depth are accepted (65
// levels).
inline constexpr int kIndexWalkMaxDepth = 64;

// Appends to list the object address of every entry of the subtree at node
// (0 = nothing), depth levels below the root: a node's entries in order,
// then its left child's subtree, then each entry's child's subtree. The
// index must be a record index (entry size 379). 0, or -1 when the walk
// fails (see above) or the list cannot grow; the addresses appended before
// the failure stay in the list.
int WalkIndex(gxBtree* index, std::int64_t node, AddressList& list, int depth);

// Calls visit(context, entry) for every entry of the subtree at node in key
// order (the left child's subtree, entry 0, entry 0's child's subtree, entry
// 1, ...); entry points at the node entry's bytes (8-byte child address,
// then the key image). Reads the same nodes with the same bounds as
// WalkIndex, so it fails exactly where WalkIndex fails. 0, or -1 when the
// walk fails or visit returns nonzero.
using IndexEntryVisit = int (*)(void* context, const unsigned char* entry);
int WalkIndexInOrder(gxBtree* index, std::int64_t node, IndexEntryVisit visit, void* context);

// Walks index 0 of the store from its root and appends each address, in
// walk order, to list (an address that cannot be allocated is left out).
// 0, or -1 with message replaced by "The index file cannot be read" (no
// index 0, or the walk failed; nothing is appended then).
int CollectIndexAddresses(gxObjectDatabase* store, gxDList<LEInt64>& list, UString& message);

#endif  // TULMORA_SECUREDB_INDEX_WALK_H
