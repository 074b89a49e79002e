// Switching the in-file access log and changing the self-destruct settings
// of a real v2 database registered for crash-safe saves: the control block
// and the MAC-protected options agree, the MAC still checks, self-destruct
// off keeps both limits and resets the failed-open count, and turning the
// ring on again keeps a good ring and replaces a damaged one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/security/database_security.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/access_log.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/in_file_log_ring.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "tests/app/security/app_window_test.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Fixture with one real v2 database, kept open for the whole test and registered for crash-safe
// saves. The key check value is stored first, so the services that prove the key before writing
// accept key_.
class DatabaseSecurityTest : public WithCrypto<TempDirTest> {
 protected:
  // StoreKeyCheck opens and closes the files by itself, so it runs before store_ takes hold of
  // them. Any failed ASSERT here leaves store_ null, and TearDown allows for that.
  void SetUp() override {
    TempDirTest::SetUp();
    key_ = doctest::MakeKey(21);
    path_ = Path("vault.ehd");
    doctest::CreateDatabase(path_, key_, {doctest::SampleRecord("alpha")});
    apptest::StoreKeyCheck(path_, key_);
    UString error;
    store_.reset(OpenObjectDatabase(path_.c_str(), Path("vault.ehx").c_str(), 2, error));
    ASSERT_TRUE(store_) << error.c_str();
    // Registered with both optional arguments null. TearDown undoes this in reverse order: it
    // unregisters first and closes after.
    ASSERT_EQ(RegisterOpenDatabase(store_.get(), path_.c_str(), nullptr, nullptr, &error), 0)
        << error.c_str();
  }
  void TearDown() override {
    // store_ is null when SetUp stopped at a failed ASSERT, so there is nothing to unregister or
    // close.
    if (store_) {
      UnregisterOpenDatabase(store_.get());
      store_->Close();
    }
    TempDirTest::TearDown();
  }

  gxDatabase* Data() { return store_->DataFile(); }
  // Proves that the database MAC still checks with key_ after a setting was rewritten. On failure
  // it prints the checker's message.
  void ExpectMacGood() {
    UString message;
    EXPECT_EQ(CheckDatabaseIntegrity(store_.get(), key_, message), 0) << message.c_str();
  }

  SecureBuffer key_;
  std::string path_;
  std::unique_ptr<gxObjectDatabase> store_;
};

TEST_F(DatabaseSecurityTest, SelfDestructOnThenOffKeepsTheLimitsAndResetsTheCount) {
  UString error;
  // A limit of 3 turns self-destruct on. Later a limit of 0 turns it off. Each change must reach
  // both the control block and the MAC-protected options.
  ASSERT_EQ(ApplySelfDestructSetting(Data(), key_, 3, error), 0) << error.c_str();
  ControlBlock block;
  ASSERT_TRUE(ReadControlBlock(Data(), block));
  EXPECT_TRUE(block.SelfDestructOn());
  EXPECT_EQ(block.limit, 3u);
  EXPECT_EQ(block.failed, 0u);
  V2Options options;
  ASSERT_EQ(ReadV2Options(Data(), options), 1);
  EXPECT_NE(options.flags & kV2OptionSelfDestruct, 0u);
  EXPECT_EQ(options.self_destruct_limit, 3u);
  ExpectMacGood();
  EXPECT_EQ(SelfDestructDetail(3), "self-destruct on, 3 attempts");

  // Two failed opens were counted; switching off resets the count and keeps
  // both limits.
  block.failed = 2;
  // The two failed opens are faked by writing the control block directly, so that switching off
  // has a nonzero count to reset.
  ASSERT_EQ(WriteControlBlock(Data(), block, error), 0) << error.c_str();
  ASSERT_EQ(ApplySelfDestructSetting(Data(), key_, 0, error), 0) << error.c_str();
  ASSERT_TRUE(ReadControlBlock(Data(), block));
  EXPECT_FALSE(block.SelfDestructOn());
  EXPECT_EQ(block.limit, 3u);
  EXPECT_EQ(block.failed, 0u);
  ASSERT_EQ(ReadV2Options(Data(), options), 1);
  EXPECT_EQ(options.flags & kV2OptionSelfDestruct, 0u);
  EXPECT_EQ(options.self_destruct_limit, 3u);
  ExpectMacGood();
  EXPECT_EQ(SelfDestructDetail(0), "self-destruct off");
}

// MakeKey(99) is not the key of this database, which was made with MakeKey(21). The setter must
// fail and give an error text, and the flag stays clear.
TEST_F(DatabaseSecurityTest, SelfDestructWithAnotherDatabasesKeyChangesNothing) {
  const SecureBuffer other = doctest::MakeKey(99);
  UString error;
  EXPECT_NE(ApplySelfDestructSetting(Data(), other, 4, error), 0);
  EXPECT_GT(error.length(), 0u);
  V2Options options;
  // The return value is not checked. The flag is expected to be clear whether or not the options
  // could be read.
  ReadV2Options(Data(), options);
  EXPECT_EQ(options.flags & kV2OptionSelfDestruct, 0u);
  // A good MAC under key_ shows that nothing was sealed with the wrong key.
  ExpectMacGood();
}

TEST_F(DatabaseSecurityTest, InFileLogOnKeepsAGoodRingAndReplacesADamagedOne) {
  EXPECT_FALSE(InFileAccessLogOn(Data()));
  EXPECT_EQ(InFileAccessLogQuestion(false),
            "The in-file access log is off for this database. It keeps the last 160 opens and "
            "changes, encrypted, in the database file.\n\nTurn it on?");
  EXPECT_EQ(InFileAccessLogQuestion(true),
            "The in-file access log is on for this database. It keeps the last 160 opens and "
            "changes, encrypted, in the database file.\n\nTurn it off?");

  UString error;
  ASSERT_EQ(SetInFileAccessLog(Data(), key_, true, error), 0) << error.c_str();
  EXPECT_TRUE(InFileAccessLogOn(Data()));
  InFileLogEvent event;
  // A single open event with result 1 is appended while the ring is on. After off and on again,
  // reading the ring must still report its sequence.
  event.event_code = static_cast<std::uint32_t>(AccessEventId("open"));
  event.result = 1;
  ASSERT_EQ(AppendInFileLogEntry(Data(), key_, event, UString(), error), 0) << error.c_str();

  ASSERT_EQ(SetInFileAccessLog(Data(), key_, false, error), 0) << error.c_str();
  EXPECT_FALSE(InFileAccessLogOn(Data()));
  ExpectMacGood();

  // On again: the ring with its entry stays.
  ASSERT_EQ(SetInFileAccessLog(Data(), key_, true, error), 0) << error.c_str();
  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  ASSERT_EQ(ReadInFileLog(Data(), key_, entries, last, error), 0) << error.c_str();
  // last is the sequence of the newest entry. The one appended event is 1, so the old ring
  // survived being switched off and on.
  EXPECT_EQ(last, 1u);

  // A damaged ring is replaced by an empty one when the log is turned on.
  ASSERT_EQ(SetInFileAccessLog(Data(), key_, false, error), 0) << error.c_str();
  const unsigned char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes written 100 bytes into the ring area damage the ring. The next line confirms that
  // reading it now fails.
  ASSERT_EQ(Data()->Write(junk, sizeof junk, Data()->StaticAreaStart() + kLogRingOffset + 100), 0);
  ASSERT_NE(ReadInFileLog(Data(), key_, entries, last, error), 0);
  ASSERT_EQ(SetInFileAccessLog(Data(), key_, true, error), 0) << error.c_str();
  ASSERT_EQ(ReadInFileLog(Data(), key_, entries, last, error), 0) << error.c_str();
  // The replacement ring is empty and has written nothing, so last is 0.
  EXPECT_EQ(last, 0u);
  EXPECT_TRUE(InFileAccessLogOn(Data()));
  ExpectMacGood();
}

}  // namespace
