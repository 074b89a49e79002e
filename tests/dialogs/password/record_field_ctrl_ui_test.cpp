#include "dialogs/password/record_field_ctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/theme.h"
#include "dialogs/password/password_entry.h"
#include "tests/dialogs/ui_test_helpers.h"

namespace {

using dialogs_test::FocusForKeys;
using dialogs_test::Key;
using dialogs_test::Settle;
using dialogs_test::SetClipboardText;
using dialogs_test::Type;

wxString Repeat(const wxString& piece, int times) {
  wxString out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A frame with one field control; counts the control's own text events.
class FieldFrame {
 public:
  FieldFrame(int field_index, bool read_only) {
    frame_ = new wxFrame(nullptr, wxID_ANY, "field", wxPoint(20, 20), wxSize(520, 240));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    field = new RecordFieldCtrl(frame_, field_index, read_only);
    sizer->Add(field, 1, wxEXPAND | wxALL, 8);
    frame_->SetSizer(sizer);
    frame_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
      if (e.GetEventObject() == field && e.GetId() == field->GetId()) ++events;
      else ++foreign_events;
    });
    frame_->Show();
    Settle();
  }
  ~FieldFrame() {
    frame_->Destroy();
    Settle();
  }
  // The control keys go to: the text control, or the entry's shown control.
  wxTextCtrl* Editor() const {
    return field->Entry() != nullptr ? field->Entry()->VisibleControl() : field->TextControl();
  }
  // Focuses the editor and selects [from, to) (to = -1: puts the caret at
  // the end).
  void Focus(long from = -1, long to = -1) {
    ASSERT_TRUE(FocusForKeys(Editor()));
    if (from < 0) {
      Editor()->SetInsertionPointEnd();
    } else {
      Editor()->SetSelection(from, to);
    }
    Settle();
  }
  void Paste(const wxString& text) {
    ASSERT_TRUE(SetClipboardText(text));
    Key('V', wxMOD_CONTROL);
    Settle();
  }

  RecordFieldCtrl* field;
  int events = 0;
  int foreign_events = 0;

 private:
  wxFrame* frame_;
};

class RecordFieldCtrlUiTest : public ::testing::TestWithParam<int> {};

// Typing the 256th byte puts the last accepted text back; every change
// that reaches the control is passed on once, from the control.
TEST_P(RecordFieldCtrlUiTest, TypingPastTheLimitKeepsTheLastAcceptedText) {
  FieldFrame f(GetParam(), false);
  f.field->SetValue(Repeat("a", 254));
  EXPECT_EQ(f.events, 0);
  f.Focus();
  Type("b");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254) + "b");
  EXPECT_EQ(f.field->LastAcceptedValue(), Repeat("a", 254) + "b");
  EXPECT_EQ(f.events, 1);
  Type("c");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254) + "b");
  EXPECT_EQ(f.events, 2);  // the refused change is reported too
  EXPECT_EQ(f.foreign_events, 0);
  // The caret stays usable: deleting and typing again works.
  Key(WXK_BACK);
  Type("d");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254) + "d");
}

// A two-byte character that would bring 254 bytes to 256 is refused whole,
// and so is a paste over the limit.
TEST_P(RecordFieldCtrlUiTest, PastesOverTheLimitAreRefusedWhole) {
  FieldFrame f(GetParam(), false);
  f.field->SetValue(Repeat("a", 254));
  f.Focus();
  f.Paste(L"\u00e9");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254));
  f.Paste("xyz");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254));
  f.Paste("x");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254) + "x");
  // Emoji: 4 bytes each.
  f.field->SetValue(Repeat(L"\U0001F600", 63));  // 252 bytes
  f.Focus();
  f.Paste(L"\U0001F601");
  EXPECT_EQ(f.field->GetValue(), Repeat(L"\U0001F600", 63));
  f.Paste("abc");
  EXPECT_EQ(f.field->GetValue(), Repeat(L"\U0001F600", 63) + "abc");
}

// Pasting or typing over a selection is one edit, even where the toolkit
// reports it as a deletion and then an insertion: a refused one leaves the
// selected text in place.
TEST_P(RecordFieldCtrlUiTest, EditsOverASelectionAreJudgedWhole) {
  FieldFrame f(GetParam(), false);
  const wxString start = Repeat("a", 245) + "0123456789";  // 255 bytes
  f.field->SetValue(start);
  f.Focus(245, 255);
  f.Paste("ABCDEFGHIJK");  // 256 bytes after the paste
  EXPECT_EQ(f.field->GetValue(), start);
  EXPECT_EQ(f.field->LastAcceptedValue(), start);

  f.Focus(245, 255);
  f.Paste("ABCDEFGHIJ");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 245) + "ABCDEFGHIJ");

  // Typing over a selection.
  const wxString full = Repeat("a", 254) + "z";
  f.field->SetValue(full);
  f.Focus(254, 255);
  f.Paste(L"\u00e9");  // z -> e-acute: 256 bytes
  EXPECT_EQ(f.field->GetValue(), full);
  f.Focus(254, 255);
  Type("q");
  EXPECT_EQ(f.field->GetValue(), Repeat("a", 254) + "q");
}

// A stored value above the limit shows its count in the warning colour;
// each edit that still leaves it above the limit is put back, deletions
// included, and one that brings it to 255 bytes survives.
TEST_P(RecordFieldCtrlUiTest, AValueSetAboveTheLimitOnlyShrinksToTheLimit) {
  FieldFrame f(GetParam(), false);
  const wxString stored = Repeat("s", 300);
  f.field->SetValue(stored);
  EXPECT_EQ(f.field->GetValue(), stored);
  if (f.field->Counter() != nullptr) {
    EXPECT_EQ(f.field->Counter()->GetLabel(), "300 / 255");
    EXPECT_EQ(f.field->Counter()->GetForegroundColour(), WarningTextColour());
  }
  f.Focus();
  Key(WXK_BACK);
  EXPECT_EQ(f.field->GetValue(), stored);
  f.Focus(255, 300);
  Key(WXK_DELETE);
  EXPECT_EQ(f.field->GetValue(), Repeat("s", 255));
  if (f.field->Counter() != nullptr) {
    EXPECT_EQ(f.field->Counter()->GetLabel(), "255 / 255");
    EXPECT_EQ(f.field->Counter()->GetForegroundColour(), WarningTextColour());
    f.Focus();
    Key(WXK_BACK);
    EXPECT_EQ(f.field->Counter()->GetLabel(), "254 / 255");
    EXPECT_EQ(f.field->Counter()->GetForegroundColour(), SecondaryTextColour());
  }
}

// Title, Password, a multi-line field and Notes.
INSTANTIATE_TEST_SUITE_P(Fields, RecordFieldCtrlUiTest, ::testing::Values(0, 2, 5, 7));

TEST(RecordFieldCtrlKindsUiTest, ControlsAndCountersByFieldIndex) {
  for (int index = 0; index < 8; ++index) {
    for (const bool read_only : {false, true}) {
      SCOPED_TRACE(index * 10 + read_only);
      FieldFrame f(index, read_only);
      const bool password = index == 2 || index == 3;
      const bool multi = index == 4 || index == 5 || index == 7;
      EXPECT_EQ(f.field->Entry() != nullptr, password);
      EXPECT_EQ(f.field->TextControl() != nullptr, !password);
      if (!password) {
        EXPECT_EQ(f.field->TextControl()->IsMultiLine(), multi);
        EXPECT_EQ(f.field->TextControl()->IsEditable(), !read_only);
      } else {
        EXPECT_EQ(f.field->Entry()->MaskedControl()->IsEditable(), !read_only);
        ASSERT_NE(f.field->Entry()->EyeButton(), nullptr);
        EXPECT_TRUE(f.field->Entry()->EyeButton()->IsEnabled());
      }
      const bool counter = !read_only && (index == 0 || multi);
      ASSERT_EQ(f.field->Counter() != nullptr, counter);
      if (counter) {
        EXPECT_EQ(f.field->Counter()->GetLabel(), "0 / 255");
        EXPECT_EQ(f.field->Counter()->GetForegroundColour(), SecondaryTextColour());
      }
    }
  }
}

TEST(RecordFieldCtrlKindsUiTest, GetValueTurnsCrLfIntoLf) {
  FieldFrame f(7, false);
  f.field->TextControl()->ChangeValue("one\r\ntwo\r\n");
  EXPECT_EQ(f.field->GetValue(), "one\ntwo\n");
}

TEST(RecordFieldCtrlKindsUiTest, TheRevealedPasswordOfAReadOnlyFieldStaysOffPrimary) {
  FieldFrame f(2, true);
  f.field->SetValue("St0redPassw0rd");
  dialogs_test::Click(f.field->Entry()->EyeButton());
  EXPECT_EQ(f.field->Entry()->PlainControl()->GetValue(), "St0redPassw0rd");
  ASSERT_TRUE(FocusForKeys(f.field->Entry()->PlainControl()));
  f.field->Entry()->PlainControl()->SelectAll();
  Settle();
  int status = 0;
  EXPECT_EQ(dialogs_test::ReadPrimarySelection(&status).find("St0red"), std::string::npos);
  EXPECT_NE(status, 0);
}

}  // namespace
