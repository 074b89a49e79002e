// The plain parts of the Users commands: the List Users text, the Remove
// User choices and the last-user rule, which looks at how the document was
// unlocked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/security/user_admin.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/users/db_auth.h"
#include "securedb/users/user_block.h"
#include "tests/securedb/crypto_fixture.h"

namespace {

class UserAdminTest : public WithCrypto<::testing::Test> {
 protected:
  // Builds one user block with a name and an access kind and appends it. An ASSERT in this void
  // helper only leaves the helper, so a failure is reported while the calling test goes on.
  static void Add(UserBlockList& list, const char* name, std::uint32_t kind) {
    UserBlock block;
    ASSERT_EQ(block.SetUserName(UString(name)), 1);
    block.header.auth_kind = kind;
    ASSERT_NE(list.Append(block), nullptr);
  }
};

TEST_F(UserAdminTest, ChoicesListEachUserOnceWithEveryKindOfAccess) {
  UserBlockList users;
  Add(users, "alice", 1);  // RSA key
  Add(users, "bob", 2);    // smart card
  Add(users, "ghost", 9);  // no kind this program knows
  Add(users, "alice", 4);  // smart card + ML-KEM-1024
  // The expected values show that blocks are merged by name in first-seen order. alice's two
  // blocks become one entry listing both kinds, joined by ", ". ghost, whose only kind is unknown,
  // gets no entry.
  const std::vector<RemoveUserChoice> choices = RemoveUserChoices(users);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_STREQ(choices[0].name.c_str(), "alice");
  EXPECT_EQ(choices[0].text, "alice  (RSA key, Smart Card + ML-KEM-1024)");
  EXPECT_STREQ(choices[1].name.c_str(), "bob");
  EXPECT_EQ(choices[1].text, "bob  (Smart Card)");

  // all counts blocks of known kinds only: 4 blocks minus ghost's kind 9 gives 3. of_user counts
  // alice's 2.
  const AccessBlockCounts alice = CountAccessBlocks(users, UString("alice"));
  EXPECT_EQ(alice.all, 3);
  EXPECT_EQ(alice.of_user, 2);
  EXPECT_EQ(CountAccessBlocks(users, UString("ghost")).of_user, 0);

  // A list whose only block has kind 0 gives no choices, so kind 0 is handled like an unknown
  // kind.
  UserBlockList none;
  Add(none, "ghost", 0);
  EXPECT_TRUE(RemoveUserChoices(none).empty());
}

TEST_F(UserAdminTest, LastUserRuleFollowsHowTheDocumentWasUnlocked) {
  struct Case {
    int all;
    int of_user;
    const char* method;
    bool refused;
  };
  // In these cases refusal needs the user to hold every counted block (all == of_user, nonzero)
  // and an opening by rsa-key, smartcard, created or an empty method. Password and key-file
  // openings allow it, and 0/0 is never refused.
  const Case cases[] = {
      {1, 1, "rsa-key", true},    {2, 2, "smartcard", true}, {1, 1, "created", true},
      {1, 1, "", true},           {1, 1, "password", false}, {1, 1, "key-file", false},
      {2, 1, "rsa-key", false},   {3, 1, "smartcard", false}, {0, 0, "rsa-key", false},
  };
  for (const Case& c : cases) {
    AccessBlockCounts counts;
    counts.all = c.all;
    counts.of_user = c.of_user;
    // The streamed values name the failing row.
    EXPECT_EQ(LastUserRemovalRefused(counts, UString(c.method)), c.refused)
        << c.all << " " << c.of_user << " " << c.method;
  }
}

TEST_F(UserAdminTest, TextsOfRemoveUser) {
  EXPECT_STREQ(kRemoveUserPrompt, "Choose the user whose access is removed.");
  EXPECT_EQ(LastUserRefusalText(UString("alice")),
            "alice is the last RSA key or smart card user. The database may have no password "
            "anyone knows, so removing it could leave a database nothing can open.\n\n"
            "Open the database with its password or key file to remove this user.");
  // The text ends with the rekey command line built from the path passed in.
  EXPECT_EQ(UserRemovedText(UString("bob"), "/home/u/docs/vault.ehd"),
            "Access for user bob was removed.\n\n"
            "Removing a user does not revoke a database key the user may already have recovered, "
            "or copies of the database made before. To give the database a new master key run:\n"
            "tlmr_auth_tool --rekey /home/u/docs/vault.ehd");
}

TEST_F(UserAdminTest, ListUsersTextWithAndWithoutUsers) {
  // bytes_used and block_count are printed as set, while the size line stays 65536. Each block
  // gets its own line even when names repeat, unlike RemoveUserChoices.
  DBAuth auth;
  auth.bytes_used = 900;
  auth.block_count = 2;
  Add(auth.users, "alice", 3);
  Add(auth.users, "alice", 2);
  EXPECT_EQ(ListUsersText(auth),
            "\n"
            "Authorized users stats\n"
            "----------------------\n"
            "Static auth data size: 65536\n"
            "Static auth bytes used: 900\n"
            "Number of static blocks: 2\n"
            "\n"
            "Authorized users list\n"
            "---------------------\n"
            "Username: alice Access: RSA key + ML-KEM-1024\n"
            "Username: alice Access: Smart Card\n");

  // A default DBAuth has zero counts and no users, so the list section is replaced by the INFO
  // line.
  DBAuth empty;
  EXPECT_EQ(ListUsersText(empty),
            "\n"
            "Authorized users stats\n"
            "----------------------\n"
            "Static auth data size: 65536\n"
            "Static auth bytes used: 0\n"
            "Number of static blocks: 0\n"
            "\n"
            "INFO: No authorized RSA or smartcard users found in encrypted DB file\n");
}

}  // namespace
