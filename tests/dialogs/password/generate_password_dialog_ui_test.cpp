/*
 * Drives the generate-password dialog through real windows and input: the options it opens with, a
 * new password on every option change, filling a target entry, cancelling with Escape, and keeping
 * the password off the PRIMARY selection while Copy puts it on the clipboard. Tests that need the
 * modal loop queue their clicks or keys with CallAfter before ShowModal, because ShowModal does
 * not return until the dialog ends. Frames, targets and modal dialogs are made with new and ended
 * with Destroy, and the dialog is read before it is destroyed.
 */
#include "dialogs/password/generate_password_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_generator.h"
#include "dialogs/password/password_strength.h"
#include "dialogs/password/password_strength_estimate.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/screenshot.h"

namespace {

using dialogs_test::Click;
using dialogs_test::FocusForKeys;
using dialogs_test::Key;
using dialogs_test::Settle;

class GeneratePasswordDialogUiTest : public crypto_test::CryptoTest {};

// True when every character of text is in alphabet; empty text gives true.
bool AllIn(const wxString& text, const std::string& alphabet) {
  for (const wxUniChar c : text) {
    if (alphabet.find(static_cast<char>(c.GetValue())) == std::string::npos) return false;
  }
  return true;
}

const std::string kAlnum = std::string(kPasswordUpper) + kPasswordLower + kPasswordDigits;

// Recomputes the estimate from the current password and compares both the gauge value and the
// label, so a meter left on an older password fails.
void ExpectMeterShows(GeneratePasswordDialog& d) {
  wxString label;
  const int percent = EstimatePasswordStrength(d.PasswordControl()->GetValue(), label);
  EXPECT_EQ(d.Meter()->Gauge()->GetValue(), percent);
  EXPECT_EQ(d.Meter()->Label()->GetLabel(), label);
}

TEST_F(GeneratePasswordDialogUiTest, OpensWithTwentyCharactersWithoutSymbols) {
  GeneratePasswordDialog d(nullptr, nullptr);
  EXPECT_EQ(d.GetTitle(), "Generate Password");
  EXPECT_EQ(d.LengthControl()->GetValue(), 20);
  EXPECT_EQ(d.LengthControl()->GetMin(), 8);
  EXPECT_EQ(d.LengthControl()->GetMax(), 256);
  EXPECT_FALSE(d.SymbolsBox()->GetValue());
  const wxString first = d.PasswordControl()->GetValue();
  EXPECT_EQ(first.length(), 20u);
  EXPECT_TRUE(AllIn(first, kAlnum)) << first;
  ExpectMeterShows(d);
  // Without a target: no "Use Password", and the last button reads "Close".
  EXPECT_EQ(d.FindWindow(kUsePasswordButtonId), nullptr);
  // wxDynamicCast yields null when the window is missing or not a wxButton, hence the assert
  // before the label is read.
  auto* close = wxDynamicCast(d.FindWindow(wxID_CANCEL), wxButton);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->GetLabel(), "Close");
  EXPECT_EQ(d.GetEscapeId(), wxID_CANCEL);
}

TEST_F(GeneratePasswordDialogUiTest, EveryOptionChangeMakesANewPasswordAtOnce) {
  GeneratePasswordDialog d(nullptr, nullptr);
  d.Show();
  Settle();
  wxString before = d.PasswordControl()->GetValue();

  // The spin control's up arrow key: 21 characters.
  ASSERT_TRUE(FocusForKeys(d.LengthControl()));
  Key(WXK_UP);
  // Key events arrive through the event loop, so the test waits for the spin value and then for
  // the regenerated password before checking its length.
  ASSERT_TRUE(dialogs_test::RunUntil([&] { return d.LengthControl()->GetValue() == 21; }));
  dialogs_test::RunUntil([&] { return d.PasswordControl()->GetValue().length() == 21; });
  EXPECT_EQ(d.PasswordControl()->GetValue().length(), 21u);
  ExpectMeterShows(d);

  // Ticking the box: symbols appear in every password.
  Click(d.SymbolsBox());
  ASSERT_TRUE(d.SymbolsBox()->GetValue());
  const wxString with_symbols = d.PasswordControl()->GetValue();
  EXPECT_EQ(with_symbols.length(), 21u);
  EXPECT_NE(with_symbols.utf8_string().find_first_of(kPasswordSymbols), std::string::npos);
  ExpectMeterShows(d);

  // Generate replaces it.
  before = d.PasswordControl()->GetValue();
  // Generate with unchanged options must still give a different 21-character password.
  Click(d.FindWindow(kGenerateButtonId));
  EXPECT_NE(d.PasswordControl()->GetValue(), before);
  EXPECT_EQ(d.PasswordControl()->GetValue().length(), 21u);
  d.Hide();
}

// "Use Password" fills the target without a change event and ends with OK;
// the dialog's own text is emptied first.
TEST_F(GeneratePasswordDialogUiTest, UsePasswordFillsTheTargetQuietly) {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "target", wxPoint(10, 10), wxSize(300, 80));
  auto* target = new PasswordEntry(frame, wxID_ANY, true);
  int target_events = 0;
  // Counts change events on the target to prove the dialog fills it without sending one.
  target->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++target_events; });
  frame->Show();
  Settle();

  auto* d = new GeneratePasswordDialog(frame, target);
  auto* use = wxDynamicCast(d->FindWindow(kUsePasswordButtonId), wxButton);
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->GetLabel(), "Use Password");
  EXPECT_TRUE(use->IsThisEnabled());
  EXPECT_EQ(wxDynamicCast(d->FindWindow(wxID_CANCEL), wxButton)->GetLabel(), "Cancel");
  const wxString generated = d->PasswordControl()->GetValue();
  wxString left_in_dialog = "unset";
  // Runs once ShowModal has started its loop; without CallAfter nothing would press the button and
  // ShowModal would never return.
  d->CallAfter([&] {
    Settle();
    Click(use);
  });
  EXPECT_EQ(d->ShowModal(), wxID_OK);
  // Read after ShowModal returns and before Destroy frees the dialog's controls.
  left_in_dialog = d->PasswordControl()->GetValue();
  d->Destroy();
  EXPECT_EQ(target->GetValue(), generated);
  EXPECT_EQ(target_events, 0);
  EXPECT_EQ(left_in_dialog, "");
  frame->Destroy();
}

TEST_F(GeneratePasswordDialogUiTest, EscapeCancelsAndLeavesTheTargetAlone) {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "target");
  auto* target = new PasswordEntry(frame, wxID_ANY, true);
  target->ChangeValue("kept");
  frame->Show();
  auto* d = new GeneratePasswordDialog(frame, target);
  d->CallAfter([d] {
    Settle();
    ASSERT_TRUE(FocusForKeys(d->LengthControl()));
    // Escape with focus in the spin control must still end the dialog with its escape id,
    // wxID_CANCEL.
    Key(WXK_ESCAPE);
  });
  EXPECT_EQ(d->ShowModal(), wxID_CANCEL);
  d->Destroy();
  EXPECT_EQ(target->GetValue(), "kept");
  frame->Destroy();
}

TEST_F(GeneratePasswordDialogUiTest, TheGeneratedPasswordStaysOffPrimary) {
  GeneratePasswordDialog d(nullptr, nullptr);
  d.Show();
  Settle();
  const std::string password = d.PasswordControl()->GetValue().utf8_string();
  ASSERT_TRUE(FocusForKeys(d.PasswordControl()));
  d.PasswordControl()->SelectAll();
  Settle();
  int status = 0;
  // A nonzero status, unlike the 0 seen when a selection is read, shows PRIMARY held nothing
  // readable rather than some other text.
  const std::string primary = dialogs_test::ReadPrimarySelection(&status);
  EXPECT_EQ(primary.find(password), std::string::npos);
  EXPECT_NE(status, 0);
  d.Hide();
}

// Copy puts the password on the CLIPBOARD (through the main window's copy
// with timed clearing), never on PRIMARY.
TEST_F(GeneratePasswordDialogUiTest, CopyPutsThePasswordOnTheClipboardOnly) {
  GeneratePasswordDialog d(nullptr, nullptr);
  d.Show();
  Settle();
  const std::string password = d.PasswordControl()->GetValue().utf8_string();
  Click(d.FindWindow(kCopyButtonId));
  int status = -1;
  // Status 0 means the clipboard read succeeded, so the equality is not met by chance.
  EXPECT_EQ(dialogs_test::ReadSelection("clipboard", &status), password);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dialogs_test::ReadPrimarySelection(&status).find(password), std::string::npos);
  d.Hide();
}

// Pictures for a person to look at, made on request only:
//   dialogs_tests_ui --gtest_also_run_disabled_tests
//     --gtest_filter='*Screenshot*' with TULMORA_SCREENSHOTS set.
TEST_F(GeneratePasswordDialogUiTest, DISABLED_Screenshot) {
  const char* dir = test_screenshot::Folder();
  // Stops here when no screenshot folder is configured.
  ASSERT_NE(dir, nullptr);
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "target");
  auto* target = new PasswordEntry(frame, wxID_ANY, true);
  auto* d = new GeneratePasswordDialog(frame, target);
  d->Move(40, 40);
  d->Show();
  EXPECT_TRUE(dialogs_test::SaveScreenshot(d, std::string(dir) + "/generator.png"));
  d->Destroy();
  frame->Destroy();
}

}  // namespace
