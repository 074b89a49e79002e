// Self-destruct on a real v2 store with records: the texts of every failed
// open, the destruction of both files byte by byte, the refusals before a
// credential is tried (as the unprivileged "nobody", since root ignores file
// modes), restoring the settings after a successful open, and overwriting a
// file region.
#include "securedb/logs/self_destruct.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "securedb/logs/control_block.h"
#include "securedb/logs/data_file_at_name.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/users/credential_check.h"
#include "securedb/users/key_creation.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "tests/securedb/undo_test_store.h"
#include "tests/support/file_bytes.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using undotest::Awkward;
using undotest::Text;

constexpr std::int64_t S = 86;  // static area start of revision 'E'
constexpr std::int64_t kBlockAt = S + kControlBlockOffset;
const std::string kReason = "The password did not open the database";

std::string Destroyed(const std::string& path) {
  return path +
         " was destroyed after too many failed opens. It cannot be recovered except from your "
         "own backups.";
}

std::string NotWritable(const std::string& path) {
  return path +
         " has self-destruct on and cannot be written (read-only file or media). No credential "
         "was tried, so the failed open counter cannot be bypassed. Copy the database to writable "
         "storage.";
}

std::string Attempts(int used, int limit) {
  return std::to_string(used) + " of " + std::to_string(limit) +
         " attempts used, the records will be destroyed after " + std::to_string(limit);
}

Bytes LE32Bytes(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

ControlBlock BlockIn(const Bytes& file) {
  ControlBlock v;
  if (file.size() >= static_cast<std::size_t>(kBlockAt + 64)) {
    ControlBlock::Parse(file.data() + kBlockAt, v);
  }
  return v;
}

ControlBlock BlockOf(const std::string& path) {
  ControlBlock v;
  ReadControlBlockByPath(path.c_str(), v);
  return v;
}

// [from, to) of after equals before.
void ExpectKept(const Bytes& before, const Bytes& after, std::int64_t from, std::int64_t to,
                const char* what) {
  for (std::int64_t i = from; i < to; ++i) {
    if (before[i] != after[i]) {
      ADD_FAILURE() << what << ": byte " << i << " changed";
      return;
    }
  }
}

// [from, to) of after holds new random bytes: about one byte in 256 may
// match the old byte or be zero by chance, no more.
void ExpectRandomised(const Bytes& before, const Bytes& after, std::int64_t from, std::int64_t to,
                      const char* what) {
  ASSERT_LT(from, to) << what;
  std::int64_t same = 0, zero = 0;
  for (std::int64_t i = from; i < to; ++i) {
    if (before[i] == after[i]) ++same;
    if (after[i] == 0) ++zero;
  }
  const std::int64_t bound = (to - from) / 64 + 6;
  EXPECT_LE(same, bound) << what << ": " << same << " of " << (to - from) << " bytes unchanged";
  EXPECT_LE(zero, bound) << what << ": " << zero << " of " << (to - from) << " bytes zero";
}

class SelfDestructTest : public undotest::UndoStoreTest {
 protected:
  // Turns the store into a self-destruct database as the program leaves one:
  // a static area filled with random bytes around the v2 header, a few
  // records, the options record saying on with the limit (sealed by the
  // MAC), the control block on with the limit. Then closes it, as before an
  // unlock.
  void MakeSelfDestructDatabase(std::uint32_t limit) {
    {
      ASSERT_EQ(BeginDatabaseSave(Data()), 0);
      SaveScope save(Data());
      Bytes fill(kStaticAreaSize);
      ASSERT_EQ(RandomBytes(fill.data(), static_cast<int>(fill.size())),
                static_cast<int>(fill.size()));
      ASSERT_EQ(Data()->Write(fill.data(), kV2HeaderOffset, S), 0);
      ASSERT_EQ(Data()->Write(fill.data() + kControlBlockOffset,
                              kStaticAreaSize - kControlBlockOffset, S + kControlBlockOffset),
                0);
      ASSERT_EQ(Data()->Flush(), 0);
      ASSERT_EQ(save.End(), 0);
    }
    Add(Awkward("alpha", 1));
    Add(Awkward("beta", 2));
    Add(Awkward("gamma", 3));
    V2Options options;
    options.flags = kV2OptionSelfDestruct;
    options.self_destruct_limit = limit;
    UString message;
    ASSERT_EQ(WriteV2Options(Data(), options, key_, message), 0) << Text(message);
    ControlBlock block;
    block.flags = ControlBlock::kFlagSelfDestruct;
    block.limit = limit;
    ASSERT_EQ(WriteControlBlock(Data(), block, message), 0) << Text(message);
    CloseStore();
  }

  void CloseStore() {
    if (!db_) return;
    UnregisterOpenDatabase(db_.get());
    db_.reset();
  }

  // A wrong password tried as the unlock tries it: refused by the key check
  // value as a credential failure.
  void TryWrongPassword() {
    gxDatabase f;
    ASSERT_EQ(f.Open(data_.c_str(), 0), 0);
    SecureBuffer password;
    password.Load("not the password", 16);
    SecureBuffer blob;
    UString message;
    int code = -1;
    ASSERT_EQ(DeriveV2KeysFromCredential(&f, password, blob, message, code), -1);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(Text(message), "The password or key is not correct for this database");
  }

  struct Count {
    int result;
    std::string text;
    int one_left;
    int destroyed;
  };
  Count CountFailure(const std::string& path) {
    UString text("left over");
    Count c{-2, "", -1, -1};
    c.result = CountFailedOpen(path.c_str(), kReason.c_str(), text, c.one_left, c.destroyed);
    c.text = Text(text);
    return c;
  }

  std::pair<int, std::string> Check(const std::string& path) {
    UString text("left over");
    const int r = CheckSelfDestructBeforeOpen(path.c_str(), text);
    return {r, Text(text)};
  }

  void SetBlock(const std::string& path, std::uint32_t failed, std::uint32_t limit) {
    WriteBytes(path, kBlockAt + 8, LE32Bytes(failed));
    WriteBytes(path, kBlockAt + 12, LE32Bytes(limit));
  }

  // The sealed options record, written with the key as the settings
  // command writes it.
  void SetSealedOptions(std::uint32_t flags, std::uint32_t limit) {
    gxDatabase f;
    ASSERT_EQ(f.Open(data_.c_str(), 1), 0);
    V2Options options;
    options.flags = flags;
    options.self_destruct_limit = limit;
    UString message;
    ASSERT_EQ(WriteV2Options(&f, options, key_, message), 0) << Text(message);
  }
  void SetSealedLimit(std::uint32_t limit) { SetSealedOptions(kV2OptionSelfDestruct, limit); }

  void SavePristine() {
    std::filesystem::copy_file(data_, data_ + ".pristine");
    std::filesystem::copy_file(index_, index_ + ".pristine");
  }
  void RestorePristine() {
    const auto over = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(data_ + ".pristine", data_, over);
    std::filesystem::copy_file(index_ + ".pristine", index_, over);
  }
};

TEST(SelfDestructTextTest, AttemptsText) {
  EXPECT_EQ(Text(SelfDestructAttemptsText(1, 3)),
            "1 of 3 attempts used, the records will be destroyed after 3");
  EXPECT_EQ(Text(SelfDestructAttemptsText(0, 99)),
            "0 of 99 attempts used, the records will be destroyed after 99");
  EXPECT_EQ(Text(SelfDestructAttemptsText(4294967295u, 5)),
            "4294967295 of 5 attempts used, the records will be destroyed after 5");
}

TEST_F(SelfDestructTest, LimitThreeWarnsThenDestroysBothFiles) {
  MakeSelfDestructDatabase(3);
  const std::string p = data_;
  EXPECT_EQ(Check(p), std::make_pair(0, std::string()));

  TryWrongPassword();
  Count c = CountFailure(p);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.text, kReason + ". " + Attempts(1, 3));
  EXPECT_EQ(c.one_left, 0);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_EQ(BlockOf(p).failed, 1u);
  EXPECT_EQ(Check(p), std::make_pair(0, p + ": " + Attempts(1, 3)));

  TryWrongPassword();
  c = CountFailure(p);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.text, kReason + ". " + Attempts(2, 3) +
                        ". ONE ATTEMPT LEFT: the next failed open of " + p +
                        " destroys every record. Stop now if you are not sure of the credential.");
  EXPECT_EQ(c.one_left, 1);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_EQ(Check(p), std::make_pair(0, p + ": " + Attempts(2, 3)));

  const Bytes data_before = ReadAll(data_);
  const Bytes index_before = ReadAll(index_);
  ASSERT_GT(data_before.size(), static_cast<std::size_t>(S + kStaticAreaSize));
  ASSERT_GT(index_before.size(), static_cast<std::size_t>(S));
  const std::int64_t t0 = std::time(nullptr);

  TryWrongPassword();
  c = CountFailure(p);
  const std::int64_t t1 = std::time(nullptr);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.text, kReason + ". " + Attempts(3, 3) + ". " + p +
                        " was destroyed after 3 failed opens. It cannot be recovered except "
                        "from your own backups.");
  EXPECT_EQ(c.one_left, 0);
  EXPECT_EQ(c.destroyed, 1);

  // The data file keeps its block file headers, the v2 magic and the
  // control block; everything else is random.
  const Bytes data_after = ReadAll(data_);
  ASSERT_EQ(data_after.size(), data_before.size());
  const std::int64_t end = static_cast<std::int64_t>(data_after.size());
  ExpectKept(data_before, data_after, 0, S, "file headers");
  ExpectRandomised(data_before, data_after, S, S + kV2HeaderOffset, "settings area");
  ExpectKept(data_before, data_after, S + kV2HeaderOffset, S + kV2HeaderOffset + 8, "v2 magic");
  ExpectRandomised(data_before, data_after, S + kV2HeaderOffset + 8, kBlockAt, "v2 header");
  ExpectRandomised(data_before, data_after, kBlockAt + 64, end, "log ring, users, records");
  const ControlBlock block = BlockIn(data_after);
  EXPECT_EQ(std::memcmp(data_after.data() + kBlockAt, "TLMRCTL1", 8), 0);
  EXPECT_EQ(block.destroyed, 1u);
  EXPECT_GE(block.destroyed_time, t0);
  EXPECT_LE(block.destroyed_time, t1);
  // The third attempt was counted by the check before its credential was
  // tried.
  EXPECT_EQ(block.failed, 3u);
  EXPECT_EQ(block.limit, 3u);
  EXPECT_TRUE(block.SelfDestructOn());
  for (std::int64_t i = kBlockAt + 32; i < kBlockAt + 64; ++i) EXPECT_EQ(data_after[i], 0);

  // The index keeps its first S bytes only.
  const Bytes index_after = ReadAll(index_);
  ASSERT_EQ(index_after.size(), index_before.size());
  ExpectKept(index_before, index_after, 0, S, "index file headers");
  ExpectRandomised(index_before, index_after, S, static_cast<std::int64_t>(index_after.size()),
                   "index");

  // Every later open is refused before a credential is tried; a further
  // failure counts nothing and changes nothing.
  EXPECT_EQ(Check(p), std::make_pair(6, Destroyed(p)));
  c = CountFailure(p);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.text, "");
  EXPECT_EQ(c.one_left, 0);
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_EQ(ReadAll(data_), data_after);

  // Still a v2 data file, but not even the right key opens it now.
  gxDatabase f;
  ASSERT_EQ(f.Open(data_.c_str(), 0), 0);
  EXPECT_TRUE(IsV2Database(&f));
  SecureBuffer blob;
  UString message;
  int code = 0;
  EXPECT_EQ(DeriveV2KeysFromCredential(&f, key_, blob, message, code), -1);
}

// The control block is not sealed; the options record is. The count
// follows the sealed limit, whatever limit the block holds.
TEST_F(SelfDestructTest, FailuresUntilDestroyedFollowTheSealedLimit) {
  MakeSelfDestructDatabase(3);
  SavePristine();
  const struct {
    const char* name;
    std::uint32_t sealed_limit;
    std::uint32_t block_limit;
    std::uint32_t stored_failed;
    int failures;  // the one that destroys
    std::uint32_t shown_limit;
  } cases[] = {
      {"limit 1", 1, 1, 0, 1, 1},
      {"a block limit of 1 is not obeyed", 3, 1, 0, 3, 3},
      {"a block limit of 99 is not obeyed", 3, 99, 0, 3, 3},
      {"sealed limit 0 reads as 5", 0, 5, 0, 5, 5},
      {"sealed limit 100 reads as 5", 100, 5, 0, 5, 5},
      {"limit 99 with 97 counted", 99, 99, 97, 2, 99},
      {"a count of 2^32-1 does not wrap to 0", 3, 3, 0xFFFFFFFFu, 1, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RestorePristine();
    SetSealedLimit(k.sealed_limit);
    SetBlock(data_, k.stored_failed, k.block_limit);
    for (int i = 1; i <= k.failures; ++i) {
      const Count c = CountFailure(data_);
      EXPECT_EQ(c.result, 0) << c.text;
      if (i < k.failures) {
        EXPECT_EQ(c.destroyed, 0) << "failure " << i;
        EXPECT_EQ(c.one_left, i + 1 == k.failures ? 1 : 0) << "failure " << i;
        EXPECT_EQ(BlockOf(data_).failed, k.stored_failed + static_cast<std::uint32_t>(i));
      } else {
        EXPECT_EQ(c.destroyed, 1) << "failure " << i;
        EXPECT_NE(c.text.find(" was destroyed after " + std::to_string(k.shown_limit) +
                              " failed opens. "),
                  std::string::npos)
            << c.text;
      }
    }
    EXPECT_EQ(Check(data_).first, 6);
  }
}

// A block that says on in a database whose sealed options say off (or that
// has none): planted, it would make the first mistyped password destroy
// the records. Nothing is counted or destroyed, the unlock dialog says
// nothing of self-destruct, and the next successful open switches it off.
TEST_F(SelfDestructTest, ABlockTheSealedOptionsDoNotArmCountsAndDestroysNothing) {
  MakeSelfDestructDatabase(3);
  SavePristine();
  const struct {
    const char* name;
    std::uint32_t sealed_flags;
    std::uint32_t failed;  // already used, as the forged block says
  } cases[] = {
      {"options say off, on limit 1", 0, 0},
      {"options say off, 98 of 99 used", 0, 98},
      {"options hold only the in-file log", kV2OptionInFileLog, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RestorePristine();
    SetSealedOptions(k.sealed_flags, 3);
    SetBlock(data_, k.failed, k.failed == 0 ? 1 : 99);
    ASSERT_TRUE(BlockOf(data_).SelfDestructOn());
    const Bytes data_before = ReadAll(data_);
    const Bytes index_before = ReadAll(index_);

    EXPECT_EQ(Text(SelfDestructNotice(data_.c_str())), "");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Check(data_), std::make_pair(0, std::string()));
      TryWrongPassword();
      const Count c = CountFailure(data_);
      EXPECT_EQ(c.result, 0);
      EXPECT_EQ(c.text, "");
      EXPECT_EQ(c.destroyed, 0);
    }
    EXPECT_EQ(ReadAll(data_), data_before);
    EXPECT_EQ(ReadAll(index_), index_before);

    UString text;
    EXPECT_EQ(RestoreSelfDestructSettings(data_.c_str(), key_, text), 0) << Text(text);
    EXPECT_EQ(Text(text), "The self-destruct settings of " + data_ +
                              " were changed outside this program, they were restored");
    const ControlBlock block = BlockOf(data_);
    EXPECT_FALSE(block.SelfDestructOn());
    EXPECT_EQ(block.failed, 0u);
    EXPECT_EQ(block.destroyed, 0u);
  }
}

// Before the first try the unlock dialog says what self-destruct will do,
// read without counting anything.
TEST_F(SelfDestructTest, TheNoticeSaysHowManyMoreFailedOpensDestroy) {
  MakeSelfDestructDatabase(3);
  const struct {
    std::uint32_t failed;
    std::string said;
  } cases[] = {
      {0, "This database destroys itself after 3 more failed opens."},
      {1, "This database destroys itself after 2 more failed opens."},
      {2, "This database destroys itself after 1 more failed open: be sure of the credential."},
      {3, "This database destroys itself at the next try, before any credential is tried: its "
          "failed opens have reached the limit."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failed);
    SetBlock(data_, k.failed, 3);
    const Bytes before = ReadAll(data_);
    EXPECT_EQ(Text(SelfDestructNotice(data_.c_str())), k.said);
    EXPECT_EQ(ReadAll(data_), before);
  }
  SetBlock(data_, 0, 3);
  EXPECT_EQ(CountFailure(data_).destroyed, 0);
  EXPECT_EQ(CountFailure(data_).destroyed, 0);
  EXPECT_EQ(CountFailure(data_).destroyed, 1);
  EXPECT_EQ(Text(SelfDestructNotice(data_.c_str())), Destroyed(data_));
  EXPECT_EQ(Text(SelfDestructNotice(dir_.File("missing.ehd").c_str())), "");
}

TEST_F(SelfDestructTest, NothingIsCountedOrRefusedWithoutSelfDestruct) {
  CloseStore();
  SavePristine();
  // A v1 data file: no v2 header, so no control block, even when bytes that
  // look like one stand where it would be.
  const std::string v1 = dir_.File("old.ehd");
  {
    gxDatabase f;
    ASSERT_EQ(f.Create(v1.c_str(), kStaticAreaSize, 'E'), 0);
  }
  unsigned char image[64];
  ControlBlock on;
  on.flags = ControlBlock::kFlagSelfDestruct;
  on.limit = 1;
  ControlBlock::Format(on, image);
  WriteBytes(v1, kBlockAt, Bytes(image, image + 64));

  const struct {
    const char* name;
    std::string path;
    bool switched_off_block;  // the store with a block that says off
  } cases[] = {
      {"v2 store without a block", data_, false},
      {"block says off", data_, true},
      {"v1 database", v1, false},
      {"missing file", dir_.File("missing.ehd"), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RestorePristine();
    if (k.switched_off_block) {
      ControlBlock off;
      off.limit = 1;
      off.failed = 1;
      UString error;
      ASSERT_EQ(WriteControlBlockByPath(data_.c_str(), off, error), 0) << Text(error);
    }
    const Bytes before = ReadAll(k.path);
    EXPECT_EQ(Check(k.path), std::make_pair(0, std::string()));
    for (int i = 0; i < 3; ++i) {
      const Count c = CountFailure(k.path);
      EXPECT_EQ(c.result, 0);
      EXPECT_EQ(c.text, "");
      EXPECT_EQ(c.one_left, 0);
      EXPECT_EQ(c.destroyed, 0);
    }
    EXPECT_EQ(ReadAll(k.path), before);
  }
}

// Who may try a credential, by what the unprivileged user can write: the
// database's files are the user's own unless a case gives them to another
// user (root here), which the user may then write but this program never
// writes into.
TEST_F(SelfDestructTest, FilesThatCannotBeWrittenAreRefusedBeforeACredential) {
  MakeSelfDestructDatabase(3);
  ASSERT_EQ(CountFailure(data_).result, 0);  // one open counted
  const std::string folder = dir_.path();
  const std::string away = folder + "/../" + std::filesystem::path(folder).filename().string() +
                           "-index-away";
  constexpr mode_t kMissing = 0;
  constexpr int kOthers = 1;  // expected: refused, naming another user's file
  const struct {
    const char* name;
    mode_t data;
    mode_t index;  // kMissing: no index file
    mode_t folder;
    uid_t data_owner;
    uid_t index_owner;
    int expected;
  } cases[] = {
      {"both files writable", 0666, 0666, 0777, kPlantedUser, kPlantedUser, 0},
      {"read-only data file", 0444, 0666, 0777, kPlantedUser, kPlantedUser, 7},
      {"read-only index file", 0666, 0444, 0777, kPlantedUser, kPlantedUser, 7},
      {"read-only folder, writable files", 0666, 0666, 0555, kPlantedUser, kPlantedUser, 0},
      // The open road makes a missing index again, so the counter can still
      // be raised: no refusal.
      {"missing index, writable folder", 0666, kMissing, 0777, kPlantedUser, kPlantedUser, 0},
      {"missing index, read-only folder", 0666, kMissing, 0555, kPlantedUser, kPlantedUser, 7},
      {"missing index, read-only data file", 0444, kMissing, 0777, kPlantedUser, kPlantedUser, 7},
      {"another user's data file", 0666, 0666, 0777, 0, kPlantedUser, kOthers},
      {"another user's index file", 0666, 0666, 0777, kPlantedUser, 0, kOthers},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    SetBlock(data_, 1, 3);  // an allowed check counts its attempt
    ASSERT_EQ(chown(data_.c_str(), k.data_owner, k.data_owner), 0);
    if (k.index == kMissing) {
      ASSERT_EQ(std::rename(index_.c_str(), away.c_str()), 0);
    } else {
      ASSERT_EQ(chown(index_.c_str(), k.index_owner, k.index_owner), 0);
      ASSERT_EQ(chmod(index_.c_str(), k.index), 0);
    }
    ASSERT_EQ(chmod(data_.c_str(), k.data), 0);
    ASSERT_EQ(chmod(folder.c_str(), k.folder), 0);

    const std::string data = data_;
    const std::string others = data + " has self-destruct on and cannot be written here: " +
                               (k.data_owner == 0 ? data_ : index_) +
                               " belongs to another user. No credential was tried, so the failed "
                               "open counter cannot be bypassed. Copy the database to a folder of "
                               "your own.";
    const int status = RunAsNobody([&data, &others] {
      UString text;
      const int r = CheckSelfDestructBeforeOpen(data.c_str(), text);
      if (r == 0 && Text(text) == data + ": " + Attempts(1, 3)) return 0;
      if (r == 7 && Text(text) == NotWritable(data)) return 7;
      if (r == 7 && Text(text) == others) return kOthers;
      std::fprintf(stderr, "%d %s\n", r, text.c_str());
      return 50 + r;
    });
    EXPECT_EQ(status, k.expected);

    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    if (k.index == kMissing) {
      ASSERT_EQ(std::rename(away.c_str(), index_.c_str()), 0);
    }
  }
  // A refused check counts nothing; the last case was refused.
  EXPECT_EQ(BlockOf(data_).failed, 1u);
}

TEST_F(SelfDestructTest, ACountThatCannotBeWrittenIsReportedAndNothingIsDestroyed) {
  MakeSelfDestructDatabase(3);
  SavePristine();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string p = data_;
  for (const std::uint32_t failed : {0u, 2u}) {
    SCOPED_TRACE(failed);
    RestorePristine();
    SetBlock(data_, failed, 3);
    ASSERT_EQ(chmod(data_.c_str(), 0644), 0);
    const Bytes before = ReadAll(data_);
    const Bytes index_before = ReadAll(index_);
    const int status = RunAsNobody([&p, failed] {
      UString text;
      int one = -1, destroyed = -1;
      const int r = CountFailedOpen(p.c_str(), kReason.c_str(), text, one, destroyed);
      // Below the limit the new count cannot be written; at the limit the
      // wipe cannot even start, so nothing may be reported as destroyed.
      const std::string expected =
          kReason + ". " + Attempts(static_cast<int>(failed) + 1, 3) + ". Cannot open " + p +
          " for writing: it belongs to another user";
      if (r != -1) return 1;
      if (Text(text) != expected) return 2;
      if (one != 0 || destroyed != 0) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(data_), before);
    EXPECT_EQ(ReadAll(index_), index_before);
  }
}

// A wipe that fails part way has already marked the database destroyed:
// the writes stop at a file size limit inside the records.
TEST_F(SelfDestructTest, AWipeThatStopsHalfWayStillRefusesEveryOpen) {
  MakeSelfDestructDatabase(3);
  SetBlock(data_, 2, 3);
  const Bytes before = ReadAll(data_);
  const std::int64_t limit = S + kStaticAreaSize + 100;
  ASSERT_GT(static_cast<std::int64_t>(before.size()), limit);
  const std::string p = data_;
  const int status = RunInChild([&p, limit] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
    UString text;
    int one = -1, destroyed = -1;
    const int r = CountFailedOpen(p.c_str(), kReason.c_str(), text, one, destroyed);
    const std::string expected = kReason + ". " + Attempts(3, 3) + ". " + p +
                                 " was destroyed after 3 failed opens. It cannot be recovered "
                                 "except from your own backups. Error overwriting " +
                                 p;
    if (r != -1) return 1;
    if (Text(text) != expected) return 2;
    if (destroyed != 1 || one != 0) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  const Bytes after = ReadAll(data_);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(BlockIn(after).destroyed, 1u);
  ExpectRandomised(before, after, S, S + kV2HeaderOffset, "settings area");
  ExpectKept(before, after, limit, static_cast<std::int64_t>(after.size()), "past the limit");
  EXPECT_EQ(Check(data_), std::make_pair(6, Destroyed(data_)));
}

TEST_F(SelfDestructTest, WipeWithoutIndexOrControlBlock) {
  MakeSelfDestructDatabase(3);
  ASSERT_EQ(std::remove(index_.c_str()), 0);
  // A block that cannot be read: the wipe starts from the defaults.
  WriteBytes(data_, kBlockAt, Bytes(8, 0));
  UString error("left over");
  EXPECT_EQ(SelfDestructWipe(data_.c_str(), error), 0) << Text(error);
  EXPECT_EQ(Text(error), "");
  struct stat st;
  EXPECT_NE(lstat(index_.c_str(), &st), 0);  // not made by the wipe
  const ControlBlock block = BlockOf(data_);
  EXPECT_EQ(block.destroyed, 1u);
  EXPECT_EQ(block.limit, 5u);
  EXPECT_FALSE(block.SelfDestructOn());
  EXPECT_EQ(Check(data_).first, 6);

  const std::string missing = dir_.File("missing.ehd");
  EXPECT_EQ(SelfDestructWipe(missing.c_str(), error), -1);
  EXPECT_EQ(Text(error), "Cannot open " + missing + " for writing");
  EXPECT_NE(lstat(missing.c_str(), &st), 0);
}

TEST_F(SelfDestructTest, SuccessfulOpenRestoresTheProtectedSettings) {
  MakeSelfDestructDatabase(3);
  ASSERT_EQ(CountFailure(data_).result, 0);
  ASSERT_EQ(CountFailure(data_).result, 0);
  const std::string changed =
      "The self-destruct settings of " + data_ + " were changed outside this program, they were "
      "restored";

  auto restore = [this](const SecureBuffer& key) {
    UString text("left over");
    const int r = RestoreSelfDestructSettings(data_.c_str(), key, text);
    EXPECT_EQ(r, 0) << Text(text);
    return Text(text);
  };
  auto set_options = [this](std::uint32_t flags, std::uint32_t limit) {
    gxDatabase f;
    ASSERT_EQ(f.Open(data_.c_str(), 1), 0);
    V2Options options;
    options.flags = flags;
    options.self_destruct_limit = limit;
    UString message;
    ASSERT_EQ(WriteV2Options(&f, options, key_, message), 0) << Text(message);
  };

  // Two failed opens, then the right key: the count goes back to 0 quietly.
  EXPECT_EQ(restore(key_), "");
  ControlBlock block = BlockOf(data_);
  EXPECT_EQ(block.failed, 0u);
  EXPECT_EQ(block.limit, 3u);
  EXPECT_TRUE(block.SelfDestructOn());
  // In line: nothing is written at all.
  Bytes before = ReadAll(data_);
  EXPECT_EQ(restore(key_), "");
  EXPECT_EQ(ReadAll(data_), before);

  // Changed behind the program's back: switched off, another limit, the
  // block gone. Each is put back to the protected options.
  const struct {
    const char* name;
    std::uint32_t flags_at_16;  // written raw
    std::uint32_t limit_at_12;
    bool wipe_magic;
  } tampered[] = {
      {"switched off", 0, 3, false},
      {"other limit", 1, 7, false},
      {"block gone", 1, 3, true},
  };
  for (const auto& t : tampered) {
    SCOPED_TRACE(t.name);
    WriteBytes(data_, kBlockAt + 16, LE32Bytes(t.flags_at_16));
    WriteBytes(data_, kBlockAt + 12, LE32Bytes(t.limit_at_12));
    WriteBytes(data_, kBlockAt + 8, LE32Bytes(1));
    if (t.wipe_magic) WriteBytes(data_, kBlockAt, Bytes(8, 'x'));
    EXPECT_EQ(restore(key_), changed);
    block = BlockOf(data_);
    EXPECT_TRUE(block.SelfDestructOn());
    EXPECT_EQ(block.limit, 3u);
    EXPECT_EQ(block.failed, 0u);
    EXPECT_EQ(block.destroyed, 0u);
  }

  // Only a v2 key blob restores anything.
  WriteBytes(data_, kBlockAt + 16, LE32Bytes(0));
  before = ReadAll(data_);
  SecureBuffer v1_key;
  v1_key.Load("a v1 secret key", 15);
  EXPECT_EQ(restore(v1_key), "");
  EXPECT_EQ(ReadAll(data_), before);

  // Protected limit 0 or out of the block's range: the block holds 5, and an
  // open after the restore finds nothing to restore.
  for (const std::uint32_t limit : {0u, 150u}) {
    SCOPED_TRACE(limit);
    set_options(kV2OptionSelfDestruct, limit);
    WriteBytes(data_, kBlockAt + 12, LE32Bytes(3));
    EXPECT_EQ(restore(key_), changed);
    EXPECT_EQ(BlockOf(data_).limit, 5u);
    EXPECT_EQ(restore(key_), "");
  }

  // Options that say off disarm a block that says on (and reset its count).
  set_options(0, 3);
  WriteBytes(data_, kBlockAt + 8, LE32Bytes(2));
  EXPECT_EQ(restore(key_), changed);
  block = BlockOf(data_);
  EXPECT_FALSE(block.SelfDestructOn());
  EXPECT_EQ(block.failed, 0u);

  UString text("left over");
  EXPECT_EQ(RestoreSelfDestructSettings(dir_.File("missing.ehd").c_str(), key_, text), 0);
  EXPECT_EQ(Text(text), "");
}

TEST_F(SelfDestructTest, RestoreReportsABlockThatCannotBeWritten) {
  MakeSelfDestructDatabase(3);
  SetBlock(data_, 2, 3);
  WriteBytes(data_, kBlockAt + 16, LE32Bytes(0));  // switched off outside
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0644), 0);
  const Bytes before = ReadAll(data_);
  const std::string p = data_;
  const SecureBuffer* key = &key_;
  const int status = RunAsNobody([&p, key] {
    UString text;
    if (RestoreSelfDestructSettings(p.c_str(), *key, text) != -1) return 1;
    if (Text(text) != "The self-destruct settings of " + p +
                          " were changed outside this program, they were restored Cannot open " +
                          p + " for writing: it belongs to another user") {
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadAll(data_), before);
}

class OverwriteFileRegionTest : public crypto_test::CryptoTest {
 protected:
  crypto_test::TempDir dir_;
};

TEST_F(OverwriteFileRegionTest, OverwritesExactlyTheRegionInChunks) {
  const std::string path = dir_.File("file.bin");
  Bytes pattern(200000);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(pattern.data(), 1, pattern.size(), f), pattern.size());
    std::fclose(f);
  }
  gxFileHandle* h = gxFileOpen(path.c_str(), 1);
  ASSERT_NE(h, nullptr);

  // More than two chunks, the last one short.
  ASSERT_EQ(OverwriteFileRegion(h, 1000, 150000), 0);
  EXPECT_EQ(gxFileTell(h), 151000);
  Bytes after = ReadAll(path);
  ASSERT_EQ(after.size(), pattern.size());
  ExpectKept(pattern, after, 0, 1000, "before the region");
  ExpectRandomised(pattern, after, 1000, 151000, "region");
  ExpectKept(pattern, after, 151000, 200000, "after the region");
  // Not one chunk repeated.
  EXPECT_NE(Bytes(after.begin() + 1000, after.begin() + 1000 + 65536),
            Bytes(after.begin() + 1000 + 65536, after.begin() + 1000 + 2 * 65536));

  // Nothing to do; a region past the end grows the file.
  ASSERT_EQ(OverwriteFileRegion(h, 5, 0), 0);
  EXPECT_EQ(ReadAll(path), after);
  ASSERT_EQ(OverwriteFileRegion(h, 190000, 20000), 0);
  Bytes grown = ReadAll(path);
  ASSERT_EQ(grown.size(), 210000u);
  ExpectKept(after, grown, 0, 190000, "before the grown region");

  EXPECT_EQ(OverwriteFileRegion(h, -1, 10), -1);
  EXPECT_EQ(OverwriteFileRegion(h, 0, -1), -1);
  EXPECT_EQ(OverwriteFileRegion(nullptr, 0, 10), -1);
  EXPECT_EQ(ReadAll(path), grown);
  ASSERT_EQ(gxFileClose(h), 0);

  // A handle that cannot write fails and changes nothing.
  h = gxFileOpen(path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(OverwriteFileRegion(h, 0, 100), -1);
  ASSERT_EQ(gxFileClose(h), 0);
  EXPECT_EQ(ReadAll(path), grown);
}

}  // namespace

namespace {

class SelfDestructAttackTest : public SelfDestructTest {};

// Someone with write access switches self-destruct on in the control block
// of a database whose owner never did (the block is not sealed by the MAC).
// The next successful open disarms it from the sealed options; a block that
// says destroyed stays destroyed.
TEST_F(SelfDestructAttackTest, APlantedArmedBlockIsDisarmedByTheNextSuccessfulOpen) {
  CloseStore();
  ControlBlock planted;
  planted.flags = ControlBlock::kFlagSelfDestruct;
  planted.limit = 2;
  UString error;
  ASSERT_EQ(WriteControlBlockByPath(data_.c_str(), planted, error), 0) << Text(error);
  ASSERT_TRUE(BlockOf(data_).SelfDestructOn());

  UString text("left over");
  EXPECT_EQ(RestoreSelfDestructSettings(data_.c_str(), key_, text), 0) << Text(text);
  EXPECT_EQ(Text(text), "The self-destruct settings of " + data_ +
                            " were changed outside this program, they were restored");
  EXPECT_FALSE(BlockOf(data_).SelfDestructOn());
  // Two mistyped passwords now destroy nothing.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Check(data_).first, 0);
    EXPECT_EQ(CountFailure(data_).destroyed, 0);
  }
  EXPECT_EQ(BlockOf(data_).destroyed, 0u);

  ControlBlock destroyed = planted;
  destroyed.destroyed = 1;
  ASSERT_EQ(WriteControlBlockByPath(data_.c_str(), destroyed, error), 0) << Text(error);
  const Bytes before = ReadAll(data_);
  EXPECT_EQ(RestoreSelfDestructSettings(data_.c_str(), key_, text), 0);
  EXPECT_EQ(ReadAll(data_), before);
  EXPECT_EQ(Check(data_).first, 6);
}

// A program stopped while the database was open leaves a journal holding
// pages of it (here the page of the v2 header and control block). The wipe
// leaves no journal, and nothing beside the database keeps the v2 header.
TEST_F(SelfDestructAttackTest, AfterAWipeNoJournalRemainsAndNoFileKeepsTheHeader) {
  MakeSelfDestructDatabase(1);
  const Bytes original = ReadAll(data_);
  const Bytes header(original.begin() + S + kV2HeaderOffset + 8,
                     original.begin() + S + kV2HeaderOffset + 96);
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
    ControlBlock block;
    block.flags = ControlBlock::kFlagSelfDestruct;
    block.limit = 1;
    WriteControlBlock(db->DataFile(), block, error);
    return 12;  // the hook ends the process before this
  });
  ASSERT_EQ(status, 0);
  const std::string journal = data_ + ".jnl";
  ASSERT_TRUE(IsJournalFile(journal.c_str()));

  EXPECT_EQ(CountFailure(data_).destroyed, 1);
  struct stat st;
  EXPECT_NE(lstat(journal.c_str(), &st), 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const Bytes bytes = ReadAll(entry.path().string());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), header.begin(), header.end()), bytes.end())
        << entry.path() << " keeps the v2 header";
  }
  // The right key opens nothing, also after the next open's recovery.
  {
    DatabaseOpenLock open;
    open.Prepare(data_.c_str());
  }
  EXPECT_EQ(Check(data_).first, 6);
  gxDatabase f;
  ASSERT_EQ(f.Open(data_.c_str(), 0), 0);
  SecureBuffer blob;
  UString message;
  int code = 0;
  EXPECT_EQ(DeriveV2KeysFromCredential(&f, key_, blob, message, code), -1);
}

// Entries planted at the names the wipe overwrites and removes beside the
// database (its journal, a replacement pair whose marker waits, its index),
// in a folder everyone may write, met by the unprivileged user's wipe: the
// database is destroyed, the planted entry and the file it leads to are
// left as they were, and the wipe says what it left.
using WipePlant = PlantKind;

enum class WipeAt { kJournal, kReplacementData, kReplacementIndex, kMarker, kIndex };

struct WipeName {
  const char* name;
  WipeAt at;
  const char* change;
};

const WipeName kWipeNames[] = {
    {"Journal", WipeAt::kJournal, ""},
    {"ChangeData", WipeAt::kReplacementData, ".change"},
    {"ChangeIndex", WipeAt::kReplacementIndex, ".change"},
    {"ChangeMarker", WipeAt::kMarker, ".change"},
    {"UpgradeData", WipeAt::kReplacementData, ".v2-upgrade"},
    {"UpgradeIndex", WipeAt::kReplacementIndex, ".v2-upgrade"},
    {"UpgradeMarker", WipeAt::kMarker, ".v2-upgrade"},
    {"Index", WipeAt::kIndex, ""},
};

class PlantedWipeTest : public SelfDestructTest,
                        public ::testing::WithParamInterface<std::tuple<WipeName, WipePlant>> {};

TEST_P(PlantedWipeTest, TheWipeLeavesThePlantedEntryAndSaysSo) {
  const WipeName& at = std::get<0>(GetParam());
  const WipePlant& plant = std::get<1>(GetParam());
  if (at.at == WipeAt::kIndex && plant.plant == PlantHardLink) {
    // The index's name is the database's own: a second name there is the
    // database's index kept under two names, and is overwritten as such.
    GTEST_SKIP();
  }
  MakeSelfDestructDatabase(3);
  const std::string folder = dir_.path();
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string home = folder + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(lchown(home.c_str(), kPlantedUser, kPlantedUser), 0);
  const std::string target = home + "/thesis";

  const std::string change_data =
      at.change[0] != '\0' ? ReplacementDataPath(data_.c_str(), at.change).c_str() : "";
  const std::string change_marker =
      at.change[0] != '\0' ? SwapMarkerPath(change_data.c_str()).c_str() : "";
  std::string planted;
  switch (at.at) {
    case WipeAt::kJournal:
      planted = data_ + ".jnl";
      break;
    case WipeAt::kReplacementData:
      planted = change_data;
      break;
    case WipeAt::kReplacementIndex:
      planted = ReplacementIndexPath(data_.c_str(), at.change).c_str();
      break;
    case WipeAt::kMarker:
      planted = change_marker;
      break;
    case WipeAt::kIndex:
      planted = index_;
      ASSERT_EQ(unlink(index_.c_str()), 0);
      break;
  }
  // A change that waits: its marker is the user's own.
  if (at.at == WipeAt::kReplacementData || at.at == WipeAt::kReplacementIndex) {
    WriteText(change_marker, kSwapMarkerText, 0600);
    ASSERT_EQ(lchown(change_marker.c_str(), kPlantedUser, kPlantedUser), 0);
  }
  plant.plant(planted, target);
  for (const std::string& file : {data_, index_}) {
    if (file != planted) {
      ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0) << file;
    }
  }
  const std::string planted_before = EntryAt(planted);
  const std::string target_before = TargetAt(target);

  const std::string data = data_;
  const std::string told = "Error overwriting " + data_ + ": " + planted + " " + plant.words +
                           ", it was left as it was";
  EXPECT_EQ(RunAsNobody([&] {
              UString error;
              const int rc = SelfDestructWipe(data.c_str(), error);
              if (Text(error) != told) {
                std::fprintf(stderr, "told: %s\n", error.c_str());
                return 1;
              }
              return rc == -1 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(TargetAt(target), target_before);
  EXPECT_EQ(EntryAt(planted), planted_before);
  EXPECT_TRUE(BlockOf(data_).IsDestroyed());
  // The user's own marker of a waiting change is gone with what it marked.
  if (at.at == WipeAt::kReplacementData || at.at == WipeAt::kReplacementIndex) {
    struct stat st;
    EXPECT_NE(lstat(change_marker.c_str(), &st), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedWipeTest,
                         ::testing::Combine(::testing::ValuesIn(kWipeNames),
                                            ::testing::ValuesIn(kPlantKinds)),
                         [](const ::testing::TestParamInfo<std::tuple<WipeName, WipePlant>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A symbolic link at a database's own name, to another database of the
// user's that has self-destruct on (limit 1): failed opens through the link
// count nothing and destroy nothing, and nothing is written through it.
TEST_F(SelfDestructAttackTest, ALinkAtTheDatabasesNameCountsAndDestroysNothing) {
  MakeSelfDestructDatabase(1);
  const std::string team = dir_.File("team.ehd");
  ASSERT_EQ(symlink(data_.c_str(), team.c_str()), 0);
  ASSERT_EQ(symlink(index_.c_str(), dir_.File("team.ehx").c_str()), 0);
  const Bytes data_before = ReadAll(data_);
  const Bytes index_before = ReadAll(index_);

  EXPECT_EQ(Text(SelfDestructNotice(team.c_str())), "");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Check(team), std::make_pair(0, std::string()));
    TryWrongPassword();
    const Count c = CountFailure(team);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.text, "");
    EXPECT_EQ(c.destroyed, 0);
    EXPECT_EQ(ReturnCountedAttempt(team.c_str()), 0);
  }
  UString text("left over");
  EXPECT_EQ(RestoreSelfDestructSettings(team.c_str(), key_, text), 0);
  EXPECT_EQ(Text(text), "");
  UString error;
  EXPECT_EQ(SelfDestructWipe(team.c_str(), error), -1);
  EXPECT_EQ(Text(error), "Cannot open " + team + " for writing: it is a symbolic link");
  ControlBlock untouched;
  untouched.flags = ControlBlock::kFlagSelfDestruct;
  EXPECT_FALSE(ReadControlBlockByPath(team.c_str(), untouched));
  EXPECT_EQ(ReadAll(data_), data_before);
  EXPECT_EQ(ReadAll(index_), index_before);
  // Opened at its own name, the database counts as before.
  EXPECT_EQ(Check(data_), std::make_pair(0, std::string()));
  EXPECT_EQ(BlockOf(data_).failed, 1u);
}

// While the wipe runs, another user (root here; the wipe runs as the
// unprivileged user in a folder both may write) renames a symbolic link to
// a file of the user's over the database's name, the database moved aside
// under another name: before the wipe opens the file, or at each of its
// steps; or exchanges the link and the database over and over the whole
// time. The file the link leads to is never written, byte for byte; the
// database is destroyed, or the wipe refused and said why.
enum class SwapAt { kBeforeOpen, kAtStep, kOverAndOver };

struct SwapCase {
  const char* name;
  SwapAt at;
  const char* step;
};

const SwapCase kSwapCases[] = {
    {"BeforeTheWipeOpensTheFile", SwapAt::kBeforeOpen, ""},
    {"Opened", SwapAt::kAtStep, kStepWipeOpened},
    {"Marked", SwapAt::kAtStep, kStepWipeMarked},
    {"DataOverwritten", SwapAt::kAtStep, kStepWipeDataOverwritten},
    {"IndexOverwritten", SwapAt::kAtStep, kStepWipeIndexOverwritten},
    {"OverAndOver", SwapAt::kOverAndOver, ""},
};

// The wipe's end of the two pipes: at the step it tells the swapper and
// waits for it.
int g_swap_told = -1;
int g_swap_done = -1;
const char* g_swap_step = "";

void SwapAtStep(const char* step) {
  if (std::strcmp(step, g_swap_step) != 0) return;
  char c = 's';
  if (write(g_swap_told, &c, 1) != 1 || read(g_swap_done, &c, 1) != 1) _exit(90);
}

class SwapDuringWipeTest : public SelfDestructTest,
                           public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapDuringWipeTest, TheFileALinkLeadsToIsNeverWritten) {
  const SwapCase& k = GetParam();
  MakeSelfDestructDatabase(3);
  const std::string folder = dir_.path();
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string home = folder + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(lchown(home.c_str(), kPlantedUser, kPlantedUser), 0);
  const std::string victim = home + "/thesis.odt";
  Bytes thesis(270177);
  ASSERT_EQ(RandomBytes(thesis.data(), static_cast<int>(thesis.size())),
            static_cast<int>(thesis.size()));
  WriteText(victim, std::string(thesis.begin(), thesis.end()), 0600);
  ASSERT_EQ(lchown(victim.c_str(), kPlantedUser, kPlantedUser), 0);
  // A journal beside the database: the wipe overwrites it first, which
  // gives the swapper more time.
  WriteText(data_ + ".jnl", std::string(200000, 'J'), 0600);
  for (const std::string& file : {data_, index_, data_ + ".jnl"}) {
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(lchown(file.c_str(), kPlantedUser, kPlantedUser), 0);
  }
  const std::string link = dir_.File("swap.lnk");
  const std::string aside = dir_.File("aside.ehd");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const Bytes database_before = ReadAll(data_);

  const auto swap_in = [&] {
    ASSERT_EQ(std::rename(data_.c_str(), aside.c_str()), 0);
    ASSERT_EQ(std::rename(link.c_str(), data_.c_str()), 0);
  };
  if (k.at == SwapAt::kBeforeOpen) swap_in();

  int told[2];
  int done[2];
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string data = data_;
  const pid_t pid = fork();
  if (pid == 0) {
    close(told[0]);
    close(done[1]);
    if (setresgid(kPlantedUser, kPlantedUser, kPlantedUser) != 0 ||
        setresuid(kPlantedUser, kPlantedUser, kPlantedUser) != 0) {
      _exit(99);
    }
    g_swap_told = told[1];
    g_swap_done = done[0];
    g_swap_step = k.step;
    SetSaveStepHook(SwapAtStep);
    UString error;
    const int rc = SelfDestructWipe(data.c_str(), error);
    if (rc == 0) _exit(0);
    if (Text(error) == "Cannot open " + data + " for writing: it is a symbolic link") _exit(1);
    std::fprintf(stderr, "wipe: %d %s\n", rc, error.c_str());
    _exit(2);
  }
  close(told[1]);
  close(done[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> exchanges{0};
  std::thread exchanger;
  if (k.at == SwapAt::kOverAndOver) {
    exchanger = std::thread([&] {
      while (!stop.load()) {
        if (renameat2(AT_FDCWD, data.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
          exchanges.fetch_add(1);
        }
      }
    });
  }
  char c = 0;
  if (k.at == SwapAt::kAtStep && read(told[0], &c, 1) == 1) {
    swap_in();
    c = 'd';
    ASSERT_EQ(write(done[1], &c, 1), 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  stop = true;
  if (exchanger.joinable()) exchanger.join();
  close(told[0]);
  close(done[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int outcome = WEXITSTATUS(status);

  EXPECT_EQ(ReadAll(victim), thesis) << "the file the link leads to was written";
  // Where the database's own file is now.
  std::string database = aside;
  struct stat st;
  if (lstat(aside.c_str(), &st) != 0) {
    database = lstat(data_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? data_ : link;
  }
  ASSERT_TRUE(lstat(database.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << database;
  const Bytes database_after = ReadAll(database);
  switch (k.at) {
    case SwapAt::kBeforeOpen:
      EXPECT_EQ(outcome, 1);
      break;
    case SwapAt::kAtStep:
      EXPECT_EQ(c, 'd') << "the step was never reached";
      EXPECT_EQ(outcome, 0);
      break;
    case SwapAt::kOverAndOver:
      EXPECT_TRUE(outcome == 0 || outcome == 1) << outcome;
      EXPECT_GT(exchanges.load(), 0);
      break;
  }
  if (outcome == 0) {
    EXPECT_EQ(BlockIn(database_after).destroyed, 1u);
    ExpectRandomised(database_before, database_after, S + kV2HeaderOffset + 8, kBlockAt,
                     "v2 header");
  } else {
    EXPECT_EQ(database_after, database_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, SwapDuringWipeTest, ::testing::ValuesIn(kSwapCases),
                         [](const ::testing::TestParamInfo<SwapCase>& info) {
                           return std::string(info.param.name);
                         });

// Another user who can read the data file (mode 0644) holds a read lock on
// the byte that makes attempts count one at a time. Nothing waits for it:
// the check says so at once and counts nothing; a failed open that would
// have to write says it was not counted; a successful open says the count
// was not reset; what the unlock dialog says is still read. Once the lock
// is gone, counting goes on.
TEST_F(SelfDestructAttackTest, AReadLockOfAnotherUserIsNeverWaitedFor) {
  MakeSelfDestructDatabase(3);
  ASSERT_EQ(chmod(data_.c_str(), 0644), 0);
  SetBlock(data_, 1, 3);
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  // The lock is held until every call has come back: a call that waited
  // for it would come back only when the holder gives up, two minutes on.
  constexpr double kLongerThanAnyCall = 30;
  const int fd = open(data_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PlantedReadLock held(fd, static_cast<off_t>(kAttemptLockByte));
  close(fd);
  ASSERT_TRUE(held.Held());
  const Bytes before = ReadAll(data_);
  Clock::time_point t = Clock::now();
  EXPECT_EQ(Check(data_),
            std::make_pair(8, data_ +
                                  " cannot be tried now: another program holds the lock on "
                                  "its count of failed opens (this program opening it "
                                  "elsewhere, or a program of another user who can read the "
                                  "file). No credential was tried, so the failed open "
                                  "counter cannot be bypassed. Try again in a moment; if "
                                  "this stays, close the program that has it open."));
  EXPECT_LT(seconds_since(t), kLongerThanAnyCall);

  t = Clock::now();
  const Count c = CountFailure(data_);
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.text, kReason + ". " + Attempts(2, 3) + ". " + data_ +
                        " was not counted: another program holds the lock on its count of "
                        "failed opens (this program opening it elsewhere, or a program of "
                        "another user who can read the file)");
  EXPECT_EQ(c.destroyed, 0);
  EXPECT_LT(seconds_since(t), kLongerThanAnyCall);

  t = Clock::now();
  UString text;
  EXPECT_EQ(RestoreSelfDestructSettings(data_.c_str(), key_, text), -1);
  EXPECT_EQ(Text(text), "The count of failed opens of " + data_ +
                            " was not reset: another program holds the lock on its count "
                            "of failed opens (this program opening it elsewhere, or a "
                            "program of another user who can read the file)");
  EXPECT_LT(seconds_since(t), kLongerThanAnyCall);
  EXPECT_EQ(Text(SelfDestructNotice(data_.c_str())),
            "This database destroys itself after 2 more failed opens.");
  EXPECT_EQ(ReadAll(data_), before);
  EXPECT_EQ(held.Release(), 0);
  EXPECT_EQ(Check(data_), std::make_pair(0, data_ + ": " + Attempts(1, 3)));
  EXPECT_EQ(BlockOf(data_).failed, 2u);
}

// Sixteen processes try wrong passwords at once against a limit of 5: no
// more than 5 of them get to derive a key, and the database is destroyed.
// Nothing waits for the counting lock: a process that finds it held is
// told so at once (result 8) and tries again, as a user would.
TEST_F(SelfDestructAttackTest, ManyProcessesTryingAtOnceAreHeldToTheLimit) {
  MakeSelfDestructDatabase(5);
  constexpr int kProcesses = 16;
  const std::string data = data_;
  const std::string tried = dir_.File("tried.log");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(97);  // every child starts when the pipe closes
      UString text;
      int checked = kSelfDestructCountHeld;
      for (int tries = 0; tries < 20000 && checked == kSelfDestructCountHeld; ++tries) {
        checked = CheckSelfDestructBeforeOpen(data.c_str(), text);
        if (checked == kSelfDestructCountHeld) usleep(1000);
      }
      if (checked == kSelfDestructCountHeld) _exit(93);
      if (checked != 0) _exit(0);
      const int fd = open(tried.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      if (fd < 0 || write(fd, "x", 1) != 1) _exit(96);
      close(fd);
      gxDatabase f;
      if (f.Open(data.c_str(), 0) != 0) _exit(95);
      SecureBuffer password;
      password.Load("not the password", 16);
      SecureBuffer blob;
      UString message;
      int code = 0;
      if (DeriveV2KeysFromCredential(&f, password, blob, message, code) != -1) _exit(94);
      f.Close();
      int one = 0, destroyed = 0;
      CountFailedOpen(data.c_str(), "wrong", text, one, destroyed);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  EXPECT_LE(ReadText(tried).size(), 5u);
  EXPECT_EQ(BlockOf(data_).destroyed, 1u);
  EXPECT_EQ(Check(data_).first, 6);
}

}  // namespace
