// The toolkit's file and folder choosers, as the program shows them.
//
// GTK's chooser (the chooser widget inside its dialog) goes on working in
// the background while it lives: it lists the folder it shows (first a
// timer, then the folder read), it waits a moment after each change of the
// typed name, and it looks a folder or an accepted name up with file
// queries, each of which holds the chooser until its answer comes back.
// When the dialog is destroyed it destroys the chooser with it: the chooser
// then cancels its queries, but stops neither the listing nor the name's
// timer. A cancelled query still holds the chooser until its answer comes,
// so for that while the chooser lives on with its tree view, columns and
// selection already freed, and the listing or the timer works on them: GTK's
// warnings, and reads of freed memory. That happens whenever a chooser ends
// while a query runs (a name accepted and still being checked when the lock
// or Cancel ends the dialog, a folder still being opened, a chooser answered
// without being shown), and a loaded machine makes it likely.
//
// FileChooser and FolderChooser are the toolkit's dialogs with one change:
// as the dialog is destroyed, the chooser widget is first taken out of it,
// so it is not destroyed with the dialog. It goes when its last holder lets
// go of it: at once when nothing else holds it, else as its last query
// comes back; only then are its parts destroyed, and everything it still had
// to do with them is stopped in the same step. A dialog whose chooser widget
// cannot be found is destroyed as the toolkit destroys it.
#ifndef TULMORA_APPSERVICES_FILE_CHOOSER_H
#define TULMORA_APPSERVICES_FILE_CHOOSER_H

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

// A file chooser (wxFileDialog) whose toolkit chooser outlives the dialog
// only as long as something still holds it.
class FileChooser : public wxFileDialog {
 public:
  FileChooser(wxWindow* parent, const wxString& message, const wxString& folder = wxEmptyString,
              const wxString& file = wxEmptyString,
              const wxString& wildcard = wxFileSelectorDefaultWildcardStr,
              long style = wxFD_DEFAULT_STYLE);
};

// The same for a folder chooser (wxDirDialog).
class FolderChooser : public wxDirDialog {
 public:
  FolderChooser(wxWindow* parent, const wxString& message, const wxString& folder = wxEmptyString,
                long style = wxDD_DEFAULT_STYLE, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, const wxString& name = wxDirDialogNameStr);
};

#endif  // TULMORA_APPSERVICES_FILE_CHOOSER_H
