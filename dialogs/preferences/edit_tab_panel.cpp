/*
 * Builds a modal Preferences dialog with three notebook pages, File Locations, Security and
 * Appearance, tied to the application settings. LoadSettings copies the current state into the
 * controls. OK runs SavePreferences, which compares each control with its source and acts only on
 * a change: it updates the setting in memory and records the key in a SettingsWrite, or sends a
 * toggle command to the main window for the on/off switches. The folder is checked first, so a
 * folder that cannot be made stops the save before anything changes. Restore Defaults only resets
 * controls; nothing is kept until OK.
 */
#include "dialogs/preferences/edit_tab_panel.h"

#include <wx/aui/tabmdi.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>

#include "appservices/app_settings.h"
#include "appservices/command_ids.h"
#include "appservices/config_file.h"
#include "appservices/file_chooser.h"
#include "appservices/settings_save.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/main_window_services.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "document/document_settings.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "storage/gx_config.h"
#include "storage/path_helpers.h"
#include "storage/program_message.h"

namespace {

// Defaults that Restore Defaults puts back.
constexpr int kDefaultStrengthChoice = 2;  // "256-bit"

// The main window's frame, or null.
wxFrame* MainFrameWindow() {
  // MainWindow can return null, so the frame is looked up only through a non-null window.
  MainWindowServices* window = MainWindow();
  return window != nullptr ? window->ParentFrame() : nullptr;
}

// The toolbar box has no stored setting; its state is whether the frame has a toolbar right now.
bool MainWindowHasToolBar() {
  wxFrame* frame = MainFrameWindow();
  return frame != nullptr && frame->GetToolBar() != nullptr;
}

// The strength choice (0..2) of an encryption mode.
int StrengthChoice(int mode) { return mode >= 1 && mode <= 3 ? mode - 1 : 2; }

// Whether a spin's value is a change of the setting it was filled from. A
// setting beyond the spin's range shows as the range's end; leaving it there
// is no change.
bool SpinChanged(int value, int setting, int max) {
  // Example with max 100: a stored 150 shows as 100, and leaving the spin at 100 is no change, so
  // 150 is kept. A negative setting compares as 0.
  return value != std::clamp(setting, 0, max);
}

// A page: a panel whose vertical sizer sits in a second sizer with a border.
wxPanel* MakePage(wxNotebook* notebook, wxBoxSizer** content) {
  // The page is the notebook's child, so the notebook owns it; content receives the inner sizer
  // for the caller to fill.
  auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                           "panel");
  auto* outer = new wxBoxSizer(wxVERTICAL);
  *content = new wxBoxSizer(wxVERTICAL);
  // The inner sizer stretches over the page, with a border on all four sides.
  outer->Add(*content, 1, wxEXPAND | wxALL, page->FromDIP(12));
  page->SetSizer(outer);
  return page;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(EditTabPanel, wxDialog)
  EVT_CLOSE(EditTabPanel::OnClose)
  EVT_BUTTON(wxID_CANCEL, EditTabPanel::OnCancel)
  EVT_BUTTON(wxID_OK, EditTabPanel::OnOK)
  EVT_BUTTON(kRestoreDefaultsButtonId, EditTabPanel::OnRestoreDefaults)
  EVT_BUTTON(kBrowseFolderButtonId, EditTabPanel::OnBrowseFolder)
wxEND_EVENT_TABLE()
// clang-format on

EditTabPanel::EditTabPanel(wxWindow* parent)
    : wxDialog(parent, kPreferencesDialogId, "Preferences", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog") {
  SetIcons(GetAppIconBundle());
  // B is the outer border and S the spacing between option rows, both scaled for the display's
  // DPI.
  const int B = FromDIP(12);
  const int S = FromDIP(8);
  // settings may be null. The folder field then starts empty, and LoadSettings leaves every
  // control as built here.
  AppSettings* settings = TheAppSettings();

  auto* top = new wxBoxSizer(wxVERTICAL);
  notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
  top->Add(notebook, 1, wxEXPAND | wxALL, B);

  // File Locations.
  wxBoxSizer* files = nullptr;
  wxPanel* files_page = MakePage(notebook, &files);
  files->Add(new wxStaticText(files_page, wxID_ANY, "Default folder for databases"), 0, wxBOTTOM,
             FromDIP(3));
  auto* folder_row = new wxBoxSizer(wxHORIZONTAL);
  // The stored folder is UTF-8, so it is decoded with FromUTF8; SavePreferences encodes it back
  // with utf8_str.
  folder_field = new wxTextCtrl(files_page, wxID_ANY,
                                settings != nullptr
                                    ? wxString::FromUTF8(settings->DocumentDirectory.c_str())
                                    : wxString(),
                                wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
  folder_field->SetMinSize(wxSize(FromDIP(320), -1));
  folder_row->Add(folder_field, 1, wxALIGN_CENTER_VERTICAL);
  folder_row->Add(new wxButton(files_page, kBrowseFolderButtonId, "Browse...", wxDefaultPosition,
                               wxDefaultSize, 0, wxDefaultValidator, "button"),
                  0, wxLEFT | wxALIGN_CENTER_VERTICAL, FromDIP(6));
  files->Add(folder_row, 0, wxEXPAND);
  files->Add(MakeSecondaryLabel(files_page,
                                "New databases are created here and the Open and Browse dialogs "
                                "start here.",
                                380),
             0, wxTOP, FromDIP(4));
  // true selects this page, so the dialog opens on File Locations.
  notebook->AddPage(files_page, "File Locations", true);

  // Security.
  wxBoxSizer* security = nullptr;
  wxPanel* security_page = MakePage(notebook, &security);
  const wxString strengths[] = {"128-bit", "192-bit", "256-bit"};
  // Choice index 0..2 stands for encryption modes 1..3, the mapping StrengthChoice and
  // SavePreferences both use.
  strength = new wxRadioBox(security_page, wxID_ANY, "Encryption strength of new v1 records",
                            wxDefaultPosition, wxDefaultSize, 3, strengths, 3, wxRA_SPECIFY_COLS,
                            wxDefaultValidator, "radioBox");
  security->Add(strength, 0, wxEXPAND);
  // Starts at 30 until LoadSettings sets the stored value.
  clipboard_spin = new wxSpinCtrl(security_page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, wxSP_ARROW_KEYS, 0, kMaxClipboardSpinSeconds, 30,
                                  "wxSpinCtrl");
  security->Add(AddOptionRow(security_page, "Clear copied values from the clipboard after",
                             clipboard_spin, "seconds"),
                0, wxTOP, 2 * S);
  // Starts at 15 until LoadSettings sets the stored value.
  lock_spin = new wxSpinCtrl(security_page, wxID_ANY, wxEmptyString, wxDefaultPosition,
                             wxDefaultSize, wxSP_ARROW_KEYS, 0, kMaxAutoLockSpinMinutes, 15,
                             "wxSpinCtrl");
  security->Add(AddOptionRow(security_page, "Lock the open databases after", lock_spin,
                             "minutes with no activity"),
                0, wxTOP, S);
  security->Add(MakeSecondaryLabel(security_page, "0 turns clearing or locking off.", 0), 0, wxTOP,
                FromDIP(3));
  access_log_box = new wxCheckBox(security_page, wxID_ANY,
                                  "Keep a per-user access log of opens and changes",
                                  wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
  security->Add(access_log_box, 0, wxTOP, 2 * S);
  notebook->AddPage(security_page, "Security");

  // Appearance.
  wxBoxSizer* appearance = nullptr;
  wxPanel* appearance_page = MakePage(notebook, &appearance);
  details_pane_box = new wxCheckBox(appearance_page, wxID_ANY, "Show the record details pane");
  appearance->Add(details_pane_box, 0);
  tool_bar_box = new wxCheckBox(appearance_page, wxID_ANY, "Show the toolbar");
  appearance->Add(tool_bar_box, 0, wxTOP, S);
  show_passwords_box = new wxCheckBox(appearance_page, wxID_ANY, "Show passwords in the records grid");
  appearance->Add(show_passwords_box, 0, wxTOP, S);
  appearance->Add(MakeSecondaryLabel(appearance_page,
                                     "Grid colors and fonts are set for each database in View > "
                                     "Grid Appearance. The light or dark look follows the system "
                                     "setting.",
                                     380),
                  0, wxTOP, 2 * S);
  notebook->AddPage(appearance_page, "Appearance");

  // Buttons.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kRestoreDefaultsButtonId, "Restore Defaults"), 0,
               wxALIGN_CENTER_VERTICAL);
  // The stretch spacer pushes Restore Defaults to the left and OK and Cancel to the right.
  buttons->AddStretchSpacer();
  auto* standard = new wxStdDialogButtonSizer;
  auto* ok = new wxButton(this, wxID_OK);
  ok->SetDefault();
  standard->AddButton(ok);
  standard->AddButton(new wxButton(this, wxID_CANCEL));
  // Realize places OK and Cancel in the order the platform expects.
  standard->Realize();
  buttons->Add(standard, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, B);

  // Escape presses the Cancel button, so it reaches OnCancel like a click.
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown);
}

// The row's labels are created as children of parent, the page, so control must belong to the same
// parent.
wxSizer* EditTabPanel::AddOptionRow(wxWindow* parent, const wxString& label, wxControl* control,
                                    const wxString& unit) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                            "staticText"),
           0, wxRIGHT | wxALIGN_CENTER_VERTICAL, FromDIP(8));
  row->Add(control, 0, wxALIGN_CENTER_VERTICAL);
  // An empty unit adds no trailing label.
  if (!unit.empty()) {
    row->Add(new wxStaticText(parent, wxID_ANY, unit, wxDefaultPosition, wxDefaultSize, 0,
                              "staticText"),
             0, wxLEFT | wxALIGN_CENTER_VERTICAL, FromDIP(6));
  }
  return row;
}

// Without settings, nothing is loaded. The strength comes from EncryptionMode and the toolbar box
// from the frame, not from settings.
void EditTabPanel::LoadSettings() {
  AppSettings* settings = TheAppSettings();
  if (settings == nullptr) return;
  // ChangeValue sets the text without sending a text event.
  folder_field->ChangeValue(wxString::FromUTF8(settings->DocumentDirectory.c_str()));
  strength->SetSelection(StrengthChoice(EncryptionMode()));
  clipboard_spin->SetValue(settings->ClipboardClearSeconds);
  lock_spin->SetValue(settings->AutoLockMinutes);
  access_log_box->SetValue(settings->AccessLog != 0);
  show_passwords_box->SetValue(settings->show_passwords != 0);
  details_pane_box->SetValue(settings->ShowDetailsPane != 0);
  tool_bar_box->SetValue(MainWindowHasToolBar());
}

// Returns false, keeping the dialog open, when there are no settings or the folder cannot be made.
bool EditTabPanel::SavePreferences() {
  AppSettings* settings = TheAppSettings();
  if (settings == nullptr) return false;

  // Every write below is checked; a failure is told once, at the end.
  SettingsWrite write;

  // 1. Folder. Checked before anything is saved: a folder that cannot be
  // made saves nothing at all.
  std::string folder(folder_field->GetValue().utf8_str());
  // The field's exact text is compared before a trailing separator is dropped. So "db/" against a
  // stored "db" still counts as a change, and "db" is saved.
  if (folder != settings->DocumentDirectory.c_str()) {
    // Only one trailing separator is dropped, so "a/b//" becomes "a/b/".
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // A nonzero result means the folder could not be made. Returning here leaves every setting
    // untouched.
    if (MakeDirectoryPath(folder.c_str()) != 0) {
      ProgramMessage(this, "Cannot make new document directory", " ", " ");
      return false;
    }
    settings->DocumentDirectory = folder.c_str();
    write.Set(kDocumentDirectoryKey, folder.c_str());
  }

  // 2. Strength of new v1 records.
  const int mode = strength->GetSelection() + 1;
  if (mode != EncryptionMode()) {
    SetEncryptionMode(mode);
    write.SetInt(kEncryptionModeKey, mode);
  }

  // 3. Clipboard clearing delay.
  const int seconds = clipboard_spin->GetValue();
  // Comparing against the clamped setting keeps an out-of-range stored value unless the user moved
  // the spin.
  if (SpinChanged(seconds, settings->ClipboardClearSeconds, kMaxClipboardSpinSeconds)) {
    settings->ClipboardClearSeconds = seconds;
    write.SetInt(kClipboardClearSecondsKey, seconds);
  }

  // 4. Automatic lock delay: the idle time counts from now.
  const int minutes = lock_spin->GetValue();
  if (SpinChanged(minutes, settings->AutoLockMinutes, kMaxAutoLockSpinMinutes)) {
    settings->AutoLockMinutes = minutes;
    write.SetInt(kAutoLockMinutesKey, minutes);
    // Without a main window, only the setting and its write change.
    if (MainWindowServices* window = MainWindow()) window->RestartAutoLock(minutes);
  }

  // 5. The switches, through the main window's commands.
  if (access_log_box->GetValue() != (settings->AccessLog != 0)) {
    // No setting is written here; the change is left to the main window's command for that switch.
    SendToggleCommand(kCmdAccessLog, access_log_box->GetValue());
  }
  if (show_passwords_box->GetValue() != (settings->show_passwords != 0)) {
    SendToggleCommand(kCmdShowPasswords, show_passwords_box->GetValue());
  }
  if (details_pane_box->GetValue() != (settings->ShowDetailsPane != 0)) {
    SendToggleCommand(kCmdDetailsPane, details_pane_box->GetValue());
  }
  // Compared with the frame, as in LoadSettings, since the toolbar has no stored setting.
  if (tool_bar_box->GetValue() != MainWindowHasToolBar()) {
    SendToggleCommand(kCmdToolbar, tool_bar_box->GetValue());
  }

  // 6. The clipboard note of every details pane.
  for (CryptDBDocument* document : TheOpenDocumentList()) {
    // Runs whether or not anything changed, so every open document with a details pane refreshes
    // its clipboard note.
    if (document->details_pane != nullptr) document->details_pane->UpdateClipboardNote();
  }
  return true;
}

void EditTabPanel::OnOK(wxCommandEvent&) {
  // On a failed save the dialog stays open, so the folder can be corrected.
  if (SavePreferences()) EndModal(wxID_OK);
}

void EditTabPanel::OnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }

void EditTabPanel::OnClose(wxCloseEvent&) {
  // The close event is neither skipped nor vetoed. A modal dialog ends as if cancelled, and a
  // modeless one is only hidden, so it can be shown again.
  if (IsModal()) EndModal(wxID_CANCEL);
  else Hide();
}

void EditTabPanel::OnRestoreDefaults(wxCommandEvent&) {
  // The folder field is left as it is, and nothing is saved until OK.
  strength->SetSelection(kDefaultStrengthChoice);
  clipboard_spin->SetValue(kDefaultClipboardClearSeconds);
  lock_spin->SetValue(kDefaultAutoLockMinutes);
  access_log_box->SetValue(false);
  show_passwords_box->SetValue(false);
  details_pane_box->SetValue(true);
  tool_bar_box->SetValue(true);
}

void EditTabPanel::OnBrowseFolder(wxCommandEvent&) {
  // The chooser starts at the field's current text.
  FolderChooser dialog(this, "Folder for database files", folder_field->GetValue(),
                       wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
  // Unlike ChangeValue, SetValue sends a text event. On Cancel the field is left unchanged.
  if (dialog.ShowModal() == wxID_OK) folder_field->SetValue(dialog.GetPath());
}
