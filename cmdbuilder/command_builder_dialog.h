// The Command Builder: a modal dialog that composes command lines and
// scripts for tlmr_auth_tool. The user picks one of twenty operations, how
// the tool unlocks the database, where each secret comes from and the
// operation's inputs; the dialog shows the command for Bash, PowerShell and
// cmd.exe as ready-to-save scripts, rebuilt on every change, copies the
// command line, saves the script and can try the command with --dry-run.
// No password, PIN or passphrase is ever put on a command line. While one
// shell's command cannot be built, Copy and "Save as Script..." are
// disabled and the error line, wrapped to the output column, says why.
//
// The decisions live in plain functions (BuildToolCommand, WriteScriptText,
// DryRunAllowed, RowGroupShown, ComputeCommandBuilderPresets); the handlers
// here gather the controls, call them and show the result.
#ifndef TULMORA_CMDBUILDER_COMMAND_BUILDER_DIALOG_H
#define TULMORA_CMDBUILDER_COMMAND_BUILDER_DIALOG_H

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "cmdbuilder/command_builder_context.h"
#include "cmdbuilder/command_options.h"
#include "cmdbuilder/tool_command.h"

class SecretSourcePanel;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxFileDialog;
class wxFlexGridSizer;
class wxNotebook;
class wxPanel;
class wxScrolledWindow;
class wxSpinCtrl;
class wxStaticText;
class wxSizeEvent;
class wxTextCtrl;
class wxUpdateUIEvent;

// Button ids.
constexpr int kCommandBuilderCopyId = 6501;
constexpr int kCommandBuilderSaveId = 6502;
constexpr int kCommandBuilderTestId = 6503;

class CommandBuilderDialog : public wxDialog {
 public:
  CommandBuilderDialog(wxWindow* parent, const CommandBuilderContext& context);

  // Resets options to their initial values, then reads every control.
  void ReadOptions(CommandOptions& options) const;
  void UpdateRowVisibility();
  void UpdateCommand();

  bool CommandsComplete() const { return commandsComplete_; }
  const BuiltCommand& Built(int shell) const { return builtCommands_[shell]; }
  wxString PageText(int shell) const;
  // The first missing-input message (as built, without the line breaks
  // that wrap it to the output column), and the label that shows it.
  wxString ErrorLine() const;
  wxStaticText* ErrorLabel() const { return errorLine_; }
  wxString NotesText() const;
  // Saves the selected page's script to path (what "Save as Script..." does
  // after its file dialog); false with the message shown when it fails.
  bool SaveScriptTo(const wxString& path);

  // Controls, for the window tests and for the hook that opens the dialog.
  wxChoice* OperationChoice() const { return operation_; }
  wxTextCtrl* DatabaseText() const { return database_; }
  wxTextCtrl* ToolPathText() const { return toolPath_; }
  wxChoice* UnlockChoice() const { return unlockWith_; }
  SecretSourcePanel* PasswordPanel() const { return passwordSource_; }
  wxTextCtrl* KeyFileText() const { return keyFile_; }
  wxTextCtrl* PrivateKeyText() const { return privateKey_; }
  wxTextCtrl* KeyUsernameText() const { return keyUsername_; }
  wxCheckBox* PassphraseCheck() const { return hasPassphrase_; }
  wxTextCtrl* CardUsernameText() const { return cardUsername_; }
  wxTextCtrl* CertIdText() const { return certId_; }
  wxTextCtrl* SlotText() const { return slot_; }
  wxTextCtrl* UsernameText() const { return username_; }
  wxTextCtrl* RecordTitleText() const { return recordTitle_; }
  wxChoice* FieldChoice() const { return field_; }
  wxChoice* RecordValuesChoice() const { return recordValues_; }
  wxTextCtrl* ValuesFileText() const { return valuesFile_; }
  wxCheckBox* ReadCertCheck() const { return readCert_; }
  wxCheckBox* DryRunCheck() const { return dryRunBox_; }
  wxSpinCtrl* LengthSpin() const { return length_; }
  wxTextCtrl* RekeyFileText() const { return rekeyFile_; }
  wxNotebook* OutputNotebook() const { return notebook_; }
  wxScrolledWindow* OptionsPanel() const { return optionsPanel_; }
  // Whether the row whose control is window is shown.
  bool RowShown(const wxWindow* control) const;

 protected:
  // Runs the "Save the script" chooser; the chosen path, or empty when the
  // user cancels. Window tests answer it in place of the user.
  virtual wxString AskScriptPath(wxFileDialog& chooser);

 private:
  wxWindow* AddRowLabel(const wxString& label, wxWindow* control, int group);
  wxWindow* AddFileRow(wxTextCtrl** field, const wxString& text, bool saveChooser);
  void PresetUnlockMethod(const CommandBuilderContext& context);
  void SizeToWorkArea(wxWindow* parent);

  void OnOptionChanged(wxCommandEvent& event);
  void OnSpinChanged(wxCommandEvent& event);
  void OnCopy(wxCommandEvent& event);
  void OnSaveScript(wxCommandEvent& event);
  void OnUpdateTestButton(wxUpdateUIEvent& event);
  void OnTestDryRun(wxCommandEvent& event);
  void OnBrowseFile(wxTextCtrl* field, bool saveChooser);
  void OnSize(wxSizeEvent& event);
  // Shows errorText_ wrapped to the output column's width.
  void ShowErrorLine();
  int ErrorLineWidth() const;

  CommandBuilderContext context_;
  wxScrolledWindow* optionsPanel_ = nullptr;
  // The one child of the options panel; it holds every row. Scrolling moves
  // only this panel, never the hidden rows themselves (the toolkit would
  // be asked to place controls it does not show).
  wxPanel* rowsPanel_ = nullptr;
  wxFlexGridSizer* optionGrid_ = nullptr;
  wxBoxSizer* body_ = nullptr;
  std::vector<wxWindow*> rowLabels_;
  std::vector<wxWindow*> rowControls_;
  std::vector<int> rowGroups_;

  wxChoice* operation_ = nullptr;
  wxTextCtrl* database_ = nullptr;
  wxTextCtrl* toolPath_ = nullptr;
  wxChoice* unlockWith_ = nullptr;
  SecretSourcePanel* passwordSource_ = nullptr;
  wxTextCtrl* keyFile_ = nullptr;
  wxTextCtrl* privateKey_ = nullptr;
  wxTextCtrl* keyUsername_ = nullptr;
  wxCheckBox* hasPassphrase_ = nullptr;
  SecretSourcePanel* passphraseSource_ = nullptr;
  wxTextCtrl* cardUsername_ = nullptr;
  wxTextCtrl* certId_ = nullptr;
  wxTextCtrl* slot_ = nullptr;
  wxTextCtrl* modulePath_ = nullptr;
  SecretSourcePanel* pinSource_ = nullptr;
  wxTextCtrl* recordTitle_ = nullptr;
  wxChoice* field_ = nullptr;
  wxChoice* recordValues_ = nullptr;
  wxTextCtrl* valuesFile_ = nullptr;
  wxChoice* exportFormat_ = nullptr;
  wxTextCtrl* outputFile_ = nullptr;
  wxChoice* inputFormat_ = nullptr;
  wxTextCtrl* otherDatabase_ = nullptr;
  wxChoice* otherUnlock_ = nullptr;
  SecretSourcePanel* otherPasswordSource_ = nullptr;
  wxTextCtrl* otherKeyFile_ = nullptr;
  wxChoice* mergePolicy_ = nullptr;
  SecretSourcePanel* newPasswordSource_ = nullptr;
  wxSpinCtrl* length_ = nullptr;
  wxCheckBox* symbols_ = nullptr;
  wxTextCtrl* username_ = nullptr;
  wxCheckBox* readCert_ = nullptr;
  wxTextCtrl* keyOrCertFile_ = nullptr;
  wxChoice* removeType_ = nullptr;
  wxTextCtrl* rekeyFile_ = nullptr;
  wxCheckBox* nonInteractiveBox_ = nullptr;
  wxCheckBox* jsonBox_ = nullptr;
  wxCheckBox* quietBox_ = nullptr;
  wxCheckBox* dryRunBox_ = nullptr;
  wxSpinCtrl* lockTimeout_ = nullptr;

  wxNotebook* notebook_ = nullptr;
  wxTextCtrl* pages_[3] = {nullptr, nullptr, nullptr};
  wxStaticText* notes_ = nullptr;
  wxStaticText* errorLine_ = nullptr;
  wxString errorText_;
  int errorWrapWidth_ = 0;
  wxButton* copyButton_ = nullptr;
  wxButton* saveButton_ = nullptr;

  bool building_ = true;
  BuiltCommand builtCommands_[3];
  bool commandsComplete_ = false;
};

// The window that shows the result of "Test with --dry-run".
class DryRunResultDialog : public wxDialog {
 public:
  DryRunResultDialog(wxWindow* parent, const wxString& headline, const wxString& result);
  wxString Headline() const;
  wxString ResultText() const;

 private:
  wxStaticText* headline_ = nullptr;
  wxTextCtrl* text_ = nullptr;
};

// Opens the Command Builder modally over parent and destroys it when it
// closes. The main window's command 138 (Tools menu, integer 0; the details
// pane's "Copy as command...", integer 1) calls this with the context of
// MakeCommandBuilderContext (command_builder_context.h):
//
//   RunCommandBuilder(this, MakeCommandBuilderContext(
//       active document's database path or "", LastUnlockMethod,
//       LastUnlockUser, event.GetInt() == 1, selected row's title or "",
//       data paths of the open documents));
void RunCommandBuilder(wxWindow* parent, const CommandBuilderContext& context);

#endif  // TULMORA_CMDBUILDER_COMMAND_BUILDER_DIALOG_H
