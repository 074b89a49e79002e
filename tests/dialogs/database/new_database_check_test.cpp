// The Create Database dialog's decisions without a window: the announced
// path, the summary, and every validation outcome on real files.
#include "dialogs/database/new_database_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/left_journal.h"
#include "tests/support/temp_dir.h"

namespace {

using crypto_test::TempDir;
using crypto_test::WriteFile;

// A blank name gives an empty path, and an empty path an empty data file name. An extension stays
// in the path but is replaced by ".ehd" for the data file, so "vault.old" and "vault" share
// /tmp/x/vault.ehd.
TEST(NewDatabasePathTest, NameIsTrimmedJoinedAndItsExtensionReplacedForTheDataFile) {
  EXPECT_EQ(NewDatabasePath("/tmp/x", "  vault  "), "/tmp/x/vault");
  EXPECT_EQ(NewDatabasePath("/tmp/x", "vault.old"), "/tmp/x/vault.old");
  EXPECT_EQ(NewDatabaseDataFile(NewDatabasePath("/tmp/x", "vault.old")), "/tmp/x/vault.ehd");
  EXPECT_EQ(NewDatabaseDataFile(NewDatabasePath("/tmp/x", "vault")), "/tmp/x/vault.ehd");
  EXPECT_EQ(NewDatabasePath("/tmp/x", " \t "), "");
  EXPECT_EQ(NewDatabaseDataFile(""), "");
}

// Ticked ways are listed in a fixed order: password, key file, private key, smart card. Nothing
// ticked asks for one. Without a password or a key file, a no-recovery line is added.
TEST(NewDatabaseSummaryTest, ItemsInOrderAndTheNoRecoveryLine) {
  struct Case {
    NewDatabaseSummaryInput in;
    const char* expected;
  };
  // Arguments in order: password, key file, RSA, RSA username, card, card text.
  auto make = [](bool p, bool k, bool r, const char* user, bool c, const char* card) {
    NewDatabaseSummaryInput in;
    in.password = p;
    in.key_file = k;
    in.rsa = r;
    in.rsa_username = user;
    in.card = c;
    in.card_text = card;
    return in;
  };
  // The RSA username is shown as given, comma included. An empty card text becomes "(choose a
  // card)".
  const Case cases[] = {
      {make(false, false, false, "", false, ""), "Check at least one way to unlock the database."},
      {make(true, false, false, "", false, ""), "Unlock with: the master password"},
      {make(false, true, true, "ann, b", false, ""),
       "Unlock with: the key file, the private key of ann, b"},
      {make(true, false, false, "", true, "Card A (slot 1)"),
       "Unlock with: the master password, smart card Card A (slot 1)"},
      {make(false, false, true, "ann", true, ""),
       "Unlock with: the private key of ann, smart card (choose a card)\nNo password or key "
       "file: only these users can open it, there is no password to recover with."},
  };
  for (const Case& c : cases) EXPECT_EQ(NewDatabaseSummary(c.in), c.expected);
  // With true the note says the password and the key file exclude each other; with false it gives
  // the key file's permission rule.
  EXPECT_EQ(NewDatabaseKeyFileNote(true),
            "A database uses a password or a key file, not both.\nClear Master password to use a "
            "key file.");
  EXPECT_EQ(NewDatabaseKeyFileNote(false), "The key file must be readable only by you.");
}

// The fixture is a valid password-only input in the temp folder. Its RSA and card fields take part
// only once their boxes are ticked.
class NewDatabaseCheckTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    in_.name = "vault";
    in_.folder = wxString::FromUTF8(dir_.path());
    in_.password_box = true;
    in_.master_password = "correct horse";
    in_.confirmation = "correct horse";
    in_.rsa_username = "ann";
    in_.card_username = "ann";
    in_.engine_path = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
    in_.engine_id = "pkcs11";
  }
  // An RSA card choice.
  void ChooseCard() {
    // An RSA card choice in slot 7 with a made-up object ID.
    in_.card_chosen = true;
    in_.card_slot.slot_id = 7;
    in_.card_cert.object_id = "a1b2";
    in_.card_cert.is_rsa = 1;
    in_.card_module_path = "/usr/lib/softhsm/libsofthsm2.so";
  }
  // The mode is set after writing, 0600 unless given, so tests can produce key files that others
  // may read.
  std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    chmod(path.c_str(), mode);
    return path;
  }
  // The credential's bytes as a string, for comparing with the expected secret.
  std::string Credential() const {
    return std::string(out_.credential.chars(), out_.credential.length());
  }

  TempDir dir_;
  NewDatabaseInput in_;
  NewDatabaseResult out_;
};

// A name that is a path, or a folder's own name, is refused before anything
// is made, and announces no path.
TEST_F(NewDatabaseCheckTest, NamesThatAreNoFileNameAreRefused) {
  const char* separator =
      "A name cannot hold \"/\" or \"\\\": the folder is chosen under Folder";
  const char* dots = "\".\" and \"..\" name folders: enter another name";
  const char* control =
      "A name cannot hold a TAB, a line break or another control character";
  // Cases cover a forward slash or backslash anywhere, "." and ".." even padded with blanks or a
  // tab, an empty name, and TAB, LF, CR and DEL.
  const std::pair<const char*, const char*> cases[] = {
      {"sub/x/", separator}, {"../up", separator},   {"/abs", separator},
      {"a\\b", separator},   {"..\\up", separator},  {" . ", dots},
      {"..", dots},          {"\t..  ", dots},        {"", "Enter a name for the new database"},
      {"a\tb", control},     {"two\nlines", control}, {"cr\rname", control},
      {"del\x7F", control},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    in_.name = wxString::FromUTF8(c.first);
    EXPECT_EQ(NewDatabaseNameProblem(in_.name), c.second);
    // A refused name announces no path at all.
    EXPECT_EQ(NewDatabasePath(in_.folder, in_.name), "");
    EXPECT_FALSE(ValidateNewDatabase(in_, out_));
    EXPECT_EQ(out_.message, c.second);
    EXPECT_FALSE(out_.message_in_box);
    EXPECT_EQ(out_.accepted, 0);
    // A refused name never yields a credential.
    EXPECT_EQ(out_.credential.length(), 0u);
  }
  // Dots and blanks inside a name are a name.
  for (const char* name : {"...", ".hidden", "v1.2", "a . b", "my vault"}) {
    EXPECT_EQ(NewDatabaseNameProblem(name), "") << name;
    in_.name = name;
    EXPECT_TRUE(ValidateNewDatabase(in_, out_)) << name;
    // The password pair is set again before the next name, as in the other tests after an accepted
    // run.
    in_.master_password = "correct horse";
    in_.confirmation = "correct horse";
  }
}

// A name is only taken when every file a database keeps beside it fits the
// folder's limit on file names.
TEST_F(NewDatabaseCheckTest, ANameTooLongForTheFilesBesideTheDatabaseIsRefused) {
  // The limit is 255 minus 21, which is 234 bytes, the data file's full name.
  const size_t longest = MaxDatabaseFileNameBytes(in_.folder);
  // The swap marker of a removed user: ".remove-user" + ".swap.tmp" beyond the
  // data file's name.
  ASSERT_EQ(longest, 255u - 21u);
  // 234 minus 4 bytes of ".ehd" leaves 230, the number in the refusal.
  const size_t stem = longest - 4;  // ".ehd"
  in_.name = wxString(stem, 'x');
  EXPECT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  in_.master_password = "correct horse";
  in_.confirmation = "correct horse";
  // 231 bytes is one past the limit.
  in_.name = wxString(stem + 1, 'x');
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_EQ(out_.message, "The name is too long for this folder: at most 230 bytes (a letter "
                          "outside A to Z takes 2 to 4)");
  EXPECT_FALSE(out_.message_in_box);
  // Counted in bytes: 116 two-byte letters are 232 bytes, 115 are 230.
  in_.name.clear();
  for (int i = 0; i < 116; ++i) in_.name += wxUniChar(0xE9);
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  in_.name.RemoveLast();
  EXPECT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
}

// Each case starts from a fresh valid input and changes one thing. Every problem goes to the
// status label, with nothing accepted, no credential and the password left uncleared.
TEST_F(NewDatabaseCheckTest, StatusLabelProblemsInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(NewDatabaseInput&)> change;
    const char* message;
  };
  // taken.ehd exists, so " taken.txt ", once trimmed and given ".ehd", collides with it.
  const std::string existing = Write("taken.ehd", "x");
  const std::string folder = dir_.path();
  const Case cases[] = {
      {"blank name", [](NewDatabaseInput& in) { in.name = "  \t"; },
       "Enter a name for the new database"},
      {"no folder", [&](NewDatabaseInput& in) { in.folder = wxString::FromUTF8(folder + "/none"); },
       "The folder does not exist"},
      {"taken, with another extension", [](NewDatabaseInput& in) { in.name = " taken.txt "; },
       "A database with this name already exists in the folder"},
      {"nothing ticked", [](NewDatabaseInput& in) { in.password_box = false; },
       "Check at least one way to unlock the database"},
      {"key file without password counts only unticked",
       [](NewDatabaseInput& in) {
         // The key file counts as a way to unlock only while the password is unticked; its path is
         // left empty.
         in.password_box = false;
         in.key_file_box = true;
         in.key_file_path = "";
       },
       "The key file does not exist or cannot be read"},
      {"rsa file missing",
       [&](NewDatabaseInput& in) {
         in.rsa_box = true;
         in.rsa_key_path = wxString::FromUTF8(folder + "/none.pem");
       },
       "The public RSA key file does not exist or cannot be read"},
      {"rsa file a folder",
       [&](NewDatabaseInput& in) {
         in.rsa_box = true;
         // A folder given as the RSA file gets the same message as a missing file.
         in.rsa_key_path = wxString::FromUTF8(folder);
       },
       "The public RSA key file does not exist or cannot be read"},
      {"card not chosen", [](NewDatabaseInput& in) { in.card_box = true; },
       "Choose the smart card certificate"},
  };
  // A new input per case, copying only name, folder and password, so no case's change leaks into
  // the next.
  for (const Case& c : cases) {
    NewDatabaseInput in;
    in.name = in_.name;
    in.folder = in_.folder;
    in.password_box = true;
    in.master_password = in_.master_password;
    in.confirmation = in_.confirmation;
    c.change(in);
    EXPECT_FALSE(ValidateNewDatabase(in, out_)) << c.what;
    EXPECT_EQ(out_.message, c.message) << c.what;
    EXPECT_FALSE(out_.message_in_box) << c.what;
    EXPECT_EQ(out_.accepted, 0) << c.what;
    EXPECT_EQ(out_.credential.length(), 0u) << c.what;
    EXPECT_FALSE(out_.clear_master) << c.what;
  }
}

// A journal at the name the new database's journal takes: the check asks
// whether to set it aside, naming the database its header says it was
// written for (this very name, whose files are gone; another database; or
// none, its header unreadable), and that it may hold changes found nowhere
// else.
TEST_F(NewDatabaseCheckTest, AJournalWhereTheDatabasesWouldBeIsAskedAboutWithItsDatabase) {
  // The journal's name is the data file's name plus ".jnl".
  const std::string journal = dir_.File("vault.ehd.jnl");
  const wxString data_file = wxString::FromUTF8(dir_.File("vault.ehd"));
  const std::string elsewhere = dir_.File("elsewhere.ehd");
  struct Case {
    const char* what;
    std::function<void()> leave;
    std::string written_for;
    const char* says;
  };
  const Case cases[] = {
      {"an earlier database of this name",
       [&] {
         // The journal is written for vault.ehd, and then vault.ehd itself is removed, leaving a
         // journal of this very name.
         ASSERT_NO_FATAL_FAILURE(LeaveJournalOf(dir_.File("vault.ehd"), journal));
         ASSERT_EQ(::remove(dir_.File("vault.ehd").c_str()), 0);
       },
       dir_.File("vault.ehd"),
       "A journal of an earlier database named "},
      {"another database", [&] { ASSERT_NO_FATAL_FAILURE(LeaveJournalOf(elsewhere, journal)); },
       elsewhere, "A journal written for the database "},
      {"a header that cannot be read",
       [&] {
         // Zero-padded to 4096 bytes so the file exists but its header cannot be read, and the
         // question names no database.
         std::string bytes = "GXDWAL01";
         bytes.resize(4096, '\0');
         Write("vault.ehd.jnl", bytes);
       },
       "", "A journal lies in the folder: "},
  };
  // Earlier journals and databases are removed so each case sees only what it leaves.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::remove(journal.c_str());
    ::remove(elsewhere.c_str());
    c.leave();
    EXPECT_FALSE(ValidateNewDatabase(in_, out_));
    EXPECT_EQ(out_.stale_journal, wxString::FromUTF8(journal));
    // The whole message is StaleJournalQuestion of the data file, the found journal and the
    // database it was written for, empty when unknown.
    EXPECT_EQ(out_.message, StaleJournalQuestion(data_file, out_.stale_journal,
                                                 wxString::FromUTF8(c.written_for)));
    EXPECT_TRUE(out_.message.StartsWith(c.says)) << out_.message;
    if (!c.written_for.empty()) {
      EXPECT_TRUE(out_.message.StartsWith(wxString(c.says) + c.written_for + " lies in the folder: " +
                                          journal + "."))
          << out_.message;
    }
    EXPECT_NE(out_.message.find("found nowhere else"), wxString::npos);
    EXPECT_TRUE(out_.message.EndsWith(
        "Set the journal aside (it is renamed, not deleted) and create the database?"));
    EXPECT_EQ(out_.message.find("cannot be written"), wxString::npos);
    // The question goes to a box and nothing is created yet.
    EXPECT_TRUE(out_.message_in_box);
    EXPECT_EQ(out_.accepted, 0);
    EXPECT_EQ(out_.credential.length(), 0u);
    EXPECT_FALSE(out_.clear_master);
  }
}

// What else stands at a name the new database takes is said in the status
// label for what it is, and is never followed: a file of the user's that is
// no journal at the journal's name, a symbolic link at the data file's name
// (also one that leads to a file), a folder at the index's name.
TEST_F(NewDatabaseCheckTest, WhatStandsAtANameIsSaidForWhatItIs) {
  // The target's text is checked after every case, so no case may write through a link to it.
  const std::string target = Write("kept.txt", "the user's own");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* words;
  };
  const Case cases[] = {
      {"vault.ehd.jnl", [&](const std::string& at) { Write("vault.ehd.jnl", std::string(64, 'x')); (void)at; },
       "already exists"},
      {"vault.ehd", [&](const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); },
       "is a symbolic link"},
      {"vault.ehd", [&](const std::string& at) { ASSERT_EQ(symlink("/nowhere", at.c_str()), 0); },
       "is a symbolic link"},
      {"vault.ehx", [&](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); },
       "is a folder"},
  };
  for (const Case& c : cases) {
    const std::string at = dir_.File(c.name);
    SCOPED_TRACE(c.name + std::string(" ") + c.words);
    c.plant(at);
    EXPECT_FALSE(ValidateNewDatabase(in_, out_));
    EXPECT_EQ(out_.message, "The name is taken: " + at + " " + c.words +
                                ", it was left as it was. Choose another name, or move it out "
                                "of the folder.");
    EXPECT_FALSE(out_.message_in_box);
    EXPECT_TRUE(out_.stale_journal.empty());
    EXPECT_EQ(out_.accepted, 0);
    EXPECT_EQ(ReadText(target), "the user's own");
    // Removes what was planted, so the next case and the final call start clean.
    std::filesystem::remove(at);
  }
  // With every planted name gone, the same input is accepted.
  EXPECT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
}

// Checks come in order: RSA username, card key type, card username, then success. use_rsa_key is
// already 1 when the username is refused.
TEST_F(NewDatabaseCheckTest, RsaUsernameAndCardChecks) {
  in_.rsa_box = true;
  // A file of only the PEM header line is taken as is; the recorded length is the file's size.
  in_.rsa_key_path = wxString::FromUTF8(Write("ann.pem", "-----BEGIN PUBLIC KEY-----\n"));
  in_.rsa_username = "";
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_EQ(out_.message, "Enter the username of the public RSA key");
  EXPECT_EQ(out_.use_rsa_key, 1);

  // An RSA username with a comma is kept unchanged.
  in_.rsa_username = "ann, b";
  in_.card_box = true;
  ChooseCard();
  in_.card_cert.is_rsa = 0;
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_EQ(out_.message, "The smart card key must be an RSA key");
  in_.card_cert.is_rsa = 1;
  in_.card_username = "";
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_EQ(out_.message, "Enter the smart card username");
  in_.card_username = "bob";
  ASSERT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  EXPECT_EQ(out_.use_rsa_key, 1);
  EXPECT_STREQ(out_.rsa_username.c_str(), "ann, b");
  EXPECT_EQ(out_.rsa_public_key_length, std::strlen("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_EQ(out_.use_smart_card, 1);
  EXPECT_STREQ(out_.card_username.c_str(), "bob");
  EXPECT_STREQ(out_.card.cert_id(), "a1b2");
  // The card context takes the slot, module path, engine id and engine path from the input.
  EXPECT_EQ(out_.card.slot_chosen, 1);
  EXPECT_EQ(out_.card.slot, 7u);
  EXPECT_STREQ(out_.card.module_path(), "/usr/lib/softhsm/libsofthsm2.so");
  EXPECT_STREQ(out_.card.engine_id(), "pkcs11");
  EXPECT_STREQ(out_.card.engine_path(), "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
  // With a password the credential is the password.
  EXPECT_EQ(Credential(), "correct horse");
}

// 65536 bytes fill the buffer and are accepted whole; 65537 bytes are refused in a box with no
// credential made.
TEST_F(NewDatabaseCheckTest, PublicKeyFileOfExactlyTheBufferSizeIsReadOneMoreIsRefused) {
  in_.rsa_box = true;
  in_.rsa_key_path = wxString::FromUTF8(Write("big.pem", std::string(65536, 'k')));
  ASSERT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  EXPECT_EQ(out_.rsa_public_key_length, 65536u);
  // Resets both password fields before the next run.
  in_.master_password = in_.confirmation = "correct horse";
  in_.rsa_key_path = wxString::FromUTF8(Write("bigger.pem", std::string(65537, 'k')));
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_EQ(out_.message, "Error reading public key file RSA_ERROR_KEY_BUFFER_OVERFLOW");
  EXPECT_EQ(out_.credential.length(), 0u);
}

TEST_F(NewDatabaseCheckTest, PasswordPolicyClearsTheEntriesAndSaysWhy) {
  struct Case {
    const char* password;
    const char* confirmation;
    const char* message;
    bool clear_confirmation;
  };
  // An empty password clears only the master entry. A mismatch, whether in a character or in
  // length, and a 7-character password clear both entries.
  const Case cases[] = {
      {"", "", "You must enter a password for this database", false},
      {"abcdefgh", "abcdefgX", "Your passwords do not match", true},
      {"abcdefgh", "abcdefghi", "Your passwords do not match", true},
      {"abcdefg", "abcdefg",
       "Your password does not meet the minimum security requirement!\nYour password must be at "
       "least 8 characters long.",
       true},
  };
  for (const Case& c : cases) {
    in_.master_password = wxString::FromUTF8(c.password);
    in_.confirmation = wxString::FromUTF8(c.confirmation);
    EXPECT_FALSE(ValidateNewDatabase(in_, out_)) << c.password;
    EXPECT_TRUE(out_.message_in_box);
    EXPECT_EQ(out_.message, c.message);
    // Every password refusal clears the master password entry.
    EXPECT_TRUE(out_.clear_master);
    EXPECT_EQ(out_.clear_confirmation, c.clear_confirmation);
    EXPECT_EQ(out_.credential.length(), 0u);
  }
  // Four characters of two UTF-8 bytes each make the eight bytes needed.
  in_.master_password = in_.confirmation = wxString::FromUTF8("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  ASSERT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  EXPECT_EQ(Credential(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // An accepted password clears both entries too.
  EXPECT_TRUE(out_.clear_master);
  EXPECT_TRUE(out_.clear_confirmation);
}

// A key file others can read (0644) is refused, and so is an empty one. One byte and 65536 bytes
// are both accepted, their bytes becoming the credential.
TEST_F(NewDatabaseCheckTest, KeyFileBytesBecomeTheCredentialAnEmptyOneIsRefused) {
  in_.password_box = false;
  in_.key_file_box = true;
  in_.key_file_path = wxString::FromUTF8(Write("open.key", "secret bytes", 0644));
  // Only a message in a box is required here; its wording is not fixed.
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_FALSE(out_.message.empty());

  in_.key_file_path = wxString::FromUTF8(Write("empty.key", ""));
  EXPECT_FALSE(ValidateNewDatabase(in_, out_));
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_EQ(out_.message, "The key file " + in_.key_file_path +
                              " is empty. A key file must hold the secret bytes that protect "
                              "the database.");
  EXPECT_EQ(out_.accepted, 0);
  EXPECT_EQ(out_.credential.length(), 0u);

  in_.key_file_path = wxString::FromUTF8(Write("one.key", "k"));
  ASSERT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  EXPECT_EQ(Credential(), "k");
  // 65536 bytes, the same buffer size as for public key files, taken whole.
  const std::string full(65536, '\x5a');
  in_.key_file_path = wxString::FromUTF8(Write("full.key", full));
  ASSERT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  EXPECT_EQ(Credential(), full);
}

// Without a password or key file, the credential is kRandomCredentialSize random bytes, and two
// runs must give different bytes.
TEST_F(NewDatabaseCheckTest, UsersOnlyGetOneHundredTwentyEightRandomBytes) {
  in_.password_box = false;
  in_.rsa_box = true;
  // The file holds no real key, so the check only reads its bytes.
  in_.rsa_key_path = wxString::FromUTF8(Write("ann.pem", "pem"));
  ASSERT_TRUE(ValidateNewDatabase(in_, out_)) << out_.message;
  EXPECT_EQ(out_.credential.length(), kRandomCredentialSize);
  const std::string first = Credential();
  EXPECT_NE(first, std::string(kRandomCredentialSize, '\0'));
  ASSERT_TRUE(ValidateNewDatabase(in_, out_));
  EXPECT_NE(Credential(), first);
}

// Writes half the buffer and then reports failure, so a source that fails partway must still stop
// creation.
int FailingRandom(void* buffer, int length) {
  std::memset(buffer, 0x41, static_cast<size_t>(length) / 2);
  return -1;
}

TEST_F(NewDatabaseCheckTest, AFailedRandomSourceStopsTheCreationWithAMessage) {
  in_.password_box = false;
  in_.rsa_box = true;
  in_.rsa_key_path = wxString::FromUTF8(Write("ann.pem", "pem"));
  // The third argument replaces the random source; no partly written bytes may reach the
  // credential.
  EXPECT_FALSE(ValidateNewDatabase(in_, out_, FailingRandom));
  EXPECT_EQ(out_.accepted, 0);
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_EQ(out_.message, "The random number generator failed, the database was not created.");
  EXPECT_EQ(out_.credential.length(), 0u);
}

}  // namespace
