// PasswordStrength: a strength meter, a gauge (0..100) with a one-word
// label, driven by EstimatePasswordStrength. GUI thread only.
#ifndef TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_H
#define TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_H

#include <wx/panel.h>
#include <wx/string.h>

class wxGauge;
class wxStaticText;

class PasswordStrength : public wxPanel {
 public:
  explicit PasswordStrength(wxWindow* parent);
  ~PasswordStrength() override;

  // Rates text and shows the percentage and the label.
  void Update(const wxString& text);
  using wxPanel::Update;

  wxGauge* Gauge() const { return gauge_; }
  wxStaticText* Label() const { return label_; }

 private:
  wxGauge* gauge_ = nullptr;
  wxStaticText* label_ = nullptr;
};

#endif  // TULMORA_DIALOGS_PASSWORD_PASSWORD_STRENGTH_H
