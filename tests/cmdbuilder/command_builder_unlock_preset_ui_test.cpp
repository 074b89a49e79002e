// The Command Builder opened from the main window starts from the unlock
// that opened the active database: its method and, for an RSA key or a
// smart card, its user, whatever was unlocked in the process since.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <string>

#include "cmdbuilder/command_builder_command.h"
#include "cmdbuilder/command_builder_dialog.h"
#include "document/log/access_event.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "tests/cmdbuilder/command_builder_window_test.h"
#include "tests/document/document_test_database.h"
#include "tests/support/modal_answer.h"
#include "tests/support/ui_wait.h"
#include "tests/support/temp_dir.h"

namespace {

using CommandBuilderUnlockPreset = CommandBuilderWindowTest;

TEST_F(CommandBuilderUnlockPreset, StartsFromTheUnlockThatOpenedTheDatabase) {
  struct Case {
    const char* method;
    const char* user;
    int choice;  // 0 Password, 1 Key file, 2 Private RSA key, 3 Smart card
    const char* key_user;
    const char* card_user;
  } cases[] = {
      {"key-file", "", 1, nullptr, nullptr},
      {"rsa-key", "alice", 2, "alice", nullptr},
      {"smartcard", "bob", 3, nullptr, "bob"},
      {"password", "", 0, nullptr, nullptr},
  };
  const SecureBuffer key = doctest::MakeKey(0x71);
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_ + "/db" + std::to_string(n++) + ".ehd";
    doctest::CreateDatabase(path, key, {doctest::SampleRecord("Alpha")});
    // The unlock that opened it...
    LastUnlockMethod() = c.method;
    LastUnlockUser() = c.user;
    ModalAnswerHook hook(wxID_CANCEL);
    CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked");
    ASSERT_NE(document, nullptr) << c.method;
    // ...and a later attempt on another database.
    LastUnlockMethod() = "password";
    LastUnlockUser().Clear();

    bool shown = false;
    int choice = -1;
    std::string key_user, card_user;
    hook.OnShow([&](wxDialog* d) {
      auto* builder = dynamic_cast<CommandBuilderDialog*>(d);
      if (builder == nullptr) return;
      shown = true;
      choice = builder->UnlockChoice()->GetSelection();
      key_user = builder->KeyUsernameText()->GetValue().utf8_string();
      card_user = builder->CardUsernameText()->GetValue().utf8_string();
    });
    wxCommandEvent menu(wxEVT_MENU, kCommandBuilderCommand);
    menu.SetInt(0);
    window_->GetEventHandler()->ProcessEvent(menu);
    ASSERT_TRUE(shown) << c.method;
    EXPECT_EQ(choice, c.choice) << c.method;
    if (c.key_user != nullptr) {
      EXPECT_EQ(key_user, c.key_user) << c.method;
    }
    if (c.card_user != nullptr) {
      EXPECT_EQ(card_user, c.card_user) << c.method;
    }
    delete document;
  }
}

}  // namespace
