// The CSV commands as the File menu and the Display Records dialog start
// them: Export To CSV File, Import CSV File and Create CSV Template, each
// from its first question to its last status line.
//
// The commands take what they need of the active document as a
// CsvDocumentAccess, which the caller fills from the document it found
// (null when no document is open). Each holds the document (CommandHold)
// from its first question until it returns.
#ifndef TULMORA_OUTPUT_WINDOW_CSV_COMMANDS_H
#define TULMORA_OUTPUT_WINDOW_CSV_COMMANDS_H

#include <functional>
#include <vector>

#include <wx/string.h>

#include "output/csv/csv_import.h"
#include "output/csv/csv_row.h"
#include "output/window/window_exchange_host.h"
#include "securedb/undo/undo_history.h"
#include "storage/gx_dlist.h"
#include "storage/gx_object_database.h"
#include "storage/le_int.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

struct CsvDocumentAccess {
  const void* document = nullptr;      // the document window (held)
  gxObjectDatabase* db = nullptr;      // its open database
  const SecureBuffer* key = nullptr;   // its key
  CsvLabels labels;                    // its field labels
  UndoHistory* history = nullptr;      // its undo history
  // The document's list of record addresses (the Display Records dialog's
  // and the search's): the export writes the records it holds, or fills it
  // from the title index when it is empty.
  gxDList<LEInt64>* display_list = nullptr;
  // The data file path of every open document (read-only ones included):
  // none of their files is written over.
  std::vector<UString> open_databases;
  ImportDocumentHooks hooks;
  // The folder the file choosers start in (the DocumentDirectory setting).
  wxString folder;
};

// The export: the warning, "Exporting database to CSV file...", the export
// list, the file chooser, then the export itself. Without a document
// "No database is currently open\n".
void RunCsvExport(wxWindow* parent, const CsvDocumentAccess* document);
// The import: "Importing database from CSV file...", the file chooser, then
// the import.
void RunCsvImport(wxWindow* parent, const CsvDocumentAccess* document);
// The template: "Creating template CSV file...", the file chooser, then the
// template of the document's labels.
void RunCsvTemplate(wxWindow* parent, const CsvDocumentAccess* document);

// The same commands once the file is chosen (the warning of the export
// answered Yes). The export returns the records written (-1 when nothing
// was written), the template 0 or -1.
int ExportCsvToFile(wxWindow* parent, const CsvDocumentAccess* document, const UString& path);
CsvImportResult ImportCsvFromFile(wxWindow* parent, const CsvDocumentAccess* document,
                                  const UString& path);
int WriteCsvTemplateFile(wxWindow* parent, const CsvDocumentAccess* document, const UString& path);

// One data exchange command (the CSV commands, backup and merge) runs at a
// time: each lets events run while it works, and a second one started
// meanwhile is refused. A command takes an ExchangeCommandScope for its
// whole run and asks MayStartExchangeCommand before it does anything.
class ExchangeCommandScope {
 public:
  ExchangeCommandScope();
  ~ExchangeCommandScope();
  ExchangeCommandScope(const ExchangeCommandScope&) = delete;
  ExchangeCommandScope& operator=(const ExchangeCommandScope&) = delete;
  // False when another command was already running.
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// True when the command may go on: no other command runs (else "An export
// or import is still running\n") and a database is open (else "No database
// is currently open\n"), each said in a message box.
bool MayStartExchangeCommand(wxWindow* parent, const ExchangeCommandScope& scope,
                             const CsvDocumentAccess* document);

// True while a data exchange command runs.
bool CsvCommandRunning();

// The message of an import that a close stopped (result.end
// kCsvImportStopped; the import was undone whole): the import file, the
// database, how many rows had been imported and what stopped it (closer:
// the name of the close that waited, PendingCloseName: "lock" and
// "auto-lock" the lock, "exit" the program's end, else the database's
// window closing). The import command keeps it as a note of the database
// (appservices/database_notes.h) and shows it once the close has run while
// the program stays open; otherwise it is shown at the next unlock of the
// database.
UString ImportStoppedText(const UString& file, const UString& database,
                          const CsvImportResult& result, const char* closer);

// What the user is told of an import that a lock or a close asked to stop
// once its save was committing (saved_at_stop): it was saved whole, with
// its counts; kept and shown as the stopped import's text is.
UString ImportSavedAtStopText(const UString& file, const UString& database,
                              const CsvImportResult& result, const char* closer);

// The message of an operation on file into database that a close stopped
// and undid, as ImportStoppedText words it: operation ("import") and what
// it did to each unit ("imported", "row"), how many units it had done
// (undone), whether undoing failed, the closer as there, and the line that
// says how to do it again.
UString StoppedOperationText(const char* operation, const char* done, const char* unit,
                             const UString& file, const UString& database, int undone,
                             bool undo_failed, const char* closer, const char* again);

// Tells the user of an operation on the document that a close stopped and
// undid (make_text gets the database's data file path and the name of the
// close that waited, PendingCloseName): kept as a note of the database and
// shown once the close has run while the program stays open, otherwise at
// the next unlock of the database. Called while the operation still holds
// the document.
void TellStoppedOperation(const CsvDocumentAccess& document,
                          const std::function<UString(const UString&, const char*)>& make_text);

#endif  // TULMORA_OUTPUT_WINDOW_CSV_COMMANDS_H
