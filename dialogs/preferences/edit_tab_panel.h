// EditTabPanel: the modal "Preferences" dialog of the per-user options that
// are not kept per database.
//
// Three pages: "File Locations" (the default folder for databases),
// "Security" (encryption strength of new v1 records, the clipboard clearing
// and automatic lock delays, the per-user access log) and "Appearance" (the
// details pane, the tool bar, clear-text passwords in the grid).
//
// The main window builds it once, hidden, and before each use fills it from
// the settings (LoadSettings). OK saves what changed (SavePreferences): each
// changed option goes into the settings object and at once into the
// configuration file, one key at a time; the four switches are applied
// through the main window's own check commands (SendToggleCommand), which
// save their own settings. An option left as it was writes nothing, so OK
// without changes leaves the configuration file as it was, byte for byte.
// Cancel saves nothing.
//
// GUI thread only.
#ifndef TULMORA_DIALOGS_PREFERENCES_EDIT_TAB_PANEL_H
#define TULMORA_DIALOGS_PREFERENCES_EDIT_TAB_PANEL_H

#include <wx/dialog.h>

class wxCheckBox;
class wxControl;
class wxNotebook;
class wxRadioBox;
class wxSizer;
class wxSpinCtrl;
class wxTextCtrl;

constexpr int kPreferencesDialogId = 990;
constexpr int kRestoreDefaultsButtonId = 991;
constexpr int kBrowseFolderButtonId = 992;

// Ranges of the two delays.
constexpr int kMaxClipboardSpinSeconds = 3600;
constexpr int kMaxAutoLockSpinMinutes = 1440;

class EditTabPanel : public wxDialog {
 public:
  explicit EditTabPanel(wxWindow* parent);

  // Fills every control from the settings and the main window (whether it
  // has a tool bar).
  void LoadSettings();
  // Saves what differs from the settings; true when everything was saved.
  // False (nothing saved, "Cannot make new document directory" shown) when
  // a changed folder does not exist and cannot be made.
  bool SavePreferences();

  // A horizontal row: label, control and (when not empty) a unit text.
  wxSizer* AddOptionRow(wxWindow* parent, const wxString& label, wxControl* control,
                        const wxString& unit);

  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnRestoreDefaults(wxCommandEvent& event);
  void OnBrowseFolder(wxCommandEvent& event);

  // Members, in order.
  wxNotebook* notebook = nullptr;
  wxTextCtrl* folder_field = nullptr;
  wxRadioBox* strength = nullptr;
  wxSpinCtrl* clipboard_spin = nullptr;
  wxSpinCtrl* lock_spin = nullptr;
  wxCheckBox* access_log_box = nullptr;
  wxCheckBox* show_passwords_box = nullptr;
  wxCheckBox* details_pane_box = nullptr;
  wxCheckBox* tool_bar_box = nullptr;

 private:
  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_PREFERENCES_EDIT_TAB_PANEL_H
