// Unlocking databases made by the New Database work with each credential a
// user has: a password, a key file, an RSA private key (with and without an
// ML-KEM-1024 key), and a smart card on a SoftHSM2 token; what is refused
// before a credential is tried; failed opens counted against self-destruct
// and the boxes they show; an already open file found by its device and
// inode; an interrupted save finished before any key is derived.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "appservices/recent_files.h"
#include "document/document_settings.h"
#include "document/log/access_event.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/data_file_at_name.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/smart_card/smart_card_cert_id.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_pin.h"
#include "securedb/users/db_auth.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_database.h"
#include "tests/document/open_unlock_support.h"
#include "tests/securedb/softhsm_helpers.h"
#include "tests/support/file_bytes.h"
#include "tests/support/modal_answer.h"
#include "tests/support/planted_entry.h"

namespace {

using opentest::Bytes;
using opentest::OpenUnlockTest;

constexpr char kPassword[] = "correct horse battery";
constexpr char kPemPassphrase[] = "pem passphrase";
constexpr char kMlKemPassphrase[] = "ml-kem passphrase";
constexpr char kPin[] = "123456";

// Writes a key pair as PEM files: the private key (encrypted with the
// passphrase unless it is empty) mode 0600, the public key 0644; the public
// key's PEM text.
std::string WriteKeyPair(const char* algorithm, size_t bits, const std::string& private_path,
                         const std::string& public_path, const char* passphrase) {
  PkeyPtr key(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, algorithm, bits));
  if (!key) return std::string();
  CipherPtr aes(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
  BioPtr priv(BIO_new_file(private_path.c_str(), "wb"));
  BioPtr pub(BIO_new(BIO_s_mem()));
  const bool encrypt = passphrase != nullptr && *passphrase != '\0';
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey_ex(priv.get(), key.get(), encrypt ? aes.get() : nullptr,
                                  reinterpret_cast<const unsigned char*>(passphrase),
                                  encrypt ? static_cast<int>(std::strlen(passphrase)) : 0, nullptr,
                                  nullptr, CryptoLibraryContext(), nullptr) != 1 ||
      PEM_write_bio_PUBKEY_ex(pub.get(), key.get(), CryptoLibraryContext(), nullptr) != 1) {
    return std::string();
  }
  priv.reset();
  char* p = nullptr;
  const long n = BIO_get_mem_data(pub.get(), &p);
  std::string text(p, static_cast<size_t>(n));
  WriteText(public_path, text, 0644);
  chmod(private_path.c_str(), 0600);
  return text;
}

std::uint32_t FailedCount(const std::string& path) {
  ControlBlock block;
  EXPECT_TRUE(ReadControlBlockByPath(path.c_str(), block));
  return block.failed;
}

// Turns self-destruct on with the limit, as the settings dialog does: the
// sealed options and the control block.
void ArmSelfDestruct(CryptDBDocument* document, std::uint32_t limit) {
  DBDefinition* d = document->Definition();
  V2Options options;
  options.flags = kV2OptionSelfDestruct;
  options.self_destruct_limit = limit;
  UString message;
  ASSERT_EQ(WriteV2Options(d->DataFile(), options, d->key, message), 0) << message.c_str();
  ControlBlock block;
  block.flags = ControlBlock::kFlagSelfDestruct;
  block.limit = limit;
  ASSERT_EQ(WriteControlBlockByPath(d->data_file_name.c_str(), block, message), 0)
      << message.c_str();
}

class UnlockDatabaseTest : public OpenUnlockTest {};

// Input that is refused says so in the status label before the file is
// touched, and nothing is counted or shown in a box.
TEST_F(UnlockDatabaseTest, RefusedInputIsNamedInTheStatusLabel) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Alpha"}, [](CryptDBDocument* d) {
    ArmSelfDestruct(d, 3);
  });
  // Things other than a database file at the name: said for what they
  // are (a named pipe without waiting for a writer).
  ASSERT_EQ(mkdir(Path("folder.ehd").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Path("pipe.ehd").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero.ehd").c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), Path("here.ehd").c_str()), 0);
  ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling.ehd").c_str()), 0);
  const auto not_a_file = [this](const std::string& name, const std::string& what) {
    return "The database file " + Path(name) + " is not a regular file: it " + what;
  };
  struct Case {
    std::string database;
    std::string password;
    std::string status;
  } cases[] = {
      {"   ", kPassword, "Choose the database file"},
      {Path("absent.ehd"), kPassword, "The database file does not exist"},
      {Path("vault"), "seven77", "The password should be at least 8 characters long"},
      {Path("folder.ehd"), kPassword, not_a_file("folder.ehd", "is a folder")},
      {Path("pipe.ehd"), kPassword, not_a_file("pipe.ehd", "is a named pipe")},
      {Path("zero.ehd"), kPassword, not_a_file("zero.ehd", "is a symbolic link to a device")},
      {Path("here.ehd"), kPassword, not_a_file("here.ehd", "is a symbolic link to a folder")},
      {Path("dangling.ehd"), kPassword,
       not_a_file("dangling.ehd", "is a symbolic link that leads to nothing")},
  };
  for (const Case& c : cases) {
    UnlockRequest r = PasswordRequest(c.database, c.password);
    const UnlockOutcome outcome = TryUnlockDatabase(r);
    EXPECT_FALSE(outcome.accepted) << c.status;
    EXPECT_EQ(std::string(outcome.status.utf8_str()), c.status);
    EXPECT_EQ(r.password.length(), 0u) << "the request's secret is wiped";
  }
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;
  EXPECT_EQ(FailedCount(path), 0u);
}

// A database file that may be there but cannot be reached (its folder is
// closed to this user; a disk gone away answers the same way) is said with
// the cause, never as a file that does not exist. The unlock runs as an
// unprivileged user, in a child that touches no window.
TEST_F(UnlockDatabaseTest, AFileThatCannotBeReachedIsNotCalledMissing) {
  const std::string closed = Path("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  WriteText(closed + "/vault.ehd", "x", 0600);
  const std::string path = closed + "/vault.ehd";
  EXPECT_EQ(RunAsNobody([&path] {
              UnlockRequest r = PasswordRequest(path, kPassword);
              const UnlockOutcome outcome = TryUnlockDatabase(r);
              CHILD_EXPECT(!outcome.accepted);
              CHILD_EXPECT(outcome.status ==
                           "The database file cannot be reached: no permission (the file or its "
                           "folder is read-only or belongs to another user)");
              return 0;
            }),
            0);
}

// The password unlock: a typed ".ehx" path with blanks around it names the
// data file; the key becomes the current key and the settings key buffer;
// the open shows every record; the recent-files list remembers the method.
TEST_F(UnlockDatabaseTest, PasswordOpensTheDatabaseWithItsRecords) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Charlie", "Alpha", "Bravo"});
  UnlockRequest r = PasswordRequest("  " + Path("vault.ehx") + " ", kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_EQ(std::string(outcome.database_path.c_str()), path);
  EXPECT_EQ(outcome.unlock_note, "Unlocked with password");
  EXPECT_TRUE(outcome.clear_password);
  EXPECT_EQ(std::string(LastUnlockMethod().c_str()), "password");
  EXPECT_EQ(LastUnlockUser().length(), 0u);
  EXPECT_TRUE(IsV2KeyBlob(CurrentDatabaseKey()));
  EXPECT_TRUE(ApplicationDefinition().key == CurrentDatabaseKey());

  std::vector<RecentFileEntry> recent;
  ReadRecentFiles(recent);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent[0].path, wxString::FromUTF8(path.c_str()));
  EXPECT_EQ(recent[0].method, "password");

  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_EQ(document->GetTitle(), "vault");
  EXPECT_EQ(document->open_note, "Unlocked with password");
  EXPECT_TRUE(hook.Seen().empty());

  // A password of four characters of two bytes each is tried (and is wrong).
  Close(document);
  UnlockRequest wide = PasswordRequest(path, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F");
  const UnlockOutcome tried = TryUnlockDatabase(wide);
  EXPECT_FALSE(tried.accepted);
  EXPECT_EQ(tried.status, "The password did not open the database");
}

// "Already open" is the same file, found by device and inode: another name
// of the open database (a hard link) is refused, a different database whose
// name differs only in letter case is not.
TEST_F(UnlockDatabaseTest, AlreadyOpenIsTheSameFileNotTheSameLetters) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Alpha"});
  const std::string other = Create("VAULT", kPassword, {"Other"});
  ASSERT_EQ(link(path.c_str(), Path("linked.ehd").c_str()), 0);
  ASSERT_EQ(link(Path("vault.ehx").c_str(), Path("linked.ehx").c_str()), 0);

  UnlockRequest r = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted);
  ASSERT_NE(OpenUnlocked(outcome), nullptr);

  UnlockRequest by_link = PasswordRequest(Path("linked.ehd"), kPassword);
  EXPECT_EQ(TryUnlockDatabase(by_link).status, "The database is already open");
  UnlockRequest by_case = PasswordRequest(other, kPassword);
  const UnlockOutcome second = TryUnlockDatabase(by_case);
  EXPECT_TRUE(second.accepted) << second.status;
}

// Wrong passwords on a database with self-destruct on (limit 3): each shows
// its count, the second the ONE ATTEMPT LEFT box, the third destroys the
// records. An attempt whose key file does not exist is not counted.
TEST_F(UnlockDatabaseTest, WrongPasswordsCountAndTheLastAllowedFailureDestroys) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Alpha", "Bravo"}, [](CryptDBDocument* d) {
    ArmSelfDestruct(d, 3);
  });

  UnlockRequest wrong = PasswordRequest(path, "not the password");
  UnlockOutcome outcome = TryUnlockDatabase(wrong);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_EQ(outcome.status, "The password did not open the database");
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Self-Destruct");
  EXPECT_EQ(hook.Seen()[0].message,
            "The password did not open the database. 1 of 3 attempts used, the records will be "
            "destroyed after 3");
  EXPECT_TRUE(hook.Seen()[0].style & wxICON_WARNING);
  EXPECT_EQ(FailedCount(path), 1u);

  // No key file: refused before any credential is judged, nothing counted.
  UnlockRequest missing;
  missing.database_text = wxString::FromUTF8(path.c_str());
  missing.method = kUnlockKeyFile;
  missing.key_file = wxString::FromUTF8(Path("no-such.key").c_str());
  outcome = TryUnlockDatabase(missing);
  EXPECT_EQ(outcome.status, "The key file does not exist or cannot be read");
  EXPECT_EQ(FailedCount(path), 1u);
  EXPECT_NE(StatusText().Find("WARNING: " + wxString::FromUTF8(path.c_str()) +
                              ": 1 of 3 attempts used"),
            wxNOT_FOUND);

  UnlockRequest again = PasswordRequest(path, "still not the password");
  TryUnlockDatabase(again);
  ASSERT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(hook.Seen()[1].title, "ONE ATTEMPT LEFT");
  EXPECT_EQ(hook.Seen()[1].message,
            "The password did not open the database. 2 of 3 attempts used, the records will be "
            "destroyed after 3. ONE ATTEMPT LEFT: the next failed open of " +
                wxString::FromUTF8(path.c_str()) +
                " destroys every record. Stop now if you are not sure of the credential.");
  EXPECT_TRUE(hook.Seen()[1].style & wxICON_ERROR);

  UnlockRequest last = PasswordRequest(path, "wrong for the last time");
  TryUnlockDatabase(last);
  ASSERT_EQ(hook.Seen().size(), 3u);
  EXPECT_EQ(hook.Seen()[2].title, "Database Destroyed");
  EXPECT_NE(hook.Seen()[2].message.Find(" was destroyed after 3 failed opens. It cannot be recovered "
                                        "except from your own backups."),
            wxNOT_FOUND)
      << hook.Seen()[2].message;
  EXPECT_NE(StatusText().Find("ERROR: The password did not open the database. 3 of 3"), wxNOT_FOUND);

  // The right password no longer gets a try.
  UnlockRequest right = PasswordRequest(path, kPassword);
  EXPECT_FALSE(TryUnlockDatabase(right).accepted);
  ASSERT_EQ(hook.Seen().size(), 4u);
  EXPECT_EQ(hook.Seen()[3].title, "Database Destroyed");
  EXPECT_EQ(hook.Seen()[3].message,
            wxString::FromUTF8(path.c_str()) +
                " was destroyed after too many failed opens. It cannot be recovered except from "
                "your own backups.");
}

// A copy whose sealed options say self-destruct is off, with a control
// block someone wrote to say "on, limit 1" (the block is outside the MAC):
// a mistyped password counts nothing and destroys nothing, no box speaks of
// self-destruct, and the successful open puts the block back in line and
// says so, in a box and in the status window.
TEST_F(UnlockDatabaseTest, AForgedArmedBlockDestroysNothingAndTheRightPasswordRepairsIt) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("copy", kPassword, {"Alpha", "Bravo"});
  ControlBlock forged;
  forged.flags = ControlBlock::kFlagSelfDestruct;
  forged.limit = 1;
  UString message;
  ASSERT_EQ(WriteControlBlockByPath(path.c_str(), forged, message), 0) << message.c_str();
  const std::vector<unsigned char> data_before = ReadAll(path);
  const std::vector<unsigned char> index_before = ReadAll(Path("copy.ehx"));

  for (const char* wrong : {"not the password", "still not the password"}) {
    UnlockRequest request = PasswordRequest(path, wrong);
    const UnlockOutcome outcome = TryUnlockDatabase(request);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.status, "The password did not open the database");
  }
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;
  EXPECT_EQ(ReadAll(path), data_before);
  EXPECT_EQ(ReadAll(Path("copy.ehx")), index_before);

  UnlockRequest right = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(right);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  const wxString said = "The self-destruct settings of " + wxString::FromUTF8(path.c_str()) +
                        " were changed outside this program, they were restored";
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Self-Destruct");
  EXPECT_EQ(hook.Seen()[0].message, said);
  EXPECT_NE(StatusText().Find("WARNING: " + said), wxNOT_FOUND) << StatusText();
  ControlBlock block;
  ASSERT_TRUE(ReadControlBlockByPath(path.c_str(), block));
  EXPECT_FALSE(block.SelfDestructOn());
  EXPECT_EQ(block.destroyed, 0u);
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
}

// "team.ehd" in a shared folder is a symbolic link that another user put
// there, to the user's own "personal.ehd", which has self-destruct on with
// limit 1. Wrong passwords for the team database are not tried: the link
// is said and not followed, and nothing is counted or destroyed.
TEST_F(UnlockDatabaseTest, WrongPasswordsThroughALinkAtTheNameCountAndDestroyNothing) {
  ModalAnswerHook hook(wxID_OK);
  const std::string personal = Create("personal", kPassword, {"Alpha"}, [](CryptDBDocument* d) {
    ArmSelfDestruct(d, 1);
  });
  const std::string team = Path("team.ehd");
  ASSERT_EQ(symlink(personal.c_str(), team.c_str()), 0);
  ASSERT_EQ(symlink(Path("personal.ehx").c_str(), Path("team.ehx").c_str()), 0);
  for (const std::string& planted : {team, Path("team.ehx")}) {
    ASSERT_EQ(lchown(planted.c_str(), kPlantedUser, kPlantedUser), 0);
  }
  const std::vector<unsigned char> data_before = ReadAll(personal);
  const std::vector<unsigned char> index_before = ReadAll(Path("personal.ehx"));

  for (const char* wrong : {"the team password", "another team password", "a third one"}) {
    UnlockRequest request = PasswordRequest(team, wrong);
    const UnlockOutcome outcome = TryUnlockDatabase(request);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(std::string(outcome.status.utf8_str()),
              "The database file " + team +
                  " is a symbolic link made by another user: it was not followed. If the file it "
                  "leads to is yours, open that file by its own name.");
  }
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;
  EXPECT_EQ(ReadAll(personal), data_before);
  EXPECT_EQ(ReadAll(Path("personal.ehx")), index_before);
  EXPECT_EQ(FailedCount(personal), 0u);
  EXPECT_EQ(StatusText().Find("destroyed"), wxNOT_FOUND) << StatusText();
}

// Another user who can read the data file (mode 0644) holds a read lock on
// the byte that counts attempts. The unlock does not wait for it: it comes
// back at once, says why in the status label, tries no credential and
// counts nothing.
TEST_F(UnlockDatabaseTest, ACountLockHeldByAnotherUserIsSaidAtOnce) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Alpha"}, [](CryptDBDocument* d) {
    ArmSelfDestruct(d, 3);
  });
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PlantedReadLock held(fd, static_cast<off_t>(kAttemptLockByte));
  close(fd);
  ASSERT_TRUE(held.Held());

  const std::vector<unsigned char> before = ReadAll(path);
  const auto started = std::chrono::steady_clock::now();
  UnlockRequest request = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(request);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(held.Release(), 0);

  // The holder lets go only after the unlock came back (or after two
  // minutes): an unlock that waited for it would take that long.
  EXPECT_LT(seconds, 30.0);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_TRUE(outcome.status.StartsWith(wxString::FromUTF8(path.c_str()) +
                                        " cannot be tried now: another program holds the lock on "
                                        "its count of failed opens"))
      << outcome.status;
  EXPECT_TRUE(hook.Seen().empty());
  EXPECT_EQ(ReadAll(path), before);

  // With the lock gone the right password opens it.
  UnlockRequest again = PasswordRequest(path, kPassword);
  EXPECT_TRUE(TryUnlockDatabase(again).accepted);
}

// A key file opens the database it made; another key file is a counted
// failure.
TEST_F(UnlockDatabaseTest, KeyFileOpensTheDatabaseItMade) {
  ModalAnswerHook hook(wxID_OK);
  std::string key(64, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 37 + 11);
  WriteText(Path("db.key"), key, 0600);
  WriteText(Path("other.key"), std::string(64, 'x'), 0600);
  const std::string path = Create("keyed", key, {"Alpha", "Bravo"});

  UnlockRequest wrong;
  wrong.database_text = wxString::FromUTF8(path.c_str());
  wrong.method = kUnlockKeyFile;
  wrong.key_file = wxString::FromUTF8(Path("other.key").c_str());
  EXPECT_EQ(TryUnlockDatabase(wrong).status, "The key file did not open the database");

  UnlockRequest r;
  r.database_text = wxString::FromUTF8(path.c_str());
  r.method = kUnlockKeyFile;
  r.key_file = wxString::FromUTF8(Path("db.key").c_str());
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_EQ(outcome.unlock_note, "Unlocked with key file");
  EXPECT_EQ(std::string(LastUnlockMethod().c_str()), "key-file");
  std::vector<RecentFileEntry> recent;
  ReadRecentFiles(recent);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent[0].method, "key-file");
  EXPECT_EQ(recent[0].key_file, wxString::FromUTF8(Path("db.key").c_str()));
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  EXPECT_TRUE(hook.Seen().empty());
}

// RSA key users: a plain one opens with the key alone; a hybrid one needs
// its ML-KEM-1024 key too (without it the failure is the credential's).
TEST_F(UnlockDatabaseTest, RsaKeyUsersOpenTheDatabasePlainAndHybrid) {
  ModalAnswerHook hook(wxID_OK);
  const std::string rsa_public = WriteKeyPair("RSA", 3072, Path("alice.pem"), Path("alice.pub"),
                                              kPemPassphrase);
  ASSERT_FALSE(rsa_public.empty());
  ASSERT_FALSE(WriteKeyPair("ML-KEM-1024", 0, Path("bob-mlkem.pem"), Path("bob-mlkem.pub"),
                            kMlKemPassphrase)
                   .empty());
  const std::string path = Create("shared", kPassword, {"Alpha"}, [&](CryptDBDocument* d) {
    DBAuth alice(d->Definition()->DataFile());
    ASSERT_EQ(alice.AddRsaUser(d->Definition()->key, rsa_public.data(), rsa_public.size(),
                               UString("alice"), nullptr),
              0)
        << alice.ErrorText();
    DBAuth bob(d->Definition()->DataFile());
    bob.mlkem_public_key_file = Path("bob-mlkem.pub").c_str();
    ASSERT_EQ(bob.AddRsaUser(d->Definition()->key, rsa_public.data(), rsa_public.size(),
                             UString("bob"), nullptr),
              0)
        << bob.ErrorText();
  });

  auto request = [&](const char* user, const char* passphrase, const std::string& mlkem) {
    UnlockRequest r;
    r.database_text = wxString::FromUTF8(path.c_str());
    r.method = kUnlockRsaKey;
    r.rsa_key_file = wxString::FromUTF8(Path("alice.pem").c_str());
    r.rsa_user = user;
    r.rsa_passphrase = Bytes(passphrase);
    r.rsa_mlkem.path = wxString::FromUTF8(mlkem.c_str());
    if (!mlkem.empty()) r.rsa_mlkem.passphrase = Bytes(kMlKemPassphrase);
    return r;
  };

  UnlockRequest no_passphrase = request("alice", "", "");
  UnlockOutcome outcome = TryUnlockDatabase(no_passphrase);
  EXPECT_EQ(outcome.status, "This key has a passphrase, enter it");
  EXPECT_TRUE(outcome.clear_rsa_passphrase);

  UnlockRequest plain = request("alice", kPemPassphrase, "");
  outcome = TryUnlockDatabase(plain);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_EQ(outcome.unlock_note, "Unlocked with private key of alice");
  EXPECT_EQ(std::string(LastUnlockMethod().c_str()), "rsa-key");
  EXPECT_EQ(std::string(LastUnlockUser().c_str()), "alice");
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), std::vector<std::string>{"Alpha"});
  Close(document);
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;

  // The hybrid user without the ML-KEM key: a failure of the credential,
  // shown in a box.
  UnlockRequest hybrid_alone = request("bob", kPemPassphrase, "");
  EXPECT_FALSE(TryUnlockDatabase(hybrid_alone).accepted);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Program Message");

  UnlockRequest hybrid = request("bob", kPemPassphrase, Path("bob-mlkem.pem"));
  outcome = TryUnlockDatabase(hybrid);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_EQ(outcome.unlock_note, "Unlocked with private key of bob");
  EXPECT_TRUE(outcome.clear_rsa_mlkem_passphrase);
  std::vector<RecentFileEntry> recent;
  ReadRecentFiles(recent);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent[0].method, "rsa-key");
  EXPECT_EQ(recent[0].username, "bob");
  EXPECT_EQ(recent[0].key_file, wxString::FromUTF8(Path("alice.pem").c_str()));
  EXPECT_EQ(recent[0].mlkem_key_file, wxString::FromUTF8(Path("bob-mlkem.pem").c_str()));
  document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), std::vector<std::string>{"Alpha"});
}

// Smart card users on a SoftHSM2 token: a plain user and a hybrid user
// with an ML-KEM key open with the card's PIN; the settings remember the
// card's cert ID and slot.
TEST_F(UnlockDatabaseTest, SmartCardUsersOpenTheDatabaseWithThePin) {
  ModalAnswerHook hook(wxID_OK);
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "card", "RSA", 2048, "Card User", card_key));
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(hsm.InitToken("Card U", kPin, &slot));
  ASSERT_TRUE(hsm.Import("Card U", kPin, card_key, "01", "Card key"));
  ASSERT_FALSE(WriteKeyPair("ML-KEM-1024", 0, Path("dave-mlkem.pem"), Path("dave-mlkem.pub"),
                            kMlKemPassphrase)
                   .empty());
  const std::string path = Create("carded", kPassword, {"Alpha", "Bravo"}, [&](CryptDBDocument* d) {
    for (const char* user : {"carol", "dave"}) {
      SmartCardContext card;
      card.SetModulePath(softhsm_test::kSoftHsmModule);
      card.SetCertId("01");
      DBAuth auth(d->Definition()->DataFile());
      if (std::string(user) == "dave") auth.mlkem_public_key_file = Path("dave-mlkem.pub").c_str();
      ASSERT_EQ(auth.AddSmartCardUser(card, false, d->Definition()->key, UString(user)), 0)
          << auth.ErrorText();
    }
  });

  auto request = [&](const char* user, bool chosen, const std::string& mlkem) {
    UnlockRequest r;
    r.database_text = wxString::FromUTF8(path.c_str());
    r.method = kUnlockSmartCard;
    r.card_chosen = chosen;
    r.card_slot = slot;
    r.card_cert_id = "01";
    r.card_text = "Card U (slot " + wxString::Format("%lu", static_cast<unsigned long>(slot)) + ")";
    r.pin = Bytes(kPin);
    r.card_user = user;
    r.card_module = softhsm_test::kSoftHsmModule;
    r.card_mlkem.path = wxString::FromUTF8(mlkem.c_str());
    if (!mlkem.empty()) r.card_mlkem.passphrase = Bytes(kMlKemPassphrase);
    return r;
  };

  UnlockRequest none = request("carol", false, "");
  UnlockOutcome outcome = TryUnlockDatabase(none);
  EXPECT_EQ(outcome.status, "Choose the smart card");
  EXPECT_TRUE(outcome.clear_pin);

  UnlockRequest carol = request("carol", true, "");
  outcome = TryUnlockDatabase(carol);
  ASSERT_TRUE(outcome.accepted) << outcome.status << " " << hook.Seen().size();
  EXPECT_EQ(outcome.unlock_note, "Unlocked with smart card " + carol.card_text);
  EXPECT_EQ(std::string(LastUnlockMethod().c_str()), "smartcard");
  EXPECT_EQ(std::string(LastUnlockUser().c_str()), "carol");
  EXPECT_EQ(std::string(TheAppSettings()->SC_cert_id.c_str()), "01");
  EXPECT_EQ(std::string(TheAppSettings()->SC_slot.c_str()), std::string(FormatSlotId(slot).c_str()));
  EXPECT_NE(ReadText(Path("tulmora.ini")).find("SC_slot=" + std::string(FormatSlotId(slot).c_str())),
            std::string::npos);
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
  Close(document);

  UnlockRequest dave = request("dave", true, Path("dave-mlkem.pem"));
  outcome = TryUnlockDatabase(dave);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_TRUE(outcome.clear_card_mlkem_passphrase);
  std::vector<RecentFileEntry> recent;
  ReadRecentFiles(recent);
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent[0].method, "smartcard");
  EXPECT_EQ(recent[0].username, "dave");
  EXPECT_EQ(recent[0].cert_id, "01");
  EXPECT_EQ(recent[0].mlkem_key_file, wxString::FromUTF8(Path("dave-mlkem.pem").c_str()));
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;
}

// A wrong PIN is a counted failure of the card; from then on no PIN is
// sent in this run.
TEST_F(UnlockDatabaseTest, WrongPinIsCountedAndStopsLaterCardAttempts) {
  ModalAnswerHook hook(wxID_OK);
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "card", "RSA", 2048, "Card User", card_key));
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(hsm.InitToken("Card W", kPin, &slot));
  ASSERT_TRUE(hsm.Import("Card W", kPin, card_key, "01", "Card key"));
  const std::string path = Create("carded", kPassword, {"Alpha"}, [&](CryptDBDocument* d) {
    SmartCardContext card;
    card.SetModulePath(softhsm_test::kSoftHsmModule);
    card.SetCertId("01");
    DBAuth auth(d->Definition()->DataFile());
    ASSERT_EQ(auth.AddSmartCardUser(card, false, d->Definition()->key, UString("carol")), 0)
        << auth.ErrorText();
    ArmSelfDestruct(d, 5);
  });
  UnlockRequest r;
  r.database_text = wxString::FromUTF8(path.c_str());
  r.method = kUnlockSmartCard;
  r.card_chosen = true;
  r.card_slot = slot;
  r.card_cert_id = "01";
  r.pin = Bytes("999999");
  r.card_user = "carol";
  r.card_module = softhsm_test::kSoftHsmModule;
  UnlockOutcome outcome = TryUnlockDatabase(r);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_TRUE(outcome.card_login_failed);
  EXPECT_EQ(FailedCount(path), 1u);
  ASSERT_GE(hook.Seen().size(), 1u);
  EXPECT_NE(hook.Seen()[0].message.Find(
                "\n\nNo more smart card logins will be made until the program is restarted."),
            wxNOT_FOUND)
      << hook.Seen()[0].message;

  r.pin = Bytes(kPin);
  outcome = TryUnlockDatabase(r);
  EXPECT_EQ(outcome.status,
            "A smart card login failed earlier. No more PINs are sent until the program is "
            "restarted.");
  EXPECT_EQ(FailedCount(path), 1u) << "an attempt stopped before the PIN is not counted";
}

// A card on its final PIN try: the PIN is sent only when the user says so
// in the warning; declining sends nothing and counts nothing.
TEST_F(UnlockDatabaseTest, FinalPinTryAsksBeforeThePinIsSent) {
  ModalAnswerHook hook(wxID_OK);
  ASSERT_NE(softhsm_test::FakeModulePath(), nullptr);
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "card", "RSA", 2048, "Card User", card_key));
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(hsm.InitToken("Card F", kPin, &slot));
  ASSERT_TRUE(hsm.Import("Card F", kPin, card_key, "01", "Card key"));
  const std::string path = Create("carded", kPassword, {"Alpha"}, [&](CryptDBDocument* d) {
    SmartCardContext card;
    card.SetModulePath(softhsm_test::kSoftHsmModule);
    card.SetCertId("01");
    DBAuth auth(d->Definition()->DataFile());
    ASSERT_EQ(auth.AddSmartCardUser(card, false, d->Definition()->key, UString("carol")), 0)
        << auth.ErrorText();
    ArmSelfDestruct(d, 5);
  });
  softhsm_test::FakeModuleEnv fake;
  fake.Set("TULMORA_FAKE_P11_TARGET", softhsm_test::kSoftHsmModule);
  fake.Set("TULMORA_FAKE_P11_SET_FLAGS", "20000");  // CKF_USER_PIN_FINAL_TRY
  auto request = [&] {
    UnlockRequest r;
    r.database_text = wxString::FromUTF8(path.c_str());
    r.method = kUnlockSmartCard;
    r.card_chosen = true;
    r.card_slot = slot;
    r.card_cert_id = "01";
    r.card_text = "Card F";
    r.pin = Bytes(kPin);
    r.card_user = "carol";
    r.card_module = softhsm_test::FakeModulePath();
    return r;
  };

  hook.Queue(wxID_NO);
  UnlockRequest declined = request();
  UnlockOutcome outcome = TryUnlockDatabase(declined);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_EQ(outcome.status, "The smart card PIN was not sent");
  EXPECT_TRUE(outcome.clear_pin);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Smart Card PIN Warning") << hook.Seen()[0].message;
  EXPECT_EQ(hook.Seen()[0].message,
            "The smart card reports ONE PIN try is left. A wrong PIN will LOCK the card.\n\n"
            "Check the PIN tries left (for example in ActivClient, open the card and view its "
            "smart card info) and be sure of the PIN.\n\nSend the PIN to the card?");
  EXPECT_TRUE(hook.Seen()[0].style & wxNO_DEFAULT);
  EXPECT_EQ(FailedCount(path), 0u);
  EXPECT_EQ(fake.CountLines("C_Login"), 0) << "no PIN was sent";

  hook.Queue(wxID_YES);
  UnlockRequest sent = request();
  outcome = TryUnlockDatabase(sent);
  EXPECT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_EQ(outcome.unlock_note, "Unlocked with smart card Card F");
  EXPECT_EQ(hook.Seen().size(), 2u);
  EXPECT_EQ(FailedCount(path), 0u);
}

// A save cut short by SIGKILL in another process is finished under the
// database's lock when the unlock starts, before any key is derived; the
// open then shows every record whose save was acknowledged.
TEST_F(UnlockDatabaseTest, KilledSaveIsFinishedBeforeTheCredentialAndEveryAcknowledgedRecordOpens) {
  ModalAnswerHook hook(wxID_NO);
  const std::string path = Create("crashy", kPassword, {"Seed"});
  SecureBuffer key;
  {
    UnlockRequest r = PasswordRequest(path, kPassword);
    ASSERT_TRUE(TryUnlockDatabase(r).accepted);
    key = ApplicationDefinition().key;
  }
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(acks[0]);
    UString error;
    gxObjectDatabase* db = OpenObjectDatabase(path.c_str(), Path("crashy.ehx").c_str(), 2, error);
    DatabaseMacHook mac;
    mac.key = &key;
    if (db == nullptr || RegisterDatabaseWithMac(db, path.c_str(), &mac) != 0) _exit(3);
    SetCurrentDatabaseKey(key);
    for (int i = 0;; ++i) {
      BeginDatabaseSave(db->DataFile());
      InfoHog<DBString> record(db, 8);
      const std::string title = "Record " + std::to_string(i);
      const doctest::Fields f = doctest::SampleRecord(title);
      for (unsigned k = 0; k < 8; ++k) SetRecordFieldText(record, k, f[k].c_str());
      if (record.Write() != 0) _exit(4);
      if (EndDatabaseSave(db->DataFile()) != 0) _exit(5);
      const int n = i;
      if (write(acks[1], &n, sizeof(n)) != sizeof(n)) _exit(6);
    }
  }
  close(acks[1]);
  int last = -1;
  int n = 0;
  while (last < 6 && read(acks[0], &n, sizeof(n)) == sizeof(n)) last = n;
  ASSERT_GE(last, 6);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(acks[0], &n, sizeof(n)) == sizeof(n)) last = n;
  close(acks[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(Exists(path + ".jnl")) << "the kill left the journal of a save";

  UnlockRequest r = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_FALSE(Exists(path + ".jnl")) << "recovered before the credential was tried";
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr) << (hook.Seen().empty() ? wxString() : hook.Seen()[0].message);
  const std::vector<std::string> titles = Titles(document);
  for (int i = 0; i <= last; ++i) {
    const std::string title = "Record " + std::to_string(i);
    EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;
  }
  EXPECT_TRUE(document->Definition()->writable);
  for (const ModalAnswerHook::Shown& s : hook.Seen()) {
    EXPECT_NE(s.title, "Database Integrity Warning") << s.message;
  }
}

// A journal of another database carried beside this one (the same file
// name, another folder's database, as a file-sync program brings it) is
// set aside, never replayed: the user is told in a box which journal,
// which database, that nothing was written and where the journal now is,
// and the database opens as its files are, without an integrity question.
TEST_F(UnlockDatabaseTest, AnotherDatabasesJournalIsSetAsideAndSaidAndTheDatabaseOpens) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Mine"});
  const std::string other = Create("other", kPassword, {"Theirs"});
  SecureBuffer key;
  {
    UnlockRequest r = PasswordRequest(other, kPassword);
    ASSERT_TRUE(TryUnlockDatabase(r).accepted);
    key = ApplicationDefinition().key;
  }
  const std::vector<unsigned char> other_data = ReadAll(other);
  const std::vector<unsigned char> other_index = ReadAll(Path("other.ehx"));
  const pid_t child = fork();
  if (child == 0) {
    UString error;
    gxObjectDatabase* db = OpenObjectDatabase(other.c_str(), Path("other.ehx").c_str(), 2, error);
    DatabaseMacHook mac;
    mac.key = &key;
    if (db == nullptr || RegisterDatabaseWithMac(db, other.c_str(), &mac) != 0) _exit(3);
    SetCurrentDatabaseKey(key);
    SetSaveStepHook([](const char* step) {
      if (std::string(step) == kStepSaveCommitted) _exit(0);
    });
    BeginDatabaseSave(db->DataFile());
    InfoHog<DBString> record(db, 8);
    const doctest::Fields f = doctest::SampleRecord("Not mine");
    for (unsigned k = 0; k < 8; ++k) SetRecordFieldText(record, k, f[k].c_str());
    if (record.Write() != 0) _exit(4);
    EndDatabaseSave(db->DataFile());
    _exit(5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto write_all = [](const std::string& to, const std::vector<unsigned char>& bytes) {
    WriteText(to, std::string(bytes.begin(), bytes.end()), 0600);
  };
  write_all(other, other_data);
  write_all(Path("other.ehx"), other_index);
  const std::vector<unsigned char> carried = ReadAll(other + ".jnl");
  write_all(path + ".jnl", carried);
  ASSERT_EQ(chmod((path + ".jnl").c_str(), 0600), 0);
  const std::vector<unsigned char> data_before = ReadAll(path);

  UnlockRequest r = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  EXPECT_FALSE(Exists(path + ".jnl"));
  EXPECT_EQ(ReadAll(path), data_before) << "nothing of the journal was written";
  ASSERT_FALSE(hook.Seen().empty());
  const std::string said = hook.Seen()[0].message.utf8_str().data();
  EXPECT_NE(said.find("The journal " + path + ".jnl was not written for the database " + path),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("it belongs to another database"), std::string::npos) << said;
  EXPECT_NE(said.find("Nothing of it was written into the database"), std::string::npos) << said;
  const std::size_t at = said.find(path + ".jnl.set-aside-");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string moved_to = said.substr(at, said.find(' ', at) - at);
  EXPECT_EQ(ReadAll(moved_to), carried);

  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  const std::vector<std::string> titles = Titles(document);
  EXPECT_EQ(titles, std::vector<std::string>{"Mine"});
  EXPECT_TRUE(document->Definition()->writable);
  for (const ModalAnswerHook::Shown& s : hook.Seen()) {
    EXPECT_NE(s.title, "Database Integrity Warning") << s.message;
  }
}

// What copies this program was keeping beside the database left when it
// ended: at the writable open, a copy that nothing proves whole (no
// completion mark: one of full size, one cut short) is kept under a name
// that says so and said in a box, never removed nor called whole, and a
// link planted at such a name is left alone with what it leads to.
TEST_F(UnlockDatabaseTest, ACopyLeftBesideTheDatabaseUnprovedIsKeptAndSaid) {
  ModalAnswerHook hook(wxID_OK);
  const std::string path = Create("vault", kPassword, {"Mine"});
  const std::vector<unsigned char> data = ReadAll(path);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  int status = 0;
  waitpid(ended, &status, 0);
  const auto unfinished = [&](const std::string& stamp) {
    return Path(".vault-kept-" + stamp + "-" + std::to_string(ended) + "-" +
                KeptCopyMachineMark() + ".unfinished");
  };
  const std::string whole = unfinished("20260101-000000");
  const std::string partial = unfinished("20260101-000001");
  const std::string link = unfinished("20260101-000002");
  ASSERT_EQ(mkdir(whole.c_str(), 0700), 0);
  WriteText(whole + "/vault.ehd", std::string(data.begin(), data.end()), 0600);
  ASSERT_EQ(mkdir(partial.c_str(), 0700), 0);
  WriteText(partial + "/vault.ehd", std::string(data.begin(), data.begin() + 100), 0600);
  ASSERT_EQ(mkdir(Path("docs").c_str(), 0700), 0);
  WriteText(Path("docs/thesis.odt"), "thesis", 0600);
  ASSERT_EQ(symlink(Path("docs").c_str(), link.c_str()), 0);

  UnlockRequest r = PasswordRequest(path, kPassword);
  const UnlockOutcome outcome = TryUnlockDatabase(r);
  ASSERT_TRUE(outcome.accepted) << outcome.status;
  CryptDBDocument* document = OpenUnlocked(outcome);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Titles(document), std::vector<std::string>{"Mine"});

  const std::string kept = Path("vault-kept-20260101-000000-unproven.ehd");
  const std::string kept_partial = Path("vault-kept-20260101-000001-unproven.ehd");
  EXPECT_EQ(ReadAll(kept), data);
  EXPECT_EQ(ReadAll(kept_partial), std::vector<unsigned char>(data.begin(), data.begin() + 100));
  EXPECT_FALSE(Exists(whole));
  EXPECT_FALSE(Exists(partial));
  EXPECT_TRUE(Exists(link));
  EXPECT_EQ(ReadText(Path("docs/thesis.odt")), "thesis");
  for (const std::string& path : {kept, kept_partial}) {
    bool said = false;
    for (const ModalAnswerHook::Shown& s : hook.Seen()) {
      const std::string message(s.message.utf8_str().data());
      if (message == FinishedKeptCopyText(path)) said = true;
      EXPECT_EQ(message.find("was whole"), std::string::npos) << message;
    }
    EXPECT_TRUE(said) << path << ": "
                      << (hook.Seen().empty() ? std::string("no box")
                                              : std::string(hook.Seen()[0].message.utf8_str()));
    EXPECT_NE(FinishedKeptCopyText(path).find("could not be proved whole"), std::string::npos);
  }
}

}  // namespace
