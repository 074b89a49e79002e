// Command 138 end to end: a real database open in a document window, its
// details pane's "Copy as command..." sends the command to the main window,
// which opens the Command Builder preset from the document.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "cmdbuilder/command_builder_command.h"
#include "cmdbuilder/command_builder_dialog.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "tests/cmdbuilder/command_builder_window_test.h"
#include "tests/document/document_test_database.h"
#include "tests/support/modal_answer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

using CommandBuilderCommand = CommandBuilderWindowTest;

struct Seen {
  bool shown = false;
  std::string database, title, field;
  int operation = -1;
  std::vector<std::string> args;
};

TEST_F(CommandBuilderCommand, CopyAsCommandPresetsTheSelectedRecordOfTheOpenDatabase) {
  const SecureBuffer key = doctest::MakeKey(0x31);
  const std::string path = dir_ + "/family.ehd";
  doctest::CreateDatabase(path, key, {doctest::SampleRecord("Gamma"), doctest::SampleRecord("Delta")});
  ModalAnswerHook hook(wxID_CANCEL);
  CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked with password");
  ASSERT_NE(document, nullptr);
  Pump();
  document->grid_frame->Grid()->SetGridCursor(1, 0);
  Pump();
  ASSERT_EQ(document->GetSelectedRecordRow(), 1);

  Seen seen;
  hook.OnShow([&seen](wxDialog* d) {
    auto* builder = dynamic_cast<CommandBuilderDialog*>(d);
    if (builder == nullptr) return;
    seen.shown = true;
    seen.database = builder->DatabaseText()->GetValue().utf8_string();
    seen.title = builder->RecordTitleText()->GetValue().utf8_string();
    seen.operation = builder->OperationChoice()->GetSelection();
    seen.field = builder->FieldChoice()->GetStringSelection().utf8_string();
  });
  // The details pane's button, as the user presses it.
  wxWindow* button = document->details_pane->FindWindow(kCopyAsCommandButtonId);
  ASSERT_NE(button, nullptr);
  wxCommandEvent press(wxEVT_BUTTON, kCopyAsCommandButtonId);
  press.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(press);
  Pump();
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.database, path);
  EXPECT_EQ(seen.operation, kOpGetField);
  EXPECT_EQ(seen.field, "password");
  EXPECT_EQ(seen.title, "Gamma");

  // From the Tools menu (integer 0): the database, but no record preset.
  seen = Seen();
  wxCommandEvent menu(wxEVT_MENU, kCommandBuilderCommand);
  menu.SetInt(0);
  window_->GetEventHandler()->ProcessEvent(menu);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.database, path);
  EXPECT_EQ(seen.operation, kOpDatabaseInfo);
  EXPECT_EQ(seen.title, "");
}

TEST_F(CommandBuilderCommand, WithoutADocumentTheBuilderAsksForTheDatabase) {
  ModalAnswerHook hook(wxID_CANCEL);
  wxString page;
  hook.OnShow([&page](wxDialog* d) {
    if (auto* builder = dynamic_cast<CommandBuilderDialog*>(d)) page = builder->PageText(2);
  });
  wxCommandEvent menu(wxEVT_MENU, kCommandBuilderCommand);
  window_->GetEventHandler()->ProcessEvent(menu);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Command Builder");
  EXPECT_EQ(page, "REM Complete the options: Enter the database file\n");
}

}  // namespace
