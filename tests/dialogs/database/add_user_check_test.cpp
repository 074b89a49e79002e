// The Add User dialog's validation without a window, on real key and
// certificate files.
#include "dialogs/database/add_user_check.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/dialogs/database/database_dialog_helpers.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/securedb/softhsm_helpers.h"

namespace {

// Each test starts from an RSA-method input. Its username has blanks on both sides, and its RSA
// key path names a 2048-bit public key PEM freshly written into the test's own temporary folder.
class AddUserCheckTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    in_.username = "  ann  ";
    rsa_public_ = dir_.File("ann.pem");
    // The private key is written too, unencrypted because the passphrase is null, but only the
    // public PEM is handed to the check.
    ASSERT_TRUE(dbdialog_test::WriteKeyPair("RSA", 2048, dir_.File("ann.key"), rsa_public_,
                                            nullptr));
    in_.rsa_key_path = wxString::FromUTF8(rsa_public_);
  }
  crypto_test::TempDir dir_;
  std::string rsa_public_;
  // The input and result are reused across calls within a test, so each later step keeps every
  // field set by the steps before it.
  AddUserInput in_;
  AddUserResult out_;
};

// The first call shows the username trimmed to "ann" and that no ML-KEM key is needed. The second
// shows that a blank-padded ML-KEM path is trimmed and passed on as the file name.
TEST_F(AddUserCheckTest, RsaUserWithTrimmedNameAndOptionalMlKemKey) {
  ASSERT_TRUE(ValidateAddUser(in_, out_)) << out_.message;
  EXPECT_EQ(out_.use_rsa_key, 1);
  EXPECT_EQ(out_.use_smart_card, 0);
  EXPECT_STREQ(out_.rsa_username.c_str(), "ann");
  // A 2048-bit public key PEM runs well past 100 bytes, so this only shows the file was read
  // whole, not a fixed size.
  EXPECT_GT(out_.rsa_public_key_length, 100u);
  // The first 26 bytes are exactly the PEM header line, so the buffer holds the file's text as it
  // is on disk.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out_.rsa_public_key), 26),
            "-----BEGIN PUBLIC KEY-----");
  EXPECT_TRUE(out_.mlkem_key_file.IsEmpty());

  const std::string mlkem_public = dir_.File("q.pem");
  ASSERT_TRUE(dbdialog_test::WriteKeyPair("ML-KEM-1024", 0, dir_.File("q.key"), mlkem_public,
                                          nullptr));
  in_.mlkem_key_path = wxString::FromUTF8(" " + mlkem_public + " ");
  ASSERT_TRUE(ValidateAddUser(in_, out_)) << out_.message;
  EXPECT_STREQ(out_.mlkem_key_file.c_str(), mlkem_public.c_str());
}

// Each step changes one field from the last. message_in_box false means the status label carries
// the message, and true means a message box.
TEST_F(AddUserCheckTest, ProblemsGoToTheStatusLabelOrABox) {
  in_.username = " \t ";
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_EQ(out_.message, "Enter the username");
  EXPECT_FALSE(out_.message_in_box);

  // A wrong ML-KEM key is refused before the method's own input is read.
  in_.username = "ann";
  // The RSA public key given as the ML-KEM key is a readable file of the wrong algorithm. With the
  // RSA path emptied, only the ML-KEM message can explain the refusal.
  in_.mlkem_key_path = wxString::FromUTF8(rsa_public_);
  in_.rsa_key_path = "";
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_NE(out_.message.Find("ML-KEM"), wxNOT_FOUND) << out_.message;

  in_.mlkem_key_path = "";
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_EQ(out_.message, "The public RSA key file does not exist or cannot be read");
  EXPECT_FALSE(out_.message_in_box);
  // A refused input leaves accepted at 0.
  EXPECT_EQ(out_.accepted, 0);

  // 65537 bytes is one more than the 65536 the Create Database check still accepts, so this is the
  // smallest file that overflows.
  ASSERT_TRUE(crypto_test::WriteFile(dir_.File("big.pem"), std::string(65537, 'k')));
  in_.rsa_key_path = wxString::FromUTF8(dir_.File("big.pem"));
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_EQ(out_.message, "Error reading public key file RSA_ERROR_KEY_BUFFER_OVERFLOW");
}

// The card method's checks come in order: no card chosen, a non-RSA key, a 256-character cert ID
// refused, then 255 characters accepted.
TEST_F(AddUserCheckTest, CardInTheReaderNeedsAnRsaCertificateWithAShortEnoughId) {
  in_.method = kAddUserSmartCard;
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_EQ(out_.message, "Choose the smart card certificate");
  in_.card_chosen = true;
  in_.card_slot.slot_id = 3;
  in_.card_cert.is_rsa = 0;
  in_.card_cert.object_id = "01";
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_EQ(out_.message, "The smart card key must be an RSA key");
  in_.card_cert.is_rsa = 1;
  in_.card_cert.object_id = std::string(256, 'a').c_str();
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_EQ(out_.message, "The smart card cert ID is too long");
  // 255 characters is the longest ID that still passes.
  in_.card_cert.object_id = std::string(255, 'a').c_str();
  in_.card_module_path = "/usr/lib/softhsm/libsofthsm2.so";
  in_.engine_id = "pkcs11";
  ASSERT_TRUE(ValidateAddUser(in_, out_)) << out_.message;
  EXPECT_EQ(out_.use_smart_card, 1);
  EXPECT_EQ(out_.use_exported_cert, 0);
  EXPECT_EQ(out_.use_rsa_key, 0);
  // The whole 255-character ID reaches the card context unshortened, and card_chosen becomes
  // slot_chosen 1.
  EXPECT_EQ(std::string(out_.card.cert_id()), std::string(255, 'a'));
  EXPECT_EQ(out_.card.slot, 3u);
  EXPECT_EQ(out_.card.slot_chosen, 1);
  EXPECT_STREQ(out_.card_username.c_str(), "ann");
}

// With the cert-file method an empty path fails in the status label. The DER and PEM forms of one
// RSA certificate both pass, and an EC certificate is refused in a box.
TEST_F(AddUserCheckTest, ExportedCertificatePemOrDerRsaOnly) {
  in_.method = kAddUserCertFile;
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_EQ(out_.message, "The smart card cert file does not exist or cannot be read");
  softhsm_test::KeyFiles rsa, ec;
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir_.path(), "card", "RSA", 2048, "Card", rsa));
  ASSERT_TRUE(softhsm_test::MakeKeyFiles(dir_.path(), "eccard", "EC", 256, "EC Card", ec));
  // Both encodings of the same RSA certificate go through the same check.
  for (const std::string& path : {rsa.cert_der, rsa.cert_pem}) {
    in_.cert_file_path = wxString::FromUTF8(path);
    ASSERT_TRUE(ValidateAddUser(in_, out_)) << out_.message;
    EXPECT_EQ(out_.use_smart_card, 1);
    EXPECT_EQ(out_.use_exported_cert, 1);
    EXPECT_GT(out_.card.cert_length(), 0u);
  }
  // A 256-bit EC certificate, refused because its key is not RSA.
  in_.cert_file_path = wxString::FromUTF8(ec.cert_der);
  EXPECT_FALSE(ValidateAddUser(in_, out_));
  EXPECT_TRUE(out_.message_in_box);
  EXPECT_EQ(out_.message, "The smart card cert in " + in_.cert_file_path +
                              " does not hold an RSA key, EC keys are not supported");
}

}  // namespace
