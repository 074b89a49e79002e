/*
 * Exercises two linked lists: gxListB, which holds untyped data pointers and builds and destroys
 * its nodes through the virtual NewNode and DeleteNode, and the gxDList template, which holds
 * values. Walk follows next links from head and checks each prev link and the final tail, so every
 * assertion on order also checks the back links. Order turns a gxListB into a string of the first
 * character each node points to. A derived list and node log node destructions, which shows that
 * creation and removal pass through the overrides, and that clearing runs from tail to head.
 */
#include "storage/gx_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/gx_dlist.h"
#include "storage/le_int.h"
#include "storage/ustring.h"

namespace {

// The data pointers from head to tail, checking every back link on the way.
template <class Node>
std::vector<Node*> Walk(Node* head, Node* tail) {
  std::vector<Node*> nodes;
  Node* prev = nullptr;
  // Each node's prev must equal the node visited just before it, which is nullptr for the head.
  for (Node* n = head; n; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    nodes.push_back(n);
    prev = n;
  }
  // After the loop prev is the last node reached, so this checks that tail matches the end of the
  // next chain, or is nullptr for an empty list.
  EXPECT_EQ(prev, tail);
  return nodes;
}

std::string Order(const gxListB& list) {
  std::string s;
  // Each node's data is read as a char, so only lists built from the single-letter globals can be
  // passed here.
  for (gxListNodeB* n : Walk(list.GetHead(), list.GetTail())) s += *static_cast<char*>(n->data);
  return s;
}

char kA = 'a', kB = 'b', kC = 'c', kD = 'd';

TEST(GxListTest, AddNodeAppendsAtTheTail) {
  gxListB list;
  EXPECT_TRUE(list.IsEmpty());
  gxListNodeB* a = list.AddNode(&kA);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(list.GetHead(), a);
  EXPECT_EQ(list.GetTail(), a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(a->prev, nullptr);
  list.AddNode(&kB);
  list.AddNode(&kC);
  EXPECT_EQ(Order(list), "abc");
}

TEST(GxListTest, InsertAfter) {
  gxListB list;
  gxListNodeB* a = list.AddNode(&kA);
  gxListNodeB* c = list.AddNode(&kC);
  list.InsertAfter(a, list.NewNode(&kB));  // in the middle
  EXPECT_EQ(Order(list), "abc");
  list.InsertAfter(c, list.NewNode(&kD));  // after the tail
  EXPECT_EQ(Order(list), "abcd");

  gxListB empty;
  gxListNodeB* only = empty.NewNode(&kA);
  // The anchor c belongs to another list; with an empty target the node becomes both head and
  // tail, and c's list is untouched.
  empty.InsertAfter(c, only);  // an empty list ignores the anchor
  EXPECT_EQ(empty.GetHead(), only);
  EXPECT_EQ(empty.GetTail(), only);
  EXPECT_EQ(Order(empty), "a");
}

struct UnlinkCase {
  const char* what;
  int nodes;      // list of a, b, c... of this length
  int victim;     // index of the node to unlink, -1: a node of no list
  const char* after;
  bool unlinked;  // the victim's links are cleared
};

TEST(GxListTest, Unlink) {
  const UnlinkCase cases[] = {
      {"head of two", 2, 0, "b", true},
      {"tail of two", 2, 1, "a", true},
      {"the only node", 1, 0, "", true},
      {"other node in a one-node list", 1, -1, "a", false},
      {"unlinked node in a longer list", 3, -1, "abc", false},
      {"middle", 3, 1, "ac", true},
      {"head of three", 3, 0, "bc", true},
      {"tail of three", 3, 2, "ab", true},
  };
  // Static so the data pointers stay valid, and so index i gives the letter 'a' + i, making "abc"
  // the expected order of an untouched three-node list.
  static char letters[] = "abcd";
  for (const UnlinkCase& c : cases) {
    gxListB list;
    std::vector<gxListNodeB*> nodes;
    for (int i = 0; i < c.nodes; ++i) nodes.push_back(list.AddNode(&letters[i]));
    // The stray node sits on the stack in no list; Unlink must leave the list and its links alone,
    // and it must not be deleted.
    gxListNodeB stray(&kD);
    gxListNodeB* victim = c.victim < 0 ? &stray : nodes[c.victim];
    list.Unlink(victim);
    EXPECT_EQ(Order(list), c.after) << c.what;
    if (c.unlinked) {
      EXPECT_EQ(victim->next, nullptr) << c.what;
      EXPECT_EQ(victim->prev, nullptr) << c.what;
      // Only nodes made by AddNode reach here, since stray cases have unlinked false; an unlinked
      // node is the caller's to free.
      delete victim;
    }
  }
}

TEST(GxListTest, UnlinkOfAnEmptyListOrNullDoesNothing) {
  gxListB list;
  gxListNodeB node(&kA);
  // On an empty list, Unlink of a foreign node and of nullptr must both return without touching
  // the list.
  list.Unlink(&node);
  list.Unlink(nullptr);
  EXPECT_TRUE(list.IsEmpty());
}

TEST(GxListTest, DeleteNodeReturnsTheDataAndNeverLeavesADanglingLink) {
  gxListB list;
  EXPECT_EQ(list.DeleteNode(nullptr), nullptr);
  list.AddNode(&kA);
  gxListNodeB* b = list.AddNode(&kB);
  list.AddNode(&kC);
  EXPECT_EQ(list.DeleteNode(b), &kB);
  EXPECT_EQ(Order(list), "ac");
  gxListNodeB* loose = list.NewNode(&kD);
  // A node from NewNode that was never linked can still be passed to DeleteNode, which returns its
  // data and leaves the list as it was.
  EXPECT_EQ(list.DeleteNode(loose), &kD);
  EXPECT_EQ(Order(list), "ac");
  list.ClearList();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetTail(), nullptr);
  list.ClearList();  // an empty list: nothing to do
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

// A derived list with nodes of its own, as the configuration file has.
struct CountingNode : gxListNodeB {
  CountingNode(void* d, std::vector<std::string>* log) : gxListNodeB(d), log_(log) {}
  // Records the letter of the node's data, so the log shows which nodes were destroyed and in what
  // order.
  ~CountingNode() override { log_->push_back(std::string(1, *static_cast<char*>(data))); }
  std::vector<std::string>* log_;
};

class CountingList : public gxListB {
 public:
  explicit CountingList(std::vector<std::string>* log) : log_(log) {}
  // Calling ClearList here, inside the derived destructor, keeps the DeleteNode override in effect
  // for the nodes still left.
  ~CountingList() override { ClearList(); }
  // Overriding NewNode makes AddNode produce CountingNode objects, which the dynamic_cast in the
  // test confirms.
  gxListNodeB* NewNode(void* data) override { return new CountingNode(data, log_); }
  void* DeleteNode(gxListNodeB* node) override {
    ++deleted;
    return gxListB::DeleteNode(node);
  }
  int deleted = 0;

 private:
  std::vector<std::string>* log_;
};

TEST(GxListTest, DerivedNodesAreMadeAndDestroyedThroughTheVirtualSlots) {
  std::vector<std::string> log;
  {
    CountingList list(&log);
    list.AddNode(&kA);
    list.AddNode(&kB);
    list.AddNode(&kC);
    EXPECT_NE(dynamic_cast<CountingNode*>(list.GetHead()), nullptr);
    list.ClearList();
    // Three adds then ClearList: each node passed through the DeleteNode override once.
    EXPECT_EQ(list.deleted, 3);
    // Cleared from the tail.
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
    log.clear();
    list.AddNode(&kD);
  }
  // The destructor destroys the rest through the node's own destructor.
  EXPECT_EQ(log, (std::vector<std::string>{"d"}));
}

TEST(GxListTest, BaseDestructorDestroysDerivedNodes) {
  std::vector<std::string> log;
  {
    gxListB list;
    // Nodes made outside the list's factory; the base destructor must still reach the CountingNode
    // destructor, which the "b", "a" log proves.
    list.AddToTail(new CountingNode(&kA, &log));
    list.AddToTail(new CountingNode(&kB, &log));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

// ---- gxDList ----

TEST(GxDListTest, ListOfFileAddresses) {
  gxDList<LEInt64> list;
  EXPECT_TRUE(list.IsEmpty());
  // -1 and a value above 32 bits check that LEInt64 keeps the sign and all 64 bits across the
  // round trip.
  for (int64_t a : {4096LL, -1LL, 0x123456789ALL}) ASSERT_NE(list.AddToTail(LEInt64(a)), nullptr);
  std::vector<int64_t> values;
  for (auto* n : Walk(list.head, list.tail)) values.push_back(n->data.Get());
  EXPECT_EQ(values, (std::vector<int64_t>{4096, -1, 0x123456789ALL}));
  // Walking back from the tail.
  values.clear();
  for (auto* n = list.tail; n; n = n->prev) values.push_back(n->data.Get());
  EXPECT_EQ(values, (std::vector<int64_t>{0x123456789ALL, -1, 4096}));
  EXPECT_EQ(list.Count(), 3u);
  list.ClearList();
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  // A second ClearList on an emptied list must do nothing.
  list.ClearList();
}

TEST(GxDListTest, ClearingAListOfUStringsFreesEveryText) {
  // Any text left behind shows up in AddressSanitizer's leak check.
  gxDList<UString> list;
  for (const char* t : {"first", "second", "third"}) list.AddToTail(UString(t));
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_STREQ(list.head->next->data.c_str(), "second");
  list.ClearList();
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  // This node is left for the list's destructor, so a leak there would also be reported.
  list.AddToTail(UString("kept until destruction"));
}

TEST(GxDListTest, ValuesAreCopies) {
  gxDList<UString> list;
  UString text("original");
  list.AddToTail(text);
  // Changing the source after AddToTail must not reach the stored copy.
  text = "changed";
  EXPECT_STREQ(list.head->data.c_str(), "original");
}

TEST(GxDListTest, UnlinkAndRemoveFollowTheListRules) {
  int x = 0, y = 0, z = 0;
  gxDList<int*> list;
  auto* nx = list.AddToTail(&x);
  auto* ny = list.AddToTail(&y);
  auto* nz = list.AddToTail(&z);
  auto pointers = [&list] {
    std::vector<int*> v;
    for (auto* n : Walk(list.head, list.tail)) v.push_back(n->data);
    return v;
  };
  list.Remove(ny);
  EXPECT_EQ(pointers(), (std::vector<int*>{&x, &z}));
  list.Unlink(nx);  // the head of two: the tail is left as the only node
  EXPECT_EQ(nx->next, nullptr);
  EXPECT_EQ(nx->prev, nullptr);
  EXPECT_EQ(list.head, nz);
  EXPECT_EQ(nz->prev, nullptr);
  // nx is already unlinked and z is the only node, so this must neither touch z nor break the
  // list.
  list.Unlink(nx);  // another node in a one-node list: nothing happens
  EXPECT_EQ(pointers(), (std::vector<int*>{&z}));
  delete nx;
  auto* nw = list.AddToHead(&y);
  // InsertAfter on the new head puts &x between y and z, giving y, x, z.
  list.InsertAfter(nw, &x);
  EXPECT_EQ(pointers(), (std::vector<int*>{&y, &x, &z}));
  list.Remove(list.tail);
  list.Remove(list.head);
  EXPECT_EQ(pointers(), (std::vector<int*>{&x}));
  list.Remove(list.head);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.tail, nullptr);
}

TEST(GxDListTest, MoveHandsOverTheNodes) {
  gxDList<UString> a;
  a.AddToTail(UString("one"));
  gxDList<UString> b(std::move(a));
  // After the move the source must read as empty, so its destructor frees no node that b now owns.
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.Count(), 1u);
}

}  // namespace
