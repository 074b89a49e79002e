/*
 * Tests the dry-run path of the command builder. DryRunAllowed decides whether a dry run can be
 * offered for a set of options. BuildDryRunCommand turns the options into an argument vector, and
 * RunToolProcess starts that vector as a child process with a timeout. DryRunHeadline and
 * DryRunResultText turn the run's result into the text the user sees. The process tests run the
 * tlmr_auth_tool program built beside the tests, which the TLMR_STANDIN_* environment variables
 * steer, so each fixture test first clears any of those variables an earlier test left set in this
 * process.
 */
#include "cmdbuilder/dry_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "cmdbuilder/tool_command.h"
#include "tests/cmdbuilder/standin_record.h"
#include "tests/support/temp_dir.h"

namespace {

// Starting options shared by the tests: the database is unlocked with a password read from a file,
// and the tool path is the one found beside the test binary, so RunToolProcess has a real program
// to start.
CommandOptions Base() {
  CommandOptions o;
  o.databasePath = "/srv/vault.ehd";
  o.passwordSource.filePath = "/srv/pw";
  o.toolPath = FindAuthToolPath();
  return o;
}

TEST(FindAuthToolPath, NamesTheToolBesideThisProgram) {
  const std::string path = FindAuthToolPath();
  // TLMR_TEST_BINARY must be set by whatever runs the tests. The expected path is that binary's
  // folder plus the tool name, e.g. /b/tests/dry_run_test gives /b/tests/tlmr_auth_tool.
  const char* self = getenv("TULMORA_TEST_BINARY");
  ASSERT_NE(self, nullptr);
  const std::string binary = self;
  EXPECT_EQ(path, binary.substr(0, binary.rfind('/')) + "/tlmr_auth_tool");
  EXPECT_EQ(access(path.c_str(), X_OK), 0) << "the stand-in is built beside the tests";
}

// Each case changes only what its lambda sets on top of Base(), and states whether a dry run
// should then be allowed.
TEST(DryRunAllowed, EnablingRule) {
  struct Case {
    const char* name;
    std::function<void(CommandOptions&)> setup;
    // Passed straight to DryRunAllowed. The second case shows that an incomplete command is
    // refused even for an operation that offers a dry run.
    bool complete;
    bool allowed;
  } cases[] = {
      {"add from a file", [](CommandOptions& o) { o.operation = kOpAddRecord; }, true, true},
      {"incomplete commands", [](CommandOptions& o) { o.operation = kOpAddRecord; }, false, false},
      {"show offers none", [](CommandOptions& o) { o.operation = kOpShowRecord; }, true, false},
      {"operation out of range", [](CommandOptions& o) { o.operation = 25; }, true, false},
      {"smart card", [](CommandOptions& o) {
         o.operation = kOpDeleteRecord;
         o.unlockMethod = kUnlockSmartCard;
       }, true, false},
      {"piped password with key file unlock", [](CommandOptions& o) {
         o.operation = kOpDeleteRecord;
         o.unlockMethod = kUnlockKeyFile;
         // The password source is piped even though a key file does the unlock; the case expects
         // that alone to rule out a dry run.
         o.passwordSource.kind = kSecretFromAws;
       }, true, false},
      {"piped other password outside merge", [](CommandOptions& o) {
         o.operation = kOpDeleteRecord;
         o.otherPasswordSource.kind = kSecretFromCommand;
       }, true, false},
      {"piped passphrase in use", [](CommandOptions& o) {
         o.operation = kOpRemoveUser;
         o.keyHasPassphrase = true;
         // A piped passphrase counts only while keyHasPassphrase is set: the next case uses the
         // same source without a passphrase in use and is allowed.
         o.passphraseSource.kind = kSecretFromCommand;
       }, true, false},
      {"piped passphrase not in use", [](CommandOptions& o) {
         o.operation = kOpRemoveUser;
         o.passphraseSource.kind = kSecretFromCommand;
       }, true, true},
      {"add from stdin", [](CommandOptions& o) {
         o.operation = kOpAddRecord;
         o.valuesFromFile = false;
       }, true, false},
      {"update from stdin", [](CommandOptions& o) {
         o.operation = kOpUpdateRecord;
         o.valuesFromFile = false;
       }, true, false},
      {"import from stdin", [](CommandOptions& o) {
         o.operation = kOpImport;
         o.valuesFromFile = false;
       }, true, false},
      {"delete ignores the values choice", [](CommandOptions& o) {
         o.operation = kOpDeleteRecord;
         // Delete reads no record values, so valuesFromFile = false does not block it, unlike the
         // add, update and import cases above.
         o.valuesFromFile = false;
       }, true, true},
      {"rekey without a file", [](CommandOptions& o) { o.operation = kOpRekey; }, true, false},
      {"rekey with a file", [](CommandOptions& o) {
         o.operation = kOpRekey;
         // A rekey is allowed only with rekeyFile set; without it the case above expects false.
         o.rekeyFile = "/r";
       }, true, true},
      {"merge", [](CommandOptions& o) { o.operation = kOpMerge; }, true, true},
  };
  for (const Case& c : cases) {
    // A fresh copy of Base() for each case, so one case's setup never leaks into the next.
    CommandOptions o = Base();
    c.setup(o);
    EXPECT_EQ(DryRunAllowed(o, c.complete), c.allowed) << c.name;
  }
}

TEST(BuildDryRunCommand, DeleteGetsYesNonInteractiveAndDryRunWhateverTheBoxes) {
  CommandOptions o = Base();
  // With toolPath cleared, args[0] is the bare name tlmr_auth_tool.
  o.toolPath.clear();
  o.operation = kOpDeleteRecord;
  o.recordTitle = "Old";
  o.nonInteractive = false;
  // Both are switched off, yet the expected vector still carries --yes, --non-interactive and
  // --dry-run.
  o.dryRun = false;
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildDryRunCommand(o, built, message), 0);
  EXPECT_EQ(built.args, (std::vector<std::string>{"tlmr_auth_tool", "--password-file=/srv/pw",
                                                  "--delete-record=Old", "--yes",
                                                  "--non-interactive", "--dry-run",
                                                  "/srv/vault.ehd"}));
  // Clearing the title makes the build fail with -1 and a message naming the missing input.
  o.recordTitle.clear();
  EXPECT_EQ(BuildDryRunCommand(o, built, message), -1);
  EXPECT_EQ(message, "Enter the record title");
}

// Fixture with a temporary folder in dir_. DeleteArgs builds the dry-run vector for deleting
// record Old, so args[0] is the tool path taken from Base().
class DryRunProcess : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ClearStandInEnvironment();
  }
  std::vector<std::string> DeleteArgs() {
    CommandOptions o = Base();
    o.operation = kOpDeleteRecord;
    o.recordTitle = "Old";
    BuiltCommand built;
    std::string message;
    EXPECT_EQ(BuildDryRunCommand(o, built, message), 0);
    return built.args;
  }
};

TEST_F(DryRunProcess, ExitCodesZeroToSevenWithTheToolsOutput) {
  const std::string record = dir_ + "/record";
  // The tool writes its argv and its standard input to this file. Each run overwrites the file, so
  // what is read after the loop comes from the last run.
  setenv("TLMR_STANDIN_RECORD", record.c_str(), 1);
  const std::vector<std::string> args = DeleteArgs();
  // errors[code] is what the tool prints to standard error for that exit code; code 0 prints
  // nothing.
  const char* errors[8] = {
      "",
      "error 1: Usage or other error\n",
      "error 2: The credential did not open the database\n",
      "error 3: File, record or user not found\n",
      "error 4: Locked by another writer (--lock-timeout)\n",
      "error 5: --check-version found a v1 database\n",
      "error 6: Destroyed by self-destruct\n",
      "error 7: Read or write error (also a read-only file with self-destruct on)\n",
  };
  for (int code = 0; code <= 7; ++code) {
    setenv("TLMR_STANDIN_EXIT", std::to_string(code).c_str(), 1);
    ToolRunResult result = RunToolProcess(args, kDryRunTimeoutMs);
    EXPECT_EQ(result.status, ToolRunStatus::kExited);
    EXPECT_EQ(result.exitCode, code);
    // The text is "Exit code N", a blank line, then the tool's standard output followed by its
    // standard error. For code 3, that is the dry-run line naming the last argument, the database
    // path, then "error 3: ...".
    EXPECT_EQ(DryRunResultText(result, args[0], kDryRunTimeoutMs),
              "Exit code " + std::to_string(code) +
                  "\n\ntlmr_auth_tool (stand-in)\nDry run: worked on a copy of /srv/vault.ehd, "
                  "the database was not changed.\n" + errors[code]);
  }
  // The child got exactly the argument vector, and an empty standard input.
  StandInRecord seen = ReadStandInRecord(record);
  ASSERT_TRUE(seen.read);
  EXPECT_EQ(seen.args, args);
  EXPECT_EQ(seen.standardInput, "");
}

TEST_F(DryRunProcess, AProgramThatCannotStartIsNeverReportedAsRun) {
  const std::string missing = dir_ + "/tlmr_auth_tool";
  const std::string notExecutable = dir_ + "/plain";
  WriteText(notExecutable, "#!/bin/sh\nexit 0\n", 0644);
  const std::string folder = dir_ + "/folder";
  mkdir(folder.c_str(), 0755);
  const std::string badFormat = dir_ + "/garbage";
  // Marked executable but not a valid program, so starting it must fail rather than count as a
  // run.
  WriteText(badFormat, "\x7f" "ELF nonsense", 0755);
  for (const std::string& program : {missing, notExecutable, folder, badFormat}) {
    std::vector<std::string> args = DeleteArgs();
    args[0] = program;
    ToolRunResult result = RunToolProcess(args, kDryRunTimeoutMs);
    EXPECT_EQ(result.status, ToolRunStatus::kNotStarted) << program;
    EXPECT_EQ(DryRunResultText(result, program, kDryRunTimeoutMs),
              "The program could not be started: " + program);
  }
  // An empty argument vector has no program to start and is reported the same way.
  ToolRunResult none = RunToolProcess({}, kDryRunTimeoutMs);
  EXPECT_EQ(none.status, ToolRunStatus::kNotStarted);
}

TEST_F(DryRunProcess, AToolThatDoesNotEndIsStoppedAndReported) {
  // With this variable set, the tool prints "waiting" and then pauses until it is killed.
  setenv("TLMR_STANDIN_HANG", "1", 1);
  const std::vector<std::string> args = DeleteArgs();
  int idleCalls = 0;
  // 1000 ms timeout. The callback runs while RunToolProcess waits, and the test requires it to
  // have run at least once.
  ToolRunResult result = RunToolProcess(args, 1000, [&idleCalls] { ++idleCalls; });
  EXPECT_EQ(result.status, ToolRunStatus::kTimedOut);
  EXPECT_GT(idleCalls, 0);
  // 1000 ms is shown as "1 second". The output captured before the kill, "waiting", follows after
  // a blank line.
  EXPECT_EQ(DryRunResultText(result, args[0], 1000),
            "The program did not end within 1 second and was stopped: " + args[0] +
                "\n\nwaiting\n");
}

TEST_F(DryRunProcess, TheToolGetsNoneOfTheProgramsOpenFiles) {
  // A descriptor opened without close-on-exec, as a database file or its
  // lock might be.
  const std::string path = dir_ + "/held";
  WriteText(path, "x");
  int held = open(path.c_str(), O_RDONLY);
  // A number of 3 or more is not one of the standard streams, so finding it in the child's list
  // would mean it was inherited.
  ASSERT_GE(held, 3);
  setenv("TLMR_STANDIN_LIST_FDS", "1", 1);
  ToolRunResult result = RunToolProcess(DeleteArgs(), kDryRunTimeoutMs);
  // Closed only after the run, so the descriptor was open for the whole time the child existed.
  close(held);
  ASSERT_EQ(result.status, ToolRunStatus::kExited);
  const size_t at = result.standardOutput.find("fds:");
  ASSERT_NE(at, std::string::npos);
  // Takes the text after "fds:" up to the end of that line, e.g. "fds: 0 1 2\n" gives " 0 1 2",
  // which the stream then splits into numbers.
  std::istringstream line(result.standardOutput.substr(at + 4, result.standardOutput.find('\n', at) - at - 4));
  std::set<int> fds;
  int fd;
  while (line >> fd) fds.insert(fd);
  // Only the three standard descriptors may reach the child; the tool already leaves out the
  // directory handle it lists with.
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2}));
}

TEST(DryRunHeadline, SaysTheCommandRanOnlyWhenItDid) {
  ToolRunResult result;
  result.status = ToolRunStatus::kNotStarted;
  EXPECT_EQ(DryRunHeadline(result), "The command did not run, the database was not changed.");
  result.status = ToolRunStatus::kTimedOut;
  EXPECT_EQ(DryRunHeadline(result),
            "The command was stopped before it ended. It ran with --dry-run on a copy of the "
            "database, the database was not changed.");
  // Both an exit and a signal mean the command did run, so both get the same headline.
  for (ToolRunStatus s : {ToolRunStatus::kExited, ToolRunStatus::kSignalled}) {
    result.status = s;
    EXPECT_EQ(DryRunHeadline(result),
              "The command ran on a copy of the database with --dry-run, the database was not "
              "changed.");
  }
}

TEST(DryRunResultText, SignalledTool) {
  ToolRunResult result;
  result.status = ToolRunStatus::kSignalled;
  // For kSignalled, exitCode holds the signal number. The text shows that number, a blank line and
  // the standard error; the program path "/x" does not appear.
  result.exitCode = 11;
  result.standardError = "boom\n";
  EXPECT_EQ(DryRunResultText(result, "/x", kDryRunTimeoutMs),
            "The program was ended by signal 11\n\nboom\n");
}

}  // namespace
