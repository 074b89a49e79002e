// Pasting into every field of the Add Record and Edit Record dialogs with
// Ctrl+V, from text another program put on the clipboard, in the program's
// own main window: 254, 255, 256, 300 and 10,000 bytes, plain ASCII and
// multi-byte UTF-8. A paste that fits is taken whole; one past the 255-byte
// limit is refused whole and leaves the field as it was. None ends the
// program (a refused paste into a multi-line field once did, from inside
// the toolkit's insertion).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include <wx/modalhook.h>

#include "dialogs/password/password_entry.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "dialogs/record/record_form.h"
#include "tests/app/grid_window_fixture.h"

namespace {

using gridtest::FocusForKeys;
using gridtest::OtherProgramCopies;
using gridtest::Press;
using gridtest::WaitFor;

enum class Dialog { kAdd, kEdit };

// A text of exactly bytes bytes of UTF-8: ASCII letters, or two-byte
// letters (one three-byte sign first when the count is odd).
std::string TextOfBytes(std::size_t bytes, bool multi_byte) {
  std::string text;
  if (!multi_byte) {
    for (std::size_t i = 0; i < bytes; ++i) text += static_cast<char>('a' + i % 26);
    return text;
  }
  if (bytes % 2 == 1) text += "\xE2\x82\xAC";  // the euro sign
  while (text.size() < bytes) text += "\xC3\xA9";  // e acute
  return text;
}

struct PasteCase {
  std::size_t bytes;
  bool multi_byte;
};

constexpr PasteCase kCases[] = {{254, false}, {255, false}, {256, false}, {300, false},
                                {10000, false}, {254, true}, {255, true}, {256, true},
                                {300, true},    {10000, true}};

class RecordPasteMiddleClickTest : public gridtest::GridWindowTest {};

class RecordPasteTest : public gridtest::GridWindowTest,
                        public ::testing::WithParamInterface<std::tuple<Dialog, int>> {
 protected:
  // Runs the menu command id, whose dialog is modal, with steps inside its
  // modal run; the dialog is ended afterwards.
  void InDialog(wxDialog* dialog, int id, const std::function<void()>& steps) {
    bool done = false;
    struct Shown : wxModalDialogHook {
      wxDialog* dialog;
      std::function<void()> steps;
      bool* done;
      int Enter(wxDialog* d) override {
        if (d == dialog) {
          d->CallAfter([this, d] {
            steps();
            *done = true;
            d->EndModal(wxID_CANCEL);
          });
        }
        return wxID_NONE;
      }
      void Exit(wxDialog*) override {}
    } hook;
    hook.dialog = dialog;
    hook.steps = steps;
    hook.done = &done;
    hook.Register();
    Command(id);
    hook.Unregister();
    EXPECT_TRUE(done);
  }

  // Pastes text with Ctrl+V into the field (its whole value selected, or
  // the caret at its end when select_all is false); true once the field
  // reported the change (taken or put back) and shows expected.
  bool PasteInto(RecordFieldCtrl* field, const std::string& text, bool select_all,
                 const wxString& expected, const int& pastes) {
    if (!OtherProgramCopies(text, Path("."))) return false;
    wxTextCtrl* editor =
        field->Entry() != nullptr ? field->Entry()->VisibleControl() : field->TextControl();
    if (!FocusForKeys(editor)) return false;
    if (select_all) {
      editor->SelectAll();
    } else {
      editor->SetInsertionPointEnd();
    }
    const int before = pastes;
    Press('v', wxMOD_CONTROL);
    return WaitFor([&] { return pastes > before && field->GetValue() == expected; });
  }
};

TEST_P(RecordPasteTest, APastePastTheLimitIsRefusedWholeAndOneThatFitsIsTaken) {
  const Dialog which = std::get<0>(GetParam());
  const int index = std::get<1>(GetParam());
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  gridtest::MessageBoxAnswers boxes;
  GridOf(document)->SetGridCursor(0, 0);

  wxDialog* dialog = which == Dialog::kAdd ? static_cast<wxDialog*>(TheAddPanel())
                                           : static_cast<wxDialog*>(TheChangePanel());
  ASSERT_NE(dialog, nullptr);
  RecordForm& form = which == Dialog::kAdd ? TheAddPanel()->Form() : TheChangePanel()->Form();
  RecordFieldCtrl* field = form.Control(index);
  // The pastes that reach the field's editor (seen before the field judges
  // them: handlers bound later run first).
  int pastes = 0;
  for (wxTextCtrl* editor : {field->TextControl(),
                             field->Entry() ? field->Entry()->MaskedControl() : nullptr,
                             field->Entry() ? field->Entry()->PlainControl() : nullptr}) {
    if (editor == nullptr) continue;
    editor->Bind(wxEVT_TEXT_PASTE, [&pastes](wxClipboardTextEvent& e) {
      ++pastes;
      e.Skip();
    });
  }

  InDialog(dialog, which == Dialog::kAdd ? kCmdAddRecord : kCmdEditRecord, [&] {
    // Add Record starts empty; Edit Record shows the stored value, which
    // the paste replaces.
    const wxString start = field->GetValue();
    EXPECT_EQ(start.empty(), which == Dialog::kAdd);
    for (const PasteCase& c : kCases) {
      const std::string text = TextOfBytes(c.bytes, c.multi_byte);
      const wxString pasted = wxString::FromUTF8(text.c_str());
      ASSERT_EQ(pasted.utf8_str().length(), c.bytes);
      field->SetValue(start);
      const bool fits = c.bytes <= 255;
      const wxString expected = fits ? pasted : start;
      ASSERT_TRUE(PasteInto(field, text, which == Dialog::kEdit, expected, pastes))
          << c.bytes << " bytes, multi-byte " << c.multi_byte << ": the field holds "
          << field->GetValue().utf8_str().length() << " bytes";
      EXPECT_EQ(field->LastAcceptedValue(), expected) << c.bytes << " " << c.multi_byte;
      if (field->Counter() != nullptr) {
        EXPECT_EQ(field->Counter()->GetLabel(),
                  wxString::Format("%u / 255", static_cast<unsigned>(expected.utf8_str().length())));
      }
    }
  });
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0];
}

// A middle click pastes another program's PRIMARY selection without the
// paste command: a text past the limit arrives inside the toolkit's own
// insertion and is put back once that has finished, the field as it was.
TEST_F(RecordPasteMiddleClickTest, AMiddleClickPastePastTheLimitIsPutBack) {
  CryptDBDocument* document = OpenVault();
  ASSERT_NE(document, nullptr);
  gridtest::MessageBoxAnswers boxes;
  AddPanel* panel = TheAddPanel();
  ASSERT_NE(panel, nullptr);
  bool done = false;
  frame_->CallAfter([&] {
    ASSERT_TRUE(WaitFor([panel] { return panel->IsShown() && panel->IsModal(); }));
    for (int index : {7, 4, 5}) {
      RecordFieldCtrl* field = panel->Form().Control(index);
      int events = 0;
      field->Bind(wxEVT_TEXT, [&events, field](wxCommandEvent& e) {
        if (e.GetEventObject() == field) ++events;
        e.Skip();
      });
      field->SetValue("kept");
      const std::string file = Path("primary.txt");
      WriteText(file, TextOfBytes(300, false));
      gridtest::RunServing({"xclip", "-i", "-selection", "primary", file});
      ASSERT_TRUE(WaitFor([] {
        return gridtest::RunServing({"xclip", "-o", "-selection", "primary"}).size() == 300;
      }));
      wxTextCtrl* editor = field->TextControl();
      ASSERT_TRUE(FocusForKeys(editor));
      wxUIActionSimulator sim;
      sim.MouseClick(wxMOUSE_BTN_MIDDLE);
      ASSERT_TRUE(WaitFor([&] { return events > 0; })) << index;
      EXPECT_EQ(field->GetValue(), "kept") << index;
      EXPECT_EQ(field->LastAcceptedValue(), "kept") << index;
    }
    done = true;
    panel->EndModal(wxID_CANCEL);
  });
  Command(kCmdAddRecord);
  EXPECT_TRUE(done);
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0];
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Dialog, int>>& info) {
  static const char* const kFields[] = {"Title",     "Username",    "Password",
                                        "Previous",  "Questions",   "Account",
                                        "Link",      "Notes"};
  return std::string(std::get<0>(info.param) == Dialog::kAdd ? "Add" : "Edit") +
         kFields[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryField, RecordPasteTest,
                         ::testing::Combine(::testing::Values(Dialog::kAdd, Dialog::kEdit),
                                            ::testing::Range(0, 8)),
                         CaseName);

}  // namespace
