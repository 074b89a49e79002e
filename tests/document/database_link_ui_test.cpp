// A symbolic link at the database name the user chose. One of the user's
// own is followed where the choice becomes the database's path: the
// database opens at the real file, with the index and journal beside it,
// and the window names the real file; nothing is made beside the link.
// Another user's link (planted in a shared folder) is refused with the
// words that say so, and nothing is written anywhere; a link that leads to
// nothing or to a folder is said for what it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "document/open/chosen_database_name.h"
#include "tests/document/open_unlock_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/modal_answer.h"
#include "tests/support/planted_entry.h"

namespace {

using opentest::OpenUnlockTest;

constexpr char kPassword[] = "correct horse battery";

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DatabaseLinkTest : public OpenUnlockTest {
 public:
  std::string At(const std::string& name) const { return Path(name); }
  // A symbolic link of this user's at name (in the test's folder) to target.
  void Link(const std::string& target, const std::string& name) const {
    EXPECT_EQ(symlink(target.c_str(), At(name).c_str()), 0);
  }
  // The link "shared/team.ehd" to target; its path, the name chosen.
  std::string Team(const std::string& target) const {
    Link(target, "shared/team.ehd");
    return At("shared/team.ehd");
  }

 protected:
  // The user's database "personal" with two records, kept in the folder
  // "mine"; links to it are made in "shared" and "hop". The real data
  // file's path as the system resolves it.
  std::string MakeDatabase() {
    const std::string made = Create("personal", kPassword, {"Alpha", "Bravo"});
    EXPECT_EQ(mkdir(Path("mine").c_str(), 0700), 0);
    EXPECT_EQ(mkdir(Path("shared").c_str(), 0700), 0);
    EXPECT_EQ(mkdir(Path("hop").c_str(), 0700), 0);
    for (const char* ext : {".ehd", ".ehx"}) {
      EXPECT_EQ(rename(Path(std::string("personal") + ext).c_str(),
                       Path(std::string("mine/personal") + ext).c_str()),
                0);
    }
    ::unlink((made + ".lock").c_str());
    return std::filesystem::canonical(Path("mine/personal.ehd")).string();
  }
};

struct LinkCase {
  const char* name;  // the row's name in the test's name
  // Makes the links; the name to choose.
  std::function<std::string(const DatabaseLinkTest&)> plant;
  // The status of a refusal, with "@" for the chosen name; empty when the
  // database opens.
  const char* refusal;
};

const LinkCase kLinkCases[] = {
    {"UsersLinkAbsolute",
     [](const DatabaseLinkTest& t) { return t.Team(t.At("mine/personal.ehd")); }, ""},
    {"TwoHopsRelativeTargets",
     [](const DatabaseLinkTest& t) {
       t.Link("../mine/personal.ehd", "hop/middle.ehd");
       return t.Team("../hop/middle.ehd");
     },
     ""},
    {"NameTypedWithoutItsExtension",
     [](const DatabaseLinkTest& t) {
       t.Team(t.At("mine/personal.ehd"));
       return t.At("shared/team");
     },
     ""},
    {"Dangling", [](const DatabaseLinkTest& t) { return t.Team(t.At("mine/gone.ehd")); },
     "The database file @ is not a regular file: it is a symbolic link that leads to nothing"},
    {"ToAFolder", [](const DatabaseLinkTest& t) { return t.Team(t.At("mine")); },
     "The database file @ is not a regular file: it is a symbolic link to a folder"},
    {"SecondHopAnotherUsers",
     [](const DatabaseLinkTest& t) {
       t.Link("../mine/personal.ehd", "hop/middle.ehd");
       EXPECT_EQ(lchown(t.At("hop/middle.ehd").c_str(), kPlantedUser, kPlantedUser), 0);
       return t.Team("../hop/middle.ehd");
     },
     "The database file HOP is a symbolic link made by another user: it was not followed. If "
     "the file it leads to is yours, open that file by its own name."},
    {"ToAFileNotNamedEhd",
     [](const DatabaseLinkTest& t) {
       EXPECT_EQ(link(t.At("mine/personal.ehd").c_str(), t.At("mine/personal.dat").c_str()), 0);
       return t.Team(t.At("mine/personal.dat"));
     },
     "The database file @ is a symbolic link to REALDAT, whose name does not end in .ehd, so "
     "its index cannot be found beside it: it was not followed. Open that file under a name "
     "that ends in .ehd."},
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ChosenLinkTest : public DatabaseLinkTest, public ::testing::WithParamInterface<LinkCase> {};

// Each row: what opens (and where), or what is said; in every row nothing
// is made beside the chosen name, the links stay as they were and the
// database's files are as before (but for what an open of them writes).
TEST_P(ChosenLinkTest, IsFollowedOnlyWhenItIsTheUsersAndLeadsToADatabase) {
  const LinkCase& c = GetParam();
  {
    ModalAnswerHook hook(wxID_OK);
    const std::string real = MakeDatabase();
    const std::string chosen = c.plant(*this);
    const std::vector<std::string> shared_before = NamesIn(Path("shared"));
    const std::string link_before = EntryAt(Path("shared/team.ehd"));
    const std::vector<unsigned char> data_before = ReadAll(real);

    UnlockRequest request = PasswordRequest(chosen, kPassword);
    const UnlockOutcome outcome = TryUnlockDatabase(request);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(outcome.accepted) << outcome.status;
      EXPECT_EQ(std::string(outcome.database_path.c_str()), real);
      CryptDBDocument* document = OpenUnlocked(outcome);
      ASSERT_NE(document, nullptr);
      EXPECT_EQ(Titles(document), (std::vector<std::string>{"Alpha", "Bravo"}));
      // The pair beside the real file; the window's name is the real
      // file's.
      const DBDefinition* d = document->Definition();
      EXPECT_EQ(std::string(d->data_file_name.c_str()), real);
      EXPECT_EQ(std::string(d->index_file_name.c_str()),
                real.substr(0, real.size() - 4) + ".ehx");
      EXPECT_NE(document->GetTitle().Find("personal"), wxNOT_FOUND) << document->GetTitle();
      Close(document);
    } else {
      std::string expected = c.refusal;
      const auto put = [&expected](const std::string& mark, const std::function<std::string()>& text) {
        const std::size_t at = expected.find(mark);
        if (at != std::string::npos) expected.replace(at, mark.size(), text());
      };
      put("@", [&] { return chosen; });
      put("HOP", [this] { return Path("shared/../hop/middle.ehd"); });
      put("REALDAT", [this] { return std::filesystem::canonical(Path("mine/personal.dat")).string(); });
      EXPECT_FALSE(outcome.accepted);
      EXPECT_EQ(std::string(outcome.status.utf8_str()), expected);
      EXPECT_EQ(ReadAll(real), data_before);
    }
    EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;
    EXPECT_EQ(NamesIn(Path("shared")), shared_before);
    EXPECT_EQ(EntryAt(Path("shared/team.ehd")), link_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChosenLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

// Another user's link in a shared folder (mode 1777), to a database of the
// user's own: the user (an unprivileged account) is told it was not
// followed, no credential is tried, and nothing is written: not the
// database, not the shared folder. The user's own link there opens it.
TEST_F(DatabaseLinkTest, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  const std::string real = MakeDatabase();
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  for (const std::string& own : {Path("mine"), Path("mine/personal.ehd"), Path("mine/personal.ehx")}) {
    ASSERT_EQ(lchown(own.c_str(), kPlantedUser, kPlantedUser), 0);
  }
  // Planted by another user (this test's own account, root).
  const std::string planted = Path("shared/team.ehd");
  ASSERT_EQ(symlink(real.c_str(), planted.c_str()), 0);
  // The user's own link beside it.
  const std::string own = Path("shared/mine.ehd");
  ASSERT_EQ(symlink(real.c_str(), own.c_str()), 0);
  ASSERT_EQ(lchown(own.c_str(), kPlantedUser, kPlantedUser), 0);
  const std::vector<unsigned char> data_before = ReadAll(real);
  const std::vector<unsigned char> index_before = ReadAll(Path("mine/personal.ehx"));
  const std::vector<std::string> shared_before = NamesIn(Path("shared"));
  const std::vector<std::string> mine_before = NamesIn(Path("mine"));

  EXPECT_EQ(RunAsNobody([&] {
              UnlockRequest request = PasswordRequest(planted, kPassword);
              const UnlockOutcome outcome = TryUnlockDatabase(request);
              CHILD_EXPECT(!outcome.accepted);
              CHILD_EXPECT(std::string(outcome.status.utf8_str()) ==
                           "The database file " + planted +
                               " is a symbolic link made by another user: it was not followed. "
                               "If the file it leads to is yours, open that file by its own name.");
              // What the lower levels say of the link itself, asked by its name.
              CHILD_EXPECT(DatabaseNotAFileText(planted.c_str()) ==
                           std::string(outcome.status.utf8_str()));
              CHILD_EXPECT(request.password.length() == 0);
              // The user's own link leads to the real file.
              const FollowedDatabaseName followed = FollowDatabaseName(UString(own.c_str()));
              CHILD_EXPECT(followed.refusal.empty());
              CHILD_EXPECT(std::string(followed.path.c_str()) == real);
              CHILD_EXPECT(followed.links == 1);
              return 0;
            }),
            0);
  EXPECT_EQ(ReadAll(real), data_before);
  EXPECT_EQ(ReadAll(Path("mine/personal.ehx")), index_before);
  EXPECT_EQ(NamesIn(Path("shared")), shared_before);
  EXPECT_EQ(NamesIn(Path("mine")), mine_before);
  EXPECT_EQ(EntryAt(planted), "0:" + std::to_string(S_IFLNK | 0777) + ":" + real);
}

// A chain longer than the links followed is said, and nothing is followed.
TEST_F(DatabaseLinkTest, ALongChainIsSaidAndNotFollowed) {
  const std::string real = MakeDatabase();
  std::string next = real;
  for (int i = 0; i <= kMostLinksFollowed; ++i) {
    const std::string link = Path("hop/link" + std::to_string(i) + ".ehd");
    ASSERT_EQ(symlink(next.c_str(), link.c_str()), 0);
    next = link;
  }
  const FollowedDatabaseName followed = FollowDatabaseName(UString(next.c_str()));
  EXPECT_EQ(std::string(followed.path.c_str()), next);
  EXPECT_EQ(followed.refusal, "The database file " + next +
                                  " is not a regular file: it is a chain of more than " +
                                  std::to_string(kMostLinksFollowed) +
                                  " symbolic links, which were not followed");
  // One link fewer is followed to the end.
  const FollowedDatabaseName shorter =
      FollowDatabaseName(UString(Path("hop/link" + std::to_string(kMostLinksFollowed - 1) + ".ehd").c_str()));
  EXPECT_TRUE(shorter.refusal.empty()) << shorter.refusal;
  EXPECT_EQ(std::string(shorter.path.c_str()), real);
  EXPECT_EQ(shorter.links, kMostLinksFollowed);
}

}  // namespace
