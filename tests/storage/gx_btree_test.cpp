#include "storage/gx_btree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/gx_database.h"
#include "tests/storage/test_key.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kOrder = 11;
constexpr int kEntrySize = 379;               // 371-byte key image + 8
constexpr std::int64_t kHeaderAt = 86;        // static area start, revision E
constexpr std::int64_t kFirstRoot = 86 + 32 + 20;

void Put32(std::vector<unsigned char>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
void Put64(std::vector<unsigned char>& v, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
std::vector<unsigned char> Le32(std::int32_t x) {
  std::vector<unsigned char> v;
  Put32(v, static_cast<std::uint32_t>(x));
  return v;
}
std::vector<unsigned char> Le64(std::int64_t x) {
  std::vector<unsigned char> v;
  Put64(v, static_cast<std::uint64_t>(x));
  return v;
}

// The text held by a node entry (8-byte child address, then a TestKey image).
std::string EntryText(const unsigned char* entry) {
  TestKey k;
  std::memcpy(k.KeyBytes(), entry + 8, TestKey::kImageSize);
  return k.Text();
}

// Walks the whole tree from the root and checks its shape: key order within
// and across nodes, fill of every non-root node, every leaf at the header's
// height, node and key counts as in the header. Returns the keys in order.
struct TreeShape {
  std::vector<std::string> keys;
  int nodes = 0;
};

void CheckSubtree(gxBtree& tree, std::int64_t addr, int depth, const std::string* lo,
                  const std::string* hi, TreeShape& shape) {
  ASSERT_LE(depth, tree.BtreeHeight()) << "deeper than the header's height";
  gxBtreeNode node;
  ASSERT_EQ(node.Init(tree.NodeCapacity(), tree.KeySize()), 0);
  ASSERT_EQ(tree.ReadNode(node, addr), 0) << "node at " << addr;
  ++shape.nodes;
  int n = node.KeyCount();
  bool is_root = addr == tree.Root();
  int cap = tree.NodeCapacity();
  int min_fill = cap / 2 - 1 < 1 ? 1 : cap / 2 - 1;
  if (!is_root) {
    ASSERT_GE(n, min_fill) << "underfull node at " << addr;
  }
  ASSERT_LE(n, cap);
  bool leaf = node.IsLeaf();
  ASSERT_EQ(leaf, depth == tree.BtreeHeight()) << "leaf level mismatch at " << addr;
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) texts.push_back(EntryText(node.Entry(i)));
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      ASSERT_LT(texts[i - 1], texts[i]);
    }
    if (lo) {
      ASSERT_LT(*lo, texts[i]);
    }
    if (hi) {
      ASSERT_LT(texts[i], *hi);
    }
    if (leaf) {
      ASSERT_EQ(node.ChildAddress(i), 0);
    }
  }
  if (leaf) {
    for (auto& t : texts) shape.keys.push_back(t);
    return;
  }
  ASSERT_GT(n, 0) << "inner node without entries";
  std::vector<std::int64_t> children;
  children.push_back(node.LeftChild());
  for (int i = 0; i < n; ++i) children.push_back(node.ChildAddress(i));
  for (int c = 0; c <= n; ++c) {
    const std::string* clo = c == 0 ? lo : &texts[c - 1];
    const std::string* chi = c == n ? hi : &texts[c];
    CheckSubtree(tree, children[c], depth + 1, clo, chi, shape);
    if (::testing::Test::HasFatalFailure()) return;
    if (c < n) shape.keys.push_back(texts[c]);
  }
}

TreeShape CheckTree(gxBtree& tree) {
  TreeShape shape;
  CheckSubtree(tree, tree.Root(), 1, nullptr, nullptr, shape);
  EXPECT_EQ(shape.nodes, tree.NumNodes());
  EXPECT_EQ(static_cast<int>(shape.keys.size()), tree.NumKeys());
  return shape;
}

class BtreeTest : public TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    path_ = Path("index.ehx");
  }

  std::unique_ptr<gxBtree> NewTree(int order = kOrder, int trees = 1) {
    TestKey proto;
    auto t = std::make_unique<gxBtree>(proto, order);
    EXPECT_EQ(t->Create(path_.c_str(), trees, 'E'), 0);
    return t;
  }
  std::unique_ptr<gxBtree> OpenTree(int mode = gxDBASE_READWRITE, int order = kOrder) {
    TestKey proto;
    auto t = std::make_unique<gxBtree>(proto, order);
    EXPECT_EQ(t->Open(path_.c_str(), mode), 0);
    return t;
  }
  static int Add(gxBtree& t, long v) {
    TestKey k(TestKey::IntText(v), v * 16 + 1);
    TestKey c;
    return t.Insert(k, c);
  }
  static int Remove(gxBtree& t, long v) {
    TestKey k(TestKey::IntText(v), 0);
    TestKey c;
    return t.Delete(k, c);
  }
  // Forward and backward walks.
  static std::vector<std::string> WalkForward(gxBtree& t, std::size_t limit) {
    std::vector<std::string> out;
    TestKey k, c;
    if (!t.FindFirst(k)) return out;
    out.push_back(k.Text());
    while (out.size() <= limit && t.FindNext(k, c)) out.push_back(k.Text());
    return out;
  }
  static std::vector<std::string> WalkBackward(gxBtree& t, std::size_t limit) {
    std::vector<std::string> out;
    TestKey k, c;
    if (!t.FindLast(k)) return out;
    out.push_back(k.Text());
    while (out.size() <= limit && t.FindPrev(k, c)) out.push_back(k.Text());
    return out;
  }

  std::string path_;
};

TEST_F(BtreeTest, NewTreeHasEmptyRootLeaf) {
  auto t = NewTree();
  EXPECT_EQ(t->NodeOrder(), 11);
  EXPECT_EQ(t->KeySize(), kEntrySize);
  EXPECT_EQ(t->NumKeys(), 0);
  EXPECT_EQ(t->NumNodes(), 1);
  EXPECT_EQ(t->BtreeHeight(), 1);
  EXPECT_EQ(t->NumTrees(), 1);
  EXPECT_EQ(t->Root(), kFirstRoot);
  EXPECT_EQ(t->NodeCapacity(), 10);
  EXPECT_EQ(t->NodeSize(), 3802);
  // The root's block: header 20 bytes, length field = 3802 + 20; the file
  // ends right after it.
  auto block = ReadBytes(path_, kFirstRoot - 20, 20);
  ASSERT_EQ(block.size(), 20u);
  EXPECT_EQ(std::vector<unsigned char>(block.begin() + 4, block.begin() + 8), Le32(3822));
  EXPECT_EQ(std::filesystem::file_size(path_), static_cast<std::uintmax_t>(kFirstRoot + 3802));
  // An empty node: count 0, left child 0.
  EXPECT_EQ(ReadBytes(path_, kFirstRoot, 12), std::vector<unsigned char>(12, 0));
}

TEST_F(BtreeTest, HeaderAndNodeBytesOnDisk) {
  auto t = NewTree();
  for (long v = 0; v <= 10; ++v) ASSERT_EQ(Add(*t, v), 1);
  ASSERT_EQ(t->Flush(1), 0);
  // The split of the first root appends the right leaf, then the new root.
  const std::int64_t right = kFirstRoot - 20 + 3822 + 20;
  const std::int64_t root = right - 20 + 3822 + 20;
  std::vector<unsigned char> want;
  Put32(want, 11);          // node order
  Put32(want, kEntrySize);  // key size
  Put32(want, 11);          // key count
  Put32(want, 3);           // node count
  Put32(want, 2);           // height
  Put64(want, root);        // root node
  Put32(want, 1);           // tree count
  EXPECT_EQ(ReadBytes(path_, kHeaderAt, 32), want);
  EXPECT_EQ(t->Root(), root);

  // The root node: one entry (the median k5) whose child is the right leaf,
  // the left child is the old root.
  std::vector<unsigned char> node;
  Put32(node, 1);
  Put64(node, kFirstRoot);
  Put64(node, right);
  TestKey median(TestKey::IntText(5), 5 * 16 + 1);
  node.insert(node.end(), median.Image(), median.Image() + TestKey::kImageSize);
  EXPECT_EQ(ReadBytes(path_, root, node.size()), node);
  // Only the used part of a node is ever written: the bytes after the one
  // entry are still zero.
  EXPECT_EQ(ReadBytes(path_, root + node.size(), 64), std::vector<unsigned char>(64, 0));
  // The right leaf: k6..k10, child addresses 0.
  auto leaf = ReadBytes(path_, right, 12 + 5 * kEntrySize);
  ASSERT_EQ(leaf.size(), static_cast<std::size_t>(12 + 5 * kEntrySize));
  EXPECT_EQ(std::vector<unsigned char>(leaf.begin(), leaf.begin() + 12),
            [] { std::vector<unsigned char> v; Put32(v, 5); Put64(v, 0); return v; }());
  for (int i = 0; i < 5; ++i) {
    const unsigned char* e = leaf.data() + 12 + i * kEntrySize;
    EXPECT_EQ(std::vector<unsigned char>(e, e + 8), std::vector<unsigned char>(8, 0));
    EXPECT_EQ(EntryText(e), TestKey::IntText(6 + i));
  }
}

TEST_F(BtreeTest, CreateWith255TreesLaysOutHeadersBackToBack) {
  auto t = NewTree(kOrder, 255);
  EXPECT_EQ(t->HeaderAddress(), kHeaderAt);
  EXPECT_EQ(t->NumTrees(), 255);
  EXPECT_EQ(t->Root(), kHeaderAt + 255 * 32 + 20);
  const std::int64_t heap = kHeaderAt + 255 * 32;
  EXPECT_EQ(std::filesystem::file_size(path_),
            static_cast<std::uintmax_t>(heap + 255 * 3822));
  for (int i = 0; i < 255; ++i) {
    std::vector<unsigned char> want;
    Put32(want, 11);
    Put32(want, kEntrySize);
    Put32(want, 0);
    Put32(want, 1);
    Put32(want, 1);
    Put64(want, heap + i * 3822 + 20);
    Put32(want, 255);
    ASSERT_EQ(ReadBytes(path_, kHeaderAt + 32 * i, 32), want) << "tree " << i;
  }
  // Tree 0 is the current one and works.
  ASSERT_EQ(Add(*t, 1), 1);
  ASSERT_EQ(t->Close(), 0);
  auto r = OpenTree();
  EXPECT_EQ(r->NumKeys(), 1);
  EXPECT_EQ(r->NumTrees(), 255);
}

TEST_F(BtreeTest, NewIndexFileIsOwnerOnly) {
  mode_t old = umask(0);
  auto t = NewTree();
  umask(old);
  EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(BtreeTest, EleventhKeySplitsTheRoot) {
  struct Case {
    std::vector<long> first_ten;
    long eleventh;
    int left_count, right_count;
    long median;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 5, 5, 5},
      {{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}, 4, 4, 6, 4},   // the new key is the median
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 5, 5, 5},   // inserted into the old node
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    auto t = NewTree();
    for (long v : c.first_ten) ASSERT_EQ(Add(*t, v), 1);
    EXPECT_EQ(t->NumNodes(), 1);
    EXPECT_EQ(t->BtreeHeight(), 1);
    ASSERT_EQ(Add(*t, c.eleventh), 1);
    EXPECT_EQ(t->BtreeHeight(), 2);
    EXPECT_EQ(t->NumNodes(), 3);
    EXPECT_EQ(t->NumKeys(), 11);
    gxBtreeNode root, left, right;
    ASSERT_EQ(root.Init(t->NodeCapacity(), t->KeySize()), 0);
    ASSERT_EQ(left.Init(t->NodeCapacity(), t->KeySize()), 0);
    ASSERT_EQ(right.Init(t->NodeCapacity(), t->KeySize()), 0);
    ASSERT_EQ(t->ReadNode(root, t->Root()), 0);
    ASSERT_EQ(root.KeyCount(), 1);
    EXPECT_EQ(EntryText(root.Entry(0)), TestKey::IntText(c.median));
    ASSERT_EQ(t->ReadNode(left, root.LeftChild()), 0);
    ASSERT_EQ(t->ReadNode(right, root.ChildAddress(0)), 0);
    EXPECT_EQ(left.KeyCount(), c.left_count);
    EXPECT_EQ(right.KeyCount(), c.right_count);
    CheckTree(*t);
  }
}

TEST_F(BtreeTest, SmallNodeOrdersKeepFourEntriesAndStayWellFormed) {
  for (int order : {2, 3, 4}) {
    SCOPED_TRACE(order);
    std::filesystem::remove(path_);
    auto t = NewTree(order);
    EXPECT_EQ(t->NodeCapacity(), 4);
    for (long v = 0; v < 4; ++v) ASSERT_EQ(Add(*t, 1000 - v), 1);
    EXPECT_EQ(t->NumNodes(), 1);
    // Descending inserts always go to position 0 of the leftmost leaf.
    for (long v = 4; v < 200; ++v) ASSERT_EQ(Add(*t, 1000 - v), 1);
    auto shape = CheckTree(*t);
    ASSERT_EQ(shape.keys.size(), 200u);
    TestKey k;
    ASSERT_EQ(t->FindFirst(k), 1);
    EXPECT_EQ(k.Text(), TestKey::IntText(1000 - 199));
    EXPECT_EQ(WalkForward(*t, 1000), shape.keys);
  }
}

TEST_F(BtreeTest, DuplicateInsertIsRefusedAndChangesNothing) {
  auto t = NewTree();
  for (long v = 0; v < 30; ++v) ASSERT_EQ(Add(*t, v), 1);
  ASSERT_EQ(t->Flush(1), 0);
  auto before = ReadAll(path_);
  int keys = t->NumKeys(), nodes = t->NumNodes();
  TestKey k(TestKey::IntText(17), 999);
  TestKey c;
  EXPECT_EQ(t->Insert(k, c, 1), 0);
  EXPECT_EQ(t->GetDatabaseError(), gxDBASE_DUPLICATE_ENTRY);
  EXPECT_STREQ(t->ErrorMessage(), "Database exception: Duplicate entry error");
  EXPECT_EQ(t->NumKeys(), keys);
  EXPECT_EQ(t->NumNodes(), nodes);
  EXPECT_EQ(ReadAll(path_), before);
  // The stored entry keeps its own object address.
  TestKey f(TestKey::IntText(17), 0);
  ASSERT_EQ(t->Find(f, c), 1);
  EXPECT_EQ(f.ObjectAddress(), 17 * 16 + 1);
}

TEST_F(BtreeTest, DeleteOnlyKeyLeavesEmptyRootLeaf) {
  auto t = NewTree();
  ASSERT_EQ(Add(*t, 1), 1);
  ASSERT_EQ(Remove(*t, 1), 1);
  EXPECT_EQ(t->NumKeys(), 0);
  EXPECT_EQ(t->NumNodes(), 1);
  EXPECT_EQ(t->BtreeHeight(), 1);
  EXPECT_EQ(t->Root(), kFirstRoot);
  TestKey k;
  t->SetDatabaseError(0);
  EXPECT_EQ(t->FindFirst(k), 0);
  EXPECT_EQ(t->GetDatabaseError(), 0);
  EXPECT_EQ(Remove(*t, 1), 0);
  EXPECT_EQ(t->GetDatabaseError(), gxDBASE_ENTRY_NOT_FOUND);
}

TEST_F(BtreeTest, DeletingEveryKeyCollapsesToOneLevel) {
  for (int order : {3, 5, 11}) {
    SCOPED_TRACE(order);
    std::filesystem::remove(path_);
    auto t = NewTree(order);
    const long n = 400;
    for (long v = 0; v < n; ++v) ASSERT_EQ(Add(*t, (v * 7919) % n), 1);
    EXPECT_GE(t->BtreeHeight(), 3);
    CheckTree(*t);
    // Delete from the middle outwards so that inner entries (successor
    // moves), borrows from both sides and merges all happen.
    for (long v = 0; v < n; ++v) {
      long key = (v % 2 == 0) ? n / 2 + v / 2 : n / 2 - 1 - v / 2;
      ASSERT_EQ(Remove(*t, key), 1) << key;
      if (v % 37 == 0) {
        CheckTree(*t);
        if (HasFatalFailure()) return;
      }
    }
    EXPECT_EQ(t->NumKeys(), 0);
    EXPECT_EQ(t->BtreeHeight(), 1);
    EXPECT_EQ(t->NumNodes(), 1);
    CheckTree(*t);
    // Freed node blocks are reused by later inserts.
    auto size = std::filesystem::file_size(path_);
    for (long v = 0; v < 50; ++v) ASSERT_EQ(Add(*t, v), 1);
    EXPECT_EQ(std::filesystem::file_size(path_), size);
  }
}

TEST_F(BtreeTest, WalkEndsAndMissingKeys) {
  auto t = NewTree();
  TestKey k, c;
  t->SetDatabaseError(0);
  EXPECT_EQ(t->FindFirst(k), 0);
  EXPECT_EQ(t->FindLast(k), 0);
  EXPECT_EQ(t->GetDatabaseError(), 0);
  for (long v = 0; v < 50; v += 2) ASSERT_EQ(Add(*t, v), 1);

  // Find-next from the largest: 0 without an error.
  TestKey last(TestKey::IntText(48), 0);
  t->SetDatabaseError(0);
  EXPECT_EQ(t->FindNext(last, c), 0);
  EXPECT_EQ(t->GetDatabaseError(), 0);
  // Find-previous from the smallest: 0 with 16.
  TestKey first(TestKey::IntText(0), 0);
  EXPECT_EQ(t->FindPrev(first, c), 0);
  EXPECT_EQ(t->GetDatabaseError(), gxDBASE_ENTRY_NOT_FOUND);
  // Next / previous / find of a key that is not stored: 0 with 16.
  for (int op = 0; op < 3; ++op) {
    TestKey absent(TestKey::IntText(7), 0);
    t->SetDatabaseError(0);
    int r = op == 0 ? t->FindNext(absent, c) : op == 1 ? t->FindPrev(absent, c) : t->Find(absent, c);
    EXPECT_EQ(r, 0) << op;
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_ENTRY_NOT_FOUND) << op;
  }
  // Next and previous of stored keys, across leaves and inner nodes.
  for (long v = 0; v < 48; v += 2) {
    TestKey a(TestKey::IntText(v), 0);
    ASSERT_EQ(t->FindNext(a, c, 1), 1);
    EXPECT_EQ(a.Text(), TestKey::IntText(v + 2));
    EXPECT_EQ(a.ObjectAddress(), (v + 2) * 16 + 1);
    TestKey b(TestKey::IntText(v + 2), 0);
    ASSERT_EQ(t->FindPrev(b, c), 1);
    EXPECT_EQ(b.Text(), TestKey::IntText(v));
  }
}

TEST_F(BtreeTest, FindNextServesALeafFromTheCursor) {
  auto t = NewTree();
  for (long v = 0; v < 8; ++v) ASSERT_EQ(Add(*t, v), 1);
  TestKey k, c;
  ASSERT_EQ(t->FindFirst(k), 1);
  long calls = TestKey::compare_calls;
  for (long v = 1; v < 8; ++v) {
    ASSERT_EQ(t->FindNext(k, c), 1);
    EXPECT_EQ(k.Text(), TestKey::IntText(v));
  }
  EXPECT_EQ(TestKey::compare_calls, calls) << "the walk searched instead of using the cursor";
}

// The cursor's walk (FindFirst, then FindNext along the kept path) against
// a walk that searches from the root for every next key (reset), over random
// trees of several node orders built by inserts and deletes, and against the
// keys that were stored. The cursor's walk compares no keys at all.
TEST_F(BtreeTest, CursorWalkEqualsASearchingWalkOverRandomTrees) {
  std::mt19937 rng(20261213);
  for (int order : {3, 4, 5, 7, 11}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("order " + std::to_string(order) + " round " + std::to_string(round));
      std::filesystem::remove(path_);
      auto t = NewTree(order);
      std::map<long, bool> stored;
      const int inserts = 200 + static_cast<int>(rng() % 700);
      for (int i = 0; i < inserts; ++i) {
        const long v = static_cast<long>(rng() % 5000);
        if (Add(*t, v) == 1) stored[v] = true;
      }
      const int deletes = static_cast<int>(rng() % (stored.size() / 2 + 1));
      for (int i = 0; i < deletes; ++i) {
        auto it = stored.begin();
        std::advance(it, static_cast<long>(rng() % stored.size()));
        ASSERT_EQ(Remove(*t, it->first), 1);
        stored.erase(it);
      }
      std::vector<std::string> expected;
      for (const auto& kv : stored) expected.push_back(TestKey::IntText(kv.first));

      TestKey k, c;
      std::vector<std::string> cursor_walk;
      std::vector<std::int64_t> cursor_addresses;
      const long compares_before = TestKey::compare_calls;
      for (int more = t->FindFirst(k, 1); more == 1; more = t->FindNext(k, c)) {
        cursor_walk.push_back(k.Text());
        cursor_addresses.push_back(k.ObjectAddress());
        ASSERT_LE(cursor_walk.size(), expected.size());
      }
      EXPECT_EQ(TestKey::compare_calls, compares_before) << "the cursor's walk compared keys";
      EXPECT_EQ(t->GetDatabaseError(), 0);

      std::vector<std::string> searching_walk;
      std::vector<std::int64_t> searching_addresses;
      for (int more = t->FindFirst(k, 1); more == 1; more = t->FindNext(k, c, 1)) {
        searching_walk.push_back(k.Text());
        searching_addresses.push_back(k.ObjectAddress());
        ASSERT_LE(searching_walk.size(), expected.size());
      }
      EXPECT_EQ(cursor_walk, searching_walk);
      EXPECT_EQ(cursor_addresses, searching_addresses);
      EXPECT_EQ(cursor_walk, expected);

      // A walk that starts from a found key and goes on past the end of the
      // path it builds gives the same keys from there.
      if (!expected.empty()) {
        const std::size_t from = rng() % expected.size();
        TestKey f(expected[from], 0);
        ASSERT_EQ(t->Find(f, c, 1), 1);
        std::vector<std::string> rest{f.Text()};
        while (t->FindNext(f, c) == 1) rest.push_back(f.Text());
        EXPECT_EQ(rest, std::vector<std::string>(expected.begin() + static_cast<long>(from),
                                                 expected.end()));
      }
    }
  }
}

// A write in the middle of a walk drops the path at a leaf boundary too: the
// next key comes from a search of the changed tree.
TEST_F(BtreeTest, WriteDuringAWalkAcrossLeavesIsSeen) {
  auto t = NewTree(5);
  for (long v = 0; v < 200; v += 2) ASSERT_EQ(Add(*t, v), 1);
  TestKey k, c;
  ASSERT_EQ(t->FindFirst(k), 1);
  std::vector<std::string> walked{k.Text()};
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(t->FindNext(k, c), 1);
    walked.push_back(k.Text());
  }
  ASSERT_EQ(k.Text(), TestKey::IntText(60));
  ASSERT_EQ(Add(*t, 61), 1);
  ASSERT_EQ(Remove(*t, 62), 1);
  ASSERT_EQ(t->FindNext(k, c), 1);
  EXPECT_EQ(k.Text(), TestKey::IntText(61));
  ASSERT_EQ(t->FindNext(k, c), 1);
  EXPECT_EQ(k.Text(), TestKey::IntText(64));
  long n = 2;
  while (t->FindNext(k, c) == 1) ++n;
  EXPECT_EQ(k.Text(), TestKey::IntText(198));
  EXPECT_EQ(n, 2 + (198 - 64) / 2);
}

TEST_F(BtreeTest, WriteToTheFileInvalidatesTheCursor) {
  auto t = NewTree();
  for (long v = 0; v < 8; ++v) ASSERT_EQ(Add(*t, v), 1);
  TestKey k, c;
  ASSERT_EQ(t->FindFirst(k), 1);
  ASSERT_EQ(k.Text(), TestKey::IntText(0));
  // A key between k0 and k1 arrives after the cursor was set.
  TestKey mid(TestKey::IntText(0) + "x", 77);
  ASSERT_EQ(t->Insert(mid, c), 1);
  ASSERT_EQ(t->FindNext(k, c), 1);
  EXPECT_EQ(k.Text(), TestKey::IntText(0) + "x");
  ASSERT_EQ(t->FindNext(k, c), 1);
  EXPECT_EQ(k.Text(), TestKey::IntText(1));
  // And a deleted key is not served from the cached leaf either.
  TestKey gone(TestKey::IntText(2), 0);
  ASSERT_EQ(t->Delete(gone, c), 1);
  ASSERT_EQ(t->FindNext(k, c), 1);
  EXPECT_EQ(k.Text(), TestKey::IntText(3));
}

// A damaged index gives error 61 and never loops or overruns a buffer.
TEST_F(BtreeTest, DamagedNodesFailWithBadBlock) {
  struct Damage {
    const char* name;
    int target;  // 0 left leaf, 1 root
    std::int64_t offset;
    int value_kind;  // 0 count value, 1 address = root, 2 address = left leaf
    std::int32_t count;
  };
  const Damage damages[] = {
      {"count above capacity", 0, 0, 0, 11},
      {"negative count", 0, 0, 0, -1},
      {"huge count", 1, 0, 0, 0x7fffffff},
      {"root points to itself", 1, 4, 1, 0},
      {"leaf points back to the root", 0, 4, 1, 0},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::filesystem::remove(path_);
    std::int64_t root, left;
    {
      auto t = NewTree();
      for (long v = 0; v <= 10; ++v) ASSERT_EQ(Add(*t, v), 1);
      ASSERT_EQ(t->Close(), 0);
    }
    {
      auto t = OpenTree();
      root = t->Root();
      gxBtreeNode n;
      ASSERT_EQ(n.Init(t->NodeCapacity(), t->KeySize()), 0);
      ASSERT_EQ(t->ReadNode(n, root), 0);
      left = n.LeftChild();
      ASSERT_EQ(t->Close(), 0);
    }
    std::int64_t at = (d.target == 0 ? left : root) + d.offset;
    if (d.value_kind == 0) WriteBytes(path_, at, Le32(d.count));
    if (d.value_kind == 1) WriteBytes(path_, at, Le64(root));

    auto t = OpenTree();
    // Every operation that has to go through the damaged left part fails
    // with 61; "a" sorts below every stored key.
    TestKey c;
    TestKey k("a", 0);
    EXPECT_EQ(t->Find(k, c, 1), 0);
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
    TestKey f;
    EXPECT_EQ(t->FindFirst(f), 0);
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
    TestKey n1("a", 0);
    EXPECT_EQ(t->FindNext(n1, c, 1), 0);
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
    TestKey p1("a", 0);
    EXPECT_EQ(t->FindPrev(p1, c), 0);
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
    TestKey ins("a", 5);
    EXPECT_EQ(t->Insert(ins, c), 0);
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
    TestKey del("a", 0);
    EXPECT_EQ(t->Delete(del, c), 0);
    EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
    // Walks stop too.
    EXPECT_LE(WalkForward(*t, 100).size(), 11u);
    EXPECT_LE(WalkBackward(*t, 100).size(), 11u);
  }
}

// A walk over a leaf whose entries are out of order would go round for
// ever (each step looks right on its own); it stops with 61.
TEST_F(BtreeTest, ForwardWalkRoundADamagedLeafStops) {
  std::int64_t right;
  {
    auto t = NewTree();
    for (long v = 0; v <= 10; ++v) ASSERT_EQ(Add(*t, v), 1);
    gxBtreeNode n;
    ASSERT_EQ(n.Init(t->NodeCapacity(), t->KeySize()), 0);
    ASSERT_EQ(t->ReadNode(n, t->Root()), 0);
    right = n.ChildAddress(0);
  }
  // The right leaf holds k6..k10; its last key becomes k1.
  TestKey k1(TestKey::IntText(1), 17);
  WriteBytes(path_, right + 12 + 4 * kEntrySize + 8,
             std::vector<unsigned char>(k1.Image(), k1.Image() + TestKey::kImageSize));
  auto t = OpenTree();
  // The cursor's walk follows the tree and ends at its last entry, the
  // damaged k1.
  auto walk = WalkForward(*t, 100000);
  ASSERT_EQ(walk.size(), 11u);
  EXPECT_EQ(walk.back(), TestKey::IntText(1));
  // A walk that searches at the end of a leaf (one started by a find keeps
  // no path) finds k1 in the left leaf again and stops there.
  walk.clear();
  TestKey k(TestKey::IntText(0), 0), c;
  for (int more = t->Find(k, c, 1); more == 1 && walk.size() < 100000; more = t->FindNext(k, c)) {
    walk.push_back(k.Text());
  }
  EXPECT_LT(walk.size(), 100000u);
  EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
}

// Inserts whose header has not been written yet are not undone by a find
// that re-reads the header from disk.
TEST_F(BtreeTest, ResetFindKeepsUnwrittenInserts) {
  auto t = NewTree();
  for (long v = 0; v < 60; ++v) ASSERT_EQ(Add(*t, v), 1);  // several splits, no flush
  EXPECT_EQ(t->BtreeHeight(), 2);
  TestKey k(TestKey::IntText(42), 0), c;
  ASSERT_EQ(t->Find(k, c, 1), 1);
  TestKey f;
  ASSERT_EQ(t->FindFirst(f, 1), 1);
  EXPECT_EQ(t->ReSync(1), 0);
  EXPECT_EQ(t->NumKeys(), 60);
  ASSERT_EQ(Add(*t, 60), 1);
  ASSERT_EQ(t->Close(), 0);
  auto r = OpenTree();
  EXPECT_EQ(r->NumKeys(), 61);
  CheckTree(*r);
  EXPECT_EQ(WalkForward(*r, 1000).size(), 61u);
}

TEST_F(BtreeTest, OpenRefusesHeadersThatDoNotFitTheKey) {
  struct Bad {
    const char* name;
    std::int64_t offset;
    std::int32_t value;
    int want;
    std::int64_t file_size;  // 0: as made
  };
  const int max_order = 16777216 / kEntrySize;
  const Bad cases[] = {
      {"key size of another key class", 4, kEntrySize + 1, gxDBASE_BAD_HEADER, 0},
      {"node order 0", 0, 0, gxDBASE_BAD_HEADER, 0},
      {"node order 1", 0, 1, gxDBASE_BAD_HEADER, 0},
      {"node order too large", 0, max_order + 1, gxDBASE_BAD_HEADER, 0},
      {"node order 2", 0, 2, 0, 0},
      // The nodes read hold only what their key counts say: a file smaller
      // than one node of the size claimed still opens.
      {"largest node order in a file smaller than one node", 0, max_order, 0, 0},
      {"largest node order in a file that holds one node", 0, max_order, 0,
       std::int64_t{17} << 20},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    std::filesystem::remove(path_);
    { auto t = NewTree(); }
    WriteBytes(path_, kHeaderAt + b.offset, Le32(b.value));
    if (b.file_size > 0) {
      ASSERT_EQ(truncate(path_.c_str(), b.file_size), 0);
    }
    TestKey proto;
    gxBtree t(proto, kOrder);
    EXPECT_EQ(t.Open(path_.c_str(), gxDBASE_READWRITE), b.want);
    if (b.want != 0) {
      EXPECT_STREQ(t.ErrorMessage(), "Database exception: File header is damaged or does not exist");
      TestKey k(TestKey::IntText(1), 0), c;
      EXPECT_EQ(t.Insert(k, c), 0);
      auto before = ReadAll(path_);
      EXPECT_EQ(t.Close(), 0);
      // The refused header is not written back over the file.
      EXPECT_EQ(ReadAll(path_), before);
    }
  }
}

// The largest nodes a header may ask for, and a root that is its own left
// child holding a full node of entries, before a sparse tail that gives
// every node read bytes to read: each walk and change ends within the
// levels such nodes could fill in the file, not after thousands of reads of
// 16 MiB each.
TEST_F(BtreeTest, ACycleOfTheLargestNodesEndsWithinTheLevelsTheFileHolds) {
  { auto t = NewTree(); }
  const int order = 16777216 / kEntrySize;
  const std::int64_t root = kHeaderAt + 32 + 20;
  WriteBytes(path_, kHeaderAt, Le32(order));
  WriteBytes(path_, kHeaderAt + 8, Le32(5));  // key count
  WriteBytes(path_, root, Le32(order - 1));
  WriteBytes(path_, root + 4, Le64(root));
  ASSERT_EQ(truncate(path_.c_str(), std::int64_t{1} << 32), 0);
  TestKey proto;
  gxBtree t(proto, kOrder);
  ASSERT_EQ(t.Open(path_.c_str(), gxDBASE_READWRITE), 0);
  const auto start = std::chrono::steady_clock::now();
  TestKey k, c;
  EXPECT_EQ(t.FindFirst(k, 1), 0);
  EXPECT_EQ(t.GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
  EXPECT_EQ(t.FindLast(k, 1), 0);
  TestKey find(TestKey::IntText(7), 0);
  EXPECT_EQ(t.Find(find, c, 1), 0);
  TestKey add(TestKey::IntText(8), 0);
  t.Insert(add, c);
  t.Delete(add, c);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}

// A tree kept at its own end of file (a file another program made longer,
// sparsely): a header claiming nodes larger than the end of file opens and
// reads only what the nodes' key counts hold, and a node whose key count
// would run past the end of file is a damaged node; neither reads the
// tail.
TEST_F(BtreeTest, NodesPastTheEndOfFileTheTreeKeepsAreRefused) {
  struct Case {
    const char* name;
    bool largest_nodes;  // else a leaf at the end of file claiming 5 keys
    int open;
  };
  const Case cases[] = {
      {"nodes larger than the file", true, 0},
      {"a leaf whose keys run past the end of file", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    std::int64_t root = 0;
    {
      auto t = NewTree();
      for (long v = 0; v <= 10; ++v) ASSERT_EQ(Add(*t, v), 1);
      root = t->Root();
      ASSERT_EQ(t->Close(), 0);
    }
    const std::int64_t end = static_cast<std::int64_t>(std::filesystem::file_size(path_));
    if (c.largest_nodes) {
      WriteBytes(path_, kHeaderAt, Le32(16777216 / kEntrySize));
    } else {
      // The root's first child: a leaf header in the file's last 12 bytes.
      WriteBytes(path_, root + 4, Le64(end - 12));
      WriteBytes(path_, end - 12, Le32(5));
      WriteBytes(path_, end - 8, Le64(0));
    }
    ASSERT_EQ(truncate(path_.c_str(), end + (std::int64_t{1} << 32)), 0);
    TestKey proto;
    gxBtree t(proto, kOrder);
    t.KeepEndOfFile(true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(t.Open(path_.c_str(), gxDBASE_READONLY), c.open);
    if (c.largest_nodes) {
      TestKey last;
      EXPECT_EQ(t.FindLast(last, 1), 1);
      EXPECT_EQ(last.Text(), TestKey::IntText(10));
    } else {
      TestKey k;
      EXPECT_EQ(t.FindFirst(k, 1), 0);
      EXPECT_EQ(t.GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
      // The rest of the tree is still there.
      TestKey last;
      EXPECT_EQ(t.FindLast(last, 1), 1);
      EXPECT_EQ(last.Text(), TestKey::IntText(10));
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
  }
}

TEST_F(BtreeTest, VersionFourThousandHoldsOneTree) {
  { auto t = NewTree(kOrder, 3); }
  {
    auto t = OpenTree();
    EXPECT_EQ(t->NumTrees(), 3);
  }
  WriteBytes(path_, 42, Le64(4000));
  auto t = OpenTree(gxDBASE_READONLY);
  EXPECT_EQ(t->NumTrees(), 1);
}

TEST_F(BtreeTest, CreateRefusesANodeOrderItCouldNotOpen) {
  TestKey proto;
  gxBtree t(proto, 1);
  EXPECT_EQ(t.Create(path_.c_str(), 1, 'E'), gxDBASE_BAD_HEADER);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(BtreeTest, ClosedTreeReportsNullPointer) {
  TestKey proto, k(TestKey::IntText(1), 0), c;
  gxBtree t(proto, kOrder);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(t.Insert(k, c), 0);
  EXPECT_EQ(t.Find(k, c), 0);
  EXPECT_EQ(t.FindFirst(k), 0);
  EXPECT_EQ(t.Flush(1), gxDBASE_NULL_PTR);
  EXPECT_EQ(t.GetDatabaseError(), gxDBASE_NULL_PTR);
  EXPECT_STREQ(t.ErrorMessage(), "Database exception: Accessing a null pointer");
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(t.Open((dir_ + "/missing.ehx").c_str(), gxDBASE_READWRITE), gxDBASE_FILE_OPEN_ERROR);
}

TEST_F(BtreeTest, ReadOnlyTreeFindsButNeverWrites) {
  {
    auto t = NewTree();
    for (long v = 0; v < 40; ++v) ASSERT_EQ(Add(*t, v), 1);
  }
  auto before = ReadAll(path_);
  {
    auto t = OpenTree(gxDBASE_READONLY);
    TestKey k(TestKey::IntText(33), 0), c;
    ASSERT_EQ(t->Find(k, c), 1);
    EXPECT_EQ(k.ObjectAddress(), 33 * 16 + 1);
    EXPECT_EQ(Add(*t, 100), 0);
    EXPECT_NE(t->GetDatabaseError(), 0);
    EXPECT_EQ(Remove(*t, 3), 0);
    EXPECT_EQ(t->WriteHeader(), 0);
    EXPECT_EQ(WalkForward(*t, 100).size(), 40u);
  }
  EXPECT_EQ(ReadAll(path_), before);
}

TEST_F(BtreeTest, SyncHeaderTakesOverAnotherWritersHeader) {
  auto w = NewTree();
  auto r = OpenTree(gxDBASE_READONLY);
  ASSERT_EQ(Add(*w, 5), 1);
  ASSERT_EQ(w->Flush(1), 0);
  // Only the key count differs.
  EXPECT_EQ(r->SyncHeader(r->HeaderAddress(), 0), 3);
  EXPECT_EQ(r->NumKeys(), 0);
  EXPECT_EQ(r->ReSync(1), 3);
  EXPECT_EQ(r->NumKeys(), 1);
  EXPECT_EQ(r->ReSync(1), 0);
  TestKey k(TestKey::IntText(5), 0), c;
  EXPECT_EQ(r->Find(k, c, 1), 1);
  // A split changes node count, height and root: the highest is the root.
  for (long v = 10; v < 20; ++v) ASSERT_EQ(Add(*w, v), 1);
  ASSERT_EQ(w->Flush(1), 0);
  EXPECT_EQ(r->ReSync(1), 6);
  EXPECT_EQ(r->BtreeHeight(), 2);
  EXPECT_EQ(WalkForward(*r, 100).size(), 11u);
  // A stored header that does not fit the key is reported, not taken over.
  WriteBytes(path_, kHeaderAt + 4, Le32(999));
  EXPECT_EQ(r->ReSync(1), 2);
  EXPECT_EQ(r->GetDatabaseError(), gxDBASE_BAD_HEADER);
  EXPECT_EQ(r->KeySize(), kEntrySize);
  EXPECT_EQ(WalkForward(*r, 100).size(), 11u);
}

// Random inserts, deletes and lookups checked against std::map, with ordered
// walks both ways after each batch and a reopened tree at the end.
class BtreeRandomTest : public BtreeTest,
                        public ::testing::WithParamInterface<std::tuple<unsigned, int>> {};

TEST_P(BtreeRandomTest, MatchesStdMap) {
  const unsigned seed = std::get<0>(GetParam());
  const int order = std::get<1>(GetParam());
  std::mt19937 rng(seed);
  std::map<std::string, std::int64_t> model;
  auto t = NewTree(order);
  const int kBatches = 6;
  const int kOpsPerBatch = 700;
  const long kRange = 1200;

  auto check_all = [&](gxBtree& tree) {
    std::vector<std::string> want;
    for (auto& kv : model) want.push_back(kv.first);
    ASSERT_EQ(WalkForward(tree, model.size() + 5), want);
    std::vector<std::string> back(want.rbegin(), want.rend());
    ASSERT_EQ(WalkBackward(tree, model.size() + 5), back);
    auto shape = CheckTree(tree);
    ASSERT_EQ(shape.keys, want);
    ASSERT_EQ(tree.NumKeys(), static_cast<int>(model.size()));
  };

  for (int batch = 0; batch < kBatches; ++batch) {
    for (int op = 0; op < kOpsPerBatch; ++op) {
      long v = static_cast<long>(rng() % kRange);
      std::string text = TestKey::IntText(v);
      unsigned kind = rng() % 100;
      TestKey c;
      if (kind < 45) {
        std::int64_t addr = static_cast<std::int64_t>(rng() % 1000000) + 1;
        TestKey k(text, addr);
        bool fresh = model.count(text) == 0;
        ASSERT_EQ(t->Insert(k, c), fresh ? 1 : 0) << "insert " << text;
        if (fresh) {
          model[text] = addr;
        } else {
          ASSERT_EQ(t->GetDatabaseError(), gxDBASE_DUPLICATE_ENTRY);
        }
      } else if (kind < 75) {
        TestKey k(text, 0);
        bool present = model.count(text) != 0;
        ASSERT_EQ(t->Delete(k, c), present ? 1 : 0) << "delete " << text;
        if (present) {
          model.erase(text);
        } else {
          ASSERT_EQ(t->GetDatabaseError(), gxDBASE_ENTRY_NOT_FOUND);
        }
      } else {
        TestKey k(text, 0);
        auto it = model.find(text);
        ASSERT_EQ(t->Find(k, c), it != model.end() ? 1 : 0) << "find " << text;
        if (it != model.end()) {
          ASSERT_EQ(k.ObjectAddress(), it->second);
          ASSERT_EQ(k.Text(), text);
        }
      }
    }
    SCOPED_TRACE(batch);
    check_all(*t);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(t->Close(), 0);
  t = OpenTree(gxDBASE_READWRITE, order);
  check_all(*t);
  for (auto& kv : model) {
    TestKey k(kv.first, 0), c;
    ASSERT_EQ(t->Find(k, c), 1);
    ASSERT_EQ(k.ObjectAddress(), kv.second);
  }
}

INSTANTIATE_TEST_SUITE_P(SeedsAndOrders, BtreeRandomTest,
                         ::testing::Combine(::testing::Values(1u, 7u, 42u, 2024u, 99991u),
                                            ::testing::Values(3, 5, 11)));

}  // namespace

namespace {

// A damaged leaf whose last entry repeats the last key of the first leaf
// sends a forward walk round and round (the walk takes the next key of a
// leaf without a comparison), and a damaged key count no longer ends it: the
// walk must still end, held to the keys the file has room for
// (fuzz/regressions/gx_btree_fuzz).
TEST_F(BtreeTest, AForwardWalkEndsInADamagedTreeWithAHugeKeyCount) {
  {
    auto t = NewTree(4);
    for (long v = 0; v < 24; ++v) ASSERT_EQ(Add(*t, v), 1);
    ASSERT_GE(t->BtreeHeight(), 2);
    gxBtreeNode first, last;
    ASSERT_EQ(first.Init(t->NodeCapacity(), t->KeySize()), 0);
    ASSERT_EQ(last.Init(t->NodeCapacity(), t->KeySize()), 0);
    ASSERT_EQ(t->ReadNode(first, t->Root()), 0);
    while (!first.IsLeaf()) ASSERT_EQ(t->ReadNode(first, first.LeftChild()), 0);
    ASSERT_EQ(t->ReadNode(last, t->Root()), 0);
    while (!last.IsLeaf()) ASSERT_EQ(t->ReadNode(last, last.ChildAddress(last.KeyCount() - 1)), 0);
    ASSERT_NE(first.Address(), last.Address());
    last.SetEntry(first.Entry(first.KeyCount() - 1), last.KeyCount() - 1);
    ASSERT_EQ(t->WriteNode(last), 0);
    ASSERT_EQ(t->Close(), 0);
  }
  // The stored key count (header offset 8) becomes 2^31 - 1.
  gxDatabase f;
  ASSERT_EQ(f.Open(path_.c_str(), 1), 0);
  const unsigned char count[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(f.Write(count, 4, f.StaticAreaStart() + 8), 0);
  ASSERT_EQ(f.Close(), 0);

  auto t = OpenTree(gxDBASE_READONLY, 4);
  ASSERT_EQ(t->NumKeys(), 0x7FFFFFFF);
  TestKey k, c;
  // The cursor's walk steps along the tree's structure and ends at its last
  // entry.
  long steps = 0;
  for (int more = t->FindFirst(k); more == 1 && steps < 1000000; more = t->FindNext(k, c)) ++steps;
  EXPECT_EQ(steps, 24);
  // A walk started by a find keeps no path: it searches at each leaf's end,
  // is sent round by the repeated key and is ended by the walk limit.
  steps = 0;
  TestKey first(TestKey::IntText(0), 0);
  for (int more = t->Find(first, c, 1); more == 1 && steps < 1000000; more = t->FindNext(first, c)) {
    ++steps;
  }
  EXPECT_LT(steps, 1000000) << "the walk went round without end";
  EXPECT_GT(steps, 24) << "the damaged leaf did not send the walk round";
  EXPECT_EQ(t->GetDatabaseError(), gxDBASE_BAD_BLOCK_FOUND);
}

}  // namespace
