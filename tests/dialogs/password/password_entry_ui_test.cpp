#include "dialogs/password/password_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "tests/dialogs/ui_test_helpers.h"

namespace {

using dialogs_test::Click;
using dialogs_test::FocusForKeys;
using dialogs_test::ReadPrimarySelection;
using dialogs_test::Settle;
using dialogs_test::Type;

constexpr int kEntryId = 7001;

bool RunUntilFocus(wxWindow* window) {
  return dialogs_test::RunUntil([window] { return wxWindow::FindFocus() == window; });
}

// A frame holding one entry (with the eye button) and a plain text control
// for comparison; records every wxEVT_TEXT and wxEVT_TEXT_ENTER that
// reaches the frame.
class EntryFrame {
 public:
  EntryFrame() {
    frame_ = new wxFrame(nullptr, wxID_ANY, "entry", wxPoint(20, 20), wxSize(420, 160));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    entry = new PasswordEntry(frame_, kEntryId, true);
    other = new wxTextCtrl(frame_, wxID_ANY, "not a secret");
    sizer->Add(entry, 0, wxEXPAND | wxALL, 8);
    sizer->Add(other, 0, wxEXPAND | wxALL, 8);
    frame_->SetSizer(sizer);
    frame_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
      texts.push_back({e.GetId(), e.GetEventObject(), e.GetString()});
    });
    frame_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) {
      enters.push_back({e.GetId(), e.GetEventObject(), e.GetString()});
    });
    frame_->Show();
    Settle();
  }
  ~EntryFrame() { frame_->Destroy(); Settle(); }

  struct Seen {
    int id;
    wxObject* object;
    wxString text;
  };
  PasswordEntry* entry;
  wxTextCtrl* other;
  std::vector<Seen> texts;  // of every source; the other control's too
  std::vector<Seen> enters;
  std::vector<Seen> EntryTexts() const {
    std::vector<Seen> out;
    for (const Seen& s : texts) {
      if (s.object != other) out.push_back(s);
    }
    return out;
  }

 private:
  wxFrame* frame_;
};

TEST(PasswordEntryUiTest, TypingSendsOneEventPerChangeFromTheEntry) {
  EntryFrame f;
  ASSERT_TRUE(FocusForKeys(f.entry->MaskedControl()));
  Type("pw1");
  EXPECT_EQ(f.entry->GetValue(), "pw1");
  const auto seen = f.EntryTexts();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.id, kEntryId);
    EXPECT_EQ(s.object, f.entry);
    EXPECT_TRUE(s.text.empty());
  }
  dialogs_test::Key(WXK_RETURN);
  ASSERT_EQ(f.enters.size(), 1u);
  EXPECT_EQ(f.enters[0].id, kEntryId);
  EXPECT_EQ(f.enters[0].object, f.entry);
}

// Enter in an entry goes to whoever listens for it; when nobody does, it
// presses the dialog's default button, as in the dialog's other fields.
TEST(PasswordEntryUiTest, EnterNobodyTakesPressesTheDefaultButton) {
  struct Case {
    bool listener;
    int expected_enters;
    int expected_clicks;
  };
  for (const Case& c : {Case{false, 0, 1}, Case{true, 1, 0}}) {
    SCOPED_TRACE(c.listener ? "with a listener" : "without a listener");
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "entry", wxPoint(20, 20), wxSize(420, 160));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* entry = new PasswordEntry(dialog, kEntryId, true);
    auto* button = new wxButton(dialog, wxID_OK, "Create");
    button->SetDefault();
    sizer->Add(entry, 0, wxEXPAND | wxALL, 8);
    sizer->Add(button, 0, wxALL, 8);
    dialog->SetSizer(sizer);
    int enters = 0;
    int clicks = 0;
    if (c.listener) entry->Bind(wxEVT_TEXT_ENTER, [&enters](wxCommandEvent&) { ++enters; });
    button->Bind(wxEVT_BUTTON, [&clicks](wxCommandEvent&) { ++clicks; });
    dialog->Show();
    Settle();
    for (bool shown : {false, true}) {
      entry->ShowValue(shown);
      enters = 0;
      clicks = 0;
      ASSERT_TRUE(FocusForKeys(entry->VisibleControl()));
      Type("pw");
      dialogs_test::Key(WXK_RETURN);
      // Enter reaches one of the two (the first key can take a while);
      // then nothing more comes.
      dialogs_test::RunUntil([&] { return enters + clicks > 0; });
      Settle();
      EXPECT_EQ(enters, c.expected_enters) << (shown ? "plain" : "masked");
      EXPECT_EQ(clicks, c.expected_clicks) << (shown ? "plain" : "masked");
    }
    dialog->Destroy();
    Settle();
  }
}

TEST(PasswordEntryUiTest, ProgramChangesSendNoEvents) {
  EntryFrame f;
  f.entry->ChangeValue("set by the program");
  EXPECT_EQ(f.entry->GetValue(), "set by the program");
  f.entry->Clear();
  EXPECT_EQ(f.entry->GetValue(), "");
  f.entry->ShowValue(true);
  f.entry->ChangeValue("shown");
  f.entry->Clear();
  EXPECT_TRUE(f.entry->MaskedControl()->GetValue().empty());
  EXPECT_TRUE(f.entry->PlainControl()->GetValue().empty());
  // The quiet flag set by a caller holds back the user's changes too.
  ASSERT_TRUE(FocusForKeys(f.entry->PlainControl()));
  f.entry->SetQuiet(true);
  Type("x");
  f.entry->SetQuiet(false);
  EXPECT_EQ(f.entry->GetValue(), "x");
  EXPECT_TRUE(f.EntryTexts().empty());
}

TEST(PasswordEntryUiTest, TheEyeButtonSwapsTheControlsAndWipesTheHiddenOne) {
  EntryFrame f;
  ASSERT_TRUE(FocusForKeys(f.entry->MaskedControl()));
  Type("s3cret");
  const size_t typed_events = f.EntryTexts().size();
  ASSERT_NE(f.entry->EyeButton(), nullptr);
  EXPECT_EQ(f.entry->EyeButton()->GetToolTipText(), "Show the value");

  Click(f.entry->EyeButton());
  EXPECT_TRUE(f.entry->IsValueShown());
  EXPECT_TRUE(f.entry->PlainControl()->IsShown());
  EXPECT_FALSE(f.entry->MaskedControl()->IsShown());
  EXPECT_EQ(f.entry->PlainControl()->GetValue(), "s3cret");
  EXPECT_EQ(f.entry->MaskedControl()->GetValue(), "");
  EXPECT_EQ(f.entry->GetValue(), "s3cret");
  EXPECT_EQ(f.entry->EyeButton()->GetToolTipText(), "Hide the value");
  EXPECT_TRUE(RunUntilFocus(f.entry->PlainControl()));

  Click(f.entry->EyeButton());
  EXPECT_FALSE(f.entry->IsValueShown());
  EXPECT_TRUE(f.entry->MaskedControl()->IsShown());
  EXPECT_FALSE(f.entry->PlainControl()->IsShown());
  EXPECT_EQ(f.entry->MaskedControl()->GetValue(), "s3cret");
  EXPECT_EQ(f.entry->PlainControl()->GetValue(), "");
  EXPECT_EQ(f.entry->EyeButton()->GetToolTipText(), "Show the value");
  EXPECT_TRUE(RunUntilFocus(f.entry->MaskedControl()));
  // No text event left the entry during the switches.
  EXPECT_EQ(f.EntryTexts().size(), typed_events);
}

TEST(PasswordEntryUiTest, DisablingReachesTheEyeButton) {
  EntryFrame f;
  f.entry->Enable(false);
  EXPECT_FALSE(f.entry->MaskedControl()->IsEnabled());
  EXPECT_FALSE(f.entry->PlainControl()->IsEnabled());
  EXPECT_FALSE(f.entry->EyeButton()->IsEnabled());
  f.entry->Enable(true);
  EXPECT_TRUE(f.entry->EyeButton()->IsEnabled());
  EXPECT_TRUE(f.entry->MaskedControl()->IsEnabled());
}

TEST(PasswordEntryUiTest, WithoutEyeButton) {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "plain");
  auto* entry = new PasswordEntry(frame, wxID_ANY, false);
  EXPECT_EQ(entry->EyeButton(), nullptr);
  entry->ShowValue(true);
  EXPECT_TRUE(entry->IsValueShown());
  frame->Destroy();
}

// Selecting text in a control offers it as PRIMARY; the plain control of
// an entry never does. The ordinary control beside it shows that the check
// would see a leak.
TEST(PasswordEntryUiTest, SelectedSecretNeverReachesPrimary) {
  EntryFrame f;
  f.other->SetFocus();
  f.other->SelectAll();
  Settle();
  int status = -1;
  EXPECT_EQ(ReadPrimarySelection(&status), "not a secret");
  EXPECT_EQ(status, 0);

  f.entry->ShowValue(true);
  f.entry->ChangeValue("Sup3rSecretValue");
  ASSERT_TRUE(FocusForKeys(f.entry->PlainControl()));
  f.entry->PlainControl()->SelectAll();
  Settle();
  long from = 0, to = 0;
  f.entry->PlainControl()->GetSelection(&from, &to);
  EXPECT_EQ(to - from, 16);
  const std::string primary = ReadPrimarySelection(&status);
  EXPECT_EQ(primary.find("Sup3r"), std::string::npos) << primary;
  EXPECT_NE(status, 0);
  // The selection is still there: typing replaces it.
  f.entry->PlainControl()->GetSelection(&from, &to);
  EXPECT_EQ(to - from, 16);
  Type("n");
  EXPECT_EQ(f.entry->GetValue(), "n");

  // The same for the masked control, and for a selection made with the
  // keyboard.
  f.entry->ShowValue(false);
  f.entry->ChangeValue("MaskedSecret");
  ASSERT_TRUE(FocusForKeys(f.entry->MaskedControl()));
  dialogs_test::Key('A', wxMOD_CONTROL);
  EXPECT_EQ(ReadPrimarySelection(&status).find("MaskedSecret"), std::string::npos);
}

}  // namespace
