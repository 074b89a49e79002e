// DetailsPane: the scrolled side pane of a document window that shows every
// field of the selected grid row, one under the other: the title as a
// heading, a label and a read-only value for fields 1 to 7, buttons that
// copy the username or the password or open the website link, a note on
// how long copies stay on the clipboard, and the "Edit..." and "Copy as
// command..." buttons. Without a record it shows only "Select a record to
// see its details.".
//
// Values are copies of the grid's cell texts at the time of ShowRecord; the
// pane never reads the database. The two password fields are masked and
// masked again whenever the pane shows a record.
//
// The pane's controls are made apart from the pane itself (BuildControls),
// so that opening a database shows its grid without waiting for them: the
// opening asks BuildControlsLater once the window is up. Until they exist
// the pane is blank, its control accessors return null, and ShowRecord,
// UpdateFieldLabels and UpdateClipboardNote only remember what to show;
// BuildControls shows it.
#ifndef TULMORA_DOCUMENT_WINDOW_DETAILS_PANE_H
#define TULMORA_DOCUMENT_WINDOW_DETAILS_PANE_H

#include <wx/panel.h>
#include <wx/scrolwin.h>

class CryptDBDocument;
class wxBitmapButton;
class wxBoxSizer;
class wxStaticText;
class wxTextCtrl;

constexpr int kCopyUsernameButtonId = 6301;
constexpr int kCopyPasswordButtonId = 6302;
constexpr int kOpenLinkButtonId = 6303;
constexpr int kEditButtonId = 6304;
constexpr int kCopyAsCommandButtonId = 6305;
// Menu commands the pane sends to the main window.
constexpr int kEditRecordCommand = 27;
constexpr int kCommandBuilderCommand = 138;

constexpr char kDetailsPaneEmptyText[] = "Select a record to see its details.";

// A read-only secret shown masked or in plain text, with an eye button that
// switches between the two. Neither control offers its text (or its
// bullets) as the X11 PRIMARY selection, and their text is read and set
// without stray copies (appservices/secret_text.h).
class MaskedValue : public wxPanel {
 public:
  explicit MaskedValue(wxWindow* parent);
  ~MaskedValue() override;
  // Sets the text of both controls without change events.
  void SetValue(const wxString& text);
  wxString GetValue() const;
  // Plain (true) or masked (false); the hidden control keeps the text.
  void ShowValue(bool show);
  bool IsValueShown() const { return shown_; }
  wxTextCtrl* MaskedControl() const { return masked_; }
  // The plain control exists once the value was first shown (null before).
  wxTextCtrl* PlainControl() const { return plain_; }
  wxBitmapButton* EyeButton() const { return eye_; }

 private:
  wxTextCtrl* masked_ = nullptr;
  wxTextCtrl* plain_ = nullptr;
  wxBitmapButton* eye_ = nullptr;
  bool shown_ = false;
};

class DetailsPane : public wxScrolledWindow {
 public:
  DetailsPane(wxWindow* parent, CryptDBDocument* document);
  ~DetailsPane() override;

  // Makes the controls (once) and shows the record last asked for.
  void BuildControls();
  // BuildControls from the event loop, after the caller returned. The
  // request dies with the pane, and it builds nothing once the document
  // is no longer open.
  void BuildControlsLater();
  bool HasControls() const { return built_; }

  // Shows the grid row's record (none for a row without a title).
  void ShowRecord(int row);
  void UpdateFieldLabels();
  void UpdateClipboardNote();

  void OnCopyUsername(wxCommandEvent& event);
  void OnCopyPassword(wxCommandEvent& event);
  void OnOpenLink(wxCommandEvent& event);
  void OnEdit(wxCommandEvent& event);
  void OnCopyAsCommand(wxCommandEvent& event);

  int ShownRow() const { return shown_row_; }
  wxStaticText* Heading() const { return heading_; }
  wxStaticText* Label(int field) const { return labels_[field]; }
  wxTextCtrl* Value(int field) const { return values_[field]; }
  MaskedValue* PasswordValue() const { return password_; }
  MaskedValue* PreviousPasswordValue() const { return previous_password_; }
  wxStaticText* ClipboardNote() const { return clipboard_note_; }
  wxStaticText* EmptyText() const { return empty_text_; }
  wxPanel* InnerPanel() const { return inner_panel_; }

 private:
  CryptDBDocument* document_;
  int shown_row_ = -1;
  // The row last given to ShowRecord, shown once the controls exist.
  int asked_row_ = -1;
  bool build_asked_ = false;
  bool built_ = false;
  wxStaticText* heading_ = nullptr;
  wxStaticText* labels_[8] = {};
  wxTextCtrl* values_[8] = {};
  MaskedValue* password_ = nullptr;
  MaskedValue* previous_password_ = nullptr;
  wxStaticText* clipboard_note_ = nullptr;
  wxString clipboard_note_text_;  // the note as set, before wrapping
  wxStaticText* empty_text_ = nullptr;
  wxBoxSizer* inner_sizer_ = nullptr;
  wxPanel* inner_panel_ = nullptr;
};

#endif  // TULMORA_DOCUMENT_WINDOW_DETAILS_PANE_H
