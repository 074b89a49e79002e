#include "storage/gx_journal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "tests/storage/journal_test_format.h"
#include "tests/storage/test_key.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Bytes();
  Bytes b(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::uint32_t U32At(const Bytes& b, std::size_t off) {
  return static_cast<std::uint32_t>(b.at(off)) | (static_cast<std::uint32_t>(b.at(off + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(off + 2)) << 16) |
         (static_cast<std::uint32_t>(b.at(off + 3)) << 24);
}

std::uint64_t U64At(const Bytes& b, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(off + static_cast<std::size_t>(i));
  return v;
}

void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
}

void PutU64(Bytes& b, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(off + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
}

// Changes the current folder and goes back to the old one on leaving the
// scope, also when an assertion ends the test early.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& dir) : old_(std::filesystem::current_path().string()) {
    ok_ = chdir(dir.c_str()) == 0;
  }
  ~CurrentFolder() { (void)chdir(old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

std::uint32_t Fold(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

// ---------------------------------------------------------------------------
// The checksum, against values worked out by hand from its four steps.

struct ChecksumCase {
  const char* what;
  Bytes data;
  std::uint64_t seed;
  std::uint64_t expected;
  std::uint32_t expected_fold;
};

Bytes Pattern(std::size_t n, unsigned mul, unsigned add) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * mul + add) & 0xFF);
  return b;
}

TEST(JournalChecksumTest, MatchesHandComputedValues) {
  const ChecksumCase cases[] = {
      // Empty input: every step is skipped, the seed comes back.
      {"empty", {}, 77, 77, 77},
      // One byte 0x01, seed 0: v = 0 ^ 1 = 1; v * G = 0x9E3779B97F4A7C15;
      // v >> 29 = 0x4F1BBCDCB; v ^ that = 0x9E3779BD8EF1B1DE.
      {"one byte", {0x01}, 0, 0x9E3779BD8EF1B1DEULL, 0x10C6C863u},
      {"abc", {'a', 'b', 'c'}, 3, 0x2B1FA9806091C0C6ULL, 0x4B8E6946u},
      // Fewer than 8 bytes: byte steps only.
      {"7 bytes", {'T', 'u', 'l', 'm', 'o', 'r', 'a'}, 7, 0x0BBA9AA4BD42EC9AULL, 0xB6F8763Eu},
      // 8..31 bytes: whole words, then the remaining bytes.
      {"8 bytes", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 0, 0x1259C6927C163962ULL, 0x6E4FFFF0u},
      {"20 bytes", Pattern(20, 1, 0), 0x1234, 0x69209275A15635BAULL, 0xC876A7CFu},
      // 32 bytes and more: the four lanes, then words and bytes.
      {"45 bytes", Pattern(45, 7, 1), 4116, 0x8F5D813DEB4CDF98ULL, 0x64115EA5u},
      {"64 bytes", Pattern(64, 255, 255), 0, 0xDBD5F74F48FFEEE8ULL, 0x932A19A7u},
  };
  for (const ChecksumCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t h = JournalChecksum(c.data.data(), c.data.size(), c.seed);
    EXPECT_EQ(h, c.expected);
    EXPECT_EQ(JournalChecksumFold(h), c.expected_fold);
  }
}

TEST(JournalChecksumTest, EveryByteAndTheSeedMatter) {
  Bytes data = Pattern(100, 13, 5);
  std::uint64_t base = JournalChecksum(data.data(), data.size(), 9);
  EXPECT_NE(JournalChecksum(data.data(), data.size(), 10), base);
  for (std::size_t i = 0; i < data.size(); ++i) {
    Bytes changed = data;
    changed[i] ^= 0x01;
    EXPECT_NE(JournalChecksum(changed.data(), changed.size(), 9), base) << "byte " << i;
  }
}

// ---------------------------------------------------------------------------
// Test bed: a data file and an index file, both block database files.

constexpr std::int64_t kStatic = 86;  // static area start of revision E
constexpr std::int64_t kPage = 4096;
constexpr std::uint64_t kCache = 4194304;

using journal_test::AsEarlierBuild;
using journal_test::HeaderLength;
using journal_test::ParseRecords;
using journal_test::Record;
using journal_test::ResealCommit;
using journal_test::ResealFrame;
using journal_test::ResealHeader;
using journal_test::ResealStart;

// The journal j with the version field set to version, its header sealed
// anew (as a build that wrote that version would) or left as it was.
Bytes AsVersion(const Bytes& j, std::uint32_t version, bool sealed) {
  const std::size_t checked = HeaderLength(j) - 4;  // the layout of j's own version
  Bytes out = j;
  journal_test::Put32(out, 8, version);
  if (sealed) {
    journal_test::Put32(out, checked,
                        journal_test::Fold(JournalChecksum(out.data(), checked, checked)));
  }
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gx_journal_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ + "/db.ehd";
    index_ = dir_ + "/db.ehx";
    jnl_ = data_ + ".jnl";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A new revision E file with a static area of static_size bytes, open.
  static void MakeFile(gxDatabase& db, const std::string& path, std::int64_t static_size) {
    ASSERT_EQ(db.Create(path.c_str(), static_size, 'E'), 0);
  }
  static void Put(gxDatabase& db, std::int64_t offset, std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    ASSERT_EQ(db.Write(b, 8, offset), 0);
  }
  static std::uint64_t Get(gxDatabase& db, std::int64_t offset) {
    unsigned char b[8] = {};
    EXPECT_EQ(db.Read(b, 8, offset), 0);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  static std::uint64_t DiskValue(const std::string& path, std::int64_t offset) {
    return U64At(ReadBytes(path), static_cast<std::size_t>(offset));
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // The files as a crash would leave them: the journal holds the commits
  // of the transactions, the database files are as they were before any of
  // them. after_data[i] / after_index[i] are the files after transaction i
  // (index 0: before any).
  struct CrashImage {
    std::vector<Bytes> after_data;
    std::vector<Bytes> after_index;
    Bytes journal;
  };
  using Transaction = std::function<void(gxDatabase& data, gxDatabase& index)>;

  void BuildCrashImage(const std::vector<Transaction>& txs, CrashImage& img) {
    {
      gxDatabase data, index;
      MakeFile(data, data_, 16 * kPage);
      MakeFile(index, index_, kPage);
      ASSERT_EQ(data.Flush(), 0);
      ASSERT_EQ(index.Flush(), 0);
      gxJournal j;
      ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
      ASSERT_EQ(j.AttachFile(&data, kCache), 0);
      ASSERT_EQ(j.AttachFile(&index, kCache), 0);
      img.after_data.push_back(ReadBytes(data_));
      img.after_index.push_back(ReadBytes(index_));
      for (const Transaction& tx : txs) {
        ASSERT_EQ(j.Begin(), 0);
        tx(data, index);
        ASSERT_EQ(j.Commit(1), 0);
        img.after_data.push_back(ReadBytes(data_));
        img.after_index.push_back(ReadBytes(index_));
      }
      img.journal = ReadBytes(jnl_);
    }
    // Put the crash state in place.
    WriteBytes(data_, img.after_data[0]);
    WriteBytes(index_, img.after_index[0]);
    WriteBytes(jnl_, img.journal);
  }

  // Three transactions: each changes its own page of the data file (and the
  // header page); the second also appends a block, growing the file, and
  // changes the index file.
  std::vector<Transaction> ThreeTransactions() {
    return {
        [](gxDatabase& d, gxDatabase&) { Put(d, kStatic + 1 * kPage, 1); },
        [](gxDatabase& d, gxDatabase& x) {
          Put(d, kStatic + 2 * kPage, 2);
          std::int64_t a = d.Alloc(6000);
          ASSERT_GT(a, 0);
          Put(d, a, 0x2222);
          Put(x, kStatic + 8, 2);
        },
        [](gxDatabase& d, gxDatabase&) { Put(d, kStatic + 3 * kPage, 3); },
    };
  }

  std::string dir_, data_, index_, jnl_;
};

// ---------------------------------------------------------------------------
// Commit, rollback, checkpoint and the file they write.

TEST_F(JournalTest, CommitWritesHeaderFramesAndCommitRecord) {
  gxDatabase data, index;
  MakeFile(data, data_, 16 * kPage);
  MakeFile(index, index_, kPage);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  ASSERT_EQ(j.AttachFile(&index, kCache), 0);
  const unsigned char identity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  j.SetIdentity(identity);
  const Bytes data_before = ReadBytes(data_);
  const Bytes index_before = ReadBytes(index_);
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic + 5 * kPage, 0xABCDEF);
  ASSERT_EQ(j.Commit(1), 0);

  // A file's fingerprint: the sum of its pages' (the last one padded).
  auto file_fingerprint = [](const Bytes& b) {
    gxFingerprint sum;
    for (std::size_t at = 0; at < b.size(); at += kPage) {
      sum += gxPageFingerprint(at / kPage, &b[at], std::min<std::size_t>(kPage, b.size() - at));
    }
    return sum;
  };
  Bytes jb = ReadBytes(jnl_);
  ASSERT_GE(jb.size(), 44u);
  EXPECT_EQ(std::memcmp(jb.data(), "GXDWAL01", 8), 0);
  EXPECT_EQ(U32At(jb, 8), 3u);
  std::uint32_t id = U32At(jb, 12);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id, j.JournalId());
  EXPECT_EQ(U32At(jb, 16), 0u) << "where an earlier build reads its file count";
  EXPECT_EQ(U32At(jb, 20), 4096u);
  ASSERT_EQ(U32At(jb, 24), 2u);
  EXPECT_EQ(Bytes(jb.begin() + 28, jb.begin() + 44), Bytes(identity, identity + 16));
  std::size_t off = 44;
  const Bytes* befores[] = {&data_before, &index_before};
  int file = 0;
  for (const std::string& p : {data_, index_}) {
    std::uint32_t len = U32At(jb, off);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&jb[off + 4]), len), p);
    off += 4 + len;
    EXPECT_EQ(U64At(jb, off), befores[file]->size());
    const gxFingerprint start = file_fingerprint(*befores[file++]);
    EXPECT_EQ(U64At(jb, off + 8), start.a);
    EXPECT_EQ(U64At(jb, off + 16), start.b);
    EXPECT_NE(start, gxFingerprint());
    off += 24;
  }
  EXPECT_EQ(U32At(jb, off), Fold(JournalChecksum(jb.data(), off, off)));
  EXPECT_EQ(jb.size(), 4194304u) << "the journal grows in 4 MiB steps";

  // Data file frames (page 0 for the file header, page 5) then the index
  // file's header page, then the start states of those pages, then the
  // commit record.
  std::vector<Record> recs = ParseRecords(jb);
  ASSERT_EQ(recs.size(), 5u);
  const std::uint32_t want_file[] = {0, 0, 1};
  const std::uint64_t want_page[] = {0, 5, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Record& r = recs[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.kind, 'F');
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_EQ(U32At(jb, r.offset + 8), want_file[i]);
    EXPECT_EQ(U64At(jb, r.offset + 16), want_page[i]);
    std::uint64_t seed = JournalChecksum(&jb[r.offset + 4], 20, 4116);
    EXPECT_EQ(U32At(jb, r.offset + 24), Fold(JournalChecksum(&jb[r.offset + 28], 4096, seed)));
  }
  const Record& st = recs[3];
  ASSERT_EQ(st.kind, 'S');
  EXPECT_EQ(st.sequence, 1u);
  ASSERT_EQ(U32At(jb, st.offset + 12), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::size_t e = st.offset + 16 + 92 * static_cast<std::size_t>(i);
    EXPECT_EQ(U32At(jb, e), want_file[i]);
    EXPECT_EQ(U64At(jb, e + 4), want_page[i]);
    const Bytes& before = *befores[want_file[i]];
    const std::size_t at = static_cast<std::size_t>(want_page[i]) * kPage;
    const std::size_t have = std::min<std::size_t>(kPage, before.size() - at);
    const gxFingerprint fp = gxPageFingerprint(want_page[i], &before[at], have);
    EXPECT_EQ(U64At(jb, e + 12), fp.a);
    EXPECT_EQ(U64At(jb, e + 20), fp.b);
    // Then each sector's start state: the checksum of its 512 bytes seeded
    // with its place, zero for a sector of zeros.
    for (std::size_t x = 0; x < 8; ++x) {
      Bytes sector(512, 0);
      for (std::size_t b = 0; b < 512 && x * 512 + b < have; ++b) sector[b] = before[at + x * 512 + b];
      bool zeros = true;
      for (unsigned char c : sector) zeros = zeros && c == 0;
      const std::uint64_t seed = (want_page[i] * 8 + x) * 0x9E3779B97F4A7C15ULL ^ 0x534543544F523338ULL;
      const std::uint64_t want = zeros ? 0 : JournalChecksum(sector.data(), 512, seed);
      EXPECT_EQ(U64At(jb, e + 28 + 8 * x), want) << "sector " << x;
      EXPECT_EQ(gxSectorFingerprint(want_page[i], static_cast<std::uint32_t>(x), sector.data(), 512),
                want);
    }
  }
  EXPECT_EQ(U32At(jb, st.offset + 16 + 3 * 92),
            Fold(JournalChecksum(&jb[st.offset + 4], 12 + 3 * 92, 12 + 3 * 92)));
  EXPECT_EQ(U64At(jb, recs[1].offset + 28 + 86), 0xABCDEFu);
  const Record& c = recs[4];
  ASSERT_EQ(c.kind, 'C');
  EXPECT_EQ(c.sequence, 1u);
  EXPECT_EQ(U32At(jb, c.offset + 12), 2u);
  EXPECT_EQ(U64At(jb, c.offset + 16), ReadBytes(data_).size());
  EXPECT_EQ(U64At(jb, c.offset + 24), ReadBytes(index_).size());
  EXPECT_EQ(U32At(jb, c.offset + 32), Fold(JournalChecksum(&jb[c.offset + 4], 28, 28)));
  EXPECT_EQ(j.WriteOffset(), c.offset + c.size);

  // Applied to the database file right after the commit.
  EXPECT_EQ(DiskValue(data_, kStatic + 5 * kPage), 0xABCDEFu);
  EXPECT_EQ(j.Sequence(), 1u);

  // The next commit continues with sequence 2 after the first.
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic + 6 * kPage, 7);
  ASSERT_EQ(j.Commit(1), 0);
  recs = ParseRecords(ReadBytes(jnl_));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().kind, 'C');
  EXPECT_EQ(recs.back().sequence, 2u);
}

TEST_F(JournalTest, NewJournalIsOwnerOnlyAndOpenCloseWithoutCommitLeavesNothing) {
  gxDatabase data;
  MakeFile(data, data_, kPage);
  mode_t old = umask(0);
  gxJournal j;
  int rc = j.Open(jnl_.c_str(), data_.c_str());
  umask(old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ModeOf(jnl_), 0600u);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  EXPECT_FALSE(j.HeaderWritten());
  // No header before the first commit: only the journal's own first bytes
  // (no magic, its version and id), which tell its file from another.
  const Bytes head = ReadBytes(jnl_);
  ASSERT_EQ(head.size(), gxJournalHeadSize) << "no header before the first commit";
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 8), Bytes(8, 0));
  EXPECT_EQ(head, j.Head());
  EXPECT_EQ(j.HoldsItsName(), 1);
  EXPECT_EQ(j.Close(), 0);
  EXPECT_FALSE(std::filesystem::exists(jnl_));
}

TEST_F(JournalTest, ExistingJournalIsMadeOwnerOnly) {
  WriteBytes(jnl_, Bytes(100, 0));  // grown, never written: nothing to replay
  ASSERT_EQ(chmod(jnl_.c_str(), 0644), 0);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  EXPECT_EQ(ModeOf(jnl_), 0600u);
  EXPECT_EQ(j.AllocatedSize(), 100u);
}

// Only what a journal leaves once replayed or emptied is written over: a
// file of the user's that holds anything else at the name is refused, said
// for what it is, and left as it was.
TEST_F(JournalTest, AFileOfTheUsersThatIsNoJournalIsNeverWrittenOver) {
  for (const Bytes& held : {Bytes(100, 'x'), Bytes{'G', 'X', 'D', 'W', 'A', 'L', '0', '1', 3}}) {
    WriteBytes(jnl_, held);
    ASSERT_EQ(chmod(jnl_.c_str(), 0644), 0);
    gxJournal j;
    EXPECT_NE(j.Open(jnl_.c_str(), data_.c_str()), 0);
    EXPECT_FALSE(j.IsOpen());
    const std::string said = std::string(j.ErrorMessage()) + " / " + j.Reason().c_str();
    EXPECT_TRUE(said.find("it is a regular file of yours that is not a journal of this program") !=
                    std::string::npos ||
                said.find("cannot be read whole") != std::string::npos)
        << said;
    EXPECT_EQ(ReadBytes(jnl_), held);
    EXPECT_EQ(ModeOf(jnl_), 0644u);
  }
}

TEST_F(JournalTest, SymbolicLinkAtTheJournalNameIsRefused) {
  std::string victim = dir_ + "/victim";
  WriteBytes(victim, Bytes(64, 'v'));
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(symlink(victim.c_str(), jnl_.c_str()), 0);
  gxJournal j;
  EXPECT_EQ(j.Open(jnl_.c_str(), data_.c_str()), gxDBASE_FILE_OPEN_ERROR);
  EXPECT_FALSE(j.IsOpen());
  EXPECT_NE(std::string(j.Reason().c_str()).find("symbolic link"), std::string::npos);
  EXPECT_EQ(ReadBytes(victim), Bytes(64, 'v'));
  EXPECT_EQ(ModeOf(victim), 0644u);
}

TEST_F(JournalTest, RollbackRestoresDataHeaderAndSize) {
  gxDatabase data;
  MakeFile(data, data_, 4 * kPage);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic + kPage, 11);
  ASSERT_EQ(j.Commit(1), 0);
  Bytes disk = ReadBytes(data_);
  std::int64_t eof = data.GetEOF();

  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic + kPage, 22);       // a committed page changed again
  Put(data, kStatic + 2 * kPage, 33);   // a page changed for the first time
  ASSERT_GT(data.Alloc(10000), 0);      // growth and a header change
  std::uint32_t writes = data.WriteCount();
  ASSERT_EQ(j.Rollback(), 0);
  EXPECT_FALSE(j.InTransaction());
  EXPECT_GT(data.WriteCount(), writes) << "readers must notice the rollback";
  EXPECT_EQ(Get(data, kStatic + kPage), 11u);
  EXPECT_EQ(Get(data, kStatic + 2 * kPage), 0u);
  EXPECT_EQ(data.GetEOF(), eof);
  EXPECT_EQ(ReadBytes(data_), disk);
  EXPECT_EQ(j.Sequence(), 1u) << "a rollback writes no record";
}

// A transaction past the spill limit holds no more than that many pages in
// memory: the others go to the journal and come back when used (one at a
// time, or laid over a bulk read). The commit writes them into the file and
// a replay after a crash brings them back; a rollback forgets them.
TEST_F(JournalTest, LargeTransactionsSpillTheirPagesToTheJournal) {
  constexpr int kPages = 40;
  gxDatabase data;
  MakeFile(data, data_, (kPages + 2) * kPage);
  ASSERT_EQ(data.Flush(), 0);
  const Bytes before = ReadBytes(data_);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  gxPageCache* cache = data.PageCache();
  ASSERT_NE(cache, nullptr);
  cache->SetSpillPages(4);
  auto at = [](int i) { return kStatic + static_cast<std::int64_t>(i) * kPage; };

  for (int round = 0; round < 2; ++round) {
    const std::uint64_t base = round == 0 ? 100 : 200;
    ASSERT_EQ(j.Begin(), 0);
    for (int i = 0; i < kPages; ++i) {
      Put(data, at(i), base + static_cast<std::uint64_t>(i));
      EXPECT_LE(cache->DirtyCount(), 4u);
    }
    EXPECT_GT(cache->SpilledCount(), 0u);
    EXPECT_EQ(ReadBytes(data_), before) << "nothing reaches the file before the commit";
    // A spilled page changed again, one read alone and all in one bulk read.
    Put(data, at(1) + 8, base + 1000);
    EXPECT_EQ(Get(data, at(2)), base + 2);
    std::vector<unsigned char> bulk(static_cast<std::size_t>(kPages) * kPage);
    ASSERT_EQ(cache->Read(bulk.data(), bulk.size(), kStatic), bulk.size());
    for (int i = 0; i < kPages; ++i) {
      EXPECT_EQ(U64At(bulk, static_cast<std::size_t>(i) * kPage), base + static_cast<std::uint64_t>(i)) << i;
    }
    EXPECT_EQ(U64At(bulk, kPage + 8), base + 1000);
    if (round == 0) {
      ASSERT_EQ(j.Rollback(), 0);
      EXPECT_EQ(cache->SpilledCount(), 0u);
      for (int i = 0; i < kPages; ++i) EXPECT_EQ(Get(data, at(i)), 0u) << i;
      EXPECT_EQ(ReadBytes(data_), before);
      continue;
    }
    ASSERT_EQ(j.Commit(1), 0);
    EXPECT_EQ(cache->SpilledCount(), 0u);
    for (int i = 0; i < kPages; ++i) {
      EXPECT_EQ(DiskValue(data_, at(i)), 200u + static_cast<std::uint64_t>(i)) << i;
    }
    EXPECT_EQ(DiskValue(data_, at(1) + 8), 1200u);
  }
  EXPECT_EQ(j.Sequence(), 1u);
  const Bytes after = ReadBytes(data_);
  const Bytes journal = ReadBytes(jnl_);

  // A crash in a transaction that spilled: its frames never count.
  ASSERT_EQ(j.Begin(), 0);
  for (int i = 0; i < kPages; ++i) Put(data, at(i), 300 + static_cast<std::uint64_t>(i));
  ASSERT_GT(cache->SpilledCount(), 0u);
  const Bytes spilled_journal = ReadBytes(jnl_);
  ASSERT_EQ(j.Close(), 0);
  ASSERT_EQ(data.Close(), 0);
  WriteBytes(jnl_, spilled_journal);
  int replayed = -1;
  UString reason;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(replayed, 0);
  EXPECT_EQ(ReadBytes(data_), after);

  // A crash after the commit, before the pages reached the file.
  WriteBytes(data_, before);
  WriteBytes(jnl_, journal);
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(replayed, 1);
  EXPECT_EQ(ReadBytes(data_), after);
}

// The commit in two steps: between CommitRecords and FinishWriteBack the
// transaction is durable and readable through the caches (spilled pages
// too) while the file still holds the pages before it; what comes next
// (a new transaction, a checkpoint, the write-back itself) brings the pages
// into the file first, and a crash in between is replayed.
TEST_F(JournalTest, CommitInTwoStepsServesReadsAndWritesBackBeforeTheNextTransaction) {
  constexpr int kPages = 24;
  auto at = [](int i) { return kStatic + static_cast<std::int64_t>(i) * kPage; };
  // How the write-back is brought about after CommitRecords.
  enum Next { kFinish, kBegin, kCheckpoint, kCrash };
  for (Next next : {kFinish, kBegin, kCheckpoint, kCrash}) {
    SCOPED_TRACE(next);
    std::filesystem::remove(data_);
    std::filesystem::remove(jnl_);
    gxDatabase data;
    MakeFile(data, data_, (kPages + 2) * kPage);
    ASSERT_EQ(data.Flush(), 0);
    const Bytes before = ReadBytes(data_);
    gxJournal j;
    ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
    ASSERT_EQ(j.AttachFile(&data, kCache), 0);
    gxPageCache* cache = data.PageCache();
    cache->SetSpillPages(4);
    ASSERT_EQ(j.Begin(), 0);
    for (int i = 0; i < kPages; ++i) Put(data, at(i), 500 + static_cast<std::uint64_t>(i));
    ASSERT_GT(cache->SpilledCount(), 0u);
    EXPECT_FALSE(j.WriteBackDue());
    ASSERT_EQ(j.CommitRecords(1), 0);
    EXPECT_FALSE(j.InTransaction());
    EXPECT_TRUE(j.WriteBackDue());
    EXPECT_EQ(ReadBytes(data_), before) << "no page is written back yet";
    // Reads, page by page (spilled pages come back as committed pages, not
    // as changes of a transaction) and in one bulk read.
    for (int i = 0; i < kPages; i += 3) {
      EXPECT_EQ(Get(data, at(i)), 500u + static_cast<std::uint64_t>(i)) << i;
    }
    EXPECT_EQ(cache->DirtyCount(), 0u);
    std::vector<unsigned char> bulk(static_cast<std::size_t>(kPages) * kPage);
    ASSERT_EQ(cache->Read(bulk.data(), bulk.size(), kStatic), bulk.size());
    for (int i = 0; i < kPages; ++i) {
      EXPECT_EQ(U64At(bulk, static_cast<std::size_t>(i) * kPage), 500u + static_cast<std::uint64_t>(i));
    }
    if (next == kCrash) {
      const Bytes journal = ReadBytes(jnl_);
      ASSERT_EQ(j.Close(), 0);
      ASSERT_EQ(data.Close(), 0);
      WriteBytes(data_, before);
      WriteBytes(jnl_, journal);
      int replayed = -1;
      UString reason;
      ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed, &reason), 0)
          << reason.c_str();
      EXPECT_EQ(replayed, 1);
      for (int i = 0; i < kPages; ++i) {
        EXPECT_EQ(DiskValue(data_, at(i)), 500u + static_cast<std::uint64_t>(i)) << i;
      }
      continue;
    }
    if (next == kFinish) {
      ASSERT_EQ(j.FinishWriteBack(), 0);
    }
    if (next == kCheckpoint) {
      ASSERT_EQ(j.Checkpoint(), 0);
    }
    if (next == kBegin) {
      ASSERT_EQ(j.Begin(), 0);
      // The next transaction changes a page the last one spilled; its
      // rollback keeps the committed contents.
      Put(data, at(1), 9999);
    }
    EXPECT_FALSE(j.WriteBackDue());
    EXPECT_EQ(cache->SpilledCount(), 0u);
    EXPECT_EQ(cache->CommittedCount(), 0u);
    for (int i = 0; i < kPages; ++i) {
      EXPECT_EQ(DiskValue(data_, at(i)), 500u + static_cast<std::uint64_t>(i)) << i;
    }
    if (next == kBegin) {
      ASSERT_EQ(j.Rollback(), 0);
      EXPECT_EQ(Get(data, at(1)), 501u);
    }
    EXPECT_EQ(j.FinishWriteBack(), 0) << "nothing is due";
    ASSERT_EQ(j.Close(), 0);
    ASSERT_EQ(data.Close(), 0);
  }
}

TEST_F(JournalTest, CheckpointEmptiesJournalAndNextHeaderGetsNewId) {
  gxDatabase data;
  MakeFile(data, data_, 4 * kPage);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic, 1);
  ASSERT_EQ(j.Commit(1), 0);
  std::uint32_t first_id = j.JournalId();
  ASSERT_EQ(j.Checkpoint(), 0);
  Bytes jb = ReadBytes(jnl_);
  EXPECT_EQ(Bytes(jb.begin(), jb.begin() + 8), Bytes(8, 0));
  EXPECT_EQ(j.WriteOffset(), 0u);
  EXPECT_EQ(j.Sequence(), 0u);
  EXPECT_FALSE(j.HeaderWritten());
  int replayed = -1;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed), 0);
  EXPECT_EQ(replayed, 0);

  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic, 2);
  ASSERT_EQ(j.Commit(1), 0);
  jb = ReadBytes(jnl_);
  EXPECT_EQ(std::memcmp(jb.data(), "GXDWAL01", 8), 0);
  EXPECT_NE(U32At(jb, 12), first_id);
  std::vector<Record> recs = ParseRecords(jb);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().sequence, 1u) << "sequence numbers restart after a checkpoint";
}

TEST_F(JournalTest, ThresholdTriggersCheckpointAndOversizedJournalIsCut) {
  gxDatabase data;
  MakeFile(data, data_, kPage);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  j.SetThreshold(1048576);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);

  // A small commit stays in the journal.
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic, 1);
  ASSERT_EQ(j.Commit(1), 0);
  EXPECT_TRUE(j.HeaderWritten());

  // 1,700 pages (about 7 MiB of frames) pass the threshold: checkpoint,
  // and the journal, grown past 2 * threshold + 4 MiB, is cut to 0.
  ASSERT_EQ(j.Begin(), 0);
  std::vector<unsigned char> block(1700 * kPage, 0x5A);
  ASSERT_EQ(data.Write(block.data(), block.size(), kStatic + kPage), 0);
  ASSERT_EQ(j.Commit(1), 0);
  EXPECT_FALSE(j.HeaderWritten());
  // Cut to its own first bytes.
  EXPECT_EQ(j.AllocatedSize(), gxJournalHeadSize);
  EXPECT_EQ(ReadBytes(jnl_), j.Head());
  EXPECT_EQ(j.HoldsItsName(), 1);
  Bytes disk = ReadBytes(data_);
  ASSERT_EQ(disk.size(), static_cast<std::size_t>(kStatic + kPage + 1700 * kPage));
  EXPECT_EQ(disk.back(), 0x5A);

  // With the default threshold the same amount stays journaled.
  j.SetThreshold(0);
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic, 2);
  ASSERT_EQ(j.Commit(1), 0);
  EXPECT_TRUE(j.HeaderWritten());
}

TEST_F(JournalTest, CommitWithoutFlushIsFlushedByCheckpoint) {
  gxDatabase data;
  MakeFile(data, data_, kPage);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  ASSERT_EQ(j.Begin(), 0);
  Put(data, kStatic, 9);
  ASSERT_EQ(j.Commit(0), 0);
  EXPECT_EQ(DiskValue(data_, kStatic), 9u);
  EXPECT_EQ(j.DetachAll(), 0);
  EXPECT_EQ(j.AttachedCount(), 0u);
  EXPECT_FALSE(j.HeaderWritten());
}

struct StateCase {
  const char* what;
  std::function<int(gxJournal&, gxDatabase&)> call;
  int expected;
  bool keeps_error = true;  // the journal object keeps the code
};

TEST_F(JournalTest, OperationsInTheWrongStateFail) {
  gxDatabase data, closed;
  MakeFile(data, data_, kPage);
  const StateCase cases[] = {
      {"begin without journal file", [](gxJournal& j, gxDatabase&) { return j.Begin(); }, 23},
      {"begin with nothing attached",
       [&](gxJournal& j, gxDatabase&) {
         EXPECT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
         return j.Begin();
       },
       23},
      {"commit without a transaction",
       [&](gxJournal& j, gxDatabase&) {
         EXPECT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
         return j.Commit(1);
       },
       23},
      {"rollback without a transaction", [](gxJournal& j, gxDatabase&) { return j.Rollback(); },
       23},
      {"attach a closed file",
       [&](gxJournal& j, gxDatabase&) { return j.AttachFile(&closed, kCache); }, 23},
      {"attach no tree", [](gxJournal& j, gxDatabase&) { return j.AttachBtree(nullptr, kCache); },
       35},
      {"attach during a transaction",
       [&](gxJournal& j, gxDatabase& d) {
         EXPECT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
         EXPECT_EQ(j.AttachFile(&d, kCache), 0);
         EXPECT_EQ(j.Begin(), 0);
         gxDatabase other;
         MakeFile(other, dir_ + "/other.ehd", 0);
         int rc = j.AttachFile(&other, kCache);
         j.Rollback();
         return rc;
       },
       23},
      {"checkpoint during a transaction",
       [&](gxJournal& j, gxDatabase& d) {
         EXPECT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
         EXPECT_EQ(j.AttachFile(&d, kCache), 0);
         EXPECT_EQ(j.Begin(), 0);
         int rc = j.Checkpoint();
         int rc2 = j.DetachAll();
         j.Rollback();
         return rc == rc2 ? rc : -1;
       },
       23},
      {"recover without a name",
       [](gxJournal&, gxDatabase&) { return gxJournal::Recover(nullptr, nullptr, nullptr); }, 35,
       false},
      {"open without a name", [](gxJournal& j, gxDatabase&) { return j.Open(nullptr, nullptr); },
       35},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.what);
    gxJournal j;
    int rc = c.call(j, data);
    EXPECT_EQ(rc, c.expected);
    if (rc != 0 && c.keeps_error) {
      EXPECT_EQ(j.GetDatabaseError(), rc);
    }
    j.Close();
  }
}

// A Begin refused because a file's cache is already in a transaction
// writes nothing: the committed pages another file's cache holds stay out of
// the file until a Begin that goes ahead.
TEST_F(JournalTest, RefusedBeginWritesNothingBack) {
  gxDatabase data, index;
  MakeFile(data, data_, 4 * kPage);
  MakeFile(index, index_, kPage);
  ASSERT_EQ(data.Flush(), 0);
  ASSERT_EQ(index.Flush(), 0);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
  ASSERT_EQ(j.AttachFile(&data, kCache), 0);
  ASSERT_EQ(j.AttachFile(&index, kCache), 0);
  const Bytes before = ReadBytes(data_);
  // Committed in the data file's cache, outside any journal transaction.
  data.PageCache()->BeginTransaction();
  Put(data, kStatic + kPage, 0x5151);
  data.PageCache()->CommitPages();
  ASSERT_GT(data.PageCache()->CommittedCount(), 0u);
  index.PageCache()->BeginTransaction();

  EXPECT_EQ(j.Begin(), 23);
  EXPECT_FALSE(j.InTransaction());
  EXPECT_EQ(ReadBytes(data_), before) << "a refused Begin wrote pages back";
  EXPECT_GT(data.PageCache()->CommittedCount(), 0u);

  index.PageCache()->Rollback();
  ASSERT_EQ(j.Begin(), 0);
  EXPECT_EQ(DiskValue(data_, kStatic + kPage), 0x5151u) << "written back before the header";
  ASSERT_EQ(j.Rollback(), 0);
  ASSERT_EQ(j.Close(), 0);
}

TEST_F(JournalTest, AttachStoresAbsolutePathAndRefusesOneThatCannotBeMadeAbsolute) {
  std::string gone = dir_ + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  CurrentFolder in_gone(gone);
  ASSERT_TRUE(in_gone.ok());
  gxDatabase rel, rel2;
  MakeFile(rel, "rel.ehd", 0);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str()), 0);
  // While the folder exists the relative name is made absolute.
  ASSERT_EQ(j.AttachFile(&rel, kCache), 0);
  EXPECT_EQ(std::string(j.AttachedPath(0)), gone + "/rel.ehd");
  // Once the current folder is gone no absolute form exists.
  MakeFile(rel2, "rel2.ehd", 0);
  ASSERT_EQ(unlink("rel.ehd"), 0);
  ASSERT_EQ(unlink("rel2.ehd"), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  EXPECT_EQ(j.AttachFile(&rel2, kCache), gxDBASE_PATH_ERROR);
  EXPECT_EQ(rel2.PageCache(), nullptr);
  EXPECT_EQ(j.AttachedCount(), 1u);
}

// Commit needs to extend the journal; with the file size limit below that
// size the extension fails. The transaction must stay open, a rollback must
// leave the database file as it was, and a later replay must find nothing.
TEST_F(JournalTest, FailedCommitLeavesTransactionOpenAndNothingToReplay) {
  {
    gxDatabase data;
    MakeFile(data, data_, 4 * kPage);
  }
  Bytes before = ReadBytes(data_);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {2 * 1048576, 2 * 1048576};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
    gxDatabase data;
    gxJournal* j = new gxJournal;  // left behind like a crashed process's
    if (data.Open(data_.c_str(), 1) != 0) _exit(11);
    if (j->Open(jnl_.c_str(), data_.c_str()) != 0) _exit(12);
    if (j->AttachFile(&data, kCache) != 0) _exit(13);
    if (j->Begin() != 0) _exit(14);
    unsigned char v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (data.Write(v, 8, kStatic + kPage) != 0) _exit(15);
    if (j->Commit(1) != gxDBASE_FILE_WRITE_ERROR) _exit(16);
    if (!j->InTransaction()) _exit(17);
    if (j->Rollback() != 0) _exit(18);
    unsigned char back[8];
    if (data.Read(back, 8, kStatic + kPage) != 0 || back[0] != 0) _exit(19);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(data_), before);
  int replayed = -1;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed), 0);
  EXPECT_EQ(replayed, 0);
  EXPECT_EQ(ReadBytes(data_), before);
}

// ---------------------------------------------------------------------------
// Replay.

TEST_F(JournalTest, ReplayBringsFilesToLastCommitAndEmptiesJournal) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  int replayed = -1;
  UString reason;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(replayed, 3);
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);
  EXPECT_EQ(ReadBytes(index_), img.after_index[3]);
  Bytes jb = ReadBytes(jnl_);
  ASSERT_GE(jb.size(), 8u);
  EXPECT_EQ(Bytes(jb.begin(), jb.begin() + 8), Bytes(8, 0));

  // A second replay finds nothing to do.
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed), 0);
  EXPECT_EQ(replayed, 0);
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);

  // The replayed file opens as a sound database file.
  gxDatabase data;
  ASSERT_EQ(data.Open(data_.c_str(), 0), 0);
  EXPECT_EQ(data.CountBlocks(), 1);
}

// What the committed transactions hold, read without a replay's proof:
// laid over the files as they were before them, the last images and the
// committed sizes give the files after the last transaction; each page's
// start fingerprint is that of the page before them; a transaction cut
// short at the end counts for nothing; an earlier build's journal (no
// fingerprints) and a checkpointed one give nothing.
TEST_F(JournalTest, ReadCommittedGivesTheLastImagesAndStartStatesOfCommittedTransactions) {
  const std::size_t page_size = kPage;
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  // The third transaction's commit record cut short.
  Bytes cut = img.journal;
  std::size_t end = cut.size();
  while (end > 0 && cut[end - 1] == 0) --end;
  WriteBytes(jnl_, Bytes(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(end - 3)));

  gxJournalCommitted committed;
  ASSERT_TRUE(gxJournal::ReadCommitted(jnl_.c_str(), committed));
  EXPECT_EQ(committed.transactions, 2);
  ASSERT_EQ(committed.paths.size(), 2u);
  EXPECT_EQ(committed.paths[0], data_);
  EXPECT_EQ(committed.start_sizes[0], img.after_data[0].size());
  const std::vector<Bytes> before = {img.after_data[0], img.after_index[0]};
  const std::vector<Bytes> after = {img.after_data[2], img.after_index[2]};
  for (std::size_t f = 0; f < 2; ++f) {
    ASSERT_EQ(committed.sizes[f], static_cast<std::int64_t>(after[f].size()));
    Bytes built = before[f];
    built.resize(after[f].size(), 0);
    for (const gxJournalCommitted::Page& page : committed.pages) {
      if (page.file != f) continue;
      const std::size_t at = static_cast<std::size_t>(page.page) * page_size;
      // The start state's fingerprint of the page, as it was.
      const std::size_t had = at < before[f].size() ? std::min(page_size, before[f].size() - at) : 0;
      EXPECT_EQ(page.start, gxPageFingerprint(page.page, before[f].data() + (had ? at : 0), had));
      if (at >= built.size()) continue;
      std::copy(page.data.begin(),
                page.data.begin() + static_cast<std::ptrdiff_t>(std::min(page_size, built.size() - at)),
                built.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_EQ(built, after[f]) << "file " << f;
  }

  WriteBytes(jnl_, AsEarlierBuild(img.journal));
  EXPECT_FALSE(gxJournal::ReadCommitted(jnl_.c_str(), committed));
  Bytes checkpointed = img.journal;
  std::fill(checkpointed.begin(), checkpointed.begin() + 8, 0);
  WriteBytes(jnl_, checkpointed);
  EXPECT_FALSE(gxJournal::ReadCommitted(jnl_.c_str(), committed));
  EXPECT_TRUE(committed.pages.empty());
}

TEST_F(JournalTest, OpenReplaysTheJournalFirst) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  gxJournal j;
  ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);
  EXPECT_EQ(ReadBytes(index_), img.after_index[3]);
}

TEST_F(JournalTest, ReplayCutsOrGrowsFileToCommittedSize) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  // Zeros past the end (a file extended without data) are no change.
  Bytes longer = img.after_data[0];
  longer.resize(img.after_data[3].size() + 50000, 0);
  WriteBytes(data_, longer);
  UString reason;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);

  // An earlier build's journal, which proves nothing, changes no file's
  // size: a file of another size than its last commit's is one it cannot
  // have left (see AnEarlierBuildsJournalReplaysOnlyWhereItsLastSaveLeftTheFiles).
  WriteBytes(data_, img.after_data[0]);
  WriteBytes(jnl_, AsEarlierBuild(img.journal));
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason),
            gxDBASE_PATH_ERROR);
  EXPECT_EQ(ReadBytes(data_), img.after_data[0]);
}

TEST_F(JournalTest, ReplayAcceptsOtherSpellingsOfTheSamePaths) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  CurrentFolder in_sub(dir_ + "/sub");
  ASSERT_TRUE(in_sub.ok());
  int replayed = -1;
  UString reason;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), "../db.ehd", (dir_ + "//./sub/../db.ehx").c_str(),
                               &replayed, &reason),
            0)
      << reason.c_str();
  EXPECT_EQ(replayed, 3);
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);
}

TEST_F(JournalTest, JournalNamingAnotherFileIsRefusedAndNothingWritten) {
  // A journal built over another database file, placed beside this one.
  std::string other = dir_ + "/other.ehd";
  Bytes other_before;
  {
    gxDatabase o;
    MakeFile(o, other, 4 * kPage);
    ASSERT_EQ(o.Flush(), 0);
    other_before = ReadBytes(other);
    gxJournal j;
    ASSERT_EQ(j.Open((other + ".jnl").c_str(), other.c_str()), 0);
    ASSERT_EQ(j.AttachFile(&o, kCache), 0);
    ASSERT_EQ(j.Begin(), 0);
    Put(o, kStatic, 0xBAD);
    ASSERT_EQ(j.Commit(1), 0);
    WriteBytes(jnl_, ReadBytes(other + ".jnl"));
  }
  WriteBytes(other, other_before);
  {
    // Another database: in a state of its own.
    gxDatabase d;
    MakeFile(d, data_, 4 * kPage);
    Put(d, kStatic + 16, 0x600D);
  }
  Bytes data_before = ReadBytes(data_);
  Bytes journal = ReadBytes(jnl_);

  // This build's journal is matched to the file by position and proves
  // not to be its; an earlier build's names another file.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier build" : "this build");
    WriteBytes(jnl_, earlier ? AsEarlierBuild(journal) : journal);
    const Bytes placed = ReadBytes(jnl_);
    int replayed = -1;
    UString reason;
    gxJournalFacts facts;
    EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason,
                                 &facts),
              gxDBASE_PATH_ERROR);
    EXPECT_EQ(replayed, 0);
    EXPECT_EQ(facts.fit, earlier ? gxJournalFit::kOtherFiles : gxJournalFit::kOtherState);
    EXPECT_EQ(facts.paths, std::vector<std::string>{other});
    const std::string said(reason.c_str());
    if (earlier) {
      EXPECT_NE(said.find(other), std::string::npos) << said;
      EXPECT_NE(said.find("not the files of this database"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find("was not written for " + data_), std::string::npos) << said;
      EXPECT_EQ(facts.differing_file, 0);
    }
    EXPECT_EQ(ReadBytes(other), other_before);
    EXPECT_EQ(ReadBytes(data_), data_before);
    EXPECT_EQ(ReadBytes(jnl_), placed) << "the journal is left for the user to examine";

    // Open refuses it the same way.
    gxJournal j;
    EXPECT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), gxDBASE_PATH_ERROR);
    EXPECT_FALSE(j.IsOpen());
    EXPECT_EQ(ReadBytes(other), other_before);
    EXPECT_EQ(ReadBytes(data_), data_before);
  }
}

TEST_F(JournalTest, AnEarlierBuildsJournalNamingTheDataFileTwiceIsRefused) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  // Rewrite the header so that both entries name the data file (same
  // length as the index path, so the records stay where they are).
  Bytes jb = AsEarlierBuild(img.journal);
  std::size_t second = 24 + 4 + U32At(jb, 24);
  ASSERT_EQ(U32At(jb, second), data_.size());
  std::memcpy(&jb[second + 4], data_.data(), data_.size());
  ResealHeader(jb);
  WriteBytes(jnl_, jb);
  UString reason;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason),
            gxDBASE_PATH_ERROR);
  EXPECT_NE(std::string(reason.c_str()).find("not the files of this database"), std::string::npos)
      << reason.c_str();
  EXPECT_EQ(ReadBytes(data_), img.after_data[0]);
  EXPECT_EQ(ReadBytes(jnl_), jb);
}

TEST_F(JournalTest, ReplayDoesNotFollowSymbolicLinks) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  // The data file's name now leads elsewhere.
  std::string target = dir_ + "/target";
  WriteBytes(target, img.after_data[0]);
  ASSERT_EQ(unlink(data_.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), data_.c_str()), 0);
  UString reason;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason),
            gxDBASE_FILE_OPEN_ERROR);
  EXPECT_EQ(ReadBytes(target), img.after_data[0]);
  EXPECT_EQ(ReadBytes(index_), img.after_index[0]) << "no file is written when one cannot be opened";
  EXPECT_EQ(ReadBytes(jnl_), img.journal);
}

TEST_F(JournalTest, MissingDatabaseFileFailsAndKeepsJournal) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  // A missing data file is in no state the journal knows: refused.
  ASSERT_EQ(rename(data_.c_str(), (data_ + ".away").c_str()), 0);
  gxJournalFacts facts;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, nullptr,
                               &facts),
            gxDBASE_PATH_ERROR);
  EXPECT_EQ(facts.fit, gxJournalFit::kOtherState);
  EXPECT_EQ(facts.differing_file, 0);
  EXPECT_EQ(ReadBytes(jnl_), img.journal);
  EXPECT_FALSE(std::filesystem::exists(data_));
  ASSERT_EQ(rename((data_ + ".away").c_str(), data_.c_str()), 0);
  // A missing index beside the data file: the data file's saves are
  // replayed, the index is left for its owner to make again.
  ASSERT_EQ(unlink(index_.c_str()), 0);
  int replayed = -1;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, nullptr,
                               &facts),
            0);
  EXPECT_EQ(facts.fit, gxJournalFit::kOwn);
  EXPECT_TRUE(facts.index_left);
  EXPECT_EQ(replayed, 3);
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);
  EXPECT_FALSE(std::filesystem::exists(index_));
  WriteBytes(data_, img.after_data[0]);
  // An earlier build's journal, which proves nothing, cannot continue from
  // a file that is not there.
  WriteBytes(jnl_, AsEarlierBuild(img.journal));
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str()), gxDBASE_PATH_ERROR);
  EXPECT_EQ(ReadBytes(data_), img.after_data[0]);
}

TEST_F(JournalTest, NoJournalOrNotAJournalReplaysNothing) {
  int replayed = -1;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed), 0);
  EXPECT_EQ(replayed, 0);
  Bytes junk(5000, 'j');
  WriteBytes(jnl_, junk);
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), nullptr, &replayed), 0);
  EXPECT_EQ(replayed, 0);
  EXPECT_EQ(ReadBytes(jnl_), junk);
}

// ---------------------------------------------------------------------------
// What a replay proves before it writes.

// A page's fingerprint: zero for zeros, the padding counted as zeros, the
// page number and every byte counted.
TEST(PageFingerprintTest, DependsOnTheBytesAndThePageOnly) {
  Bytes page(4096, 0);
  EXPECT_EQ(gxPageFingerprint(7, page.data(), page.size()), gxFingerprint());
  EXPECT_EQ(gxPageFingerprint(7, page.data(), 10), gxFingerprint());
  page[100] = 1;
  const gxFingerprint fp = gxPageFingerprint(7, page.data(), page.size());
  EXPECT_NE(fp, gxFingerprint());
  EXPECT_NE(fp.a, fp.b);
  EXPECT_EQ(gxPageFingerprint(7, page.data(), 101), fp) << "the rest of the page counts as zeros";
  EXPECT_EQ(gxPageFingerprint(7, page.data(), 100), gxFingerprint());
  EXPECT_NE(gxPageFingerprint(8, page.data(), page.size()), fp);
  for (std::size_t i : {std::size_t{0}, std::size_t{100}, std::size_t{4095}}) {
    Bytes changed = page;
    changed[i] ^= 0x80;
    EXPECT_NE(gxPageFingerprint(7, changed.data(), changed.size()), fp) << i;
  }
}

// The files a crash leaves, and files that are not those, against the
// journal of ThreeTransactions: each row the data and index files it puts
// in place, what the replay answers and what the files hold afterwards.
TEST_F(JournalTest, ReplayWritesOnlyIntoTheFilesAndStatesTheJournalWasMadeFor) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  const Bytes& start_data = img.after_data[0];
  const Bytes& start_index = img.after_index[0];
  const Bytes& last_data = img.after_data[3];
  const Bytes& last_index = img.after_index[3];
  // Each page from one of the states the transactions left (what a power
  // cut can leave of unflushed write-backs).
  auto mixed = [](const std::vector<Bytes>& states, const std::vector<int>& pick) {
    Bytes out = states.back();
    for (std::size_t p = 0; p * kPage < out.size(); ++p) {
      const Bytes& from = states[static_cast<std::size_t>(pick[p % pick.size()])];
      for (std::size_t i = p * kPage; i < (p + 1) * kPage && i < out.size(); ++i) {
        out[i] = i < from.size() ? from[i] : 0;
      }
    }
    return out;
  };
  auto changed = [](Bytes b, std::size_t at) {
    b.at(at) ^= 0x5A;
    return b;
  };
  Bytes other_index = start_index;
  other_index.resize(other_index.size() + kPage, 0x33);
  // The second transaction's write-back stopped inside the last page it
  // grew the file by (a full disk, a size limit).
  Bytes cut_growth = img.after_data[2];
  ASSERT_GT(cut_growth.size() % kPage, 100u);
  cut_growth.resize(cut_growth.size() - 100);
  Bytes junk_tail = start_data;
  junk_tail.resize(last_data.size() + 10, 0x44);

  struct Row {
    const char* what;
    Bytes data, index;
    int result;
    gxJournalFit fit;
    int replayed;
    bool index_left = false;
  };
  const std::vector<Row> rows = {
      {"the start state", start_data, start_index, 0, gxJournalFit::kOwn, 3},
      {"after the first transaction", img.after_data[1], img.after_index[1], 0, gxJournalFit::kOwn,
       3},
      {"after the second transaction", img.after_data[2], img.after_index[2], 0,
       gxJournalFit::kOwn, 3},
      {"every transaction written back", last_data, last_index, 0, gxJournalFit::kOwn, 0},
      {"pages of different states", mixed(img.after_data, {3, 0, 1, 2, 0, 3}),
       mixed(img.after_index, {1, 3}), 0, gxJournalFit::kOwn, 3},
      {"the growth cut inside its last page", cut_growth, img.after_index[2], 0,
       gxJournalFit::kOwn, 3},
      {"another version: a page the journal never wrote changed",
       changed(start_data, 9 * kPage + 5), start_index, gxDBASE_PATH_ERROR,
       gxJournalFit::kOtherState, 0},
      {"another version: a written page holds what the journal never gave it",
       changed(start_data, 1 * kPage + 3000), start_index, gxDBASE_PATH_ERROR,
       gxJournalFit::kOtherState, 0},
      // The data file's saves are replayed; the index, not the journal's,
      // is left for its owner to make again from the records.
      {"another index", start_data, other_index, 0, gxJournalFit::kOwn, 3, true},
      // Cut into what it holds (zeros cut from the end would change nothing).
      {"the data file cut short", Bytes(start_data.begin(), start_data.begin() + 12), start_index,
       gxDBASE_PATH_ERROR, gxJournalFit::kOtherState, 0},
      {"bytes added past the end", junk_tail, start_index, gxDBASE_PATH_ERROR,
       gxJournalFit::kOtherState, 0},
      {"the two files swapped", start_index, start_data, gxDBASE_PATH_ERROR,
       gxJournalFit::kOtherState, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteBytes(data_, row.data);
    WriteBytes(index_, row.index);
    WriteBytes(jnl_, img.journal);
    gxJournalFacts looked;
    ASSERT_EQ(gxJournal::Examine(jnl_.c_str(), data_.c_str(), index_.c_str(), looked), 0);
    EXPECT_EQ(looked.fit, row.fit);
    EXPECT_EQ(looked.transactions, 3);
    EXPECT_EQ(ReadBytes(jnl_), img.journal) << "a look writes nothing";
    int replayed = -1;
    UString reason;
    gxJournalFacts facts;
    EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason,
                                 &facts),
              row.result)
        << reason.c_str();
    EXPECT_EQ(facts.fit, row.fit);
    EXPECT_EQ(replayed, row.replayed);
    EXPECT_EQ(facts.index_left, row.index_left);
    if (row.result == 0) {
      EXPECT_EQ(ReadBytes(data_), last_data);
      EXPECT_EQ(ReadBytes(index_), row.index_left ? row.index : last_index);
    } else {
      EXPECT_EQ(ReadBytes(data_), row.data) << "nothing is written";
      EXPECT_EQ(ReadBytes(index_), row.index);
      EXPECT_EQ(ReadBytes(jnl_), img.journal) << "the journal is left as it is";
    }
  }
}

// A journal that moved with its files (a folder renamed, a disk mounted
// elsewhere) is still theirs; an earlier build's, which proves nothing,
// only where its absolute paths are.
TEST_F(JournalTest, AJournalMovedWithItsFilesIsReplayedThereAnEarlierBuildsOnlyInPlace) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  const std::string moved = dir_ + "/moved";
  ASSERT_EQ(mkdir(moved.c_str(), 0700), 0);
  const std::string data = moved + "/renamed.ehd";
  const std::string index = moved + "/renamed.ehx";
  const std::string journal = data + ".jnl";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier build" : "this build");
    const Bytes jb = earlier ? AsEarlierBuild(img.journal) : img.journal;
    WriteBytes(data, img.after_data[0]);
    WriteBytes(index, img.after_index[0]);
    WriteBytes(journal, jb);
    int replayed = -1;
    UString reason;
    gxJournalFacts facts;
    const int rc = gxJournal::Recover(journal.c_str(), data.c_str(), index.c_str(), &replayed,
                                      &reason, &facts);
    if (!earlier) {
      EXPECT_EQ(rc, 0) << reason.c_str();
      EXPECT_EQ(facts.fit, gxJournalFit::kOwn);
      EXPECT_EQ(replayed, 3);
      EXPECT_EQ(ReadBytes(data), img.after_data[3]);
      EXPECT_EQ(ReadBytes(index), img.after_index[3]);
    } else {
      EXPECT_EQ(rc, gxDBASE_PATH_ERROR);
      EXPECT_EQ(facts.fit, gxJournalFit::kOtherFiles);
      EXPECT_EQ(ReadBytes(data), img.after_data[0]);
      EXPECT_EQ(ReadBytes(journal), jb);
    }
    // Nothing at the old place was touched.
    EXPECT_EQ(ReadBytes(data_), img.after_data[0]);
  }
  // At its own paths the earlier build's journal is taken, as before, by
  // files its last save left; they hold it all already.
  WriteBytes(data_, img.after_data[3]);
  WriteBytes(index_, img.after_index[3]);
  WriteBytes(jnl_, AsEarlierBuild(img.journal));
  gxJournalFacts facts;
  int replayed = -1;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, nullptr,
                               &facts),
            0);
  EXPECT_EQ(facts.fit, gxJournalFit::kEarlierBuild);
  EXPECT_EQ(facts.version, 1u);
  EXPECT_EQ(replayed, 0) << "nothing was missing";
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);
  EXPECT_EQ(ReadBytes(index_), img.after_index[3]);
}

// A replay cut short by a crash leaves pages of the journal in the files;
// the next replay proves them and finishes.
TEST_F(JournalTest, AReplayCutShortIsFinishedByTheNext) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  // The replay's writes stop after the second page.
  static int writes_left;
  writes_left = 2;
  gxFileSetFaultHook([](gxFileFaultOperation op, int, std::uint64_t, std::size_t) {
    if (op != gxFileFaultWrite) return 0;
    return writes_left-- > 0 ? 0 : EIO;
  });
  UString reason;
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason),
            gxDBASE_FILE_WRITE_ERROR);
  gxFileSetFaultHook(nullptr);
  EXPECT_NE(ReadBytes(data_), img.after_data[0]) << "the replay wrote some pages";
  EXPECT_EQ(ReadBytes(jnl_), img.journal);
  int replayed = -1;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(ReadBytes(data_), img.after_data[3]);
  EXPECT_EQ(ReadBytes(index_), img.after_index[3]);
}

// ---------------------------------------------------------------------------
// Crashes of a write-back, and what the replay makes of the files they leave.

// The states a write-back from before to after passes through when it writes
// the changed pages in order and stops: before it; inside each page, the
// first 1 to 7 of its 512-byte sectors written (the file, when the page
// grows it, ending there); after each whole page (between pages); after it.
struct WriteBackState {
  std::string what;
  Bytes bytes;
};

std::vector<WriteBackState> WriteBackStates(const Bytes& before, const Bytes& after) {
  auto byte_at = [](const Bytes& b, std::size_t i) -> unsigned char {
    return i < b.size() ? b[i] : 0;
  };
  std::vector<std::size_t> changed;
  const std::size_t longest = std::max(before.size(), after.size());
  for (std::size_t p = 0; p * kPage < longest; ++p) {
    for (std::size_t i = p * kPage; i < (p + 1) * kPage && i < longest; ++i) {
      if (byte_at(before, i) != byte_at(after, i)) {
        changed.push_back(p);
        break;
      }
    }
  }
  // The first count bytes of page p written from after.
  auto write = [&](Bytes& b, std::size_t p, std::size_t count) {
    const std::size_t at = p * kPage;
    const std::size_t end = std::min(at + count, after.size());
    if (b.size() < end) b.resize(end, 0);
    for (std::size_t i = at; i < end; ++i) b[i] = after[i];
  };
  std::vector<WriteBackState> states = {{"before the write-back", before}};
  Bytes done = before;
  for (std::size_t k = 0; k < changed.size(); ++k) {
    const std::size_t p = changed[k];
    Bytes whole = done;
    write(whole, p, kPage);
    for (std::size_t s = 1; s < 8 && p * kPage + s * 512 < after.size(); ++s) {
      Bytes torn = done;
      write(torn, p, s * 512);
      // Only a tear that leaves the page in neither state.
      if (torn == done || torn == whole) continue;
      states.push_back({"page " + std::to_string(p) + " torn after sector " + std::to_string(s),
                        torn});
    }
    done = whole;
    states.push_back({k + 1 < changed.size() ? "between pages, page " + std::to_string(p) + " written"
                                             : "the last page written",
                      done});
  }
  done.resize(after.size());
  states.push_back({"after the write-back", done});
  return states;
}

// The three transactions, then one that rewrites most of two pages (so
// that a torn page differs from both of its states).
std::vector<std::function<void(gxDatabase&, gxDatabase&)>> WithLongWrite(
    std::vector<std::function<void(gxDatabase&, gxDatabase&)>> txs) {
  txs.push_back([](gxDatabase& d, gxDatabase&) {
    Bytes pattern(6000);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      pattern[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    ASSERT_EQ(d.Write(pattern.data(), pattern.size(), kStatic + 5 * kPage), 0);
  });
  return txs;
}

// One table over the crash points of the write-backs of the second
// transaction (which grows the data file and changes the index), the third
// and the fourth (which rewrites whole pages), the index present, missing or
// damaged, for this database, another version of it and another database:
// the files after the replay hold exactly the saved state, or are untouched
// where the journal was not made for them, and the journal is emptied or
// kept.
TEST_F(JournalTest, EveryCrashOfAWriteBackIsRecoveredAndNoOtherFilesAreWritten) {
  CrashImage img;
  BuildCrashImage(WithLongWrite(ThreeTransactions()), img);
  const Bytes& saved_data = img.after_data[4];
  const Bytes& saved_index = img.after_index[4];
  // Another database: files made the same way, holding other records.
  Bytes other_data, other_index;
  {
    const std::string other_dir = dir_ + "/other";
    ASSERT_EQ(mkdir(other_dir.c_str(), 0700), 0);
    gxDatabase d, x;
    MakeFile(d, other_dir + "/db.ehd", 16 * kPage);
    MakeFile(x, other_dir + "/db.ehx", kPage);
    Put(d, kStatic + 4 * kPage, 0x4444);
    Put(d, kStatic + 12 * kPage, 0x1212);
    Put(x, kStatic + 16, 0x77);
    ASSERT_EQ(d.Flush(), 0);
    ASSERT_EQ(x.Flush(), 0);
    d.Close();
    x.Close();
    other_data = ReadBytes(other_dir + "/db.ehd");
    other_index = ReadBytes(other_dir + "/db.ehx");
  }
  auto changed = [](Bytes b, std::size_t at) {
    b.at(at) ^= 0x5A;
    return b;
  };
  enum class Db { kThis, kOtherVersion, kOtherDatabase };
  enum class Index { kPresent, kMissing, kDamaged };
  struct Row {
    std::string what;
    Bytes data;
    Bytes index;  // as the crash left it
    Db db;
  };
  std::vector<Row> rows;
  int torn = 0;
  for (int t = 2; t <= 4; ++t) {
    const std::vector<WriteBackState> data_states =
        WriteBackStates(img.after_data[static_cast<std::size_t>(t - 1)],
                        img.after_data[static_cast<std::size_t>(t)]);
    for (const WriteBackState& state : data_states) {
      const std::string what = "transaction " + std::to_string(t) + ": " + state.what;
      const Bytes& index = state.what == "after the write-back"
                               ? img.after_index[static_cast<std::size_t>(t)]
                               : img.after_index[static_cast<std::size_t>(t - 1)];
      rows.push_back({what, state.bytes, index, Db::kThis});
      if (state.what.find("torn") != std::string::npos) ++torn;
      // Another version: the same crash, but a page the journal never
      // writes holds something else.
      rows.push_back({what + ", another version", changed(state.bytes, 12 * kPage + 7),
                      changed(index, index.size() - 1), Db::kOtherVersion});
    }
  }
  rows.push_back({"another database", other_data, other_index, Db::kOtherDatabase});

  const Bytes empty_journal = [&] {
    Bytes j = img.journal;
    std::fill(j.begin(), j.begin() + 8, 0);
    return j;
  }();
  int checked = 0;
  for (const Row& row : rows) {
    for (const Index index : {Index::kPresent, Index::kMissing, Index::kDamaged}) {
      SCOPED_TRACE(row.what + (index == Index::kPresent   ? ", index present"
                               : index == Index::kMissing ? ", index missing"
                                                          : ", index damaged"));
      WriteBytes(data_, row.data);
      Bytes index_bytes = row.index;
      if (index == Index::kDamaged) index_bytes = changed(index_bytes, 100);
      if (index == Index::kMissing) {
        unlink(index_.c_str());
      } else {
        WriteBytes(index_, index_bytes);
      }
      WriteBytes(jnl_, img.journal);
      UString reason;
      gxJournalFacts facts;
      const int rc =
          gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason, &facts);
      if (row.db == Db::kThis) {
        ASSERT_EQ(rc, 0) << reason.c_str();
        EXPECT_EQ(facts.fit, gxJournalFit::kOwn);
        EXPECT_EQ(ReadBytes(data_), saved_data) << "exactly the saved state";
        if (index == Index::kPresent) {
          EXPECT_FALSE(facts.index_left);
          EXPECT_EQ(ReadBytes(index_), saved_index);
        } else {
          // Left for the open to make again from the records.
          EXPECT_TRUE(facts.index_left);
          EXPECT_EQ(std::filesystem::exists(index_), index == Index::kDamaged);
          if (index == Index::kDamaged) {
            EXPECT_EQ(ReadBytes(index_), index_bytes);
          }
        }
        EXPECT_EQ(ReadBytes(jnl_), empty_journal) << "the journal is emptied";
      } else {
        EXPECT_EQ(rc, gxDBASE_PATH_ERROR);
        EXPECT_EQ(facts.fit, gxJournalFit::kOtherState);
        EXPECT_EQ(facts.differing_file, 0);
        EXPECT_NE(std::string(reason.c_str()).find("was not written for " + data_), std::string::npos)
            << reason.c_str();
        EXPECT_EQ(ReadBytes(data_), row.data) << "untouched";
        EXPECT_EQ(std::filesystem::exists(index_), index != Index::kMissing);
        if (index != Index::kMissing) {
          EXPECT_EQ(ReadBytes(index_), index_bytes) << "untouched";
        }
        EXPECT_EQ(ReadBytes(jnl_), img.journal) << "the journal is kept";
      }
      ++checked;
    }
  }
  // Torn pages and cuts at sector boundaries were among the states.
  EXPECT_GE(torn, 7);
  EXPECT_GT(checked, 3 * 40);
}

// A journal of the build before sector fingerprints is still replayed by
// its rules: whole pages of any state it knows, not a torn one.
TEST_F(JournalTest, AVersion2JournalIsProvedByItsOwnRules) {
  CrashImage img;
  BuildCrashImage(WithLongWrite(ThreeTransactions()), img);
  const Bytes v2 = journal_test::AsVersion2(img.journal);
  ASSERT_EQ(U32At(v2, 8), 2u);
  const std::vector<WriteBackState> states = WriteBackStates(img.after_data[3], img.after_data[4]);
  int torn = 0;
  for (const WriteBackState& state : states) {
    SCOPED_TRACE(state.what);
    const bool is_torn = state.what.find("torn") != std::string::npos;
    torn += is_torn ? 1 : 0;
    WriteBytes(data_, state.bytes);
    WriteBytes(index_, img.after_index[4]);
    WriteBytes(jnl_, v2);
    gxJournalFacts facts;
    const int rc =
        gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, nullptr, &facts);
    EXPECT_EQ(facts.version, 2u);
    if (is_torn) {
      EXPECT_EQ(rc, gxDBASE_PATH_ERROR);
      EXPECT_EQ(facts.fit, gxJournalFit::kOtherState);
      EXPECT_EQ(ReadBytes(data_), state.bytes);
      EXPECT_EQ(ReadBytes(jnl_), v2);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(facts.fit, gxJournalFit::kOwn);
      EXPECT_EQ(ReadBytes(data_), img.after_data[4]);
    }
  }
  EXPECT_GT(torn, 0);
}

// Another version renamed over a file while the replay checks or writes
// it (a file-sync program): the file put there is never written, the
// journal is kept, and the reason says so.
TEST_F(JournalTest, AFileRenamedInDuringTheReplayIsNotWritten) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  const std::string incoming = dir_ + "/incoming.ehd";
  Bytes other = img.after_data[0];
  other.at(12 * kPage + 7) ^= 0x5A;  // another version of the data file
  static std::string g_from, g_to;
  static ino_t g_inode;
  static gxFileFaultOperation g_when;
  static bool g_done;
  g_from = incoming;
  g_to = data_;
  // At the first read (the proof) or write (the replay) of the data file
  // proved, the other version takes its name.
  const gxFileFaultHook rename_in = [](gxFileFaultOperation op, int fd, std::uint64_t,
                                       std::size_t) {
    struct stat st;
    if (!g_done && op == g_when && fstat(fd, &st) == 0 && st.st_ino == g_inode) {
      g_done = true;
      if (rename(g_from.c_str(), g_to.c_str()) != 0) return EIO;
    }
    return 0;
  };
  for (const gxFileFaultOperation when : {gxFileFaultRead, gxFileFaultWrite}) {
    SCOPED_TRACE(when == gxFileFaultRead ? "during the proof" : "during the writes");
    WriteBytes(data_, img.after_data[0]);
    WriteBytes(index_, img.after_index[0]);
    WriteBytes(jnl_, img.journal);
    WriteBytes(incoming, other);
    struct stat st;
    ASSERT_EQ(stat(data_.c_str(), &st), 0);
    g_inode = st.st_ino;
    g_when = when;
    g_done = false;
    if (when == gxFileFaultRead) {
      gxFileSetReadFaultHook(rename_in);
    } else {
      gxFileSetFaultHook(rename_in);
    }
    UString reason;
    gxJournalFacts facts;
    const int rc =
        gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason, &facts);
    gxFileSetReadFaultHook(nullptr);
    gxFileSetFaultHook(nullptr);
    EXPECT_TRUE(g_done) << "the other version was renamed in";
    EXPECT_EQ(rc, gxDBASE_PATH_ERROR) << reason.c_str();
    EXPECT_EQ(facts.fit, gxJournalFit::kOtherState);
    EXPECT_EQ(facts.differing_file, 0);
    EXPECT_NE(std::string(reason.c_str()).find(data_ + " was replaced while the journal was being"),
              std::string::npos)
        << reason.c_str();
    EXPECT_EQ(ReadBytes(data_), other) << "the file renamed in is untouched";
    EXPECT_EQ(ReadBytes(jnl_), img.journal) << "the journal is kept";
  }
}

// A version 1 journal proves nothing of its files: it replays only into
// files that stand exactly where its last save left them (its size, and
// every page it wrote, the headers among them), never into another version
// of them, nor into files changed well after it (a journal that a sync
// program brings back beside a later state of its database). A replay of
// it cut short leaves them as it found them, so the next one finishes it.
TEST_F(JournalTest, AnEarlierBuildsJournalReplaysOnlyWhereItsLastSaveLeftTheFiles) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  const Bytes v1 = AsEarlierBuild(img.journal);
  const Bytes& last = img.after_data[3];
  // The last save written back only in part: its headers and size are in,
  // the page of its record is not.
  Bytes part = img.after_data[2];
  ASSERT_EQ(part.size(), last.size());
  std::copy(last.begin(), last.begin() + kPage, part.begin());
  ASSERT_NE(part, last);
  // Another version of the same size and headers: a record changed in
  // place there, its time an hour before.
  Bytes other = last;
  other.at(3 * kPage + 200) ^= 0x33;
  // An older version of the same size: a record deleted there (another
  // free list and counts in its headers).
  Bytes older = last;
  older[0] ^= 0x40;
  older[62] ^= 0x01;
  Bytes longer = last;
  longer.resize(last.size() + 3000, 0x6B);
  // A later state of the same size and of every page the last save wrote,
  // changed an hour after.
  Bytes rewritten = last;
  rewritten.at(12 * kPage + 7) ^= 0x5A;
  const time_t now = time(nullptr);
  auto set_mtime = [](const std::string& path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  struct Case {
    const char* what;
    Bytes data;
    time_t journal_time, data_time;
    bool replays;
  };
  const std::vector<Case> cases = {
      {"its own files, as its last save left them", last, now - 3600, now - 3600 + 1, true},
      {"its own files, its last save written back in part", part, now, now, false},
      {"a shorter other version", img.after_data[1], now, now, false},
      {"the files before its first save", img.after_data[0], now, now, false},
      {"another version of the same size and headers", other, now, now - 3600, false},
      {"an older other version of the same size", older, now, now - 3600, false},
      {"a longer other version", longer, now, now, false},
      {"a later state of the same size, changed an hour after", rewritten, now - 3600, now, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(data_, c.data);
    WriteBytes(index_, img.after_index[3]);
    WriteBytes(jnl_, v1);
    ASSERT_TRUE(set_mtime(jnl_, c.journal_time));
    ASSERT_TRUE(set_mtime(data_, c.data_time));
    ASSERT_TRUE(set_mtime(index_, c.journal_time));
    UString reason;
    gxJournalFacts facts;
    const int rc =
        gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason, &facts);
    if (c.replays) {
      EXPECT_EQ(rc, 0) << reason.c_str();
      EXPECT_EQ(facts.fit, gxJournalFit::kEarlierBuild);
      EXPECT_EQ(ReadBytes(data_), last);
      EXPECT_EQ(ReadBytes(index_), img.after_index[3]);
      EXPECT_EQ(ReadBytes(jnl_).at(0), 0) << "emptied";
    } else {
      EXPECT_EQ(rc, gxDBASE_PATH_ERROR);
      EXPECT_EQ(facts.fit, gxJournalFit::kOtherState);
      EXPECT_EQ(facts.differing_file, 0);
      EXPECT_NE(std::string(reason.c_str())
                    .find("written by an earlier version of the program, "
                          "does not continue from " +
                          data_),
                std::string::npos)
          << reason.c_str();
      EXPECT_EQ(ReadBytes(data_), c.data) << "nothing is written";
      EXPECT_EQ(ReadBytes(jnl_), v1) << "the journal is left as it is";
    }
  }
  // A replay of it cut short: the next one finishes it.
  WriteBytes(data_, last);
  WriteBytes(index_, img.after_index[3]);
  WriteBytes(jnl_, v1);
  ASSERT_TRUE(set_mtime(jnl_, now - 3600));
  ASSERT_TRUE(set_mtime(data_, now - 3600));
  ASSERT_TRUE(set_mtime(index_, now - 3600));
  gxFileSetFaultHook([](gxFileFaultOperation op, int, std::uint64_t, std::size_t) {
    return op == gxFileFaultFlush ? EIO : 0;
  });
  EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str()),
            gxDBASE_FILE_WRITE_ERROR);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(ReadBytes(jnl_), v1) << "the journal is kept for the next replay";
  UString reason;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason), 0)
      << reason.c_str();
  EXPECT_EQ(ReadBytes(data_), last);
  EXPECT_EQ(ReadBytes(index_), img.after_index[3]);
}

// A journal cut short by a crash replays exactly the intact complete
// transactions before the cut; one damaged where it was written whole (a
// header that does not read whole, a record that fails its checks before
// an intact commit record of that save or a later one) is refused as
// damaged, nothing of it replayed and the journal left as it is. Neither
// hangs or reads out of bounds.
struct DamageCase {
  const char* what;
  std::function<void(Bytes& j, const std::vector<Record>& recs)> damage;
  int replayed;
  int result = 0;
};

TEST_F(JournalTest, AJournalCutShortReplaysItsWholeSavesADamagedOneNone) {
  // Records of ThreeTransactions: tx1 frames p0 p1, start states, commit;
  // tx2 frames data p0 p2 p3.. (growth), index p0, start states, commit;
  // tx3 frames p0 p3, commit (p3 was written before: no start states).
  auto first_of = [](const std::vector<Record>& recs, char kind, std::uint32_t seq) {
    for (const Record& r : recs) {
      if (r.kind == kind && r.sequence == seq) return r;
    }
    ADD_FAILURE() << "no record " << kind << seq;
    return recs.front();
  };
  const DamageCase cases[] = {
      {"intact", [](Bytes&, const std::vector<Record>&) {}, 3},
      {"one data byte of a tx3 frame changed",
       [&](Bytes& j, const std::vector<Record>& r) {
         j[first_of(r, 'F', 3).offset + 28 + 100] ^= 1;
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx3 commit record cut short",
       [&](Bytes& j, const std::vector<Record>& r) { j.resize(first_of(r, 'C', 3).offset + 10); },
       2},
      {"tx3 commit record missing",
       [&](Bytes& j, const std::vector<Record>& r) {
         const Record c = first_of(r, 'C', 3);
         std::fill(j.begin() + static_cast<long>(c.offset), j.begin() + static_cast<long>(c.offset + c.size), 0);
       },
       2},
      {"tx3 commit checksum wrong",
       [&](Bytes& j, const std::vector<Record>& r) { j[first_of(r, 'C', 3).offset + 32] ^= 0x80; },
       2},
      {"tx3 commit size negative",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'C', 3).offset;
         PutU64(j, o + 16, ~std::uint64_t{0});
         ResealCommit(j, o, 2);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 commit file count wrong",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'C', 2).offset;
         PutU32(j, o + 12, 1);
         ResealCommit(j, o, 1);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 frame sequence wrong",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'F', 2).offset;
         PutU32(j, o + 12, 7);
         ResealFrame(j, o);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 frame file index out of range",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'F', 2).offset;
         PutU32(j, o + 8, 2);
         ResealFrame(j, o);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 frame page number too large",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'F', 2).offset;
         PutU64(j, o + 16, (std::uint64_t{1} << 51) - 1);
         ResealFrame(j, o);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 frame of another journal id",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'F', 2).offset;
         PutU32(j, o + 4, U32At(j, 12) + 1);
         ResealFrame(j, o);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 records removed (sequence gap)",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t from = first_of(r, 'F', 2).offset;
         std::size_t to = first_of(r, 'F', 3).offset;
         j.erase(j.begin() + static_cast<long>(from), j.begin() + static_cast<long>(to));
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"unknown record magic after tx1",
       [&](Bytes& j, const std::vector<Record>& r) { j[first_of(r, 'F', 2).offset] = 'X'; }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"tx3 given up before its commit (its first record's magic zeroed)",
       [&](Bytes& j, const std::vector<Record>& r) {
         const Record c = first_of(r, 'C', 3);
         std::fill(j.begin() + static_cast<long>(c.offset),
                   j.begin() + static_cast<long>(c.offset + c.size), 0);
         std::fill_n(j.begin() + static_cast<long>(first_of(r, 'F', 3).offset), 4, 0);
       },
       2},
      {"a sector of a tx2 frame overwritten",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::fill_n(j.begin() + static_cast<long>(first_of(r, 'F', 2).offset + 600), 512, 0xA5);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"journal cut inside the first frame",
       [&](Bytes& j, const std::vector<Record>& r) { j.resize(r.front().offset + 2000); }, 0},
      {"trailing garbage after tx3",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t end = r.back().offset + r.back().size;
         for (std::size_t i = end; i < end + 9000 && i < j.size(); ++i)
           j[i] = static_cast<unsigned char>(i * 31);
       },
       3},
      {"tx3 start-state record checksum wrong",
       [&](Bytes& j, const std::vector<Record>& r) { j[first_of(r, 'S', 3).offset + 20] ^= 1; }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"tx3 start-state record of another sequence",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'S', 3).offset;
         PutU32(j, o + 8, 2);
         ResealStart(j, o);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx3 start-state record naming a file out of range",
       [&](Bytes& j, const std::vector<Record>& r) {
         std::size_t o = first_of(r, 'S', 3).offset;
         PutU32(j, o + 16, 2);
         ResealStart(j, o);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"tx2 start-state record with more entries than the file holds",
       [&](Bytes& j, const std::vector<Record>& r) {
         PutU32(j, first_of(r, 'S', 2).offset + 12, 0x7FFFFFFF);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"header checksum wrong", [](Bytes& j, const std::vector<Record>&) { j[30] ^= 1; }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"header file count 0",
       [](Bytes& j, const std::vector<Record>&) {
         PutU32(j, 24, 0);
         ResealHeader(j);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"header file count 5000", [](Bytes& j, const std::vector<Record>&) { PutU32(j, 24, 5000); },
       0, gxDBASE_CHECKSUM_ERROR},
      {"header with an earlier build's file count",
       [](Bytes& j, const std::vector<Record>&) {
         PutU32(j, 16, 2);
         ResealHeader(j);
       },
       0, gxDBASE_CHECKSUM_ERROR},
      {"header path length 0", [](Bytes& j, const std::vector<Record>&) { PutU32(j, 44, 0); }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"header path length past the end",
       [](Bytes& j, const std::vector<Record>&) { PutU32(j, 44, 0x7FFFFFFF); }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"header path length 4,097 with the file long enough",
       [](Bytes& j, const std::vector<Record>&) { PutU32(j, 44, 4097); }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"journal cut inside the header", [](Bytes& j, const std::vector<Record>&) { j.resize(30); },
       0, gxDBASE_CHECKSUM_ERROR},
      {"journal cut inside the start fingerprints",
       [](Bytes& j, const std::vector<Record>&) { j.resize(HeaderLength(j) - 10); }, 0,
       gxDBASE_CHECKSUM_ERROR},
      {"wrong page size", [](Bytes& j, const std::vector<Record>&) { PutU32(j, 20, 8192); }, 0,
       gxDBASE_CHECKSUM_ERROR},
      // A later build's version is refused, not replayed; a version field
      // that is damaged (the header's checksum fails) is damage.
      {"a later version", [](Bytes& j, const std::vector<Record>&) { j = AsVersion(j, 4, true); },
       0, gxDBASE_VERSION_MISMATCH},
      {"a damaged version field", [](Bytes& j, const std::vector<Record>&) { PutU32(j, 8, 4); }, 0,
       gxDBASE_CHECKSUM_ERROR},
  };
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  const std::vector<Record> recs = ParseRecords(img.journal);
  ASSERT_EQ(recs.back().kind, 'C');
  ASSERT_EQ(recs.back().sequence, 3u);
  // The zeros of the 4 MiB allocation past the records add nothing here.
  img.journal.resize(recs.back().offset + recs.back().size + 16384);
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes j = img.journal;
    c.damage(j, recs);
    WriteBytes(jnl_, j);
    WriteBytes(data_, img.after_data[0]);
    WriteBytes(index_, img.after_index[0]);
    int replayed = -1;
    UString reason;
    ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed, &reason),
              c.result)
        << reason.c_str();
    EXPECT_EQ(replayed, c.replayed);
    if (c.result != 0) {
      EXPECT_EQ(ReadBytes(jnl_), j) << "the journal is left as it is";
    }
    if (c.result == gxDBASE_CHECKSUM_ERROR) {
      EXPECT_NE(std::string(reason.c_str()).find("cannot be read whole"), std::string::npos)
          << reason.c_str();
      gxJournalFacts facts;
      EXPECT_EQ(gxJournal::Examine(jnl_.c_str(), data_.c_str(), index_.c_str(), facts), 0);
      EXPECT_EQ(facts.fit, gxJournalFit::kDamaged);
    }
    std::size_t k = static_cast<std::size_t>(c.replayed);
    EXPECT_EQ(ReadBytes(data_), img.after_data[k]);
    EXPECT_EQ(ReadBytes(index_), img.after_index[k]);
  }
}

// ---------------------------------------------------------------------------
// An index tree held by the journal.

TEST_F(JournalTest, TreeHeaderFollowsCommitRollbackAndReplay) {
  Bytes data_before, index_before;
  {
    gxDatabase data;
    MakeFile(data, data_, kPage);
    TestKey proto;
    gxBtree tree(proto, 11);
    ASSERT_EQ(tree.Create(index_.c_str(), 1, 'E'), 0);
    ASSERT_EQ(data.Flush(), 0);
    ASSERT_EQ(tree.Flush(1), 0);
    data_before = ReadBytes(data_);
    index_before = ReadBytes(index_);

    gxJournal j;
    ASSERT_EQ(j.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
    ASSERT_EQ(j.AttachFile(&data, kCache), 0);
    ASSERT_EQ(j.AttachBtree(&tree, kCache), 0);
    EXPECT_EQ(j.AttachedCount(), 2u);

    // Rolled back: the tree's header copy goes back to the empty tree.
    ASSERT_EQ(j.Begin(), 0);
    for (int i = 0; i < 25; ++i) {
      TestKey k(TestKey::IntText(i), i), cmp;
      ASSERT_EQ(tree.Insert(k, cmp), 1);
    }
    EXPECT_EQ(tree.NumKeys(), 25);
    ASSERT_EQ(j.Rollback(), 0);
    EXPECT_EQ(tree.NumKeys(), 0);
    EXPECT_EQ(tree.BtreeHeight(), 1);
    TestKey first;
    EXPECT_EQ(tree.FindFirst(first, 1), 0);

    // Committed: 40 keys, journal kept as a crash would leave it.
    ASSERT_EQ(j.Begin(), 0);
    for (int i = 0; i < 40; ++i) {
      TestKey k(TestKey::IntText(i), 1000 + i), cmp;
      ASSERT_EQ(tree.Insert(k, cmp), 1);
    }
    ASSERT_EQ(j.Commit(1), 0);
    WriteBytes(dir_ + "/saved.jnl", ReadBytes(jnl_));
  }
  WriteBytes(data_, data_before);
  WriteBytes(index_, index_before);
  WriteBytes(jnl_, ReadBytes(dir_ + "/saved.jnl"));
  int replayed = -1;
  ASSERT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), &replayed), 0);
  EXPECT_EQ(replayed, 1);

  TestKey proto;
  gxBtree tree(proto, 11);
  ASSERT_EQ(tree.Open(index_.c_str(), 0), 0);
  EXPECT_EQ(tree.NumKeys(), 40);
  for (int i = 0; i < 40; ++i) {
    TestKey k(TestKey::IntText(i), 0), cmp;
    ASSERT_EQ(tree.Find(k, cmp), 1) << i;
    EXPECT_EQ(k.ObjectAddress(), 1000 + i);
  }
}

// ---------------------------------------------------------------------------
// What stands at a journal's name, and journals that cannot be read whole.

// A file at the journal's name is told by its bytes alone: a journal, one
// that cannot be read whole, one that holds nothing a save needs (the
// program's own to reuse or remove), or no journal at all.
TEST_F(JournalTest, WhatAFileAtTheJournalsNameHolds) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  const Bytes& journal = img.journal;
  const std::size_t header = HeaderLength(journal);
  auto with = [&](const std::function<void(Bytes&)>& change) {
    Bytes b = journal;
    change(b);
    return b;
  };
  Bytes random(3000);
  for (std::size_t i = 0; i < random.size(); ++i) {
    random[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  random[0] = 0x5A;
  Bytes zeros_then_random = random;
  std::fill(zeros_then_random.begin(), zeros_then_random.begin() + 8, 0);
  struct Case {
    const char* what;
    Bytes bytes;
    std::int64_t sparse_size;  // a file of holes only, when > 0
    gxJournalContent expected;
  };
  const std::vector<Case> cases = {
      {"a journal", journal, 0, gxJournalContent::kJournal},
      {"no bytes", Bytes(), 0, gxJournalContent::kEmpty},
      {"zeros only, grown for records never written", Bytes(), 4 << 20, gxJournalContent::kEmpty},
      {"emptied by a checkpoint", with([](Bytes& b) { std::fill(b.begin(), b.begin() + 8, 0); }), 0,
       gxJournalContent::kEmpty},
      {"a later build's journal", AsVersion(journal, gxJournalVersion + 1, true), 0,
       gxJournalContent::kJournal},
      {"its header damaged", with([&](Bytes& b) { b[header - 6] ^= 0x01; }), 0,
       gxJournalContent::kDamaged},
      {"its version field damaged", with([](Bytes& b) { journal_test::Put32(b, 8, 0x00070003); }),
       0, gxJournalContent::kDamaged},
      {"a version no build wrote, its header sealed", AsVersion(journal, 0, true), 0,
       gxJournalContent::kDamaged},
      {"its magic damaged", with([](Bytes& b) { b[2] ^= 0x20; }), 0, gxJournalContent::kDamaged},
      {"its magic alone, cut short", Bytes(journal.begin(), journal.begin() + 8), 0,
       gxJournalContent::kDamaged},
      {"emptied, its next header cut short while written", with([&](Bytes& b) {
         std::fill(b.begin(), b.begin() + 8, 0);
         b[header - 6] ^= 0x01;
       }),
       0, gxJournalContent::kDamaged},
      {"3,000 bytes of the user's", random, 0, gxJournalContent::kOther},
      {"eight zeros, then the user's bytes", zeros_then_random, 0, gxJournalContent::kOther},
      {"a short text", Bytes{'n', 'o', 't', 'e', 's'}, 0, gxJournalContent::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(jnl_, c.bytes);
    if (c.sparse_size > 0) {
      ASSERT_EQ(truncate(jnl_.c_str(), c.sparse_size), 0);
    }
    gxFileHandle* h = gxFileOpen(jnl_.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gxJournalContentOf(h), c.expected);
    gxFileClose(h);
    // The same through the folder.
    gxFolder folder;
    ASSERT_EQ(folder.Open(dir_), 0);
    gxEntry entry;
    EXPECT_EQ(gxJournalContentAt(folder, "db.ehd.jnl", entry), c.expected);
    EXPECT_EQ(entry.kind, gxEntryKind::kFile);
  }
  // Anything but a regular file is not read: a named pipe is never waited
  // on, a link never followed.
  gxFolder folder;
  ASSERT_EQ(folder.Open(dir_), 0);
  for (int kind = 0; kind < 3; ++kind) {
    ::unlink(jnl_.c_str());
    gxEntry entry;
    if (kind == 0) {
      ASSERT_EQ(mkfifo(jnl_.c_str(), 0600), 0);
      EXPECT_EQ(gxJournalContentAt(folder, "db.ehd.jnl", entry), gxJournalContent::kOther);
      EXPECT_EQ(entry.kind, gxEntryKind::kFifo);
    } else if (kind == 1) {
      WriteBytes(dir_ + "/elsewhere", journal);
      ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), jnl_.c_str()), 0);
      EXPECT_EQ(gxJournalContentAt(folder, "db.ehd.jnl", entry), gxJournalContent::kOther);
      EXPECT_EQ(entry.kind, gxEntryKind::kLink);
    } else {
      EXPECT_EQ(gxJournalContentAt(folder, "db.ehd.jnl", entry), gxJournalContent::kEmpty);
      EXPECT_EQ(entry.kind, gxEntryKind::kNone);
    }
  }
}

// Only a header that reads whole is a later build's; a version field that
// is damaged (the header's checksum fails) is damage, refused as such and
// left as it is with the files.
TEST_F(JournalTest, AnUnknownVersionIsALaterBuildsOnlyWhenItsHeaderReadsWhole) {
  CrashImage img;
  BuildCrashImage(ThreeTransactions(), img);
  struct Case {
    const char* what;
    std::uint32_t version;
    bool resealed;
    gxJournalFit fit;
    int result;
    const char* reason;
  };
  const Case cases[] = {
      {"a later build's", gxJournalVersion + 1, true, gxJournalFit::kLaterVersion,
       gxDBASE_VERSION_MISMATCH, "was written by a later version of the program"},
      {"a version field damaged", gxJournalVersion + 1, false, gxJournalFit::kDamaged,
       gxDBASE_CHECKSUM_ERROR, "cannot be read whole: its header is damaged or cut short"},
      {"a version field damaged into a huge one", 0x7A000003u, false, gxJournalFit::kDamaged,
       gxDBASE_CHECKSUM_ERROR, "cannot be read whole: its header is damaged or cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes j = AsVersion(img.journal, c.version, c.resealed);
    WriteBytes(jnl_, j);
    WriteBytes(data_, img.after_data[0]);
    gxJournalFacts facts;
    UString reason;
    ASSERT_EQ(gxJournal::Examine(jnl_.c_str(), data_.c_str(), index_.c_str(), facts, &reason), 0);
    EXPECT_EQ(facts.fit, c.fit);
    EXPECT_EQ(gxJournal::Recover(jnl_.c_str(), data_.c_str(), index_.c_str(), nullptr, &reason),
              c.result);
    EXPECT_NE(std::string(reason.c_str()).find(c.reason), std::string::npos) << reason.c_str();
    EXPECT_EQ(ReadBytes(jnl_), j) << "the journal is left as it is";
    EXPECT_EQ(ReadBytes(data_), img.after_data[0]) << "nothing is written";
    // Nor does a journal's open write over it.
    gxJournal open;
    EXPECT_NE(open.Open(jnl_.c_str(), data_.c_str(), index_.c_str()), 0);
    EXPECT_EQ(ReadBytes(jnl_), j);
  }
}

}  // namespace
