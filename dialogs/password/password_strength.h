// PasswordStrength: a strength meter, a gauge (0..100) with a one-word
// label, driven by EstimatePasswordStrength. A meter that follows a
// PasswordEntry shows the strength of the entry's value after every change
// of it, however the value was set. GUI thread only.
#ifndef TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_H
#define TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_H

#include <wx/panel.h>
#include <wx/string.h>

class PasswordEntry;
class wxGauge;
class wxStaticText;

class PasswordStrength : public wxPanel {
 public:
  explicit PasswordStrength(wxWindow* parent);
  ~PasswordStrength() override;

  // Rates text and shows the percentage and the label.
  void Update(const wxString& text);
  using wxPanel::Update;
  // From now on shows the strength of entry's value (at once, and after
  // each change of it). The entry may be destroyed before the meter.
  void Follow(PasswordEntry* entry);

  wxGauge* Gauge() const { return gauge_; }
  wxStaticText* Label() const { return label_; }

 private:
  void ShowStrengthOf(const PasswordEntry* entry);
  void OnFollowedValue(wxCommandEvent& event);

  wxGauge* gauge_ = nullptr;
  wxStaticText* label_ = nullptr;
};

#endif  // TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_H
