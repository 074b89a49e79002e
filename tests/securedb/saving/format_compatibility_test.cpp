// A database written by an earlier build reads the same with this one: the
// fixture pair in fixtures/ was written by the build before the storage
// engine kept its journal open between saves, reused its zlib streams and
// cached opened cells. It holds seven records (Alpha club was added and
// deleted again, Mail's password changed in place, one empty notes field)
// sealed with the key below and its MAC.
#include <gtest/gtest.h>
#include <wx/string.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/record.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_btree.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/file_bytes.h"

namespace {

using Record = InfoHog<DBString>;
using RecordKey = InfoHogKey<DBString>;
using Fields = std::vector<std::string>;

// Unpacks a gzip file of the fixtures folder into path.
bool Unpack(const std::string& name, const std::string& path) {
  const std::string from = std::string(TULMORA_SOURCE_DIR) + "/tests/securedb/saving/fixtures/" + name;
  gzFile in = gzopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::string bytes;
  char buf[65536];
  // Reads the fixture in 64 KiB chunks: gzread gives the count read, 0 at the end and a negative
  // number on error, so the loop stops on either and a negative n after it fails the unpack.
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  gzclose(in);
  if (n < 0) return false;
  // The copy is read back and counts only if its size matches what was unpacked, so a short write
  // makes SetUp fail.
  WriteText(path, bytes);
  return ReadAll(path).size() == bytes.size();
}

Fields Expected(const std::string& title) {
  // Field 0 holds the title and field k holds "title field k"; for example, Expected("Mail")[2] is
  // "Mail field 2" until SetUp replaces it with "changed password".
  Fields f(8);
  for (unsigned k = 0; k < 8; ++k) f[k] = k == 0 ? title : title + " field " + std::to_string(k);
  return f;
}

class FormatCompatibilityTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    // Both files are unpacked into the test's temporary folder, so each test works on fresh copies
    // and the gzip fixtures stay unchanged.
    TempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    ASSERT_TRUE(Unpack("before_speed.ehd.gz", data_));
    ASSERT_TRUE(Unpack("before_speed.ehx.gz", index_));
    key_ = v2test::MakeKey(0x31, 7, 0x40);
    expected_["Bank 10"] = Expected("Bank 10");
    expected_["bank 9"] = Expected("bank 9");
    expected_["Mail"] = Expected("Mail");
    expected_["Mail"][2] = "changed password";
    expected_["VPN at work"] = Expected("VPN at work");
    expected_["VPN at work"][7] = "";
    expected_["Zeta shop"] = Expected("Zeta shop");
    expected_["Router"] = Expected("Router");
    expected_["Tax office"] = Expected("Tax office");
  }
  void TearDown() override {
    // The open database is unregistered before it closes. The key is wiped and case-sensitive cell
    // comparison is restored so that no global state reaches the next test.
    if (store_) {
      UnregisterOpenDatabase(store_.get());
      store_->Close();
      store_.reset();
    }
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    TempDirTest::TearDown();
  }

  void Open() {
    UString error;
    // A fatal ASSERT here only returns from Open, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test.
    store_.reset(OpenObjectDatabase(data_.c_str(), index_.c_str(), gxDBASE_READWRITE, error));
    ASSERT_TRUE(store_) << error.c_str();
    // The key and case-ignoring comparison are set after the open and before any record is read or
    // looked up by title.
    SetCurrentDatabaseKey(key_);
    SetCellCompareIgnoreCase(true);
  }

  // The records in index order, their titles and field texts.
  std::vector<std::pair<std::string, Fields>> ReadInIndexOrder() {
    std::vector<std::pair<std::string, Fields>> out;
    gxBtree* tree = store_->Index(0);
    RecordKey key;
    RecordKey compare;
    // FindFirst and FindNext return 1 while a key remains, so the loop visits index 0 in key
    // order.
    for (int ok = tree->FindFirst(key, 1); ok == 1; ok = tree->FindNext(key, compare)) {
      Record r(store_.get(), 8);
      EXPECT_EQ(r.ReadAt(key.ObjectAddress()), 1);
      Fields f(8);
      SecureBuffer text;
      for (unsigned k = 0; k < 8; ++k) {
        GetRecordFieldText(r, k, text);
        // An empty field gives "" without calling chars() on an empty buffer.
        f[k].assign(text.length() != 0 ? text.chars() : "", text.length());
      }
      out.emplace_back(f[0], f);
    }
    return out;
  }

  void ExpectIntactWith(const std::map<std::string, Fields>& expected) {
    UString message;
    EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 0) << message.c_str();
    long checked = 0, mismatches = 0;
    EXPECT_EQ(CheckIndexConsistency(store_.get(), key_, checked, mismatches), 1);
    // CheckIndexConsistency must count exactly one record per expected title.
    EXPECT_EQ(checked, static_cast<long>(expected.size()));
    const auto records = ReadInIndexOrder();
    std::vector<std::string> titles;
    for (const auto& r : records) {
      titles.push_back(r.first);
      auto it = expected.find(r.first);
      // A title not in the map stops the method, since comparing its fields has no meaning.
      ASSERT_NE(it, expected.end()) << r.first;
      EXPECT_EQ(r.second, it->second) << r.first;
    }
    EXPECT_EQ(titles.size(), expected.size());
    // The index order: case ignored, numbers by value.
    std::vector<std::string> want;
    // The master order is filtered by the map, so one list serves both tests: "Added now" appears
    // only after it is written and "Router" only before it is deleted.
    for (const char* t : {"Added now", "bank 9", "Bank 10", "Mail", "Router", "Tax office",
                          "VPN at work", "Zeta shop"}) {
      if (expected.count(t) != 0) want.push_back(t);
    }
    EXPECT_EQ(titles, want);
  }

  std::string data_, index_;
  SecureBuffer key_;
  std::unique_ptr<gxObjectDatabase> store_;
  std::map<std::string, Fields> expected_;
};

TEST_F(FormatCompatibilityTest, ADatabaseOfTheEarlierBuildReadsTheSame) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ExpectIntactWith(expected_);
}

TEST_F(FormatCompatibilityTest, ChangesMadeNowKeepItIntactAcrossACloseAndOpen) {
  ASSERT_NO_FATAL_FAILURE(Open());
  DatabaseMacHook hook;
  hook.key = &key_;
  // With the hook registered, the test expects exactly one MAC rewrite for the one save below.
  ASSERT_EQ(RegisterDatabaseWithMac(store_.get(), data_.c_str(), &hook), 0);
  ASSERT_EQ(BeginDatabaseSave(store_->DataFile()), 0);
  {
    Record r(store_.get(), 8);
    const Fields f = Expected("Added now");
    for (unsigned k = 0; k < 8; ++k) ASSERT_EQ(SetRecordFieldText(r, k, f[k].c_str()), 1);
    ASSERT_EQ(r.Write(), 0);
    Record router(store_.get(), 8);
    // The lower-case "router" finds "Router" because Open turned on case-ignoring comparison.
    ASSERT_EQ(FindRecordByTitle(router, wxString("router")), 1);
    ASSERT_EQ(router.ReadCurrent(), 1);
    ASSERT_EQ(router.Delete(), 1);
  }
  ASSERT_EQ(EndDatabaseSave(store_->DataFile()), 0) << GetSaveErrorText().c_str();
  EXPECT_EQ(hook.rewrites, 1);
  // The store is fully closed and the key wiped, so the reopened database is checked only from
  // what reached the files.
  UnregisterOpenDatabase(store_.get());
  ASSERT_EQ(store_->Close(), 0);
  store_.reset();
  WipeCurrentDatabaseKey();

  ASSERT_NO_FATAL_FAILURE(Open());
  // The reopened database should hold the fixture's records without "Router" and with "Added now".
  std::map<std::string, Fields> expected = expected_;
  expected.erase("Router");
  expected["Added now"] = Expected("Added now");
  ExpectIntactWith(expected);
}

}  // namespace
