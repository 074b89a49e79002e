/*
 * Builds the Add Record dialog and runs it. Open ties it to the active document and shows it
 * modally; Save, Save and Add Another, Clear and Cancel then end in AddRecord or HideDialog.
 * AddRecord reads the form's texts, hands them to AddRecordFromTexts and wipes them whatever the
 * result, and it empties the form only after a successful add. The remembered document is checked
 * with IsOpenDocument before each add, because it can close while the dialog is open. HideDialog
 * ends a modal run or hides a modeless one, so Empty works in either state.
 */
#include "dialogs/record/add_panel.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "dialogs/password/record_field_ctrl.h"
#include "appservices/window_fit.h"
#include "dialogs/record/record_dialog_layout.h"
#include "document/edit/record_dialog_changes.h"
#include "document/window/open_documents.h"
#include "storage/program_message.h"

// clang-format off
wxBEGIN_EVENT_TABLE(AddPanel, wxDialog)
  EVT_BUTTON(kAddClearButtonId, AddPanel::OnClear)
  EVT_BUTTON(kAddAnotherButtonId, AddPanel::OnSaveAndAddAnother)
  EVT_BUTTON(wxID_OK, AddPanel::OnSave)
  EVT_BUTTON(wxID_CANCEL, AddPanel::OnCancel)
wxEND_EVENT_TABLE()
// clang-format on

AddPanel::AddPanel(wxWindow* parent)
    : wxDialog(parent, kAddPanelId, "Add Record", wxDefaultPosition, wxDefaultSize,
               kRecordDialogStyle) {
  wxBoxSizer* outer = LayOutRecordDialog(this, form_);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  const int gap = FromDIP(kRecordButtonGapDIP);
  buttons->Add(new wxButton(this, kAddClearButtonId, "Clear"));
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxLEFT, gap);
  buttons->Add(new wxButton(this, kAddAnotherButtonId, "Save and Add Another"), 0, wxLEFT, gap);
  auto* save = new wxButton(this, wxID_OK, "Save");
  save->SetDefault();
  buttons->Add(save, 0, wxLEFT, gap);
  FinishRecordDialog(this, outer, buttons);
}

// Typed texts are cleared from the controls before the dialog goes away.
AddPanel::~AddPanel() { ClearRecordFields(form_); }

void AddPanel::Open() {
  CryptDBDocument* document = GetActiveDocument();
  document_ = document;
  if (document == nullptr) {
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return;
  }
  // The Display Records dialog is closed through the hook, when one is set, before this dialog
  // opens on the document.
  if (DocumentHooks().close_display_records) DocumentHooks().close_display_records(document);
  form_.SetLabels(document);
  form_.UpdateStrength();
  form_.Control(0)->SetFocus();
  Layout();
  Fit();
  CentreWindow(this, GetParent());
  ShowModal();
}

int AddPanel::AddRecord() {
  // The document remembered by Open may have closed since; it is forgotten so later adds report
  // the same message.
  if (document_ == nullptr || !IsOpenDocument(document_)) {
    document_ = nullptr;
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return 0;
  }
  RecordTexts texts = ReadRecordTexts(form_);
  const int added = AddRecordFromTexts(document_, texts);
  // The plaintext copies are wiped before the result is looked at, so a failed add wipes them too.
  WipeRecordTexts(texts);
  // On a refused or failed add the form keeps what was typed, so the user can correct it and try
  // again.
  if (added != 1) return 0;
  ClearRecordFields(form_);
  form_.Control(0)->SetFocus();
  return 1;
}

void AddPanel::Empty() {
  ClearRecordFields(form_);
  document_ = nullptr;
  HideDialog(wxID_CANCEL);
}

void AddPanel::HideDialog(int code) {
  if (IsModal()) {
    EndModal(code);
  } else if (IsShown()) {
    Hide();
  }
}

void AddPanel::OnSave(wxCommandEvent&) {
  // The dialog closes only when the add succeeded; Save and Add Another ignores the result and
  // stays open.
  if (AddRecord() == 1) HideDialog(wxID_OK);
}

void AddPanel::OnSaveAndAddAnother(wxCommandEvent&) { AddRecord(); }

void AddPanel::OnClear(wxCommandEvent&) { ClearRecordFields(form_); }

void AddPanel::OnCancel(wxCommandEvent&) { HideDialog(wxID_CANCEL); }
