// Opening a database's file pair with the program's parameters.
#include "securedb/saving/integrity/object_database_open.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

class ObjectDatabaseOpenTest : public TempDirTest {
 protected:
  // Makes a database pair of the program's layout at data/index.
  static bool MakePair(const std::string& data, const std::string& index) {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    return db != nullptr;
  }
  // The refusal of the index of data, naming the one cause that held.
  static std::string IndexRefused(const std::string& index, const std::string& data,
                                  const std::string& cause) {
    return "The index file " + index + " of the database " + data + " " + cause;
  }
};

TEST_F(ObjectDatabaseOpenTest, ANewPairGetsTheProgramsLayout) {
  const std::string data = Path("db.ehd");
  const std::string index = Path("db.ehx");
  UString error("old");
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ExistingFile(), 0u);
  gxDatabase* f = db->DataFile();
  EXPECT_TRUE(f->IsWritable());
  EXPECT_EQ(f->RevisionLetter(), 'E');
  EXPECT_EQ(f->StaticAreaSize(), 0x20000);
  gxBtree* tree = db->Index(0);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->NodeOrder(), 11);
  EXPECT_EQ(tree->KeySize(), 379);
  EXPECT_EQ(tree->NumTrees(), 255);
  EXPECT_EQ(tree->IndexFile()->RevisionLetter(), 'E');
  EXPECT_EQ(ModeOf(data), 0600u);
  db.reset();

  // Read-only the second time.
  db.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 0, error));
  ASSERT_TRUE(db);
  EXPECT_EQ(db->ExistingFile(), 1u);
  EXPECT_FALSE(db->DataFile()->IsWritable());
}

TEST_F(ObjectDatabaseOpenTest, AFailureGivesTheEnginesText) {
  const std::string data = Path("missing/db.ehd");
  const std::string index = Path("missing/db.ehx");
  UString error;
  EXPECT_EQ(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error), nullptr);
  EXPECT_EQ(std::string(error.c_str(), 20), "Database exception: ");

  // A file that is not a database.
  const std::string other = Path("text.ehd");
  WriteText(other, std::string(300, 'x'));
  EXPECT_EQ(OpenObjectDatabase(other.c_str(), Path("text.ehx").c_str(), 0, error), nullptr);
  EXPECT_EQ(std::string(error.c_str(), 20), "Database exception: ");
}

// What has the data file's name is opened only when it is a regular file:
// a symbolic link there (to another database of the user's, or leading to
// nothing) or a named pipe is refused in both modes, named for what it is,
// and nothing is read, written or made through it. Another user's data
// file is still read as it is.
TEST_F(ObjectDatabaseOpenTest, TheDataFileIsOpenedOnlyAsTheRegularFileAtItsName) {
  const std::string data = Path("vault.ehd");
  const std::string index = Path("vault.ehx");
  const std::string other_data = Path("other.ehd");
  ASSERT_TRUE(MakePair(other_data, Path("other.ehx")));
  const std::vector<unsigned char> other_before = ReadAll(other_data);
  const std::string nowhere = Path("nowhere.ehd");

  struct Case {
    const char* what;
    void (*make)(const std::string& data, const std::string& other, const std::string& nowhere);
    const char* words;
  };
  const Case cases[] = {
      {"a link to another database",
       [](const std::string& d, const std::string& o, const std::string&) {
         ASSERT_EQ(symlink(o.c_str(), d.c_str()), 0);
       },
       "is a symbolic link"},
      {"a link that leads to nothing",
       [](const std::string& d, const std::string&, const std::string& n) {
         ASSERT_EQ(symlink(n.c_str(), d.c_str()), 0);
       },
       "is a symbolic link"},
      {"a named pipe",
       [](const std::string& d, const std::string&, const std::string&) {
         ASSERT_EQ(mkfifo(d.c_str(), 0600), 0);
       },
       "is a named pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    c.make(data, other_data, nowhere);
    for (int mode : {2, 0}) {
      UString error;
      std::unique_ptr<gxObjectDatabase> db(
          OpenObjectDatabase(data.c_str(), index.c_str(), mode, error));
      EXPECT_EQ(db, nullptr) << "mode " << mode;
      EXPECT_EQ(std::string(error.c_str()), "The database " + data + " " + c.words)
          << "mode " << mode;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(index)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
  }
  EXPECT_EQ(ReadAll(other_data), other_before);

  // Another user's database, readable by all: read as it is.
  std::filesystem::remove_all(data);
  ASSERT_TRUE(MakePair(data, index));
  for (const std::string& f : {data, index}) {
    ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(f.c_str(), 0644), 0);
  }
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 0, error));
  ASSERT_NE(db, nullptr) << error.c_str();
  EXPECT_EQ(db->ExistingFile(), 1u);
  EXPECT_FALSE(db->DataFile()->IsWritable());
}

// The index decides where records are written: one reached through a
// symbolic link (here to another database's index) or one that is not a
// regular file is refused in both modes, one the group may write or
// another user's is refused for writing only (read, it is used as it is),
// one anybody may write in both; the refusal names the file, its database
// and the one cause that held, and the other database's index is left as
// it was.
TEST_F(ObjectDatabaseOpenTest, AnIndexThatIsNotThisUsersOwnPrivateFileIsRefused) {
  const std::string data = Path("vault.ehd");
  const std::string index = Path("vault.ehx");
  const std::string other_data = Path("other.ehd");
  const std::string other_index = Path("other.ehx");
  ASSERT_TRUE(MakePair(data, index));
  ASSERT_TRUE(MakePair(other_data, other_index));
  const std::vector<unsigned char> other_before = ReadAll(other_index);
  const std::vector<unsigned char> own = ReadAll(index);

  struct Case {
    const char* what;
    void (*make)(const std::string& index, const std::string& other_index);
    const char* cause;  // for writing
    bool read;          // read only, it opens
  };
  const Case cases[] = {
      {"a link to another database's index",
       [](const std::string& i, const std::string& o) { symlink(o.c_str(), i.c_str()); },
       "is a symbolic link", false},
      {"a FIFO", [](const std::string& i, const std::string&) { mkfifo(i.c_str(), 0600); },
       "is a named pipe", false},
      {"group-writable", [](const std::string& i, const std::string&) { chmod(i.c_str(), 0620); },
       "can be written by other users", true},
      {"writable by others",
       [](const std::string& i, const std::string&) { chmod(i.c_str(), 0602); },
       "can be written by other users", false},
      {"another user's",
       [](const std::string& i, const std::string&) {
         ASSERT_EQ(chown(i.c_str(), 65534, 65534), 0);
       },
       "belongs to another user, nobody", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(index);
    const std::string what(c.what);
    if (what != "a link to another database's index" && what != "a FIFO") {
      std::FILE* f = std::fopen(index.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(own.data(), 1, own.size(), f);
      std::fclose(f);
      chmod(index.c_str(), 0600);
    }
    c.make(index, other_index);
    for (int mode : {2, 0}) {
      UString error;
      std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), mode, error));
      if (mode == 0 && c.read) {
        EXPECT_NE(db, nullptr) << error.c_str();
        continue;
      }
      EXPECT_EQ(db, nullptr) << "mode " << mode;
      EXPECT_EQ(std::string(error.c_str()), IndexRefused(index, data, c.cause)) << "mode " << mode;
    }
  }
  EXPECT_EQ(ReadAll(other_index), other_before);

  // This user's own private index opens as before.
  std::filesystem::remove_all(index);
  std::FILE* f = std::fopen(index.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(own.data(), 1, own.size(), f);
  std::fclose(f);
  chmod(index.c_str(), 0600);
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
  EXPECT_NE(db, nullptr) << error.c_str();
}

// An ordinary user's database whose index another account (here root) put
// there, writable by everyone: the system would let the user write it, the
// program does not use it.
TEST_F(ObjectDatabaseOpenTest, AnIndexPlantedByAnotherAccountIsRefusedForAnOrdinaryUser) {
  const std::string data = Path("vault.ehd");
  const std::string index = Path("vault.ehx");
  ASSERT_TRUE(MakePair(data, index));
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(index.c_str(), 0666), 0);  // root's, writable by all
  EXPECT_EQ(RunAsNobody([&] {
              UString error;
              std::unique_ptr<gxObjectDatabase> db(
                  OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
              if (db != nullptr) return 1;
              return std::string(error.c_str()) ==
                             IndexRefused(index, data, "belongs to another user, root")
                         ? 0
                         : 2;
            }),
            0);
  // Once the index is the user's own, the same open works.
  ASSERT_EQ(chown(index.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(index.c_str(), 0600), 0);
  EXPECT_EQ(RunAsNobody([&] {
              UString error;
              std::unique_ptr<gxObjectDatabase> db(
                  OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
              return db != nullptr ? 0 : 3;
            }),
            0);
}

}  // namespace

