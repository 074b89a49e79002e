/*
 * Shows a gauge and a one-word label side by side, both filled from EstimatePasswordStrength.
 * Update rates a given text. Follow ties the meter to a PasswordEntry, rates its value at once,
 * and re-rates it on each value-changed event from that entry. Every copy of the entry's value
 * read for rating is wiped after use.
 */
#include "dialogs/password/password_strength.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "appservices/theme.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength_estimate.h"
#include "appservices/secret_text.h"

PasswordStrength::PasswordStrength(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER) {
  gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, FromDIP(wxSize(120, 8)),
                       wxGA_HORIZONTAL);
  label_ = MakeSecondaryLabel(this, wxEmptyString, 0);
  // Wide enough for the longest word, so the row does not jump.
  label_->SetMinSize(wxSize(GetTextExtent("Too short").x + FromDIP(4), -1));

  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(gauge_, 1, wxALIGN_CENTER_VERTICAL);
  sizer->Add(label_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(8));
  SetSizer(sizer);
}

PasswordStrength::~PasswordStrength() = default;

void PasswordStrength::Update(const wxString& text) {
  wxString label;
  // EstimatePasswordStrength returns the 0..100 percentage and writes the word into label as an
  // out-parameter, so the gauge's range of 100 matches it.
  gauge_->SetValue(EstimatePasswordStrength(text, label));
  label_->SetLabel(label);
}

void PasswordStrength::Follow(PasswordEntry* entry) {
  if (entry == nullptr) return;
  // Bound with the meter as the handler: the binding goes when the meter
  // does.
  entry->Bind(EVT_PASSWORD_VALUE_CHANGED, &PasswordStrength::OnFollowedValue, this);
  ShowStrengthOf(entry);
}

void PasswordStrength::ShowStrengthOf(const PasswordEntry* entry) {
  wxString value = entry->GetValue();
  Update(value);
  // The value is a plain copy of the password, so it is wiped as soon as it has been rated.
  WipeWxString(value);
}

void PasswordStrength::OnFollowedValue(wxCommandEvent& event) {
  // Skipped first, so other handlers of the entry's event still receive it.
  event.Skip();
  if (const auto* entry = dynamic_cast<const PasswordEntry*>(event.GetEventObject())) {
    ShowStrengthOf(entry);
  }
}
