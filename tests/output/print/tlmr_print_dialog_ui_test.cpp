/*
 * Drives the print dialog in a shown owner frame through its own controls. A real mouse click on
 * the Password box must show the warning and refit the dialog. Unticking every field must disable
 * Print and Preview. A margin preset must fill and lock the margin spins. The first choices must
 * follow the settings and the document's record counts. Values set in code are followed by the
 * control's own change event, because setting a value sends none; the screenshot is written only
 * when a folder is named.
 */
#include "output/print/tlmr_print_dialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <cstdlib>

#include "tests/support/screenshot.h"
#include "tests/support/ui_wait.h"

namespace {

PrintDialogContext Context(bool search, int selected) {
  PrintDialogContext c;
  const char* labels[] = {"Title", "Username", "Password", "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < 8; ++i) c.labels[i] = labels[i];
  c.all_count = 12;
  // Twelve records in all. An active search shows three and has text in the box; otherwise the
  // search result count equals all.
  c.search_count = search ? 3 : 12;
  c.selected_count = selected;
  c.search_has_text = search;
  return c;
}

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Flush() {
  uitest::Settle();
}

// Runs the event loop until done() holds, for at most ten seconds (a busy
// machine can take long to map a window or deliver a click).
template <class Done>
bool FlushUntil(Done done) {
  uitest::WaitUntil([&] { return done(); });
  // Calls done() once more after waiting, so the caller gets the state as it stands now, also
  // after a timeout.
  return done();
}

// Sends the control's own change event as a user's change would.
void Change(wxWindow* control, wxEventType type) {
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  // ProcessEvent runs the dialog's handler at once, so the test can check its effect on the next
  // line.
  control->GetEventHandler()->ProcessEvent(event);
}

class PrintDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "owner");
    // The dialogs need a shown top-level owner; TearDown destroys it after each test.
    frame_->Show();
  }
  void TearDown() override { frame_->Destroy(); }
  wxFrame* frame_ = nullptr;
};

TEST_F(PrintDialogTest, ClickingPasswordShowsTheWarningAndGrowsTheDialog) {
  TLMRPrintDialog dialog(frame_, Context(false, 0), PrintSettings());
  dialog.Show();
  wxCheckBox* password = dialog.FieldBox(2);
  // The screen rect means nothing until the box is mapped, so the mouse only moves after it shows
  // on screen.
  ASSERT_TRUE(FlushUntil([&] { return password->IsShownOnScreen(); }));
  Flush();
  EXPECT_FALSE(dialog.PasswordWarning()->IsShown());
  const int height = dialog.GetSize().y;
  wxUIActionSimulator sim;
  // Aims 6 pixels right of the box's left edge, halfway down, onto the tick square rather than its
  // label.
  sim.MouseMove(password->GetScreenRect().GetLeftTop() + wxPoint(6, password->GetSize().y / 2));
  Flush();
  sim.MouseClick();
  ASSERT_TRUE(FlushUntil([&] { return password->GetValue(); }))
      << "the click did not reach the check box";
  Flush();
  EXPECT_TRUE(dialog.PasswordWarning()->IsShown());
  // The dialog refits: it never shrinks, and the whole warning lies inside it.
  EXPECT_GE(dialog.GetSize().y, height);
  const wxRect warning = dialog.PasswordWarning()->GetScreenRect();
  EXPECT_TRUE(dialog.GetScreenRect().Contains(warning)) << "the warning is cut off";
  dialog.Hide();
}

TEST_F(PrintDialogTest, NoFieldDisablesPreviewAndPrint) {
  TLMRPrintDialog dialog(frame_, Context(false, 0), PrintSettings());
  for (int i = 0; i < 8; ++i) {
    dialog.FieldBox(i)->SetValue(false);
    Change(dialog.FieldBox(i), wxEVT_CHECKBOX);
  }
  EXPECT_FALSE(dialog.FindWindow(wxID_PRINT)->IsEnabled());
  EXPECT_FALSE(dialog.FindWindow(wxID_PREVIEW)->IsEnabled());
  dialog.FieldBox(6)->SetValue(true);
  Change(dialog.FieldBox(6), wxEVT_CHECKBOX);
  EXPECT_TRUE(dialog.FindWindow(wxID_PRINT)->IsEnabled());
}

TEST_F(PrintDialogTest, MarginPresetsSetAndLockTheSpinControls) {
  PrintSettings s;
  // With one margin different from the others, no preset matches, so Custom is chosen (index 3).
  s.margins[0] = 20;  // mixed: Custom
  TLMRPrintDialog dialog(frame_, Context(false, 0), s);
  EXPECT_EQ(dialog.MarginChoice()->GetSelection(), 3);
  EXPECT_TRUE(dialog.MarginSpin(0)->IsEnabled());
  dialog.MarginChoice()->SetSelection(1);  // Narrow
  Change(dialog.MarginChoice(), wxEVT_CHOICE);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dialog.MarginSpin(i)->GetValue(), 6);
    EXPECT_FALSE(dialog.MarginSpin(i)->IsEnabled());
  }
  dialog.MarginChoice()->SetSelection(3);  // Custom keeps the values
  Change(dialog.MarginChoice(), wxEVT_CHOICE);
  EXPECT_EQ(dialog.MarginSpin(2)->GetValue(), 6);
  EXPECT_TRUE(dialog.MarginSpin(2)->IsEnabled());
}

TEST_F(PrintDialogTest, InitialChoicesFollowTheSettingsAndTheDocument) {
  PrintSettings s;
  s.paper = 9;  // not offered: Letter
  s.records = kPrintSearchResults;
  s.layout = kPrintLayoutCards;
  TLMRPrintDialog dialog(frame_, Context(false, 0), s);
  EXPECT_EQ(dialog.PaperChoice()->GetStringSelection(), "Letter");
  // With an empty search box and no selection, the search results and selected records items are
  // disabled, and the choice falls back to All records.
  EXPECT_EQ(dialog.RecordsBox()->GetSelection(), 0);  // empty search box
  EXPECT_FALSE(dialog.RecordsBox()->IsItemEnabled(1));
  EXPECT_FALSE(dialog.RecordsBox()->IsItemEnabled(2));
  EXPECT_EQ(dialog.RecordsBox()->GetString(0), "All records (12)");
  EXPECT_FALSE(dialog.ShadingBox()->IsEnabled());  // cards

  s.records = kPrintSelectedRecords;
  s.paper = kPaperA3;
  TLMRPrintDialog second(frame_, Context(true, 2), s);
  EXPECT_EQ(second.RecordsBox()->GetSelection(), 2);
  EXPECT_EQ(second.RecordsBox()->GetString(1), "Search results (3)");
  PrintSettings read;
  second.LayoutBox()->SetSelection(1);
  Change(second.LayoutBox(), wxEVT_RADIOBOX);
  EXPECT_TRUE(second.ShadingBox()->IsEnabled());
  // ReadSettings turns the dialog's current controls back into settings: the layout from the radio
  // box and the selected records kept from s.
  second.ReadSettings(read);
  EXPECT_EQ(FormatPrintSettings(read),
            "layout=1 records=2 fields=11001111 paper=12 landscape=0 margins=13,13,13,13 "
            "header=1 info=1 date=1 pages=1 shading=1");
}

// Writes screenshots for a person to look at when TULMORA_SCREENSHOTS names a
// folder.
TEST_F(PrintDialogTest, Screenshot) {
  // Skips unless the screenshot folder is named.
  if (test_screenshot::Folder() == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS not set";
  PrintSettings s;
  s.fields[2] = 1;
  TLMRPrintDialog dialog(frame_, Context(true, 2), s);
  dialog.Show();
  Flush();
  EXPECT_TRUE(
      test_screenshot::Save(test_screenshot::PathOf("print_dialog.png"), dialog.GetScreenRect()));
}

}  // namespace
