// AddPanel: the Add Record dialog. Built once, hidden, under the main
// window and reused for every record of every open database; each opening
// is a modal run that ends when the dialog hides itself.
//
//   [record form]
//   Clear            Cancel  Save and Add Another  Save
//
// Save adds the record and closes the dialog; Save and Add Another adds it
// and leaves the dialog open with an empty form, the Title focused. A
// refused or failed add keeps the values as typed. Cancel, Escape and the
// close box hide the dialog and keep what was typed for the next opening;
// only Clear, a successful add, or the document closing (its tab, Lock,
// automatic lock) empties the form.
#ifndef TULMORA_DIALOGS_RECORD_ADD_PANEL_H
#define TULMORA_DIALOGS_RECORD_ADD_PANEL_H

#include <wx/dialog.h>

#include "dialogs/record/record_form.h"

class CryptDBDocument;

constexpr int kAddPanelId = 283;
constexpr int kAddAnotherButtonId = 284;
constexpr int kAddClearButtonId = 285;

class AddPanel : public wxDialog {
 public:
  explicit AddPanel(wxWindow* parent);
  ~AddPanel() override;

  // Opens the dialog modally for the active document; "No database is
  // currently open\n" when there is none.
  void Open();
  // Adds the form's record to the dialog's document; on success empties
  // the form and focuses the Title. 1 when added, else 0.
  int AddRecord();
  // Empties the form and forgets the document; a modal run ends.
  void Empty();

  RecordForm& Form() { return form_; }
  CryptDBDocument* Document() const { return document_; }

 private:
  void OnSave(wxCommandEvent& event);
  void OnSaveAndAddAnother(wxCommandEvent& event);
  void OnClear(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void HideDialog(int code);

  RecordForm form_;
  CryptDBDocument* document_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_RECORD_ADD_PANEL_H
