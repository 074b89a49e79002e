/*
 * Builds a two-column print options dialog from a PrintDialogContext and the PrintSettings a run
 * starts from. The left column holds the layout, the record set and eight field checkboxes with a
 * password warning; the right column holds paper, orientation, margins and the header and footer
 * options. Every checkbox, choice or radio box change runs UpdateControls, which applies a margin
 * preset to the spins, enables controls by the rules and refits the window. Preview and Print end
 * the modal loop with their own ids. ReadSettings then maps the selections back, turning indices
 * into ids and checkbox states into 0 or 1.
 */
#include "output/print/tlmr_print_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

#include "appservices/icons/icon_bundles.h"
#include "appservices/window_fit.h"
#include "appservices/theme.h"

namespace {

// Paper items of the dialog and their ids.
const wxString kPaperNames[] = {"Letter", "Legal", "A4", "A3", "Tabloid"};
// Parallel to kPaperNames by index: choice item i stands for kPaperIds[i], both when selecting in
// the constructor and when reading back in ReadSettings.
const int kPaperIds[] = {kPaperLetter, kPaperLegal, kPaperA4, kPaperA3, kPaperTabloid};

// Margin presets: Normal, Narrow, Wide, then Custom.
const int kMarginPresets[] = {13, 6, 25};
constexpr int kCustomMargins = 3;

}  // namespace

TLMRPrintDialog::TLMRPrintDialog(wxWindow* parent, const PrintDialogContext& context,
                                 const PrintSettings& s)
    : wxDialog(parent, wxID_ANY, "Print", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetIcons(GetAppIconBundle());
  // Spacing in DIPs scales with display density. For example, gap is 9 px at 150%, and half is
  // then the integer 4.
  const int gap = FromDIP(6);
  const int half = gap / 2;
  const int border = FromDIP(12);

  // Left column: layout, records, fields.
  auto* left = new wxBoxSizer(wxVERTICAL);
  const wxString layouts[] = {"Cards: one block per record, every field in full",
                              "Table: one row per record"};
  layout_ = new wxRadioBox(this, wxID_ANY, "Layout", wxDefaultPosition, wxDefaultSize, 2, layouts,
                           1, wxRA_SPECIFY_COLS);
  // Any layout value other than table shows as Cards.
  layout_->SetSelection(s.layout == kPrintLayoutTable ? 1 : 0);
  left->Add(layout_, 0, wxEXPAND | wxBOTTOM, gap);

  const wxString records[] = {wxString::Format("All records (%d)", context.all_count),
                              wxString::Format("Search results (%d)", context.search_count),
                              wxString::Format("Selected records (%d)", context.selected_count)};
  records_ = new wxRadioBox(this, wxID_ANY, "Records", wxDefaultPosition, wxDefaultSize, 3,
                            records, 1, wxRA_SPECIFY_COLS);
  // The search item is disabled without search text, and the selected item is disabled when
  // nothing is selected.
  records_->Enable(1, context.search_has_text);
  records_->Enable(2, context.selected_count > 0);
  // The saved choice falls back to All records when its item is disabled or out of the range 0..2,
  // so the selection never lands on a disabled item. For example, a saved 2 with selected_count 0
  // shows All records.
  int chosen = s.records;
  if (chosen == kPrintSearchResults && !context.search_has_text) chosen = kPrintAllRecords;
  if (chosen == kPrintSelectedRecords && context.selected_count <= 0) chosen = kPrintAllRecords;
  if (chosen < 0 || chosen > 2) chosen = kPrintAllRecords;
  records_->SetSelection(chosen);
  left->Add(records_, 0, wxEXPAND | wxBOTTOM, gap);

  auto* fields_box = new wxStaticBoxSizer(wxVERTICAL, this, "Fields");
  auto* grid = new wxFlexGridSizer(2, half, gap);
  // The checkboxes are children of the static box, as wxStaticBoxSizer expects. Index i matches
  // context.labels[i] and settings.fields[i].
  for (int i = 0; i < 8; ++i) {
    fields_[i] = new wxCheckBox(fields_box->GetStaticBox(), wxID_ANY, context.labels[i]);
    fields_[i]->SetValue(s.fields[i] != 0);
    grid->Add(fields_[i]);
  }
  fields_box->Add(grid, 0, wxEXPAND | wxALL, half);
  warning_ = new wxStaticText(fields_box->GetStaticBox(), wxID_ANY,
                              "The passwords will be printed in clear text. Anyone who sees "
                              "the paper can read them.");
  warning_->SetForegroundColour(WarningTextColour());
  // Wrapping at 330 DIP keeps the long warning from widening the left column.
  warning_->Wrap(FromDIP(330));
  fields_box->Add(warning_, 0, wxEXPAND | wxALL, half);
  left->Add(fields_box, 0, wxEXPAND);

  // Right column: page, header and footer.
  auto* right = new wxBoxSizer(wxVERTICAL);
  auto* page_box = new wxStaticBoxSizer(wxVERTICAL, this, "Page");
  wxWindow* page_parent = page_box->GetStaticBox();
  auto* paper_row = new wxFlexGridSizer(2, gap, gap);
  paper_row->Add(new wxStaticText(page_parent, wxID_ANY, "Paper"), 0, wxALIGN_CENTER_VERTICAL);
  paper_ = new wxChoice(page_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 5, kPaperNames);
  // Letter stays selected when s.paper matches none of the five ids.
  paper_->SetSelection(0);
  for (int i = 0; i < 5; ++i) {
    if (kPaperIds[i] == s.paper) paper_->SetSelection(i);
  }
  paper_row->Add(paper_);
  page_box->Add(paper_row, 0, wxEXPAND | wxALL, half);

  const wxString orientations[] = {"Portrait", "Landscape"};
  orientation_ = new wxRadioBox(page_parent, wxID_ANY, "Orientation", wxDefaultPosition,
                                wxDefaultSize, 2, orientations, 2, wxRA_SPECIFY_COLS);
  orientation_->SetSelection(s.landscape ? 1 : 0);
  page_box->Add(orientation_, 0, wxEXPAND | wxALL, half);

  auto* margin_row = new wxBoxSizer(wxHORIZONTAL);
  margin_row->Add(new wxStaticText(page_parent, wxID_ANY, "Margins"), 0,
                  wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  const wxString presets[] = {"Normal (13 mm)", "Narrow (6 mm)", "Wide (25 mm)", "Custom"};
  margin_choice_ = new wxChoice(page_parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, presets);
  // The first preset whose value equals all four saved margins is selected, otherwise Custom. For
  // example, {13,13,13,13} gives Normal and {13,6,13,13} gives Custom.
  int preset = kCustomMargins;
  for (int p = 0; p < 3; ++p) {
    bool all = true;
    for (int m : s.margins) all = all && m == kMarginPresets[p];
    if (all) {
      preset = p;
      break;
    }
  }
  margin_choice_->SetSelection(preset);
  margin_row->Add(margin_choice_, 0, wxALIGN_CENTER_VERTICAL);
  page_box->Add(margin_row, 0, wxEXPAND | wxALL, half);

  auto* spins = new wxFlexGridSizer(4, half, gap);
  const char* spin_labels[] = {"Left mm", "Top mm", "Right mm", "Bottom mm"};
  for (int i = 0; i < 4; ++i) {
    auto* cell = new wxBoxSizer(wxVERTICAL);
    cell->Add(new wxStaticText(page_parent, wxID_ANY, spin_labels[i]));
    margins_[i] = new wxSpinCtrl(page_parent, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, wxSP_ARROW_KEYS, kMinPrintMargin,
                                 kMaxPrintMargin, s.margins[i]);
    // 70 DIP, or wider where the toolkit's spin buttons need more room.
    margins_[i]->SetMinSize(
        wxSize(std::max(FromDIP(70), margins_[i]->GetBestSize().x), -1));
    cell->Add(margins_[i]);
    spins->Add(cell);
  }
  page_box->Add(spins, 0, wxEXPAND | wxALL, half);
  right->Add(page_box, 0, wxEXPAND | wxBOTTOM, gap);

  auto* options_box = new wxStaticBoxSizer(wxVERTICAL, this, "Header and footer");
  const char* option_labels[] = {"Database name at the top",
                                 "Record count, search and the passwords note", "Print date",
                                 "Page numbers (Page n of N)", "Shade every other row (table)"};
  // The order matches option_labels and the pointers in ReadSettings. Index 4, shading, is the box
  // ShadingBox returns.
  const std::int32_t option_values[] = {s.header, s.info, s.date, s.pages, s.shading};
  for (int i = 0; i < 5; ++i) {
    options_[i] = new wxCheckBox(options_box->GetStaticBox(), wxID_ANY, option_labels[i]);
    options_[i]->SetValue(option_values[i] != 0);
    options_box->Add(options_[i], 0, wxALL, half);
  }
  right->Add(options_box, 0, wxEXPAND);

  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  columns->Add(left, 1, wxEXPAND | wxRIGHT, border);
  columns->Add(right, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxRIGHT, gap);
  auto* preview = new wxButton(this, wxID_PREVIEW, "Preview");
  buttons->Add(preview, 0, wxRIGHT, gap);
  // Made under another id first: GTK would replace a stock id's label
  // "Print..." with its own "Print".
  auto* print = new wxButton(this, wxID_ANY, "Print...");
  print->SetId(wxID_PRINT);
  print->SetDefault();
  buttons->Add(print);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(columns, 1, wxEXPAND | wxALL, border);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);
  SetSizer(top);
  SetEscapeId(wxID_CANCEL);

  // Bound on the dialog, these catch the command events that bubble up from every child control.
  // OnOptionChanged skips each event, so other handlers still receive it.
  Bind(wxEVT_CHECKBOX, &TLMRPrintDialog::OnOptionChanged, this);
  Bind(wxEVT_CHOICE, &TLMRPrintDialog::OnOptionChanged, this);
  Bind(wxEVT_RADIOBOX, &TLMRPrintDialog::OnOptionChanged, this);
  // Preview and Print are bound on the buttons themselves, so only they end the dialog through
  // OnButton. Cancel ends it through the escape id.
  preview->Bind(wxEVT_BUTTON, &TLMRPrintDialog::OnButton, this);
  print->Bind(wxEVT_BUTTON, &TLMRPrintDialog::OnButton, this);

  // Runs once, so the starting state already follows the enable and preset rules before the window
  // is arranged.
  UpdateControls();
  ArrangeWhenShown(this, parent, kCentreWhenShown);
}

// The dialog's return value is the pressed button's id: wxID_PREVIEW or wxID_PRINT.
void TLMRPrintDialog::OnButton(wxCommandEvent& event) { EndModal(event.GetId()); }

void TLMRPrintDialog::OnOptionChanged(wxCommandEvent& event) {
  event.Skip();
  UpdateControls();
}

void TLMRPrintDialog::UpdateControls() {
  warning_->Show(fields_[2]->GetValue() || fields_[3]->GetValue());
  // Choosing a preset overwrites all four spins with its value. Custom keeps whatever the spins
  // hold and only makes them editable.
  const int preset = margin_choice_->GetSelection();
  if (preset >= 0 && preset < kCustomMargins) {
    for (wxSpinCtrl* spin : margins_) spin->SetValue(kMarginPresets[preset]);
  }
  for (wxSpinCtrl* spin : margins_) spin->Enable(preset == kCustomMargins);
  // Shading applies only to the table layout, which is radio item 1.
  ShadingBox()->Enable(layout_->GetSelection() == 1);
  bool any = false;
  for (wxCheckBox* box : fields_) any = any || box->GetValue();
  // Both print buttons are disabled while no field is checked. They are found by id because they
  // are not kept as members.
  if (wxWindow* w = FindWindow(wxID_PREVIEW)) w->Enable(any);
  if (wxWindow* w = FindWindow(wxID_PRINT)) w->Enable(any);
  Layout();
  // Clearing the minimum before Fit lets the dialog shrink, for example when the warning hides.
  // Setting the fitted size as the new minimum keeps the user from resizing below the content.
  SetMinSize(wxDefaultSize);
  GetSizer()->Fit(this);
  SetMinSize(GetSize());
}

// The records selection is stored as its index, which the constructor read with the same meaning.
// A paper choice with no selection (-1) gives Letter.
void TLMRPrintDialog::ReadSettings(PrintSettings& s) const {
  s.layout = layout_->GetSelection() == 1 ? kPrintLayoutTable : kPrintLayoutCards;
  s.records = records_->GetSelection();
  for (int i = 0; i < 8; ++i) s.fields[i] = fields_[i]->GetValue() ? 1 : 0;
  const int paper = paper_->GetSelection();
  s.paper = paper >= 0 && paper < 5 ? kPaperIds[paper] : kPaperLetter;
  s.landscape = orientation_->GetSelection() == 1 ? 1 : 0;
  // With a preset chosen the spins already hold the preset value, so the margins are read from
  // them in every case.
  for (int i = 0; i < 4; ++i) s.margins[i] = margins_[i]->GetValue();
  std::int32_t* values[] = {&s.header, &s.info, &s.date, &s.pages, &s.shading};
  for (int i = 0; i < 5; ++i) *values[i] = options_[i]->GetValue() ? 1 : 0;
}
