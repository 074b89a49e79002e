/*
 * Runs the Create Database dialog: a vertically scrolled form with the name and folder, four
 * sections of ways to unlock (master password, key file, RSA public key, smart card), a summary
 * line, a status label and the Create and Cancel buttons. While the dialog is shown, each text,
 * check box or card selection change runs UpdateSummary, which enables the ticked sections and
 * refreshes the announced data file and the summary. Create runs Validate, which gathers the
 * controls into a NewDatabaseInput and passes it to ValidateNewDatabase. Validate then shows the
 * first problem, offers to set aside a stale journal and validates again, or hands the credential
 * to the app settings' key buffer. result_ carries the validation's results to the caller, and its
 * accepted flag is zeroed on every failure, cancel or close.
 */
#include "dialogs/database/new_database_panel.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "appservices/file_chooser.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/main_window_services.h"
#include "appservices/secret_text.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "dialogs/database/file_row.h"
#include "dialogs/password/generate_password_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "securedb/saving/recovery/journal_set_aside.h"
#include "storage/program_message.h"

// With wxID_ANY, text and check box events from any control in the dialog reach OnChange,
// including those inside the section panels, because command events travel up to the dialog; the
// picker's selection event is bound separately in the constructor.
wxBEGIN_EVENT_TABLE(NewDatabasePanel, wxDialog)
  EVT_CLOSE(NewDatabasePanel::OnClose)
  EVT_BUTTON(wxID_OK, NewDatabasePanel::OnOK)
  EVT_BUTTON(wxID_CANCEL, NewDatabasePanel::OnCancel)
  EVT_BUTTON(kNewDatabaseBrowseFolderId, NewDatabasePanel::OnBrowseFolder)
  EVT_BUTTON(kNewDatabaseBrowseKeyFileId, NewDatabasePanel::OnBrowseKeyFile)
  EVT_BUTTON(kNewDatabaseBrowsePublicKeyId, NewDatabasePanel::OnBrowsePublicKey)
  EVT_BUTTON(kNewDatabaseGenerateId, NewDatabasePanel::OnGeneratePassword)
  EVT_TEXT(wxID_ANY, NewDatabasePanel::OnChange)
  EVT_CHECKBOX(wxID_ANY, NewDatabasePanel::OnChange)
wxEND_EVENT_TABLE()

namespace {

// Reads a UString setting through a member pointer and gives an empty text when no settings object
// exists.
wxString SettingText(const UString AppSettings::*member) {
  const AppSettings* settings = TheAppSettings();
  return settings != nullptr ? wxString::FromUTF8((settings->*member).c_str()) : wxString();
}

// A two-column grid: 8 DIP between the columns, 6 DIP between rows, the
// second column growing.
wxFlexGridSizer* MakeGrid(wxWindow* window) {
  // The gap is scaled with the DPI of the window passed in, which is the dialog even when the
  // grid's controls live in the scrolled area.
  auto* grid = new wxFlexGridSizer(2, window->FromDIP(wxSize(8, 6)));
  grid->AddGrowableCol(1, 1);
  return grid;
}

}  // namespace

NewDatabasePanel::NewDatabasePanel(wxWindow* parent)
    : wxDialog(parent, kNewDatabaseDialogId, "Create Database", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // The login name is the starting username for both the RSA key and the smart card.
  const wxString login = SettingText(&AppSettings::user_name);

  auto* top = new wxBoxSizer(wxVERTICAL);
  scroll_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxVSCROLL | wxTAB_TRAVERSAL);
  // A horizontal rate of 0 leaves only vertical scrolling, in steps of 10 DIP.
  scroll_->SetScrollRate(0, FromDIP(10));
  auto* content = new wxBoxSizer(wxVERTICAL);

  content->Add(MakeLabel(scroll_, "New database", true));
  auto* where = MakeGrid(this);
  where->Add(new wxStaticText(scroll_, wxID_ANY, "Name"), 0, wxALIGN_CENTER_VERTICAL);
  name_ = new wxTextCtrl(scroll_, wxID_ANY);
  name_->SetMinSize(wxSize(FromDIP(320), -1));
  where->Add(name_, 1, wxEXPAND);
  where->Add(new wxStaticText(scroll_, wxID_ANY, "Folder"), 0, wxALIGN_CENTER_VERTICAL);
  auto* folder_row = new wxBoxSizer(wxHORIZONTAL);
  folder_ = new wxTextCtrl(scroll_, wxID_ANY, SettingText(&AppSettings::DocumentDirectory));
  folder_row->Add(folder_, 1, wxALIGN_CENTER_VERTICAL);
  folder_row->Add(new wxButton(scroll_, kNewDatabaseBrowseFolderId, "Browse..."), 0,
                  wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  where->Add(folder_row, 1, wxEXPAND);
  where->AddSpacer(0);
  // A long name or folder is cut in the middle (the whole path is its tool
  // tip) rather than widening the dialog past the screen.
  path_label_ = new wxStaticText(scroll_, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
  path_label_->SetForegroundColour(SecondaryTextColour());
  // With wxST_NO_AUTORESIZE the label does not grow to its text, so this minimum of 120 DIP by one
  // text line is what the grid reserves; the ellipsis takes care of the rest.
  path_label_->SetMinSize(wxSize(FromDIP(120), path_label_->GetCharHeight()));
  where->Add(path_label_, 1, wxEXPAND);
  content->Add(where, 0, wxEXPAND | wxTOP, FromDIP(6));

  content->Add(new wxStaticLine(scroll_), 0, wxEXPAND | wxTOP, FromDIP(12));
  content->Add(MakeLabel(scroll_, "Protect with", true), 0, wxTOP, FromDIP(8));
  content->Add(MakeSecondaryLabel(scroll_, "Any of the ways checked below can unlock the database.", 0),
               0, wxTOP, FromDIP(2));

  // Master password.
  password_body_ = AddMethodSection(scroll_, content, &password_box_, "Master password",
                                    "password", wxEmptyString);
  {
    auto* grid = MakeGrid(this);
    grid->Add(new wxStaticText(password_body_, wxID_ANY, "Password"), 0, wxALIGN_CENTER_VERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    master_ = new PasswordEntry(password_body_, wxID_ANY, true);
    row->Add(master_, 1, wxALIGN_CENTER_VERTICAL);
    auto* generate = new wxButton(password_body_, kNewDatabaseGenerateId, "Generate");
    generate->SetBitmap(GetSvgIconBundle("generate", 16), wxLEFT);
    generate->SetToolTip("Make a random password");
    row->Add(generate, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
    grid->Add(row, 1, wxEXPAND);
    grid->Add(new wxStaticText(password_body_, wxID_ANY, "Confirm"), 0, wxALIGN_CENTER_VERTICAL);
    confirm_ = new PasswordEntry(password_body_, wxID_ANY, true);
    grid->Add(confirm_, 1, wxEXPAND);
    grid->AddSpacer(0);
    meter_ = new PasswordStrength(password_body_);
    // The meter is tied to the master entry only; the confirmation does not affect it.
    meter_->Follow(master_);
    grid->Add(meter_, 1, wxEXPAND);
    password_body_->SetSizer(grid);
  }
  // The password is ticked from the start, so the UpdateSummary call at the end of the constructor
  // unticks and disables the key file box.
  password_box_->SetValue(true);

  // Key file.
  key_file_body_ = AddMethodSection(scroll_, content, &key_file_box_, "Key file", "key_file",
                                    wxEmptyString);
  {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(MakeFileRow(key_file_body_, &key_file_, nullptr, kNewDatabaseBrowseKeyFileId,
                           wxEmptyString),
               0, wxEXPAND);
    // Its text is set by UpdateSummary, depending on whether the password is ticked.
    key_file_note_ = MakeSecondaryLabel(key_file_body_, wxEmptyString, 0);
    sizer->Add(key_file_note_, 0, wxEXPAND | wxTOP, FromDIP(3));
    key_file_body_->SetSizer(sizer);
  }

  // RSA public key.
  rsa_body_ = AddMethodSection(scroll_, content, &rsa_box_, "RSA public key", "rsa_key",
                               wxEmptyString);
  {
    auto* grid = MakeGrid(this);
    grid->Add(new wxStaticText(rsa_body_, wxID_ANY, "Username"), 0, wxALIGN_CENTER_VERTICAL);
    rsa_user_ = new wxTextCtrl(rsa_body_, wxID_ANY, login);
    grid->Add(rsa_user_, 1, wxEXPAND);
    grid->Add(new wxStaticText(rsa_body_, wxID_ANY, "Public key file"), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(MakeFileRow(rsa_body_, &rsa_key_, nullptr, kNewDatabaseBrowsePublicKeyId,
                          wxEmptyString),
              1, wxEXPAND);
    rsa_body_->SetSizer(grid);
  }

  // Smart card.
  card_body_ = AddMethodSection(scroll_, content, &card_box_, "Smart card or token", "smart_card",
                                "No PIN is needed to add a card");
  {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    picker_ = new SmartCardPicker(card_body_, wxID_ANY);
    sizer->Add(picker_, 0, wxEXPAND);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(card_body_, wxID_ANY, "Username"), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    card_user_ = new wxTextCtrl(card_body_, wxID_ANY, login);
    row->Add(card_user_, 1, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxTOP, FromDIP(6));
    card_body_->SetSizer(sizer);
  }
  // The picker reports its selection through its own event type, which the event table does not
  // cover.
  picker_->Bind(EVT_SMARTCARD_SELECTION, &NewDatabasePanel::OnCardSelection, this);

  // The dialog's right margin lies inside the area, under its scroll bar,
  // so that the bar never covers the content.
  auto* margin = new wxBoxSizer(wxVERTICAL);
  // The 12 DIP right margin sits inside the scrolled area, while the dialog's left and top margins
  // of the area are set on the outer sizer.
  margin->Add(content, 1, wxEXPAND | wxRIGHT, FromDIP(12));
  scroll_->SetSizer(margin);
  // Only vertical scrolling: the area is as wide as its content and its
  // scroll bar.
  scroll_->SetMinClientSize(
      wxSize(margin->CalcMin().GetWidth() + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this),
             -1));
  top->Add(scroll_, 1, wxEXPAND | wxLEFT | wxTOP, FromDIP(12));
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(12));
  summary_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  top->Add(summary_, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(12));
  status_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  status_->SetForegroundColour(WarningTextColour());
  top->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(4));
  auto* buttons = new wxStdDialogButtonSizer();
  auto* create = new wxButton(this, wxID_OK, "Create");
  // Enter presses Create, and wxID_OK goes to OnOK, so the dialog closes only after a successful
  // validation.
  create->SetDefault();
  buttons->AddButton(create);
  buttons->AddButton(new wxButton(this, wxID_CANCEL));
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(12));
  // Escape acts as Cancel and so reaches OnCancel, which zeroes accepted.
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);

  // The dialog is not yet shown here, so this call neither scans for cards nor resizes the window.
  UpdateSummary();
  // SizeToDisplay measures the window manager's frame, which is known only once the dialog is
  // shown, so it is handed to ArrangeWhenShown instead of being called here.
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown, [this] { SizeToDisplay(); });
}

NewDatabasePanel::~NewDatabasePanel() {
  // Stops the picker's polling before the dialog and its children are torn down.
  picker_->PollTimer().Stop();
  // The key material is wiped by the result's destructor; the entries wipe
  // their own text.
  result_.Reset();
}

// Sizes the dialog to show every section if the display has room, and scrolls otherwise.
void NewDatabasePanel::SizeToDisplay() {
  const wxSize fit = GetSizer()->ComputeFittingClientSize(this);
  // The scrolled sections count at their full height (the sizer counts
  // only the scrolled window's minimum).
  const int virtual_height =
      scroll_->GetSizer() != nullptr ? scroll_->GetSizer()->GetMinSize().GetHeight() : 0;
  const int client_height = scroll_->GetEffectiveMinSize().GetHeight();
  int display_index = wxDisplay::GetFromWindow(this);
  if (display_index == wxNOT_FOUND) display_index = 0;
  const wxRect area = wxDisplay(static_cast<unsigned>(display_index)).GetClientArea();
  // The window manager's frame (known once the dialog is shown) also takes
  // room on the display.
  const wxSize frame = GetSize() - GetClientSize();
  const int room = area.GetHeight() - frame.GetHeight();
  // Example: fit height 500, a virtual height of 900 and a scrolled minimum of 200 give 500 + 700
  // = 1200.
  int height = fit.GetHeight() + std::max(0, virtual_height - client_height);
  // With 1000 pixels of room, 1200 is cut to 960, leaving 40 DIP of the display free.
  height = std::min(height, room - FromDIP(40));
  // The floor is 420 DIP, or the whole room on a smaller display, and it wins over the cut above.
  height = std::max(height, std::min(FromDIP(420), room));
  const int width = std::min(std::max(FromDIP(560), fit.GetWidth()), area.GetWidth() - frame.GetWidth());
  // Clears the minimum left by an earlier fit, so that the smaller minimum set next applies to the
  // resize.
  SetMinSize(wxDefaultSize);
  SetMinClientSize(wxSize(std::min(FromDIP(520), width), std::min(FromDIP(420), room)));
  SetClientSize(width, height);
}

// Adds a section heading (icon, bold check box, optional grey hint) and an empty body panel below
// it, indented 28 DIP; the check box is returned through box, and the body is returned for the
// caller to fill and for UpdateSummary to enable.
wxPanel* NewDatabasePanel::AddMethodSection(wxWindow* parent, wxSizer* sizer, wxCheckBox** box,
                                            const wxString& label, const char* icon,
                                            const wxString& hint) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(parent, wxID_ANY, GetSvgIconBundle(icon, 20)), 0,
           wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
  auto* check = new wxCheckBox(parent, wxID_ANY, label);
  const wxFont plain = check->GetFont();
  check->SetFont(plain.Bold());
  // The toolkit may still measure the label in the plain font until the
  // bold one takes effect; the room for the bold text is kept from the start.
  const int bolder = check->GetTextExtent(label).x - GetTextExtent(label).x;
  check->SetMinSize(wxSize(check->GetBestSize().x + std::max(0, bolder), -1));
  row->Add(check, 0, wxALIGN_CENTER_VERTICAL);
  if (!hint.empty()) {
    row->Add(MakeSecondaryLabel(parent, hint, 0), 1, wxALIGN_CENTER_VERTICAL | wxLEFT,
             FromDIP(8));
  }
  sizer->Add(row, 0, wxEXPAND | wxTOP, FromDIP(10));
  auto* body = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTAB_TRAVERSAL | wxBORDER_NONE);
  sizer->AddSpacer(FromDIP(4));
  sizer->Add(body, 0, wxEXPAND | wxLEFT, FromDIP(28));
  *box = check;
  return body;
}

// Trimmed the same way as the announced path, so the name and the path agree.
UString NewDatabasePanel::GetDatabaseName() const {
  return UString(TrimmedDatabaseName(name_->GetValue()));
}

// Empty when NewDatabaseNameProblem refuses the name.
UString NewDatabasePanel::GetDatabasePath() const {
  return UString(NewDatabasePath(folder_->GetValue(), name_->GetValue()));
}

// Controls changed here can raise change events that come back to this method; the counter makes
// those nested calls return at once.
void NewDatabasePanel::UpdateSummary() {
  if (updating_ != 0) return;
  ++updating_;
  const bool p = password_box_->GetValue();
  // The password and the key file cannot both be ticked: ticking the password unticks and disables
  // the key file.
  key_file_box_->Enable(!p);
  if (p && key_file_box_->GetValue()) key_file_box_->SetValue(false);
  key_file_note_->SetLabel(NewDatabaseKeyFileNote(p));
  password_body_->Enable(p);
  key_file_body_->Enable(key_file_box_->GetValue());
  rsa_body_->Enable(rsa_box_->GetValue());
  card_body_->Enable(card_box_->GetValue());
  // Scans only when the card is ticked, no slots are known yet and the dialog is shown, so that
  // construction never scans.
  if (card_box_->GetValue() && picker_->Slots().empty() && IsShown()) picker_->Rescan(true);
  const wxString path = NewDatabasePath(folder_->GetValue(), name_->GetValue());
  // For example, a name of " Bank " gives a label ending in "Bank.ehd"; a refused name gives an
  // empty label.
  const wxString creates = path.empty() ? wxString() : "Creates " + NewDatabaseDataFile(path);
  // Compared first, so that the label and tool tip are not set again on every keystroke that
  // leaves them unchanged.
  if (path_label_->GetLabel() != creates) {
    path_label_->SetLabel(creates);
    path_label_->SetToolTip(creates);
  }

  NewDatabaseSummaryInput summary;
  summary.password = p;
  summary.key_file = key_file_box_->GetValue();
  summary.rsa = rsa_box_->GetValue();
  summary.rsa_username = rsa_user_->GetValue();
  summary.card = card_box_->GetValue();
  // Left empty unless a usable card is selected, as NewDatabaseSummary expects.
  if (picker_->HasUsableSelection()) summary.card_text = picker_->SelectedCardText();
  summary_->SetLabel(NewDatabaseSummary(summary));
  summary_->Wrap(FromDIP(520));
  // Content that grew wider (a long picker message) widens the dialog: the
  // area scrolls only up and down.
  const int needed = scroll_->GetSizer()->CalcMin().GetWidth() +
                     wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
  // Example: a need of 600 pixels against a client width of 560 leaves 40 missing, so the area's
  // minimum becomes 600 and a shown dialog grows by 40.
  const int missing = needed - scroll_->GetClientSize().GetWidth();
  if (missing > 0) {
    scroll_->SetMinClientSize(wxSize(needed, -1));
    if (IsShown()) SetSize(GetSize().GetWidth() + missing, GetSize().GetHeight());
  }
  Layout();
  // Resets the virtual size after sections were enabled or texts changed, so that the scroll range
  // matches the content.
  scroll_->FitInside();
  --updating_;
}

// Clears the previous message first, so a success leaves no old problem on screen.
bool NewDatabasePanel::Validate() {
  status_->SetLabel(wxEmptyString);
  NewDatabaseInput in;
  in.name = name_->GetValue();
  in.folder = folder_->GetValue();
  in.password_box = password_box_->GetValue();
  in.key_file_box = key_file_box_->GetValue();
  in.rsa_box = rsa_box_->GetValue();
  in.card_box = card_box_->GetValue();
  // The password texts are read only when the password is ticked; otherwise they stay empty.
  if (in.password_box) {
    // Swapped in: an assignment would free an unwiped copy.
    wxString master = master_->GetValue();
    in.master_password.swap(master);
    wxString confirmation = confirm_->GetValue();
    in.confirmation.swap(confirmation);
  }
  in.key_file_path = key_file_->GetValue();
  in.rsa_username = rsa_user_->GetValue();
  in.rsa_key_path = rsa_key_->GetValue();
  // A return of 0 from GetSelection counts as a chosen usable card.
  in.card_chosen = picker_->GetSelection(in.card_slot, in.card_cert) == 0;
  in.card_module_path = picker_->ModulePath();
  in.card_username = card_user_->GetValue();
  // Without settings, the defaults in NewDatabaseInput apply (length rule 1, minimum length 8).
  if (const AppSettings* settings = TheAppSettings()) {
    in.engine_path = settings->SC_enginePath;
    in.engine_id = settings->SC_engine_ID;
    in.min_password_length_rule = settings->min_password_length_rule;
    in.min_password_length = settings->min_password_length;
  }

  const bool ok = ValidateNewDatabase(in, result_);
  // Handled before the entries are cleared, because setting the journal aside ends in another
  // Validate, which reads the entries again.
  if (!ok && !result_.stale_journal.empty()) return SetAsideStaleJournal();
  if (result_.clear_master) master_->Clear();
  if (result_.clear_confirmation) confirm_->Clear();
  if (!ok) {
    if (result_.message_in_box) {
      // Failures to read a key file and password policy failures go to a box; every other message
      // goes to the status label.
      ProgramMessage(this, result_.message.utf8_str().data());
    } else {
      // Wrapped to the dialog, whose width a long message must not pass.
      status_->SetLabel(result_.message);
      status_->Wrap(std::max(FromDIP(200), GetClientSize().GetWidth() - FromDIP(8)));
      Layout();
    }
    result_.accepted = 0;
    return false;
  }
  // The credential is never kept in the dialog.
  AppSettings* settings = TheAppSettings();
  // Without settings there is nowhere to hand the credential, so it is wiped and the creation is
  // refused.
  if (settings == nullptr) {
    result_.credential.Clear(1);
    result_.accepted = 0;
    return false;
  }
  // The old key is wiped before the buffer takes the new credential, and the result's buffer is
  // wiped after, so the dialog keeps none of it on return.
  settings->KeyBuffer().Clear(1);
  settings->KeyBuffer() = result_.credential;
  result_.credential.Clear(1);
  return true;
}

bool NewDatabasePanel::SetAsideStaleJournal() {
  // The path is kept aside because the Validate call at the end refills result_.
  const wxString journal = result_.stale_journal;
  result_.accepted = 0;
  wxMessageDialog ask(this, result_.message, "Program Message",
                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  // No is the default answer; declining leaves the journal in place and the dialog open with a
  // status line.
  if (ask.ShowModal() != wxID_YES) {
    status_->SetLabel("Not created: the journal " + journal + " lies in the folder");
    status_->Wrap(std::max(FromDIP(200), GetClientSize().GetWidth() - FromDIP(8)));
    Layout();
    return false;
  }
  UString moved_to;
  UString error;
  // A nonzero return means the journal was not moved, and error says why.
  if (SetAsideJournal(journal.utf8_str().data(), moved_to, error) != 0) {
    ProgramMessage(this, error.c_str());
    return false;
  }
  // The note goes to the status output only when a main window exists.
  if (MainWindow() != nullptr) {
    StatusOut() << "NOTE: The journal " << journal.utf8_str().data()
                << " of an earlier database was set aside as " << moved_to << "\n";
  }
  // The journal no longer lies there: the input is validated again.
  return Validate();
}

int NewDatabasePanel::ShowModal() {
  // A password shown in plain text in an earlier run (a generated one) is
  // not shown again: every run starts masked.
  master_->ShowValue(false);
  confirm_->ShowValue(false);
  return wxDialog::ShowModal();
}

// On failure the dialog stays open, so the user can correct the input.
void NewDatabasePanel::OnOK(wxCommandEvent&) {
  if (Validate()) EndModal(wxID_OK);
}

// accepted is zeroed so that the caller does not act on an earlier validation; a dialog that is
// not modal is hidden, not destroyed, so it can be shown again.
void NewDatabasePanel::OnCancel(wxCommandEvent&) {
  result_.accepted = 0;
  if (IsModal()) EndModal(wxID_CANCEL);
  else Hide();
}

// Closing the window counts as Cancel; the event is handled here and not skipped, so it ends the
// modal loop or hides the dialog.
void NewDatabasePanel::OnClose(wxCloseEvent&) {
  result_.accepted = 0;
  if (IsModal()) EndModal(wxID_CANCEL);
  else Hide();
}

void NewDatabasePanel::OnBrowseFolder(wxCommandEvent&) {
  // Opens at the folder currently typed in the field.
  FolderChooser dialog(this, "Folder for the new database", folder_->GetValue(),
                       wxDD_DEFAULT_STYLE);
  if (dialog.ShowModal() == wxID_OK) folder_->SetValue(dialog.GetPath());
}

void NewDatabasePanel::OnBrowseKeyFile(wxCommandEvent&) {
  // Opens in the document directory from the settings, not in the chosen folder.
  FileChooser dialog(this, "Symmetric encryption key file",
                     SettingText(&AppSettings::DocumentDirectory), wxEmptyString,
                     "Key files (*.key)|*.key|All files|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_OK) key_file_->SetValue(dialog.GetPath());
}

void NewDatabasePanel::OnBrowsePublicKey(wxCommandEvent&) {
  FileChooser dialog(this, "RSA public key file", SettingText(&AppSettings::DocumentDirectory),
                     wxEmptyString, "PEM files (*.pem)|*.pem|All files|*",
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_OK) rsa_key_->SetValue(dialog.GetPath());
}

void NewDatabasePanel::OnGeneratePassword(wxCommandEvent&) {
  GeneratePasswordDialog dialog(this, master_);
  if (dialog.ShowModal() != wxID_OK) return;
  wxString value = master_->GetValue();
  // ChangeValue raises no change event, so the summary is refreshed explicitly below, and the
  // local copy is wiped.
  confirm_->ChangeValue(value);
  WipeWxString(value);
  // The generated password is shown in plain text so the user can read it; ShowModal masks it
  // again on the next run.
  master_->ShowValue(true);
  UpdateSummary();
}

void NewDatabasePanel::OnChange(wxCommandEvent& event) {
  // Skipped, so the controls keep their default handling; changes made while the dialog is hidden,
  // as during construction, are not summarised.
  event.Skip();
  if (IsShown()) UpdateSummary();
}

void NewDatabasePanel::OnCardSelection(wxCommandEvent& event) {
  // Unlike OnChange, this refreshes even while the dialog is hidden.
  event.Skip();
  UpdateSummary();
}
