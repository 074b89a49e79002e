// What the user is told of a journal that was set aside: which journal and
// database, why it does not belong (naming the database its header says it
// was written for), whether it holds saves the database lacks, that
// nothing was written, where it went, and what can be done with it. One
// row for each kind of journal set aside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "securedb/saving/recovery/journal_set_aside.h"
#include "tests/securedb/save_test_db.h"
#include "tests/support/temp_dir.h"

namespace {

// The database path every row is told about; the lead names its journal as this path with ".jnl"
// added, and the same path in written_for yields the "same path" wording.
constexpr char kData[] = "/home/user/vault.ehd";
// Passed as the set-aside name and expected back verbatim after "It was set aside as"; no file is
// made at it.
constexpr char kMovedTo[] = "/home/user/vault.ehd.jnl.set-aside-20261215-180000";
// A path other than kData, so rows using it expect the journal's header path to be named in the
// text, as "the one at" or "written at" it.
constexpr char kElsewhere[] = "/media/other/vault.ehd";

// One case of JournalSetAsideText: the misfit and journal facts going in, and the sentence
// expected after the fixed lead.
struct TextRow {
  // Used as the gtest instance name, so it must be unique among the rows and hold only letters,
  // digits or underscores.
  const char* name;
  // Picks the kind of sentence and, with kDamaged, the other lead built in the test body.
  JournalMisfit misfit;
  // Copied into gxJournalFacts.fit; the same misfit appears with different fits, such as kOwn and
  // kNothing for kCameInWhileOpen, which changes what is said of the saves.
  gxJournalFit fit;
  std::uint32_t version;
  // Count of complete saves; the rows expect "1 complete save", "2 complete saves", or, for the
  // empty came-in-while-open row, "no complete save", while other kinds with 0 say "may hold
  // saves".
  int transactions;
  const char* written_for;  // the data file the header names; null for none
  // Only the earlier-build row gives one, and it comes back in parentheses after "for other
  // files".
  const char* detail;
  // Rows with true expect "the database goes on as its files are" where closed rows say "opens".
  bool database_open;
  // After "The journal J was not written for the database D as its files
  // are now: " (for a damaged one: "The journal J of the database D cannot
  // be read whole: ").
  const char* text;
};

// Rows that differ in one field isolate one choice: AnotherDatabaseElsewhere,
// AnotherDatabaseOfTheSamePath and AnotherDatabaseNamingNoPath differ only in written_for
// (kElsewhere, kData, null) and the count, giving "the one at /media/other/vault.ehd", the
// same-path wording, or no path at all.
const TextRow kRows[] = {
    {"AnotherDatabaseElsewhere", JournalMisfit::kOtherDatabase, gxJournalFit::kOtherState, 2, 2,
     kElsewhere, "", false,
     "it belongs to another database, the one at /media/other/vault.ehd. It holds 2 complete "
     "saves that this database does not have: the changes made in the database it was written "
     "for. Nothing of it was written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted); the database opens "
     "as its files are. If the database it was written for lacks those changes, put this file "
     "beside that database, named as its data file with \".jnl\" added, and open it there: they "
     "are written in when its files are still the ones the journal was written for. Otherwise it "
     "can be deleted."},
    {"AnotherDatabaseOfTheSamePath", JournalMisfit::kOtherDatabase, gxJournalFit::kOtherState, 2,
     1, kData, "", false,
     "it belongs to another database, one that had this same path (on another computer, or "
     "before this one took its place). It holds 1 complete save that this database does not "
     "have: the changes made in the database it was written for. Nothing of it was written into "
     "the database. It was set aside as /home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, "
     "not deleted); the database opens as its files are. If the database it was written for "
     "lacks those changes, put this file beside that database, named as its data file with "
     "\".jnl\" added, and open it there: they are written in when its files are still the ones "
     "the journal was written for. Otherwise it can be deleted."},
    {"AnotherDatabaseNamingNoPath", JournalMisfit::kOtherDatabase, gxJournalFit::kOtherState, 2,
     1, nullptr, "", false,
     "it belongs to another database. It holds 1 complete save that this database does not "
     "have: the changes made in the database it was written for. Nothing of it was written into "
     "the database. It was set aside as /home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, "
     "not deleted); the database opens as its files are. If the database it was written for "
     "lacks those changes, put this file beside that database, named as its data file with "
     "\".jnl\" added, and open it there: they are written in when its files are still the ones "
     "the journal was written for. Otherwise it can be deleted."},
    {"AnotherVersionWrittenElsewhere", JournalMisfit::kOtherVersion, gxJournalFit::kOtherState, 2,
     1, kElsewhere, "", false,
     "it was written for another version of this database (its files were replaced or changed "
     "since), written at /media/other/vault.ehd. It holds 1 complete save that this database "
     "does not have: the changes made in the version it was written for. Nothing of it was "
     "written into the "
     "database. It was set aside as /home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not "
     "deleted); the database opens as its files are. If the copy of the database it was written "
     "for (one this program kept, whose name holds \"-kept-\", or one on another computer) lacks "
     "those changes, put this file beside that copy, "
     "named as its data file with \".jnl\" added, and open it there; they cannot be written into "
     "this version. Otherwise it can be deleted."},
    {"NoIdentityToTellMore", JournalMisfit::kOtherState, gxJournalFit::kOtherState, 2, 3,
     kElsewhere, "", false,
     "its files were replaced or changed since it was written, or it belongs to another database "
     "(it was written for the database at /media/other/vault.ehd). It holds 3 complete saves "
     "that this database does not have: the changes made wherever it was written. Nothing of it "
     "was written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted); the database opens "
     "as its files are. If the copy of the database it was written for (one this program kept, "
     "whose name holds \"-kept-\", or one on another computer) lacks those changes, put this "
     "file beside that copy, named as its data file with "
     "\".jnl\" added, and open it there; they cannot be written into this version. Otherwise it "
     "can be deleted."},
    {"AnEarlierBuildsForOtherFiles", JournalMisfit::kOtherFiles, gxJournalFit::kOtherFiles, 1, 0,
     "/old/place.ehd", "/old/place.ehd and /old/place.ehx", false,
     "it was written by an earlier version of this program for other files (/old/place.ehd and "
     "/old/place.ehx). It may hold saves that this database does not have. Nothing of it was "
     "written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted); the database opens "
     "as its files are. Put it beside the database it names, named as its data file with \".jnl\" "
     "added, and open that database with this program to have them written in."},
    {"FilesMissing", JournalMisfit::kFilesMissing, gxJournalFit::kNothing, 0, 0, kData, "", false,
     "the database files are not there (it was written for the database at "
     "/home/user/vault.ehd). It may hold saves that this database does not have. Nothing of it "
     "was written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted). If the database "
     "files turn up again, put them back beside it under their names, rename it to "
     "/home/user/vault.ehd.jnl and open the database."},
    {"Damaged", JournalMisfit::kDamaged, gxJournalFit::kNothing, 0, 0, nullptr, "", false,
     "its header cannot be read (it is damaged or cut short). It may hold saves that this "
     "database does not have. Nothing of it was written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted); the database opens "
     "as its files are. This program cannot read it; keep it only to look into it, or delete "
     "it."},
    {"DamagedRecords", JournalMisfit::kDamaged, gxJournalFit::kDamaged, 3, 1, kData, "", false,
     "a record in it is damaged, before a save that follows it. It may hold saves that this "
     "database does not have. Nothing of it was written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted); the database opens "
     "as its files are. This program cannot read it; keep it only to look into it, or delete "
     "it."},
    {"CameInWhileOpenWithSaves", JournalMisfit::kCameInWhileOpen, gxJournalFit::kOwn, 2, 1,
     kElsewhere, "", true,
     "it was put there while the database was open here and saving through a journal of its own "
     "(it was written for the database at /media/other/vault.ehd). It holds 1 complete save that "
     "this database does not have: the changes made wherever it was written. Nothing of it was "
     "written into the database. It was set aside as "
     "/home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not deleted); the database goes "
     "on as its files are. If the copy of the database it was written for (one this program "
     "kept, whose name holds \"-kept-\", or one on another computer) lacks those changes, put "
     "this file beside that copy, named as its data "
     "file with \".jnl\" added, and open it there; they cannot be written into this version. "
     "Otherwise it can be deleted."},
    {"CameInWhileOpenEmpty", JournalMisfit::kCameInWhileOpen, gxJournalFit::kNothing, 2, 0,
     kElsewhere, "", true,
     "it was put there while the database was open here and saving through a journal of its own "
     "(it was written for the database at /media/other/vault.ehd). It holds no complete save, so "
     "nothing in it is missing from any database. Nothing of it was written into the database. "
     "It was set aside as /home/user/vault.ehd.jnl.set-aside-20261215-180000 (kept, not "
     "deleted); the database goes on as its files are. It can be deleted."},
    {"ALaterVersionsCameInWhileOpen", JournalMisfit::kCameInWhileOpen,
     gxJournalFit::kLaterVersion, 3, 0, nullptr, "", true,
     "it was put there while the database was open here and saving through a journal of its "
     "own. It may hold saves that this database does not have. Nothing of it was written into "
     "the database. It was set aside as /home/user/vault.ehd.jnl.set-aside-20261215-180000 "
     "(kept, not deleted); the database goes on as its files are. If the copy of the database it "
     "was written for (one this program kept, whose name holds \"-kept-\", or one on another "
     "computer) lacks those changes, put this file "
     "beside that copy, named as its data file with \".jnl\" added, and open it there; they "
     "cannot be written into this version. Otherwise it can be deleted."},
};

// The fixture holds no state; every row of kRows becomes one instance through GetParam.
class JournalSetAsideTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(JournalSetAsideTextTest, SaysWhoseItIsWhatItHoldsAndWhatToDo) {
  // The row is borrowed from kRows, which lives for the whole run.
  const TextRow& row = GetParam();
  // Fields the rows do not set keep their defaults, so these rows never carry an identity.
  gxJournalFacts facts;
  facts.fit = row.fit;
  facts.version = row.version;
  facts.transactions = row.transactions;
  // With no written_for, facts.paths keeps its default, and the rows expect no database path to be
  // named.
  if (row.written_for != nullptr) {
    const std::string data(row.written_for);
    // The data path and the same stem with ".ehx": "/old/place.ehd" gives "/old/place.ehd" and
    // "/old/place.ehx", the pair the earlier-build row also gives as detail.
    facts.paths = {data, data.substr(0, data.size() - 4) + ".ehx"};
  }
  // Always about kData, whatever the journal was written for; the detail and the set-aside name
  // are wrapped as UString the way the caller would pass them.
  const UString text = JournalSetAsideText(kData, row.misfit, facts, UString(row.detail),
                                           UString(kMovedTo), row.database_open);
  // Each kind but kDamaged is worded as a journal not written for the database as its files now
  // are; damaged ones are worded as unreadable, and each row's text continues either lead.
  const std::string lead =
      row.misfit == JournalMisfit::kDamaged
          ? "The journal /home/user/vault.ehd.jnl of the database /home/user/vault.ehd cannot be "
            "read whole: "
          : "The journal /home/user/vault.ehd.jnl was not written for the database "
            "/home/user/vault.ehd as its files are now: ";
  // The whole sentence is compared, so any change of wording in JournalSetAsideText means updating
  // every row it touches, down to the spaces.
  EXPECT_EQ(std::string(text.c_str()), lead + row.text);
}

// One test per row, named by the row so a failure names the kind that changed.
INSTANTIATE_TEST_SUITE_P(Kinds, JournalSetAsideTextTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TextRow>& info) {
                           return std::string(info.param.name);
                         });

// A journal that records a database identity beside a database of the first
// format, which has none, is another database's; without an identity
// nothing more can be told.
class MisfitOfTest : public TempDirTest {};

// Checks how MisfitOf narrows an other-state fit: by whether the journal records an identity and
// whether a data file exists at the path to tell the format by.
TEST_F(MisfitOfTest, AnIdentityBesideAFirstFormatDatabaseIsAnotherDatabases) {
  const std::string data = Path("plain.ehd");
  // Makes the database whose file MisfitOf looks at; without it every call would take the
  // missing-file path.
  ASSERT_TRUE(savetest::OpenPair(data));
  gxJournalFacts facts;
  facts.fit = gxJournalFit::kOtherState;
  facts.version = 2;
  // No identity in the facts: nothing tells another database from changed files, so the fit is
  // kept as kOtherState.
  EXPECT_EQ(MisfitOf(facts, data.c_str()), JournalMisfit::kOtherState);
  facts.has_identity = true;
  // Only has_identity and one byte are set; the rest of the identity keeps its default.
  facts.identity[0] = 7;
  // The same facts with an identity, beside this database, are told as another database's.
  EXPECT_EQ(MisfitOf(facts, data.c_str()), JournalMisfit::kOtherDatabase);
  // No file to tell the format by: nothing more is said.
  EXPECT_EQ(MisfitOf(facts, Path("missing.ehd").c_str()), JournalMisfit::kOtherState);
  // An other-files fit is kept as kOtherFiles even with an identity set and the database file
  // present, so the identity check applies only to kOtherState.
  facts.fit = gxJournalFit::kOtherFiles;
  EXPECT_EQ(MisfitOf(facts, data.c_str()), JournalMisfit::kOtherFiles);
}

}  // namespace
