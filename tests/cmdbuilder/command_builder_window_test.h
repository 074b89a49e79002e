// The fixture of the Command Builder's window tests that start it as the
// main window does: a stand-in main window that runs the Command Builder
// command, and documents opened over it closed again after each test.
#ifndef TULMORA_TESTS_CMDBUILDER_COMMAND_BUILDER_WINDOW_TEST_H
#define TULMORA_TESTS_CMDBUILDER_COMMAND_BUILDER_WINDOW_TEST_H

#include <gtest/gtest.h>
#include <wx/app.h>

#include "appservices/main_window_services.h"
#include "cmdbuilder/command_builder_command.h"
#include "document/log/access_event.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "tests/appservices/test_main_window.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

class CommandBuilderWindowTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    window_ = new TestMainWindow;
    // What the main window does with the Command Builder command.
    window_->Bind(
        wxEVT_MENU,
        [this](wxCommandEvent& e) { RunCommandBuilderCommand(window_, e.GetInt() == 1); },
        kCommandBuilderCommand);
    window_->Show();
    ASSERT_TRUE(uitest::WaitUntil([this] { return window_->IsShownOnScreen(); }));
    uitest::Settle();
  }
  void TearDown() override {
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    uitest::WaitUntil([] { return MainWindow() == nullptr; });
    WipeCurrentDatabaseKey();
    LastUnlockMethod().Clear();
    LastUnlockUser().Clear();
    TempDirTest::TearDown();
  }

  TestMainWindow* window_ = nullptr;
};

#endif  // TULMORA_TESTS_CMDBUILDER_COMMAND_BUILDER_WINDOW_TEST_H
