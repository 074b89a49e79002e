/*
 * Shows the modal prompts of the CSV commands and turns each answer into a plain value: a path, a
 * yes/no, or an answer index. The three file choosers share ChooseFile and differ only in message
 * and style flags. AskImportDuplicate builds a wxSingleChoiceDialog from kImportDuplicateChoices,
 * so the order of that array fixes the index each answer returns.
 */
#include "output/window/csv_prompts.h"

#include <wx/arrstr.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/msgdlg.h>

#include "storage/stored_text.h"
#include "appservices/file_chooser.h"
#include "appservices/window_fit.h"

const char* const kImportDuplicateChoices[4] = {
    "Update this entry", "Skip this entry", "Update all entries without prompting",
    "Quit this import"};

namespace {

// No default file name is offered. Cancel or closing the chooser yields an empty UString, which
// callers test with IsEmpty to mean the user cancelled.
UString ChooseFile(wxWindow* parent, const char* message, const wxString& folder, long style) {
  FileChooser dialog(parent, wxString::FromUTF8(message), folder, wxEmptyString, "*.csv", style);
  if (dialog.ShowModal() != wxID_OK) return UString();
  return UString(dialog.GetPath());
}

}  // namespace

int AskImportDuplicate(wxWindow* parent, const UString& title) {
  wxArrayString choices;
  for (const char* choice : kImportDuplicateChoices) choices.Add(wxString::FromUTF8(choice));
  // The title is stored text, so it is decoded with its explicit length into a wxString before the
  // fixed wording is joined to it.
  const wxString message = DecodeStoredText(title.c_str(), title.length()) +
                           " entry already exists.\nSelect your choice and click on OK";
  // The single-choice dialog of wxGetSingleChoiceIndex, with its list made
  // tall enough to show all four answers without scrolling.
  wxSingleChoiceDialog dialog(parent, message, "Importing Objects", choices, nullptr,
                              wxCHOICEDLG_STYLE);
  dialog.SetSelection(0);
  for (wxWindow* child : dialog.GetChildren()) {
    if (auto* list = dynamic_cast<wxListBox*>(child)) {
      // Example: a character height of 16 and FromDIP(12) of 12 at 100% scaling give rows of 28,
      // so four answers need 4 × 28 + 6 = 118 pixels.
      const int row = list->GetCharHeight() + dialog.FromDIP(12);
      list->SetMinSize(wxSize(list->GetBestSize().x, row * static_cast<int>(choices.size()) +
                                                         dialog.FromDIP(6)));
    }
  }
  // Reapplying the size hints after the list's minimum size grows lets the dialog enlarge to fit
  // it. Without this, the dialog keeps its construction size and the list scrolls.
  dialog.GetSizer()->SetSizeHints(&dialog);
  ArrangeWhenShown(&dialog, parent, kCentreWhenShown);
  // The selection is read only after OK. Cancel or the close box maps to -1.
  return dialog.ShowModal() == wxID_OK ? dialog.GetSelection() : -1;
}

bool ConfirmPlainTextExport(wxWindow* parent) {
  const wxString text =
      "Warning!!! You are about to write the encrypted database to a plain text file.\n"
      "Text files are not encrypted and can be easily read from many applications.\n\n"
      "Do you wish to continue the export to plain text operation?";
  // Only an explicit Yes continues. No or closing the box gives false.
  return wxMessageBox(text, "Program Warning", wxYES_NO | wxICON_QUESTION | wxCENTRE, parent) ==
         wxYES;
}

UString ChooseCsvExportFile(wxWindow* parent, const wxString& folder) {
  return ChooseFile(parent, "Export to file:", folder, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
}

UString ChooseCsvTemplateFile(wxWindow* parent, const wxString& folder) {
  return ChooseFile(parent, "Template file to create:", folder, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
}

UString ChooseCsvImportFile(wxWindow* parent, const wxString& folder) {
  return ChooseFile(parent, "Import from file:", folder, wxFD_OPEN);
}
