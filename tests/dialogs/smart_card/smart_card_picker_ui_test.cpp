/*
 * Tests the smart card picker against SoftHSM2 tokens created during each test, each token with
 * one key and its certificate. Each test adds or deletes tokens, then calls Rescan or starts the
 * poll timer. It checks the listed rows, the chosen row, the status text and its colour, and how
 * many selection events reached the frame. The fixture places the picker in a frame, points it at
 * the SoftHSM module and counts its events. RunUntil waits up to a minute for the poll to notice a
 * change.
 */
#include "dialogs/smart_card/smart_card_picker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "appservices/theme.h"
#include "securedb/smart_card/smart_card_cert_id.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"
#include "tests/support/screenshot.h"

namespace {

using dialogs_test::Settle;
using dialogs_test::RunUntil;
using softhsm_test::KeyFiles;
using softhsm_test::SoftHsm;

// The PIN every token is initialised and imported with.
constexpr char kPin[] = "123456";

class SmartCardPickerUiTest : public crypto_test::CryptoTest {
 protected:
  // Without a working SoftHSM directory nothing below can run. The picker's id, 6207, must come
  // back on every event it sends.
  void SetUp() override {
    ASSERT_TRUE(hsm_.ok());
    frame_ = new wxFrame(nullptr, wxID_ANY, "Smart card", wxPoint(20, 20), wxSize(620, 220));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    picker_ = new SmartCardPicker(frame_, 6207);
    picker_->ModulePath() = softhsm_test::kSoftHsmModule;
    sizer->Add(picker_, 1, wxEXPAND | wxALL, 10);
    frame_->SetSizer(sizer);
    // Counts each selection event after checking that it came from this picker with its id.
    frame_->Bind(EVT_SMARTCARD_SELECTION, [this](wxCommandEvent& e) {
      EXPECT_EQ(e.GetEventObject(), picker_);
      EXPECT_EQ(e.GetId(), 6207);
      ++events_;
    });
    frame_->Show();
    Settle();
  }
  // Destroying the frame takes the picker with it. Settle lets the pending destruction finish
  // before the next test.
  void TearDown() override {
    if (frame_ != nullptr) frame_->Destroy();
    Settle();
  }

  // A token with one key (RSA 2048 or EC P-256) and its certificate.
  CK_SLOT_ID AddCard(const std::string& label, const std::string& key_name,
                     const std::string& algorithm, const std::string& id_hex) {
    // InitToken reports the slot the new token landed in; that slot is returned for comparison
    // with the Slot column.
    CK_SLOT_ID slot = 0;
    EXPECT_TRUE(hsm_.InitToken(label, kPin, &slot));
    KeyFiles key;
    EXPECT_TRUE(softhsm_test::MakeKeyFiles(hsm_.dir(), key_name, algorithm, 2048, label, key));
    // id_hex becomes the object ID the picker shows in its Cert ID column, for example "01".
    EXPECT_TRUE(hsm_.Import(label, kPin, key, id_hex, key_name));
    return slot;
  }
  // Deletes the token with the softhsm2-util tool; a nonzero exit fails the test.
  void RemoveCard(const std::string& label) {
    EXPECT_EQ(softhsm_test::RunProgram({"softhsm2-util", "--delete-token", "--token", label}), 0);
  }
  std::string Status() const { return picker_->StatusLabel()->GetLabel().utf8_string(); }
  std::string Cell(int row, int column) const {
    return picker_->List()->GetItemText(row, column).utf8_string();
  }
  bool LineSelected(int row) const {
    return picker_->List()->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
  }
  // A real mouse click, 20 pixels into the row at half its height, in screen coordinates. The
  // Settle after the move lets the pointer arrive before the button press.
  void ClickRow(int row) {
    wxRect r;
    ASSERT_TRUE(picker_->List()->GetItemRect(row, r));
    const wxPoint p = picker_->List()->ClientToScreen(wxPoint(r.x + 20, r.y + r.height / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(p);
    Settle();
    sim.MouseClick();
    Settle();
  }

  SoftHsm hsm_;
  wxFrame* frame_ = nullptr;
  SmartCardPicker* picker_ = nullptr;
  int events_ = 0;
};

TEST_F(SmartCardPickerUiTest, NoTokenGivesTheNoCardTexts) {
  // SoftHSM2 always offers a slot with an empty, uninitialised token: it is
  // not listed.
  picker_->Rescan(false);
  // Rescan(false) gives the longer text that promises automatic detection, and Rescan(true) the
  // short one. Each rescan raises exactly one event even with an empty list, so the count goes 1,
  // then 2.
  EXPECT_EQ(picker_->List()->GetItemCount(), 0);
  EXPECT_EQ(Status(), "No smart card found. Insert a card, it is found automatically.");
  EXPECT_EQ(picker_->StatusLabel()->GetForegroundColour(), WarningTextColour());
  EXPECT_EQ(events_, 1);
  picker_->Rescan(true);
  EXPECT_EQ(Status(), "No smart card found");
  EXPECT_EQ(picker_->StatusLabel()->GetForegroundColour(), WarningTextColour());
  EXPECT_EQ(events_, 2);
}

// Every column is at least as wide as its heading drawn bold (larger text
// would otherwise cut "Cert ID" to "Cert I").
TEST_F(SmartCardPickerUiTest, EveryHeadingFitsItsColumn) {
  wxListCtrl* list = picker_->List();
  const wxFont bold = list->GetFont().Bold();
  // Five columns are expected: label, slot, Cert ID, key and status.
  ASSERT_EQ(list->GetColumnCount(), 5);
  for (int column = 0; column < list->GetColumnCount(); ++column) {
    wxListItem heading;
    heading.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(list->GetColumn(column, heading));
    int width = 0;
    list->GetTextExtent(heading.GetText(), &width, nullptr, nullptr, nullptr, &bold);
    // The column must be strictly wider than the bold text, leaving room beside it.
    EXPECT_GT(list->GetColumnWidth(column), width) << heading.GetText();
  }
}

// With the poll timer running, a token created while the picker is shown
// appears, is chosen, and stays chosen when another card arrives; a
// deleted token disappears and the owner hears of each change.
TEST_F(SmartCardPickerUiTest, ThePollFindsCardsComingAndGoing) {
  // The test starts from an empty list, so every later row comes from the poll.
  picker_->Rescan(true);
  ASSERT_EQ(picker_->Rows().size(), 0u);
  picker_->PollTimer().Start(kSmartCardPollMs);

  int seen = events_;
  const CK_SLOT_ID slot_a = AddCard("Card A", "rsa_a", "RSA", "01");
  ASSERT_TRUE(RunUntil([&] { return !picker_->Rows().empty(); }, 60000));
  EXPECT_GT(events_, seen);
  ASSERT_EQ(picker_->Rows().size(), 1u);
  // A lone usable card is chosen for the user and its line is selected in the list.
  EXPECT_EQ(picker_->SelectedRow(), 0);
  EXPECT_TRUE(LineSelected(0));
  EXPECT_EQ(Status(), "The only card that can open this database");
  EXPECT_EQ(picker_->StatusLabel()->GetForegroundColour(), SecondaryTextColour());
  EXPECT_EQ(Cell(0, 0), "Card A");
  EXPECT_EQ(Cell(0, 1), FormatSlotId(slot_a).c_str());
  EXPECT_EQ(Cell(0, 2), "01");
  EXPECT_EQ(Cell(0, 3), "RSA 2048");
  EXPECT_EQ(Cell(0, 4), "Ready");
  EXPECT_EQ(picker_->SelectedCardText(),
            wxString("Card A (slot ") + FormatSlotId(slot_a).c_str() + ")");
  SmartCardSlotInfo slot;
  SmartCardCertInfo cert;
  ASSERT_EQ(picker_->GetSelection(slot, cert), 0);
  EXPECT_EQ(slot.slot_id, slot_a);
  EXPECT_STREQ(cert.object_id.c_str(), "01");
  EXPECT_EQ(cert.key_bits, 2048);

  // A second card: the list grows, Card A stays chosen.
  AddCard("Card B", "rsa_b", "RSA", "02");
  ASSERT_TRUE(RunUntil([&] { return picker_->Rows().size() == 2; }, 60000));
  ASSERT_GE(picker_->SelectedRow(), 0);
  // SelectedRow indexes Rows, and each row's slot_index indexes Slots; this follows both steps
  // back to Card A's slot.
  EXPECT_EQ(picker_->Slots()[picker_->Rows()[picker_->SelectedRow()].slot_index].slot_id, slot_a);
  EXPECT_TRUE(LineSelected(picker_->SelectedRow()));

  // Removing the chosen card.
  seen = events_;
  RemoveCard("Card A");
  ASSERT_TRUE(RunUntil([&] { return picker_->Rows().size() == 1; }, 60000));
  EXPECT_GT(events_, seen);
  EXPECT_EQ(Cell(0, 0), "Card B");
  // A card was chosen before this change, so none is chosen for the user
  // now.
  EXPECT_EQ(picker_->SelectedRow(), -1);
  EXPECT_FALSE(LineSelected(0));
  EXPECT_EQ(Status(), "Choose the card");
  EXPECT_EQ(picker_->StatusLabel()->GetForegroundColour(), SecondaryTextColour());

  seen = events_;
  RemoveCard("Card B");
  ASSERT_TRUE(RunUntil([&] { return picker_->Rows().empty(); }, 60000));
  EXPECT_GT(events_, seen);
  EXPECT_EQ(picker_->SelectedRow(), -1);
  EXPECT_EQ(picker_->List()->GetItemCount(), 0);
  EXPECT_EQ(Status(), "No smart card found. Insert a card, it is found automatically.");
  SmartCardSlotInfo none;
  EXPECT_EQ(picker_->GetSelection(none, cert), -1);
  EXPECT_EQ(picker_->SelectedCardText(), "");
  picker_->PollTimer().Stop();
}

// Both tokens carry object ID "01". With hints that match both cards, nothing is chosen and the
// status asks in the warning colour.
TEST_F(SmartCardPickerUiTest, OneCertIdOnTwoCardsAsksForTheCard) {
  AddCard("Card A", "rsa_a", "RSA", "01");
  const CK_SLOT_ID slot_b = AddCard("Card B", "rsa_b", "RSA", "01");
  picker_->Hints().wanted_slot = "7";
  picker_->Hints().wanted_cert_id = "id_01";
  picker_->Rescan(true);
  ASSERT_EQ(picker_->Rows().size(), 2u);
  EXPECT_EQ(Status(), "Cert ID id_01 is on 2 cards, choose the card");
  EXPECT_EQ(picker_->StatusLabel()->GetForegroundColour(), WarningTextColour());
  EXPECT_EQ(picker_->SelectedRow(), -1);

  // The user picks one.
  const int before = events_;
  // A click by the user chooses row 1, clears the status and raises exactly one event.
  ClickRow(1);
  EXPECT_EQ(picker_->SelectedRow(), 1);
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(events_, before + 1);

  // Remembered slot and cert ID: that card.
  picker_->Hints().wanted_slot = FormatSlotId(slot_b);
  picker_->Hints().wanted_cert_id = "01";
  picker_->Rescan(true);  // the preferred card is selected again
  EXPECT_EQ(Cell(picker_->SelectedRow(), 0), "Card B");
  // Taking the selection away in the list sets SelectedRow to -1. The next rescan chooses Card B
  // again from the hints and says why.
  picker_->List()->SetItemState(picker_->SelectedRow(), 0, wxLIST_STATE_SELECTED);
  Settle();
  EXPECT_EQ(picker_->SelectedRow(), -1);
  picker_->Rescan(true);
  EXPECT_EQ(Status(), "The card used the last time");
  EXPECT_EQ(Cell(picker_->SelectedRow(), 0), "Card B");
}

TEST_F(SmartCardPickerUiTest, AnEcKeysRowCannotBeUsed) {
  AddCard("EC card", "ec_a", "EC", "02");
  picker_->Rescan(true);
  ASSERT_EQ(picker_->Rows().size(), 1u);
  EXPECT_EQ(Cell(0, 3), "EC 256");
  EXPECT_EQ(Cell(0, 4), "Unsupported key (not RSA)");
  // An EC key marks the row not usable and greys its text. With no usable row, nothing is chosen
  // and the status points to the Status column.
  EXPECT_EQ(picker_->Rows()[0].usable, 0);
  EXPECT_EQ(picker_->List()->GetItemTextColour(0), SecondaryTextColour());
  EXPECT_EQ(Status(), "No card can be used, see the status");
  EXPECT_EQ(picker_->SelectedRow(), -1);

  const int before = events_;
  // Clicking the unusable row selects nothing but shows its reason in the warning colour, and
  // still raises one event.
  ClickRow(0);
  EXPECT_EQ(Status(), "This card cannot be used: Unsupported key (not RSA)");
  EXPECT_EQ(picker_->StatusLabel()->GetForegroundColour(), WarningTextColour());
  EXPECT_EQ(picker_->SelectedRow(), -1);
  EXPECT_FALSE(LineSelected(0));
  EXPECT_EQ(events_, before + 1);
}

// A PIN try used elsewhere changes the token flags: the poll rebuilds the
// list and the chosen card stays chosen with its new status.
TEST_F(SmartCardPickerUiTest, APinStateChangeKeepsTheChosenCard) {
  // The fake module serves the SoftHSM tokens, and the test can change the token flags it reports
  // through fake.Set.
  ASSERT_NE(softhsm_test::FakeModulePath(), nullptr);
  softhsm_test::FakeModuleEnv fake;
  picker_->ModulePath() = softhsm_test::FakeModulePath();
  AddCard("Card A", "rsa_a", "RSA", "01");
  const CK_SLOT_ID slot_b = AddCard("Card B", "rsa_b", "RSA", "02");
  picker_->Rescan(true);
  ASSERT_EQ(picker_->Rows().size(), 2u);
  EXPECT_EQ(picker_->SelectedRow(), -1);
  // Row order is not assumed; Card B's row is found by its label.
  int row_b = Cell(0, 0) == "Card B" ? 0 : 1;
  ClickRow(row_b);
  ASSERT_EQ(picker_->SelectedRow(), row_b);
  picker_->PollTimer().Start(kSmartCardPollMs);

  const int before = events_;
  fake.Set("TULMORA_FAKE_P11_SET_FLAGS", "10000");  // CKF_USER_PIN_COUNT_LOW on every token
  ASSERT_TRUE(RunUntil([&] { return Cell(0, 4) == "Few tries left"; }, 60000));
  EXPECT_GT(events_, before);
  // The list was rebuilt, so Card B's row is looked up again before checking that it is still
  // chosen.
  row_b = Cell(0, 0) == "Card B" ? 0 : 1;
  EXPECT_EQ(picker_->SelectedRow(), row_b);
  EXPECT_TRUE(LineSelected(row_b));
  EXPECT_EQ(Cell(row_b, 4), "Few tries left");
  SmartCardSlotInfo slot;
  SmartCardCertInfo cert;
  ASSERT_EQ(picker_->GetSelection(slot, cert), 0);
  EXPECT_EQ(slot.slot_id, slot_b);
  EXPECT_EQ(slot.pin_count_low, 1);

  // Locked: the rows cannot be chosen and the selection goes.
  fake.Set("TULMORA_FAKE_P11_SET_FLAGS", "40000");  // CKF_USER_PIN_LOCKED
  // Once the PIN is locked the row cannot stay chosen: the selection goes and the user is asked to
  // choose.
  ASSERT_TRUE(RunUntil([&] { return Cell(0, 4) == "PIN locked"; }, 60000));
  EXPECT_EQ(picker_->SelectedRow(), -1);
  EXPECT_EQ(Status(), "Choose the card");
  picker_->PollTimer().Stop();
}

// Two usable RSA cards and one EC card, so the image shows both a usable and an unusable row.
TEST_F(SmartCardPickerUiTest, DISABLED_Screenshot) {
  const char* dir = test_screenshot::Folder();
  ASSERT_NE(dir, nullptr);
  AddCard("Work card", "rsa_a", "RSA", "01");
  AddCard("Backup card", "rsa_b", "RSA", "01");
  AddCard("EC card", "ec_a", "EC", "02");
  picker_->Rescan(true);
  EXPECT_TRUE(dialogs_test::SaveScreenshot(frame_, std::string(dir) + "/picker.png"));
}

}  // namespace
