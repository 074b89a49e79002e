// The Users menu on a real main window: List Users with its exact text,
// Remove User with its choice, its last-user rule (which looks at how this
// document was unlocked, not at the last unlock of any database) and its
// messages, and a lock asked for while its choice is open.
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "appservices/status_frame.h"
#include "app/security/user_admin.h"
#include "document/open/create_database_file.h"
#include "document/open/unlock_database.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/users/db_auth.h"
#include "dialogs/database/adduser_panel.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "tests/app/security/app_window_test.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using apptest::AppWindowTest;
using apptest::Pump;
using apptest::ReadFile;

// An RSA key pair as PEM files: private key and public key.
struct RsaFiles {
  std::string private_pem;
  std::string public_pem;
};

// Generates a fresh 2048-bit RSA key with OpenSSL and writes it as two PEM files under dir. If key
// generation fails it records a test failure and returns the paths with nothing written.
RsaFiles MakeRsaFiles(const std::string& dir, const std::string& name) {
  RsaFiles files;
  files.private_pem = dir + "/" + name + ".key.pem";
  files.public_pem = dir + "/" + name + ".pub.pem";
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  EXPECT_NE(key, nullptr);
  if (key == nullptr) return files;
  BIO* out = BIO_new_file(files.private_pem.c_str(), "w");
  EXPECT_EQ(PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  BIO_free(out);
  out = BIO_new_file(files.public_pem.c_str(), "w");
  EXPECT_EQ(PEM_write_bio_PUBKEY(out, key), 1);
  BIO_free(out);
  EVP_PKEY_free(key);
  // A private key file must be the owner's alone.
  chmod(files.private_pem.c_str(), 0600);
  return files;
}

// Adds an RSA key user to the database (closed) at path.
void AddRsaUser(const std::string& path, const SecureBuffer& key, const RsaFiles& rsa,
                const char* name) {
  // The index path swaps the last four characters (".ehd") for ".ehx", so path must end in a
  // four-character extension.
  const std::string index = path.substr(0, path.size() - 4) + ".ehx";
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(path.c_str(), index.c_str(), 2, error));
  ASSERT_TRUE(db) << error.c_str();
  const std::string pem = ReadFile(rsa.public_pem);
  DBAuth auth(db->DataFile());
  // Adding an RSA user needs the database key as well as the public key PEM; 0 means success.
  ASSERT_EQ(auth.AddRsaUser(key, pem.data(), pem.size(), UString(name), nullptr), 0)
      << auth.ErrorText();
  // Closing leaves the file for the app to open afresh later.
  db->Close();
}

bool UnlockWithPassword(const std::string& path, const char* password) {
  UnlockRequest request;
  request.database_text = wxString::FromUTF8(path.c_str());
  request.method = kUnlockPassword;
  // The password bytes are copied without the terminating zero.
  request.password.InsertAt(0, reinterpret_cast<const unsigned char*>(password),
                            std::strlen(password));
  return TryUnlockDatabase(request).accepted;
}

// An RSA unlock names both the private key file and the user the public key was added under.
bool UnlockWithRsaKey(const std::string& path, const RsaFiles& rsa, const char* user) {
  UnlockRequest request;
  request.database_text = wxString::FromUTF8(path.c_str());
  request.method = kUnlockRsaKey;
  request.rsa_key_file = wxString::FromUTF8(rsa.private_pem.c_str());
  request.rsa_user = user;
  return TryUnlockDatabase(request).accepted;
}

// What the Remove User choice showed.
struct ChoiceSeen {
  std::vector<std::string> entries;
  std::vector<std::string> texts;
};

// Answers the Remove User choice with the entry at index (or Cancel for -1)
// and records what it showed.
apptest::Answers::Handler ChooseUser(int index, ChoiceSeen* seen,
                                     std::function<void()> meanwhile = nullptr) {
  // Any dialog other than a single-choice dialog gets Cancel. Otherwise every descendant window is
  // visited, and list box entries and static labels are recorded. meanwhile then runs while the
  // dialog is still modal, and only after that comes the answer.
  return [index, seen, meanwhile](wxDialog* dialog) {
    auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dialog);
    if (choice == nullptr) return static_cast<int>(wxID_CANCEL);
    // walk captures itself by reference through the std::function so that it can recurse.
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
      for (wxWindow* child : w->GetChildren()) {
        if (auto* list = dynamic_cast<wxListBox*>(child)) {
          for (unsigned i = 0; i < list->GetCount(); ++i) {
            seen->entries.push_back(std::string(list->GetString(i).utf8_str()));
          }
        } else if (auto* text = dynamic_cast<wxStaticText*>(child)) {
          seen->texts.push_back(std::string(text->GetLabel().utf8_str()));
        }
        walk(child);
      }
    };
    walk(dialog);
    if (meanwhile) meanwhile();
    if (index < 0) return static_cast<int>(wxID_CANCEL);
    // The selection is set before OK so that the dialog reports this entry as chosen.
    choice->SetSelection(index);
    return static_cast<int>(wxID_OK);
  };
}

class UserCommandsTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    keys_dir_ = Path("keys");
    std::filesystem::create_directories(keys_dir_);
  }
  // Only answered dialogs with a message are kept. As the first Remove User test shows, the choice
  // dialog then drops out and only the message boxes remain.
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& s : answers_.seen()) {
      if (!s.message.empty()) out.push_back(std::string(s.message.utf8_str()));
    }
    return out;
  }
  // Joins the boxes in brackets, for failure output.
  std::string AllBoxes() {
    std::string all;
    for (const std::string& b : Boxes()) all += "[" + b + "]";
    return all;
  }
  std::string keys_dir_;
};

TEST_F(UserCommandsTest, LastUserRuleLooksAtHowThisDocumentWasUnlocked) {
  ASSERT_NE(Start(), nullptr);
  // Turns the access log on so that remove-user outcomes are written to the log read below.
  TheAppSettings()->AccessLog = 1;
  // The returned database key is needed both to add users and to check integrity.
  const SecureBuffer key = MakePasswordDatabase("team", "team password", {"one", "two"});
  const std::string path = Docs() + "/team.ehd";
  const RsaFiles alice = MakeRsaFiles(keys_dir_, "alice");
  AddRsaUser(path, key, alice, "alice");

  // Opened with alice's RSA key: alice is the last user and stays.
  ASSERT_TRUE(UnlockWithRsaKey(path, alice, "alice")) << AllBoxes();
  CryptDBDocument* document = OpenUnlocked(path);
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->unlock_method.c_str(), "rsa-key");
  EXPECT_STREQ(document->unlock_user.c_str(), "alice");

  ChoiceSeen seen;
  answers_.Clear();
  answers_.Queue(ChooseUser(0, &seen));
  Command(kCmdRemoveUser);
  ASSERT_EQ(seen.entries, std::vector<std::string>{"alice  (RSA key)"});
  ASSERT_FALSE(seen.texts.empty());
  EXPECT_EQ(seen.texts[0], "Choose the user whose access is removed.");
  EXPECT_EQ(answers_.seen()[0].title, "Remove User");
  // The refusal is one message box, and nothing is removed.
  ASSERT_EQ(Boxes(), std::vector<std::string>{LastUserRefusalText(UString("alice"))});
  const std::string log = ReadFile(DefaultLog());
  // Log fields are tab-separated; record "-" since no record is involved.
  EXPECT_NE(log.find("\taction=remove-user\trecord=-\tresult=fail\tdetail=refused, last user\t"),
            std::string::npos)
      << log;

  // A password attempt on another database changes the process-wide last
  // unlock, not how this document was opened: still refused.
  MakePasswordDatabase("other", "other password", {"x"});
  // A failed password attempt on another file still sets LastUnlockMethod to password. The rule
  // must read document->unlock_method, or this second removal would go through.
  EXPECT_FALSE(UnlockWithPassword(Docs() + "/other.ehd", "not the password"));
  ASSERT_STREQ(LastUnlockMethod().c_str(), "password");
  answers_.Clear();
  answers_.Queue(ChooseUser(0, &seen));
  Command(kCmdRemoveUser);
  EXPECT_EQ(Boxes(), std::vector<std::string>{LastUserRefusalText(UString("alice"))});

  // Opened with the database's password: the removal is carried out.
  Command(kCmdLock);
  Pump();
  // Counts are still 1/1, but the method is now password, so removal proceeds.
  ASSERT_TRUE(UnlockWithPassword(path, "team password"));
  document = OpenUnlocked(path);
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->unlock_method.c_str(), "password");
  answers_.Clear();
  answers_.Queue(ChooseUser(0, &seen));
  Command(kCmdRemoveUser);
  EXPECT_EQ(Boxes(), std::vector<std::string>{UserRemovedText(UString("alice"), path.c_str())});
  EXPECT_NE(ReadFile(DefaultLog()).find("\taction=remove-user\trecord=-\tresult=ok\tdetail=alice\t"),
            std::string::npos);
  // After removal the MAC is current and the original key still passes the integrity check, so
  // removing a user leaves the key as it was.
  EXPECT_FALSE(document->Definition()->MacOutOfDate());
  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(document->Definition()->Database(), key, message), 0)
      << message.c_str();

  // List Users writes to the status window: its checking line, then the text ListUsersText gives
  // for no users.
  Command(kCmdListUsers);
  EXPECT_EQ(StatusText(),
            "Checking database file for authorized users\n"
            "\n"
            "Authorized users stats\n"
            "----------------------\n"
            "Static auth data size: 65536\n"
            "Static auth bytes used: 0\n"
            "Number of static blocks: 0\n"
            "\n"
            "INFO: No authorized RSA or smartcard users found in encrypted DB file\n");

  // With nobody left the command says so.
  answers_.Clear();
  // Nothing is queued, since the only box expected is the no-users message; the trailing two
  // spaces are part of that text.
  Command(kCmdRemoveUser);
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         "No authorized RSA or smartcard users found in encrypted DB file  "});
}

// The whole road: an RSA key user and a SoftHSM2 card user are added to an
// open database through Add User, listed, one is removed, and the other
// opens the database.
TEST_F(UserCommandsTest, AddAnRsaAndACardUserListRemoveOneOpenWithTheOther) {
  // The token is prepared before Start. carol's 2048-bit RSA key goes onto "Carol card" with PIN
  // 4321 under id "01", which the unlock request later names as card_cert_id.
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "carol", "RSA", 2048, "Carol", card_key));
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(hsm.InitToken("Carol card", "4321", &slot));
  ASSERT_TRUE(hsm.Import("Carol card", "4321", card_key, "01", "Carol key"));

  ASSERT_NE(Start(), nullptr);
  TheAppSettings()->AccessLog = 1;
  const SecureBuffer key = MakePasswordDatabase("shared", "shared password", {"one", "two"});
  const std::string path = Docs() + "/shared.ehd";
  const RsaFiles alice = MakeRsaFiles(keys_dir_, "alice");
  // Opened by password, so neither adding nor removing is refused by the last-user rule.
  ASSERT_TRUE(UnlockWithPassword(path, "shared password"));
  CryptDBDocument* document = OpenUnlocked(path);
  ASSERT_NE(document, nullptr);

  // Cancelled: nothing asked, nothing logged.
  answers_.Clear();
  // Cancelling Add User shows exactly one dialog and writes no add-user log entry.
  answers_.Queue(wxID_CANCEL);
  Command(kCmdAddUser);
  ASSERT_EQ(answers_.seen().size(), 1u);
  EXPECT_EQ(answers_.seen()[0].title, "Add User");
  EXPECT_EQ(ReadFile(DefaultLog()).find("add-user"), std::string::npos);

  // alice, by her RSA public key.
  answers_.Clear();
  answers_.Queue([&](wxDialog* dialog) {
    auto* d = dynamic_cast<AdduserPanel*>(dialog);
    // The spaces around the name are gone in the success message, so the entered name is trimmed.
    d->UsernameField()->SetValue("  alice ");
    d->SelectMethod(kAddUserRsaKey);
    d->RsaKeyFileField()->SetValue(wxString::FromUTF8(alice.public_pem.c_str()));
    // Validate says whether the panel accepts its fields; the status label explains a refusal.
    EXPECT_TRUE(d->Validate()) << d->StatusLabel()->GetLabel();
    return static_cast<int>(wxID_OK);
  });
  Command(kCmdAddUser);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Added RSA key access for user alice  "});

  // carol, by the card in the reader.
  answers_.Clear();
  answers_.Queue([&](wxDialog* dialog) {
    auto* d = dynamic_cast<AdduserPanel*>(dialog);
    // The name field starts empty on this second Add User, so the previous entry is not carried
    // over.
    EXPECT_TRUE(d->UsernameField()->GetValue().empty());
    d->UsernameField()->SetValue("carol");
    // The module path is set before the smart card method is chosen, row 0 is then selected, and
    // Pump lets the panel process that selection before validating.
    d->Picker()->ModulePath() = softhsm_test::kSoftHsmModule;
    d->SelectMethod(kAddUserSmartCard);
    d->Picker()->List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Pump();
    EXPECT_TRUE(d->Validate()) << d->StatusLabel()->GetLabel();
    return static_cast<int>(wxID_OK);
  });
  Command(kCmdAddUser);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Added smart card access for user carol  "})
      << AllBoxes();
  // Once the dialog has ended, the picker's poll timer is no longer running.
  EXPECT_FALSE(frame_->AddUserDialog()->Picker()->PollTimer().IsRunning());
  const std::string log = ReadFile(DefaultLog());
  EXPECT_NE(log.find("\taction=add-user\trecord=-\tresult=ok\tdetail=alice\t"), std::string::npos);
  EXPECT_NE(log.find("\taction=add-user\trecord=-\tresult=ok\tdetail=carol\t"), std::string::npos);

  // The list, exactly.
  DBAuth area(document->Definition()->DataFile());
  ASSERT_EQ(area.ReadUsers(), 0);
  Command(kCmdListUsers);
  EXPECT_EQ(StatusText(),
            "Checking database file for authorized users\n"
            "\n"
            "Authorized users stats\n"
            "----------------------\n"
            "Static auth data size: 65536\n"
            "Static auth bytes used: " + std::to_string(area.bytes_used) + "\n"
            "Number of static blocks: 2\n"
            "\n"
            "Authorized users list\n"
            "---------------------\n"
            "Username: alice Access: RSA key\n"
            "Username: carol Access: Smart Card\n");

  // alice goes.
  ChoiceSeen seen;
  answers_.Clear();
  answers_.Queue(ChooseUser(0, &seen));
  Command(kCmdRemoveUser);
  // Entries follow the order the users were added.
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"alice  (RSA key)", "carol  (Smart Card)"}));
  EXPECT_EQ(Boxes(), std::vector<std::string>{UserRemovedText(UString("alice"), path.c_str())});
  UString message;
  EXPECT_EQ(CheckDatabaseIntegrity(document->Definition()->Database(), key, message), 0)
      << message.c_str();

  // carol opens the database with her card; alice no longer can.
  Command(kCmdLock);
  Pump();
  // Locking the only open document leaves none open.
  ASSERT_EQ(GetOpenDocuments().Count(), 0);
  EXPECT_FALSE(UnlockWithRsaKey(path, alice, "alice"));
  UnlockRequest request;
  request.database_text = wxString::FromUTF8(path.c_str());
  request.method = kUnlockSmartCard;
  // card_chosen with the slot, the certificate id and the card text selects the imported key
  // directly; the PIN is copied as exactly 4 bytes.
  request.card_chosen = true;
  request.card_slot = slot;
  request.card_cert_id = "01";
  request.card_text = "Carol card";
  request.pin.InsertAt(0, reinterpret_cast<const unsigned char*>("4321"), 4);
  request.card_user = "carol";
  request.card_module = softhsm_test::kSoftHsmModule;
  const UnlockOutcome outcome = TryUnlockDatabase(request);
  ASSERT_TRUE(outcome.accepted) << outcome.status << AllBoxes();
  document = OpenUnlocked(path);
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->unlock_method.c_str(), "smartcard");
  // Reading a stored field with the key from the card unlock shows the card opened the same
  // database key.
  EXPECT_EQ(doctest::ReadField(path, document->Definition()->key, "two", 1), "two1");
}

// A just-created document records its method as "created", which the rule treats like a key or
// card opening, so carol as the only user is refused.
TEST_F(UserCommandsTest, ANewDatabaseKeepsItsLastUser) {
  ASSERT_NE(Start(), nullptr);
  SecureBuffer credential;
  const char password[] = "new database password";
  // sizeof - 1 leaves out the terminating zero.
  credential.InsertAt(0, reinterpret_cast<const unsigned char*>(password), sizeof password - 1);
  CryptDBDocument* document =
      CreateDatabaseDocument(frame_, (Docs() + "/fresh").c_str(), "fresh", credential);
  ASSERT_NE(document, nullptr) << AllBoxes();
  document->Show();
  Pump();
  EXPECT_STREQ(document->unlock_method.c_str(), "created");
  // A first user and a record, as a new database gets them.
  const RsaFiles carol = MakeRsaFiles(keys_dir_, "carol");
  const std::string pem = ReadFile(carol.public_pem);
  {
    DBAuth auth(document->Definition()->DataFile());
    ASSERT_EQ(auth.AddRsaUser(document->Definition()->key, pem.data(), pem.size(),
                              UString("carol"), nullptr),
              0)
        << auth.ErrorText();
    CurrentKeyGuard scope(document->Definition()->key);
    // Writes one record of 8 fields, each set to "first"; Write returns 0 on success.
    InfoHog<DBString> record(document->Definition()->Database(), 8);
    for (unsigned i = 0; i < 8; ++i) ASSERT_EQ(SetRecordFieldText(record, i, "first"), 1);
    ASSERT_EQ(record.Write(), 0);
  }
  ChoiceSeen seen;
  answers_.Clear();
  answers_.Queue(ChooseUser(0, &seen));
  Command(kCmdRemoveUser);
  EXPECT_EQ(seen.entries, std::vector<std::string>{"carol  (RSA key)"});
  EXPECT_EQ(Boxes(), std::vector<std::string>{LastUserRefusalText(UString("carol"))});
}

TEST_F(UserCommandsTest, ALockDuringTheChoiceWaitsAndCancelChangesNothing) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = MakePasswordDatabase("held", "held password", {"one"});
  const std::string path = Docs() + "/held.ehd";
  const RsaFiles bob = MakeRsaFiles(keys_dir_, "bob");
  AddRsaUser(path, key, bob, "bob");
  ASSERT_TRUE(UnlockWithPassword(path, "held password"));
  CryptDBDocument* document = OpenUnlocked(path);
  ASSERT_NE(document, nullptr);

  ChoiceSeen seen;
  bool open_under_choice = false;
  // While the choice is open, a lock is asked for and events are pumped, and the document's state
  // is recorded; the answer is then Cancel.
  answers_.Queue(ChooseUser(-1, &seen, [&] {
    Command(kCmdLock);
    Pump();
    open_under_choice = IsOpenDocument(document);
  }));
  Command(kCmdRemoveUser);
  // The document was still open under the choice, so the lock waited.
  EXPECT_TRUE(open_under_choice);
  // After the command returns, pumping lets the waiting lock close the document.
  Pump();
  EXPECT_EQ(GetOpenDocuments().Count(), 0);
  // Cancelled: bob keeps his access.
  EXPECT_TRUE(UnlockWithRsaKey(path, bob, "bob")) << AllBoxes();
}

}  // namespace
