// A list of record addresses with a current position: what Display Records
// walks, what a search found, what printing and the CSV export go through.
//
// Every document has its own (CryptDBDocument::display_list): the commands
// that fill one let events run, and meanwhile another document's command
// may fill its own, so no list ever holds one database's addresses for
// another's file.
#ifndef TULMORA_DOCUMENT_WINDOW_RECORD_ADDRESS_LIST_H
#define TULMORA_DOCUMENT_WINDOW_RECORD_ADDRESS_LIST_H

#include "storage/gx_dlist.h"
#include "storage/le_int.h"

struct RecordAddressList {
  gxDList<LEInt64> addresses;
  gxDListNode<LEInt64>* current = nullptr;
  void Clear() {
    addresses.ClearList();
    current = nullptr;
  }
};

#endif  // TULMORA_DOCUMENT_WINDOW_RECORD_ADDRESS_LIST_H
