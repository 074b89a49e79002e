/*
 * Composes the command line for one run of the database tool from the dialog's CommandOptions.
 * BuildToolCommand drives the work. It resets the BuiltCommand and starts a CommandArgsBuilder
 * with the tool path. It adds the unlock arguments when the operation's table row asks for them,
 * then the operation's own arguments and sample input, then the common flags, and last the
 * database path. Each argument is quoted for the shell and joined after any pipe command a secret
 * source set. The builder's stdinTaken flag is shared by the unlock, operation and record-input
 * steps, so at most one of them reads standard input.
 */
#include "cmdbuilder/tool_command.h"

#include "cmdbuilder/secret_source.h"
#include "cmdbuilder/shell_quote.h"

// Row order is the operation index held in CommandOptions::operation and named by the kOp
// constants; the two numbers are read by OperationOffersDryRun and OperationNeedsUnlock.
const ToolOperation ToolOperationTable[kToolOperationCount] = {
    {"Add a record", 1, 1},
    {"Update a record", 1, 1},
    {"Delete a record", 1, 1},
    {"Show a record", 0, 1},
    {"Get one field", 0, 1},
    {"Database information", 0, 1},
    {"List the records", 0, 1},
    {"Export the records", 0, 1},
    {"Import records", 1, 1},
    {"Merge from another database", 1, 1},
    {"Change the password", 0, 1},
    {"Generate a password", 0, 0},
    {"Add an RSA key user", 0, 1},
    {"Add a smart card user", 0, 1},
    {"Remove a user", 1, 1},
    {"List the users", 0, 0},
    {"Rekey (new master key)", 1, 1},
    {"Check the format version", 0, 0},
    {"Show the access log", 0, 1},
    {"Verify the access log", 0, 1},
};

const char* const FieldKeywords[kFieldKeywordCount] = {
    "title",   "username",           "password",     "previous-password", "security-questions",
    "account-information", "website-link", "notes",
};

// Indexed by the tool's exit code, from 0 to kToolExitCodeCount - 1.
const char* const ToolExitCodeTexts[kToolExitCodeCount] = {
    "OK",
    "Usage or other error",
    "The credential did not open the database",
    "File, record or user not found",
    "Locked by another writer (--lock-timeout)",
    "--check-version found a v1 database",
    "Destroyed by self-destruct",
    "Read or write error (also a read-only file with self-destruct on)",
};

int OperationOffersDryRun(int operation) {
  // An operation index out of range reports 0 instead of reading past the table; the same holds in
  // OperationNeedsUnlock.
  if (operation < 0 || operation >= kToolOperationCount) return 0;
  return ToolOperationTable[operation].dryRunOffered;
}

int OperationNeedsUnlock(int operation) {
  if (operation < 0 || operation >= kToolOperationCount) return 0;
  return ToolOperationTable[operation].needsUnlock;
}

std::string ExitCodeTableText() {
  std::string text;
  // One line per code, the code and the text separated by two spaces, such as "2  The credential
  // did not open the database".
  for (int code = 0; code < kToolExitCodeCount; ++code) {
    text += std::to_string(code) + "  " + ToolExitCodeTexts[code] + "\n";
  }
  return text;
}

namespace {

// Sample input shown as comments in the script; the parenthesised values tell the user what to put
// there. In the notes line "\\n" stays as a backslash and an n, which shows how a multi-line value
// is written on one line.
const char kAddSample[] =
    "username=alice\n"
    "password=(the password)\n"
    "website-link=https://www.example.com/login\n"
    "notes=Line one\\nLine two\n";
const char kUpdateSample[] =
    "password=(the new password)\n"
    "previous-password=(the old password)\n";
const char kImportSample[] =
    "[{\"title\": \"My Bank\", \"username\": \"alice\", \"password\": \"(the password)\"}]\n";
const char kRekeySample[] =
    "new-password=(the new password)\n"
    "rsa:alice=/path/alice_public.pem\n"
    "smartcard:bob=card\n";

// The value with each zero byte written as the two characters \0.
std::string ShowNulBytes(const std::string& value) {
  // Used only for the error message, so a value holding a zero byte can be shown as readable text.
  std::string shown;
  for (char c : value) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Sets the message and returns -1, so each check can fail in one return statement.
int Fail(std::string& message, const char* text) {
  message = text;
  return -1;
}

// Optional options are left out when empty, so the tool applies its own default.
void AddIfNotEmpty(CommandArgsBuilder& builder, const char* name, const std::string& value) {
  if (!value.empty()) AddNameValueArgument(builder, name, value);
}

// In UTF-8 every byte of a non-ASCII character is 0x80 or above, so one such byte is enough.
bool HasNonAscii(const std::string& value) {
  for (unsigned char c : value) {
    if (c >= 0x80) return true;
  }
  return false;
}

// Step 5: the operation's own arguments, notes and sample input.
int AddOperationArguments(const CommandOptions& o, CommandArgsBuilder& b, std::string& sample,
                          std::string& message) {
  // Each case checks its required fields before adding anything; a -1 leaves a partly filled
  // builder, which BuildToolCommand drops.
  switch (o.operation) {
    case kOpAddRecord:
    case kOpUpdateRecord:
      if (o.recordTitle.empty()) return Fail(message, "Enter the record title");
      AddNameValueArgument(b, o.operation == kOpAddRecord ? "--add-record" : "--update-record",
                           o.recordTitle);
      if (AddRecordInputArguments(o, b, message) != 0) return -1;
      // The Add sample starts with the record's own title, while the Update sample is fixed;
      // Delete and the other cases leave the sample empty.
      sample = o.operation == kOpAddRecord ? "title=" + o.recordTitle + "\n" + kAddSample
                                           : std::string(kUpdateSample);
      return 0;
    case kOpDeleteRecord:
      if (o.recordTitle.empty()) return Fail(message, "Enter the record title");
      AddNameValueArgument(b, "--delete-record", o.recordTitle);
      // --yes is added only in non-interactive mode.
      if (o.nonInteractive) b.args.push_back("--yes");
      return 0;
    case kOpShowRecord:
      if (o.recordTitle.empty()) return Fail(message, "Enter the record title");
      AddNameValueArgument(b, "--show-record", o.recordTitle);
      b.notes.push_back("The record is written to stdout in clear text, including the password.");
      return 0;
    case kOpGetField:
      if (o.recordTitle.empty() || o.fieldKeyword.empty()) {
        return Fail(message, "Enter the record title and the field");
      }
      AddNameValueArgument(b, "--get-field", o.recordTitle + ":" + o.fieldKeyword);
      b.notes.push_back(
          "Only the field value is written to stdout, for use in scripts. It is never logged.");
      return 0;
    case kOpDatabaseInfo:
      b.args.push_back("--db-info");
      return 0;
    case kOpListRecords:
      b.args.push_back("--db-list");
      return 0;
    case kOpExport:
      // An empty export format falls back to csv.
      AddNameValueArgument(b, "--export", o.exportFormat.empty() ? "csv" : o.exportFormat);
      if (!o.outputFile.empty()) {
        AddNameValueArgument(b, "--output-file", o.outputFile);
        b.notes.push_back("The records are written in clear text to a new file only you can read.");
      } else {
        b.notes.push_back("The records are written to stdout in clear text.");
      }
      return 0;
    case kOpImport:
      b.args.push_back("--import");
      AddIfNotEmpty(b, "--input-format", o.inputFormat);
      // Import reads its records the same way as Add and Update, from a file or from stdin.
      if (AddRecordInputArguments(o, b, message) != 0) return -1;
      sample = kImportSample;
      return 0;
    case kOpMerge:
      if (o.otherDatabase.empty()) return Fail(message, "Enter the database to merge from");
      // The key file is checked before any merge argument is added.
      if (o.otherUsesKeyFile && o.otherKeyFile.empty()) {
        return Fail(message, "Enter the key file of the other database");
      }
      AddNameValueArgument(b, "--merge-from", o.otherDatabase);
      // The other database is opened either with its key file or with a password source; the
      // password source may claim stdin.
      if (o.otherUsesKeyFile) {
        AddNameValueArgument(b, "--merge-key", o.otherKeyFile);
      } else if (AddSecretSourceArguments(b, "password of the other database", "--merge-password",
                                          o.otherPasswordSource, message) != 0) {
        return -1;
      }
      AddIfNotEmpty(b, "--merge-policy", o.mergePolicy);
      return 0;
    case kOpChangePassword:
      b.args.push_back("--change-password");
      // The secret source's result is this operation's result.
      return AddSecretSourceArguments(b, "new database password", "--new-password",
                                      o.newPasswordSource, message);
    case kOpGeneratePassword:
      // A length below 1 becomes 20: 0 or -5 both give the value "20".
      AddNameValueArgument(b, "--generate-password",
                           std::to_string(o.generateLength < 1 ? 20 : o.generateLength));
      if (o.generateSymbols) b.args.push_back("--password-symbols");
      b.notes.push_back(
          "The password is written to stdout. Redirect it to a file only you can read.");
      return 0;
    case kOpAddRsaUser:
      if (o.username.empty() || o.keyOrCertFile.empty()) {
        return Fail(message, "Enter the username and the public RSA key file");
      }
      AddNameValueArgument(b, "--add-rsa-key", o.keyOrCertFile);
      AddNameValueArgument(b, "--add-username", o.username);
      return 0;
    case kOpAddSmartCardUser:
      if (o.username.empty()) return Fail(message, "Enter the username");
      if (!o.certFromCard && o.keyOrCertFile.empty()) {
        return Fail(message, "Enter the exported cert file");
      }
      // A card cert needs no file; otherwise the exported cert file is required, as checked above.
      if (o.certFromCard) {
        b.args.push_back("--add-smartcard-cert");
        // With a smart card unlock these are already among the unlock arguments.
        if (o.unlockMethod != kUnlockSmartCard) {
          AddIfNotEmpty(b, "--smartcard-cert-id", o.certId);
          AddIfNotEmpty(b, "--smartcard-slot", o.slot);
          AddIfNotEmpty(b, "--smartcard-provider", o.modulePath);
        }
      } else {
        AddNameValueArgument(b, "--add-smartcard-cert-file", o.keyOrCertFile);
      }
      AddNameValueArgument(b, "--add-username", o.username);
      if (o.certFromCard) {
        b.notes.push_back(
            "The cert is read from the card in the reader. No PIN is needed to add a card user.");
      }
      return 0;
    case kOpRemoveUser:
      if (o.username.empty()) return Fail(message, "Enter the username");
      AddNameValueArgument(b, "--remove-user", o.username);
      AddIfNotEmpty(b, "--remove-user-type", o.removeUserType);
      b.notes.push_back(
          "Removing a user does not revoke a key the user already recovered. Run a rekey after.");
      return 0;
    case kOpListUsers:
      b.args.push_back("--list-users");
      return 0;
    case kOpRekey:
      // Checked before --rekey is added: without a rekey file the input must come from stdin,
      // which an unlock secret piped in earlier may already hold.
      if (o.rekeyFile.empty() && b.stdinTaken) {
        return Fail(message, "stdin already brings a secret, read the rekey input from a file");
      }
      b.args.push_back("--rekey");
      if (!o.rekeyFile.empty()) {
        AddNameValueArgument(b, "--rekey-file", o.rekeyFile);
        b.notes.push_back("The rekey input is read from " + o.rekeyFile +
                          ", a file only you can read.");
      } else {
        b.stdinTaken = true;
        b.notes.push_back("The rekey input is read from stdin.");
      }
      sample = kRekeySample;
      return 0;
    case kOpCheckVersion:
      b.args.push_back("--check-version");
      return 0;
    case kOpShowAccessLog:
      b.args.push_back("--show-access-log");
      return 0;
    case kOpVerifyAccessLog:
      b.args.push_back("--verify-access-log");
      return 0;
    // An operation index outside the known cases fails here instead of producing a command.
    default:
      return Fail(message, "Unknown operation");
  }
}

}  // namespace

int AddRecordInputArguments(const CommandOptions& options, CommandArgsBuilder& builder,
                            std::string& message) {
  // The record values come either from a named file or from standard input; there is no third
  // path.
  if (options.valuesFromFile) {
    if (options.valuesFile.empty()) {
      return Fail(message, "Enter the file that holds the record fields");
    }
    AddNameValueArgument(builder, "--record-file", options.valuesFile);
    builder.notes.push_back("The record fields are read from " + options.valuesFile +
                            ", one name=value per line, a file only you can read. Delete it when "
                            "you are done.");
    return 0;
  }
  // Record values on stdin are refused when a secret already arrives there, such as a password
  // piped from AWS.
  if (builder.stdinTaken) {
    return Fail(message, "stdin already brings a secret, read the record fields from a file");
  }
  builder.stdinTaken = true;
  builder.notes.push_back(
      "The record fields are read from stdin, one name=value per line (or JSON).");
  return 0;
}

int AddUnlockArguments(const CommandOptions& options, CommandArgsBuilder& builder,
                       std::string& message) {
  // The four unlock methods are mutually exclusive; each adds its own credential arguments.
  switch (options.unlockMethod) {
    case kUnlockPassword:
      return AddSecretSourceArguments(builder, "database password", "--password",
                                      options.passwordSource, message);
    case kUnlockKeyFile:
      if (options.keyFile.empty()) return Fail(message, "Enter the key file");
      AddNameValueArgument(builder, "--key", options.keyFile);
      return 0;
    case kUnlockRsaKey:
      if (options.privateKeyFile.empty()) return Fail(message, "Enter the private RSA key file");
      AddNameValueArgument(builder, "--rsa-key", options.privateKeyFile);
      AddIfNotEmpty(builder, "--rsa-key-username", options.keyUsername);
      // The passphrase source is asked for only when the key is marked as having one, so an
      // unprotected key adds no secret argument.
      if (options.keyHasPassphrase) {
        return AddSecretSourceArguments(builder, "private key passphrase", "--rsa-key-passphrase",
                                        options.passphraseSource, message);
      }
      return 0;
    case kUnlockSmartCard:
      builder.args.push_back("--smartcard");
      AddIfNotEmpty(builder, "--smartcard-username", options.cardUsername);
      AddIfNotEmpty(builder, "--smartcard-cert-id", options.certId);
      AddIfNotEmpty(builder, "--smartcard-slot", options.slot);
      AddIfNotEmpty(builder, "--smartcard-provider", options.modulePath);
      // The PIN always comes through a secret source, never as a plain value.
      if (AddSecretSourceArguments(builder, "smart card PIN", "--smartcard-pin", options.pinSource,
                                   message) != 0) {
        return -1;
      }
      builder.notes.push_back(
          "The PIN is sent to the card at most once per run. A wrong PIN is not retried; check "
          "the PIN tries left before running again.");
      return 0;
    default:
      return Fail(message, "Unknown unlock method");
  }
}

int BuildToolCommand(const CommandOptions& options, int shell, BuiltCommand& built,
                     std::string& message) {
  // The four output fields are cleared first, so a failed build leaves them empty instead of
  // holding an earlier command.
  built.args.clear();
  built.commandText.clear();
  built.notes.clear();
  built.sampleInput.clear();
  built.dryRunOffered = OperationOffersDryRun(options.operation);
  built.needsUnlock = OperationNeedsUnlock(options.operation);

  CommandArgsBuilder builder;
  builder.shell = shell;
  // The first argument is the program; an empty toolPath falls back to a bare tool name found
  // through the search path.
  builder.args.push_back(options.toolPath.empty() ? "tlmr_auth_tool" : options.toolPath);

  const bool generate = options.operation == kOpGeneratePassword;
  // Generating a password is the only operation that needs no database file.
  if (!generate && options.databasePath.empty()) return Fail(message, "Enter the database file");
  // Unlock comes before the operation's arguments, so an unlock secret piped in on stdin wins, and
  // record or rekey input is then sent to a file.
  if (built.needsUnlock && AddUnlockArguments(options, builder, message) != 0) return -1;
  std::string sample;
  if (AddOperationArguments(options, builder, sample, message) != 0) return -1;

  // Common flags follow the operation's arguments; --dry-run is added only when the operation
  // offers it.
  if (options.nonInteractive) builder.args.push_back("--non-interactive");
  if (options.json) builder.args.push_back("--json");
  if (options.quiet) builder.args.push_back("--quiet");
  if (options.dryRun && built.dryRunOffered) builder.args.push_back("--dry-run");
  // A timeout of 0 or below adds no --lock-timeout, leaving the tool's default.
  if (options.lockTimeout > 0) {
    AddNameValueArgument(builder, "--lock-timeout", std::to_string(options.lockTimeout));
  }
  // The database path is the last, positional argument.
  if (!generate) builder.args.push_back(options.databasePath);

  std::string text;
  // A secret source's pipe command goes before the tool, such as "aws secretsmanager ... | tool
  // ...".
  if (!builder.pipeCommand.empty()) text = builder.pipeCommand + " | ";
  for (size_t i = 0; i < builder.args.size(); ++i) {
    const std::string& arg = builder.args[i];
    std::string quoted;
    // The first value that cannot be quoted fails the whole build. The message is chosen by
    // checking for a zero byte first, then for the absence of a line break, and otherwise it
    // points to a record file or JSON.
    if (QuoteShellArgument(arg, shell, quoted) != 0) {
      if (HoldsNulByte(arg)) {
        message = "A value holds a zero byte (NUL, shown here as \\0), which no shell can pass "
                  "on a command line: " + ShowNulBytes(arg);
      } else if (arg.find_first_of("\n\r") == std::string::npos) {
        message =
            "A value has a double quote, a line break or (PowerShell) a trailing backslash, "
            "which this shell cannot pass safely: " + arg;
      } else {
        message = std::string("A value has a line break, which ") +
                  (shell == kShellCmd ? "cmd.exe" : "this shell") +
                  " cannot pass on the command line. Put multi-line values in a record file "
                  "(Record values: from a file, --record-file) or JSON (--input-format=json) "
                  "instead.";
      }
      return -1;
    }
    if (i > 0) {
      text += ' ';
    } else if (shell == kShellPowerShell && !quoted.empty() && quoted[0] == '\'') {
      text += "& ";
    }
    text += quoted;
  }

  // The ASCII note is only for PowerShell and cmd.exe, and the break adds it at most once, however
  // many arguments hold such characters.
  if (shell != kShellBash) {
    for (const std::string& arg : builder.args) {
      if (HasNonAscii(arg)) {
        builder.notes.push_back(
            "A file name or value has characters outside plain ASCII. tlmr_auth_tool on Windows "
            "reads its arguments in the system code page, rename the file or use a plain ASCII "
            "name if the command cannot find it.");
        break;
      }
    }
  }

  // The results are moved into built only here, after every step has succeeded.
  built.args = std::move(builder.args);
  built.commandText = std::move(text);
  built.notes = std::move(builder.notes);
  built.sampleInput = std::move(sample);
  return 0;
}
