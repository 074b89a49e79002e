/*
 * Keeps one process-wide list of the live long-operation scopes and tells listeners when a
 * document's scope count goes from zero to one or back to zero. Each constructor appends an entry
 * and each destructor removes one. CountFor decides whether a change crosses zero, and Tell
 * notifies listeners after the list has changed.
 */
#include "appservices/long_operation.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// One entry per live scope with a non-null document; the destructor matches the name by pointer,
// not by text.
struct Operation {
  const void* document;
  const char* name;
};

struct Listener {
  int id;
  BusyStateListener listener;
};

struct BusyState {
  std::vector<Operation> operations;  // in the order they began
  std::vector<Listener> listeners;
  int next_id = 1;
};

BusyState& State() {
  static BusyState state;
  return state;
}

int CountFor(const void* document) {
  const BusyState& s = State();
  return static_cast<int>(std::count_if(s.operations.begin(), s.operations.end(),
                                        [document](const Operation& o) {
                                          return o.document == document;
                                        }));
}

void Tell(const void* document, bool busy) {
  // A copy: a listener may add or remove listeners.
  const std::vector<Listener> listeners = State().listeners;
  for (const Listener& l : listeners) {
    if (l.listener) l.listener(document, busy);
  }
}

}  // namespace

LongOperationScope::LongOperationScope(const void* document, const char* name)
    : document_(document), name_(name != nullptr ? name : "") {
  if (document_ == nullptr) return;
  State().operations.push_back(Operation{document_, name_});
  // Only the first scope notifies: a second overlapping scope on the same document makes the count
  // 2, and nobody is told.
  if (CountFor(document_) == 1) Tell(document_, true);
}

LongOperationScope::~LongOperationScope() {
  if (document_ == nullptr) return;
  std::vector<Operation>& ops = State().operations;
  // Removes the newest matching entry; std::next(it).base() is the forward iterator to that same
  // element.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (it->document == document_ && it->name == name_) {
      ops.erase(std::next(it).base());
      break;
    }
  }
  // Reports the document free only when its last scope ends, so nested scopes stay silent.
  if (CountFor(document_) == 0) Tell(document_, false);
}

bool DocumentBusy(const void* document) {
  const BusyState& s = State();
  // A null document asks about every document at once.
  if (document == nullptr) return !s.operations.empty();
  return CountFor(document) > 0;
}

const char* BusyOperationName(const void* document) {
  const std::vector<Operation>& ops = State().operations;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    // Searches newest first, so the operation that began most recently wins.
    if (document == nullptr || it->document == document) return it->name;
  }
  return nullptr;
}

int AddBusyStateListener(BusyStateListener listener) {
  BusyState& s = State();
  // Ids start at 1 and only increase, so a removed id is never given out again.
  const int id = s.next_id++;
  s.listeners.push_back(Listener{id, std::move(listener)});
  return id;
}

void RemoveBusyStateListener(int id) {
  std::vector<Listener>& list = State().listeners;
  list.erase(std::remove_if(list.begin(), list.end(), [id](const Listener& l) { return l.id == id; }),
             list.end());
}
