// A new database on the disk: every name it takes in its folder is looked
// at before anything is made; whatever stands at one is said for what it
// is and left as it was; a create that fails leaves nothing of its own and
// names the cause.
#include "securedb/saving/files/new_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "securedb/format/current_key.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/files/new_database_names.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/left_journal.h"
#include "tests/support/mount.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "correct horse battery";

// What a folder holds, entry by entry, without following anything: owner,
// mode and inode, a link's target, a file's bytes, a folder's entries.
using Snapshot = std::map<std::string, std::string>;

void Walk(const std::string& root, const std::string& rel, Snapshot& out) {
  const std::string path = rel.empty() ? root : root + "/" + rel;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  std::string what = std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode) + ":" +
                     std::to_string(st.st_ino) + ":" + std::to_string(st.st_nlink) + ":";
  if (S_ISLNK(st.st_mode)) {
    what += "link:" + fs::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode)) {
    const std::vector<unsigned char> bytes = ReadAll(path);
    what += "file:" + std::string(bytes.begin(), bytes.end());
  } else if (S_ISDIR(st.st_mode)) {
    what += "folder";
    for (const auto& entry : fs::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      Walk(root, rel.empty() ? name : rel + "/" + name, out);
    }
  }
  out[rel] = what;
}

Snapshot Take(const std::string& root) {
  Snapshot s;
  Walk(root, std::string(), s);
  s.erase("");
  return s;
}

std::string Taken(const std::string& path, const std::string& words) {
  return "The name is taken: " + path + " " + words +
         ", it was left as it was. Choose another name, or move it out of the folder.";
}

class NewDatabaseTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    folder_ = Path("share");
    home_ = Path("home");
    out_ = Path("out");
    // A folder others may write into, the user's own folder and one the
    // child reports through.
    ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
    ASSERT_EQ(lchown(folder_.c_str(), kPlantedUser, kPlantedUser), 0);
    for (const std::string& mine : {home_, out_}) {
      ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
      ASSERT_EQ(lchown(mine.c_str(), kPlantedUser, kPlantedUser), 0);
    }
    data_ = folder_ + "/zeta.ehd";
  }
  void TearDown() override {
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  // MakeNewDatabase for path here: what it said ("made" when it made the
  // database, then closed again).
  static std::string Make(const std::string& path) {
    DBDefinition d;
    if (d.key.Load(kPassword, static_cast<std::uint32_t>(std::strlen(kPassword))) == 0) return "";
    UString failure;
    UString seal;
    gxObjectDatabase* db = MakeNewDatabase(d, path.c_str(), "zeta", NewDatabaseHooks(), failure, seal);
    if (db == nullptr) return failure.c_str();
    UnregisterOpenDatabase(db);
    d.CloseDatabase();
    return seal.IsEmpty() ? "made" : seal.c_str();
  }

  // Make, run as the user (kPlantedUser) in a child.
  std::string MakeAsTheUser(const std::string& path) {
    const std::string said = out_ + "/said";
    const int status = RunAsNobody([&] {
      WriteText(said, Make(path));
      return 0;
    });
    EXPECT_EQ(status, 0);
    return ReadText(said);
  }

  std::string folder_, home_, out_, data_;
};

struct Plant {
  const char* name;
  void (*plant)(const std::string& name, const std::string& target);
  const char* words;
};

const char* const kSuffixes[] = {".ehd", ".ehx", ".ehd.lock", ".ehd.jnl", ".change.ehd.swap"};

// Every kind of entry another user or program can put there, at every name
// a new database takes: said, left as it was, nothing made.
TEST_F(NewDatabaseTest, AnEntryAtANameIsSaidAndLeftAndNothingIsMade) {
  std::vector<Plant> plants;
  for (const PlantKind& kind : kPlantKinds) plants.push_back({kind.name, kind.plant, kind.words});
  plants.push_back({"DanglingLink", PlantDanglingLink, "is a symbolic link"});
  int row = 0;
  for (const Plant& plant : plants) {
    for (const char* suffix : kSuffixes) {
      SCOPED_TRACE(std::string(plant.name) + " at " + suffix);
      for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
      const std::string at = folder_ + "/zeta" + suffix;
      const std::string target = home_ + "/target" + std::to_string(++row);
      ASSERT_NO_FATAL_FAILURE(plant.plant(at, target));
      const Snapshot folder_before = Take(folder_);
      const Snapshot home_before = Take(home_);
      EXPECT_EQ(MakeAsTheUser(folder_ + "/zeta"), Taken(at, plant.words));
      EXPECT_EQ(Take(folder_), folder_before);
      EXPECT_EQ(Take(home_), home_before);
    }
  }
}

// The user's own files at the names: an earlier database's lock file is
// used and kept; anything else is said.
TEST_F(NewDatabaseTest, TheUsersOwnFilesAtTheNames) {
  struct Case {
    const char* suffix;
    std::string said;  // "made" when the database is made
  };
  const Case cases[] = {
      {".ehd", kNewDatabaseExists},
      {".ehx", Taken(data_.substr(0, data_.size() - 4) + ".ehx", "already exists")},
      {".ehd.lock", "made"},
      {".ehd.jnl", Taken(data_ + ".jnl", "already exists")},
      {".change.ehd.swap", Taken(folder_ + "/zeta.change.ehd.swap", "already exists")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    const std::string at = folder_ + "/zeta" + c.suffix;
    WriteText(at, "the user's own", 0600);
    ASSERT_EQ(lchown(at.c_str(), kPlantedUser, kPlantedUser), 0);
    const Snapshot before = Take(folder_);
    EXPECT_EQ(MakeAsTheUser(folder_ + "/zeta"), c.said);
    if (c.said != "made") {
      EXPECT_EQ(Take(folder_), before);
      continue;
    }
    // Made beside the lock file, which stays as it was.
    const Snapshot after = Take(folder_);
    EXPECT_EQ(after.at("zeta.ehd.lock"), before.at("zeta.ehd.lock"));
    EXPECT_EQ(ModeOf(data_), 0600u);
    EXPECT_EQ(ModeOf(folder_ + "/zeta.ehx"), 0600u);
  }
}

// A journal at the name the new database's journal takes names the
// database it was written for, read from its header.
TEST_F(NewDatabaseTest, AJournalAtTheNameIsSaidWithTheDatabaseItWasWrittenFor) {
  const std::string elsewhere = home_ + "/vault.ehd";
  ASSERT_NO_FATAL_FAILURE(LeaveJournalOf(elsewhere, data_ + ".jnl"));
  NewDatabaseNames names;
  ASSERT_EQ(names.Look(data_), 0);
  EXPECT_EQ(names.Taken(), NewDatabaseTaken::kJournal);
  EXPECT_EQ(StaleJournalOf(data_ + ".jnl"), elsewhere);
  const Snapshot before = Take(folder_);
  EXPECT_EQ(Make(folder_ + "/zeta"),
            Taken(data_ + ".jnl", "holds a journal written for the database " + elsewhere));
  EXPECT_EQ(Take(folder_), before);

  // A journal whose header cannot be read says no database.
  WriteText(data_ + ".jnl", std::string("GXDWAL01") + std::string(4088, '\0'), 0600);
  EXPECT_EQ(StaleJournalOf(data_ + ".jnl"), "");
  EXPECT_EQ(Make(folder_ + "/zeta"), Taken(data_ + ".jnl", "holds a journal"));
}

// A disk that fills while the database is made: the cause is said once,
// and nothing the create made stays, not even its lock file; an earlier
// lock file of the user's stays.
TEST_F(NewDatabaseTest, AFullDiskLeavesNothingOfTheCreate) {
  const std::string disk = Path("disk");
  Mount mount = Mount::Tmpfs(disk, "1m");
  if (!mount.mounted()) GTEST_SKIP() << "this user may not mount (" << mount.why() << ")";
  for (const bool own_lock : {false, true}) {
    for (const bool headers_fit : {false, true}) {
      SCOPED_TRACE(std::string(own_lock ? "with" : "without") + " a lock file, " +
                   (headers_fit ? "room for the headers" : "no room"));
      for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
      if (own_lock) WriteText(disk + "/zeta.ehd.lock", "", 0600);
      FillDisk(disk);
      if (headers_fit) {
        fs::resize_file(disk + "/filler", fs::file_size(disk + "/filler") - 32768);
      }
      const Snapshot before = Take(disk);
      const std::string said = Make(disk + "/zeta");
      EXPECT_NE(said.find("the disk is full"), std::string::npos) << said;
      EXPECT_EQ(said.find('\n'), said.rfind('\n')) << "one heading, one reason: " << said;
      EXPECT_EQ(Take(disk), before);
      EXPECT_EQ(CurrentDatabaseKey().length(), 0u) << "no key of a database that is not there";
    }
  }
}

}  // namespace
