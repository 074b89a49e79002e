// What the main window needs of the open documents.
//
// The main window (above the document layer) runs the timers, the lock and
// the status bar over the documents that are open; the document layer (which
// knows the documents) implements this interface and registers it once with
// RegisterOpenDocuments. Until one is registered an empty implementation
// answers: no documents.
//
// A document is identified by its document window, the main window's MDI
// child; the same pointer identifies it to CommandHold (command_hold.h).
//
// Rules every implementation keeps:
//   - Nothing here installs a document's key as the current key or makes it
//     the current document. The once-a-second status refresh and the update-
//     UI handlers call these functions, and must never change which key a
//     long operation or a grid edit in progress uses.
//   - CloseAll and SealChangedDatabases are only called when no command holds
//     the documents they touch (the main window asks through RunWhenFree).
#ifndef TULMORA_APPSERVICES_OPEN_DOCUMENTS_H
#define TULMORA_APPSERVICES_OPEN_DOCUMENTS_H

#include <string>

class wxWindow;

// What the status bar and the title show of one document.
struct DocumentStatus {
  // True when the document's grid holds an open database; the other fields
  // are only meaningful then.
  bool has_database = false;
  // For the title: the last component of the stored database path, decoded,
  // or else the document window's title.
  std::string database_name;
  // Status field 1: the note the document was opened or created with.
  std::string open_note;
  // Status field 2: the records the grid shows, its rows holding any text
  // (a record with an empty title too; filtered rows count too).
  long filled_rows = 0;
  // Status field 3: the document holds a format v2 key.
  bool v2_key = false;
  // The database was opened read-only (a read-only medium or file, or
  // another program has it): status field 1 says so.
  bool read_only = false;
};

// Status field 1: the open note, after "Read-only: " for a read-only
// database.
std::string DatabaseStatusText(const DocumentStatus& status);

class OpenDocuments {
 public:
  virtual ~OpenDocuments();

  // Number of documents in the open-document list.
  virtual int Count() const = 0;
  // The document whose window is window when it is in the open-document
  // list, else null.
  virtual const void* Find(const wxWindow* window) const = 0;
  // Fills status for the document of window. False (status untouched) when
  // window is not an open document.
  virtual bool Describe(const wxWindow* window, DocumentStatus* status) const = 0;
  // True when window is an open document whose grid has a selected record
  // row.
  virtual bool HasSelectedRow(const wxWindow* window) const = 0;

  // Closes every open document window with force; each finishes its
  // database (pending MAC written, crash-safe registration ended, files and
  // lock file closed, key wiped) and leaves the list.
  virtual void CloseAll() = 0;
  // Seals every document whose database changed since its MAC was written.
  virtual void SealChangedDatabases() = 0;
  // Copies each document's details pane width into the settings.
  virtual void SaveDetailsPaneWidths() = 0;
  // Shows or hides the details pane of every document with a grid.
  virtual void ShowDetailsPanes(bool show) = 0;
  // Repaints every document's grid (after show passwords changed).
  virtual void RefreshGrids() = 0;
  // Ends the cell editor open in any document's grid: keep saves its text
  // as Enter saves it (which may say in a box why it is refused), otherwise
  // the text is dropped. The number of editors that were open; changed
  // (when given) gets the number of them whose text differed from their
  // cell's.
  virtual int EndCellEdits(bool keep, int* changed = nullptr) {
    (void)keep;
    if (changed != nullptr) *changed = 0;
    return 0;
  }
};

// Registers the implementation (not owned; null unregisters). The previous
// one is returned.
OpenDocuments* RegisterOpenDocuments(OpenDocuments* documents);
// The registered implementation, or an empty one; never null.
OpenDocuments& GetOpenDocuments();

#endif  // TULMORA_APPSERVICES_OPEN_DOCUMENTS_H
