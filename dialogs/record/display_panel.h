// DisplayPanel: the Display Records dialog (command 29, and the hits of the
// Find Records dialog). A read-only record form walks its document's display
// list (CryptDBDocument::display_list) one record at a time with Prior and
// Next, wrapping from the last record to the first and back, and acts on
// the shown record: Edit... (the Edit Record dialog on top of this one),
// Delete, Export... (the records of the list, as CSV), Print... and Close.
//
// Built once, hidden, by the main window and reused; runs modally. While it
// shows records its shown mark is set and it remembers their document;
// every way of hiding it clears both and empties the form, so no plaintext
// stays in the hidden dialog: Close, Escape, the close box, Print..., a
// record change in the grid (close_display_records) and the closing of its
// document, by its tab, Lock or the automatic lock (document_closed).
//
// Export... and Print... run the main window's CSV export and print options
// through DisplayPanelHooks, which the application sets (this layer is below
// printing and data exchange); the dialog first makes its document the
// active one, since both work on the active document.
#ifndef TULMORA_DIALOGS_RECORD_DISPLAY_PANEL_H
#define TULMORA_DIALOGS_RECORD_DISPLAY_PANEL_H

#include <functional>

#include <wx/dialog.h>

#include "dialogs/record/record_form.h"
#include "securedb/format/db_string.h"
#include "storage/info_hog.h"

class CryptDBDocument;
struct RecordAddressList;
class wxButton;

constexpr int kDisplayPanelId = 2831;
constexpr int kDisplayNextId = 2832;
constexpr int kDisplayPriorId = 2833;
constexpr int kDisplayEditId = 2834;
constexpr int kDisplayDeleteId = 2835;
constexpr int kDisplayCloseId = 2836;
constexpr int kDisplayPrintId = 2837;
constexpr int kDisplayExportId = 2838;

// What Export... and Print... run; set by the application. Each gets the
// dialog as the parent of its windows; the dialog's document is the active
// document when they run.
struct DisplayPanelHooks {
  std::function<void(wxWindow* parent)> export_csv;
  std::function<void(wxWindow* parent)> print;
};
DisplayPanelHooks& TheDisplayPanelHooks();

class DisplayPanel : public wxDialog {
 public:
  explicit DisplayPanel(wxWindow* parent);
  ~DisplayPanel() override;

  // Empties the form and shows the record's fields (opened with the current
  // key); writes the record's address into the list entry at the current
  // position.
  void ShowRecord(const InfoHog<DBString>& record);
  // Opens the dialog on the active document ("No database is currently
  // open\n" without one): title "Displaying " + the database's check text,
  // the document's labels, then modally. The caller has shown the first
  // record.
  void ShowCurrentDocument();
  // The display list is filled: makes its first entry current, shows that
  // record and opens the dialog on document (made the active one first).
  void ShowFirst(CryptDBDocument* document);
  // Looks the shown record up again by the form's title; 1 when found and
  // read (its address goes into the current entry), else 0.
  int FindShownRecord(InfoHog<DBString>& record);

  // Hides the dialog, clears the shown mark and the document and empties
  // the form.
  void CloseDialog();
  // The closing of a document, or a change of its records in the grid:
  // closes the dialog when it shows that document or none.
  void CloseFor(CryptDBDocument* document);
  // A record of document was saved in the Edit Record dialog: shown here
  // when the dialog shows that document.
  void RecordSaved(CryptDBDocument* document, const InfoHog<DBString>& record);

  bool IsShownMark() const { return shown_ != 0; }
  CryptDBDocument* Document() const { return document_; }
  RecordForm& Form() { return form_; }

  // Handlers (public for the window tests, which press the buttons).
  void OnPrior(wxCommandEvent& event);
  void OnNext(wxCommandEvent& event);
  void OnEdit(wxCommandEvent& event);
  void OnDelete(wxCommandEvent& event);
  void OnExport(wxCommandEvent& event);
  void OnPrint(wxCommandEvent& event);
  void OnClose(wxCommandEvent& event);

 private:
  // The main window's command whose rules a button of the dialog follows.
  static int ButtonCommand(int button);
  // Whether the button's action may run now (command_gate.h); the status
  // bar says why not.
  bool MayRun(int button);
  void OnCloseWindow(wxCloseEvent& event);
  // The common guard: the document is still open; else "The child frame has
  // been closed\n" and the dialog closes.
  bool HasDocument();
  // Prior and Next: moves by step (+1 or -1), wrapping, and shows the record
  // there.
  void Move(int step);
  // Reads the record at the current entry; 1 when read.
  int ReadCurrentEntry(InfoHog<DBString>& record);
  // Makes the dialog's document the active one; false when it cannot be.
  bool ActivateDocument();
  // The list of the dialog's document while it is open, else null.
  RecordAddressList* List() const;

  RecordForm form_;
  int shown_ = 0;
  CryptDBDocument* document_ = nullptr;
};

#endif  // TULMORA_DIALOGS_RECORD_DISPLAY_PANEL_H
