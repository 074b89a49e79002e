// PasswordEntry: a single-line field whose value is masked, with an
// optional eye button that shows it in plain text.
//
// Two text controls hold the value: the masked one (wxTE_PASSWORD) and the
// plain one. Exactly one is shown, and only the shown one holds the value;
// a switch moves the value over and empties the other. The entry sends its
// own wxEVT_TEXT (with an empty string: read the value with GetValue) and
// wxEVT_TEXT_ENTER, with its own id and itself as the event object, so
// callers bind them on the entry as on a text control; an Enter that no
// listener takes presses the dialog's default button. While the quiet flag
// is set (the program, not the user, changes the text) no wxEVT_TEXT leaves
// the entry. Neither control offers its text as the X11 PRIMARY selection.
//
// Besides, every change of the value, however it is made (typing,
// ChangeValue, Clear, a refused edit put back), is announced to the entry's
// own handlers by EVT_PASSWORD_VALUE_CHANGED (the entry as event object; it
// does not travel to the parents), so that a view of the value, such as a
// strength meter (PasswordStrength::Follow), never shows a stale one.
// GUI thread only.
#ifndef TULMORA_DIALOGS_PASSWORD_PASSWORD_ENTRY_H
#define TULMORA_DIALOGS_PASSWORD_PASSWORD_ENTRY_H

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/string.h>

class wxBitmapButton;
class wxTextCtrl;

// Sent to a PasswordEntry's own handlers after each change of its value.
wxDECLARE_EVENT(EVT_PASSWORD_VALUE_CHANGED, wxCommandEvent);

class PasswordEntry : public wxPanel {
 public:
  // with_eye_button: add the eye button. extra_style goes to both text
  // controls besides wxTE_PROCESS_ENTER (and wxTE_PASSWORD for the masked
  // one).
  PasswordEntry(wxWindow* parent, wxWindowID id, bool with_eye_button, long extra_style = 0);
  ~PasswordEntry() override;

  // The text of the shown control.
  wxString GetValue() const;
  // Sets the shown control's text without a change event.
  void ChangeValue(const wxString& text);
  // Empties both controls without a change event.
  void Clear();
  // Shows the value in plain text (true) or masked (false).
  void ShowValue(bool show);
  bool IsValueShown() const { return shown_ != 0; }

  // Enables or disables both controls, the eye button and the panel.
  bool Enable(bool enable = true) override;
  // Focuses the shown control.
  void SetFocus() override;

  // Raised while the program changes the text, so that the change is not
  // passed on as the user's.
  void SetQuiet(bool quiet) { quiet_ = quiet ? 1 : 0; }
  bool IsQuiet() const { return quiet_ != 0; }

  wxTextCtrl* MaskedControl() const { return masked_; }
  wxTextCtrl* PlainControl() const { return plain_; }
  wxTextCtrl* VisibleControl() const { return shown_ ? plain_ : masked_; }
  wxBitmapButton* EyeButton() const { return eye_; }  // null without one

 private:
  // Announces a change of the value (EVT_PASSWORD_VALUE_CHANGED).
  void ValueChanged();
  void OnText(wxCommandEvent& event);
  void OnTextEnter(wxCommandEvent& event);
  void OnToggleShow(wxCommandEvent& event);

  wxTextCtrl* masked_ = nullptr;
  wxTextCtrl* plain_ = nullptr;
  wxBitmapButton* eye_ = nullptr;
  int shown_ = 0;
  int quiet_ = 0;
};

#endif  // TULMORA_DIALOGS_PASSWORD_PASSWORD_ENTRY_H
