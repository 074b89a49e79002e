// Shared pieces of the database dialogs (create database, add user, unlock):
// the row of a file-name field with its "Browse..." button. (A dialog whose
// content changed takes the height it needs by FitWindowToContent,
// appservices/window_fit.h.)
#ifndef TULMORA_DIALOGS_DATABASE_FILE_ROW_H
#define TULMORA_DIALOGS_DATABASE_FILE_ROW_H

#include <wx/string.h>

class wxBoxSizer;
class wxButton;
class wxTextCtrl;
class wxWindow;

// A horizontal row: a new text field (child of parent, initial text, at
// least 260 DIP wide, proportion 1, centred vertically) and a "Browse..."
// button with button_id 6 DIP to its right. The controls are stored through
// field and button; the caller adds the row to its layout and handles the
// button.
wxBoxSizer* MakeFileRow(wxWindow* parent, wxTextCtrl** field, wxButton** button, int button_id,
                        const wxString& initial_text);


#endif  // TULMORA_DIALOGS_DATABASE_FILE_ROW_H
