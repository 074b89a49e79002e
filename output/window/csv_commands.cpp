/*
 * Runs the CSV export, import and template commands for one document described by a
 * CsvDocumentAccess. Every entry point first takes an ExchangeCommandScope and passes
 * MayStartExchangeCommand, so the file-wide running flag refuses a second exchange command while
 * one works. The Run* commands add the document hold, the file chooser and a cancel message, while
 * the *File variants take a path already chosen and return a result. Export and Import each build
 * a WindowExchangeHost and hand the work to the CSV library. An import that a close stopped, or
 * that was saved as the close asked, is reported through TellStoppedOperation, which keeps a
 * database note and queues its display behind that close.
 */
#include "output/window/csv_commands.h"

#include <wx/app.h>
#include <wx/aui/tabmdi.h>

#include <functional>
#include <string>

#include "appservices/command_hold.h"
#include "appservices/database_notes.h"
#include "appservices/main_window_services.h"

#include "output/csv/csv_export.h"
#include "output/window/csv_prompts.h"
#include "storage/program_message.h"

namespace {

// Set by every ExchangeCommandScope, but cleared only by the scope that found it false, so a
// refused nested scope leaves the running command's flag set.
bool running = false;

// Only the database, key and labels go into the source; the display list and the open database
// paths reach the export as separate arguments.
CsvExportSource SourceOf(const CsvDocumentAccess& document) {
  CsvExportSource source;
  source.db = document.db;
  source.key = document.key;
  source.labels = document.labels;
  return source;
}

// The empty line first separates the heading from earlier status output.
void Heading(ExchangeHost& host, const char* line) {
  host.StatusLine(UString());
  host.StatusLine(UString(line));
}

// Export steps from the heading on; the path comes from choose (empty:
// cancelled).
template <class Choose>
int Export(wxWindow* parent, const CsvDocumentAccess& document, Choose choose) {
  // The export gets default hooks, not document.hooks, so the document's grid and log hooks are
  // not passed to it.
  WindowExchangeHost host(parent, document.document, ImportDocumentHooks(), "The export");
  Heading(host, "Exporting database to CSV file...");
  const CsvExportSource source = SourceOf(document);
  gxDList<LEInt64> own_list;
  // Without a document list, a local empty list takes its place, so the prepared list is discarded
  // when Export returns; otherwise the document's own list is used and may be filled.
  gxDList<LEInt64>& list = document.display_list != nullptr ? *document.display_list : own_list;
  const int total = PrepareCsvExportList(source, list, host);
  // The chooser is asked only after the list is prepared, so a cancel returns -1 with that work
  // already done.
  const UString path = choose();
  if (path.IsEmpty()) {
    host.StatusLine(UString("Export canceled."));
    return -1;
  }
  return WriteCsvExport(path.c_str(), source, list, total, document.open_databases, host);
}

void TellStoppedImport(const CsvDocumentAccess& document, const UString& path,
                       const CsvImportResult& result) {
  TellStoppedOperation(document, [&](const UString& database, const char* closer) {
    return result.saved_at_stop ? ImportSavedAtStopText(path, database, result, closer)
                                : ImportStoppedText(path, database, result, closer);
  });
}

CsvImportResult Import(wxWindow* parent, const CsvDocumentAccess& document, const UString& path) {
  // Unlike the export, the import gets the document's hooks, so grid updates and the import log
  // entry go through the document.
  WindowExchangeHost host(parent, document.document, document.hooks, "The import");
  CsvImportTarget target;
  target.db = document.db;
  target.key = document.key;
  target.labels = document.labels;
  target.history = document.history;
  const CsvImportResult result = ImportCsvFile(path.c_str(), target, host);
  // Only a stopped import or one saved at the stop is reported here; an import that ran to its end
  // says nothing more.
  if (result.end == kCsvImportStopped || result.saved_at_stop) {
    TellStoppedImport(document, path, result);
  }
  return result;
}

}  // namespace

void TellStoppedOperation(const CsvDocumentAccess& document,
                          const std::function<UString(const UString&, const char*)>& make_text) {
  // A missing database, data file or name yields an empty string, and then nothing is kept or
  // shown.
  gxDatabase* data = document.db != nullptr ? document.db->DataFile() : nullptr;
  const std::string database =
      data != nullptr && data->DatabaseName() != nullptr ? data->DatabaseName() : "";
  if (database.empty()) return;
  const UString text =
      make_text(UString(database.c_str()), PendingCloseName(document.document));
  // The note is kept at once, so it survives even when the queued display below returns early at
  // program end.
  KeepDatabaseNote(database, text.c_str());
  // Queued behind the close that stopped the operation (it was asked
  // first). The status window gets the note after the close wrote its own
  // lines (a lock clears the window first).
  RunWhenFree(nullptr, nullptr, [database, text] {
    // The lambda captured database and text by value, because it runs after this function has
    // returned.
    MainWindowServices* window = MainWindow();
    wxWindow* frame = window != nullptr ? window->ParentFrame() : nullptr;
    // A frame that is gone, being deleted or scheduled for destruction means the program is
    // ending; the status window and notes dialog are then skipped.
    if (frame == nullptr || frame->IsBeingDeleted() ||
        (wxTheApp != nullptr && wxTheApp->IsScheduledForDestruction(frame))) {
      return;  // the program ends: said at the next unlock
    }
    StatusOut() << "NOTE: " << text << "\n";
    ShowDatabaseNotes(frame, database);
  });
}

// ok_ is true only when no command was running; running becomes true either way.
ExchangeCommandScope::ExchangeCommandScope() : ok_(!running) { running = true; }

ExchangeCommandScope::~ExchangeCommandScope() {
  if (ok_) running = false;
}

bool MayStartExchangeCommand(wxWindow* parent, const ExchangeCommandScope& scope,
                             const CsvDocumentAccess* document) {
  // The running check comes first, so a second command is refused before the document is looked
  // at.
  if (!scope.ok()) {
    ProgramMessage(parent, "An export or import is still running\n", " ", " ");
    return false;
  }
  // A document without a database or without a key counts as no open database.
  if (document == nullptr || document->db == nullptr || document->key == nullptr) {
    ProgramMessage(parent, "No database is currently open\n", " ", " ");
    return false;
  }
  return true;
}

bool CsvCommandRunning() { return running; }

UString StoppedOperationText(const char* operation, const char* done, const char* unit,
                             const UString& file, const UString& database, int undone,
                             bool undo_failed, const char* closer, const char* again) {
  // A null closer reads as empty and so falls to "because the database was closed".
  const std::string name = closer != nullptr ? closer : "";
  const char* by = name == "lock" || name == "auto-lock" ? "by the lock"
                   : name == "exit"                      ? "because the program was closed"
                                                         : "because the database was closed";
  UString text("The ");
  text << operation << " of " << file << " into " << database << " was stopped " << by;
  // With undone 0 and no failure the text says "before any row was imported"; undone 1 gives
  // "after 1 row was imported", undone 3 "after 3 rows were imported". A failed undo takes the
  // else branch even at 0.
  if (undone == 0 && !undo_failed) {
    text << " before any " << unit << " was " << done << ".\nThe database was not changed.";
  } else {
    text << " after " << undone << " " << unit << (undone == 1 ? " was " : "s were ") << done;
    if (!undo_failed) {
      text << ".\nThe " << operation << " was undone whole: the database holds none of its "
           << unit << "s and is as it was before the " << operation << ".";
    } else {
      text << ", and undoing the " << operation
           << " failed: the database may hold some of them.";
    }
  }
  // The again line always ends the text, after a line break.
  text << "\n" << again;
  return text;
}

UString ImportStoppedText(const UString& file, const UString& database,
                          const CsvImportResult& result, const char* closer) {
  return StoppedOperationText("import", "imported", "row", file, database, result.undone,
                              result.undo_failed, closer,
                              "Import the file again to add its records.");
}

UString ImportSavedAtStopText(const UString& file, const UString& database,
                              const CsvImportResult& result, const char* closer) {
  const std::string name = closer != nullptr ? closer : "";
  // The same closer mapping as StoppedOperationText, worded to follow "before".
  const char* by = name == "lock" || name == "auto-lock" ? "the lock"
                   : name == "exit"                      ? "the program's end"
                                                         : "the database's closing";
  UString text("The import of ");
  // added 1 gives "1 record was added"; the updated count takes no singular form.
  text << file << " into " << database << " was saved whole before " << by
       << " could stop it: " << result.added << (result.added == 1 ? " record was" : " records were")
       << " added and " << result.updated << " updated, and the database holds them.";
  return text;
}

void RunCsvExport(wxWindow* parent, const CsvDocumentAccess* document) {
  // The scope comes before the check, so a command started while this one runs sees the flag set.
  ExchangeCommandScope scope;
  if (!MayStartExchangeCommand(parent, scope, document)) return;
  // The hold is taken only after the checks pass and lasts until return, through the warning and
  // the chooser.
  CommandHold hold(document->document);
  if (!ConfirmPlainTextExport(parent)) {
    StatusOut() << "Export operation canceled" << "\n";
    return;
  }
  // The number of records written is not used by the menu command.
  Export(parent, *document, [&] { return ChooseCsvExportFile(parent, document->folder); });
}

int ExportCsvToFile(wxWindow* parent, const CsvDocumentAccess* document, const UString& path) {
  ExchangeCommandScope scope;
  if (!MayStartExchangeCommand(parent, scope, document)) return -1;
  // No hold and no warning here: the path is fixed, and the chooser lambda just returns it.
  return Export(parent, *document, [&] { return path; });
}

void RunCsvImport(wxWindow* parent, const CsvDocumentAccess* document) {
  ExchangeCommandScope scope;
  if (!MayStartExchangeCommand(parent, scope, document)) return;
  CommandHold hold(document->document);
  // The heading goes straight to StatusOut, since no host exists before the path is chosen.
  StatusOut() << "\n" << "Importing database from CSV file..." << "\n";
  const UString path = ChooseCsvImportFile(parent, document->folder);
  if (path.IsEmpty()) {
    StatusOut() << "Import canceled." << "\n";
    return;
  }
  // The result is dropped; a stopped import was already reported inside Import.
  Import(parent, *document, path);
}

CsvImportResult ImportCsvFromFile(wxWindow* parent, const CsvDocumentAccess* document,
                                  const UString& path) {
  ExchangeCommandScope scope;
  // A refused start returns a default-constructed result.
  if (!MayStartExchangeCommand(parent, scope, document)) return CsvImportResult();
  StatusOut() << "\n" << "Importing database from CSV file..." << "\n";
  return Import(parent, *document, path);
}

void RunCsvTemplate(wxWindow* parent, const CsvDocumentAccess* document) {
  ExchangeCommandScope scope;
  if (!MayStartExchangeCommand(parent, scope, document)) return;
  CommandHold hold(document->document);
  StatusOut() << "\n" << "Creating template CSV file..." << "\n";
  const UString path = ChooseCsvTemplateFile(parent, document->folder);
  if (path.IsEmpty()) {
    StatusOut() << "Create template canceled." << "\n";
    return;
  }
  // The host is built only once a path was chosen, so a cancel creates none.
  WindowExchangeHost host(parent, document->document, ImportDocumentHooks(), "The template");
  WriteCsvTemplate(path.c_str(), document->labels, document->open_databases, host);
}

int WriteCsvTemplateFile(wxWindow* parent, const CsvDocumentAccess* document,
                         const UString& path) {
  ExchangeCommandScope scope;
  if (!MayStartExchangeCommand(parent, scope, document)) return -1;
  StatusOut() << "\n" << "Creating template CSV file..." << "\n";
  WindowExchangeHost host(parent, document->document, ImportDocumentHooks(), "The template");
  return WriteCsvTemplate(path.c_str(), document->labels, document->open_databases, host);
}
