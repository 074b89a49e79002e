// The upgrade of v1 databases to v2: backups, the new pair, verification,
// the crash-safe swap, refusals and the clean-up after failures.
#include "securedb/repair/format_upgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/users/credential_check.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/users/db_auth.h"
#include "securedb/format/db_config_header.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/format/key_blob.h"
#include "securedb/users/key_creation.h"
#include "securedb/saving/files/lock_file.h"
#include "storage/io_cause.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/file_utils.h"
#include "storage/le_int.h"
#include "storage/path_helpers.h"
#include "storage/storage_constants.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

using v1db::Member;
using v1db::Record;

std::string Text(const UString& s) { return std::string(s.c_str(), s.length()); }

std::uint32_t Le32(const std::vector<unsigned char>& bytes, std::size_t at) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), bytes.data() + at, 4);
  return v.Get();
}

// The names in a folder.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

// A record with every kind of member: texts with UTF-8, control bytes, an
// embedded NUL and a 0xFF byte, a sealed empty text, an empty cell, a raw
// member and an empty member.
Record MixedRecord() {
  return {Member::Text("Mail"),
          Member::Text("p\xC3\xA4ss \t\x01\xFF" + std::string("x\0y", 3)),
          Member::Text(""),
          Member::EmptyCell(),
          Member::Raw("0123456789"),
          Member::Raw(""),
          Member::Text("Z\xC3\xBC"
                       "rich \xE2\x82\xAC"),
          Member::Text(std::string(300, 'n') + "\nend")};
}

std::vector<Record> StandardRecords() {
  std::vector<Record> records;
  records.push_back(v1db::TextRecord(
      {"Bank", "alice", "s3cret!", "", "pin 1234", "acct 42", "https://bank.example/", "notes"}));
  records.push_back(MixedRecord());
  records.push_back({Member::Text("Solo")});
  records.push_back(v1db::TextRecord({"Item 9", "u9"}));
  records.push_back(v1db::TextRecord({"Item 10", "u10"}));
  Record wide;
  for (int i = 0; i < 40; ++i) wide.push_back(Member::Text("member " + std::to_string(i)));
  wide[0] = Member::Text("Wide");
  records.push_back(wide);
  std::string letters;
  for (int i = 0; i < 200; ++i) letters.push_back(static_cast<char>('!' + (i * 37) % 90));
  records.push_back(v1db::TextRecord({"Letters", letters}));
  return records;
}

class FormatUpgradeTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    data_ = dir_.File("vault.ehd");
    index_ = dir_.File("vault.ehx");
    password_ = v1db::KeyFromText("v1 password: correct horse");
    SetCellCompareIgnoreCase(false);
  }
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  // Writes a v1 database at data_ with records, settings whose 33 cells all
  // hold distinct texts (two of them empty cells, one a sealed empty text)
  // and changed numbers, and, when asked, three users.
  void MakeV1(const std::vector<Record>& records, bool with_users = false) {
    v1db::DatabaseWriter w;
    std::string why;
    ASSERT_TRUE(w.Create(data_, password_, &why)) << why;
    for (int i = 0; i < kConfigCellCount; ++i) {
      if (i == 12 || i == 30) {
        ASSERT_TRUE(w.SetConfigCell(i, "", true));
      } else {
        ASSERT_TRUE(w.SetConfigCell(i, i == 20 ? "" : "cell " + std::to_string(i) + " \xC3\xA9"));
      }
    }
    w.Settings().column_widths[3].Set(321);
    w.Settings().view_row_numbers.Set(1);
    w.Settings().grid_line_colour.Set(1, 2, 3);
    w.Settings().text_delimiter.Set(9);
    ASSERT_TRUE(w.WriteSettings());
    for (const Record& r : records) ASSERT_TRUE(w.AddRecord(r)) << r[0].bytes;
    if (with_users) {
      const v1db::RsaKeyPair& rsa = v1db::TestRsaKey();
      ASSERT_FALSE(rsa.private_pem.empty());
      ASSERT_TRUE(w.AddUser({"alice", 1, 1, rsa.public_pem}));
      ASSERT_TRUE(w.AddUser({"bob", 1, 2, rsa.public_pem}));
      ASSERT_TRUE(w.AddUser({"carol", 2, 1, rsa.public_pem}));
      block_offsets_ = w.UserBlockOffsets();
    }
    ASSERT_TRUE(w.Close());
  }

  std::unique_ptr<gxObjectDatabase> Open(int mode = 0) {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data_.c_str(), index_.c_str(), mode, error));
    EXPECT_NE(db, nullptr) << error.c_str();
    return db;
  }

  int Upgrade(std::string* error_text = nullptr, std::string* backup = nullptr,
              gxObjectDatabase* open_store = nullptr, const SecureBuffer* key = nullptr) {
    UString backup_path("left over");
    UString error("left over");
    const int r = UpgradeToV2(data_.c_str(), key != nullptr ? *key : password_, backup_path, error,
                              open_store);
    if (error_text) *error_text = Text(error);
    if (backup) *backup = Text(backup_path);
    if (r == 0) {
      EXPECT_EQ(Text(error), "");
    }
    return r;
  }

  std::set<std::string> ListingWithoutLock() {
    std::set<std::string> names = Listing(dir_.path());
    names.erase("vault.ehd.lock");
    return names;
  }

  crypto_test::TempDir dir_;
  std::string data_, index_;
  SecureBuffer password_;
  std::vector<std::uint32_t> block_offsets_;
};

// --- The upgrade itself ---------------------------------------------------

class FormatUpgradeNameTest : public FormatUpgradeTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(FormatUpgradeNameTest, UpgradesRecordsSettingsAndUsersKeepingExactBackups) {
  data_ = dir_.File(GetParam());
  index_ = Text(ReplaceExtension(UString(data_.c_str()), ".ehx"));
  std::vector<Record> records = StandardRecords();
  MakeV1(records, true);
  // A deleted record is not carried over.
  {
    std::unique_ptr<gxObjectDatabase> db = Open(2);
    CurrentKeyGuard guard(password_, false);
    InfoHog<DBString> r(db.get(), 1);
    ASSERT_EQ(SetRecordFieldText(r, 0, "Gone"), 1);
    ASSERT_EQ(r.Save(1), 1);
    ASSERT_EQ(r.Delete(), 1);
    ASSERT_EQ(db->Close(), 0);
  }
  const std::vector<unsigned char> old_data = ReadAll(data_);
  const std::vector<unsigned char> old_index = ReadAll(index_);
  std::vector<unsigned char> old_users;
  std::vector<unsigned char> old_config;
  std::vector<std::string> old_cells;
  std::vector<Record> old_records;
  {
    std::unique_ptr<gxObjectDatabase> db = Open();
    old_users = v1db::ReadUsersArea(db->DataFile());
    old_config = v1db::ConfigBytesOutsideCells(db->DataFile());
    old_cells = v1db::ReadConfigCells(db->DataFile(), password_);
    ASSERT_TRUE(v1db::ReadRecords(db->DataFile(), password_, old_records));
    // The writer's users open the v1 database with their RSA key.
    DBAuth auth(db->DataFile());
    const v1db::RsaKeyPair& rsa = v1db::TestRsaKey();
    ASSERT_EQ(auth.OpenWithRsaKey(rsa.private_pem.c_str(), rsa.private_pem.size(), UString("alice"),
                                  nullptr),
              0)
        << auth.ErrorText();
    EXPECT_TRUE(CurrentDatabaseKey() == password_);
    WipeCurrentDatabaseKey();
  }
  ASSERT_EQ(old_records, records);
  ASSERT_EQ(old_cells[0], "cell 0 \xC3\xA9");
  ASSERT_EQ(old_cells[12], "<empty cell>");
  ASSERT_EQ(old_cells[20], "");

  std::string error, backup;
  ASSERT_EQ(Upgrade(&error, &backup), 0) << error;

  // The backups: named with the local time, exactly the v1 files.
  const std::string stem = data_.substr(0, data_.size() - 4);
  ASSERT_EQ(backup.size(), stem.size() + std::strlen(".v1-backup-") + 15 + 4) << backup;
  EXPECT_EQ(backup.substr(0, stem.size() + 11), stem + ".v1-backup-");
  EXPECT_TRUE(std::regex_match(backup.substr(stem.size() + 11), std::regex(R"(\d{8}-\d{6}\.ehd)")))
      << backup;
  const std::string index_backup = backup.substr(0, backup.size() - 4) + ".ehx";
  EXPECT_EQ(ReadAll(backup), old_data);
  EXPECT_EQ(ReadAll(index_backup), old_index);
  EXPECT_EQ(ModeOf(backup), 0600u);
  EXPECT_EQ(ModeOf(index_backup), 0600u);
  // Nothing else is left beside the database.
  const std::string base = data_.substr(dir_.path().size() + 1);
  std::set<std::string> expected = {base, index_.substr(dir_.path().size() + 1),
                                    backup.substr(dir_.path().size() + 1),
                                    index_backup.substr(dir_.path().size() + 1), base + ".lock"};
  EXPECT_EQ(Listing(dir_.path()), expected);

  std::unique_ptr<gxObjectDatabase> db = Open();
  gxDatabase* data = db->DataFile();
  // The v2 header bytes stand in the new file.
  const std::vector<unsigned char> header =
      ReadBytes(data_, StaticFileOffset(*data, kV2HeaderOffset), kV2HeaderSize);
  ASSERT_EQ(header.size(), kV2HeaderSize);
  EXPECT_TRUE(std::equal(kV2Magic, kV2Magic + 8, header.begin()));
  EXPECT_EQ(Le32(header, 8), kV2FormatVersion);
  EXPECT_EQ(Le32(header, 12), 256u);
  EXPECT_EQ(Le32(header, 16), 1u);
  EXPECT_EQ(Le32(header, 20), kV2DefaultIterations);
  // No options record: self-destruct and the in-file log are off.
  EXPECT_TRUE(
      std::all_of(header.begin() + 144, header.end(), [](unsigned char c) { return c == 0; }));
  V2Options options;
  EXPECT_EQ(ReadV2Options(data, options), 0);

  // The same password opens it; MAC and index are intact.
  SecureBuffer key;
  UString message;
  int code = 0;
  ASSERT_EQ(DeriveV2KeysFromCredential(data, password_, key, message, code), 0) << message.c_str();
  ASSERT_TRUE(IsV2KeyBlob(key));
  EXPECT_EQ(CheckDatabaseIntegrity(db.get(), key, message), 0) << message.c_str();
  EXPECT_EQ(db->Index(0)->NumKeys(), static_cast<long>(records.size()));

  // Every record, every settings cell and every other settings byte.
  std::vector<Record> new_records;
  ASSERT_TRUE(v1db::ReadRecords(data, key, new_records));
  EXPECT_EQ(new_records, records);
  EXPECT_EQ(v1db::ReadConfigCells(data, key), old_cells);
  EXPECT_EQ(v1db::ConfigBytesOutsideCells(data), old_config);
  // The v1 key no longer opens anything.
  std::vector<Record> with_old_key;
  ASSERT_TRUE(v1db::ReadRecords(data, password_, with_old_key));
  EXPECT_EQ(with_old_key[0][0], Member::Raw("<cannot open>"));

  // The users keep their blocks; only the version word becomes 2026103.
  std::vector<unsigned char> new_users = v1db::ReadUsersArea(data);
  ASSERT_EQ(block_offsets_.size(), 3u);
  for (std::uint32_t at : block_offsets_) {
    EXPECT_EQ(Le32(old_users, at), 2023103u);
    EXPECT_EQ(Le32(new_users, at), 2026103u);
    std::memcpy(new_users.data() + at, old_users.data() + at, 4);
  }
  EXPECT_EQ(new_users, old_users);
  // ... and an RSA user still opens the database, now to its v2 key.
  for (const char* user : {"alice", "bob"}) {
    DBAuth auth(data);
    const v1db::RsaKeyPair& rsa = v1db::TestRsaKey();
    WipeCurrentDatabaseKey();
    EXPECT_EQ(auth.OpenWithRsaKey(rsa.private_pem.c_str(), rsa.private_pem.size(), UString(user),
                                  nullptr),
              0)
        << user << ": " << auth.ErrorText();
    EXPECT_TRUE(CurrentDatabaseKey() == key) << user;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, FormatUpgradeNameTest, ::testing::Values("vault.ehd", "Vault.EHD"));

TEST_F(FormatUpgradeTest, ClosesTheDocumentsStoreBeforeTheSwap) {
  MakeV1(StandardRecords());
  std::unique_ptr<gxObjectDatabase> doc = Open(2);
  ASSERT_EQ(RegisterOpenDatabase(doc.get(), data_.c_str(), nullptr, nullptr), 0);

  // Another registration of the pair refuses the upgrade.
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "The database " + data_ +
                       " is open for saving in this program, close it before the upgrade");
  EXPECT_EQ(ListingWithoutLock(), (std::set<std::string>{"vault.ehd", "vault.ehx"}));

  // Given as the document's store, it is unregistered, and closed before
  // the swap.
  ASSERT_EQ(Upgrade(&error, nullptr, doc.get()), 0) << error;
  EXPECT_EQ(FindOpenDatabase(data_.c_str()), nullptr);
  EXPECT_EQ(doc->DataFile(), nullptr);
  EXPECT_EQ(LockReferenceCount(data_.c_str()), 0);
  std::unique_ptr<gxObjectDatabase> db = Open();
  EXPECT_TRUE(IsV2Database(db->DataFile()));
}

TEST_F(FormatUpgradeTest, OpensNoFilesAfterward) {
  // Handles of the old pair are closed: the process holds no descriptor of
  // any file in the folder once the upgrade returns.
  MakeV1(StandardRecords());
  ASSERT_EQ(Upgrade(), 0);
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (dirent* e = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    EXPECT_NE(std::string(target).find(dir_.path()), 0u) << target;
  }
  closedir(fds);
}

TEST_F(FormatUpgradeTest, ASmartCardUserOpensTheUpgradedDatabaseWithTheCard) {
  softhsm_test::SoftHsm hsm;
  ASSERT_TRUE(hsm.ok());
  softhsm_test::KeyFiles card_key;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(hsm.dir(), "card", "RSA", 2048, "Card User", card_key));
  CK_SLOT_ID slot = 0;
  const char pin[] = "123456";
  ASSERT_TRUE(hsm.InitToken("Card A", pin, &slot));
  ASSERT_TRUE(hsm.Import("Card A", pin, card_key, "01", "Card key"));
  {
    v1db::DatabaseWriter w;
    ASSERT_TRUE(w.Create(data_, password_));
    ASSERT_TRUE(w.WriteSettings());
    ASSERT_TRUE(w.AddRecord(v1db::TextRecord({"Bank", "alice"})));
    ASSERT_TRUE(w.AddUser({"carol", 2, 1, v1db::PublicPemOf(card_key.key_pem_text)}));
    ASSERT_TRUE(w.Close());
  }
  auto open_with_card = [&](SecureBuffer& opened) {
    std::unique_ptr<gxObjectDatabase> db = Open();
    SmartCardContext card;
    card.SetModulePath(softhsm_test::kSoftHsmModule);
    card.SetCertId("01");
    card.SetPin(pin, std::strlen(pin));
    DBAuth auth(db->DataFile());
    WipeCurrentDatabaseKey();
    const int r = auth.OpenWithSmartCard(card, UString("carol"));
    EXPECT_EQ(r, 0) << auth.ErrorText();
    opened = CurrentDatabaseKey();
    return r;
  };
  SecureBuffer opened;
  ASSERT_EQ(open_with_card(opened), 0);
  EXPECT_TRUE(opened == password_);

  std::string error;
  ASSERT_EQ(Upgrade(&error), 0) << error;
  ASSERT_EQ(open_with_card(opened), 0);
  std::unique_ptr<gxObjectDatabase> db = Open();
  SecureBuffer key;
  UString message;
  int code = 0;
  ASSERT_EQ(DeriveV2KeysFromCredential(db->DataFile(), password_, key, message, code), 0);
  EXPECT_TRUE(opened == key);
  std::vector<Record> read;
  ASSERT_TRUE(v1db::ReadRecords(db->DataFile(), opened, read));
  EXPECT_EQ(read, (std::vector<Record>{v1db::TextRecord({"Bank", "alice"})}));
}

// --- Crashes ---------------------------------------------------------------

// Runs the upgrade in a child process; its exit status, 98 when it did not
// exit normally.
int UpgradeInChild(const std::string& data, const SecureBuffer& key, bool crash_before_rename,
                   SaveStepHook hook = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (crash_before_rename) setenv(kCrashBeforeRenameVariable, "1", 1);
    if (hook != nullptr) SetSaveStepHook(hook);
    UString backup, error;
    _exit(UpgradeToV2(data.c_str(), key, backup, error) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(FormatUpgradeTest, CrashBeforeTheFirstRenameLeavesTheOriginalsAndOpensCleanly) {
  std::vector<Record> records = StandardRecords();
  MakeV1(records, true);
  const std::vector<unsigned char> old_data = ReadAll(data_);
  const std::vector<unsigned char> old_index = ReadAll(index_);

  ASSERT_EQ(UpgradeInChild(data_, password_, true), kCrashBeforeRenameExitCode);
  EXPECT_EQ(ReadAll(data_), old_data);
  EXPECT_EQ(ReadAll(index_), old_index);

  // The next open: nothing to recover, and the v1 database opens as before.
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
  UString text("left over");
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_EQ(Text(text), "");
  {
    std::unique_ptr<gxObjectDatabase> db = Open(2);
    UString message;
    int code = 0;
    EXPECT_EQ(VerifyV1Key(db->DataFile(), password_, message, code), 0) << message.c_str();
    std::vector<Record> read;
    ASSERT_TRUE(v1db::ReadRecords(db->DataFile(), password_, read));
    EXPECT_EQ(read, records);
  }
  EXPECT_EQ(ReadAll(data_), old_data);

  // The leftovers of the crash block another upgrade until removed.
  const std::string new_data = dir_.File("vault.v2-upgrade.ehd");
  EXPECT_TRUE(FileExists(new_data.c_str()));
  EXPECT_TRUE(FileExists(dir_.File("vault.v2-upgrade.ehx").c_str()));
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "A backup or temporary file from another upgrade exists: " + new_data);
  for (const std::string& name : Listing(dir_.path())) {
    if (name.find(".v2-upgrade") != std::string::npos ||
        name.find(".v1-backup-") != std::string::npos) {
      ASSERT_EQ(unlink(dir_.File(name).c_str()), 0);
    }
  }
  EXPECT_EQ(Upgrade(&error), 0) << error;
}

void CrashAfterIndexReplaced(const char* step) {
  if (std::strcmp(step, kStepSwapIndexReplaced) == 0) _exit(77);
}

TEST_F(FormatUpgradeTest, CrashDuringTheSwapIsFinishedAtTheNextOpen) {
  std::vector<Record> records = StandardRecords();
  MakeV1(records);
  ASSERT_EQ(UpgradeInChild(data_, password_, false, CrashAfterIndexReplaced), 77);
  ASSERT_TRUE(HasInterruptedSave(data_.c_str()));

  UString text;
  EXPECT_EQ(RecoverInterruptedSave(data_.c_str(), text), 0);
  EXPECT_EQ(Text(text), "finished an interrupted change (v2-upgrade) of " + data_);
  std::unique_ptr<gxObjectDatabase> db = Open();
  SecureBuffer key;
  UString message;
  int code = 0;
  ASSERT_EQ(DeriveV2KeysFromCredential(db->DataFile(), password_, key, message, code), 0)
      << message.c_str();
  EXPECT_EQ(CheckDatabaseIntegrity(db.get(), key, message), 0) << message.c_str();
  std::vector<Record> read;
  ASSERT_TRUE(v1db::ReadRecords(db->DataFile(), key, read));
  EXPECT_EQ(read, records);
}

// --- Failures ----------------------------------------------------------------

TEST_F(FormatUpgradeTest, TitlesThatClashIgnoringCaseStopTheUpgradeNamingThem) {
  std::vector<Record> records = {
      v1db::TextRecord({"Bank", "one"}), v1db::TextRecord({"Mail", "two"}),
      v1db::TextRecord({"bank", "three"}), v1db::TextRecord({"Other", "four"}),
      v1db::TextRecord({"MAIL", "five"})};
  MakeV1(records);
  const std::vector<unsigned char> old_data = ReadAll(data_);
  const std::vector<unsigned char> old_index = ReadAll(index_);

  std::string error, backup;
  EXPECT_EQ(Upgrade(&error, &backup), -1);
  EXPECT_EQ(error,
            "Error writing a database record, the database may have two entries with the same "
            "name: \"Bank\" and \"bank\", \"Mail\" and \"MAIL\"");
  EXPECT_EQ(backup, "");
  // Nothing swapped, nothing lost, nothing left.
  EXPECT_EQ(ReadAll(data_), old_data);
  EXPECT_EQ(ReadAll(index_), old_index);
  EXPECT_EQ(ListingWithoutLock(), (std::set<std::string>{"vault.ehd", "vault.ehx"}));
}

TEST_F(FormatUpgradeTest, ManyClashesAreCountedBeyondTen) {
  std::vector<Record> records;
  for (int i = 0; i < 12; ++i) {
    records.push_back(v1db::TextRecord({"Title " + std::to_string(i)}));
    records.push_back(v1db::TextRecord({"TITLE " + std::to_string(i)}));
  }
  MakeV1(records);
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error.find("Error writing a database record, the database may have two entries with "
                       "the same name: \"Title 0\" and \"TITLE 0\", \"Title 1\" and \"TITLE 1\", "),
            0u)
      << error;
  EXPECT_NE(error.find("\"Title 9\" and \"TITLE 9\", and 2 more"), std::string::npos) << error;
  EXPECT_EQ(error.find("Title 10"), std::string::npos) << error;
  EXPECT_EQ(ListingWithoutLock(), (std::set<std::string>{"vault.ehd", "vault.ehx"}));
}

TEST_F(FormatUpgradeTest, AFailureAfterTheBackupsRemovesEveryFileItMade) {
  // A member of cell size that is no cell (does not open) fails the copy.
  std::vector<Record> records = StandardRecords();
  records.push_back({Member::Text("Broken"), Member::Raw(std::string(kCellSize, 'x'))});
  MakeV1(records);
  const std::vector<unsigned char> old_data = ReadAll(data_);
  const std::vector<unsigned char> old_index = ReadAll(index_);
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "Cannot decrypt a database string AES_ERROR_BAD_BUFFER_LEN");
  EXPECT_EQ(ReadAll(data_), old_data);
  EXPECT_EQ(ReadAll(index_), old_index);
  EXPECT_EQ(ListingWithoutLock(), (std::set<std::string>{"vault.ehd", "vault.ehx"}));
}

std::string g_remove_at_marker;
void RemoveNewIndexAtMarker(const char* step) {
  if (std::strcmp(step, kStepSwapMarkerWritten) == 0) unlink(g_remove_at_marker.c_str());
}

TEST_F(FormatUpgradeTest, AFailedSwapKeepsTheBackupsAndNamesThem) {
  MakeV1(StandardRecords());
  const std::vector<unsigned char> old_data = ReadAll(data_);
  const std::vector<unsigned char> old_index = ReadAll(index_);
  g_remove_at_marker = dir_.File("vault.v2-upgrade.ehx");
  SaveStepHook previous = SetSaveStepHook(RemoveNewIndexAtMarker);
  std::string error, backup;
  const int r = Upgrade(&error, &backup);
  SetSaveStepHook(previous);
  EXPECT_EQ(r, -1);
  const std::string index_backup = backup.substr(0, backup.size() - 4) + ".ehx";
  EXPECT_EQ(error, "Cannot flush " + g_remove_at_marker + " to disk: " + gxIoCauseText(ENOENT) +
                       ". The original database is in the backup files " + backup +
                       " and " + index_backup);
  EXPECT_EQ(ReadAll(data_), old_data);
  EXPECT_EQ(ReadAll(index_), old_index);
  EXPECT_EQ(ReadAll(backup), old_data);
  EXPECT_EQ(ReadAll(index_backup), old_index);
  EXPECT_FALSE(HasInterruptedSave(data_.c_str()));
}

// --- Verification ------------------------------------------------------------

// The new pair is built by hand (CopyDatabaseContents), then changed behind
// the upgrade's back: the verification must notice every change.
TEST_F(FormatUpgradeTest, VerificationNoticesEveryDifference) {
  MakeV1(StandardRecords());
  const UpgradeFileNames names = MakeUpgradeFileNames(data_.c_str(), "20240101-000000");
  std::unique_ptr<gxObjectDatabase> old_store = Open();
  SecureBuffer key;
  {
    UString error;
    std::unique_ptr<gxObjectDatabase> target(
        OpenObjectDatabase(names.new_data.c_str(), names.new_index.c_str(), 2, error));
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(CopyDatabaseContents(old_store.get(), target.get(), password_, key, error), 0)
        << error.c_str();
    EXPECT_EQ(Text(error), "");
    ASSERT_EQ(target->Close(), 0);
  }
  const std::vector<unsigned char> pristine_data = ReadAll(Text(names.new_data));
  const std::vector<unsigned char> pristine_index = ReadAll(Text(names.new_index));

  // Each change is made with the new key and, unless said, sealed with a new
  // MAC, so that only the comparison with the old pair can tell.
  struct Change {
    const char* what;
    std::function<void(gxObjectDatabase*)> apply;
    bool reseal;
    std::string error;
  };
  const std::string records_differ = "The upgraded records do not match the original records";
  const std::string config_differs = "The upgraded database config does not match the original";
  const std::vector<Change> changes = {
      {"nothing", [](gxObjectDatabase*) {}, true, ""},
      {"a record more",
       [](gxObjectDatabase* db) {
         InfoHog<DBString> r(db, 1);
         ASSERT_EQ(SetRecordFieldText(r, 0, "Extra"), 1);
         ASSERT_EQ(r.Save(1), 1);
       },
       true, records_differ},
      {"a field changed",
       [](gxObjectDatabase* db) {
         InfoHog<DBString> r(db, 1);
         ASSERT_EQ(SetRecordFieldText(r, 0, "Bank"), 1);
         ASSERT_TRUE(r.Find() && r.ReadCurrent());
         DBString cell;
         ASSERT_EQ(cell.SetString("changed"), 1);
         ASSERT_EQ(r.ChangeField(cell.data(), kCellSize, 1), 1);
       },
       true, records_differ},
      {"a label changed",
       [](gxObjectDatabase* db) {
         DBConfigHeader config;
         ASSERT_TRUE(config.Read(db->DataFile()));
         ASSERT_TRUE(config.WriteFieldName(db->DataFile(), 2, "Secret"));
       },
       true, config_differs},
      {"a column width changed",
       [](gxObjectDatabase* db) {
         DBConfigHeader config;
         ASSERT_TRUE(config.Read(db->DataFile()));
         ASSERT_TRUE(config.WriteColumnWidth(db->DataFile(), 3, 322));
       },
       true, config_differs},
      {"a settings byte changed without a new MAC",
       [](gxObjectDatabase* db) {
         DBConfigHeader config;
         ASSERT_TRUE(config.Read(db->DataFile()));
         ASSERT_TRUE(config.WriteColumnWidth(db->DataFile(), 3, 322));
       },
       false,
       "The database integrity check failed: the database MAC does not match. The file may have "
       "been changed or tampered with outside this program."},
  };
  for (const Change& c : changes) {
    ASSERT_TRUE(
        crypto_test::WriteFile(Text(names.new_data), pristine_data.data(), pristine_data.size()));
    ASSERT_TRUE(crypto_test::WriteFile(Text(names.new_index), pristine_index.data(),
                                       pristine_index.size()));
    {
      UString error;
      std::unique_ptr<gxObjectDatabase> db(
          OpenObjectDatabase(names.new_data.c_str(), names.new_index.c_str(), 2, error));
      ASSERT_NE(db, nullptr);
      {
        CurrentKeyGuard guard(key, true);
        c.apply(db.get());
      }
      ASSERT_EQ(db->Flush(), 0);
      if (c.reseal) {
        ASSERT_EQ(WriteDatabaseMAC(db->DataFile(), key, error), 0) << error.c_str();
      }
      ASSERT_EQ(db->Close(), 0);
    }
    UString error("left over");
    EXPECT_EQ(VerifyUpgradedPair(old_store.get(), names, password_, error),
              c.error.empty() ? 0 : -1)
        << c.what;
    EXPECT_EQ(Text(error), c.error) << c.what;
  }
}

// --- Refusals ----------------------------------------------------------------

TEST_F(FormatUpgradeTest, RefusalsCreateNoFile) {
  MakeV1(StandardRecords());
  SecureBuffer blob;
  {
    unsigned char master[32] = {1, 2, 3};
    unsigned char id[16] = {4, 5, 6};
    ASSERT_EQ(BuildKeyBlob(master, id, blob), 1);
  }
  const SecureBuffer wrong = v1db::KeyFromText("not the password");
  const std::string relative_short = ".ehd";

  struct Case {
    const char* what;
    std::string path;
    const SecureBuffer* key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"index extension", index_, &password_, "The database file name must end in .ehd"},
      {"no extension", dir_.File("vault"), &password_, "The database file name must end in .ehd"},
      {"only the extension", relative_short, &password_, "The database file name must end in .ehd"},
      {"v2 key blob", data_, &blob, "The database is already a v2 database"},
      {"wrong key", data_, &wrong, "Error decrypting database hash AES_ERROR_AUTH_FAILED"},
      {"missing pair", dir_.File("none.ehd"), &password_, "Cannot read " + dir_.File("none.ehd")},
  };
  const std::vector<unsigned char> old_data = ReadAll(data_);
  for (const Case& c : cases) {
    const std::set<std::string> before = ListingWithoutLock();
    UString backup("x"), error;
    EXPECT_EQ(UpgradeToV2(c.path.c_str(), *c.key, backup, error), -1) << c.what;
    EXPECT_EQ(Text(error), c.error) << c.what;
    EXPECT_EQ(Text(backup), "") << c.what;
    EXPECT_EQ(ListingWithoutLock(), before) << c.what;
  }
  EXPECT_EQ(ReadAll(data_), old_data);

  // A missing index file is not created either.
  ASSERT_EQ(rename(index_.c_str(), dir_.File("saved.ehx").c_str()), 0);
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "Cannot read " + index_);
  EXPECT_FALSE(FileExists(index_.c_str()));
}

TEST_F(FormatUpgradeTest, AV2DatabaseIsRefused) {
  {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data_.c_str(), index_.c_str(), 2, error));
    ASSERT_NE(db, nullptr);
    SecureBuffer key;
    ASSERT_EQ(CreateV2Header(db->DataFile(), password_, key, error), 0) << error.c_str();
    ASSERT_EQ(db->Close(), 0);
  }
  const std::set<std::string> before = ListingWithoutLock();
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "The database is already a v2 database");
  EXPECT_EQ(ListingWithoutLock(), before);
}

TEST_F(FormatUpgradeTest, ALeftoverNewIndexRefusesNamingTheNewDataFile) {
  MakeV1(StandardRecords());
  const std::string leftover = dir_.File("vault.v2-upgrade.ehx");
  WriteText(leftover, "left");
  const std::set<std::string> before = ListingWithoutLock();
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "A backup or temporary file from another upgrade exists: " +
                       dir_.File("vault.v2-upgrade.ehd"));
  EXPECT_EQ(ListingWithoutLock(), before);
  EXPECT_EQ(ReadText(leftover), "left");
}

TEST_F(FormatUpgradeTest, ADatabaseLockedByAnotherProgramIsRefused) {
  MakeV1(StandardRecords());
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    UString lock_error;
    const char ok = LockDatabaseFile(data_.c_str(), lock_error) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(done[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  std::string error;
  EXPECT_EQ(Upgrade(&error), -1);
  EXPECT_EQ(error, "The database " + data_ + " is open in another program");
  EXPECT_EQ(ListingWithoutLock(), (std::set<std::string>{"vault.ehd", "vault.ehx"}));
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// --- Names, backups, record texts --------------------------------------------

TEST(FormatUpgradeNamesTest, FileNamesPutTheirInfixBeforeTheExtension) {
  UpgradeFileNames n = MakeUpgradeFileNames("/d.x/vault.EHD", "20240131-235959");
  EXPECT_EQ(Text(n.data), "/d.x/vault.EHD");
  EXPECT_EQ(Text(n.index), "/d.x/vault.ehx");
  EXPECT_EQ(Text(n.data_backup), "/d.x/vault.v1-backup-20240131-235959.ehd");
  EXPECT_EQ(Text(n.index_backup), "/d.x/vault.v1-backup-20240131-235959.ehx");
  EXPECT_EQ(Text(n.new_data), "/d.x/vault.v2-upgrade.ehd");
  EXPECT_EQ(Text(n.new_index), "/d.x/vault.v2-upgrade.ehx");

  const time_t before = time(nullptr);
  const std::string stamp = Text(UpgradeTimeStamp());
  const time_t after = time(nullptr);
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}-\d{6})"))) << stamp;
  std::set<std::string> possible;
  for (time_t t = before; t <= after; ++t) {
    struct tm local;
    char text[32];
    localtime_r(&t, &local);
    strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    possible.insert(text);
  }
  EXPECT_EQ(possible.count(stamp), 1u) << stamp;
}

class CopyAndVerifyFileTest : public crypto_test::CryptoTest {
 protected:
  crypto_test::TempDir dir_;
};

TEST_F(CopyAndVerifyFileTest, CopiesEveryByteIntoAnOwnerOnlyFile) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + i / 7);
    const std::string source = dir_.File("src" + std::to_string(size));
    const std::string copy = dir_.File("copy" + std::to_string(size));
    ASSERT_TRUE(crypto_test::WriteFile(source, bytes.data(), bytes.size()));
    chmod(source.c_str(), 0644);
    UString error("left over");
    bool created = false;
    ASSERT_EQ(CopyAndVerifyFile(source.c_str(), copy.c_str(), error, created), 0) << error.c_str();
    EXPECT_TRUE(created);
    EXPECT_EQ(Text(error), "");
    EXPECT_EQ(ReadAll(copy), bytes) << size;
    EXPECT_EQ(ModeOf(copy), 0600u);
  }
  EXPECT_EQ(Listing(dir_.path()).size(), 8u);
}

TEST_F(CopyAndVerifyFileTest, NeverReplacesAnExistingFile) {
  const std::string source = dir_.File("src");
  const std::string copy = dir_.File("copy");
  WriteText(source, "new bytes");
  WriteText(copy, "older backup");
  UString error;
  bool created = true;
  EXPECT_EQ(CopyAndVerifyFile(source.c_str(), copy.c_str(), error, created), -1);
  EXPECT_FALSE(created);
  EXPECT_EQ(Text(error), "Error creating file " + copy);
  EXPECT_EQ(ReadText(copy), "older backup");
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"src", "copy"}));
}

TEST_F(CopyAndVerifyFileTest, ReportsWhatCannotBeReadOrMade) {
  const std::string source = dir_.File("src");
  UString error;
  EXPECT_EQ(CopyAndVerifyFile(dir_.File("none").c_str(), dir_.File("copy").c_str(), error), -1);
  EXPECT_EQ(Text(error), "Cannot read " + dir_.File("none"));
  // A folder, a named pipe, a link are never opened, and said.
  EXPECT_EQ(CopyAndVerifyFile(dir_.path().c_str(), dir_.File("copy").c_str(), error), -1);
  EXPECT_EQ(Text(error), "Cannot read " + dir_.path() + ": it is a folder");
  ASSERT_EQ(mkfifo(dir_.File("pipe").c_str(), 0600), 0);
  EXPECT_EQ(CopyAndVerifyFile(dir_.File("pipe").c_str(), dir_.File("copy").c_str(), error), -1);
  EXPECT_EQ(Text(error), "Cannot read " + dir_.File("pipe") + ": it is a named pipe");
  WriteText(dir_.File("elsewhere"), "another file");
  ASSERT_EQ(symlink(dir_.File("elsewhere").c_str(), dir_.File("link").c_str()), 0);
  EXPECT_EQ(CopyAndVerifyFile(dir_.File("link").c_str(), dir_.File("copy").c_str(), error), -1);
  EXPECT_EQ(Text(error), "Cannot read " + dir_.File("link") + ": it is a symbolic link");
  for (const char* planted : {"pipe", "link", "elsewhere"}) {
    ASSERT_EQ(unlink(dir_.File(planted).c_str()), 0);
  }
  WriteText(source, "bytes");
  EXPECT_EQ(CopyAndVerifyFile(source.c_str(), dir_.File("no/copy").c_str(), error), -1);
  EXPECT_EQ(Text(error), "Error creating file " + dir_.File("no/copy"));
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"src"}));

  // A folder the user may not write to.
  chmod(dir_.path().c_str(), 0755);
  chmod(source.c_str(), 0644);
  const std::string copy = dir_.File("copy");
  const int status = RunAsNobody([&] {
    UString e;
    if (CopyAndVerifyFile(source.c_str(), copy.c_str(), e) != -1) return 1;
    return Text(e) == "Error creating file " + copy ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(FileExists(copy.c_str()));
}

// What is planted at the backup's name in a folder everyone may write; the
// unprivileged user's copy never goes there, never follows or replaces it,
// and leaves no file of its own behind.
struct PlantedBackupRow {
  const char* name;
  void (*plant)(const std::string& copy, const std::string& target);
};


const PlantedBackupRow kPlantedBackupRows[] = {
    {"Link", PlantLink},
    {"DanglingLink", PlantDanglingLink},
    {"NamedPipe", PlantFifo},
    {"Folder", PlantFolder},
    {"AnotherUsersFile", PlantOthersFile},
};


class PlantedBackupTest : public CopyAndVerifyFileTest,
                          public ::testing::WithParamInterface<PlantedBackupRow> {};

TEST_P(PlantedBackupTest, TheCopyLeavesThePlantedEntryAlone) {
  const PlantedBackupRow& row = GetParam();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string source = dir_.File("vault.ehd");
  const std::string copy = dir_.File("vault.backup.ehd");
  const std::string target = dir_.File("elsewhere");
  WriteText(source, "the database's bytes", 0644);
  ASSERT_EQ(chmod(source.c_str(), 0644), 0);
  row.plant(copy, target);
  const std::set<std::string> names_before = Listing(dir_.path());
  const std::string copy_before = EntryAt(copy);
  const std::string target_before = EntryAt(target);
  const int status = RunAsNobody([&] {
    UString e;
    bool created = true;
    if (CopyAndVerifyFile(source.c_str(), copy.c_str(), e, created) != -1) return 1;
    if (created) return 2;
    return Text(e) == "Error creating file " + copy ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(EntryAt(copy), copy_before);
  EXPECT_EQ(EntryAt(target), target_before);
  // No temporary file of the copy is left.
  EXPECT_EQ(Listing(dir_.path()), names_before);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedBackupTest, ::testing::ValuesIn(kPlantedBackupRows),
                         [](const ::testing::TestParamInfo<PlantedBackupRow>& info) {
                           return std::string(info.param.name);
                         });

// What is planted at a name of the upgrade's new pair in a folder everyone
// may write, met by the unprivileged user's upgrade: the upgrade stops
// before it writes anything, says what is there, and leaves the entry, the
// file it leads to and the database as they were.
using PlantedNewPairRow = PlantKind;

class PlantedNewPairTest
    : public FormatUpgradeTest,
      public ::testing::WithParamInterface<std::tuple<bool, PlantedNewPairRow>> {};

TEST_P(PlantedNewPairTest, TheUpgradeStopsAndLeavesItAlone) {
  const bool at_index = std::get<0>(GetParam());
  const PlantedNewPairRow& row = std::get<1>(GetParam());
  MakeV1(StandardRecords());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  for (const std::string& file : {data_, index_}) {
    ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0) << file;
  }
  const std::string home = dir_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(lchown(home.c_str(), kPlantedUser, kPlantedUser), 0);
  const std::string target = home + "/thesis";
  const std::string planted =
      (at_index ? ReplacementIndexPath(data_.c_str(), kUpgradeChangeName)
                : ReplacementDataPath(data_.c_str(), kUpgradeChangeName))
          .c_str();
  row.plant(planted, target);
  const std::string planted_before = EntryAt(planted);
  const std::string target_before = TargetAt(target);
  const std::vector<unsigned char> data_before = ReadAll(data_);
  const std::vector<unsigned char> index_before = ReadAll(index_);
  std::set<std::string> names_before = Listing(dir_.path());
  names_before.insert("vault.ehd.lock");  // the database's own lock file

  const std::string data = data_;
  const SecureBuffer& key = password_;
  const std::string told = "Cannot create " + planted + ": it " + row.words;
  EXPECT_EQ(RunAsNobody([&] {
              UString backup;
              UString e;
              const int rc = UpgradeToV2(data.c_str(), key, backup, e);
              if (Text(e) != told) {
                std::fprintf(stderr, "told: %s\n", e.c_str());
                return 1;
              }
              return rc == -1 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(TargetAt(target), target_before);
  EXPECT_EQ(EntryAt(planted), planted_before);
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_EQ(ReadAll(index_), index_before);
  EXPECT_EQ(Listing(dir_.path()), names_before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlantedNewPairTest,
    ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kPlantKinds)),
    [](const ::testing::TestParamInfo<std::tuple<bool, PlantedNewPairRow>>& info) {
      return std::string(std::get<0>(info.param) ? "NewIndex_" : "NewData_") +
             std::get<1>(info.param).name;
    });

class RecordTextTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    unsigned char master[32] = {9, 8, 7};
    unsigned char id[16] = {1};
    ASSERT_EQ(BuildKeyBlob(master, id, key_), 1);
    other_ = v1db::KeyFromText("a v1 key of some length");
  }

  // A record body: field count, then each member's length and bytes.
  std::vector<unsigned char> Body(const std::vector<std::vector<unsigned char>>& members) {
    std::vector<unsigned char> body;
    auto put = [&](std::uint32_t v) {
      LEUInt32 le(v);
      body.insert(body.end(), le.Bytes(), le.Bytes() + 4);
    };
    put(static_cast<std::uint32_t>(members.size()));
    for (const auto& m : members) {
      put(static_cast<std::uint32_t>(m.size()));
      body.insert(body.end(), m.begin(), m.end());
    }
    return body;
  }
  std::vector<unsigned char> Cell(const std::string& text, const SecureBuffer& key) {
    DBString cell;
    int error = 0;
    EXPECT_EQ(cell.Encrypt(key, error, text.c_str(), static_cast<std::uint32_t>(text.size())), 1);
    return std::vector<unsigned char>(cell.data(), cell.data() + kCellSize);
  }
  std::string TextOf(const std::vector<unsigned char>& body, const SecureBuffer& key, int* r) {
    SecureBuffer text;
    *r = MakeRecordText(body.data(), static_cast<std::uint32_t>(body.size()), key, text);
    return std::string(text.length() ? text.chars() : "", text.length());
  }

  SecureBuffer key_, other_;
};

TEST_F(RecordTextTest, NamesEveryMemberByKind) {
  DBString empty;
  std::vector<unsigned char> body =
      Body({Cell("abc", key_),
            Cell("", key_),
            std::vector<unsigned char>(empty.data(), empty.data() + kCellSize),
            std::vector<unsigned char>(10, 7),
            {},
            Cell("Z\xC3\xBCrich|1:", key_)});
  int r = -2;
  EXPECT_EQ(TextOf(body, key_, &r),
            "6|0:s3:abc|1:null|2:null|3:raw10|4:raw0|5:s10:Z\xC3\xBCrich|1:");
  EXPECT_EQ(r, 0);
  // The same texts sealed with a v1 key give the same record text.
  std::vector<unsigned char> v1 =
      Body({Cell("abc", other_),
            Cell("", other_),
            std::vector<unsigned char>(empty.data(), empty.data() + kCellSize),
            std::vector<unsigned char>(10, 9),
            {},
            Cell("Z\xC3\xBCrich|1:", other_)});
  EXPECT_EQ(TextOf(v1, other_, &r), TextOf(body, key_, &r));
}

TEST_F(RecordTextTest, StopsTheWalkOnCellsThatDoNotOpenOrMembersThatDoNotAddUp) {
  std::vector<unsigned char> body = Body({Cell("abc", key_), Cell("def", key_)});
  int r = 0;
  EXPECT_EQ(TextOf(body, other_, &r), "");
  EXPECT_EQ(r, -1);
  std::vector<unsigned char> longer = body;
  longer.push_back(0);
  EXPECT_EQ(TextOf(longer, key_, &r), "");
  EXPECT_EQ(r, -1);
  std::vector<unsigned char> shorter(body.begin(), body.end() - 1);
  EXPECT_EQ(TextOf(shorter, key_, &r), "");
  EXPECT_EQ(r, -1);

  RecordTextList list(key_);
  EXPECT_EQ(RecordToText(&list, 0, 0, body.data(), static_cast<std::uint32_t>(body.size())), 0);
  EXPECT_EQ(RecordToText(&list, 0, 0, longer.data(), static_cast<std::uint32_t>(longer.size())),
            -1);
  ASSERT_EQ(list.texts.size(), 1u);
  EXPECT_EQ(std::string(list.texts[0].chars(), list.texts[0].length()), "2|0:s3:abc|1:s3:def");
}

// A program stopped right after a save was committed leaves a journal of
// the v1 pair (here a page that holds the place of the v2 header). The
// upgrade finishes that save first: replayed after the swap, the journal
// would write v1 pages over the upgraded files.
TEST_F(FormatUpgradeTest, AnInterruptedSaveIsFinishedBeforeTheUpgrade) {
  MakeV1(StandardRecords());
  const std::string data = data_;
  const std::string index = index_;
  const int status = RunInChild([&data, &index] {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    if (!db) return 10;
    if (RegisterOpenDatabase(db.get(), data.c_str(), nullptr, nullptr) != 0) return 11;
    SetSaveStepHook([](const char* step) {
      if (std::strcmp(step, kStepSaveCommitted) == 0) _exit(0);
    });
    gxDatabase* f = db->DataFile();
    if (BeginDatabaseSave(f) != 0) return 12;
    unsigned char page[4096];
    const std::int64_t at = f->StaticAreaStart() + kV2HeaderOffset;
    if (f->Read(page, sizeof page, at) != 0) return 13;
    if (f->Write(page, sizeof page, at) != 0) return 14;  // the same bytes again
    EndDatabaseSave(f);
    return 15;  // the hook ends the process before this
  });
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(IsJournalFile((data_ + ".jnl").c_str()));

  std::string error;
  ASSERT_EQ(Upgrade(&error), 0) << error;
  EXPECT_FALSE(IsJournalFile((data_ + ".jnl").c_str()));
  {
    DatabaseOpenLock open;
    EXPECT_EQ(open.Prepare(data_.c_str()), 0) << open.RecoveryText().c_str();
  }
  std::unique_ptr<gxObjectDatabase> db = Open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(IsV2Database(db->DataFile()));
  SecureBuffer key;
  UString message;
  int code = 0;
  EXPECT_EQ(DeriveV2KeysFromCredential(db->DataFile(), password_, key, message, code), 0)
      << message.c_str();
}

}  // namespace
