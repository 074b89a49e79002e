#include "storage/gx_list.h"

#include <new>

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
  if (!head_) {
    head_ = tail_ = node;
    node->next = node->prev = nullptr;
  } else if (after == tail_ || !after) {
    node->next = nullptr;
    node->prev = tail_;
    tail_->next = node;
    tail_ = node;
  } else {
    node->next = after->next;
    node->prev = after;
    after->next->prev = node;
    after->next = node;
  }
}

void gxListB::Unlink(gxListNodeB* node) {
  if (!head_ || !node) return;
  if (head_ == tail_) {
    if (node != head_) return;
    head_ = tail_ = nullptr;
  } else if (node == head_) {
    head_ = node->next;
    head_->prev = nullptr;
  } else if (node == tail_) {
    tail_ = node->prev;
    tail_->next = nullptr;
  } else if (node->next || node->prev) {
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
  } else {
    return;
  }
  node->next = nullptr;
  node->prev = nullptr;
}

void gxListB::ClearList() {
  while (head_) {
    gxListNodeB* node = tail_;
    Unlink(node);
    DeleteNode(node);
  }
  head_ = tail_ = nullptr;
}
