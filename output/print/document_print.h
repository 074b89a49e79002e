// Printing a document: the rows a print covers, the labels fields print
// under, the print job of the active document, and the print options flow
// that the main window's print commands and the Display Records dialog run.
#ifndef TULMORA_OUTPUT_PRINT_DOCUMENT_PRINT_H
#define TULMORA_OUTPUT_PRINT_DOCUMENT_PRINT_H

#include <wx/string.h>

#include <vector>

#include "output/print/print_job.h"
#include "output/print/print_settings.h"

class CryptDBDocument;
class wxWindow;

// The label field (0..7) prints under: the database's own label, else the
// default field name.
wxString PrintColumnLabel(CryptDBDocument* document, int field);

// The titles (column 0 texts) of the grid rows a records choice takes, in
// grid order; rows without a title never count. 0: every row; 1: every row
// shown by the search filter; 2: every selected row (whole or by its
// column-0 cell), else the grid cursor row.
std::vector<wxString> CollectPrintRowKeys(CryptDBDocument* document, int records);
int CountPrintRows(CryptDBDocument* document, int records);

// The data file path of the document, as it holds it.
wxString DocumentDatabasePath(CryptDBDocument* document);

// Fills job for the document (whose key must be current) with the settings;
// the number of rows.
int BuildPrintJob(CryptDBDocument* document, PrintJob& job, const PrintSettings& settings);

// The settings a print of the document starts from: the defaults, then its
// line of print_settings.txt, else its settings record's print options.
PrintSettings StartingPrintSettings(CryptDBDocument* document);

// Print... and Page Setup...: the print options dialog over parent for the
// active document; Preview or Print saves the settings, then previews or
// prints. Nothing without an active document.
void RunPrintOptions(wxWindow* parent);

// Print Preview: the active document's saved settings previewed at once
// (selected prints all records; search results print all records while the
// search box is empty). Nothing is saved.
void RunQuickPreview(wxWindow* parent);

// Builds the job of the document with the settings and previews or prints
// it (RunPrintJob), the command holding the document meanwhile. For a
// preview the events run while the job is built and laid out (every 25 ms):
// a lock or close asked then ends the work, and nothing is shown; a second
// print command meanwhile does nothing.
void BuildAndRunPrintJob(wxWindow* parent, CryptDBDocument* document,
                         const PrintSettings& settings, bool preview);

// Printer Setup...: the printer dialog over the active document's print
// data; OK keeps what was chosen there.
void RunPrinterSetup(wxWindow* parent);

#endif  // TULMORA_OUTPUT_PRINT_DOCUMENT_PRINT_H
