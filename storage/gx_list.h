// gxListB: a doubly linked list of untyped data pointers whose node creation
// and deletion are virtual, so that a derived list (the configuration file)
// can use nodes of its own.
//
// The list owns its nodes; the data a node points to belongs to whoever added
// it. head is the first node added, tail the last; next runs towards the
// tail, prev towards the head.
#ifndef TULMORA_STORAGE_GX_LIST_H
#define TULMORA_STORAGE_GX_LIST_H

class gxListNodeB {
 public:
  explicit gxListNodeB(void* d = nullptr) : data(d), next(nullptr), prev(nullptr) {}
  // Frees the node only; the data is not touched.
  virtual ~gxListNodeB();
  gxListNodeB(const gxListNodeB&) = delete;
  gxListNodeB& operator=(const gxListNodeB&) = delete;

  void* data;          // not owned
  gxListNodeB* next;   // towards the tail
  gxListNodeB* prev;   // towards the head
};

class gxListB {
 public:
  gxListB() : head_(nullptr), tail_(nullptr) {}
  // Unlinks every node, from the tail, and destroys it.
  virtual ~gxListB();
  gxListB(const gxListB&) = delete;
  gxListB& operator=(const gxListB&) = delete;

  // Makes a node through NewNode and appends it after the tail; the node, or
  // null when none could be made (list unchanged).
  virtual gxListNodeB* AddNode(void* data);
  // Unlinks the node (when it is linked in this list) and destroys it through
  // its virtual destructor; returns the data pointer it held. Null for null.
  virtual void* DeleteNode(gxListNodeB* node);
  // A new unlinked node holding data; null when out of memory.
  virtual gxListNodeB* NewNode(void* data);

  // InsertAfter(tail, node).
  void AddToTail(gxListNodeB* node);
  // Links node directly after after; in an empty list node becomes the only
  // node and after is not looked at; a null after appends at the tail.
  void InsertAfter(gxListNodeB* after, gxListNodeB* node);
  // Takes node out of the list without destroying it; its links become null.
  // In a one-node list any other node is left alone; an unlinked node is
  // left alone.
  void Unlink(gxListNodeB* node);
  // Until the list is empty: unlinks the tail and passes it to DeleteNode.
  void ClearList();
  void Clear() { ClearList(); }

  gxListNodeB* GetHead() const { return head_; }
  gxListNodeB* GetTail() const { return tail_; }
  bool IsEmpty() const { return head_ == nullptr; }

 protected:
  gxListNodeB* head_;
  gxListNodeB* tail_;
};

#endif  // TULMORA_STORAGE_GX_LIST_H
