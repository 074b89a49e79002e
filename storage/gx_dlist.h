// gxDList: a plain doubly linked list that holds its values by copy.
//
// Used for lists of pointers (open documents, undo and redo steps, the
// B-tree's parent stack; the pointed-to objects are not owned), of UString
// texts and of 8-byte file addresses (gxDList<LEInt64>).
//
// head is the first node, tail the last; next runs towards the tail, prev
// towards the head. Users may walk the links directly
// (for (auto* n = list.head; n; n = n->next) ...); the members below append,
// insert, unlink, remove and clear with the same link rules as gxListB.
// The list owns its nodes; clearing or destroying it destroys every value.
#ifndef TULMORA_STORAGE_GX_DLIST_H
#define TULMORA_STORAGE_GX_DLIST_H

#include <cstdint>
#include <new>
#include <utility>

// The link rules shared by gxDList and gxListB, for any node type with next
// and prev members.

// Links node directly after after; in an empty list node becomes the only
// node and after is not looked at; after == tail or a null after appends at
// the tail.
template <class N>
void gxLinkNodeAfter(N*& head, N*& tail, N* after, N* node) {
  if (!head) {
    head = tail = node;
    node->next = node->prev = nullptr;
  } else if (after == tail || !after) {
    node->next = nullptr;
    node->prev = tail;
    tail->next = node;
    tail = node;
  } else {
    node->next = after->next;
    node->prev = after;
    after->next->prev = node;
    after->next = node;
  }
}

// Takes node out of the list without destroying it; its links become null.
// In a one-node list any other node is left alone; an unlinked node is left
// alone.
template <class N>
void gxUnlinkNode(N*& head, N*& tail, N* node) {
  if (!head || !node) return;
  if (head == tail) {
    if (node != head) return;
    head = tail = nullptr;
  } else if (node == head) {
    head = node->next;
    if (head) head->prev = nullptr;
    if (!head) tail = nullptr;
  } else if (node == tail) {
    tail = node->prev;
    if (tail) tail->next = nullptr;
  } else if (node->next || node->prev) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
  } else {
    return;
  }
  node->next = nullptr;
  node->prev = nullptr;
}

template <class T>
struct gxDListNode {
  explicit gxDListNode(const T& v) : data(v), next(nullptr), prev(nullptr) {}
  explicit gxDListNode(T&& v) : data(std::move(v)), next(nullptr), prev(nullptr) {}
  gxDListNode(const gxDListNode&) = delete;
  gxDListNode& operator=(const gxDListNode&) = delete;

  T data;                // the value (a copy)
  gxDListNode* next;     // towards the tail
  gxDListNode* prev;     // towards the head
};

template <class T>
class gxDList {
 public:
  using Node = gxDListNode<T>;

  gxDList() : head(nullptr), tail(nullptr) {}
  ~gxDList() { ClearList(); }
  gxDList(const gxDList&) = delete;
  gxDList& operator=(const gxDList&) = delete;
  gxDList(gxDList&& other) noexcept : head(other.head), tail(other.tail) {
    other.head = other.tail = nullptr;
  }
  gxDList& operator=(gxDList&& other) noexcept {
    if (this != &other) {
      ClearList();
      head = other.head;
      tail = other.tail;
      other.head = other.tail = nullptr;
    }
    return *this;
  }

  // A node holding a copy of value, linked after the tail; null when out of
  // memory (list unchanged).
  Node* AddToTail(const T& value) {
    Node* node = new (std::nothrow) Node(value);
    if (node) LinkAfter(tail, node);
    return node;
  }
  Node* AddToTail(T&& value) {
    Node* node = new (std::nothrow) Node(std::move(value));
    if (node) LinkAfter(tail, node);
    return node;
  }
  // A node holding a copy of value, linked before the head; null when out of
  // memory.
  Node* AddToHead(const T& value) {
    Node* node = new (std::nothrow) Node(value);
    if (!node) return nullptr;
    if (!head) {
      head = tail = node;
    } else {
      node->next = head;
      head->prev = node;
      head = node;
    }
    return node;
  }
  // A node holding a copy of value, linked directly after after (in an empty
  // list: the only node; a null after: at the tail); null when out of memory.
  Node* InsertAfter(Node* after, const T& value) {
    Node* node = new (std::nothrow) Node(value);
    if (node) LinkAfter(after, node);
    return node;
  }

  // Takes node out of the list without destroying it; its links become null.
  // In a one-node list any other node is left alone; an unlinked node is left
  // alone.
  void Unlink(Node* node) { gxUnlinkNode(head, tail, node); }
  // Unlinks node and destroys it with its value.
  void Remove(Node* node) {
    if (!node) return;
    Unlink(node);
    delete node;
  }
  // Removes every node, from the tail; head and tail end null.
  void ClearList() {
    while (head) {
      Node* node = tail;
      if (node != head && node->prev) {
        tail = node->prev;
        tail->next = nullptr;
      } else {
        head = tail = nullptr;
      }
      delete node;
    }
    head = tail = nullptr;
  }

  Node* GetHead() const { return head; }
  Node* GetTail() const { return tail; }
  bool IsEmpty() const { return head == nullptr; }
  // Number of nodes (walks the list).
  uint64_t Count() const {
    uint64_t n = 0;
    for (Node* p = head; p; p = p->next) ++n;
    return n;
  }

  Node* head;
  Node* tail;

 private:
  void LinkAfter(Node* after, Node* node) { gxLinkNodeAfter(head, tail, after, node); }
};

#endif  // TULMORA_STORAGE_GX_DLIST_H
