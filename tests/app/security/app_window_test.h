// A fixture of the main window's command tests: a fresh user folder under a
// temporary HOME with a configuration file, the settings over it, the real
// main window, real v2 databases opened as real document windows, and the
// message boxes answered (other dialogs are answered only when a test
// queues an answer for them).
#ifndef TULMORA_TESTS_APP_SECURITY_APP_WINDOW_TEST_H
#define TULMORA_TESTS_APP_SECURITY_APP_WINDOW_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/activity_clock.h"
#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/config_file.h"
#include "appservices/open_documents.h"
#include "app/main_frame.h"
#include "document/log/access_event.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_config.h"
#include "securedb/logs/access_log.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace apptest {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
inline void Pump() {
  uitest::Settle();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Stores the key check value of key in the v2 header of the database at
// path (made by doctest::CreateDatabase, which leaves it empty) and seals
// the database again, so that services that prove the key first (options,
// users) accept it.
inline void StoreKeyCheck(const std::string& path, const SecureBuffer& key) {
  const std::string index = path.substr(0, path.size() - 4) + ".ehx";
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(path.c_str(), index.c_str(), 2, error));
  ASSERT_TRUE(db) << error.c_str();
  V2Header header;
  ASSERT_EQ(ReadV2Header(db->DataFile(), header), 0);
  ASSERT_EQ(ComputeKeyCheckValue(key, header.key_check), 0);
  ASSERT_EQ(WriteV2Header(db->DataFile(), header), 0);
  ASSERT_EQ(WriteDatabaseMAC(db->DataFile(), key, error), 0) << error.c_str();
  ASSERT_EQ(db->Close(), 0);
}

// The value of a key in a configuration file, or "<none>".
inline std::string ConfigValue(const std::string& path, const char* name) {
  gxConfig config;
  config.Load(path.c_str());
  const char* value = config.GetString(name, 1);
  return value != nullptr ? value : "<none>";
}

// Saves a picture of window as drawn on screen (PNG), for a person to look
// at.
inline bool SaveScreenshot(wxWindow* window, const std::string& path) {
  window->Show();
  window->Raise();
  window->Update();
  uitest::WaitUntil([&] { return window->IsShownOnScreen(); });
  Pump();  // drawn
  return test_screenshot::Save(path, window->GetScreenRect());
}

// Answers modal dialogs: a dialog for which an answer (or a handler) is
// queued gets it; message boxes without one are answered with OK (and
// recorded); any other dialog is shown for real (the test drives it).
class Answers : public DialogAnswers {
 public:
  Answers() : DialogAnswers(Unqueued::kOkBoxesRunDialogs) {}
};

class AppWindowTest : public MainWindowTestBase {
 protected:
  std::string DefaultLog() const { return Tulmora() + "/logs/access.log"; }

  // A database of records with the given titles in the documents folder,
  // with its key check stored.
  std::string MakeDatabase(const std::string& name, const SecureBuffer& key,
                           const std::vector<std::string>& titles) {
    const std::string path = MainWindowTestBase::MakeDatabase(name, key, Samples(titles));
    StoreKeyCheck(path, key);
    return path;
  }

  // A database whose key comes from a password, as New Database makes it,
  // with records whose field i holds title + i (field 0 the title). Its key
  // blob.
  SecureBuffer MakePasswordDatabase(const std::string& name, const char* password,
                                    const std::vector<std::string>& titles) {
    const std::string path = Docs() + "/" + name + ".ehd";
    const std::string index = Docs() + "/" + name + ".ehx";
    SecureBuffer key;
    key.InsertAt(0, reinterpret_cast<const unsigned char*>(password), std::strlen(password));
    UString error;
    std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(path.c_str(), index.c_str(), 2, error));
    EXPECT_TRUE(db) << error.c_str();
    if (!db) return key;
    EXPECT_EQ(CreateV2Header(db->DataFile(), key, key, error), 0) << error.c_str();
    CurrentKeyGuard scope(key);
    DBDefinition definition;
    definition.config.SetCheckText(name.c_str());
    for (int i = 0; i < 8; ++i) definition.config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    EXPECT_TRUE(definition.config.WriteAndFlush(db->DataFile(), 1));
    for (const std::string& title : titles) {
      InfoHog<DBString> record(db.get(), 8);
      for (unsigned i = 0; i < 8; ++i) {
        const std::string text = i == 0 ? title : title + std::to_string(i);
        EXPECT_EQ(SetRecordFieldText(record, i, text.c_str()), 1);
      }
      EXPECT_EQ(record.Write(), 0);
    }
    EXPECT_EQ(WriteDatabaseMAC(db->DataFile(), key, error), 0) << error.c_str();
    db->Close();
    return key;
  }

  // Opens the database after a successful TryUnlockDatabase, with the key
  // the unlock left in the settings.
  CryptDBDocument* OpenUnlocked(const std::string& path) {
    CryptDBDocument* document =
        OpenDocumentWindow(frame_, path.c_str(), TheAppSettings()->KeyBuffer(), "Unlocked");
    Pump();
    return document;
  }

  std::string IniValue(const char* name) { return ConfigValue(Ini(), name); }
  // The last line of the status window (without its line feed).
  std::string LastStatusLine() {
    std::string text = StatusText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
  }

  Answers answers_;
};

}  // namespace apptest

#endif  // TULMORA_TESTS_APP_SECURITY_APP_WINDOW_TEST_H
