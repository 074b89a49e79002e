/*
 * Keeps document pointers, never owned, in opening order, without nulls or duplicates, and a
 * current pointer that is always null or a member. Remove clears the current pointer when its
 * document leaves, and SetCurrent refuses any pointer not in the list.
 */
#include "appservices/open_document_list.h"

#include <algorithm>

void OpenDocumentList::Append(CryptDBDocument* document) {
  if (document == nullptr || Contains(document)) return;
  documents_.push_back(document);
}

bool OpenDocumentList::Remove(CryptDBDocument* document) {
  // At most one copy can exist, because Append refuses duplicates.
  auto it = std::find(documents_.begin(), documents_.end(), document);
  if (it == documents_.end()) return false;
  documents_.erase(it);
  if (current_ == document) current_ = nullptr;
  return true;
}

bool OpenDocumentList::Contains(const CryptDBDocument* document) const {
  return document != nullptr &&
         std::find(documents_.begin(), documents_.end(), document) != documents_.end();
}

void OpenDocumentList::SetCurrent(CryptDBDocument* document) {
  current_ = Contains(document) ? document : nullptr;
}
