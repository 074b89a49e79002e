/*
 * Builds the modal Self-Destruct Settings dialog. It has a heading row with an icon, a bold label,
 * an explanation and a warning, then a two-column grid with the on/off checkbox and the
 * failed-opens spin control, then Save and Cancel buttons. The checkbox drives the spin control's
 * enabled state through OnToggle. IsOn and Limit read the two controls directly, so they reflect
 * whatever the user left there.
 */
#include "dialogs/security/self_destruct_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "appservices/icons/icon_bundles.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"

SelfDestructDialog::SelfDestructDialog(wxWindow* parent, bool on, int limit)
    : wxDialog(parent, wxID_ANY, "Self-Destruct Settings") {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* heading_row = new wxBoxSizer(wxHORIZONTAL);
  heading_row->Add(new wxStaticBitmap(this, wxID_ANY, GetSvgIconBundle("security", 32)), 0,
                   wxRIGHT, FromDIP(10));
  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(MakeLabel(this, "Destroy the records after too many failed opens", true), 0,
             wxBOTTOM, FromDIP(6));
  auto* explanation = new wxStaticText(
      this, wxID_ANY,
      "Self-destruct destroys every record of this database after the number of failed opens "
      "below. It only counts guesses made through this program and tlmr_auth_tool: anyone with a "
      "copy of the file can guess offline or reset the counter.");
  explanation->Wrap(FromDIP(420));
  texts->Add(explanation, 0, wxBOTTOM, FromDIP(6));
  auto* warning = new wxStaticText(this, wxID_ANY,
                                   "A destroyed database cannot be recovered except from your own "
                                   "backups. With self-destruct on, a read-only copy is not opened.");
  warning->SetForegroundColour(WarningTextColour());
  warning->Wrap(FromDIP(420));
  texts->Add(warning);
  heading_row->Add(texts, 1);
  top->Add(heading_row, 0, wxALL, FromDIP(12));

  auto* grid = new wxFlexGridSizer(2, FromDIP(6), FromDIP(8));
  on_box_ = new wxCheckBox(this, wxID_ANY, "Self-destruct on");
  on_box_->SetValue(on);
  grid->Add(on_box_, 0, wxALIGN_CENTER_VERTICAL);
  // The empty second cell ends the checkbox's row, so the label and the spin control share the
  // next row of the two-column grid.
  grid->AddSpacer(0);
  grid->Add(new wxStaticText(this, wxID_ANY, "Failed opens allowed"), 0, wxALIGN_CENTER_VERTICAL);
  // The range 1 to 99 bounds what the user can pick. When self-destruct is off, the caller's limit
  // is not shown and 5 is offered instead, so turning it on starts from that value.
  limit_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxSP_ARROW_KEYS, kSelfDestructMinLimit, kSelfDestructMaxLimit,
                          on ? limit : kSelfDestructOfferedLimit);
  // Matches the checkbox's starting state; OnToggle keeps the two in step after that.
  limit_->Enable(on);
  grid->Add(limit_);
  top->Add(grid, 0, wxLEFT | wxRIGHT, FromDIP(12));

  auto* buttons = new wxStdDialogButtonSizer();
  buttons->AddButton(new wxButton(this, wxID_OK, "Save"));
  buttons->AddButton(new wxButton(this, wxID_CANCEL));
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(12));

  on_box_->Bind(wxEVT_CHECKBOX, &SelfDestructDialog::OnToggle, this);
  // Escape acts as the Cancel button, so ShowModal returns wxID_CANCEL.
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown);
}

SelfDestructDialog::~SelfDestructDialog() = default;

bool SelfDestructDialog::IsOn() const { return on_box_->GetValue(); }

// Returns the spin value even when the box is unticked; callers decide by IsOn whether it applies.
int SelfDestructDialog::Limit() const { return limit_->GetValue(); }

// Runs on every checkbox click, so the limit can only be edited while self-destruct is ticked.
void SelfDestructDialog::OnToggle(wxCommandEvent&) { limit_->Enable(on_box_->GetValue()); }
