// Database files made by someone else: a real sealed v2 database, made as
// the program makes one, with one field of a header, a block or an index
// node changed to a value no file of this program holds (counts, sizes and
// offsets far past the file, behind sparse tails that make the file look a
// terabyte long). Each case opens it in a child process the way the program
// does (the unlock's key check, the open of the file pair, the integrity
// walk and the records it reads) and measures how much memory the open
// made resident in the child: a claimed size must cost no allocation, a damaged data file is refused with
// the program's words, a damaged index leads to the index rebuild, and no
// file changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "securedb/format/static_area.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "securedb/users/credential_check.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "tests/securedb/v2_test_database.h"
#include "tests/support/file_bytes.h"
#include "tests/support/resident_growth.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Record = InfoHog<DBString>;

constexpr std::int64_t kTera = std::int64_t{1} << 40;
// An open whose resident memory grows past this has allocated from a
// claimed size (every claim here is gibibytes or more; the open of a
// three-record database, its largest nodes and its rebuild included, takes
// about a hundred mebibytes at most in the sanitizer build).
constexpr long kGrowthLimitKiB = 256 * 1024;

// Revision 'E' file header fields, the count header, the static area.
constexpr std::int64_t kFreeHead = 0;
constexpr std::int64_t kEndOfFile = 8;
constexpr std::int64_t kHeapStart = 16;
constexpr std::int64_t kAllocated = 62;
constexpr std::int64_t kStaticStart = 86;
// The data file's heap starts behind its static area: the first record's
// block is there (header 20 bytes: check word, length, status, next).
constexpr std::int64_t kFirstBlock = kStaticStart + kStaticAreaSize;
constexpr std::int64_t kFirstData = kFirstBlock + 20;
// Index file: tree 0's header (node order, key size, key count, node count,
// height, root, tree count); the root node of a one-level tree.
constexpr std::int64_t kNodeOrder = kStaticStart + 0;
constexpr std::int64_t kKeyCount = kStaticStart + 8;
constexpr std::int64_t kNodeCount = kStaticStart + 12;
constexpr std::int64_t kHeight = kStaticStart + 16;
constexpr std::int64_t kRoot = kStaticStart + 20;
constexpr std::int64_t kTreeCount = kStaticStart + 28;

const char* const kTitles[] = {"Bank", "Mail", "Shop"};

constexpr char kIndexPrefix[] = "The database integrity check failed: the index file";

Bytes Le(std::uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}

std::int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The bytes of a file up to a mebibyte, and its size: enough to tell that
// nothing was written to a file whose rest is a sparse tail.
struct Look {
  std::int64_t size = -1;
  Bytes head;
  bool operator==(const Look& o) const { return size == o.size && head == o.head; }
};

Look LookAt(const std::string& path) {
  Look l;
  l.size = SizeOf(path);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return l;
  l.head.resize(1 << 20);
  l.head.resize(std::fread(l.head.data(), 1, l.head.size(), f));
  std::fclose(f);
  return l;
}

void Patch(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fseeko(f, offset, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// Where the program's open stopped, and why.
enum Stage : int {
  kUnlock = 1,     // the key check of the unlock refused
  kOpenPair = 2,   // the file pair did not open
  kIntegrity = 3,  // the integrity walk refused
  kOpened = 4,     // opened; every record read
};

struct Outcome {
  int stage = 0;
  int code = 0;
  std::string text;
  int rebuilt = -1;  // for an index refused by the walk: RebuildIndex's result
  long grown_kib = -1;  // what the open made resident; -1 when not measured
  bool exited = false;
  double seconds = 0;
};

// One field written over: at a file offset, or (at_root) at an offset
// from the data address of the index's root node.
struct Change {
  std::int64_t offset;
  Bytes bytes;
  bool at_root = false;
};

struct Case {
  const char* what;
  bool index;  // the index file is changed, else the data file
  std::vector<Change> changes;
  // When not 0, the file is then extended to this size, sparsely.
  std::int64_t sparse_to;
  int want_stage;
  // The text the stage refused with (its start), or empty.
  const char* want_text;
};

class CraftedDatabaseTest : public v2test::CryptoTempDirTest {
 protected:
  void SetUp() override {
    CryptoTempDirTest::SetUp();
    data_ = Path("vault.ehd");
    index_ = Path("vault.ehx");
    CreateDatabase();
  }
  void TearDown() override {
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
    CryptoTempDirTest::TearDown();
  }

  // Creates the database as the program does: the pair, the static area
  // filled with random bytes, the v2 header from a password, the settings
  // record with its check text, three records, the database MAC.
  void CreateDatabase() {
    gxObjectDatabase db;
    InfoHogKey<DBString> proto;
    ASSERT_EQ(db.Open(data_.c_str(), index_.c_str(), proto, kDatabaseNodeOrder, gxDBASE_READWRITE,
                      1, kStaticAreaSize, kDatabaseIndexTrees, 'E', 'E'),
              0);
    gxDatabase* f = db.DataFile();
    Bytes fill(kStaticAreaSize);
    ASSERT_EQ(RandomBytes(fill.data(), static_cast<int>(fill.size())),
              static_cast<int>(fill.size()));
    ASSERT_EQ(f->Write(fill.data(), fill.size(), f->StaticAreaStart()), 0);
    UString message;
    SecureBuffer password;
    ASSERT_EQ(password.Load("correct horse battery", 21), 1);
    ASSERT_EQ(CreateV2Header(f, password, key_, message), 0) << message.c_str();
    ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
    SetCellCompareIgnoreCase(true);
    DBConfigHeader config;
    ASSERT_EQ(config.SetCheckText("vault"), 1);
    for (int i = 0; i < kConfigFieldCount; ++i) {
      config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    }
    ASSERT_TRUE(config.WriteAndFlush(f, 1));
    for (const char* title : kTitles) {
      Record r(&db, 8);
      for (unsigned i = 0; i < 8; ++i) {
        const std::string text = std::string(title) + " " + std::to_string(i);
        ASSERT_EQ(SetRecordFieldText(r, i, text.c_str()), 1);
      }
      ASSERT_EQ(r.Save(1), 1) << title;
    }
    ASSERT_EQ(db.Flush(), 0);
    ASSERT_EQ(WriteDatabaseMAC(f, key_, message), 0) << message.c_str();
    ASSERT_EQ(db.Close(), 0);
    WipeCurrentDatabaseKey();
    SetCellCompareIgnoreCase(false);
  }

  // The program's open, in this process: the unlock's key check on the
  // data file opened for it, the pair opened read-write (else read-only),
  // the integrity walk, every record read; for an index refused by the
  // walk, the rebuild the open offers.
  static Outcome OpenAsTheProgramDoes(const std::string& data, const std::string& index,
                                      const SecureBuffer& credential) {
    Outcome out;
    {
      gxDatabase f;
      if (f.Open(data.c_str(), 0) != 0) {
        out.stage = kUnlock;
        out.code = f.GetDatabaseError();
        out.text = f.ErrorMessage();
        return out;
      }
      SecureBuffer key;
      UString message;
      int failure = 0;
      if (DeriveV2KeysFromCredential(&f, credential, key, message, failure) != 0) {
        out.stage = kUnlock;
        out.code = failure;
        out.text = message.c_str();
        return out;
      }
    }
    UString error;
    int code = 0;
    std::unique_ptr<gxObjectDatabase> db(
        OpenObjectDatabase(data.c_str(), index.c_str(), 2, error, &code));
    if (!db) db.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 0, error, &code));
    if (!db) {
      out.stage = kOpenPair;
      out.code = code;
      out.text = error.c_str();
      return out;
    }
    CurrentKeyGuard scope(credential);
    OpenRecordsPass pass;
    UString reason;
    if (pass.Run(db.get(), credential, reason) != 0) {
      out.stage = kIntegrity;
      out.text = reason.c_str();
      if (out.text.rfind(kIndexPrefix, 0) == 0) {
        UString backup;
        UString message;
        out.rebuilt = RebuildIndex(data.c_str(), credential, db.get(), backup, message);
        if (out.rebuilt != 0) out.text += std::string(" / ") + message.c_str();
      }
      return out;
    }
    for (long row = 0; row < pass.RowCount(); ++row) {
      if (!pass.RowReads(row)) out.code = 1;
    }
    out.stage = kOpened;
    return out;
  }

  // Runs the open in a child; what it gave and the resident memory it took
  // (measured from the open's start, not from what the fork carried over).
  Outcome Run() {
    int fds[2];
    Outcome out;
    if (pipe(fds) != 0) return out;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      testsupport::ResidentGrowth growth;
      const bool measured = growth.Start();
      const Outcome o = OpenAsTheProgramDoes(data_, index_, key_);
      const long grown = measured ? growth.GrownKiB() : -1;
      char text[512] = {};
      std::snprintf(text, sizeof text, "%s", o.text.c_str());
      const long head[4] = {o.stage, o.code, o.rebuilt, grown};
      const bool ok = write(fds[1], head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                      write(fds[1], text, sizeof text) == static_cast<ssize_t>(sizeof text);
      _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    long head[4] = {};
    char text[512] = {};
    const bool got = read(fds[0], head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                     read(fds[0], text, sizeof text) == static_cast<ssize_t>(sizeof text);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.exited = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.stage = static_cast<int>(head[0]);
    out.code = static_cast<int>(head[1]);
    out.rebuilt = static_cast<int>(head[2]);
    out.grown_kib = head[3];
    text[sizeof text - 1] = 0;
    out.text = text;
    return out;
  }

  std::string data_;
  std::string index_;
  SecureBuffer key_;
};

TEST_F(CraftedDatabaseTest, TheUnchangedDatabaseOpens) {
  const Look data = LookAt(data_);
  const Outcome o = Run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.stage, kOpened) << o.text;
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(LookAt(data_) == data);
}

TEST_F(CraftedDatabaseTest, CraftedFieldsAreRefusedWithoutAllocatingWhatTheyClaim) {
  const std::string bad_heap = gxDatabaseExceptionMessage(gxDBASE_BAD_HEAP_START);
  const char* const unreadable = "Error reading the database config area";
  const std::int64_t largest_order = 16777216 / 379;
  const Case cases[] = {
      // Data file header.
      {"heap start past the end of the file", false, {{kHeapStart, Le(kTera, 8)}}, 0, kUnlock,
       unreadable},
      {"heap start past the end of file, inside a sparse terabyte", false,
       {{kHeapStart, Le(kTera - 4096, 8)}}, kTera, kUnlock, unreadable},
      {"heap start before the static area", false, {{kHeapStart, Le(40, 8)}}, 0, kUnlock,
       unreadable},
      {"end of file before the heap", false, {{kEndOfFile, Le(100, 8)}}, 0, kUnlock, unreadable},
      {"heap start and end of file in a sparse terabyte", false,
       {{kHeapStart, Le(kTera - 4096, 8)}, {kEndOfFile, Le(kTera, 8)}}, kTera, kIntegrity, ""},
      {"end of file far past the file", false, {{kEndOfFile, Le(kTera, 8)}}, 0, kIntegrity, ""},
      {"free-list head past the file", false, {{kFreeHead, Le(kTera, 8)}}, 0, kOpened, ""},
      {"block count of 2^62", false, {{kAllocated, Le(std::uint64_t{1} << 62, 8)}}, 0, kOpened,
       ""},
      // The first record's block and fields.
      {"block length of 4 GiB", false, {{kFirstBlock + 4, Le(0xFFFFFFF0u, 4)}}, 0, kIntegrity, ""},
      {"block length of 4 GiB and an end of file far past the file", false,
       {{kFirstBlock + 4, Le(0xFFFFFFF0u, 4)}, {kEndOfFile, Le(kTera, 8)}}, 0, kIntegrity, ""},
      {"block length of 4 GiB in a sparse terabyte", false, {{kFirstBlock + 4, Le(0xFFFFFFF0u, 4)}},
       kTera, kIntegrity, ""},
      {"field count of 2^32 - 1", false, {{kFirstData + 16, Le(0xFFFFFFFFu, 4)}}, 0, kIntegrity,
       ""},
      {"field length of 4 GiB", false, {{kFirstData + 20 + 4 + 355, Le(0xFFFFFFF0u, 4)}}, 0,
       kIntegrity, ""},
      // Index file.
      {"node order of the largest node", true, {{kNodeOrder, Le(largest_order, 4)}}, 0, kOpened,
       ""},
      {"largest nodes, the root its own left child, in a sparse terabyte", true,
       {{kNodeOrder, Le(largest_order, 4)},
        {kEndOfFile, Le(kTera, 8)},
        {0, Le(largest_order - 1, 4), true},
        {4, Bytes(8, 0), true}},
       kTera, kIntegrity, kIndexPrefix},
      {"root its own left child, end of file far past the file", true,
       {{kEndOfFile, Le(kTera, 8)}, {4, Bytes(8, 0), true}}, 0, kIntegrity, kIndexPrefix},
      // The stored key count sizes what the index is read into: one that
      // is not what the tree holds is a damaged index.
      {"key count of 2^31 - 1", true, {{kKeyCount, Le(0x7FFFFFFF, 4)}}, 0, kIntegrity,
       kIndexPrefix},
      {"key count of 300,000,000", true, {{kKeyCount, Le(300000000, 4)}}, 0, kIntegrity,
       kIndexPrefix},
      {"key count of 2^31 - 1 in a sparse terabyte", true, {{kKeyCount, Le(0x7FFFFFFF, 4)}},
       kTera, kIntegrity, kIndexPrefix},
      {"key count one above the keys held", true, {{kKeyCount, Le(4, 4)}}, 0, kIntegrity,
       kIndexPrefix},
      {"key count one below the keys held", true, {{kKeyCount, Le(2, 4)}}, 0, kIntegrity,
       kIndexPrefix},
      {"negative key count", true, {{kKeyCount, Le(0xFFFFFFFF, 4)}}, 0, kIntegrity,
       kIndexPrefix},
      {"node count of 2^31 - 1", true, {{kNodeCount, Le(0x7FFFFFFF, 4)}}, 0, kOpened, ""},
      {"height of 2^31 - 1", true, {{kHeight, Le(0x7FFFFFFF, 4)}}, 0, kOpened, ""},
      {"root past the end of the file", true, {{kRoot, Le(kTera, 8)}}, 0, kIntegrity,
       kIndexPrefix},
      {"root in a sparse terabyte", true, {{kRoot, Le(kTera - 8192, 8)}}, kTera, kIntegrity,
       kIndexPrefix},
      {"negative root", true, {{kRoot, Le(static_cast<std::uint64_t>(-5), 8)}}, 0, kIntegrity,
       kIndexPrefix},
      {"tree count of 2^31 - 1", true, {{kTreeCount, Le(0x7FFFFFFF, 4)}}, 0, kOpened, ""},
      {"index heap start past the end of the file", true, {{kHeapStart, Le(kTera, 8)}}, 0,
       kIntegrity, kIndexPrefix},
      {"index end of file far past the file", true, {{kEndOfFile, Le(kTera, 8)}}, 0, kOpened, ""},
      {"index in a sparse terabyte", true, {}, kTera, kOpened, ""},
  };
  const std::string good_data = Path("good.ehd");
  const std::string good_index = Path("good.ehx");
  std::filesystem::copy_file(data_, good_data);
  std::filesystem::copy_file(index_, good_index);
  const Bytes root_field = ReadBytes(index_, kRoot, 8);
  ASSERT_EQ(root_field.size(), 8u);
  std::int64_t root = 0;
  for (int i = 7; i >= 0; --i) root = (root << 8) | root_field[i];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What the row before left: the pair, and the backup of a rebuilt index
    // (a second rebuild within the same second would find its name taken).
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("vault.", 0) == 0) std::filesystem::remove(entry.path());
    }
    std::filesystem::copy_file(good_data, data_);
    std::filesystem::copy_file(good_index, index_);
    const std::string& file = c.index ? index_ : data_;
    for (const Change& change : c.changes) {
      Bytes bytes = change.bytes;
      // A left child that is the root itself.
      if (change.at_root && bytes == Bytes(8, 0)) bytes = Le(static_cast<std::uint64_t>(root), 8);
      Patch(file, (change.at_root ? root : 0) + change.offset, bytes);
    }
    if (c.sparse_to != 0) {
      ASSERT_EQ(truncate(file.c_str(), c.sparse_to), 0);
    }
    const Look data = LookAt(data_);
    const Look index = LookAt(index_);
    const Outcome o = Run();
    EXPECT_TRUE(o.exited);
    EXPECT_GE(o.grown_kib, 0) << "the child's resident memory could not be measured";
    EXPECT_LT(o.grown_kib, kGrowthLimitKiB) << "KiB made resident by the open";
    EXPECT_LT(o.seconds, 30.0);
    EXPECT_EQ(o.stage, c.want_stage) << o.text;
    if (*c.want_text != 0) {
      EXPECT_EQ(o.text.rfind(c.want_text, 0), 0u) << o.text;
    }
    // A damaged index is made again from the records.
    if (std::string(c.want_text) == kIndexPrefix) {
      EXPECT_EQ(o.rebuilt, 0) << o.text;
    }
    EXPECT_TRUE(LookAt(data_) == data);
    if (o.rebuilt != 0) {
      EXPECT_TRUE(LookAt(index_) == index);
    }
  }
}

}  // namespace
