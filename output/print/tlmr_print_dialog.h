// The print options dialog: layout, records, fields, page and header and
// footer of one print run, shown over the settings the run starts from.
// It ends with wxID_CANCEL, wxID_PREVIEW or wxID_PRINT; ReadSettings then
// copies the choices back into a settings record.
#ifndef TULMORA_OUTPUT_PRINT_TLMR_PRINT_DIALOG_H
#define TULMORA_OUTPUT_PRINT_TLMR_PRINT_DIALOG_H

#include <wx/dialog.h>

#include "output/print/print_settings.h"

class wxCheckBox;
class wxChoice;
class wxRadioBox;
class wxSpinCtrl;
class wxStaticText;

// What the dialog shows of the document it prints.
struct PrintDialogContext {
  wxString labels[8];     // print label of fields 0..7
  int all_count = 0;      // grid rows with a title
  int search_count = 0;   // rows the search filter shows
  int selected_count = 0; // rows selected (or the cursor row)
  bool search_has_text = false;
};

class TLMRPrintDialog : public wxDialog {
 public:
  TLMRPrintDialog(wxWindow* parent, const PrintDialogContext& context,
                  const PrintSettings& settings);

  // Copies the dialog's choices into settings.
  void ReadSettings(PrintSettings& settings) const;
  // Shows the password warning, applies the margin preset, enables the
  // shading and the two print buttons by the rules, and refits the dialog.
  void UpdateControls();

  // Controls, for tests.
  wxRadioBox* LayoutBox() const { return layout_; }
  wxRadioBox* RecordsBox() const { return records_; }
  wxCheckBox* FieldBox(int i) const { return fields_[i]; }
  wxChoice* MarginChoice() const { return margin_choice_; }
  wxChoice* PaperChoice() const { return paper_; }
  wxSpinCtrl* MarginSpin(int i) const { return margins_[i]; }
  wxStaticText* PasswordWarning() const { return warning_; }
  wxCheckBox* ShadingBox() const { return options_[4]; }

 private:
  void OnButton(wxCommandEvent& event);
  void OnOptionChanged(wxCommandEvent& event);

  wxRadioBox* layout_ = nullptr;
  wxRadioBox* records_ = nullptr;
  wxCheckBox* fields_[8] = {};
  wxStaticText* warning_ = nullptr;
  wxChoice* paper_ = nullptr;
  wxRadioBox* orientation_ = nullptr;
  wxChoice* margin_choice_ = nullptr;
  wxSpinCtrl* margins_[4] = {};
  wxCheckBox* options_[5] = {};
};

#endif  // TULMORA_OUTPUT_PRINT_TLMR_PRINT_DIALOG_H
