#include "storage/gx_list.h"

#include <new>

#include "storage/gx_dlist.h"

gxListNodeB::~gxListNodeB() {}

gxListB::~gxListB() {
  // Virtual calls made here resolve to gxListB's own DeleteNode.
  ClearList();
}

gxListNodeB* gxListB::NewNode(void* data) { return new (std::nothrow) gxListNodeB(data); }

gxListNodeB* gxListB::AddNode(void* data) {
  gxListNodeB* node = NewNode(data);
  if (node) AddToTail(node);
  return node;
}

void* gxListB::DeleteNode(gxListNodeB* node) {
  if (!node) return nullptr;
  // A node still linked here is taken out first, so the list never keeps a
  // pointer to a destroyed node.
  Unlink(node);
  void* data = node->data;
  delete node;
  return data;
}

void gxListB::AddToTail(gxListNodeB* node) { InsertAfter(tail_, node); }

void gxListB::InsertAfter(gxListNodeB* after, gxListNodeB* node) {
  if (!node) return;
  gxLinkNodeAfter(head_, tail_, after, node);
}

void gxListB::Unlink(gxListNodeB* node) { gxUnlinkNode(head_, tail_, node); }

void gxListB::ClearList() {
  while (head_) {
    gxListNodeB* node = tail_;
    Unlink(node);
    DeleteNode(node);
  }
  head_ = tail_ = nullptr;
}
