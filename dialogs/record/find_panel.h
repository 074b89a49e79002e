// FindPanel: the Find Records dialog (command 30 Find). The user types a
// search text and picks the field to search; Find walks the whole database
// (SearchDocumentRecords, document/search/record_search.h), leaves the
// matching records in the shared display list and offers to show them in
// the Display Records dialog.
//
// The search text holds whole-field matches; with the wildcard "*" anywhere
// in it (every "*" is then removed) it finds the records whose field holds
// the text, ASCII letters compared without case. The password fields can be
// searched too.
//
// Built once, hidden, by the main window and reused; runs modally. The text
// of the last search stays for the next one, until the databases are locked
// (ForgetDocument).
#ifndef TULMORA_DIALOGS_RECORD_FIND_PANEL_H
#define TULMORA_DIALOGS_RECORD_FIND_PANEL_H

#include <wx/dialog.h>
#include <wx/string.h>

class CryptDBDocument;
class DisplayPanel;
class wxChoice;
class wxTextCtrl;

constexpr int kFindPanelId = 2841;
constexpr int kFindButtonId = 2842;
constexpr int kFindCloseId = 2843;
constexpr int kFindFieldChoiceId = 2844;
constexpr int kFindTextId = 2847;

// What a typed search text asks for.
struct FindRequest {
  // False when nothing is left to search for after trimming.
  bool ok = false;
  // The text searched for (UTF-8 as wxString): trimmed, wildcards removed.
  wxString text;
  // kSearchWholeField or kSearchSubstring (record_search.h).
  int mode = 0;
  // The text of status bar field 0 while the search runs.
  wxString status;
};
// The request of a typed text: white space trimmed at both ends; with the
// wildcard every occurrence of it removed and a substring search.
FindRequest MakeFindRequest(const wxString& typed, const wxString& wildcard = "*");

// The question after a search with count (> 0) matches.
wxString FoundQuestion(int count);

class FindPanel : public wxDialog {
 public:
  // display: the Display Records dialog the hits are shown in (may be null).
  FindPanel(wxWindow* parent, DisplayPanel* display);
  ~FindPanel() override;

  // Opens the dialog on the active document ("No database is currently
  // open\n" without one): hides Display Records, fills "In field" with the
  // document's labels, selects the search text, runs modally.
  void ShowCurrentDocument();
  // The search of the Find button and of Enter in the text.
  void Search();

  // The document closes (Lock, automatic lock, its tab): when the dialog
  // works on it (or on none) it is hidden and its search text emptied.
  void ForgetDocument(CryptDBDocument* document);

  wxTextCtrl* SearchText() const { return text_; }
  wxChoice* FieldChoice() const { return choice_; }
  CryptDBDocument* Document() const { return document_; }

 private:
  void OnFind(wxCommandEvent& event);
  void OnCloseButton(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void HideDialog();

  DisplayPanel* display_;
  wxTextCtrl* text_ = nullptr;
  wxChoice* choice_ = nullptr;
  CryptDBDocument* document_ = nullptr;
};

#endif  // TULMORA_DIALOGS_RECORD_FIND_PANEL_H
