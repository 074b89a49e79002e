// The panel through which the user picks where one secret comes from: a
// file only the user can read, AWS Secrets Manager, or another command. It
// names the source; it never holds the secret itself.
#ifndef TULMORA_CMDBUILDER_SECRET_SOURCE_PANEL_H
#define TULMORA_CMDBUILDER_SECRET_SOURCE_PANEL_H

#include <wx/panel.h>
#include <wx/string.h>

#include "cmdbuilder/secret_source.h"

class wxButton;
class wxChoice;
class wxCommandEvent;
class wxTextCtrl;

class SecretSourcePanel : public wxPanel {
 public:
  // what describes the secret ("database password", ...); browseFolder is
  // where "Browse..." starts (the per-user folder).
  SecretSourcePanel(wxWindow* parent, const wxString& what,
                    const wxString& browseFolder = wxString());

  // Kind = the choice's selection; the text, as UTF-8 exactly as typed, goes
  // into the field of that kind; the other two are emptied.
  void ReadSource(SecretSource& source) const;

  wxChoice* SourceChoice() const { return choice_; }
  wxTextCtrl* TextField() const { return text_; }
  wxButton* BrowseButton() const { return browse_; }

 private:
  void OnSourceChoice(wxCommandEvent& event);
  void OnTextChanged(wxCommandEvent& event);
  void OnBrowse(wxCommandEvent& event);
  // Sends an event of type as the panel's own, so that it travels up to the
  // dialog as one of its controls' changes.
  void SendOwnEvent(wxEventType type);

  wxChoice* choice_ = nullptr;
  wxTextCtrl* text_ = nullptr;
  wxButton* browse_ = nullptr;
  wxString browseFolder_;
};

#endif  // TULMORA_CMDBUILDER_SECRET_SOURCE_PANEL_H
