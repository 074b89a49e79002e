/*
 * Shows a choice of three secret sources, a text field and a Browse button in one row, and reports
 * every change as the panel's own event. The choice index equals the kSecretFrom constants, which
 * ReadSource stores directly as the kind and uses to pick the field that gets the text. Changing
 * the choice updates the field's hint and shows Browse only for the file source. Any edit to the
 * field, including one made by Browse, leaves the panel as a text event, so the dialog that owns
 * it can rebuild its command.
 */
#include "cmdbuilder/secret_source_panel.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appservices/file_chooser.h"

SecretSourcePanel::SecretSourcePanel(wxWindow* parent, const wxString& what,
                                     const wxString& browseFolder)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      browseFolder_(browseFolder) {
  // The item order must match kSecretFromFile, kSecretFromAws and kSecretFromCommand, because the
  // selection index is used as the kind.
  const wxString items[] = {"From a file only you can read", "Piped from AWS Secrets Manager",
                            "Piped from another command"};
  choice_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, items);
  choice_->SetSelection(0);
  choice_->SetToolTip("Where the " + what + " comes from. It is never put on the command line.");
  text_ = new wxTextCtrl(this, wxID_ANY);
  // Width in device-independent pixels; -1 leaves the height to the control.
  text_->SetMinSize(wxSize(FromDIP(220), -1));
  browse_ = new wxButton(this, wxID_ANY, "Browse...");

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(choice_, 0, wxALIGN_CENTER_VERTICAL);
  // Only the text field stretches (proportion 1); the choice and the button keep their natural
  // width.
  row->Add(text_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  row->Add(browse_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  SetSizer(row);

  choice_->Bind(wxEVT_CHOICE, &SecretSourcePanel::OnSourceChoice, this);
  browse_->Bind(wxEVT_BUTTON, &SecretSourcePanel::OnBrowse, this);
  text_->Bind(wxEVT_TEXT, &SecretSourcePanel::OnTextChanged, this);
  // SetSelection raises no event, so the handler is called once by hand. This sets the hint and
  // Browse visibility for the first selection and sends the first choice event.
  wxCommandEvent first(wxEVT_CHOICE, choice_->GetId());
  OnSourceChoice(first);
}

void SecretSourcePanel::ReadSource(SecretSource& source) const {
  source.kind = choice_->GetSelection();
  // Converted to UTF-8 with nothing trimmed, so leading or trailing spaces reach the builder.
  const std::string text = text_->GetValue().utf8_string();
  // The other two fields are cleared, so a value typed under an earlier choice never leaks into
  // the SecretSource.
  source.filePath.clear();
  source.secretId.clear();
  source.command.clear();
  if (source.kind == kSecretFromFile) {
    source.filePath = text;
  } else if (source.kind == kSecretFromAws) {
    source.secretId = text;
  } else {
    source.command = text;
  }
}

void SecretSourcePanel::SendOwnEvent(wxEventType type) {
  // The event carries the panel's id and object, so the dialog's handlers see the panel instead of
  // its inner controls.
  wxCommandEvent own(type, GetId());
  own.SetEventObject(this);
  // Command events propagate upward, so the parent dialog receives this event as it would a change
  // in one of its own controls.
  GetEventHandler()->ProcessEvent(own);
}

void SecretSourcePanel::OnSourceChoice(wxCommandEvent&) {
  const int k = choice_->GetSelection();
  browse_->Show(k == kSecretFromFile);
  text_->SetHint(k == kSecretFromFile  ? "File that holds it on the first line"
                 : k == kSecretFromAws ? "Secret ID, such as tlmr/password"
                                       : "Command that prints it");
  // Layout is needed because showing or hiding Browse changes how the row's space is shared.
  Layout();
  // The choice's own event ends here; the panel's stands for it.
  SendOwnEvent(wxEVT_CHOICE);
}

void SecretSourcePanel::OnTextChanged(wxCommandEvent&) { SendOwnEvent(wxEVT_TEXT); }

void SecretSourcePanel::OnBrowse(wxCommandEvent&) {
  // The dialog opens in browseFolder_ and shows all files; wxFD_OPEN picks an existing file.
  FileChooser dialog(this, "File only you can read", browseFolder_, wxEmptyString, "All files|*",
                     wxFD_OPEN);
  // Cancelling leaves the field and the command as they were.
  if (dialog.ShowModal() != wxID_OK) return;
  // SetValue raises the text event, which rebuilds the command.
  text_->SetValue(dialog.GetPath());
}
