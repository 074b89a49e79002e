// The open documents of the program and the guard of every command that
// works on the active database.
//
// The open documents (TheOpenDocumentList(), the settings' list): each document
// appends itself when built and leaves the list when destroyed; when the
// list becomes empty the process-wide current key is wiped.
//
// GetActiveDocument finds the main window's active document window in the
// list and installs that document's key as the current key, so that every
// cell operation that follows works with the key of the database it
// touches.
#ifndef TULMORA_DOCUMENT_WINDOW_OPEN_DOCUMENTS_H
#define TULMORA_DOCUMENT_WINDOW_OPEN_DOCUMENTS_H

#include <functional>

#include <wx/string.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "storage/gx_dlist.h"
#include "storage/info_hog.h"
#include "storage/le_int.h"
#include "securedb/format/db_string.h"
#include "document/document_settings.h"

class CryptDBDocument;
class wxAuiMDIParentFrame;

// True when the document is in the list.
bool IsOpenDocument(const CryptDBDocument* document);

// Follows a document across a modal dialog or another loop that lets events
// run, in which Lock, the automatic lock or closing its tab may close and
// free it. Get() is the document while it is still open with its grid; null
// once it was closed (also when another document took its address since).
class DocumentWatch {
 public:
  explicit DocumentWatch(CryptDBDocument* document);
  CryptDBDocument* Get() const;

 private:
  CryptDBDocument* document_;
  wxWeakRef<wxWindow> window_;
};

// The main window's active document (through the registered main window
// when frame is null) when it is in the list: its key becomes the current
// key and it becomes the current document. Otherwise the current document
// is cleared and the result is null.
CryptDBDocument* GetActiveDocument(wxAuiMDIParentFrame* frame = nullptr);

// The guard of a command on the active database; 1 when it may go on, else
// 0 after a message box saying why (for a change of a database open
// read-only, ReadOnlyRefusal).
int CheckOpenDatabase(int records_required, int write_required, int unused = 0);

// What a change of a database open read-only is refused with: "The
// database " + path + " is open read-only, because " + the reason + ". This
// change cannot be saved." ("is open read-only. This change ..." when the
// reason is not known).
UString ReadOnlyRefusal(const CryptDBDocument* document);

// Asks before an operation that clears the undo history (see the text);
// true at once when there is nothing to undo or redo.
bool ConfirmUndoHistoryClear(CryptDBDocument* document, const wxString& action);

// Registers the document layer's OpenDocuments (appservices/open_documents.h)
// with the application base; the first document window does it.
void RegisterDocumentLayer();

// What the document windows ask of the layers above them (record dialogs,
// Display Records); the main window sets these. Each may be empty.
struct DocumentWindowHooks {
  // Opens the Add Record dialog for the active document.
  std::function<void()> open_add_record;
  // Opens the Edit Record dialog with the record read from the database.
  std::function<void(CryptDBDocument*, InfoHog<DBString>&)> open_edit_record;
  // Hides the Display Records dialog when it shows the document (or none).
  std::function<void(CryptDBDocument*)> close_display_records;
  // After the Edit Record dialog saved a record of the document: the Display
  // Records dialog shows the saved record when it is shown.
  std::function<void(CryptDBDocument*, const InfoHog<DBString>&)> record_saved;
  // Called when the document window closes (its tab, Lock, automatic lock
  // or Exit), before it is destroyed: windows that show its records close
  // with it.
  std::function<void(CryptDBDocument*)> document_closed;
};
DocumentWindowHooks& DocumentHooks();

#endif  // TULMORA_DOCUMENT_WINDOW_OPEN_DOCUMENTS_H
