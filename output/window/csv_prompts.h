// The windows the CSV commands show before and while they work: the file
// choosers, the warning before writing plaintext, and the question about an
// imported title that already exists. Each returns what the user chose;
// nothing here touches a database.
#ifndef TULMORA_OUTPUT_WINDOW_CSV_PROMPTS_H
#define TULMORA_OUTPUT_WINDOW_CSV_PROMPTS_H

#include <wx/string.h>

#include "storage/ustring.h"

class wxWindow;

// The answers to a title that exists, in the order the question lists them
// (their index is what AskImportDuplicate returns).
extern const char* const kImportDuplicateChoices[4];

// The question: the message title + " entry already exists.\nSelect your
// choice and click on OK", caption "Importing Objects", the four answers
// with the first preselected, centred on the parent. The index of the
// answer, or -1 when the question was cancelled or closed.
int AskImportDuplicate(wxWindow* parent, const UString& title);

// "Program Warning", Yes and No, before the export writes every record in
// clear. True for Yes.
bool ConfirmPlainTextExport(wxWindow* parent);

// The file choosers of the export ("Export to file:"), the template
// ("Template file to create:"), both asking before replacing a file, and
// the import ("Import from file:"); wildcard "*.csv",
// starting in folder with no file name. The chosen path in UTF-8, or an
// empty text when the chooser was cancelled.
UString ChooseCsvExportFile(wxWindow* parent, const wxString& folder);
UString ChooseCsvTemplateFile(wxWindow* parent, const wxString& folder);
UString ChooseCsvImportFile(wxWindow* parent, const wxString& folder);

#endif  // TULMORA_OUTPUT_WINDOW_CSV_PROMPTS_H
