/*
 * A resizable dialog in which the user picks a tool operation and its options and sees the
 * resulting command for Bash, PowerShell and cmd.exe at once. Every option row is registered with
 * a visibility group. Each change event shows or hides rows (UpdateRowVisibility) and rebuilds all
 * three commands from the controls read into a CommandOptions (ReadOptions, UpdateCommand). Copy
 * and save act on the command of the selected notebook page, and only while all three commands
 * built without error. The dry-run test builds its own command, runs the tool with the windows
 * disabled and shows the outcome in a DryRunResultDialog.
 */
#include "cmdbuilder/command_builder_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/wrapsizer.h>

#include "appservices/busy_cursor.h"
#include "appservices/file_chooser.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "cmdbuilder/dry_run.h"
#include "cmdbuilder/script_text.h"
#include "cmdbuilder/secret_source_panel.h"
#include "cmdbuilder/shell_quote.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

// Every string shown from the context or the command builders is decoded from UTF-8 through
// DecodeStoredText.
wxString FromUtf8(const std::string& text) { return DecodeStoredText(text.data(), text.size()); }

std::string ToUtf8(const wxString& text) { return text.utf8_string(); }

// Indexed by shell number: page i of the notebook is shell i, which OnCopy and SaveScriptTo rely
// on when they take the selected page as the shell.
const char* const kShellPageNames[3] = {"Bash (Linux)", "PowerShell (Windows)",
                                        "cmd.exe (Windows)"};

}  // namespace

// Builds every row once, in a fixed order; later changes only hide and show rows. Events are bound
// only after the presets are applied, so no handler runs while controls are still being made.
CommandBuilderDialog::CommandBuilderDialog(wxWindow* parent, const CommandBuilderContext& context)
    : wxDialog(parent, wxID_ANY, "Command Builder", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER),
      context_(context) {
  SetIcons(wxIconBundle());
  // The dialog fits itself to the screen (SizeToWorkArea); the toolkit's
  // adaptation would instead move the whole content into a scrolled window
  // of its own when the dialog is taller than the screen.
  SetLayoutAdaptationMode(wxDIALOG_ADAPTATION_MODE_DISABLED);
  // While building_ is set, UpdateCommand and OnOptionChanged return at once. commandsComplete_
  // starts false, which keeps Copy and Save off until the first build.
  building_ = true;
  commandsComplete_ = false;
  const wxString userFolder = FromUtf8(context.perUserFolder);

  auto* top = new wxBoxSizer(wxVERTICAL);

  // Header.
  auto* header = new wxBoxSizer(wxHORIZONTAL);
  // The header icon is optional: when the bundle cannot be loaded, the header holds only the text.
  const wxBitmapBundle icon = GetSvgIconBundle("terminal", 32);
  if (icon.IsOk()) {
    header->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxRIGHT | wxALIGN_TOP, FromDIP(10));
  }
  auto* headerText = new wxBoxSizer(wxVERTICAL);
  headerText->Add(MakeLabel(this, "Build an tlmr_auth_tool command", true));
  headerText->Add(MakeSecondaryLabel(this,
                                  "Pick an operation and its options. The command updates as you "
                                  "type. Passwords, PINs and passphrases are never put on the "
                                  "command line: they are read from a file only you can read, or "
                                  "piped in.",
                                  560),
                  0, wxTOP, FromDIP(2));
  header->Add(headerText, 1);
  top->Add(header, 0, wxALL | wxEXPAND, FromDIP(10));

  // Options panel with the option grid.
  body_ = new wxBoxSizer(wxHORIZONTAL);
  // The rows sit on a panel inside a window that scrolls only vertically, so a long list of shown
  // rows scrolls while the output column keeps its place.
  optionsPanel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxVSCROLL | wxTAB_TRAVERSAL);
  optionsPanel_->SetScrollRate(0, FromDIP(10));
  rowsPanel_ = new wxPanel(optionsPanel_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTAB_TRAVERSAL | wxNO_BORDER);
  // Two columns, label then control. AddRowLabel adds exactly one item to each, so the grid's rows
  // stay in step with rowLabels_, rowControls_ and rowGroups_.
  optionGrid_ = new wxFlexGridSizer(2, FromDIP(6), FromDIP(8));
  optionGrid_->AddGrowableCol(1);
  wxWindow* p = rowsPanel_;

  wxArrayString operations;
  for (const ToolOperation& op : ToolOperationTable) operations.Add(op.label);
  operation_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, operations);
  // Starts on the database-info operation; PresetUnlockMethod may switch it to get-field for a
  // selected record.
  operation_->SetSelection(kOpDatabaseInfo);
  AddRowLabel("Operation", operation_, 0);
  AddRowLabel("Database", AddFileRow(&database_, wxString(), false), 1);
  // Prefilled with FindAuthToolPath's result. The field stays editable and is read on every
  // rebuild.
  toolPath_ = new wxTextCtrl(p, wxID_ANY, FromUtf8(FindAuthToolPath()));
  AddRowLabel("tlmr_auth_tool", toolPath_, 0);
  // The item order is the unlock-method index. ReadOptions, the presets and RowGroupShown all use
  // the selection number, and item 0, Password, is what a preset of 0 selects.
  const wxString unlockItems[] = {"Password", "Key file", "Private RSA key", "Smart card"};
  unlockWith_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, unlockItems);
  unlockWith_->SetSelection(0);
  AddRowLabel("Unlock with", unlockWith_, 2);
  passwordSource_ = new SecretSourcePanel(p, "database password", userFolder);
  AddRowLabel("Password", passwordSource_, 3);
  AddRowLabel("Key file", AddFileRow(&keyFile_, wxString(), false), 4);
  // The private key, key username and passphrase check box share group 5, so they appear together
  // whenever the RSA key unlock is chosen.
  AddRowLabel("Private key", AddFileRow(&privateKey_, wxString(), false), 5);
  // Both username fields start from the settings' login name; the presets may overwrite one of
  // them with the last unlock's user.
  keyUsername_ = new wxTextCtrl(p, wxID_ANY, FromUtf8(context.userName));
  AddRowLabel("Key username", keyUsername_, 5);
  hasPassphrase_ = new wxCheckBox(p, wxID_ANY, "The private key has a passphrase");
  AddRowLabel(wxString(), hasPassphrase_, 5);
  passphraseSource_ = new SecretSourcePanel(p, "private key passphrase", userFolder);
  AddRowLabel("Passphrase", passphraseSource_, 6);
  cardUsername_ = new wxTextCtrl(p, wxID_ANY, FromUtf8(context.userName));
  AddRowLabel("Card username", cardUsername_, 7);
  certId_ = new wxTextCtrl(p, wxID_ANY, FromUtf8(context.smartCardCertId));
  AddRowLabel("Cert ID", certId_, 8);
  slot_ = new wxTextCtrl(p, wxID_ANY, FromUtf8(context.smartCardSlot));
  slot_->SetHint("Empty for any");
  AddRowLabel("Slot", slot_, 8);
  modulePath_ = new wxTextCtrl(p, wxID_ANY, FromUtf8(context.smartCardModulePath));
  AddRowLabel("PKCS#11 module", modulePath_, 8);
  // The PIN row is in group 7, not 8: adding a smart card user from the card shows the cert rows
  // but asks for no PIN.
  pinSource_ = new SecretSourcePanel(p, "smart card PIN", userFolder);
  AddRowLabel("PIN", pinSource_, 7);
  recordTitle_ = new wxTextCtrl(p, wxID_ANY);
  AddRowLabel("Record title", recordTitle_, 9);
  wxArrayString keywords;
  for (const char* k : FieldKeywords) keywords.Add(k);
  field_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, keywords);
  // Index 2 is the default keyword; ReadOptions falls back to "password" when no valid index is
  // selected.
  field_->SetSelection(2);
  AddRowLabel("Field", field_, 10);
  // Index 0 means the values come from a file, which also shows the Values file row (group 12);
  // stdin hides that row.
  const wxString valueItems[] = {"A file only you can read (--record-file)", "stdin"};
  recordValues_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, valueItems);
  recordValues_->SetSelection(0);
  AddRowLabel("Record values", recordValues_, 11);
  AddRowLabel("Values file", AddFileRow(&valuesFile_, wxString(), false), 12);
  const wxString formatItems[] = {"csv", "json"};
  exportFormat_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, formatItems);
  exportFormat_->SetSelection(0);
  AddRowLabel("Format", exportFormat_, 13);
  AddRowLabel("Output file", AddFileRow(&outputFile_, wxString(), true), 13);
  // Index 0, detect, is passed on as an empty format.
  const wxString inputItems[] = {"detect", "text", "json", "csv"};
  inputFormat_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, inputItems);
  inputFormat_->SetSelection(0);
  AddRowLabel("Input format", inputFormat_, 14);
  AddRowLabel("Other database", AddFileRow(&otherDatabase_, wxString(), false), 15);
  const wxString otherItems[] = {"Password", "Key file"};
  otherUnlock_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, otherItems);
  otherUnlock_->SetSelection(0);
  AddRowLabel("Other unlock", otherUnlock_, 15);
  otherPasswordSource_ = new SecretSourcePanel(p, "password of the other database", userFolder);
  AddRowLabel("Other password", otherPasswordSource_, 16);
  AddRowLabel("Other key file", AddFileRow(&otherKeyFile_, wxString(), false), 17);
  const wxString policyItems[] = {"fail", "skip", "replace"};
  mergePolicy_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, policyItems);
  mergePolicy_->SetSelection(0);
  AddRowLabel("In both", mergePolicy_, 15);
  newPasswordSource_ = new SecretSourcePanel(p, "new database password", userFolder);
  AddRowLabel("New password", newPasswordSource_, 18);
  length_ = new wxSpinCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxSP_ARROW_KEYS, 8, 256, 20);
  AddRowLabel("Length", length_, 19);
  symbols_ = new wxCheckBox(p, wxID_ANY, "Use punctuation and symbols");
  AddRowLabel(wxString(), symbols_, 19);
  username_ = new wxTextCtrl(p, wxID_ANY);
  AddRowLabel("Username", username_, 20);
  // Checked by default, so adding a smart card user starts with the group 8 cert rows shown and
  // the key-or-cert file row hidden.
  readCert_ = new wxCheckBox(p, wxID_ANY, "Read the cert from the card in the reader (no PIN)");
  readCert_->SetValue(true);
  AddRowLabel(wxString(), readCert_, 22);
  AddRowLabel("Key or cert file", AddFileRow(&keyOrCertFile_, wxString(), false), 21);
  // Index 0, Any, becomes an empty type in ReadOptions.
  const wxString removeItems[] = {"Any", "rsa", "smartcard"};
  removeType_ = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, removeItems);
  removeType_->SetSelection(0);
  AddRowLabel("Access to remove", removeType_, 23);
  AddRowLabel("Rekey input file", AddFileRow(&rekeyFile_, wxString(), false), 24);
  // The four flags share one wrapping row, so they flow onto more lines when the options column is
  // narrow.
  auto* flags = new wxPanel(p);
  auto* flagRow = new wxWrapSizer(wxHORIZONTAL);
  nonInteractiveBox_ = new wxCheckBox(flags, wxID_ANY, "--non-interactive");
  nonInteractiveBox_->SetValue(true);
  jsonBox_ = new wxCheckBox(flags, wxID_ANY, "--json");
  quietBox_ = new wxCheckBox(flags, wxID_ANY, "--quiet");
  dryRunBox_ = new wxCheckBox(flags, wxID_ANY, "--dry-run");
  for (wxCheckBox* box : {nonInteractiveBox_, jsonBox_, quietBox_, dryRunBox_}) {
    flagRow->Add(box, 0, wxRIGHT | wxBOTTOM, FromDIP(10));
  }
  flags->SetSizer(flagRow);
  AddRowLabel("Options", flags, 0);
  lockTimeout_ = new wxSpinCtrl(p, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 0, 3600, 0);
  lockTimeout_->SetToolTip("Seconds to wait for another writer, 0 for the default");
  AddRowLabel("Lock timeout", lockTimeout_, 1);
  rowsPanel_->SetSizer(optionGrid_);
  auto* rowsSizer = new wxBoxSizer(wxVERTICAL);
  rowsSizer->Add(rowsPanel_, 1, wxEXPAND);
  optionsPanel_->SetSizer(rowsSizer);
  body_->Add(optionsPanel_, 1, wxEXPAND | wxRIGHT, FromDIP(10));

  // Output column.
  auto* output = new wxBoxSizer(wxVERTICAL);
  notebook_ = new wxNotebook(this, wxID_ANY);
  notebook_->SetMinSize(FromDIP(wxSize(520, 240)));
  const wxFont mono = MakeMonospaceFont();
  for (int shell = 0; shell < 3; ++shell) {
    pages_[shell] = new wxTextCtrl(notebook_, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    pages_[shell]->SetFont(mono);
    notebook_->AddPage(pages_[shell], kShellPageNames[shell]);
  }
  // PowerShell's page is selected first, so Copy and Save act on the PowerShell command until the
  // user picks another page.
  notebook_->SetSelection(kShellPowerShell);
  output->Add(notebook_, 1, wxEXPAND);
  // Empty while every command builds. UpdateCommand and ShowErrorLine fill it with the first
  // shell's build message, wrapped to the column width.
  errorLine_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  errorLine_->SetForegroundColour(WarningTextColour());
  output->Add(errorLine_, 0, wxTOP | wxEXPAND, FromDIP(4));
  notes_ = MakeSecondaryLabel(this, wxEmptyString, 0);
  output->Add(notes_, 0, wxTOP | wxEXPAND, FromDIP(4));
  output->Add(MakeLabel(this, "Exit codes", false), 0, wxTOP, FromDIP(8));
  auto* exitCodes = new wxStaticText(this, wxID_ANY, FromUtf8(ExitCodeTableText()));
  exitCodes->SetFont(mono);
  output->Add(exitCodes, 0, wxTOP, FromDIP(2));
  body_->Add(output, 1, wxEXPAND);
  top->Add(body_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));

  // Buttons.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Copy and Save use fixed ids so the buttons can be bound by id; UpdateCommand enables or
  // disables both.
  copyButton_ = new wxButton(this, kCommandBuilderCopyId, "Copy");
  const wxBitmapBundle copyIcon = GetSvgIconBundle("copy", 16);
  if (copyIcon.IsOk()) copyButton_->SetBitmap(copyIcon, wxLEFT);
  buttons->Add(copyButton_);
  saveButton_ = new wxButton(this, kCommandBuilderSaveId, "Save as Script...");
  buttons->Add(saveButton_, 0, wxLEFT, FromDIP(6));
  auto* test = new wxButton(this, kCommandBuilderTestId, "Test with --dry-run");
  test->SetToolTip(
      "Run the command with --dry-run on a copy of the database. Not for smart cards or piped "
      "secrets.");
  buttons->Add(test, 0, wxLEFT, FromDIP(6));
  buttons->AddStretchSpacer();
  // Close carries wxID_CANCEL, which SetEscapeId also makes the Escape key's action.
  buttons->Add(new wxButton(this, wxID_CANCEL, "Close"));
  top->Add(buttons, 0, wxALL | wxEXPAND, FromDIP(10));
  SetEscapeId(wxID_CANCEL);
  SetSizer(top);

  // Presets are applied before any Bind and use ChangeValue, so they raise no rebuild; the first
  // rebuild is the explicit one below.
  PresetUnlockMethod(context);

  // Command events travel up to the dialog, so one Bind here covers every text, choice and check
  // box control, including the fields inside file rows.
  Bind(wxEVT_TEXT, &CommandBuilderDialog::OnOptionChanged, this);
  Bind(wxEVT_CHOICE, &CommandBuilderDialog::OnOptionChanged, this);
  Bind(wxEVT_CHECKBOX, &CommandBuilderDialog::OnOptionChanged, this);
  // Spin changes are bound on the spin controls themselves and only rebuild the command, since
  // length and lock timeout take no part in row visibility.
  length_->Bind(wxEVT_SPINCTRL, &CommandBuilderDialog::OnSpinChanged, this);
  lockTimeout_->Bind(wxEVT_SPINCTRL, &CommandBuilderDialog::OnSpinChanged, this);
  Bind(wxEVT_BUTTON, &CommandBuilderDialog::OnCopy, this, kCommandBuilderCopyId);
  Bind(wxEVT_BUTTON, &CommandBuilderDialog::OnSaveScript, this, kCommandBuilderSaveId);
  Bind(wxEVT_BUTTON, &CommandBuilderDialog::OnTestDryRun, this, kCommandBuilderTestId);
  // The test button's enabled state is recomputed on each update-UI pass rather than in
  // UpdateCommand.
  Bind(wxEVT_UPDATE_UI, &CommandBuilderDialog::OnUpdateTestButton, this, kCommandBuilderTestId);
  Bind(wxEVT_SIZE, &CommandBuilderDialog::OnSize, this);

  building_ = false;
  // Visibility is applied before the first build, so the layout that UpdateCommand ends with
  // counts only the rows that are shown.
  UpdateRowVisibility();
  UpdateCommand();
  // The first row has the focus when the dialog opens. Left to the
  // toolkit, the focus stays on a page of the output notebook that is not
  // shown, so the first key goes to a control that cannot take it, and
  // the options panel scrolls its hidden rows to show it.
  operation_->SetFocus();
  // Sized and centred again once shown, when the window manager's frame is
  // known and counts against the work area.
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown,
                   [this] { SizeToWorkArea(GetParent()); });
}

// Returns control unchanged so the call can be nested. The label is made on rowsPanel_, and an
// empty label leaves the left cell blank, as for the check boxes.
wxWindow* CommandBuilderDialog::AddRowLabel(const wxString& label, wxWindow* control, int group) {
  auto* text = new wxStaticText(rowsPanel_, wxID_ANY, label);
  optionGrid_->Add(text, 0, wxALIGN_CENTER_VERTICAL);
  optionGrid_->Add(control, 0, wxEXPAND);
  rowLabels_.push_back(text);
  rowControls_.push_back(control);
  rowGroups_.push_back(group);
  return control;
}

// Puts a text field and a Browse button on their own panel, stores the field in *field and returns
// the panel, which is what the row registers. RowShown therefore finds the field as a descendant
// of that panel.
wxWindow* CommandBuilderDialog::AddFileRow(wxTextCtrl** field, const wxString& text,
                                           bool saveChooser) {
  auto* row = new wxPanel(rowsPanel_);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  *field = new wxTextCtrl(row, wxID_ANY, text);
  (*field)->SetMinSize(wxSize(FromDIP(260), -1));
  auto* browse = new wxButton(row, wxID_ANY, "Browse...");
  sizer->Add(*field, 1, wxALIGN_CENTER_VERTICAL);
  sizer->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  row->SetSizer(sizer);
  wxTextCtrl* target = *field;
  browse->Bind(wxEVT_BUTTON,
               [this, target, saveChooser](wxCommandEvent&) { OnBrowseFile(target, saveChooser); });
  return row;
}

// Starts from ComputeCommandBuilderPresets, and changes nothing without an active database.
// ChangeValue and SetSelection raise no events, so the rebuild after construction is what first
// shows the preset command.
void CommandBuilderDialog::PresetUnlockMethod(const CommandBuilderContext& context) {
  const CommandBuilderPresets presets = ComputeCommandBuilderPresets(context);
  if (!presets.applied) return;
  database_->ChangeValue(FromUtf8(presets.databasePath));
  unlockWith_->SetSelection(presets.unlockMethod);
  // Only the username row for the preset method is overwritten; the other row keeps the settings'
  // login name.
  if (presets.unlockMethod == kUnlockRsaKey) {
    keyUsername_->ChangeValue(FromUtf8(presets.keyUsername));
  }
  if (presets.unlockMethod == kUnlockSmartCard) {
    cardUsername_->ChangeValue(FromUtf8(presets.cardUsername));
  }
  if (!presets.keyFile.empty()) keyFile_->ChangeValue(FromUtf8(presets.keyFile));
  if (!presets.privateKeyFile.empty()) privateKey_->ChangeValue(FromUtf8(presets.privateKeyFile));
  // A selected record switches the operation to get-field with its title and the default field
  // index 2.
  if (presets.recordPreset) {
    recordTitle_->ChangeValue(FromUtf8(presets.recordTitle));
    operation_->SetSelection(kOpGetField);
    field_->SetSelection(2);
  }
}

// Sizes the dialog for the display that holds parent, or for display 0 when there is no parent or
// it is on no display. The output column is stacked under the options when side by side would be
// wider than the work area.
void CommandBuilderDialog::SizeToWorkArea(wxWindow* parent) {
  int index = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
  if (index == wxNOT_FOUND) index = 0;
  const wxRect work = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
  GiveFieldsTheirHeight(this);
  Layout();
  wxSize best = GetBestSize();
  // Example: a best width of 1400 on a 1280-wide work area stacks the columns, sets the notebook
  // to 140 and the options to 160 DIP high and measures again. The width then becomes min(max(1100
  // DIP, new best), 1280).
  if (work.width < best.x) {
    body_->SetOrientation(wxVERTICAL);
    // The options lose their right gap and gain a gap below when stacked.
    if (wxSizerItem* item = body_->GetItem(optionsPanel_)) {
      item->SetFlag(wxEXPAND | wxBOTTOM);
    }
    notebook_->SetMinSize(wxSize(-1, FromDIP(140)));
    optionsPanel_->SetMinSize(wxSize(-1, FromDIP(160)));
    Layout();
    best = GetBestSize();
  } else if (work.height < best.y) {
    // Side by side but taller than the screen (larger text): the options
    // scroll, so they give up height first; the output column, with the
    // whole exit-code table, and the buttons keep theirs.
    optionsPanel_->SetMinSize(wxSize(-1, FromDIP(160)));
    Layout();
    best = GetBestSize();
  }
  // Clamped between a floor of 1100 by 640 DIP and the work area. At 100% scale, a best size of
  // 900 by 500 on a 1920 by 1040 area gives 1100 by 640.
  const wxSize size(std::min(std::max(FromDIP(1100), best.x), work.width),
                    std::min(std::max(FromDIP(640), best.y), work.height));
  // Once framed, the frame is measured whole, so that with a scaled screen
  // a part of a pixel of frame does not push the window past the screen.
  const wxSize frame = FrameDecorationSize(this);
  // When no decoration size is known (both 0), the outer size is set directly.
  if (frame.x > 0 || frame.y > 0) {
    SetClientSize(size - frame);
  } else {
    SetSize(size);
  }
  // The minimum is 600 by 400 DIP, reduced to the work area on smaller screens.
  SetMinSize(wxSize(std::min(FromDIP(600), work.width), std::min(FromDIP(400), work.height)));
}

// True only when the registered row holding control, as itself or inside a file-row panel, has
// both its label and control shown. A control that belongs to no row gives false.
bool CommandBuilderDialog::RowShown(const wxWindow* control) const {
  for (size_t i = 0; i < rowControls_.size(); ++i) {
    if (rowControls_[i] == control ||
        rowControls_[i]->IsDescendant(const_cast<wxWindow*>(control))) {
      return rowControls_[i]->IsShown() && rowLabels_[i]->IsShown();
    }
  }
  return false;
}

void CommandBuilderDialog::ReadOptions(CommandOptions& o) const {
  // Resetting first means any field not read below keeps its CommandOptions default rather than a
  // value from an earlier call.
  o = CommandOptions();
  o.toolPath = ToUtf8(toolPath_->GetValue());
  o.databasePath = ToUtf8(database_->GetValue());
  o.operation = operation_->GetSelection();
  o.unlockMethod = unlockWith_->GetSelection();
  passwordSource_->ReadSource(o.passwordSource);
  o.keyFile = ToUtf8(keyFile_->GetValue());
  o.privateKeyFile = ToUtf8(privateKey_->GetValue());
  o.keyUsername = ToUtf8(keyUsername_->GetValue());
  o.keyHasPassphrase = hasPassphrase_->GetValue();
  passphraseSource_->ReadSource(o.passphraseSource);
  o.cardUsername = ToUtf8(cardUsername_->GetValue());
  o.certId = ToUtf8(certId_->GetValue());
  o.slot = ToUtf8(slot_->GetValue());
  o.modulePath = ToUtf8(modulePath_->GetValue());
  pinSource_->ReadSource(o.pinSource);
  o.recordTitle = ToUtf8(recordTitle_->GetValue());
  const int field = field_->GetSelection();
  // GetSelection gives -1 when nothing is selected; that and any index past the keyword table fall
  // back to password.
  o.fieldKeyword = field >= 0 && field < kFieldKeywordCount ? FieldKeywords[field] : "password";
  o.valuesFromFile = recordValues_->GetSelection() == 0;
  o.valuesFile = ToUtf8(valuesFile_->GetValue());
  o.exportFormat = ToUtf8(exportFormat_->GetStringSelection());
  o.outputFile = ToUtf8(outputFile_->GetValue());
  const int input = inputFormat_->GetSelection();
  // Index 0 (detect) and -1 both give an empty format; any other index passes the item's text,
  // such as json.
  o.inputFormat = input <= 0 ? std::string() : ToUtf8(inputFormat_->GetString(input));
  o.otherDatabase = ToUtf8(otherDatabase_->GetValue());
  o.otherUsesKeyFile = otherUnlock_->GetSelection() == 1;
  otherPasswordSource_->ReadSource(o.otherPasswordSource);
  o.otherKeyFile = ToUtf8(otherKeyFile_->GetValue());
  o.mergePolicy = ToUtf8(mergePolicy_->GetStringSelection());
  newPasswordSource_->ReadSource(o.newPasswordSource);
  o.generateLength = length_->GetValue();
  o.generateSymbols = symbols_->GetValue();
  o.username = ToUtf8(username_->GetValue());
  o.keyOrCertFile = ToUtf8(keyOrCertFile_->GetValue());
  o.certFromCard = readCert_->GetValue();
  const int remove = removeType_->GetSelection();
  o.removeUserType = remove <= 0 ? std::string() : ToUtf8(removeType_->GetString(remove));
  o.rekeyFile = ToUtf8(rekeyFile_->GetValue());
  o.nonInteractive = nonInteractiveBox_->GetValue();
  o.json = jsonBox_->GetValue();
  o.quiet = quietBox_->GetValue();
  o.dryRun = dryRunBox_->GetValue();
  o.lockTimeout = lockTimeout_->GetValue();
}

// The input mirrors ReadOptions for the six values RowGroupShown needs, and each row's label and
// control are shown or hidden together.
void CommandBuilderDialog::UpdateRowVisibility() {
  RowVisibilityInput in;
  in.operation = operation_->GetSelection();
  in.unlockMethod = unlockWith_->GetSelection();
  in.keyHasPassphrase = hasPassphrase_->GetValue();
  in.certFromCard = readCert_->GetValue();
  in.valuesFromFile = recordValues_->GetSelection() == 0;
  in.otherUsesKeyFile = otherUnlock_->GetSelection() == 1;
  for (size_t i = 0; i < rowControls_.size(); ++i) {
    const bool shown = RowGroupShown(rowGroups_[i], in);
    rowLabels_[i]->Show(shown);
    rowControls_[i]->Show(shown);
  }
  // The dry-run box is disabled, not hidden, for operations that do not offer it; ReadOptions
  // still reads its checked state.
  dryRunBox_->Enable(OperationOffersDryRun(in.operation) != 0);
  // Dropping the cached best size and calling FitInside make the scrolled window's virtual height
  // follow the rows now shown, so hidden rows leave no empty scroll area.
  rowsPanel_->InvalidateBestSize();
  rowsPanel_->Layout();
  optionsPanel_->FitInside();
  optionsPanel_->Layout();
}

void CommandBuilderDialog::UpdateCommand() {
  // Does nothing during construction; after that, all three shells are rebuilt on every call.
  if (building_) return;
  CommandOptions options;
  ReadOptions(options);
  commandsComplete_ = true;
  std::string firstError;
  // A shell whose build fails shows its comment marker and the build's message instead of a
  // script. Only the first failing shell's message goes to the error line, and any failure clears
  // commandsComplete_.
  for (int shell = 0; shell < kShellCount; ++shell) {
    std::string message;
    if (BuildToolCommand(options, shell, builtCommands_[shell], message) != 0) {
      commandsComplete_ = false;
      pages_[shell]->ChangeValue(FromUtf8(std::string(ScriptShellTable[shell].commentMarker) +
                                          "Complete the options: " + message + "\n"));
      if (firstError.empty()) firstError = message;
    } else {
      pages_[shell]->ChangeValue(FromUtf8(WriteScriptText(builtCommands_[shell], shell)));
    }
  }
  errorText_ = FromUtf8(firstError);
  ShowErrorLine();
  // Nothing to copy or save until every shell's command is complete; the
  // error line says what is missing.
  copyButton_->Enable(commandsComplete_);
  saveButton_->Enable(commandsComplete_);
  std::string notes;
  // Notes come from the Bash build alone and are shown only when every shell built.
  if (commandsComplete_) {
    for (const std::string& note : builtCommands_[kShellBash].notes) notes += note + "\n";
  }
  // As text, not as a label: an "&" in a path is no mnemonic.
  notes_->SetLabelText(FromUtf8(notes));
  notes_->Wrap(FromDIP(520));
  Layout();
}

wxString CommandBuilderDialog::PageText(int shell) const { return pages_[shell]->GetValue(); }
wxString CommandBuilderDialog::ErrorLine() const { return errorText_; }

int CommandBuilderDialog::ErrorLineWidth() const {
  // The output column's width: the notebook fills it.
  const int width = notebook_->GetSize().GetWidth();
  // Before the notebook has a size, as during construction, 520 DIP is used.
  return width > 0 ? width : FromDIP(520);
}

void CommandBuilderDialog::ShowErrorLine() {
  errorWrapWidth_ = ErrorLineWidth();
  const wxString wrapped = WrapTextToWidth(errorLine_, errorText_, errorWrapWidth_);
  // The label is set only when the wrapped text differs, so an unchanged error causes no relabel.
  if (errorLine_->GetLabelText() != wrapped) errorLine_->SetLabelText(wrapped);
}

void CommandBuilderDialog::OnSize(wxSizeEvent& event) {
  event.Skip();
  // Once the new size is laid out, the error line is wrapped to the
  // column's new width.
  CallAfter([this] {
    // Returning when the width matches the last wrap avoids a rewrap and relayout on size events
    // that leave the output column's width alone.
    if (ErrorLineWidth() == errorWrapWidth_) return;
    ShowErrorLine();
    Layout();
  });
}
wxString CommandBuilderDialog::NotesText() const { return notes_->GetLabelText(); }

void CommandBuilderDialog::OnOptionChanged(wxCommandEvent& event) {
  event.Skip();
  // A text, choice or check box change can change which rows apply, so visibility is updated
  // before the command is rebuilt from the new state.
  if (building_) return;
  UpdateRowVisibility();
  UpdateCommand();
}

void CommandBuilderDialog::OnSpinChanged(wxCommandEvent& event) {
  event.Skip();
  UpdateCommand();
}

// Copies the selected shell's commandText, not the page text, which holds WriteScriptText's script
// form. Nothing happens when the commands are incomplete or the clipboard cannot be opened.
void CommandBuilderDialog::OnCopy(wxCommandEvent&) {
  if (!commandsComplete_) return;
  const int shell = notebook_->GetSelection();
  if (shell < 0 || shell >= kShellCount) return;
  if (!wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(builtCommands_[shell].commandText)));
  wxTheClipboard->Close();
}

// The chooser starts in the per-user folder with the name tlmr_command plus the selected shell's
// extension, and asks before replacing a file. Cancelling gives an empty path and saves nothing.
void CommandBuilderDialog::OnSaveScript(wxCommandEvent&) {
  if (!commandsComplete_) return;
  const int shell = notebook_->GetSelection();
  if (shell < 0 || shell >= kShellCount) return;
  const wxString ext = ScriptShellTable[shell].extension;
  FileChooser dialog(this, "Save the script", FromUtf8(context_.perUserFolder),
                     wxString::Format("tlmr_command.%s", ext),
                     wxString::Format("Script (*.%s)|*.%s|All files|*", ext, ext),
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  const wxString path = AskScriptPath(dialog);
  if (path.empty()) return;
  SaveScriptTo(path);
}

// Empty unless the chooser ends with OK.
wxString CommandBuilderDialog::AskScriptPath(wxFileDialog& chooser) {
  return chooser.ShowModal() == wxID_OK ? chooser.GetPath() : wxString();
}

// Repeats the completeness and shell checks, so it returns false and saves nothing when there is
// no complete command for the selected page.
bool CommandBuilderDialog::SaveScriptTo(const wxString& path) {
  if (!commandsComplete_) return false;
  const int shell = notebook_->GetSelection();
  if (shell < 0 || shell >= kShellCount) return false;
  std::vector<std::string> openDatabases = context_.openDatabasePaths;
  // The active database joins the open documents' data files in the list SaveScriptFile receives,
  // the files a saved script must never replace; it may already be in that list.
  if (!context_.databasePath.empty()) openDatabases.push_back(context_.databasePath);
  std::string message;
  if (SaveScriptFile(ToUtf8(path), ScriptFileBytes(builtCommands_[shell], shell), openDatabases,
                     message) != 0) {
    // A failed save shows SaveScriptFile's message and reports false.
    ProgramMessage(this, message.c_str(), " ", " ");
    return false;
  }
  return true;
}

// Runs ReadOptions on every update-UI pass, so this handler reads all controls each time the
// toolkit refreshes the button.
void CommandBuilderDialog::OnUpdateTestButton(wxUpdateUIEvent& event) {
  CommandOptions options;
  ReadOptions(options);
  event.Enable(DryRunAllowed(options, commandsComplete_));
}

void CommandBuilderDialog::OnTestDryRun(wxCommandEvent&) {
  CommandOptions options;
  ReadOptions(options);
  // Smart card unlock is refused even before DryRunAllowed, matching the button's tooltip.
  if (options.unlockMethod == kUnlockSmartCard) return;
  // The button may be pressed before its update-UI event ran: hold to the
  // same rule here, so nothing that would be piped is ever started.
  if (!DryRunAllowed(options, commandsComplete_)) return;
  BuiltCommand built;
  std::string message;
  // The dry-run command is built separately from the shown ones; a build failure is reported and
  // nothing runs.
  if (BuildDryRunCommand(options, built, message) != 0) {
    ProgramMessage(this, message.c_str(), " ", " ");
    return;
  }
  ToolRunResult result;
  {
    // BusyCursor and the disabler live only in this block, so the cursor is restored and the
    // windows are enabled again before the result dialog opens.
    BusyCursor busy;
    wxWindowDisabler disabler;
    // Keep the windows painted while the tool runs; input stays blocked.
    result = RunToolProcess(built.args, kDryRunTimeoutMs,
                            [] { wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI); });
  }
  const std::string text = DryRunResultText(result, built.args[0], kDryRunTimeoutMs);
  DryRunResultDialog dialog(this, FromUtf8(DryRunHeadline(result)), FromUtf8(text));
  dialog.ShowModal();
}

// The chooser opens in the folder of the current path, or with no folder when the field is empty.
// Only the output file row asks for a save chooser.
void CommandBuilderDialog::OnBrowseFile(wxTextCtrl* field, bool saveChooser) {
  wxString folder;
  const wxString current = field->GetValue();
  if (!current.empty()) folder = wxFileName(current).GetPath();
  FileChooser dialog(this, "Choose a file", folder, wxEmptyString, "All files|*",
                     saveChooser ? wxFD_SAVE : wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return;
  // SetValue raises the text event, which rebuilds the command.
  field->SetValue(dialog.GetPath());
}

// Shows the dry-run headline above a 600 by 300 DIP read-only monospace text and a single OK
// button. The dialog is fitted to that content and centred on parent when shown.
DryRunResultDialog::DryRunResultDialog(wxWindow* parent, const wxString& headline,
                                       const wxString& result)
    : wxDialog(parent, wxID_ANY, "Test with --dry-run", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  headline_ = MakeSecondaryLabel(this, headline, 0);
  top->Add(headline_, 0, wxALL, FromDIP(10));
  text_ = new wxTextCtrl(this, wxID_ANY, result, wxDefaultPosition, FromDIP(wxSize(600, 300)),
                         wxTE_MULTILINE | wxTE_READONLY);
  text_->SetFont(MakeMonospaceFont());
  top->Add(text_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));
  top->Add(CreateStdDialogButtonSizer(wxOK), 0, wxALL | wxEXPAND, FromDIP(10));
  SetSizerAndFit(top);
  ArrangeWhenShown(this, parent, kCentreWhenShown);
}

wxString DryRunResultDialog::Headline() const { return headline_->GetLabel(); }

wxString DryRunResultDialog::ResultText() const { return text_->GetValue(); }

// Runs the dialog modally on the stack, so it is destroyed when ShowModal returns.
void RunCommandBuilder(wxWindow* parent, const CommandBuilderContext& context) {
  CommandBuilderDialog dialog(parent, context);
  dialog.ShowModal();
}
