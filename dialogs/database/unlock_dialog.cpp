/*
 * Lets the user pick a database file and one of four ways to unlock it: a password, a symmetric
 * key file, an RSA private key (optionally with an ML-KEM-1024 key), or a smart card with a PIN.
 * The constructor builds one panel per method, and ShowMethodFields shows only the chosen one. Run
 * clears the secrets and the status, fills the combo from the recent files and applies the stored
 * preset for the path. It then runs the dialog modally and hands back the path only when ShowModal
 * returned wxID_OK and accepted_ is 1. The five secret entries are wiped on every method change,
 * on cancel, before and after each run, and in the destructor. The card picker polls on a timer
 * only while the smart card page is shown.
 */
#include "dialogs/database/unlock_dialog.h"

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/app_settings.h"
#include "appservices/file_chooser.h"
#include "appservices/recent_files.h"
#include "appservices/theme.h"
#include "dialogs/database/database_card_users.h"
#include "appservices/window_fit.h"
#include "dialogs/database/file_row.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "document/open/chosen_database_name.h"
#include "document/open/unlock_database.h"
#include "securedb/format/db_definition.h"
#include "securedb/logs/self_destruct.h"
#include "securedb/smart_card/smart_card_pin.h"
#include "storage/path_helpers.h"

// Enter in any text field acts like the Unlock button. Both ML-KEM browse buttons share one
// handler, which tells them apart by id. Typing in the combo and choosing from its list both reach
// OnDatabasePathChanged, which uses the event type to decide whether to move the focus. The
// enabled state of Unlock comes only from OnUpdateOK.
wxBEGIN_EVENT_TABLE(UnlockDialog, wxDialog)
  EVT_BUTTON(wxID_OK, UnlockDialog::OnOK)
  EVT_BUTTON(wxID_CANCEL, UnlockDialog::OnCancel)
  EVT_CLOSE(UnlockDialog::OnCloseWindow)
  EVT_BUTTON(kUnlockBrowseDatabaseId, UnlockDialog::OnBrowseDatabase)
  EVT_BUTTON(kUnlockBrowseKeyFileId, UnlockDialog::OnBrowseKeyFile)
  EVT_BUTTON(kUnlockBrowsePrivateKeyId, UnlockDialog::OnBrowsePrivateKey)
  EVT_BUTTON(kUnlockBrowseModuleId, UnlockDialog::OnBrowseModule)
  EVT_BUTTON(kUnlockBrowseRsaMlKemId, UnlockDialog::OnBrowseMlKemKey)
  EVT_BUTTON(kUnlockBrowseCardMlKemId, UnlockDialog::OnBrowseMlKemKey)
  EVT_RADIOBOX(kUnlockMethodId, UnlockDialog::OnMethodChanged)
  EVT_TEXT(kUnlockDatabaseComboId, UnlockDialog::OnDatabasePathChanged)
  EVT_COMBOBOX(kUnlockDatabaseComboId, UnlockDialog::OnDatabasePathChanged)
  EVT_TEXT_ENTER(wxID_ANY, UnlockDialog::OnOK)
  EVT_UPDATE_UI(wxID_OK, UnlockDialog::OnUpdateOK)
  EVT_DPI_CHANGED(UnlockDialog::OnDpiChanged)
wxEND_EVENT_TABLE()

namespace {

// May return null; every caller below checks before reading a member.
const AppSettings* Settings() { return TheAppSettings(); }

// Reads one UString setting through a pointer to member, such as &AppSettings::user_name, and
// converts it from UTF-8. Without settings the result is an empty string, so fields start blank.
wxString SettingText(const UString AppSettings::*member) {
  const AppSettings* settings = Settings();
  return settings != nullptr ? wxString::FromUTF8((settings->*member).c_str()) : wxString();
}

// A two-column grid: 6 DIP between rows, 8 DIP between the columns, the
// second column growing.
wxFlexGridSizer* MakeGrid(wxWindow* window) {
  auto* grid = new wxFlexGridSizer(2, window->FromDIP(wxSize(8, 6)));
  grid->AddGrowableCol(1, 1);
  return grid;
}

// The label sits in the first column, centred vertically. The field fills the growable second
// column; this overload takes a single control.
void AddGridRow(wxFlexGridSizer* grid, wxWindow* parent, const wxString& label, wxWindow* field) {
  grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(field, 1, wxEXPAND);
}

// Same row layout, for a field that is itself a sizer, such as a text field with its browse
// button.
void AddGridRow(wxFlexGridSizer* grid, wxWindow* parent, const wxString& label, wxSizer* field) {
  grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(field, 1, wxEXPAND);
}

// An empty text is false without touching the file system. Otherwise the UTF-8 path goes to
// IsRegularFile, where any nonzero value counts as a regular file.
bool IsExistingFile(const wxString& text) {
  if (text.empty()) return false;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return IsRegularFile(utf8.data()) != 0;
}

}  // namespace

UnlockDialog::UnlockDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Unlock Database", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetIcons(wxIconBundle());
  // Border of 10 DIP around each top-level row; SetMessage subtracts the same 10 DIP on both sides
  // when wrapping.
  const int b = FromDIP(10);
  // The login name is the starting value of both username fields (private key and smart card).
  const wxString login = SettingText(&AppSettings::user_name);
  auto* top = new wxBoxSizer(wxVERTICAL);

  top->Add(MakeLabel(this, "Database", true), 0, wxLEFT | wxRIGHT | wxTOP, b);
  auto* database_row = new wxBoxSizer(wxHORIZONTAL);
  combo_ = new wxComboBox(this, kUnlockDatabaseComboId, wxEmptyString, wxDefaultPosition,
                          wxDefaultSize, 0, nullptr, wxCB_DROPDOWN);
  combo_->SetMinSize(wxSize(FromDIP(380), -1));
  combo_->SetToolTip("The database file, or choose a recent one");
  database_row->Add(combo_, 1, wxALIGN_CENTER_VERTICAL);
  database_row->Add(new wxButton(this, kUnlockBrowseDatabaseId, "Browse..."), 0,
                    wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  top->Add(database_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, b);

  // The label order must match the kUnlockWith* constants: the radio index, the method_ value and
  // the pages_ index are used interchangeably by ShowMethodFields and OnMethodChanged.
  const wxString methods[] = {"Password", "Key file", "Private key", "Smart card"};
  radio_ = new wxRadioBox(this, kUnlockMethodId, "Unlock with", wxDefaultPosition, wxDefaultSize,
                          4, methods, 4, wxRA_SPECIFY_COLS);
  top->Add(radio_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, b);

  auto* pages = new wxBoxSizer(wxVERTICAL);
  // Every page is created up front, as a child of the dialog, so each block below can fill
  // pages_[its constant].
  for (wxPanel*& page : pages_) {
    page = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxNO_BORDER);
  }

  // Page 0: password.
  {
    wxPanel* page = pages_[kUnlockWithPassword];
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(page, wxID_ANY, "Database password"), 0, wxBOTTOM, FromDIP(3));
    password_ = new PasswordEntry(page, wxID_ANY, true);
    sizer->Add(password_, 0, wxEXPAND);
    page->SetSizer(sizer);
  }
  // Page 1: key file.
  {
    wxPanel* page = pages_[kUnlockWithKeyFile];
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(page, wxID_ANY, "Symmetric key file"), 0, wxBOTTOM, FromDIP(3));
    sizer->Add(MakeFileRow(page, &key_file_, nullptr, kUnlockBrowseKeyFileId, wxEmptyString), 0,
               wxEXPAND);
    sizer->Add(MakeSecondaryLabel(page, "The key file must be readable only by you.", 0), 0,
               wxTOP, FromDIP(4));
    page->SetSizer(sizer);
  }
  // Page 2: private key.
  {
    wxPanel* page = pages_[kUnlockWithPrivateKey];
    // The gaps are scaled with the dialog's DPI while the grid is set on the page; the same holds
    // for the two grids on the card page.
    auto* grid = MakeGrid(this);
    rsa_user_ = new wxTextCtrl(page, wxID_ANY, login);
    AddGridRow(grid, page, "Username", rsa_user_);
    AddGridRow(grid, page, "Private key file",
               MakeFileRow(page, &private_key_, nullptr, kUnlockBrowsePrivateKeyId, wxEmptyString));
    key_passphrase_ = new PasswordEntry(page, wxID_ANY, true);
    AddGridRow(grid, page, "Key passphrase", key_passphrase_);
    // An empty first cell puts the hint under the field column rather than under the labels.
    grid->AddSpacer(0);
    grid->Add(MakeSecondaryLabel(page, "Leave the passphrase empty if the key has none.", 0), 1,
              wxEXPAND);
    AddGridRow(grid, page, "ML-KEM key file",
               MakeFileRow(page, &rsa_mlkem_, nullptr, kUnlockBrowseRsaMlKemId, wxEmptyString));
    rsa_mlkem_passphrase_ = new PasswordEntry(page, wxID_ANY, true);
    AddGridRow(grid, page, "ML-KEM passphrase", rsa_mlkem_passphrase_);
    grid->AddSpacer(0);
    grid->Add(MakeSecondaryLabel(page, "Only for quantum-resistant users (RSA key + ML-KEM-1024).",
                                 0),
              1, wxEXPAND);
    page->SetSizer(grid);
  }
  // Page 3: smart card.
  {
    wxPanel* page = pages_[kUnlockWithSmartCard];
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(page, wxID_ANY, "Smart card or token"), 0, wxBOTTOM, FromDIP(3));
    picker_ = new SmartCardPicker(page, kUnlockPickerId);
    sizer->Add(picker_, 1, wxEXPAND);
    pin_label_ = new wxStaticText(page, wxID_ANY, "PIN");
    sizer->Add(pin_label_, 0, wxTOP, FromDIP(8));
    pin_ = new PasswordEntry(page, wxID_ANY, false);
    // The length limit is set on both the masked and the plain control, so showing the PIN in
    // clear text does not lift it.
    pin_->MaskedControl()->SetMaxLength(kUnlockPinMaxLength);
    pin_->PlainControl()->SetMaxLength(kUnlockPinMaxLength);
    sizer->Add(pin_, 0, wxEXPAND | wxTOP, FromDIP(3));
    pin_note_ = MakeSecondaryLabel(page,
                                   "The PIN is sent to the card once. After a wrong PIN no more "
                                   "PINs are sent until the program is restarted, so the card is "
                                   "not locked.",
                                   460);
    sizer->Add(pin_note_, 0, wxTOP, FromDIP(4));
    auto* grid = MakeGrid(this);
    AddGridRow(grid, page, "ML-KEM key file",
               MakeFileRow(page, &card_mlkem_, nullptr, kUnlockBrowseCardMlKemId, wxEmptyString));
    card_mlkem_passphrase_ = new PasswordEntry(page, wxID_ANY, true);
    AddGridRow(grid, page, "ML-KEM passphrase", card_mlkem_passphrase_);
    sizer->Add(grid, 0, wxEXPAND | wxTOP, FromDIP(8));
    sizer->Add(MakeSecondaryLabel(page,
                                  "Only for quantum-resistant users (smart card + ML-KEM-1024). "
                                  "The ML-KEM key is checked before the PIN is sent.",
                                  460),
               0, wxTOP, FromDIP(4));
    // With wxCP_NO_TLW_RESIZE the pane does not resize the dialog itself; OnAdvancedToggled refits
    // it instead.
    advanced_ = new wxCollapsiblePane(page, wxID_ANY, "Advanced", wxDefaultPosition, wxDefaultSize,
                                      wxCP_NO_TLW_RESIZE | wxTAB_TRAVERSAL | wxNO_BORDER);
    wxWindow* pane = advanced_->GetPane();
    auto* advanced_grid = MakeGrid(this);
    card_user_ = new wxTextCtrl(pane, wxID_ANY, login);
    AddGridRow(advanced_grid, pane, "Username", card_user_);
    // The certificate ID and the PKCS#11 module path start from the smart card settings; the
    // module path is given to the picker each time the card page is prepared.
    cert_id_ = new wxTextCtrl(pane, wxID_ANY, SettingText(&AppSettings::SC_cert_id));
    cert_id_->SetToolTip(
        "Used for a card that shows no certificate before login. The cert ID of the chosen "
        "certificate is used otherwise.");
    AddGridRow(advanced_grid, pane, "Cert ID", cert_id_);
    AddGridRow(advanced_grid, pane, "PKCS#11 module",
               MakeFileRow(pane, &module_, nullptr, kUnlockBrowseModuleId,
                           SettingText(&AppSettings::SC_modulePath)));
    pane->SetSizer(advanced_grid);
    sizer->Add(advanced_, 0, wxEXPAND | wxTOP, FromDIP(4));
    page->SetSizer(sizer);
  }
  // All four pages share one sizer and start hidden, so a hidden page takes no space and only the
  // page ShowMethodFields shows counts when the dialog is fitted.
  for (wxPanel* page : pages_) {
    pages->Add(page, 1, wxEXPAND);
    page->Hide();
  }
  top->Add(pages, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, b);

  // Said before any try: what self-destruct will do to this database.
  self_destruct_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  // Both message labels start hidden; SetMessage shows a label only while it has text.
  self_destruct_->SetForegroundColour(WarningTextColour());
  self_destruct_->Hide();
  top->Add(self_destruct_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, b);
  status_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  status_->SetForegroundColour(WarningTextColour());
  status_->Hide();
  top->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, b);

  auto* buttons = new wxStdDialogButtonSizer();
  auto* unlock = new wxButton(this, wxID_OK, "Unlock");
  unlock->SetDefault();
  buttons->AddButton(unlock);
  buttons->AddButton(new wxButton(this, wxID_CANCEL));
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, b);
  // Escape produces a wxID_CANCEL event, so it passes through OnCancel and wipes the secrets like
  // the Cancel button.
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);

  // Bound here because the selection event comes from the picker control, not from a button id in
  // the table.
  picker_->Bind(EVT_SMARTCARD_SELECTION, &UnlockDialog::OnCardSelection, this);
  advanced_->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, &UnlockDialog::OnAdvancedToggled, this);
  ShowMethodFields(kUnlockWithPassword);
  ArrangeWhenShown(this, nullptr, kFitWhenShown | kCentreWhenShown);
}

// Stops the card polling and clears every secret entry before the controls are destroyed.
UnlockDialog::~UnlockDialog() {
  picker_->PollTimer().Stop();
  WipeSecrets();
}

// The width is at least 460 DIP, otherwise the client width less the two 10 DIP borders; for
// example, 700 px of client width at 100% scaling gives 680 px.
void UnlockDialog::SetMessage(wxStaticText* label, const wxString& text) {
  // Wrapped to the dialog's width (a long path breaks where it must), and
  // the dialog refitted: a message of any length never squeezes the
  // password entry below it or pushes it out of the dialog.
  const int width = std::max(FromDIP(460), GetClientSize().GetWidth() - 2 * FromDIP(10));
  const wxString wrapped = text.empty() ? text : WrapTextToWidth(label, text, width);
  // Returns when neither the text nor the visibility would change, so the per-keystroke updates
  // from the combo do not refit the dialog each time.
  if (wrapped == label->GetLabel() && label->IsShown() == !text.empty()) return;
  label->SetLabel(wrapped);
  label->Show(!text.empty());
  FitWindowToContent(this);
}

void UnlockDialog::SetStatus(const wxString& text) { SetMessage(status_, text); }

// Builds up to two lines: a note when the chosen path resolves to another file, then the
// self-destruct rules of the resolved file. An empty notice hides the label.
void UnlockDialog::UpdateSelfDestructNotice() {
  const UString chosen = ChosenDatabasePath(combo_->GetValue());
  const UString path = ResolveDatabasePath(combo_->GetValue());
  wxString notice;
  // A link of the user's own at the chosen name: the file it leads to is
  // the one tried, counted and opened, so it is named before any try.
  if (path != chosen) {
    notice = wxString::FromUTF8(chosen.c_str()) + " is a symbolic link to " +
             wxString::FromUTF8(path.c_str()) + ": that file is opened.";
  }
  // The rules are asked for only when the resolved path names an existing file; a blank rules text
  // adds no line.
  if (!path.IsEmpty() && gxLookInFolderOf(path.c_str()).kind == gxEntryKind::kFile) {
    const wxString rules = wxString::FromUTF8(SelfDestructNotice(path.c_str()).c_str());
    if (!rules.empty()) notice += (notice.empty() ? "" : "\n") + rules;
  }
  SetMessage(self_destruct_, notice);
}

// Returns true and sets path_out only for an accepted unlock; in every other case path_out is left
// as it was.
bool UnlockDialog::Run(UString& path_out, const wxString& preset_path) {
  accepted_ = 0;
  WipeSecrets();
  SetStatus(wxEmptyString);

  // ChangeValue sends no text event, so filling the combo does not run OnDatabasePathChanged. A
  // preset path wins over the most recent file, which is front().
  combo_->Clear();
  combo_->ChangeValue(wxEmptyString);
  std::vector<RecentFileEntry> recent;
  ReadRecentFiles(recent);
  for (const RecentFileEntry& entry : recent) combo_->Append(entry.path);
  if (!preset_path.empty()) {
    combo_->ChangeValue(preset_path);
  } else if (!recent.empty()) {
    combo_->ChangeValue(recent.front().path);
  }
  // Chooses the page and fills the stored key fields for the starting path before the dialog
  // appears.
  ApplyRecentFileEntry();
  UpdateSelfDestructNotice();

  CentreOnScreen(wxBOTH);
  const int result = ShowModal();
  // The timer is stopped and the secrets cleared however the dialog ended, whether by unlock,
  // cancel, Escape or close.
  picker_->PollTimer().Stop();
  WipeSecrets();
  if (result == wxID_OK && accepted_ == 1) {
    path_out = database_path_;
    return true;
  }
  // Any end other than wxID_OK with accepted_ at 1 leaves accepted_ at 0.
  accepted_ = 0;
  return false;
}

// Without a matching recent entry, PresetFromRecentEntry gets null and the current method as
// input. Each field is overwritten only when the preset carries a value, so fields with no stored
// value keep what the user typed; ChangeValue sends no text events.
void UnlockDialog::ApplyRecentFileEntry(bool take_focus) {
  RecentFileEntry entry;
  const wxString text = combo_->GetValue();
  const bool found = !text.empty() && FindRecentFile(text, entry);
  const UnlockPreset preset = PresetFromRecentEntry(found ? &entry : nullptr, method_);
  if (preset.key_file) key_file_->ChangeValue(*preset.key_file);
  if (preset.rsa_key_file) private_key_->ChangeValue(*preset.rsa_key_file);
  if (preset.rsa_user) rsa_user_->ChangeValue(*preset.rsa_user);
  if (preset.rsa_mlkem_file) rsa_mlkem_->ChangeValue(*preset.rsa_mlkem_file);
  if (preset.card_user) card_user_->ChangeValue(*preset.card_user);
  if (preset.cert_id) cert_id_->ChangeValue(*preset.cert_id);
  if (preset.card_mlkem_file) card_mlkem_->ChangeValue(*preset.card_mlkem_file);
  ShowMethodFields(preset.method, take_focus);
}

void UnlockDialog::ShowMethodFields(int m, bool take_focus) {
  // An out-of-range method, such as -1 or 4, falls back to the password page.
  if (m < kUnlockWithPassword || m > kUnlockWithSmartCard) m = kUnlockWithPassword;
  method_ = m;
  radio_->SetSelection(m);
  for (int i = 0; i < 4; ++i) pages_[i]->Show(i == m);

  // The card hints come from the recent entry of the path if there is one, or else from the slot
  // and certificate settings.
  if (m == kUnlockWithSmartCard) {
    const wxString text = combo_->GetValue();
    RecentFileEntry entry;
    const bool found = FindRecentFile(text, entry);
    const AppSettings* settings = Settings();
    const WantedCard wanted = WantedCardOf(found ? &entry : nullptr,
                                           settings != nullptr ? settings->SC_slot : UString(),
                                           settings != nullptr ? settings->SC_cert_id : UString());
    SmartCardUserList& hints = picker_->Hints();
    hints.users.clear();
    hints.users_known = 0;
    // Card users are listed only from an existing file and only when ListDatabaseCardUsers returns
    // 0. With exactly one user, and no card entry on record, that user's name fills the username
    // field.
    if (IsExistingFile(text) &&
        ListDatabaseCardUsers(text.utf8_str().data(), hints.users) == 0) {
      hints.users_known = 1;
      if (hints.users.size() == 1 && !wanted.has_card_entry) {
        card_user_->ChangeValue(wxString::FromUTF8(hints.users.front().name.c_str()));
      }
    } else {
      // Emptied again so a failed read leaves no partial list beside users_known = 0.
      hints.users.clear();
    }
    hints.wanted_slot = wanted.slot;
    hints.wanted_cert_id = wanted.cert_id;
    // The picker rescans with the current module field and then polls every kSmartCardPollMs. An
    // earlier failed PIN login is reported at once, before any PIN is typed.
    picker_->ModulePath() = module_->GetValue();
    picker_->Rescan(true);
    picker_->PollTimer().Start(kSmartCardPollMs);
    UpdatePinLabel();
    if (SmartCardPinFailed() != 0) {
      SetStatus("A smart card login failed earlier. No more PINs are sent until the program is "
                "restarted.");
    }
  } else {
    // Leaving the card page stops the polling.
    picker_->PollTimer().Stop();
  }
  // The pages differ in size, so the dialog is refitted after each switch.
  FitWindowToContent(this);

  if (!take_focus) return;
  switch (m) {
    case kUnlockWithPassword:
      password_->SetFocus();
      break;
    case kUnlockWithKeyFile:
      key_file_->SetFocus();
      break;
    case kUnlockWithPrivateKey:
      // Focus goes to the first empty field of username and key file, and otherwise to the
      // passphrase.
      if (rsa_user_->GetValue().empty()) rsa_user_->SetFocus();
      else if (private_key_->GetValue().empty()) private_key_->SetFocus();
      else key_passphrase_->SetFocus();
      break;
    default:
      pin_->SetFocus();
      break;
  }
}

// Only the five secret entries are cleared; paths, usernames and the certificate ID keep their
// values.
void UnlockDialog::WipeSecrets() {
  for (PasswordEntry* entry :
       {password_, key_passphrase_, rsa_mlkem_passphrase_, card_mlkem_passphrase_, pin_}) {
    if (entry != nullptr) entry->Clear();
  }
}

// The PIN can be typed only for a usable card selection and only while no earlier login failed;
// the label names the selected card.
void UnlockDialog::UpdatePinLabel() {
  const bool usable = picker_->HasUsableSelection();
  pin_label_->SetLabel(usable ? "PIN for " + picker_->SelectedCardText()
                              : wxString("PIN (choose the card first)"));
  pin_->Enable(usable && SmartCardPinFailed() == 0);
}

void UnlockDialog::OnCardSelection(wxCommandEvent&) {
  // Not passed on: the dialog is the picker's only owner.
  UpdatePinLabel();
}

// On a failed try the dialog stays open with its fields as they are.
void UnlockDialog::OnOK(wxCommandEvent&) {
  if (TryUnlock()) EndModal(wxID_OK);
}

// Works both modally and non-modally: outside a modal loop the dialog is only hidden.
void UnlockDialog::Cancel() {
  accepted_ = 0;
  WipeSecrets();
  if (IsModal()) EndModal(wxID_CANCEL);
  else Hide();
}

void UnlockDialog::OnCancel(wxCommandEvent&) { Cancel(); }

void UnlockDialog::OnCloseWindow(wxCloseEvent&) { Cancel(); }

// Secrets typed for the old method are dropped, and a message about the old method is cleared.
void UnlockDialog::OnMethodChanged(wxCommandEvent&) {
  WipeSecrets();
  SetStatus(wxEmptyString);
  ShowMethodFields(radio_->GetSelection());
}

void UnlockDialog::OnDatabasePathChanged(wxCommandEvent& event) {
  // Changes while hidden are ignored; Run prepares the fields itself.
  if (!IsShown()) return;
  // While a path is typed the focus stays in the combo: the smart card page
  // is prepared again at every keystroke, and moving the focus to the PIN
  // would send the rest of the path into the secret fields. A path chosen
  // from the list moves on to the method's field.
  const bool take_focus = event.GetEventType() != wxEVT_TEXT;
  // A message about the database chosen before is no message about this
  // one.
  SetStatus(wxEmptyString);
  UpdateSelfDestructNotice();
  RecentFileEntry entry;
  // A path with no recent entry leaves the current page as it is, except that the card page is
  // prepared again for the new file's card users.
  if (FindRecentFile(combo_->GetValue(), entry)) {
    ApplyRecentFileEntry(take_focus);
  } else if (method_ == kUnlockWithSmartCard) {
    ShowMethodFields(kUnlockWithSmartCard, take_focus);
  }
}

// Unlock needs a path. For a smart card it also needs a usable selection and no earlier failed PIN
// login.
void UnlockDialog::OnUpdateOK(wxUpdateUIEvent& event) {
  bool enable = !combo_->GetValue().empty();
  if (enable && method_ == kUnlockWithSmartCard) {
    enable = picker_->HasUsableSelection() && SmartCardPinFailed() == 0;
  }
  event.Enable(enable);
}

void UnlockDialog::OnDpiChanged(wxDPIChangedEvent& event) {
  // Skip lets the default handling rescale the controls; the refit is queued with CallAfter so it
  // runs after that rescale.
  event.Skip();
  CallAfter([this] { FitWindowToContent(this); });
}

void UnlockDialog::OnAdvancedToggled(wxCollapsiblePaneEvent&) { FitWindowToContent(this); }

void UnlockDialog::OnBrowseDatabase(wxCommandEvent&) {
  const wxString text = combo_->GetValue();
  wxString folder = SettingText(&AppSettings::DocumentDirectory);
  // The chooser starts in the folder of the typed path, or else in the document directory.
  if (!text.empty()) folder = wxFileName(text).GetPath(wxPATH_GET_VOLUME);
  const wxString extension = DBDefinition::kDataExtension;
  FileChooser dialog(this, "Open an existing database", folder, wxEmptyString,
                     "Encrypted databases (*" + extension + ")|*" + extension + "|All files|*",
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  // ChangeValue sends no text event, so the preset for the chosen file is applied here directly.
  combo_->ChangeValue(dialog.GetPath());
  ApplyRecentFileEntry();
}

void UnlockDialog::OnBrowseKeyFile(wxCommandEvent&) {
  FileChooser dialog(this, "Open symmetric encryption key file",
                     SettingText(&AppSettings::DocumentDirectory), wxEmptyString,
                     "Key files (*.key)|*.key|All files|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_OK) key_file_->SetValue(dialog.GetPath());
}

void UnlockDialog::OnBrowsePrivateKey(wxCommandEvent&) {
  FileChooser dialog(this, "Open private RSA key file",
                     SettingText(&AppSettings::DocumentDirectory), wxEmptyString,
                     "PEM files (*.pem)|*.pem|All files|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_OK) private_key_->SetValue(dialog.GetPath());
}

void UnlockDialog::OnBrowseMlKemKey(wxCommandEvent& event) {
  FileChooser dialog(this, "Open ML-KEM-1024 private key file",
                     SettingText(&AppSettings::DocumentDirectory), wxEmptyString,
                     "PEM files (*.pem)|*.pem|All files|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  (event.GetId() == kUnlockBrowseRsaMlKemId ? rsa_mlkem_ : card_mlkem_)
      ->SetValue(dialog.GetPath());
}

void UnlockDialog::OnBrowseModule(wxCommandEvent&) {
  FileChooser dialog(this, "Smart card PKCS#11 module",
                     wxFileName(module_->GetValue()).GetPath(wxPATH_GET_VOLUME), wxEmptyString,
                     "PKCS#11 modules (*.so)|*.so|All files|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  module_->SetValue(dialog.GetPath());
  // The new module goes straight to the picker, and the rescan lists the cards that module finds
  // without waiting for the next poll.
  picker_->ModulePath() = dialog.GetPath();
  picker_->Rescan(true);
}
