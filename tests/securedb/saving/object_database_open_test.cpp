// Opening a database's file pair with the program's parameters.
#include "securedb/saving/object_database_open.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

class ObjectDatabaseOpenTest : public TempDirTest {};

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

}  // namespace
