// B-tree index files (storage/gx_btree.h): the input is a whole index file.
// Its tree 0 is opened with the key whose size its header names (a 16-byte
// key for small nodes, or the 371-byte record key image of the program's
// title index) read-only and walked both ways (FindFirst/FindNext,
// FindLast/FindPrev) with a Find of every key met; then opened for writing,
// keys inserted and deleted (splits, borrows and merges over whatever the
// file holds), and walked again.
//
// The integrity checks' own walks of a title index (WalkIndex,
// WalkIndexInOrder) run over the read-only tree too. When bit 5 of the
// input's last byte is set, the file is first extended sparsely by 4 GiB
// past its end, and the tree is opened keeping its own end of
// file, as the program opens its index: counts, node sizes and node
// addresses claimed by the file then find a file large enough to hold
// them, and must cost neither memory nor time.
//
// Promises checked: no crash, hang or over-read, and no allocation from a
// claimed count or size (the run's memory limit); the key count that sizes
// anything (KeysToExpect) is held to the stored count and the file; every
// walk ends (a damaged
// tree cuts a walk off itself); a backward walk hands out strictly
// decreasing keys. (A forward walk takes the next key of its leaf without a
// comparison, so a damaged leaf may send it backwards; it still ends.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "securedb/saving/integrity/address_list.h"
#include "securedb/saving/integrity/index_walk.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "tests/storage/test_key.h"

namespace {

// A walk of a damaged tree is cut off by the tree itself after at most the
// keys its file can hold + 1024 steps; one that goes on past this bound
// would go on for ever.
constexpr int kMaxSteps = 1000000;

template <class Key>
void SetKey(Key& key, std::uint32_t n);
template <>
void SetKey(fuzz::SmallKey& key, std::uint32_t n) {
  key.SetNumber(n);
}
template <>
void SetKey(TestKey& key, std::uint32_t n) {
  key.SetText(TestKey::IntText(static_cast<long>(n)));
}

template <class Key>
std::vector<std::vector<unsigned char>> Walk(gxBtree& tree, bool forward, int reset) {
  std::vector<std::vector<unsigned char>> keys;
  Key key, compare, previous;
  bool have_previous = false;
  int more = forward ? tree.FindFirst(key, reset) : tree.FindLast(key, reset);
  for (int steps = 0; more == 1; ++steps) {
    if (steps == kMaxSteps) fuzz::Fail("an index walk did not end");
    if (have_previous && !forward && key.CompareKey(previous) >= 0) {
      fuzz::Fail("a backward index walk did not move to a smaller key");
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(key.KeyBytes());
    if (keys.size() < 16) keys.emplace_back(bytes, bytes + key.SizeOfDatabaseKey());
    std::memcpy(previous.KeyBytes(), key.KeyBytes(), key.SizeOfDatabaseKey());
    have_previous = true;
    more = forward ? tree.FindNext(key, compare) : tree.FindPrev(key, compare);
  }
  return keys;
}

template <class Key>
void FindEach(gxBtree& tree, const std::vector<std::vector<unsigned char>>& keys) {
  for (const auto& bytes : keys) {
    Key key, compare;
    std::memcpy(key.KeyBytes(), bytes.data(), bytes.size());
    tree.Find(key, compare);
  }
}

int CountEntry(void* context, const unsigned char*) {
  ++*static_cast<long*>(context);
  return 0;
}

// 53 when the file's tree does not fit this key; otherwise 0.
template <class Key>
int Exercise(const char* path, const std::uint8_t* data, std::size_t size, bool keep_end) {
  std::vector<std::vector<unsigned char>> seen;
  {
    Key proto;
    gxBtree tree(proto, 11);
    tree.KeepEndOfFile(keep_end);
    const int rv = tree.Open(path, gxDBASE_READONLY);
    if (rv != 0) return rv;
    // What sizes rows and buffers is held to the file, whatever the header
    // counts.
    const int expected = tree.KeysToExpect();
    if (expected < 0 || expected > gxBtreeMostKeysToExpect ||
        (tree.NumKeys() >= 0 && expected > tree.NumKeys())) {
      fuzz::Fail("the keys to expect are not held to the stored count and the file");
    }
    seen = Walk<Key>(tree, true, 1);
    std::vector<std::vector<unsigned char>> back = Walk<Key>(tree, false, 1);
    FindEach<Key>(tree, seen);
    FindEach<Key>(tree, back);
    AddressList addresses;
    WalkIndex(&tree, tree.Root(), addresses, 0);
    long entries = 0;
    WalkIndexInOrder(&tree, tree.Root(), &CountEntry, &entries);
    tree.Close();
  }
  Key proto;
  gxBtree tree(proto, 11);
  tree.KeepEndOfFile(keep_end);
  if (tree.Open(path, gxDBASE_READWRITE) != 0) return 0;
  // Numbers of the keys to insert come from the last bytes of the input.
  const std::size_t take = size < 12 ? size : 12;
  for (std::size_t i = 0; i < take; ++i) {
    Key key, compare;
    SetKey(key, static_cast<std::uint32_t>(data[size - 1 - i]) * 7u + static_cast<std::uint32_t>(i));
    key.SetEntryAddress(static_cast<std::int64_t>(1000 + i));
    tree.Insert(key, compare);
  }
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    Key key, compare;
    std::memcpy(key.KeyBytes(), seen[i].data(), seen[i].size());
    tree.Delete(key, compare);
  }
  Walk<Key>(tree, true, 1);
  Walk<Key>(tree, false, 1);
  tree.Flush();
  tree.Close();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("index.ehx");
  const bool sparse = size > 0 && (data[size - 1] & 0x20) != 0;
  auto write = [&] {
    fuzz::WriteFile(path, data, size);
    return !sparse ||
           truncate(path.c_str(), static_cast<off_t>(size + (std::uint64_t{1} << 32))) == 0;
  };
  if (!write()) return 0;
  if (Exercise<fuzz::SmallKey>(path.c_str(), data, size, sparse) == gxDBASE_BAD_HEADER && write()) {
    Exercise<TestKey>(path.c_str(), data, size, sparse);
  }
  return 0;
}
