// The Command Builder on a real X display: controls are driven as a user
// would change them (typing through the action simulator, choices and check
// boxes through their own events), modal windows are answered by a hook.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmdbuilder/command_builder_dialog.h"
#include "cmdbuilder/dry_run.h"
#include "cmdbuilder/secret_source_panel.h"
#include "tests/cmdbuilder/standin_record.h"
#include "tests/support/modal_answer.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Flush() {
  uitest::Settle();
}

// wxChoice::SetSelection sends no wxEVT_CHOICE, so the dialog's handler would never see the
// change. Building the event by hand and processing it through the choice's own handler chain lets
// it reach handlers bound on the choice and, since command events propagate upward, the dialog.
// The dialog then rebuilds as if the user had picked the entry.
void Select(wxChoice* choice, int index) {
  choice->SetSelection(index);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(index);
  choice->GetEventHandler()->ProcessEvent(event);
}

// For the same reason as Select, wxCheckBox::SetValue sends no event. SetInt carries 1 or 0, as a
// click would.
void Check(wxCheckBox* box, bool value) {
  box->SetValue(value);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(value ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(event);
}

// Converting to std::string lets gtest compare against string literals and print failures
// readably, also for paths that are not ASCII.
std::string Utf8(const wxString& s) { return s.utf8_string(); }

// The builder with its script chooser answered by the test.
class AnsweredBuilder : public CommandBuilderDialog {
 public:
  using CommandBuilderDialog::CommandBuilderDialog;
  // Returned as the chosen path. It stays empty until a test sets it, and the save test treats
  // that empty answer as a cancel that writes nothing.
  wxString answer;
  // Counts chooser calls, so a test can tell whether Save offered the chooser at all.
  int asked = 0;
  // These hold what the dialog set on the most recent chooser. Each call overwrites them.
  wxString message, folder, file, wildcard;
  long style = 0;

 protected:
  // Replaces showing the modal file dialog. It only reads what the dialog prepared on the chooser,
  // records it, and returns answer with no user input.
  wxString AskScriptPath(wxFileDialog& chooser) override {
    ++asked;
    message = chooser.GetMessage();
    folder = chooser.GetDirectory();
    file = chooser.GetFilename();
    wildcard = chooser.GetWildcard();
    style = chooser.GetWindowStyle();
    return answer;
  }
};

// Each test gets its own temporary folder, dir_, from TempDirTest. SetUp calls
// ClearStandInEnvironment before each test, so variables that a test sets with setenv are not
// carried into the next test.
class CommandBuilderWindow : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ClearStandInEnvironment();
  }
  void TearDown() override {
    // dialog_ is created with new and a null parent, so no window owns it. Destroy only schedules
    // deletion of a top-level window, and Flush lets that deletion happen before the folder is
    // removed. Tests that never call Open leave dialog_ null.
    if (dialog_) dialog_->Destroy();
    Flush();
    TempDirTest::TearDown();
  }
  // Show rather than ShowModal keeps the dialog modeless, so the test keeps control; Flush lets
  // the first layout and build run. Call Open at most once per test: only dialog_ is destroyed in
  // TearDown, so an earlier dialog would be left open.
  AnsweredBuilder* Open(const CommandBuilderContext& context = CommandBuilderContext()) {
    dialog_ = new AnsweredBuilder(nullptr, context);
    dialog_->Show();
    Flush();
    return dialog_;
  }
  // The Test button's state is set by update-UI handlers, which wx normally runs on idle. Forcing
  // them with wxUPDATE_UI_RECURSE makes the result reflect the latest control changes at once. The
  // button is assumed to exist, since FindWindow's result is not checked.
  bool TestButtonEnabled() {
    wxWindow* button = dialog_->FindWindow(kCommandBuilderTestId);
    dialog_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return button->IsEnabled();
  }
  // Sends wxEVT_BUTTON straight to the button's handler, with no mouse and no check of its enabled
  // state. Tests can therefore press a disabled Copy or Save and check that the dialog itself does
  // nothing.
  void Press(int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog_->FindWindow(id));
    dialog_->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
  }
  AnsweredBuilder* dialog_ = nullptr;
};

// With an empty context there is no database. Pages 0 and 1 start with the "#" comment sign and
// page 2 with "REM", each asking for the missing value.
TEST_F(CommandBuilderWindow, NoDatabaseAsksForOneOnEveryPageAndCopyDoesNothing) {
  Open();
  EXPECT_EQ(Utf8(dialog_->PageText(0)), "# Complete the options: Enter the database file\n");
  EXPECT_EQ(Utf8(dialog_->PageText(1)), "# Complete the options: Enter the database file\n");
  EXPECT_EQ(Utf8(dialog_->PageText(2)), "REM Complete the options: Enter the database file\n");
  EXPECT_EQ(Utf8(dialog_->ErrorLine()), "Enter the database file");
  EXPECT_EQ(Utf8(dialog_->NotesText()), "");
  EXPECT_FALSE(dialog_->CommandsComplete());
  // Page index 1 is the one selected when the dialog opens.
  EXPECT_EQ(dialog_->OutputNotebook()->GetSelection(), 1) << "PowerShell page first";
  EXPECT_FALSE(TestButtonEnabled());
  // The clipboard is filled with "before" first, so finding it unchanged proves that Copy wrote
  // nothing.
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("before"));
  wxTheClipboard->Close();
  Press(kCommandBuilderCopyId);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  EXPECT_EQ(data.GetText(), "before");
}

// wxTextCtrl::SetValue does send a text event, so the password file path set here rebuilds the
// commands without help. The database path is instead typed through the simulator, which needs
// keyboard focus; hence SetFocus and Flush before sim.Text.
TEST_F(CommandBuilderWindow, TypingBuildsAllThreeCommandsAndCopyTakesTheCommandLine) {
  Open();
  dialog_->PasswordPanel()->TextField()->SetValue("/srv/pw");
  dialog_->DatabaseText()->SetFocus();
  Flush();
  wxUIActionSimulator sim;
  sim.Text("/srv/vault.ehd");
  Flush();
  ASSERT_EQ(Utf8(dialog_->DatabaseText()->GetValue()), "/srv/vault.ehd");
  ASSERT_TRUE(dialog_->CommandsComplete()) << Utf8(dialog_->ErrorLine());
  // The default operation gives --db-info. For a tool path T, line is "T --password-file=/srv/pw
  // --db-info --non-interactive /srv/vault.ehd", the same command in the bash script (page 0) and
  // the batch script (page 2).
  const std::string tool = FindAuthToolPath();
  const std::string line = tool + " --password-file=/srv/pw --db-info --non-interactive /srv/vault.ehd";
  EXPECT_EQ(Utf8(dialog_->PageText(0)),
            "#!/bin/bash\n# Made by Tulmora, Tools > Command Builder\n"
            "# The database password is read from the first line of /srv/pw, a file only you can "
            "read (chmod 600). It is not put on the command line.\n" + line + "\nexit $?\n");
  EXPECT_EQ(Utf8(dialog_->PageText(2)),
            "@echo off\nREM Made by Tulmora, Tools > Command Builder\n"
            "REM The database password is read from the first line of /srv/pw, a file only you "
            "can read. It is not put on the command line.\n" + line + "\nexit /b %ERRORLEVEL%\n");
  EXPECT_EQ(Utf8(dialog_->ErrorLine()), "");
  // Position 0 means the notes begin with the password sentence.
  EXPECT_EQ(Utf8(dialog_->NotesText()).find("The database password is read from the first line "
                                            "of /srv/pw"),
            0u);
  Press(kCommandBuilderCopyId);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject data;
  wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  // Copy takes only the selected page's command line, not the whole script with its header and
  // exit line.
  EXPECT_EQ(Utf8(data.GetText()), line) << "the PowerShell page's command line alone";
}

// The database comes from the context, so only the password source varies here. The browse button
// goes with the file source only.
TEST_F(CommandBuilderWindow, SecretSourcePanelSwitchesItsHintAndButtonAndRebuilds) {
  CommandBuilderContext context;
  context.databasePath = "/srv/vault.ehd";
  Open(context);
  SecretSourcePanel* panel = dialog_->PasswordPanel();
  panel->TextField()->SetValue("tlmr/password");
  EXPECT_TRUE(panel->BrowseButton()->IsShown());
  EXPECT_EQ(panel->TextField()->GetHint(), "File that holds it on the first line");
  // The text already typed is kept and read as the secret ID. The secret is piped into the tool,
  // which reads it with --password-fd=0 instead of a file option.
  Select(panel->SourceChoice(), kSecretFromAws);
  EXPECT_FALSE(panel->BrowseButton()->IsShown());
  EXPECT_EQ(panel->TextField()->GetHint(), "Secret ID, such as tlmr/password");
  EXPECT_EQ(Utf8(panel->TextField()->GetValue()), "tlmr/password") << "the text is kept";
  EXPECT_EQ(dialog_->Built(0).commandText,
            "aws secretsmanager get-secret-value --secret-id tlmr/password --query SecretString "
            "--output text | " + FindAuthToolPath() +
                " --password-fd=0 --db-info --non-interactive /srv/vault.ehd");
  Select(panel->SourceChoice(), kSecretFromCommand);
  EXPECT_EQ(panel->TextField()->GetHint(), "Command that prints it");
  // ReadSource fills only the field that belongs to the selected kind and leaves the others empty.
  SecretSource source;
  panel->ReadSource(source);
  EXPECT_EQ(source.kind, kSecretFromCommand);
  EXPECT_EQ(source.command, "tlmr/password");
  EXPECT_EQ(source.filePath, "");
  EXPECT_EQ(source.secretId, "");
  EXPECT_FALSE(TestButtonEnabled()) << "a piped password is never tried";
}

// Generate-password needs no database, so the database, unlock and password rows are hidden and
// only the length row is shown.
TEST_F(CommandBuilderWindow, RowsFollowTheOperation) {
  CommandBuilderContext context;
  context.databasePath = "/srv/vault.ehd";
  Open(context);
  Select(dialog_->OperationChoice(), kOpGeneratePassword);
  EXPECT_FALSE(dialog_->RowShown(dialog_->DatabaseText()));
  EXPECT_FALSE(dialog_->RowShown(dialog_->UnlockChoice()));
  EXPECT_FALSE(dialog_->RowShown(dialog_->PasswordPanel()));
  EXPECT_TRUE(dialog_->RowShown(dialog_->LengthSpin()));
  // wxSpinCtrl::SetValue sends no event either, so the spin event is built by hand. With 32, the
  // arguments become "--generate-password=32" with no database argument.
  dialog_->LengthSpin()->SetValue(32);
  wxCommandEvent spin(wxEVT_SPINCTRL, dialog_->LengthSpin()->GetId());
  spin.SetEventObject(dialog_->LengthSpin());
  dialog_->LengthSpin()->GetEventHandler()->ProcessEvent(spin);
  EXPECT_EQ(dialog_->Built(0).args,
            (std::vector<std::string>{FindAuthToolPath(), "--generate-password=32",
                                      "--non-interactive"}));

  // For adding a smart-card user, the certificate is read from the card while ReadCertCheck is
  // checked.
  Select(dialog_->OperationChoice(), kOpAddSmartCardUser);
  EXPECT_TRUE(dialog_->RowShown(dialog_->ReadCertCheck()));
  EXPECT_TRUE(dialog_->RowShown(dialog_->CardUsernameText()) == false);
  // Cert ID, Slot and module are shown with a password unlock while the cert
  // comes from the card.
  EXPECT_TRUE(dialog_->RowShown(dialog_->CertIdText()));
  EXPECT_TRUE(dialog_->RowShown(dialog_->SlotText()));
  EXPECT_EQ(dialog_->SlotText()->GetHint(), "Empty for any");
  // Unchecking the box hides the Cert ID row again.
  Check(dialog_->ReadCertCheck(), false);
  EXPECT_FALSE(dialog_->RowShown(dialog_->CertIdText()));

  // --dry-run stays checked but disabled, and is left out, for an operation
  // without a dry run.
  Select(dialog_->OperationChoice(), kOpDeleteRecord);
  // Delete-record has a dry run, so the box is enabled and can be checked here.
  Check(dialog_->DryRunCheck(), true);
  EXPECT_TRUE(dialog_->DryRunCheck()->IsEnabled());
  // Show-record has none: the box is disabled but keeps its checked value. Built(0) then leaves
  // --dry-run out, and Test stays disabled for this operation.
  Select(dialog_->OperationChoice(), kOpShowRecord);
  EXPECT_FALSE(dialog_->DryRunCheck()->IsEnabled());
  EXPECT_TRUE(dialog_->DryRunCheck()->GetValue());
  dialog_->RecordTitleText()->SetValue("Mail");
  dialog_->PasswordPanel()->TextField()->SetValue("/srv/pw");
  EXPECT_EQ(dialog_->Built(0).commandText.find("--dry-run"), std::string::npos);
  EXPECT_FALSE(TestButtonEnabled());
}

// Each preset has its own source. The database path and last unlock choose the RSA-key method and
// key user "alice". userName "login" goes to the smart-card user field. findRecentFile, asked with
// the database path, supplies the key file and answers only for /srv/vault.ehd. forSelectedRecord
// chooses get-field of the record "Mail".
TEST_F(CommandBuilderWindow, PresetsFromTheDatabaseRecentFilesAndSelectedRecord) {
  CommandBuilderContext context;
  context.databasePath = "/srv/vault.ehd";
  context.lastUnlockMethod = "rsa-key";
  context.lastUnlockUser = "alice";
  context.userName = "login";
  context.findRecentFile = [](const std::string& path, std::string& method,
                              std::string& keyFile) {
    if (path != "/srv/vault.ehd") return false;
    method = "rsa-key";
    keyFile = "/keys/alice.pem";
    return true;
  };
  context.forSelectedRecord = true;
  context.selectedRecordTitle = "Mail";
  Open(context);
  EXPECT_EQ(Utf8(dialog_->DatabaseText()->GetValue()), "/srv/vault.ehd");
  EXPECT_EQ(dialog_->UnlockChoice()->GetSelection(), kUnlockRsaKey);
  EXPECT_EQ(Utf8(dialog_->KeyUsernameText()->GetValue()), "alice");
  EXPECT_EQ(Utf8(dialog_->CardUsernameText()->GetValue()), "login");
  EXPECT_EQ(Utf8(dialog_->PrivateKeyText()->GetValue()), "/keys/alice.pem");
  EXPECT_EQ(dialog_->OperationChoice()->GetSelection(), kOpGetField);
  EXPECT_EQ(dialog_->FieldChoice()->GetStringSelection(), "password");
  EXPECT_EQ(Utf8(dialog_->RecordTitleText()->GetValue()), "Mail");
  EXPECT_TRUE(dialog_->RowShown(dialog_->PrivateKeyText()));
  EXPECT_FALSE(dialog_->RowShown(dialog_->PasswordPanel()));
  ASSERT_TRUE(dialog_->CommandsComplete()) << Utf8(dialog_->ErrorLine());
  // The expected order is tool, key options, operation as title:field, --non-interactive, and the
  // database last.
  EXPECT_EQ(dialog_->Built(0).args,
            (std::vector<std::string>{FindAuthToolPath(), "--rsa-key=/keys/alice.pem",
                                      "--rsa-key-username=alice", "--get-field=Mail:password",
                                      "--non-interactive", "/srv/vault.ehd"}));
}

// perUserFolder is where the chooser starts. The database and password file lie in the same
// temporary folder.
TEST_F(CommandBuilderWindow, SaveAsScriptWritesThePagesScript) {
  CommandBuilderContext context;
  context.databasePath = dir_ + "/vault.ehd";
  context.perUserFolder = dir_;
  Open(context);
  dialog_->PasswordPanel()->TextField()->SetValue(dir_ + "/pw");
  ASSERT_TRUE(dialog_->CommandsComplete());
  dialog_->OutputNotebook()->SetSelection(0);
  const std::string path = dir_ + "/saved.sh";
  // The answer is still empty here, which counts as a cancel.
  Press(kCommandBuilderSaveId);  // cancelled: nothing is written
  EXPECT_EQ(dialog_->asked, 1);
  EXPECT_EQ(dialog_->message, "Save the script");
  EXPECT_EQ(Utf8(dialog_->folder), dir_);
  EXPECT_EQ(dialog_->file, "tlmr_command.sh");
  EXPECT_EQ(dialog_->wildcard, "Script (*.sh)|*.sh|All files|*");
  // Save mode with an overwrite prompt, as checked on the chooser's window style.
  EXPECT_TRUE(dialog_->style & wxFD_SAVE);
  EXPECT_TRUE(dialog_->style & wxFD_OVERWRITE_PROMPT);
  dialog_->answer = wxString::FromUTF8(path);
  Press(kCommandBuilderSaveId);
  EXPECT_EQ(ReadText(path), Utf8(dialog_->PageText(0)));
  EXPECT_EQ(ReadText(path).rfind("#!/bin/bash\n", 0), 0u);
  // The written script is readable and writable by its owner only.
  EXPECT_EQ(ModeOf(path), 0600u);
  // The PowerShell page saves its own bytes.
  dialog_->OutputNotebook()->SetSelection(1);
  dialog_->answer = wxString::FromUTF8(dir_ + "/saved.ps1");
  Press(kCommandBuilderSaveId);
  EXPECT_EQ(dialog_->file, "tlmr_command.ps1");
  EXPECT_EQ(ReadText(dir_ + "/saved.ps1").substr(0, 5), "\xEF\xBB\xBF# ");
  // Incomplete commands: the chooser is not even offered.
  const int asked = dialog_->asked;
  // Emptying the database makes the commands incomplete. Press still reaches the handler, but the
  // asked count stays the same.
  dialog_->DatabaseText()->SetValue("");
  Press(kCommandBuilderSaveId);
  EXPECT_EQ(dialog_->asked, asked);
}

// SaveScriptTo is called directly, with no chooser. The hook answers each message box with wxID_OK
// and records its title and message.
TEST_F(CommandBuilderWindow, SaveOverTheOpenDatabaseIsRefusedWithAMessage) {
  CommandBuilderContext context;
  context.databasePath = dir_ + "/vault.ehd";
  context.openDatabasePaths = {dir_ + "/other.ehd"};
  Open(context);
  // Both files are given content so that a refused save can be shown to leave them unchanged.
  WriteText(dir_ + "/vault.ehd", "data");
  WriteText(dir_ + "/other.ehx", "index");
  dialog_->PasswordPanel()->TextField()->SetValue(dir_ + "/pw");
  ModalAnswerHook hook(wxID_OK);
  // The context's own database counts as open. A file with another database's name and a different
  // extension, other.ehx beside other.ehd, counts as belonging to it.
  EXPECT_FALSE(dialog_->SaveScriptTo(wxString::FromUTF8(dir_ + "/vault.ehd")));
  EXPECT_FALSE(dialog_->SaveScriptTo(wxString::FromUTF8(dir_ + "/other.ehx")));
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[0].title, "Program Message");
  std::vector<wxString> messages = {hook.Seen()[0].message, hook.Seen()[1].message};
  EXPECT_EQ(Utf8(messages[0]), "The file " + dir_ + "/vault.ehd belongs to the open database " +
                                  dir_ + "/vault.ehd and is not overwritten  ");
  EXPECT_EQ(Utf8(messages[1]), "The file " + dir_ + "/other.ehx belongs to the open database " +
                                  dir_ + "/other.ehd and is not overwritten  ");
  EXPECT_EQ(ReadText(dir_ + "/vault.ehd"), "data");
  EXPECT_EQ(ReadText(dir_ + "/other.ehx"), "index");
}

// The tool that Test runs reads TLMR_STANDIN_RECORD and TLMR_STANDIN_EXIT: as the checks below
// show, it writes its arguments to record and exits with 4.
TEST_F(CommandBuilderWindow, TestWithDryRunRunsTheToolAndShowsItsAnswer) {
  CommandBuilderContext context;
  context.databasePath = dir_ + "/vault.ehd";
  Open(context);
  const std::string record = dir_ + "/record";
  setenv("TLMR_STANDIN_RECORD", record.c_str(), 1);
  setenv("TLMR_STANDIN_EXIT", "4", 1);
  Select(dialog_->OperationChoice(), kOpDeleteRecord);
  dialog_->RecordTitleText()->SetValue("Old mail");
  dialog_->PasswordPanel()->TextField()->SetValue(dir_ + "/pw");
  // The box is unchecked, yet the recorded arguments still hold --dry-run and --yes: Test adds
  // them itself, whatever the box says.
  Check(dialog_->DryRunCheck(), false);
  ASSERT_TRUE(TestButtonEnabled());
  wxString shown, headline;
  ModalAnswerHook answers(wxID_OK);
  // The callback runs while the result dialog is shown, before the hook closes it, which is the
  // only time its text can be read.
  answers.OnShow([&](wxDialog* d) {
    if (auto* result = dynamic_cast<DryRunResultDialog*>(d)) {
      shown = result->ResultText();
      headline = result->Headline();
    }
  });
  // A real click on the button.
  wxWindow* button = dialog_->FindWindow(kCommandBuilderTestId);
  wxUIActionSimulator sim;
  // Moving the pointer 10 pixels inside the button's screen rectangle and flushing before the
  // click lets the motion be handled first. The run and the result dialog come in later events,
  // hence WaitUntil.
  sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(10, 10));
  Flush();
  sim.MouseClick();
  uitest::WaitUntil([&] { return !answers.Seen().empty(); });
  ASSERT_EQ(answers.Seen().size(), 1u);
  EXPECT_EQ(answers.Seen()[0].title, "Test with --dry-run");
  // The result text is the exit code line, a blank line, then the tool's output.
  EXPECT_EQ(Utf8(shown),
            "Exit code 4\n\ntlmr_auth_tool (stand-in)\nDry run: worked on a copy of " + dir_ +
                "/vault.ehd, the database was not changed.\nerror 4: Locked by another writer "
                "(--lock-timeout)\n");
  EXPECT_EQ(headline,
            "The command ran on a copy of the database with --dry-run, the database was not "
            "changed.");
  StandInRecord seen = ReadStandInRecord(record);
  EXPECT_EQ(seen.args,
            (std::vector<std::string>{FindAuthToolPath(), "--password-file=" + dir_ + "/pw",
                                      "--delete-record=Old mail", "--yes", "--non-interactive",
                                      "--dry-run", dir_ + "/vault.ehd"}));
}

TEST_F(CommandBuilderWindow, TestWithAMissingToolSaysItCouldNotStart) {
  CommandBuilderContext context;
  context.databasePath = dir_ + "/vault.ehd";
  Open(context);
  // The path lies in the temporary folder, holds blanks and is never created, so the program
  // cannot start.
  const std::string missing = dir_ + "/no such tool";
  dialog_->ToolPathText()->SetValue(wxString::FromUTF8(missing));
  Select(dialog_->OperationChoice(), kOpRemoveUser);
  dialog_->PasswordPanel()->TextField()->SetValue(dir_ + "/pw");
  // Remove-user needs a user name, so Test stays disabled until one is entered.
  ASSERT_FALSE(TestButtonEnabled()) << "no user name yet";
  dialog_->UsernameText()->SetValue("erin");
  ASSERT_TRUE(TestButtonEnabled()) << Utf8(dialog_->ErrorLine());
  wxString shown, headline;
  ModalAnswerHook answers(wxID_OK);
  answers.OnShow([&](wxDialog* d) {
    if (auto* result = dynamic_cast<DryRunResultDialog*>(d)) {
      shown = result->ResultText();
      headline = result->Headline();
    }
  });
  // Press is enough here because no mouse input is under test.
  Press(kCommandBuilderTestId);
  EXPECT_EQ(Utf8(shown), "The program could not be started: " + missing);
  // The headline differs from the dry-run case, because this command never started.
  EXPECT_EQ(Utf8(headline), "The command did not run, the database was not changed.")
      << "never says that a command ran which did not start";
}

// Each step changes one rule that disables Test: record values read from standard input (choice
// entry 1), a smart-card unlock, a rekey without its input file, and incomplete commands.
TEST_F(CommandBuilderWindow, TestIsDisabledWhereTheRuleSaysSo) {
  CommandBuilderContext context;
  context.databasePath = "/srv/vault.ehd";
  Open(context);
  dialog_->PasswordPanel()->TextField()->SetValue("/srv/pw");
  Select(dialog_->OperationChoice(), kOpAddRecord);
  dialog_->RecordTitleText()->SetValue("New");
  dialog_->ValuesFileText()->SetValue("/srv/rec");
  EXPECT_TRUE(TestButtonEnabled());
  Select(dialog_->RecordValuesChoice(), 1);
  EXPECT_FALSE(dialog_->RowShown(dialog_->ValuesFileText()));
  EXPECT_FALSE(TestButtonEnabled()) << "record values from stdin";
  Select(dialog_->RecordValuesChoice(), 0);
  Select(dialog_->UnlockChoice(), kUnlockSmartCard);
  EXPECT_FALSE(TestButtonEnabled()) << "smart card";
  Select(dialog_->UnlockChoice(), kUnlockPassword);
  Select(dialog_->OperationChoice(), kOpRekey);
  EXPECT_FALSE(TestButtonEnabled()) << "rekey without an input file";
  dialog_->RekeyFileText()->SetValue("/srv/rekey");
  EXPECT_TRUE(TestButtonEnabled());
  dialog_->DatabaseText()->SetValue("");
  EXPECT_FALSE(TestButtonEnabled()) << "incomplete commands";
}

// Copy and "Save as Script..." are usable exactly while every shell's
// command is complete, also when only one shell cannot pass a value.
TEST_F(CommandBuilderWindow, CopyAndSaveAreDisabledWhileAShellCannotBeBuilt) {
  // With no database, nothing can be built on any page.
  Open();
  wxWindow* copy = dialog_->FindWindow(kCommandBuilderCopyId);
  wxWindow* save = dialog_->FindWindow(kCommandBuilderSaveId);
  EXPECT_FALSE(dialog_->CommandsComplete());
  EXPECT_FALSE(copy->IsEnabled());
  EXPECT_FALSE(save->IsEnabled());

  dialog_->PasswordPanel()->TextField()->SetValue("/srv/pw");
  dialog_->DatabaseText()->SetValue("/srv/vault.ehd");
  ASSERT_TRUE(dialog_->CommandsComplete()) << Utf8(dialog_->ErrorLine());
  EXPECT_TRUE(copy->IsEnabled());
  EXPECT_TRUE(save->IsEnabled());

  // Bash passes a trailing backslash in quotes; PowerShell cannot.
  dialog_->DatabaseText()->SetValue("/srv/my vaults\\");
  EXPECT_EQ(Utf8(dialog_->PageText(0)).find("# Complete"), std::string::npos);
  EXPECT_EQ(Utf8(dialog_->PageText(1)).find("# Complete the options: "), 0u);
  EXPECT_FALSE(dialog_->CommandsComplete());
  EXPECT_FALSE(copy->IsEnabled());
  EXPECT_FALSE(save->IsEnabled());
  EXPECT_EQ(Utf8(dialog_->ErrorLine()),
            "A value has a double quote, a line break or (PowerShell) a trailing backslash, which "
            "this shell cannot pass safely: /srv/my vaults\\");

  // A value that every shell can pass enables both buttons again.
  dialog_->DatabaseText()->SetValue("/srv/vault.ehd");
  EXPECT_TRUE(copy->IsEnabled());
  EXPECT_TRUE(save->IsEnabled());
}

// A long message, even one long word of a path, is wrapped to the output
// column instead of running past the dialog's edge; it follows the column
// when the dialog is resized.
TEST_F(CommandBuilderWindow, ALongErrorLineIsWrappedToTheOutputColumn) {
  // The original size is kept to check that wrapping never makes the dialog grow.
  Open();
  const wxSize size = dialog_->GetSize();
  dialog_->PasswordPanel()->TextField()->SetValue("/srv/pw");
  // 300 'v' characters form one word too long for any line, and the quoted part makes the value
  // one that cannot be passed.
  const std::string path = "/srv/" + std::string(300, 'v') + "\"q\".ehd";
  dialog_->DatabaseText()->SetValue(wxString::FromUTF8(path));
  const std::string message =
      "A value has a double quote, a line break or (PowerShell) a trailing backslash, which this "
      "shell cannot pass safely: " + path;
  ASSERT_EQ(Utf8(dialog_->ErrorLine()), message);

  wxStaticText* label = dialog_->ErrorLabel();
  // Splits the label at each line break and measures every line with the label's font against the
  // notebook's width. It also requires the label's right edge to stay inside the dialog's client
  // area.
  const auto fits_the_column = [&] {
    const int column = dialog_->OutputNotebook()->GetSize().GetWidth();
    const wxString shown = label->GetLabelText();
    size_t start = 0;
    for (;;) {
      const size_t end = shown.find('\n', start);
      const wxString line =
          shown.substr(start, end == wxString::npos ? wxString::npos : end - start);
      if (label->GetTextExtent(line).x > column) return false;
      if (end == wxString::npos) break;
      start = end + 1;
    }
    return label->GetSize().GetWidth() <= column &&
           label->GetPosition().x + label->GetSize().GetWidth() <=
               dialog_->GetClientSize().GetWidth();
  };
  // Wrapping happens after size events, so the check is repeated until it holds or WaitUntil gives
  // up.
  EXPECT_TRUE(uitest::WaitUntil(fits_the_column)) << label->GetSize().GetWidth() << " > "
                                         << dialog_->OutputNotebook()->GetSize().GetWidth();
  EXPECT_EQ(dialog_->GetSize(), size) << "the dialog did not grow";
  // The whole message is there: only line breaks were added, in place of
  // blanks or between the characters of the long path.
  wxString shown = label->GetLabelText();
  // Blanks are removed from both sides, because a break may replace a blank; this leaves only the
  // characters to compare.
  shown.Replace("\n", "");
  shown.Replace(" ", "");
  wxString expected = wxString::FromUTF8(message);
  expected.Replace(" ", "");
  EXPECT_EQ(shown, expected);

  // Narrower: the lines follow the column.
  const int wide_lines = static_cast<int>(label->GetLabelText().Freq('\n'));
  // Shrinking to the minimum width should give more lines than before and still fit the narrower
  // column.
  dialog_->SetSize(wxSize(dialog_->GetMinSize().GetWidth(), size.GetHeight()));
  EXPECT_TRUE(uitest::WaitUntil([&] {
    return fits_the_column() && static_cast<int>(label->GetLabelText().Freq('\n')) > wide_lines;
  })) << Utf8(label->GetLabelText());
}

// Screenshots for a person to look at: only when TULMORA_SCREENSHOTS
// names a folder (they are never part of the repository).
TEST_F(CommandBuilderWindow, Screenshots) {
  // The test is skipped unless a screenshot folder is given. The tag defaults to "light", so files
  // are named like prefix_info.png.
  if (test_screenshot::Folder() == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS is not set";
  const char* tag = getenv("TULMORA_SCREENSHOT_TAG");
  const std::string prefix = test_screenshot::PathOf(tag ? tag : "light");
  CommandBuilderContext context;
  context.databasePath = "/home/alice/vaults/family.ehd";
  context.userName = "alice";
  context.smartCardCertId = "01";
  Open(context);
  dialog_->PasswordPanel()->TextField()->SetValue("/home/alice/.secrets/vault-pw");
  // Raise and Flush put the dialog in front and finish drawing before each capture.
  auto shot = [&](const std::string& name) {
    dialog_->Raise();
    Flush();
    EXPECT_TRUE(test_screenshot::Save(prefix + "_" + name + ".png"));
  };
  shot("info");
  Select(dialog_->OperationChoice(), kOpAddRecord);
  dialog_->RecordTitleText()->SetValue("My Bank");
  shot("add_incomplete");
  dialog_->ValuesFileText()->SetValue("/home/alice/new-record.txt");
  Select(dialog_->OperationChoice(), kOpMerge);
  Select(dialog_->UnlockChoice(), kUnlockSmartCard);
  dialog_->OutputNotebook()->SetSelection(0);
  shot("merge_smartcard");
  Select(dialog_->OperationChoice(), kOpDatabaseInfo);
  Select(dialog_->UnlockChoice(), kUnlockPassword);
  dialog_->DatabaseText()->SetValue(
      wxString::FromUTF8("/home/alice/" + std::string(120, 'v') + "/\"family\".ehd"));
  shot("long_error");
  // The result dialog is built directly with a headline and a text and shown modeless, so it can
  // be captured without running the tool. It is destroyed afterwards.
  auto* result = new DryRunResultDialog(
      dialog_,
      "The command ran on a copy of the database with --dry-run, the database was not changed.",
      "Exit code 3\n\ntlmr_auth_tool (stand-in)\nerror 3: File, record or user not found\n");
  result->Show();
  result->Raise();
  Flush();
  EXPECT_TRUE(test_screenshot::Save(prefix + "_result.png"));
  result->Destroy();
}

}  // namespace
