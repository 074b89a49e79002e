// OpenDocumentList: the open document windows in opening order, their count
// and the current document. The settings object holds the one list; the
// document windows (CryptDBDocument, built above this library) append
// themselves when created and leave it when destroyed. The list holds
// pointers only and never owns a document.
#ifndef TULMORA_APPSERVICES_OPEN_DOCUMENT_LIST_H
#define TULMORA_APPSERVICES_OPEN_DOCUMENT_LIST_H

#include <cstddef>
#include <vector>

class CryptDBDocument;

class OpenDocumentList {
 public:
  // Appends a document (once; a document already in the list stays where
  // it is).
  void Append(CryptDBDocument* document);
  // Removes a document; when it was the current one, none is current.
  // True when the document was in the list.
  bool Remove(CryptDBDocument* document);
  bool Contains(const CryptDBDocument* document) const;

  bool empty() const { return documents_.empty(); }
  size_t size() const { return documents_.size(); }
  // In opening order.
  const std::vector<CryptDBDocument*>& Documents() const { return documents_; }
  std::vector<CryptDBDocument*>::const_iterator begin() const { return documents_.begin(); }
  std::vector<CryptDBDocument*>::const_iterator end() const { return documents_.end(); }

  // The current document, or null. SetCurrent takes a document of the list
  // or null; any other pointer makes none current.
  CryptDBDocument* Current() const { return current_; }
  void SetCurrent(CryptDBDocument* document);

  // The open-document count, raised by the Open and New commands and
  // lowered by a closing document window while above 0.
  int count = 0;

 private:
  std::vector<CryptDBDocument*> documents_;
  CryptDBDocument* current_ = nullptr;
};

#endif  // TULMORA_APPSERVICES_OPEN_DOCUMENT_LIST_H
