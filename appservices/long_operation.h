// Long operations and the documents they work on.
//
// An operation that lets events run while it works (the CSV import and
// export, the merge, the backup copy, building a print or its preview, a
// grid load, any other that yields between its steps) makes its document
// busy for its whole run with a LongOperationScope. While a document is
// busy, no command may read or change its database: the main window's
// command rules (app/command_rules.h) read this state, and every way a
// command is started asks them (menus, tools, shortcuts, the grid's keys,
// cell editors, double clicks, the details pane). What stays usable is the
// event monitor, scrolling, typing in the search box (it filters once the
// operation ends) and Lock or closing, which stop the operation.
//
// Scopes nest and may overlap; a document is busy while any scope of it
// lives. Listeners hear when a document becomes busy and when it is free
// again, after the state changed (the main window greys its commands, the
// document window its grid's editing and details pane).
//
// GUI thread only.
#ifndef TULMORA_APPSERVICES_LONG_OPERATION_H
#define TULMORA_APPSERVICES_LONG_OPERATION_H

#include <functional>

class LongOperationScope {
 public:
  // document: the pointer that identifies the document (as for
  // CommandHold, its document window); null when the operation works on
  // no document in particular (then no document becomes busy). name: what
  // the operation is, for the refusal of a command ("Import", "Export"...);
  // a static text.
  LongOperationScope(const void* document, const char* name);
  ~LongOperationScope();
  LongOperationScope(const LongOperationScope&) = delete;
  LongOperationScope& operator=(const LongOperationScope&) = delete;

 private:
  const void* document_;
  const char* name_;
};

// True while a long operation works on document; with null, while one
// works on any document.
bool DocumentBusy(const void* document);
// The name of the operation that most recently began on document (null:
// on any document) and still runs; null when none runs.
const char* BusyOperationName(const void* document);

// Told (document, busy) when a document becomes busy or free again.
using BusyStateListener = std::function<void(const void* document, bool busy)>;
// Adds a listener; its id, for RemoveBusyStateListener.
int AddBusyStateListener(BusyStateListener listener);
void RemoveBusyStateListener(int id);

#endif  // TULMORA_APPSERVICES_LONG_OPERATION_H
