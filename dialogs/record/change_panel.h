// ChangePanel: the Edit Record dialog. Built once, hidden, under the main
// window and reused; each opening is a modal run on one stored record that
// ends when the dialog hides itself.
//
//   [record form]
//   Revert                          Cancel  Save
//
// The dialog keeps two copies of the record: the loaded record (as it was
// read, with its address; Revert and the update start from it) and the
// edited record, into which Save seals the form's texts. Save refuses an
// empty title and a record without changes (the texts are compared, never
// the sealed cells) and keeps the dialog open; otherwise it saves the change
// (or reports why not) and closes with the form emptied. Cancel, Escape and
// the close box close with the form emptied; so does the document closing
// (its tab, Lock, automatic lock).
#ifndef TULMORA_DIALOGS_RECORD_CHANGE_PANEL_H
#define TULMORA_DIALOGS_RECORD_CHANGE_PANEL_H

#include <memory>

#include <wx/dialog.h>

#include "dialogs/record/record_form.h"
#include "securedb/format/db_string.h"
#include "storage/info_hog.h"

class CryptDBDocument;

constexpr int kChangePanelId = 2110;
constexpr int kChangeSaveButtonId = 2111;
constexpr int kChangeRevertButtonId = 2112;

class ChangePanel : public wxDialog {
 public:
  explicit ChangePanel(wxWindow* parent);
  ~ChangePanel() override;

  // Loads a stored record: empties the form, copies the record into the
  // edited and the loaded record and shows its texts (current key).
  void SetRecord(const InfoHog<DBString>& record);
  // Opens the dialog modally on the loaded record for document (the active
  // document when null); "No database is currently open\n" without one.
  void ShowCurrentRecord(CryptDBDocument* document = nullptr);
  // Seals the form's texts into the edited record with the document's key.
  void ReadFields();
  // Saves the edited record over the loaded one; a refused or failed update
  // shows the loaded values again. False when the database files were
  // replaced or cut short by another program: nothing was saved, the form
  // keeps its text and the dialog should stay open (the loaded record is
  // the one now stored under its title, or none).
  bool UpdateRecord();
  // Empties the form, drops both records and forgets the document; a modal
  // run ends.
  void Empty();

  RecordForm& Form() { return form_; }
  CryptDBDocument* Document() const { return document_; }
  const InfoHog<DBString>* EditedRecord() const { return edited_.get(); }
  const InfoHog<DBString>* LoadedRecord() const { return loaded_.get(); }

 private:
  void OnSave(wxCommandEvent& event);
  void OnRevert(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  // Empties the form and hides the dialog, ending a modal run.
  void Finish(int code);

  RecordForm form_;
  std::unique_ptr<InfoHog<DBString>> edited_;
  std::unique_ptr<InfoHog<DBString>> loaded_;
  CryptDBDocument* document_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_RECORD_CHANGE_PANEL_H
