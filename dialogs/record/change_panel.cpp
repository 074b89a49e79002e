/*
 * Builds and runs the Edit Record dialog over one stored record. SetRecord fills the form and
 * makes two copies of the record, loaded_ (the one read) and edited_ (into which the form's texts
 * are sealed); ShowCurrentRecord then ties the dialog to a document, starts tracking the password
 * fields and runs it modally. OnSave checks the title, the field lengths and whether anything
 * changed, then calls UpdateRecord, which may reload the form, re-find the record or drop both
 * copies. Finish ends a run keeping the copies; Empty also drops them and the document.
 */
#include "dialogs/record/change_panel.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "appservices/secret_text.h"
#include "appservices/window_fit.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/record_dialog_layout.h"
#include "document/edit/record_dialog_changes.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "storage/program_message.h"

// clang-format off
wxBEGIN_EVENT_TABLE(ChangePanel, wxDialog)
  EVT_BUTTON(kChangeRevertButtonId, ChangePanel::OnRevert)
  EVT_BUTTON(kChangeSaveButtonId, ChangePanel::OnSave)
  EVT_BUTTON(wxID_CANCEL, ChangePanel::OnCancel)
  EVT_CLOSE(ChangePanel::OnCloseWindow)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Shows text with ProgramMessage and no parent window.
void Message(const char* text) { ProgramMessage(nullptr, text, " ", " "); }

// The copy belongs to no database and has the record's field count; null when CopyFrom fails, so
// callers can keep the copy they already hold.
std::unique_ptr<InfoHog<DBString>> CopyRecord(const InfoHog<DBString>& record) {
  auto copy = std::make_unique<InfoHog<DBString>>(nullptr, record.FieldCount());
  if (!copy->CopyFrom(record, 1)) return nullptr;
  return copy;
}

}  // namespace

ChangePanel::ChangePanel(wxWindow* parent)
    : wxDialog(parent, kChangePanelId, "Edit Record", wxDefaultPosition, wxDefaultSize,
               kRecordDialogStyle) {
  wxBoxSizer* outer = LayOutRecordDialog(this, form_);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  const int gap = FromDIP(kRecordButtonGapDIP);
  auto* revert = new wxButton(this, kChangeRevertButtonId, "Revert");
  revert->SetToolTip("Put back the values the record had");
  buttons->Add(revert);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxLEFT, gap);
  auto* save = new wxButton(this, kChangeSaveButtonId, "Save");
  save->SetDefault();
  buttons->Add(save, 0, wxLEFT, gap);
  FinishRecordDialog(this, outer, buttons);
}

ChangePanel::~ChangePanel() {
  ClearRecordFields(form_);
  form_.StopTracking();
}

void ChangePanel::SetRecord(const InfoHog<DBString>& record) {
  ClearRecordFields(form_);
  form_.ShowRecordFields(record);
  // The record may be the loaded record itself (Revert): it is copied before
  // either copy is replaced.
  std::unique_ptr<InfoHog<DBString>> edited = CopyRecord(record);
  std::unique_ptr<InfoHog<DBString>> loaded = CopyRecord(record);
  // Each member is replaced only by a successful copy; a failed copy leaves the previous record in
  // place.
  if (edited) edited_ = std::move(edited);
  if (loaded) loaded_ = std::move(loaded);
}

void ChangePanel::ShowCurrentRecord(CryptDBDocument* document) {
  // A null or closed document falls back to the active one.
  if (document == nullptr || !IsOpenDocument(document)) document = GetActiveDocument();
  document_ = document;
  if (document == nullptr) {
    Message("No database is currently open\n");
    return;
  }
  form_.SetLabels(document);
  // Fields 2 and 3 seed the tracking; the local copies are wiped right after, so no extra
  // plaintext is left behind.
  wxString password = form_.Value(2);
  wxString previous = form_.Value(3);
  form_.StartTracking(password, previous);
  WipeWxString(password);
  WipeWxString(previous);
  form_.UpdateStrength();
  form_.Control(0)->SetFocus();
  Layout();
  Fit();
  CentreWindow(this, GetParent());
  ShowModal();
}

void ChangePanel::ReadFields() {
  if (!edited_) return;
  // The document's key is installed first, because sealing uses the current key.
  if (document_ != nullptr) document_->InstallKey();
  RecordTexts texts = ReadRecordTexts(form_);
  SealRecordTexts(*edited_, texts);
  WipeRecordTexts(texts);
}

bool ChangePanel::UpdateRecord() {
  // Without both records there is nothing to update; true lets OnSave close the dialog.
  if (!edited_ || !loaded_) return true;
  const wxString title = form_.Value(0);
  const RecordUpdate result = UpdateRecordFromDialog(document_, *edited_, *loaded_, title);
  if (result == RecordUpdate::kTitleTaken || result == RecordUpdate::kFailed) {
    // The form shows the stored values again.
    SetRecord(*loaded_);
  }
  // Every result except kFilesChanged counts as finished, so OnSave closes the dialog.
  if (result != RecordUpdate::kFilesChanged) return true;
  // The database files were replaced or cut short: the form keeps what was
  // typed, and the record is looked up again in the database as it is now
  // (a reload put it elsewhere), so that a later Save changes that one.
  std::unique_ptr<InfoHog<DBString>> stored =
      document_ != nullptr && IsOpenDocument(document_) ? FindStoredRecord(document_, *loaded_)
                                                          : nullptr;
  // With both records dropped, the next Save meets the guard in OnSave and only closes the dialog.
  if (!stored) {
    edited_.reset();
    loaded_.reset();
    Message("The record is not in the database as it is now. What you typed stays in this "
            "dialog until you close it: copy what you need, or add it with Add Record.\n");
    return false;
  }
  // If the copy fails, edited_ keeps its previous content while loaded_ still takes the record
  // found again.
  std::unique_ptr<InfoHog<DBString>> edited = CopyRecord(*stored);
  if (edited) edited_ = std::move(edited);
  loaded_ = std::move(stored);
  return false;
}

// Unlike Finish, Empty also drops both records and forgets the document, so nothing of the record
// is left in the dialog.
void ChangePanel::Empty() {
  ClearRecordFields(form_);
  form_.StopTracking();
  edited_.reset();
  loaded_.reset();
  document_ = nullptr;
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else if (IsShown()) {
    Hide();
  }
}

void ChangePanel::Finish(int code) {
  ClearRecordFields(form_);
  form_.StopTracking();
  if (IsModal()) {
    EndModal(code);
  } else if (IsShown()) {
    Hide();
  }
}

void ChangePanel::OnSave(wxCommandEvent&) {
  // With a closed document or no records there is nothing to save; the dialog just closes.
  if (document_ == nullptr || !IsOpenDocument(document_) || !edited_ || !loaded_) {
    Finish(wxID_CANCEL);
    return;
  }
  wxString title = form_.Value(0);
  // Only a trimmed copy is tested; a title of spaces alone counts as empty, and the form's text
  // itself is not changed.
  title.Trim(true).Trim(false);
  if (title.empty()) {
    // As in Add Record; the dialog stays open to correct it.
    Message("You must enter a valid name for this entry\n");
    return;
  }
  // The key is installed before the texts are read and sealed, since sealing works with the
  // current key.
  document_->InstallKey();
  RecordTexts texts = ReadRecordTexts(form_);
  // A text its field cannot hold whole is refused; the dialog stays open
  // to shorten it.
  if (!RecordTextsFit(document_, texts)) {
    WipeRecordTexts(texts);
    return;
  }
  // The texts are sealed before the comparison, so edited_ holds them even when the save stops as
  // unchanged.
  SealRecordTexts(*edited_, texts);
  const bool unchanged = RecordHoldsTexts(*loaded_, texts);
  // The plaintext copies are wiped on this path as on the two early returns above.
  WipeRecordTexts(texts);
  if (unchanged) {
    Message("There are no changes to commit\n");
    return;
  }
  // A false result (files replaced) keeps the dialog open with the typed texts.
  if (UpdateRecord()) Finish(wxID_OK);
}

void ChangePanel::OnRevert(wxCommandEvent&) {
  if (!loaded_) return;
  // The key is installed only while the document is open; SetRecord shows the fields with whatever
  // key is current.
  if (document_ != nullptr && IsOpenDocument(document_)) document_->InstallKey();
  SetRecord(*loaded_);
}

void ChangePanel::OnCancel(wxCommandEvent&) { Finish(wxID_CANCEL); }

// The close box takes the same path as Cancel and Escape.
void ChangePanel::OnCloseWindow(wxCloseEvent&) { Finish(wxID_CANCEL); }
