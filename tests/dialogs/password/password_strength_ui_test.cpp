// The strength meter on a real X server: a meter that follows a password
// entry shows the strength of what the entry holds after every way its
// value can change, and either window may go first.
#include "dialogs/password/password_strength.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength_estimate.h"
#include "tests/dialogs/ui_test_helpers.h"

namespace {

using dialogs_test::FocusForKeys;
using dialogs_test::RunUntil;
using dialogs_test::TypeUntil;

// A frame with an entry and a meter that follows it.
class MeterFrame {
 public:
  MeterFrame() {
    frame_ = new wxFrame(nullptr, wxID_ANY, "meter", wxPoint(20, 20), wxSize(420, 120));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    entry = new PasswordEntry(frame_, wxID_ANY, true);
    meter = new PasswordStrength(frame_);
    sizer->Add(entry, 0, wxEXPAND | wxALL, 8);
    sizer->Add(meter, 0, wxEXPAND | wxALL, 8);
    frame_->SetSizer(sizer);
    frame_->Show();
    EXPECT_TRUE(RunUntil([this] { return frame_->IsShownOnScreen(); }));
  }
  ~MeterFrame() {
    frame_->Destroy();
    EXPECT_TRUE(RunUntil([this] {
      wxTheApp->ProcessIdle();
      return !wxPendingDelete.Member(frame_);
    }));
  }

  // True when the meter shows the strength of the entry's value.
  bool ShowsTheEntrysStrength() const {
    wxString label;
    const int percent = EstimatePasswordStrength(entry->GetValue(), label);
    return meter->Gauge()->GetValue() == percent && meter->Label()->GetLabel() == label;
  }
  std::string Shown() const {
    return std::to_string(meter->Gauge()->GetValue()) + "% \"" +
           meter->Label()->GetLabel().utf8_string() + "\" for \"" +
           entry->GetValue().utf8_string() + "\"";
  }

  wxFrame* frame_;
  PasswordEntry* entry;
  PasswordStrength* meter;
};

TEST(PasswordStrengthUiTest, AFollowingMeterShowsWhatTheEntryHoldsHoweverItIsSet) {
  MeterFrame f;
  f.entry->ChangeValue("before following");
  f.meter->Follow(f.entry);
  EXPECT_TRUE(f.ShowsTheEntrysStrength()) << f.Shown();
  EXPECT_EQ(f.meter->Label()->GetLabel(), "Strong");

  const std::pair<const char*, std::function<void()>> ways[] = {
      {"Clear", [&] { f.entry->Clear(); }},
      {"ChangeValue", [&] { f.entry->ChangeValue("Tr0ub4dor&3-horse-staple"); }},
      {"shown in plain text", [&] { f.entry->ShowValue(true); }},
      {"ChangeValue while shown", [&] { f.entry->ChangeValue("abc"); }},
      {"Clear while shown", [&] { f.entry->Clear(); }},
      {"masked again", [&] { f.entry->ShowValue(false); }},
      {"quiet ChangeValue", [&] {
         f.entry->SetQuiet(true);
         f.entry->ChangeValue("aaaaaaaaaaaa");
         f.entry->SetQuiet(false);
       }},
      {"the control's own SetValue", [&] { f.entry->MaskedControl()->SetValue("zyx12345"); }},
  };
  for (const auto& way : ways) {
    way.second();
    EXPECT_TRUE(f.ShowsTheEntrysStrength()) << way.first << ": " << f.Shown();
  }
  EXPECT_EQ(f.meter->Label()->GetLabel(), "Weak");

  // Typing, key by key.
  f.entry->Clear();
  ASSERT_TRUE(FocusForKeys(f.entry->VisibleControl()));
  EXPECT_TRUE(TypeUntil("Qx7", [&] { return f.entry->GetValue() == "Qx7"; }))
      << f.entry->GetValue().utf8_string();
  EXPECT_TRUE(f.ShowsTheEntrysStrength()) << f.Shown();
  EXPECT_EQ(f.meter->Label()->GetLabel(), "Too short");
}

// The binding goes with the meter, and the meter outlives its entry.
TEST(PasswordStrengthUiTest, EitherWindowMayBeDestroyedFirst) {
  {
    MeterFrame f;
    f.meter->Follow(f.entry);
    f.meter->Destroy();
    f.entry->ChangeValue("after the meter went");
    f.entry->Clear();
  }
  {
    MeterFrame f;
    f.meter->Follow(f.entry);
    f.entry->ChangeValue("correct horse");
    const wxString label = f.meter->Label()->GetLabel();
    f.entry->Destroy();
    EXPECT_EQ(f.meter->Label()->GetLabel(), label);
  }
}

}  // namespace
