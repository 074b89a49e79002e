// ListDatabaseCardUsers on real databases whose users were added through
// the users area: RSA users are skipped, plain and hybrid card users are
// listed with the size of their card's key.
#include "dialogs/database/database_card_users.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "securedb/smart_card/smart_card_context.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/db_auth.h"
#include "storage/gx_object_database.h"
#include "tests/dialogs/database/database_dialog_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

using dbdialog_test::Secret;

class DatabaseCardUsersTest : public crypto_test::CryptoTest {
 protected:
  crypto_test::TempDir dir_;
};

// One RSA user and two card users are added from SoftHSM key files of 2048 and 3072 bits. The
// 3072-bit user is hybrid with an ML-KEM key. The listing must skip the RSA user.
TEST_F(DatabaseCardUsersTest, ListsPlainAndHybridCardUsersWithTheirKeySizes) {
  SecureBuffer key;
  const std::string base = dir_.File("users");
  // key receives the new database's key blob, which every later user addition needs.
  ASSERT_TRUE(dbdialog_test::CreateV2Database(base, Secret("password one"), key));
  const std::string rsa_private = dir_.File("ann.key"), rsa_public = dir_.File("ann.pem");
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("RSA", 3072, rsa_private, rsa_public, nullptr));
  const std::string mlkem_private = dir_.File("q.key"), mlkem_public = dir_.File("q.pem");
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("ML-KEM-1024", 0, mlkem_private, mlkem_public, nullptr));
  softhsm_test::KeyFiles card2048, card3072;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir_.path(), "c2048", "RSA", 2048, "Bob", card2048));
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir_.path(), "c3072", "RSA", 3072, "Carol", card3072));

  {
    UString error;
    std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(
        (base + ".ehd").c_str(), (base + ".ehx").c_str(), 2, error));
    ASSERT_TRUE(db) << error.c_str();
    std::ifstream in(rsa_public);
    // Reads the whole public PEM file into a string.
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
      // This DBAuth lives only for the RSA user's addition.
      DBAuth auth(db->DataFile());
      ASSERT_EQ(auth.AddRsaUser(key, pem.data(), pem.size(), UString("ann"), nullptr), 0)
          << auth.ErrorText();
    }
    // Pointers are looped over so that identity picks which card user is hybrid.
    for (const auto* card_files : {&card2048, &card3072}) {
      SmartCardContext card;
      UString message;
      // The card user is read from the exported certificate file, not from a live card.
      ASSERT_EQ(ReadSmartCardCertFile(card, card_files->cert_pem.c_str(), message), 0)
          << message.c_str();
      DBAuth auth(db->DataFile());
      const bool hybrid = card_files == &card3072;
      // Naming an ML-KEM public key file makes this card user hybrid.
      if (hybrid) auth.mlkem_public_key_file = mlkem_public.c_str();
      ASSERT_EQ(auth.AddSmartCardUser(card, true, key, UString(hybrid ? "carol" : "bob")), 0)
          << auth.ErrorText();
    }
    // The database must close cleanly before the listing reopens it by path.
    ASSERT_EQ(db->Close(), 0);
  }

  // The list starts with one stale entry, so getting exactly two users shows the call replaces the
  // list rather than appending to it.
  std::vector<SmartCardUserList::User> users(1);
  ASSERT_EQ(ListDatabaseCardUsers((base + ".ehd").c_str(), users), 0);
  ASSERT_EQ(users.size(), 2u);
  // The users come back in the order they were added, and the RSA user "ann" is absent.
  EXPECT_STREQ(users[0].name.c_str(), "bob");
  EXPECT_EQ(users[0].key_bits, 2048u);
  EXPECT_STREQ(users[1].name.c_str(), "carol");
  EXPECT_EQ(users[1].key_bits, 3072u);

  // A database without card users gives an empty list and 0.
  SecureBuffer other;
  ASSERT_TRUE(dbdialog_test::CreateV2Database(dir_.File("none"), Secret("password two"), other));
  // The vector still holds the two users from the last call, so the empty result shows it is
  // cleared.
  ASSERT_EQ(ListDatabaseCardUsers(dir_.File("none.ehd").c_str(), users), 0);
  EXPECT_TRUE(users.empty());
}

// A 4096-byte text file, a missing file and a folder must each give -1.
TEST_F(DatabaseCardUsersTest, AFileThatIsNoDatabaseGivesMinusOneAndAnEmptyList) {
  ASSERT_TRUE(crypto_test::WriteFile(dir_.File("text.ehd"), std::string(4096, 'x')));
  for (const std::string& path : {dir_.File("text.ehd"), dir_.File("missing.ehd"), dir_.path()}) {
    // Two placeholder entries show the list is emptied on failure too.
    std::vector<SmartCardUserList::User> users(2);
    EXPECT_EQ(ListDatabaseCardUsers(path.c_str(), users), -1) << path;
    EXPECT_TRUE(users.empty());
  }
}

}  // namespace
