// The CSV commands on the active document, as the main window's File menu
// and the Display Records dialog run them: ExportCsv, ImportCsv and
// CreateCsvTemplate take the active document (GetActiveDocument, which
// also makes its key the current key) and run the commands of
// csv_commands.h on it.
#ifndef TULMORA_OUTPUT_WINDOW_CSV_DOCUMENT_COMMANDS_H
#define TULMORA_OUTPUT_WINDOW_CSV_DOCUMENT_COMMANDS_H

#include "output/window/csv_commands.h"

class CryptDBDocument;
class wxWindow;

// What the CSV commands need of a document: its database, key, labels (read
// with its key), undo history, the shared display list, the data paths of
// every open document, its grid, and the folder the choosers start in.
void FillCsvDocumentAccess(CryptDBDocument* document, CsvDocumentAccess& access);

// The commands. The File menu's export empties the display list before it
// calls ExportCsv (every record is exported, in index order); the Display
// Records dialog calls it with the list of the records it shows.
void ExportCsv(wxWindow* parent);
void ImportCsv(wxWindow* parent);
void CreateCsvTemplate(wxWindow* parent);

#endif  // TULMORA_OUTPUT_WINDOW_CSV_DOCUMENT_COMMANDS_H
