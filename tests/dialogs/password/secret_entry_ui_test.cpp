// Reading a password from its entry, as every keystroke does (the strength
// meter, the field limit, Previous Password following the password), makes
// no copy of it that is freed unwiped, shown or masked.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "appservices/secret_text.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/record_field_ctrl.h"
#include "storage/stored_text.h"
#include "tests/support/secret_scan.h"
#include "tests/support/ui_wait.h"
#include "tests/support/ui_input.h"

namespace {

// Loads one secret from a SecretSet into a password field, then, with the value masked and then
// shown, reads it back three times through the entry, the field and the visible control.
// FreedSecretCount counts only between Start and Stop, so it does not see the setup or the
// ShowValue switch, and a count of zero is expected for each mode.
TEST(SecretEntryUiTest, ReadingAPasswordFreesNoCopyOfIt) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t secret = set.Add("", 30);
  auto* frame = new wxFrame(nullptr, wxID_ANY, "entry", wxPoint(20, 20), wxSize(420, 160));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* field = new RecordFieldCtrl(frame, 2, false);
  sizer->Add(field, 0, wxEXPAND | wxALL, 8);
  frame->SetSizer(sizer);
  frame->Show();
  ASSERT_TRUE(uitest::WaitUntil([&] { return field->IsShownOnScreen(); }));
  PasswordEntry* entry = field->Entry();
  // The test's own copy of the secret is made here from the set's text and length; it is wiped
  // only at the end, after both counting windows have closed.
  wxString text = DecodeStoredText(set.Text(secret), set.Length(secret));
  field->SetValue(text);

  // Created once before the loop, so the same counter serves both rounds; each round opens its own
  // Start/Stop window.
  secretmem::FreedSecretCount freed(set);
  for (bool shown : {false, true}) {
    entry->ShowValue(shown);
    freed.Start();
    for (int i = 0; i < 3; ++i) {
      wxString value = entry->GetValue();
      EXPECT_TRUE(value == text);
      // Each copy the test reads is wiped before it leaves scope, so the test's own strings are
      // not counted as freed copies; only copies made inside the reading calls would be.
      WipeWxString(value);
      wxString field_value = field->GetValue();
      EXPECT_TRUE(field_value == text);
      WipeWxString(field_value);
      wxString control_text = GetSecretText(entry->VisibleControl());
      EXPECT_TRUE(control_text == text);
      WipeWxString(control_text);
    }
    freed.Stop();
    EXPECT_EQ(freed.count(), 0u) << (shown ? "shown" : "masked");
  }
  // Wiped outside any Start/Stop window, so freeing it is not counted.
  WipeWxString(text);
  frame->Destroy();
  uiinput::UntilIdle();
}

}  // namespace
