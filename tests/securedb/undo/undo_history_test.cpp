// The undo history: steps and their merging into groups, the depth limit
// and the wiping of dropped snapshots, and undo and redo on a real v2
// record store (every field restored exactly, all or nothing, inside one
// crash-safe save, with the document's own key).
#include "securedb/undo/undo_history.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/undo/record_snapshot.h"
#include "storage/file_handle.h"
#include "tests/securedb/free_watch.h"
#include "tests/securedb/undo_test_store.h"

namespace {

using undotest::Awkward;
using undotest::Fill;
using undotest::StoreImage;
using undotest::Text;
using undotest::U;

using free_watch::FreeHookAvailable;
using free_watch::g_watched_freed;
using free_watch::g_watched_zero;

// Watches the buffer of a text that holds plaintext.
void Watch(const UString& text) {
  ASSERT_TRUE(text.HasBuffer());
  free_watch::Watch(text.c_str(), text.capacity());
}

// A list of snapshots as text: "+T/u" for a present record titled T whose
// username is u, "-T" for an absent one, separated by blanks.
std::string Describe(const UndoSnapshotList& list) {
  std::ostringstream out;
  for (const UndoSnapshot* s = list.head(); s != nullptr; s = s->next) {
    if (s != list.head()) out << ' ';
    if (s->state == UndoSnapshot::kPresent) {
      out << '+' << Text(s->name) << '/' << Text(s->fields.text[1]);
      for (unsigned i = 0; i < kRecordFieldCount; ++i) {
        if (s->fields.given[i] != 1) out << "(flag " << i << " not set)";
      }
      if (Text(s->fields.text[0]) != Text(s->name)) out << "(title differs)";
    } else {
      out << '-' << Text(s->name);
      for (unsigned i = 0; i < kRecordFieldCount; ++i) {
        if (s->fields.given[i] != 0 || s->fields.text[i].length() != 0) out << "(fields set)";
      }
    }
  }
  return out.str();
}

// Fields of a record titled title with the username user.
void Make(RecordFields& f, const std::string& title, const std::string& user) {
  Fill(f, {title, user, "pw-" + user, "", "", "", "", "notes of " + title});
}

// Runs a step written as "add T", "del T" or "chg T U" (T changed into U;
// before username "old", after "new").
void RunStep(UndoHistory& h, const std::string& step) {
  std::istringstream in(step);
  std::string kind, a, b;
  in >> kind >> a >> b;
  RecordFields before, now;
  if (kind == "add") {
    Make(now, a, "new");
    ASSERT_EQ(h.PushAdd(now), 0);
  } else if (kind == "del") {
    Make(before, a, "old");
    ASSERT_EQ(h.PushDelete(before), 0);
  } else {
    Make(before, a, "old");
    Make(now, b, "new");
    ASSERT_EQ(h.PushChange(before, now), 0);
  }
}

// --- Steps and merging -------------------------------------------------------

struct MergeCase {
  const char* group;                 // null: the steps are pushed one by one
  std::vector<std::string> steps;
  const char* description;           // of the most recent action
  const char* before;                // its before list
  const char* after;                 // its after list
};

class UndoMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(UndoMergeTest, StepsAndGroupsHoldTheirSnapshotsInOrder) {
  const MergeCase& c = GetParam();
  UndoHistory h;
  if (c.group) h.BeginAction(U(c.group));
  for (const std::string& step : c.steps) RunStep(h, step);
  if (c.group) {
    EXPECT_EQ(h.UndoList().Count(), 0u) << "an open group is not on the undo list yet";
    h.EndAction();
  }
  EXPECT_EQ(h.OpenAction(), nullptr);
  const std::uint32_t expected_count = c.group ? 1u : static_cast<std::uint32_t>(c.steps.size());
  ASSERT_EQ(h.UndoList().Count(), expected_count);
  EXPECT_EQ(Text(h.UndoDescription()), c.description);
  EXPECT_EQ(Describe(h.UndoList().head()->before), c.before);
  EXPECT_EQ(Describe(h.UndoList().head()->after), c.after);
  EXPECT_EQ(h.RedoList().Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UndoMergeTest,
    ::testing::Values(
        MergeCase{nullptr, {"add Mail"}, "Add Mail", "-Mail", "+Mail/new"},
        MergeCase{nullptr, {"del Mail"}, "Delete Mail", "+Mail/old", "-Mail"},
        MergeCase{nullptr, {"chg Mail Mail"}, "Change Mail", "+Mail/old", "+Mail/new"},
        // A change of letter case alone keeps the title.
        MergeCase{nullptr, {"chg Mail mAIL"}, "Change Mail", "+Mail/old", "+mAIL/new"},
        MergeCase{nullptr, {"chg Mail Post"}, "Change Mail", "-Post +Mail/old",
                  "-Mail +Post/new"},
        // Other differences than ASCII case make a new title.
        MergeCase{nullptr, {"chg Item1 Item01"}, "Change Item1", "-Item01 +Item1/old",
                  "-Item1 +Item01/new"},
        // Ungrouped steps stay separate actions, the latest first.
        MergeCase{nullptr, {"add A", "del B"}, "Delete B", "+B/old", "-B"},
        // A group: undo runs backwards, redo forwards.
        MergeCase{"Delete the selected items",
                  {"del X", "del Y", "del Z"},
                  "Delete the selected items",
                  "+Z/old +Y/old +X/old",
                  "-X -Y -Z"},
        MergeCase{"Mixed",
                  {"chg A B", "add C", "chg C C"},
                  "Mixed",
                  "+C/old -C -B +A/old",
                  "-A +B/new +C/new +C/new"}));

TEST(UndoHistoryTest, AGroupWithoutStepsIsNotKept) {
  UndoHistory h;
  h.BeginAction(U("Nothing at all"));
  h.EndAction();
  EXPECT_EQ(h.UndoList().Count(), 0u);
  EXPECT_EQ(Text(h.UndoDescription()), "");
  EXPECT_EQ(Text(h.RedoDescription()), "");
}

TEST(UndoHistoryTest, BeginningAGroupClosesTheOpenOne) {
  UndoHistory h;
  h.BeginAction(U("First"));
  RunStep(h, "del A");
  h.BeginAction(U("Second"));
  RunStep(h, "del B");
  EXPECT_EQ(h.UndoList().Count(), 1u);
  EXPECT_EQ(Text(h.UndoDescription()), "First");
  h.EndAction();
  EXPECT_EQ(h.UndoList().Count(), 2u);
  EXPECT_EQ(Text(h.UndoDescription()), "Second");
  EXPECT_EQ(Describe(h.UndoList().head()->before), "+B/old");
}

TEST(UndoHistoryTest, DroppingTheLatestActionLeavesTheOlderOnes) {
  UndoHistory h;
  h.DropLatestAction();  // nothing to drop
  EXPECT_EQ(h.UndoList().Count(), 0u);
  RunStep(h, "add A");
  RunStep(h, "chg A B");
  h.DropLatestAction();
  ASSERT_EQ(h.UndoList().Count(), 1u);
  EXPECT_EQ(Text(h.UndoDescription()), "Add A");
  h.DropLatestAction();
  EXPECT_EQ(h.UndoList().Count(), 0u);
  EXPECT_EQ(Text(h.UndoDescription()), "");
}

TEST(UndoHistoryTest, TheDepthLimitKeepsTheNewestHundred) {
  UndoHistory h;
  EXPECT_EQ(h.DepthLimit(), 100u);
  for (int i = 0; i < 101; ++i) RunStep(h, "add R" + std::to_string(1000 + i));
  ASSERT_EQ(h.UndoList().Count(), 100u);
  EXPECT_EQ(Text(h.UndoList().head()->description), "Add R1100");
  EXPECT_EQ(Text(h.UndoList().tail()->description), "Add R1001");

  UndoHistory small(3);
  for (int i = 0; i < 5; ++i) RunStep(small, "del D" + std::to_string(i));
  ASSERT_EQ(small.UndoList().Count(), 3u);
  EXPECT_EQ(Text(small.UndoList().tail()->description), "Delete D2");
}

TEST(UndoHistoryTest, TheDroppedActionsPlaintextIsWipedBeforeItIsFreed) {
  if (!FreeHookAvailable()) GTEST_SKIP() << "needs the sanitizer allocator's free hook";
  UndoHistory h;
  for (int i = 0; i < 100; ++i) RunStep(h, "add R" + std::to_string(1000 + i));
  // The oldest action's password, in its after-snapshot.
  const UndoSnapshot* oldest = h.UndoList().tail()->after.head();
  ASSERT_EQ(Text(oldest->fields.text[2]), "pw-new");
  Watch(oldest->fields.text[2]);
  RunStep(h, "add R1100");
  EXPECT_TRUE(g_watched_freed.load()) << "the 101st action did not drop the oldest";
  EXPECT_TRUE(g_watched_zero.load()) << "the dropped password was freed unwiped";
  EXPECT_EQ(h.UndoList().Count(), 100u);

  // Clear and the history's end wipe as well.
  Watch(h.UndoList().head()->after.head()->fields.text[7]);
  h.Clear();
  EXPECT_TRUE(g_watched_freed.load());
  EXPECT_TRUE(g_watched_zero.load());

  auto* later = new UndoHistory;
  RunStep(*later, "chg A B");
  Watch(later->UndoList().head()->before.tail()->fields.text[2]);
  delete later;
  EXPECT_TRUE(g_watched_freed.load());
  EXPECT_TRUE(g_watched_zero.load());
}

TEST(UndoHistoryTest, ClearingFieldsZeroesTheirCharactersInPlace) {
  RecordFields f;
  Fill(f, {"Title", "user", "secret password", "", "", "", "", "notes"});
  const char* buffer = f.text[2].c_str();
  const std::uint32_t capacity = f.text[2].capacity();
  ASSERT_GE(capacity, 15u);
  f.Clear();
  // The buffer stays allocated; every byte of it is zero.
  ASSERT_EQ(f.text[2].c_str(), buffer);
  for (std::uint32_t i = 0; i <= capacity; ++i) EXPECT_EQ(buffer[i], 0) << i;
  for (unsigned i = 0; i < kRecordFieldCount; ++i) {
    EXPECT_EQ(f.text[i].length(), 0u);
    EXPECT_EQ(f.given[i], 0);
  }
}

// --- Undo and redo on a record store -----------------------------------------

class UndoHistoryStoreTest : public undotest::UndoStoreTest {
 protected:
  void AddBase() {
    Add(Awkward("Alpha", 1));
    Add(Awkward("X-ray", 2));
    Add(Awkward("Yankee", 3));
    Add(Awkward("Zulu", 4));
    Add(Awkward("Item 1", 5));
    history_.Clear();
  }
};

enum class Op { kAdd, kChange, kCaseOnly, kRename, kDigitRename, kDeleteThree, kMixedGroup, kSpaces };

struct OpCase {
  const char* name;
  Op op;
  const char* description;
};

class UndoRedoTest : public UndoHistoryStoreTest, public ::testing::WithParamInterface<OpCase> {
 protected:
  void Run(Op op) {
    switch (op) {
      case Op::kAdd:
        Add(Awkward("Bravo", 6));
        break;
      case Op::kChange:
        Edit("Alpha", Awkward("Alpha", 7));
        break;
      case Op::kCaseOnly:
        Edit("Alpha", Awkward("aLPHA", 8));
        break;
      case Op::kRename:
        Edit("Alpha", Awkward("Omega", 9));
        break;
      case Op::kDigitRename:
        Edit("Item 1", Awkward("Item 01", 10));
        break;
      case Op::kDeleteThree:
        history_.BeginAction(U("Delete the selected items"));
        Delete("X-ray");
        Delete("Yankee");
        Delete("Zulu");
        history_.EndAction();
        break;
      case Op::kMixedGroup:
        history_.BeginAction(U("Mixed"));
        Edit("Alpha", Awkward("Beta", 11));
        Add(Awkward("Gamma", 12));
        Edit("Gamma", Awkward("Gamma", 13));
        Delete("X-ray");
        history_.EndAction();
        break;
      case Op::kSpaces:
        // Titles keep their spaces: undo must find "  Bank " as stored.
        Add(Awkward("  Bank ", 14));
        break;
    }
  }
};

TEST_P(UndoRedoTest, UndoAndRedoRestoreEveryFieldExactly) {
  const OpCase& c = GetParam();
  AddBase();
  const StoreImage before = Image();
  Run(c.op);
  const StoreImage after = Image();
  ASSERT_NE(before, after);
  ASSERT_EQ(history_.UndoList().Count(), 1u);
  EXPECT_EQ(Text(history_.UndoDescription()), c.description);

  for (int round = 0; round < 2; ++round) {
    std::string error;
    ASSERT_EQ(UndoOnce(&error), 0) << error;
    EXPECT_EQ(Image(), before) << "after undo, round " << round;
    EXPECT_EQ(history_.UndoList().Count(), 0u);
    EXPECT_EQ(Text(history_.RedoDescription()), c.description);
    EXPECT_TRUE(CurrentKeyIsOther()) << "the previous key and case mode are back";

    ASSERT_EQ(RedoOnce(&error), 0) << error;
    EXPECT_EQ(Image(), after) << "after redo, round " << round;
    EXPECT_EQ(history_.RedoList().Count(), 0u);
    EXPECT_EQ(Text(history_.UndoDescription()), c.description);
    EXPECT_TRUE(CurrentKeyIsOther());
  }
  // What the saves committed is on disk.
  Reopen();
  EXPECT_EQ(Image(), after);
  std::string error;
  ASSERT_EQ(UndoOnce(&error), 0) << error;
  Reopen();
  EXPECT_EQ(Image(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Ops, UndoRedoTest,
    ::testing::Values(OpCase{"Add", Op::kAdd, "Add Bravo"},
                      OpCase{"Change", Op::kChange, "Change Alpha"},
                      OpCase{"CaseOnlyTitleChange", Op::kCaseOnly, "Change Alpha"},
                      OpCase{"Rename", Op::kRename, "Change Alpha"},
                      OpCase{"RenameToSameNumber", Op::kDigitRename, "Change Item 1"},
                      OpCase{"DeleteThree", Op::kDeleteThree, "Delete the selected items"},
                      OpCase{"MixedGroup", Op::kMixedGroup, "Mixed"},
                      OpCase{"TitleWithSpaces", Op::kSpaces, "Add   Bank "}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });

TEST_F(UndoHistoryStoreTest, TheExpectedImageIsWhatTheRecordsHold) {
  // The store image the undo tests compare is the real content.
  Add(Awkward("Alpha", 1));
  Add({"Mail", "me", "", "", "", "", "", ""});
  StoreImage image = Image();
  ASSERT_EQ(image.size(), 2u);
  EXPECT_EQ(image["Alpha"], Expected(Awkward("Alpha", 1)));
  EXPECT_EQ(image["Mail"], Expected({"Mail", "me", "", "", "", "", "", ""}));
  EXPECT_EQ(image["Alpha"][4].text.size(), 5u) << "the embedded NUL is kept";
}

TEST_F(UndoHistoryStoreTest, ACaseOnlyChangeIsUndoneInPlace) {
  Add(Awkward("Alpha", 1));
  history_.Clear();
  Edit("Alpha", Awkward("ALPHA", 2));
  ASSERT_EQ(history_.UndoList().Count(), 1u);
  EXPECT_EQ(history_.UndoList().head()->before.Count(), 1u) << "a kept-title change";
  ASSERT_EQ(UndoOnce(), 0);
  StoreImage image = Image();
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image["Alpha"], Expected(Awkward("Alpha", 1)));
}

TEST_F(UndoHistoryStoreTest, DeletingThreeIsOneUndoAndRedoDeletesInTheFirstOrder) {
  AddBase();
  history_.BeginAction(U("Delete the selected items"));
  Delete("Zulu");
  Delete("X-ray");
  Delete("Yankee");
  history_.EndAction();
  ASSERT_EQ(history_.UndoList().Count(), 1u);
  EXPECT_EQ(Describe(history_.UndoList().head()->after), "-Zulu -X-ray -Yankee");
  EXPECT_EQ(Image().size(), 2u);
  ASSERT_EQ(UndoOnce(), 0);
  EXPECT_EQ(Image().size(), 5u);
  EXPECT_EQ(history_.UndoList().Count(), 0u);
  ASSERT_EQ(RedoOnce(), 0);
  EXPECT_EQ(Image().size(), 2u);
}

TEST_F(UndoHistoryStoreTest, NothingToUndoOrRedo) {
  UString error("old text");
  EXPECT_EQ(history_.Undo(db_.get(), key_, error), -1);
  EXPECT_EQ(Text(error), "Nothing to undo");
  EXPECT_EQ(history_.Redo(db_.get(), key_, error), -1);
  EXPECT_EQ(Text(error), "Nothing to redo");
  EXPECT_EQ(saves_, 0);
}

TEST_F(UndoHistoryStoreTest, UndoClosesAnOpenGroupFirst) {
  AddBase();
  history_.BeginAction(U("Delete the selected items"));
  Delete("Zulu");
  Delete("Yankee");
  // No EndAction: undo closes the group and undoes it whole.
  ASSERT_EQ(UndoOnce(), 0);
  EXPECT_EQ(history_.OpenAction(), nullptr);
  EXPECT_EQ(Image().size(), 5u);
  EXPECT_EQ(Text(history_.RedoDescription()), "Delete the selected items");
}

TEST_F(UndoHistoryStoreTest, UndoingAnAddWhoseRecordVanishedFailsAndKeepsTheAction) {
  Add(Awkward("Bravo", 1));
  ASSERT_TRUE(DeleteRaw("Bravo"));
  std::string error;
  EXPECT_EQ(UndoOnce(&error), -3);
  EXPECT_EQ(error, "Record Bravo is not in the database");
  EXPECT_EQ(Text(history_.UndoDescription()), "Add Bravo");
  EXPECT_EQ(history_.RedoList().Count(), 0u);
  EXPECT_TRUE(CurrentKeyIsOther());
}

TEST_F(UndoHistoryStoreTest, ANewChangeAfterAnUndoEmptiesTheRedoList) {
  Add(Awkward("Bravo", 1));
  Add(Awkward("Charlie", 2));
  ASSERT_EQ(UndoOnce(), 0);
  EXPECT_EQ(Text(history_.RedoDescription()), "Add Charlie");
  Edit("Bravo", Awkward("Bravo", 3));
  EXPECT_EQ(history_.RedoList().Count(), 0u);
  EXPECT_EQ(Text(history_.RedoDescription()), "");
  std::string error;
  EXPECT_EQ(RedoOnce(&error), -1);
  EXPECT_EQ(error, "Nothing to redo");
}

TEST_F(UndoHistoryStoreTest, AHundredAndOneAddsKeepAHundredUndos) {
  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  for (int i = 0; i < 101; ++i) {
    Add({"Rec " + std::to_string(i), "user " + std::to_string(i), "", "", "", "", "", ""});
  }
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  ASSERT_EQ(history_.UndoList().Count(), 100u);
  EXPECT_EQ(Text(history_.UndoDescription()), "Add Rec 100");

  ASSERT_EQ(BeginDatabaseSave(Data()), 0);
  for (int i = 0; i < 100; ++i) {
    UString error;
    ASSERT_EQ(history_.Undo(db_.get(), key_, error), 0) << error.c_str();
  }
  UString error;
  EXPECT_EQ(history_.Undo(db_.get(), key_, error), -1);
  EXPECT_EQ(Text(error), "Nothing to undo");
  ASSERT_EQ(db_->Flush(), 0);
  ASSERT_EQ(EndDatabaseSave(Data()), 0);
  // The oldest add can no longer be undone.
  StoreImage image = Image();
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image.begin()->first, "Rec 0");
  EXPECT_EQ(history_.RedoList().Count(), 100u);
  EXPECT_EQ(Text(history_.RedoDescription()), "Add Rec 1");
}

TEST_F(UndoHistoryStoreTest, UndoAndRedoRunInOneSaveWithTheDocumentsKey) {
  AddBase();
  history_.BeginAction(U("Delete the selected items"));
  Delete("X-ray");
  Delete("Yankee");
  Delete("Zulu");
  history_.EndAction();
  // Undo outside any save of the caller: one save of its own, one commit.
  const int saves = saves_;
  UString error;
  ASSERT_EQ(history_.Undo(db_.get(), key_, error), 0) << error.c_str();
  EXPECT_EQ(saves_, saves + 1);
  EXPECT_TRUE(CurrentKeyIsOther());
  ASSERT_EQ(history_.Redo(db_.get(), key_, error), 0) << error.c_str();
  EXPECT_EQ(saves_, saves + 2);
  EXPECT_TRUE(CurrentKeyIsOther());
}

TEST_F(UndoHistoryStoreTest, AFailedUndoPutsBackWhatItHadApplied) {
  AddBase();
  history_.BeginAction(U("Mixed"));
  Add(Awkward("Yield", 20));
  Edit("Alpha", Awkward("Beta", 21));
  history_.EndAction();
  EXPECT_EQ(Describe(history_.UndoList().head()->before), "-Beta +Alpha/" +
                                                             Awkward("Alpha", 1)[1] + " -Yield");
  // Outside the history the added record goes away: the group's last undo
  // snapshot fails after the rename was already undone.
  ASSERT_TRUE(DeleteRaw("Yield"));
  ASSERT_EQ(db_->Flush(), 0);
  const StoreImage before = Image();
  std::string error;
  EXPECT_EQ(UndoOnce(&error), -3);
  EXPECT_EQ(error, "Record Yield is not in the database");
  EXPECT_EQ(Image(), before) << "the renamed record is back under its new title";
  EXPECT_EQ(Text(history_.UndoDescription()), "Mixed");
  EXPECT_EQ(history_.RedoList().Count(), 0u);

  // Once the record is back the undo goes through whole.
  RecordFields yield;
  Fill(yield, Awkward("Yield", 20));
  ASSERT_TRUE(WriteRaw(yield));
  ASSERT_EQ(UndoOnce(&error), 0) << error;
  StoreImage image = Image();
  EXPECT_EQ(image.count("Beta"), 0u);
  EXPECT_EQ(image.count("Yield"), 0u);
  EXPECT_EQ(image["Alpha"], Expected(Awkward("Alpha", 1)));
}

TEST_F(UndoHistoryStoreTest, AnUndoThatCannotBeJournaledChangesNothing) {
  Add(Awkward("Bravo", 1));
  // A folder where the journal belongs: the next save cannot open it.
  UnregisterOpenDatabase(db_.get());
  ASSERT_EQ(mkdir((data_ + ".jnl").c_str(), 0700), 0);
  Register();
  const StoreImage before = Image();
  UString error;
  EXPECT_EQ(history_.Undo(db_.get(), key_, error), -1);
  EXPECT_EQ(Text(error).rfind("Cannot open the journal ", 0), 0u) << Text(error);
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(Text(history_.UndoDescription()), "Add Bravo");
  EXPECT_EQ(history_.RedoList().Count(), 0u);
  EXPECT_TRUE(CurrentKeyIsOther());
}

// --- A step whose save fails ----------------------------------------------------

// Every flush fails while it is installed: a disk that stops taking data.
int FailFlushes(gxFileFaultOperation operation, int, std::uint64_t, std::size_t) {
  return operation == gxFileFaultFlush ? EIO : 0;
}

// Makes every flush fail from the commit of the save on.
void FailFlushesFromTheCommit(const char* step) {
  if (std::strcmp(step, kStepSaveBeforeCommit) == 0) gxFileSetFaultHook(&FailFlushes);
}

struct FailedStepCase {
  const char* name;
  bool redo;
  bool outer_save;  // the step runs inside a save of the caller's, as the
                    // record commands run it
};

const FailedStepCase kFailedStepCases[] = {
    {"Undo", false, false},
    {"Redo", true, false},
    {"UndoInsideASave", false, true},
    {"RedoInsideASave", true, true},
};

class FailedStepTest : public UndoHistoryStoreTest,
                       public ::testing::WithParamInterface<FailedStepCase> {
 protected:
  void TearDown() override {
    SetSaveStepHook(nullptr);
    gxFileSetFaultHook(nullptr);
    UndoHistoryStoreTest::TearDown();
  }
};

// The commit of an undo or redo fails: the database keeps its state and
// the step stays where it was, to be made again. Once the disk is well,
// the step goes through in the same session and is kept on reopening.
TEST_P(FailedStepTest, AStepWhoseCommitFailsStaysWhereItWas) {
  const FailedStepCase& c = GetParam();
  Add(Awkward("Bravo", 1));
  Edit("Bravo", Awkward("Charlie", 2));
  if (c.redo) {
    ASSERT_EQ(UndoOnce(), 0);
  }
  const StoreImage before = Image();
  const std::uint32_t undos = history_.UndoList().Count();
  const std::uint32_t redos = history_.RedoList().Count();
  const UndoAction* action = c.redo ? history_.RedoList().head() : history_.UndoList().head();
  ASSERT_NE(action, nullptr);
  const std::string description = Text(c.redo ? history_.RedoDescription() : history_.UndoDescription());
  EXPECT_EQ(description, "Change Bravo");

  SetSaveStepHook(&FailFlushesFromTheCommit);
  UString error;
  if (c.outer_save) {
    ASSERT_EQ(BeginDatabaseSave(Data()), 0);
    const int step = c.redo ? history_.Redo(db_.get(), key_, error) : history_.Undo(db_.get(), key_, error);
    EXPECT_EQ(step, 0) << error.c_str();
    EXPECT_EQ(db_->Flush(), 0);
    EXPECT_EQ(EndDatabaseSave(Data()), -1);
    EXPECT_EQ(history_.PutBack(action, c.redo), 0);
    EXPECT_EQ(history_.PutBack(action, c.redo), -1) << "put back twice";
  } else {
    const int step = c.redo ? history_.Redo(db_.get(), key_, error) : history_.Undo(db_.get(), key_, error);
    EXPECT_EQ(step, -1);
    EXPECT_EQ(Text(error).rfind("Cannot save to ", 0), 0u) << Text(error);
  }
  SetSaveStepHook(nullptr);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(history_.UndoList().Count(), undos);
  EXPECT_EQ(history_.RedoList().Count(), redos);
  EXPECT_EQ(Text(c.redo ? history_.RedoDescription() : history_.UndoDescription()), description);

  std::string text;
  ASSERT_EQ(c.redo ? RedoOnce(&text) : UndoOnce(&text), 0) << text;
  EXPECT_EQ(history_.UndoList().Count(), c.redo ? undos + 1 : undos - 1);
  EXPECT_EQ(history_.RedoList().Count(), c.redo ? redos - 1 : redos + 1);
  const std::string shown = c.redo ? "Charlie" : "Bravo";
  const std::string gone = c.redo ? "Bravo" : "Charlie";
  StoreImage image = Image();
  EXPECT_EQ(image.count(gone), 0u);
  EXPECT_EQ(image[shown], Expected(Awkward(shown, c.redo ? 2 : 1)));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  EXPECT_EQ(Image(), image);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedStepTest, ::testing::ValuesIn(kFailedStepCases),
                         [](const ::testing::TestParamInfo<FailedStepCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Applying one snapshot ---------------------------------------------------------

class ApplySnapshotTest : public UndoHistoryStoreTest {
 protected:
  // A present snapshot under name with the texts.
  static void Present(UndoSnapshot& s, const std::string& name,
                      const std::vector<std::string>& texts) {
    s.Clear();
    s.state = UndoSnapshot::kPresent;
    s.name = U(name);
    Fill(s.fields, texts);
  }
  static void Absent(UndoSnapshot& s, const std::string& name) {
    s.Clear();
    s.name = U(name);
  }
  int Apply(const UndoSnapshot& s, std::string& error) {
    UString text("left over");
    const int r = ApplyRecordSnapshot(db_.get(), key_, s, text, nullptr);
    error = Text(text);
    return r;
  }
};

TEST_F(ApplySnapshotTest, RefusalsChangeNothing) {
  AddBase();
  const std::string field_error =
      " is too long or cannot be encrypted (fields hold up to 255 characters after compression)";
  std::string noise(300, '\0');
  ASSERT_EQ(RandomBytes(&noise[0], 300), 300);
  struct Case {
    const char* what;
    bool present;
    std::string name;
    std::vector<std::string> texts;
    int result;
    std::string error;
  } cases[] = {
      {"empty name", false, "", {}, -1, "The record name is empty"},
      {"blank name", true, "   ", Awkward("Alpha", 1), -1, "The record name is empty"},
      {"blank title", true, "Alpha", Awkward("  ", 1), -1,
       "The title (record name) cannot be empty"},
      {"absent record missing", false, "Nobody", {}, -3, "Record Nobody is not in the database"},
      {"rename onto a stored title", true, "Alpha", Awkward("Zulu", 1), -4,
       "Record Zulu already exists in the database"},
      // The name is not stored, and the title is held by another record: the
      // write would meet the stored title.
      {"new record onto a stored title", true, "Nobody", Awkward("zulu", 1), -4,
       "Record zulu already exists in the database"},
      {"field longer than a cell", true, "Alpha",
       {"Alpha", std::string(400, 'u'), "", "", "", "", "", ""}, -1, "The value of username" +
       field_error},
      {"field that does not compress", true, "Alpha",
       {"Alpha", "", "", "", "", "", "", noise}, -1, "The value of notes" + field_error},
      {"title longer than a cell", true, "Alpha",
       {std::string(360, 'T'), "", "", "", "", "", "", ""}, -1, "The value of title" + field_error},
  };
  const StoreImage before = Image();
  const std::int64_t eof = Data()->GetEOF();
  const int saves = saves_;
  for (const Case& c : cases) {
    UndoSnapshot s;
    if (c.present) {
      Present(s, c.name, c.texts);
    } else {
      Absent(s, c.name);
    }
    std::string error;
    EXPECT_EQ(Apply(s, error), c.result) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(Image(), before) << c.what;
    EXPECT_TRUE(CurrentKeyIsOther()) << c.what;
    // Every check comes before the first write: the data file was not
    // written (no save wrote it) and did not grow.
    EXPECT_EQ(saves_, saves) << c.what;
    EXPECT_EQ(Data()->GetEOF(), eof) << c.what;
  }
}

TEST_F(ApplySnapshotTest, PresentAndAbsentSnapshotsMakeTheStoreAgree) {
  AddBase();
  UndoSnapshot s;
  std::string error;

  // A record that is not stored is written.
  Present(s, "Bravo", Awkward("Bravo", 30));
  ASSERT_EQ(Apply(s, error), 0) << error;
  EXPECT_EQ(error, "left over") << "success leaves the caller's text";
  EXPECT_EQ(Image()["Bravo"], Expected(Awkward("Bravo", 30)));

  // A stored record is replaced whole, found ignoring ASCII case.
  Present(s, "bravo", Awkward("bravo", 31));
  ASSERT_EQ(Apply(s, error), 0) << error;
  StoreImage image = Image();
  EXPECT_EQ(image.count("Bravo"), 0u);
  EXPECT_EQ(image["bravo"], Expected(Awkward("bravo", 31)));

  // The index sees "Item 01" as the title of "Item 1": not another record.
  Present(s, "Item 1", Awkward("Item 01", 32));
  ASSERT_EQ(Apply(s, error), 0) << error;
  image = Image();
  EXPECT_EQ(image.count("Item 1"), 0u);
  EXPECT_EQ(image["Item 01"], Expected(Awkward("Item 01", 32)));

  // A title is used as stored, spaces included.
  Present(s, " Bank ", Awkward(" Bank ", 33));
  ASSERT_EQ(Apply(s, error), 0) << error;
  EXPECT_EQ(Image()[" Bank "], Expected(Awkward(" Bank ", 33)));
  Absent(s, " Bank ");
  ASSERT_EQ(Apply(s, error), 0) << error;
  Absent(s, "bravo");
  ASSERT_EQ(Apply(s, error), 0) << error;
  image = Image();
  EXPECT_EQ(image.count(" Bank "), 0u);
  EXPECT_EQ(image.count("bravo"), 0u);
  EXPECT_EQ(image.size(), 5u);
  EXPECT_TRUE(CurrentKeyIsOther());
}

}  // namespace

namespace {

// The records of a large step stay one action even when something closed
// the caller's action in the middle, or when none was open: without an
// open action PushStored opens one that the caller's EndAction closes,
// instead of pushing an action per record.
TEST_F(UndoHistoryStoreTest, StoredRecordsNeverBecomeAnActionEach) {
  CurrentKeyGuard guard(key_);
  std::vector<DBString> cells(6);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string title = "Imp" + std::to_string(i);
    ASSERT_EQ(cells[i].SetString(title.c_str(), static_cast<std::uint32_t>(title.size())), 1);
  }
  UndoHistory h;
  h.BeginAction(U("Import"));
  ASSERT_EQ(h.PushStored(U("Import"), cells[0].data(), nullptr, 6), 0);
  ASSERT_EQ(h.PushStored(U("Import"), cells[1].data(), nullptr, 6), 0);
  // Closed from outside, as an Undo pressed during the import once did.
  h.EndAction();
  ASSERT_EQ(h.UndoList().Count(), 1u);
  for (std::size_t i = 2; i < cells.size(); ++i) {
    ASSERT_EQ(h.PushStored(U("Import"), cells[i].data(), nullptr, 6), 0);
  }
  EXPECT_EQ(h.UndoList().Count(), 1u);
  ASSERT_NE(h.OpenAction(), nullptr);
  h.EndAction();
  EXPECT_EQ(h.UndoList().Count(), 2u);
  EXPECT_EQ(h.OpenAction(), nullptr);
  EXPECT_EQ(Text(h.UndoDescription()), "Import");
}

}  // namespace
