// Every composed Bash command is run through the real bash with the
// tlmr_auth_tool stand-in as the program: the stand-in must receive exactly
// the values that were entered.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmdbuilder/dry_run.h"
#include "cmdbuilder/script_text.h"
#include "cmdbuilder/shell_quote.h"
#include "cmdbuilder/tool_command.h"
#include "tests/cmdbuilder/standin_record.h"
#include "tests/support/temp_dir.h"

namespace {

// Values that each trip a different shell rule: quotes, expansions, globs, control characters,
// UTF-8 bytes, the empty string and leading dashes. They are built once, in a function-local
// static.
const std::vector<std::string>& AwkwardValues() {
  static const std::vector<std::string> values = {
      "two words",  "it's",        "say \"hi\"", "$HOME",         "`id`",    "$(id)",
      "back\\slash", "wow!",       "glob*?[a]",  "line\nbreak",   "cr\rhere", "caf\xC3\xA9 \xE2\x82\xAC",
      "",           "-leading",    "--x=a.b",    "tab\there",     "a;b&c|d", "~user",
      "#hash",      "%PATH%",      "^caret",     "'",             "\\",      "{a,b}",
  };
  return values;
}

class BashRoundTrip : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ClearStandInEnvironment();
  }
  // Runs text with bash -c; returns what the stand-in recorded.
  StandInRecord RunBash(const std::string& text) {
    const std::string record = dir_ + "/record";
    unlink(record.c_str());
    setenv("TLMR_STANDIN_RECORD", record.c_str(), 1);
    pid_t pid = fork();
    if (pid == 0) {
      // The brace group sends the command's standard output to /dev/null. The newline before }
      // ends the text's last command or trailing comment; without it, } could become an argument
      // or be commented out.
      const std::string quiet = "{ " + text + "\n} >/dev/null";
      execl("/bin/bash", "bash", "-c", quiet.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit keeps the child from running the parent's exit
      // handlers.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A non-zero exit is reported but the record is still returned, so the argument comparison
    // also runs.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return ReadStandInRecord(record);
  }
};

TEST_F(BashRoundTrip, QuotedArgumentsArriveUnchanged) {
  std::vector<std::string> args = {FindAuthToolPath()};
  args.insert(args.end(), AwkwardValues().begin(), AwkwardValues().end());
  std::string text;
  for (const std::string& a : args) {
    std::string quoted;
    ASSERT_EQ(QuoteShellArgument(a, kShellBash, quoted), 0);
    text += (text.empty() ? "" : " ") + quoted;
  }
  StandInRecord seen = RunBash(text + " </dev/null");
  ASSERT_TRUE(seen.read);
  EXPECT_EQ(seen.args, args);
}

TEST_F(BashRoundTrip, ComposedCommandsPassEveryValueExactly) {
  for (const std::string& value : AwkwardValues()) {
    // Each other value is used at once as database path, record title and password file. The
    // expected order is tool, password file, record, --non-interactive, lock timeout, then the
    // database last.
    if (value.empty()) continue;  // an empty title or path is asked for instead
    CommandOptions o;
    o.toolPath = FindAuthToolPath();
    o.databasePath = value;
    o.operation = kOpShowRecord;
    o.recordTitle = value;
    o.passwordSource.filePath = value;
    o.lockTimeout = 7;
    BuiltCommand built;
    std::string message;
    ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0) << message;
    StandInRecord seen = RunBash(built.commandText + " </dev/null");
    ASSERT_TRUE(seen.read) << built.commandText;
    EXPECT_EQ(seen.args, built.args) << built.commandText;
    EXPECT_EQ(seen.args,
              (std::vector<std::string>{o.toolPath, "--password-file=" + value,
                                        "--show-record=" + value, "--non-interactive",
                                        "--lock-timeout=7", value}));
  }
}

TEST_F(BashRoundTrip, PipedSecretsReachStandardInput) {
  CommandOptions o;
  o.toolPath = FindAuthToolPath();
  o.databasePath = "/srv/my vault.ehd";
  o.passwordSource.kind = kSecretFromCommand;
  o.passwordSource.command = "printf '%s' 'pa$$ word'";
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  // No </dev/null is added: the built command pipes the printf output into the tool, which reads
  // it as --password-fd=0.
  StandInRecord seen = RunBash(built.commandText);
  ASSERT_TRUE(seen.read);
  EXPECT_EQ(seen.standardInput, "pa$$ word");
  EXPECT_EQ(seen.args, (std::vector<std::string>{o.toolPath, "--password-fd=0", "--db-info",
                                                 "--non-interactive", "/srv/my vault.ehd"}));
  // The secret itself is nowhere among the arguments.
  for (const std::string& a : seen.args) EXPECT_EQ(a.find("pa$$"), std::string::npos);
}

TEST_F(BashRoundTrip, SavedBashScriptRunsTheCommand) {
  CommandOptions o;
  o.toolPath = FindAuthToolPath();
  o.databasePath = dir_ + "/it's here.ehd";
  o.operation = kOpGetField;
  o.recordTitle = "Bank \"main\" $1";
  o.fieldKeyword = "password";
  o.passwordSource.filePath = dir_ + "/pw file";
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildToolCommand(o, kShellBash, built, message), 0);
  const std::string script = dir_ + "/run.sh";
  // Mode 0700 lets execl run the script directly. The database path holds an apostrophe and a
  // space, and the title holds quotes and $1, so the script's quoting is tested too.
  WriteText(script, ScriptFileBytes(built, 0), 0700);
  setenv("TLMR_STANDIN_EXIT", "3", 1);
  const std::string record = dir_ + "/record";
  setenv("TLMR_STANDIN_RECORD", record.c_str(), 1);
  pid_t pid = fork();
  if (pid == 0) {
    execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the script hands the tool's exit code back";
  StandInRecord seen = ReadStandInRecord(record);
  EXPECT_EQ(seen.args, built.args);
}

}  // namespace
