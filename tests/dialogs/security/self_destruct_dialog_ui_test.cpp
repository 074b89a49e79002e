/*
 * Drives the self-destruct settings dialog on a shown display. The constructor's flag and limit
 * set the checkbox and the spin control, and ticking the box enables the limit. The spin stays
 * within 1 to 99, and only Save ends the dialog with OK. Each test shows the dialog and calls
 * Settle before reading any control.
 */
#include "dialogs/security/self_destruct_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>

#include "tests/dialogs/ui_test_helpers.h"
#include "tests/support/screenshot.h"

namespace {

using dialogs_test::Click;
using dialogs_test::FocusForKeys;
using dialogs_test::Key;
using dialogs_test::Settle;

// Off with a limit of 42: the spin opens at 5, not 42, and ticking the box keeps 5.
TEST(SelfDestructDialogUiTest, OffOpensUntickedWithTheLimitDisabledAtFive) {
  SelfDestructDialog d(nullptr, false, 42);
  d.Show();
  Settle();
  EXPECT_EQ(d.GetTitle(), "Self-Destruct Settings");
  EXPECT_FALSE(d.OnBox()->GetValue());
  EXPECT_FALSE(d.LimitControl()->IsEnabled());
  EXPECT_EQ(d.LimitControl()->GetValue(), 5);
  Click(d.OnBox());
  EXPECT_TRUE(d.OnBox()->GetValue());
  EXPECT_TRUE(d.LimitControl()->IsEnabled());
  EXPECT_EQ(d.LimitControl()->GetValue(), 5);
  EXPECT_TRUE(d.IsOn());
  d.Hide();
}

// Unticking only disables the spin; Limit still reports 3, so the number returns if the box is
// ticked again.
TEST(SelfDestructDialogUiTest, OnOpensTickedAndUntickingKeepsTheNumber) {
  SelfDestructDialog d(nullptr, true, 3);
  d.Show();
  Settle();
  EXPECT_TRUE(d.OnBox()->GetValue());
  EXPECT_TRUE(d.LimitControl()->IsEnabled());
  EXPECT_EQ(d.Limit(), 3);
  Click(d.OnBox());
  EXPECT_FALSE(d.IsOn());
  EXPECT_FALSE(d.LimitControl()->IsEnabled());
  EXPECT_EQ(d.Limit(), 3);
  d.Hide();
}

// Up at 99 and Down at 1 leave the value as it was, so the spin neither wraps nor passes its
// bounds.
TEST(SelfDestructDialogUiTest, TheLimitStaysWithinOneToNinetyNine) {
  SelfDestructDialog d(nullptr, true, 99);
  d.Show();
  Settle();
  EXPECT_EQ(d.LimitControl()->GetMin(), 1);
  EXPECT_EQ(d.LimitControl()->GetMax(), 99);
  ASSERT_TRUE(FocusForKeys(d.LimitControl()));
  Key(WXK_UP);
  EXPECT_EQ(d.Limit(), 99);
  d.LimitControl()->SetValue(1);
  Key(WXK_DOWN);
  EXPECT_EQ(d.Limit(), 1);
  d.Hide();
}

// ShowModal blocks until the dialog ends, so each block queues its clicks or keys with CallAfter
// to run inside the modal loop; Destroy, not delete, disposes of the top-level window.
TEST(SelfDestructDialogUiTest, SaveGivesOkAndEveryOtherWayOutCancel) {
  {
    auto* d = new SelfDestructDialog(nullptr, false, 5);
    d->CallAfter([d] {
      Settle();
      Click(d->OnBox());
      Click(d->FindWindow(wxID_OK));
    });
    EXPECT_EQ(d->ShowModal(), wxID_OK);
    EXPECT_TRUE(d->IsOn());
    EXPECT_EQ(d->Limit(), 5);
    EXPECT_EQ(wxDynamicCast(d->FindWindow(wxID_OK), wxButton)->GetLabel(), "Save");
    d->Destroy();
  }
  {
    auto* d = new SelfDestructDialog(nullptr, true, 4);
    d->CallAfter([d] {
      Settle();
      Click(d->FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(d->ShowModal(), wxID_CANCEL);
    d->Destroy();
  }
  {
    auto* d = new SelfDestructDialog(nullptr, true, 4);
    d->CallAfter([d] {
      Settle();
      // Escape reaches the dialog only through a focused control inside it.
      ASSERT_TRUE(FocusForKeys(d->OnBox()));
      Key(WXK_ESCAPE);
    });
    EXPECT_EQ(d->ShowModal(), wxID_CANCEL);
    d->Destroy();
  }
  {
    auto* d = new SelfDestructDialog(nullptr, true, 4);
    d->CallAfter([d] {
      Settle();
      d->Close();
    });
    EXPECT_EQ(d->ShowModal(), wxID_CANCEL);
    d->Destroy();
  }
}

// The DISABLED_ prefix keeps this out of normal runs; Folder must name a directory.
TEST(SelfDestructDialogUiTest, DISABLED_Screenshot) {
  const char* dir = test_screenshot::Folder();
  ASSERT_NE(dir, nullptr);
  SelfDestructDialog d(nullptr, true, 3);
  d.Move(40, 40);
  d.Show();
  EXPECT_TRUE(dialogs_test::SaveScreenshot(&d, std::string(dir) + "/self_destruct.png"));
  d.Hide();
}

}  // namespace
