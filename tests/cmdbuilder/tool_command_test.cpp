/*
 * Tests BuildToolCommand, which turns CommandOptions into a BuiltCommand for one shell: an
 * argument vector starting with the tool, the command text quoted for that shell, notes on where
 * each secret comes from, a sample input, and dry-run and unlock flags. A table with at least one
 * case per operation, plus unlock variants, checks the text for every shell. Other tests check the
 * operation table, the exit-code text, the message for each missing or clashing input, and how
 * values a shell cannot pass are refused. The expected texts keep one order: a piped secret
 * command and "|", the tool, the unlock options, the operation options, --non-interactive and
 * other flags, and the database path last.
 */
#include "cmdbuilder/tool_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cmdbuilder/shell_quote.h"

namespace {

// A database unlocked with a password read from a file: the start of most
// commands below.
CommandOptions Base() {
  CommandOptions o;
  o.databasePath = "/srv/vault.ehd";
  // toolPath stays empty, so the tool is named by its bare name tlmr_auth_tool.
  o.passwordSource.filePath = "/srv/pw";
  return o;
}

struct CommandCase {
  const char* name;
  // Applied on top of Base(). The three texts are compared with commandText for shells 0, 1 and 2.
  std::function<void(CommandOptions&)> setup;
  const char* bash;
  const char* powershell;
  const char* cmd;
};

const char kPw[] = "tlmr_auth_tool --password-file=/srv/pw ";

const std::vector<CommandCase>& Cases() {
  // A function-local static, so the parameter range at instantiation, the test names and each test
  // all index one and the same vector.
  static const std::vector<CommandCase> cases = {
      {"AddRecord",
       [](CommandOptions& o) {
         o.operation = kOpAddRecord;
         // A title with a space is quoted together with its option, while bare values such as
         // /srv/rec stay unquoted. Bash and PowerShell use single quotes, cmd.exe double quotes.
         o.recordTitle = "My Bank";
         o.valuesFile = "/srv/rec";
       },
       "tlmr_auth_tool --password-file=/srv/pw '--add-record=My Bank' --record-file=/srv/rec "
       "--non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw '--add-record=My Bank' --record-file=/srv/rec "
       "--non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw \"--add-record=My Bank\" --record-file=/srv/rec "
       "--non-interactive /srv/vault.ehd"},
      {"UpdateRecordFromStdin",
       [](CommandOptions& o) {
         o.operation = kOpUpdateRecord;
         o.recordTitle = "Mail";
         // Values from stdin: no --record-file is written, and the tool reads the fields from its
         // standard input.
         o.valuesFromFile = false;
       },
       "tlmr_auth_tool --password-file=/srv/pw --update-record=Mail --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"DeleteRecord",
       [](CommandOptions& o) {
         o.operation = kOpDeleteRecord;
         // A non-interactive delete gets --yes; the next case, with nonInteractive off, gets
         // neither --yes nor --non-interactive.
         o.recordTitle = "Old";
       },
       "tlmr_auth_tool --password-file=/srv/pw --delete-record=Old --yes --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"DeleteRecordInteractive",
       [](CommandOptions& o) {
         o.operation = kOpDeleteRecord;
         o.recordTitle = "Old";
         o.nonInteractive = false;
       },
       "tlmr_auth_tool --password-file=/srv/pw --delete-record=Old /srv/vault.ehd", nullptr,
       nullptr},
      {"ShowRecord",
       [](CommandOptions& o) {
         o.operation = kOpShowRecord;
         o.recordTitle = "Mail";
       },
       "tlmr_auth_tool --password-file=/srv/pw --show-record=Mail --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"GetField",
       [](CommandOptions& o) {
         o.operation = kOpGetField;
         o.recordTitle = "Mail";
         // The title and the field keyword are joined with ":" into one --get-field value.
         o.fieldKeyword = "username";
       },
       "tlmr_auth_tool --password-file=/srv/pw --get-field=Mail:username --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"DatabaseInfo", [](CommandOptions& o) { o.operation = kOpDatabaseInfo; },
       "tlmr_auth_tool --password-file=/srv/pw --db-info --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"ListRecords", [](CommandOptions& o) { o.operation = kOpListRecords; },
       "tlmr_auth_tool --password-file=/srv/pw --db-list --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"ExportToFile",
       [](CommandOptions& o) {
         o.operation = kOpExport;
         o.exportFormat = "json";
         // PowerShell quotes an argument that starts with a dash and holds a dot or comma, as the
         // quoting table shows, so only the PowerShell text differs here.
         o.outputFile = "/srv/out.json";
       },
       "tlmr_auth_tool --password-file=/srv/pw --export=json --output-file=/srv/out.json "
       "--non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw --export=json '--output-file=/srv/out.json' "
       "--non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw --export=json --output-file=/srv/out.json "
       "--non-interactive /srv/vault.ehd"},
      {"ExportEmptyFormatIsCsv",
       [](CommandOptions& o) {
         o.operation = kOpExport;
         // An empty format is written as --export=csv.
         o.exportFormat = "";
       },
       "tlmr_auth_tool --password-file=/srv/pw --export=csv --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"Import",
       [](CommandOptions& o) {
         o.operation = kOpImport;
         o.inputFormat = "json";
         // --input-format comes right after --import and before --record-file.
         o.valuesFile = "/srv/in";
       },
       "tlmr_auth_tool --password-file=/srv/pw --import --input-format=json --record-file=/srv/in "
       "--non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"MergeWithAwsPassword",
       [](CommandOptions& o) {
         o.operation = kOpMerge;
         o.otherDatabase = "/srv/other.ehd";
         // The other database's password comes from AWS Secrets Manager. The aws command sits
         // before the pipe, and --merge-password-fd=0 reads the piped text.
         o.otherPasswordSource.kind = kSecretFromAws;
         o.otherPasswordSource.secretId = "tlmr/other";
         o.mergePolicy = "skip";
       },
       "aws secretsmanager get-secret-value --secret-id tlmr/other --query SecretString "
       "--output text | tlmr_auth_tool --password-file=/srv/pw --merge-from=/srv/other.ehd "
       "--merge-password-fd=0 --merge-policy=skip --non-interactive /srv/vault.ehd",
       "aws secretsmanager get-secret-value --secret-id tlmr/other --query SecretString "
       "--output text | tlmr_auth_tool --password-file=/srv/pw '--merge-from=/srv/other.ehd' "
       "--merge-password-fd=0 --merge-policy=skip --non-interactive /srv/vault.ehd",
       "aws secretsmanager get-secret-value --secret-id tlmr/other --query SecretString "
       "--output text | tlmr_auth_tool --password-file=/srv/pw --merge-from=/srv/other.ehd "
       "--merge-password-fd=0 --merge-policy=skip --non-interactive /srv/vault.ehd"},
      {"MergeWithKeyFile",
       [](CommandOptions& o) {
         o.operation = kOpMerge;
         // No mergePolicy is set here, and the text carries --merge-policy=fail.
         o.otherDatabase = "/srv/other";
         o.otherUsesKeyFile = true;
         o.otherKeyFile = "/srv/other-key";
       },
       "tlmr_auth_tool --password-file=/srv/pw --merge-from=/srv/other --merge-key=/srv/other-key "
       "--merge-policy=fail --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"ChangePasswordFromCommand",
       [](CommandOptions& o) {
         o.operation = kOpChangePassword;
         o.newPasswordSource.kind = kSecretFromCommand;
         // The new password's command goes before the pipe, and the tool reads it with
         // --new-password-fd=0.
         o.newPasswordSource.command = "pass show vault";
       },
       "pass show vault | tlmr_auth_tool --password-file=/srv/pw --change-password "
       "--new-password-fd=0 --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"GeneratePassword",
       [](CommandOptions& o) {
         o.operation = kOpGeneratePassword;
         // Without a database path, the command ends after its flags and has no unlock option.
         o.databasePath.clear();
         o.generateLength = 32;
         o.generateSymbols = true;
       },
       "tlmr_auth_tool --generate-password=32 --password-symbols --non-interactive", nullptr,
       nullptr},
      {"GeneratePasswordLengthBelowOne",
       [](CommandOptions& o) {
         o.operation = kOpGeneratePassword;
         // A length below one is written as 20, as the expected text shows.
         o.generateLength = 0;
         o.nonInteractive = false;
       },
       "tlmr_auth_tool --generate-password=20", nullptr, nullptr},
      {"AddRsaUser",
       [](CommandOptions& o) {
         o.operation = kOpAddRsaUser;
         o.username = "carol";
         // The key file option comes before the username option.
         o.keyOrCertFile = "/srv/carol_public.pem";
       },
       "tlmr_auth_tool --password-file=/srv/pw --add-rsa-key=/srv/carol_public.pem "
       "--add-username=carol --non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw '--add-rsa-key=/srv/carol_public.pem' "
       "--add-username=carol --non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw --add-rsa-key=/srv/carol_public.pem "
       "--add-username=carol --non-interactive /srv/vault.ehd"},
      {"AddSmartCardUserFromCard",
       [](CommandOptions& o) {
         o.operation = kOpAddSmartCardUser;
         o.username = "dave";
         o.certId = "01";
         // With certFromCard left as set by default, the cert is read from the card, so
         // --smartcard-cert-id and --smartcard-provider are written.
         o.modulePath = "/usr/lib/softhsm/libsofthsm2.so";
       },
       "tlmr_auth_tool --password-file=/srv/pw --add-smartcard-cert --smartcard-cert-id=01 "
       "--smartcard-provider=/usr/lib/softhsm/libsofthsm2.so --add-username=dave "
       "--non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw --add-smartcard-cert --smartcard-cert-id=01 "
       "'--smartcard-provider=/usr/lib/softhsm/libsofthsm2.so' --add-username=dave "
       "--non-interactive /srv/vault.ehd",
       "tlmr_auth_tool --password-file=/srv/pw --add-smartcard-cert --smartcard-cert-id=01 "
       "--smartcard-provider=/usr/lib/softhsm/libsofthsm2.so --add-username=dave "
       "--non-interactive /srv/vault.ehd"},
      {"AddSmartCardUserFromCertFile",
       [](CommandOptions& o) {
         o.operation = kOpAddSmartCardUser;
         o.username = "dave";
         o.certFromCard = false;
         // From an exported file, only --add-smartcard-cert-file is written; the certId set here
         // does not appear.
         o.keyOrCertFile = "/srv/dave-cert";
         o.certId = "01";
       },
       "tlmr_auth_tool --password-file=/srv/pw --add-smartcard-cert-file=/srv/dave-cert "
       "--add-username=dave --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"RemoveUser",
       [](CommandOptions& o) {
         o.operation = kOpRemoveUser;
         o.username = "erin";
         // The user type goes into its own --remove-user-type option after the name.
         o.removeUserType = "rsa";
       },
       "tlmr_auth_tool --password-file=/srv/pw --remove-user=erin --remove-user-type=rsa "
       "--non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"ListUsersNeedsNoUnlock", [](CommandOptions& o) { o.operation = kOpListUsers; },
       "tlmr_auth_tool --list-users --non-interactive /srv/vault.ehd", nullptr, nullptr},
      {"RekeyFromFile",
       [](CommandOptions& o) {
         o.operation = kOpRekey;
         // With rekeyFile set, --rekey-file follows --rekey; the next case without it reads the
         // rekey input from stdin.
         o.rekeyFile = "/srv/rekey";
       },
       "tlmr_auth_tool --password-file=/srv/pw --rekey --rekey-file=/srv/rekey --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"RekeyFromStdin", [](CommandOptions& o) { o.operation = kOpRekey; },
       "tlmr_auth_tool --password-file=/srv/pw --rekey --non-interactive /srv/vault.ehd", nullptr,
       nullptr},
      {"CheckVersion", [](CommandOptions& o) { o.operation = kOpCheckVersion; },
       "tlmr_auth_tool --check-version --non-interactive /srv/vault.ehd", nullptr, nullptr},
      {"ShowAccessLog", [](CommandOptions& o) { o.operation = kOpShowAccessLog; },
       "tlmr_auth_tool --password-file=/srv/pw --show-access-log --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"VerifyAccessLog", [](CommandOptions& o) { o.operation = kOpVerifyAccessLog; },
       "tlmr_auth_tool --password-file=/srv/pw --verify-access-log --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"KeyFileUnlock",
       [](CommandOptions& o) {
         o.unlockMethod = kUnlockKeyFile;
         // No operation is set here or in the next cases, and the text shows --db-info; the key
         // file replaces --password-file.
         o.keyFile = "/srv/vault-key";
       },
       "tlmr_auth_tool --key=/srv/vault-key --db-info --non-interactive /srv/vault.ehd", nullptr,
       nullptr},
      {"RsaKeyUnlockWithPipedPassphrase",
       [](CommandOptions& o) {
         o.unlockMethod = kUnlockRsaKey;
         o.privateKeyFile = "/srv/alice-key";
         o.keyUsername = "alice";
         o.keyHasPassphrase = true;
         // The passphrase is piped, so it is read with --rsa-key-passphrase-fd=0 after the key and
         // username options.
         o.passphraseSource.kind = kSecretFromCommand;
         o.passphraseSource.command = "secret-tool lookup tlmr alice";
       },
       "secret-tool lookup tlmr alice | tlmr_auth_tool --rsa-key=/srv/alice-key "
       "--rsa-key-username=alice --rsa-key-passphrase-fd=0 --db-info --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"SmartCardUnlock",
       [](CommandOptions& o) {
         o.unlockMethod = kUnlockSmartCard;
         o.cardUsername = "bob";
         o.certId = "01";
         o.slot = "2";
         o.modulePath = "/usr/lib/p11";
         // Card options appear in the order username, cert id, slot, provider, PIN file.
         o.pinSource.filePath = "/srv/pin";
       },
       "tlmr_auth_tool --smartcard --smartcard-username=bob --smartcard-cert-id=01 "
       "--smartcard-slot=2 --smartcard-provider=/usr/lib/p11 --smartcard-pin-file=/srv/pin "
       "--db-info --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"SmartCardUnlockAddsNoCardOptionsTwice",
       [](CommandOptions& o) {
         o.unlockMethod = kUnlockSmartCard;
         o.certId = "01";
         o.pinSource.filePath = "/srv/pin";
         // Adding a card user while unlocking with a card: --smartcard-cert-id is written once, in
         // the unlock options, and is not repeated after --add-smartcard-cert.
         o.operation = kOpAddSmartCardUser;
         o.username = "dave";
       },
       "tlmr_auth_tool --smartcard --smartcard-cert-id=01 --smartcard-pin-file=/srv/pin "
       "--add-smartcard-cert --add-username=dave --non-interactive /srv/vault.ehd",
       nullptr, nullptr},
      {"AllFlags",
       [](CommandOptions& o) {
         o.operation = kOpImport;
         o.valuesFile = "/srv/in";
         o.json = true;
         o.quiet = true;
         o.dryRun = true;
         // The flags follow --non-interactive in the order --json, --quiet, --dry-run,
         // --lock-timeout=30.
         o.lockTimeout = 30;
       },
       "tlmr_auth_tool --password-file=/srv/pw --import --record-file=/srv/in --non-interactive "
       "--json --quiet --dry-run --lock-timeout=30 /srv/vault.ehd",
       nullptr, nullptr},
      {"DryRunOnlyWhereOffered",
       [](CommandOptions& o) {
         o.operation = kOpShowRecord;
         o.recordTitle = "Mail";
         // dryRun is set, but show does not offer a dry run, so no --dry-run is written.
         o.dryRun = true;
         o.nonInteractive = false;
       },
       "tlmr_auth_tool --password-file=/srv/pw --show-record=Mail /srv/vault.ehd", nullptr,
       nullptr},
      {"ToolPathWithSpace",
       [](CommandOptions& o) { o.toolPath = "/opt/Tulmora Tools/tlmr_auth_tool"; },
       "'/opt/Tulmora Tools/tlmr_auth_tool' --password-file=/srv/pw --db-info --non-interactive "
       "/srv/vault.ehd",
       "& '/opt/Tulmora Tools/tlmr_auth_tool' --password-file=/srv/pw --db-info "
       "--non-interactive /srv/vault.ehd",
       "\"/opt/Tulmora Tools/tlmr_auth_tool\" --password-file=/srv/pw --db-info "
       "--non-interactive /srv/vault.ehd"},
      {"BareToolPath", [](CommandOptions& o) { o.toolPath = "/opt/tulmora/tlmr_auth_tool"; },
       "/opt/tulmora/tlmr_auth_tool --password-file=/srv/pw --db-info --non-interactive "
       "/srv/vault.ehd",
       nullptr, nullptr},
      {"ToolPathWithSpaceBehindPipe",
       [](CommandOptions& o) {
         o.toolPath = "/opt/Tulmora Tools/tlmr_auth_tool";
         // Resetting the source drops the password file from Base(), so the password comes only
         // from the command. The quoted tool path behind the pipe keeps PowerShell's "& " call
         // prefix.
         o.passwordSource = SecretSource();
         o.passwordSource.kind = kSecretFromCommand;
         o.passwordSource.command = "cat /run/pw";
       },
       "cat /run/pw | '/opt/Tulmora Tools/tlmr_auth_tool' --password-fd=0 --db-info "
       "--non-interactive /srv/vault.ehd",
       "cat /run/pw | & '/opt/Tulmora Tools/tlmr_auth_tool' --password-fd=0 --db-info "
       "--non-interactive /srv/vault.ehd",
       "cat /run/pw | \"/opt/Tulmora Tools/tlmr_auth_tool\" --password-fd=0 --db-info "
       "--non-interactive /srv/vault.ehd"},
  };
  return cases;
}

// Parameterized by index into Cases().
class CommandTable : public ::testing::TestWithParam<size_t> {};

TEST_P(CommandTable, ComposedForEveryShell) {
  const CommandCase& c = Cases()[GetParam()];
  CommandOptions o = Base();
  c.setup(o);
  // A case without its own PowerShell or cmd.exe text has the Bash text there.
  const char* expected[3] = {c.bash, c.powershell ? c.powershell : c.bash,
                             c.cmd ? c.cmd : c.bash};
  for (int shell = 0; shell < kShellCount; ++shell) {
    BuiltCommand built;
    std::string message;
    ASSERT_EQ(BuildToolCommand(o, shell, built, message), 0) << c.name << " shell " << shell
                                                             << ": " << message;
    EXPECT_EQ(built.commandText, expected[shell]) << c.name << " shell " << shell;
    // The built flags must agree with the table functions for the operation the case chose.
    EXPECT_EQ(built.dryRunOffered, OperationOffersDryRun(o.operation));
    EXPECT_EQ(built.needsUnlock, OperationNeedsUnlock(o.operation));
    ASSERT_FALSE(built.args.empty());
    // args[0] is the tool path unquoted, or the bare name when no path is set.
    EXPECT_EQ(built.args[0], o.toolPath.empty() ? "tlmr_auth_tool" : o.toolPath);
  }
}

// One test per case, named after the case.
INSTANTIATE_TEST_SUITE_P(Operations, CommandTable, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Cases()[info.param].name);
                         });

TEST(ToolOperationTable, EveryOperationIsCoveredByTheCommandTable) {
  std::vector<bool> seen(kToolOperationCount, false);
  for (const CommandCase& c : Cases()) {
    CommandOptions o = Base();
    c.setup(o);
    // Each case's operation must be an index below kToolOperationCount, or seen would be written
    // out of range.
    seen[o.operation] = true;
  }
  for (int op = 0; op < kToolOperationCount; ++op) EXPECT_TRUE(seen[op]) << op;
}

TEST(ToolOperationTable, LabelsAndFlags) {
  EXPECT_STREQ(ToolOperationTable[kOpDatabaseInfo].label, "Database information");
  EXPECT_STREQ(ToolOperationTable[kOpRekey].label, "Rekey (new master key)");
  // One entry per operation index, 20 in all, in the table's order.
  const int dryRun[] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0};
  const int unlock[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1};
  for (int op = 0; op < kToolOperationCount; ++op) {
    EXPECT_EQ(OperationOffersDryRun(op), dryRun[op]) << op;
    EXPECT_EQ(OperationNeedsUnlock(op), unlock[op]) << op;
  }
  // -1 and 20 lie outside the 20 entries and give 0.
  EXPECT_EQ(OperationOffersDryRun(-1), 0);
  EXPECT_EQ(OperationNeedsUnlock(20), 0);
}

TEST(ToolOperationTable, ExitCodeTable) {
  // Each line is the code, two spaces and its text.
  EXPECT_EQ(ExitCodeTableText(),
            "0  OK\n"
            "1  Usage or other error\n"
            "2  The credential did not open the database\n"
            "3  File, record or user not found\n"
            "4  Locked by another writer (--lock-timeout)\n"
            "5  --check-version found a v1 database\n"
            "6  Destroyed by self-destruct\n"
            "7  Read or write error (also a read-only file with self-destruct on)\n");
}

struct MessageCase {
  const char* name;
  std::function<void(CommandOptions&)> setup;
  const char* message;
};

TEST(BuildToolCommand, MissingInputsNameWhatToEnter) {
  // Each case lacks one input or combines two that clash. The message names what is checked first:
  // an add with neither a title nor a values file asks for the title.
  const MessageCase cases[] = {
      {"no database", [](CommandOptions& o) { o.databasePath.clear(); },
       "Enter the database file"},
      {"no password file", [](CommandOptions& o) { o.passwordSource.filePath.clear(); },
       "Enter the file that holds the database password"},
      {"no key file", [](CommandOptions& o) { o.unlockMethod = kUnlockKeyFile; },
       "Enter the key file"},
      {"no private key", [](CommandOptions& o) { o.unlockMethod = kUnlockRsaKey; },
       "Enter the private RSA key file"},
      {"no passphrase file",
       [](CommandOptions& o) {
         o.unlockMethod = kUnlockRsaKey;
         o.privateKeyFile = "/k";
         // The passphrase file is asked for only because keyHasPassphrase is set.
         o.keyHasPassphrase = true;
       },
       "Enter the file that holds the private key passphrase"},
      {"no pin file", [](CommandOptions& o) { o.unlockMethod = kUnlockSmartCard; },
       "Enter the file that holds the smart card PIN"},
      {"unknown unlock", [](CommandOptions& o) { o.unlockMethod = 4; }, "Unknown unlock method"},
      {"add without title", [](CommandOptions& o) { o.operation = kOpAddRecord; },
       "Enter the record title"},
      {"add without values file",
       [](CommandOptions& o) {
         o.operation = kOpAddRecord;
         o.recordTitle = "t";
       },
       "Enter the file that holds the record fields"},
      {"delete without title", [](CommandOptions& o) { o.operation = kOpDeleteRecord; },
       "Enter the record title"},
      {"get field without field",
       [](CommandOptions& o) {
         o.operation = kOpGetField;
         // A title without a field keyword is answered with a message that asks for both.
         o.recordTitle = "t";
       },
       "Enter the record title and the field"},
      {"merge without other", [](CommandOptions& o) { o.operation = kOpMerge; },
       "Enter the database to merge from"},
      {"merge without other key",
       [](CommandOptions& o) {
         o.operation = kOpMerge;
         o.otherDatabase = "/o";
         // With otherUsesKeyFile set, the other database's key file is asked for instead of its
         // password.
         o.otherUsesKeyFile = true;
       },
       "Enter the key file of the other database"},
      {"merge without other password",
       [](CommandOptions& o) {
         o.operation = kOpMerge;
         o.otherDatabase = "/o";
       },
       "Enter the file that holds the password of the other database"},
      {"change without new password", [](CommandOptions& o) { o.operation = kOpChangePassword; },
       "Enter the file that holds the new database password"},
      {"aws without id",
       [](CommandOptions& o) {
         o.operation = kOpChangePassword;
         // An AWS source needs its secret ID, and a command source needs its command text, as the
         // next case shows.
         o.newPasswordSource.kind = kSecretFromAws;
       },
       "Enter the AWS Secrets Manager secret ID for the new database password"},
      {"command without text",
       [](CommandOptions& o) {
         o.operation = kOpChangePassword;
         o.newPasswordSource.kind = kSecretFromCommand;
       },
       "Enter the command that prints the new database password"},
      {"rsa user without file",
       [](CommandOptions& o) {
         o.operation = kOpAddRsaUser;
         o.username = "u";
       },
       "Enter the username and the public RSA key file"},
      {"card user without name", [](CommandOptions& o) { o.operation = kOpAddSmartCardUser; },
       "Enter the username"},
      {"card user without cert file",
       [](CommandOptions& o) {
         o.operation = kOpAddSmartCardUser;
         o.username = "u";
         // A cert taken from a file needs that file named.
         o.certFromCard = false;
       },
       "Enter the exported cert file"},
      {"remove without name", [](CommandOptions& o) { o.operation = kOpRemoveUser; },
       "Enter the username"},
      {"unknown operation", [](CommandOptions& o) { o.operation = 20; }, "Unknown operation"},
      {"piped password and stdin values",
       [](CommandOptions& o) {
         o.passwordSource = SecretSource();
         o.passwordSource.kind = kSecretFromCommand;
         o.passwordSource.command = "pass vault";
         o.operation = kOpAddRecord;
         o.recordTitle = "t";
         // The password already arrives on stdin, so the record fields cannot also come from
         // there.
         o.valuesFromFile = false;
       },
       "stdin already brings a secret, read the record fields from a file"},
      {"two piped secrets",
       [](CommandOptions& o) {
         o.passwordSource = SecretSource();
         o.passwordSource.kind = kSecretFromAws;
         o.passwordSource.secretId = "tlmr/password";
         o.operation = kOpChangePassword;
         o.newPasswordSource.kind = kSecretFromCommand;
         // Only one secret can be piped, so the second one is asked to come from a file.
         o.newPasswordSource.command = "pwgen 30 1";
       },
       "Only one secret or input can come from a pipe, read the new database password from a "
       "file"},
      {"piped password and rekey from stdin",
       [](CommandOptions& o) {
         o.passwordSource = SecretSource();
         o.passwordSource.kind = kSecretFromCommand;
         o.passwordSource.command = "pass vault";
         // A rekey without rekeyFile reads stdin, which the piped password already uses.
         o.operation = kOpRekey;
       },
       "stdin already brings a secret, read the rekey input from a file"},
  };
  for (const MessageCase& c : cases) {
    CommandOptions o = Base();
    c.setup(o);
    for (int shell = 0; shell < kShellCount; ++shell) {
      BuiltCommand built;
      // Leftover values that a failed build must clear, so a caller never shows an old command
      // next to the new message.
      built.args = {"stale"};
      built.notes = {"stale"};
      built.commandText = "stale";
      std::string message;
      EXPECT_EQ(BuildToolCommand(o, shell, built, message), -1) << c.name;
      EXPECT_EQ(message, c.message) << c.name << " shell " << shell;
      EXPECT_TRUE(built.args.empty() && built.notes.empty() && built.commandText.empty() &&
                  built.sampleInput.empty())
          << c.name;
    }
  }
}

TEST(BuildToolCommand, ValuesAShellCannotPassAreRefusedWithTheWholeArgument) {
  CommandOptions o = Base();
  o.operation = kOpShowRecord;
  o.recordTitle = "The \"Bank\"";
  BuiltCommand built;
  std::string message;
  // Bash passes a double quote inside single quotes.
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  EXPECT_EQ(built.commandText,
            "tlmr_auth_tool --password-file=/srv/pw '--show-record=The \"Bank\"' "
            "--non-interactive /srv/vault.ehd");
  // PowerShell and cmd.exe refuse it, and the message quotes the whole argument, option included.
  for (int shell : {kShellPowerShell, kShellCmd}) {
    EXPECT_EQ(BuildToolCommand(o, shell, built, message), -1);
    EXPECT_EQ(message,
              "A value has a double quote, a line break or (PowerShell) a trailing backslash, "
              "which this shell cannot pass safely: --show-record=The \"Bank\"");
  }

  // A line break: Bash passes it, while the two Windows shells refuse it with a message pointing
  // to a record file or JSON.
  o.recordTitle = "two\nlines";
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  EXPECT_EQ(BuildToolCommand(o, kShellPowerShell, built, message), -1);
  EXPECT_EQ(message,
            "A value has a line break, which this shell cannot pass on the command line. Put "
            "multi-line values in a record file (Record values: from a file, --record-file) or "
            "JSON (--input-format=json) instead.");
  // The cmd.exe message names cmd.exe where the PowerShell one says "this shell".
  EXPECT_EQ(BuildToolCommand(o, kShellCmd, built, message), -1);
  EXPECT_EQ(message,
            "A value has a line break, which cmd.exe cannot pass on the command line. Put "
            "multi-line values in a record file (Record values: from a file, --record-file) or "
            "JSON (--input-format=json) instead.");

  o.recordTitle = "ok";
  // A trailing backslash in a path with a space. PowerShell refuses it; cmd.exe doubles the
  // backslash inside the quotes. The path is a whole argument, so the message shows it without an
  // option.
  o.databasePath = "C:\\My Vaults\\";
  EXPECT_EQ(BuildToolCommand(o, kShellPowerShell, built, message), -1);
  EXPECT_EQ(message,
            "A value has a double quote, a line break or (PowerShell) a trailing backslash, "
            "which this shell cannot pass safely: C:\\My Vaults\\");
  ASSERT_EQ(BuildToolCommand(o, kShellCmd, built, message), 0);
  EXPECT_EQ(built.commandText,
            "tlmr_auth_tool --password-file=/srv/pw --show-record=ok --non-interactive "
            "\"C:\\My Vaults\\\\\"");
}

// No shell passes a zero byte: the build says so for every shell and shows
// where it stands; a secret ID or a piping command with one is refused too.
TEST(BuildToolCommand, AZeroByteIsRefusedOnEveryShell) {
  CommandOptions o = Base();
  o.operation = kOpShowRecord;
  // A zero byte in the title is refused on every shell; the message shows it as \0 within its
  // argument.
  o.recordTitle = std::string("Bank\0x", 6);
  for (int shell = 0; shell < kShellCount; ++shell) {
    BuiltCommand built;
    std::string message;
    EXPECT_EQ(BuildToolCommand(o, shell, built, message), -1) << shell;
    EXPECT_EQ(message,
              "A value holds a zero byte (NUL, shown here as \\0), which no shell can pass on a "
              "command line: --show-record=Bank\\0x")
        << shell;
    EXPECT_TRUE(built.commandText.empty());
  }
  o.recordTitle = "Bank";
  o.passwordSource = SecretSource();
  o.passwordSource.kind = kSecretFromAws;
  // A zero byte in the secret ID gives its own message, without showing the value.
  o.passwordSource.secretId = std::string("tlmr/\0pw", 8);
  for (int shell = 0; shell < kShellCount; ++shell) {
    BuiltCommand built;
    std::string message;
    EXPECT_EQ(BuildToolCommand(o, shell, built, message), -1) << shell;
    EXPECT_EQ(message, "The secret ID holds a zero byte (NUL), which no shell can pass") << shell;
  }
  o.passwordSource.kind = kSecretFromCommand;
  o.passwordSource.secretId.clear();
  // A zero byte in the piping command is refused as well, with a message naming that command.
  o.passwordSource.command = std::string("pass show\0 x", 12);
  for (int shell = 0; shell < kShellCount; ++shell) {
    BuiltCommand built;
    std::string message;
    EXPECT_EQ(BuildToolCommand(o, shell, built, message), -1) << shell;
    EXPECT_EQ(message,
              "The command that prints the database password holds a zero byte (NUL), which no "
              "shell can run")
        << shell;
  }
}

TEST(BuildToolCommand, SecretIdsAreQuotedOrRefused) {
  CommandOptions o = Base();
  o.passwordSource = SecretSource();
  o.passwordSource.kind = kSecretFromAws;
  // A secret ID with a space is quoted per shell, in single quotes or, for cmd.exe, double quotes.
  o.passwordSource.secretId = "tlmr/my password";
  const char* expected[3] = {"'tlmr/my password'", "'tlmr/my password'", "\"tlmr/my password\""};
  for (int shell = 0; shell < kShellCount; ++shell) {
    BuiltCommand built;
    std::string message;
    ASSERT_EQ(BuildToolCommand(o, shell, built, message), 0);
    EXPECT_EQ(built.commandText,
              std::string("aws secretsmanager get-secret-value --secret-id ") + expected[shell] +
                  " --query SecretString --output text | tlmr_auth_tool --password-fd=0 "
                  "--db-info --non-interactive /srv/vault.ehd");
    // The single note says the password is piped and kept off the command line.
    EXPECT_EQ(built.notes,
              std::vector<std::string>{"The database password is read from AWS Secrets Manager "
                                       "and piped in on stdin (-fd=0). It is not put on the "
                                       "command line or in the script."});
  }
  // A double quote in the secret ID cannot be quoted for the Windows shells.
  o.passwordSource.secretId = "tlmr/\"x\"";
  for (int shell : {kShellPowerShell, kShellCmd}) {
    BuiltCommand built;
    std::string message;
    EXPECT_EQ(BuildToolCommand(o, shell, built, message), -1);
    EXPECT_EQ(message, "The secret ID cannot be quoted for this shell");
  }
}

TEST(BuildToolCommand, NotesAndSampleInputs) {
  CommandOptions o = Base();
  o.operation = kOpAddRecord;
  o.recordTitle = "My Bank";
  o.valuesFile = "/srv/rec";
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  // One note for the password file, then one for the values file.
  EXPECT_EQ(built.notes,
            (std::vector<std::string>{
                "The database password is read from the first line of /srv/pw, a file only you "
                "can read (chmod 600). It is not put on the command line.",
                "The record fields are read from /srv/rec, one name=value per line, a file only "
                "you can read. Delete it when you are done."}));
  // The sample uses a literal backslash-n to show a line break inside a value.
  EXPECT_EQ(built.sampleInput,
            "title=My Bank\nusername=alice\npassword=(the password)\n"
            "website-link=https://www.example.com/login\nnotes=Line one\\nLine two\n");
  ASSERT_EQ(BuildToolCommand(o, kShellCmd, built, message), 0);
  // On cmd.exe the password note leaves out the chmod hint.
  EXPECT_EQ(built.notes[0],
            "The database password is read from the first line of /srv/pw, a file only you can "
            "read. It is not put on the command line.");

  o.operation = kOpUpdateRecord;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  // An update's sample shows the new password and the previous one.
  EXPECT_EQ(built.sampleInput,
            "password=(the new password)\nprevious-password=(the old password)\n");

  o.operation = kOpImport;
  o.valuesFromFile = false;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  // Import from stdin: the note allows JSON, and the sample is a JSON array.
  EXPECT_EQ(built.notes[1],
            "The record fields are read from stdin, one name=value per line (or JSON).");
  EXPECT_EQ(built.sampleInput,
            "[{\"title\": \"My Bank\", \"username\": \"alice\", \"password\": \"(the "
            "password)\"}]\n");

  o.operation = kOpRekey;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  // A rekey without rekeyFile reads stdin and shows a sample rekey input.
  EXPECT_EQ(built.notes[1], "The rekey input is read from stdin.");
  EXPECT_EQ(built.sampleInput,
            "new-password=(the new password)\nrsa:alice=/path/alice_public.pem\n"
            "smartcard:bob=card\n");
  o.rekeyFile = "/srv/rekey";
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  EXPECT_EQ(built.notes[1], "The rekey input is read from /srv/rekey, a file only you can read.");

  struct {
    int op;
    std::function<void(CommandOptions&)> setup;
    const char* note;
  } single[] = {
      {kOpShowRecord, [](CommandOptions& x) { x.recordTitle = "t"; },
       "The record is written to stdout in clear text, including the password."},
      {kOpGetField,
       [](CommandOptions& x) {
         x.recordTitle = "t";
         x.fieldKeyword = "notes";
       },
       "Only the field value is written to stdout, for use in scripts. It is never logged."},
      {kOpExport, [](CommandOptions&) {}, "The records are written to stdout in clear text."},
      {kOpExport, [](CommandOptions& x) { x.outputFile = "/o"; },
       "The records are written in clear text to a new file only you can read."},
      {kOpGeneratePassword, [](CommandOptions&) {},
       "The password is written to stdout. Redirect it to a file only you can read."},
      {kOpAddSmartCardUser, [](CommandOptions& x) { x.username = "u"; },
       "The cert is read from the card in the reader. No PIN is needed to add a card user."},
      {kOpRemoveUser, [](CommandOptions& x) { x.username = "u"; },
       "Removing a user does not revoke a key the user already recovered. Run a rekey after."},
  };
  for (auto& s : single) {
    CommandOptions x = Base();
    // With a key-file unlock, the note list holds only the operation's note, and no sample is
    // expected.
    x.passwordSource.filePath.clear();
    x.unlockMethod = kUnlockKeyFile;
    x.keyFile = "/k";
    x.operation = s.op;
    s.setup(x);
    ASSERT_EQ(BuildToolCommand(x, kShellBash, built, message), 0) << message;
    EXPECT_EQ(built.notes, std::vector<std::string>{s.note}) << s.op;
    EXPECT_EQ(built.sampleInput, "");
  }
}

TEST(BuildToolCommand, SmartCardNotesAndPipedSecretNote) {
  CommandOptions o = Base();
  o.unlockMethod = kUnlockSmartCard;
  o.pinSource.kind = kSecretFromCommand;
  o.pinSource.command = "cat pin";
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  // A piped PIN gives a note on the pipe and one on the single PIN attempt.
  EXPECT_EQ(built.notes,
            (std::vector<std::string>{
                "The smart card PIN is printed by the command before the | and piped in on "
                "stdin (-fd=0).",
                "The PIN is sent to the card at most once per run. A wrong PIN is not retried; "
                "check the PIN tries left before running again."}));
  // Only --smartcard and --smartcard-pin-fd=0 are written, since no username, cert id, slot or
  // module is set.
  EXPECT_EQ(built.commandText,
            "cat pin | tlmr_auth_tool --smartcard --smartcard-pin-fd=0 --db-info "
            "--non-interactive /srv/vault.ehd");
}

TEST(BuildToolCommand, NonAsciiNoteOnWindowsShellsOnly) {
  CommandOptions o = Base();
  o.databasePath = "/srv/b\xC3\xA4r.ehd";
  const std::string note =
      "A file name or value has characters outside plain ASCII. tlmr_auth_tool on Windows reads "
      "its arguments in the system code page, rename the file or use a plain ASCII name if the "
      "command cannot find it.";
  for (int shell = 0; shell < kShellCount; ++shell) {
    BuiltCommand built;
    std::string message;
    ASSERT_EQ(BuildToolCommand(o, shell, built, message), 0);
    ASSERT_FALSE(built.notes.empty());
    // Bash gets only the password-file note; the Windows shells add the non-ASCII note as the last
    // one.
    if (shell == kShellBash) {
      EXPECT_EQ(built.notes.size(), 1u);
      EXPECT_NE(built.notes.back(), note);
    } else {
      EXPECT_EQ(built.notes.size(), 2u);
      EXPECT_EQ(built.notes.back(), note);
    }
  }
}

TEST(BuildToolCommand, ArgumentListOrderAndUnquotedValues) {
  CommandOptions o = Base();
  o.operation = kOpDeleteRecord;
  o.recordTitle = "it's 100%";
  o.lockTimeout = 5;
  o.dryRun = true;
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildToolCommand(o, kShellCmd, built, message), 0);
  // args hold each value raw: the apostrophe and "%" stay as typed.
  EXPECT_EQ(built.args,
            (std::vector<std::string>{"tlmr_auth_tool", "--password-file=/srv/pw",
                                      "--delete-record=it's 100%", "--yes", "--non-interactive",
                                      "--dry-run", "--lock-timeout=5", "/srv/vault.ehd"}));
  // In the cmd.exe text, the argument is double-quoted, the apostrophe is kept and "%" is doubled
  // to "%%".
  EXPECT_EQ(built.commandText,
            "tlmr_auth_tool --password-file=/srv/pw \"--delete-record=it's 100%%\" --yes "
            "--non-interactive --dry-run --lock-timeout=5 /srv/vault.ehd");
}

}  // namespace
