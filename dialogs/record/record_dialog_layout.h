// What the Add Record and Edit Record dialogs share: their frame style and
// sizes, the layout around the record form, and reading the form's texts.
#ifndef TULMORA_DIALOGS_RECORD_RECORD_DIALOG_LAYOUT_H
#define TULMORA_DIALOGS_RECORD_RECORD_DIALOG_LAYOUT_H

#include <wx/defs.h>
#include <wx/toplevel.h>

#include "document/edit/record_dialog_changes.h"

class RecordForm;
class wxBoxSizer;
class wxDialog;

constexpr long kRecordDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
constexpr int kRecordDialogMarginDIP = 12;
constexpr int kRecordButtonGapDIP = 6;

// Builds the form into dialog (an outer vertical sizer with the form, a
// 12 DIP margin around it); returns the outer sizer for the button row.
wxBoxSizer* LayOutRecordDialog(wxDialog* dialog, RecordForm& form);
// Adds the button row, sets the escape id, fits the dialog, makes that its
// minimum size and hides it.
void FinishRecordDialog(wxDialog* dialog, wxBoxSizer* outer, wxBoxSizer* buttons);

// The form's eight texts; WipeRecordTexts overwrites them.
RecordTexts ReadRecordTexts(const RecordForm& form);
void WipeRecordTexts(RecordTexts& texts);

#endif  // TULMORA_DIALOGS_RECORD_RECORD_DIALOG_LAYOUT_H
