/*
 * Builds the frame that the Add Record and Edit Record dialogs share: LayOutRecordDialog puts the
 * form inside a margin and returns the outer sizer. The caller adds its button row through
 * FinishRecordDialog, which must come last because it installs the sizer and hides the dialog.
 * ReadRecordTexts and WipeRecordTexts move the form's values out and zero them.
 */
#include "dialogs/record/record_dialog_layout.h"

#include <wx/dialog.h>
#include <wx/sizer.h>

#include "appservices/secret_text.h"
#include "appservices/window_fit.h"
#include "dialogs/record/record_form.h"

wxBoxSizer* LayOutRecordDialog(wxDialog* dialog, RecordForm& form) {
  dialog->SetIcons(wxIconBundle());
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* inner = new wxBoxSizer(wxVERTICAL);
  // Read-only flag 0: the form gets the Generate button and the strength meter.
  form.Create(dialog, inner, 0);
  outer->Add(inner, 1, wxEXPAND | wxALL, dialog->FromDIP(kRecordDialogMarginDIP));
  return outer;
}

void FinishRecordDialog(wxDialog* dialog, wxBoxSizer* outer, wxBoxSizer* buttons) {
  outer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM,
             dialog->FromDIP(kRecordDialogMarginDIP));
  dialog->SetEscapeId(wxID_CANCEL);
  dialog->SetSizer(outer);
  // The fit waits until the dialog is shown, since it stays hidden until first used.
  ArrangeWhenShown(dialog, dialog->GetParent(), kFitWhenShown | kCentreWhenShown);
  dialog->Hide();
}

RecordTexts ReadRecordTexts(const RecordForm& form) {
  RecordTexts texts;
  for (int i = 0; i < kRecordFormFields; ++i) {
    // Swapped in: an assignment would copy the text and free the copy
    // unwiped.
    wxString value = form.Value(i);
    texts[static_cast<size_t>(i)].swap(value);
  }
  return texts;
}

void WipeRecordTexts(RecordTexts& texts) {
  for (wxString& text : texts) WipeWxString(text);
}
