// "Test with --dry-run": when it may run, the command it runs, the run of
// tlmr_auth_tool as a child process, and the text that reports the run.
//
// The child gets an argument vector (no shell, no quoting, no pipe), an
// empty standard input (/dev/null), and none of this process's other open
// files; its standard output and error are captured. The run waits a bounded
// time: a tool that has not ended by then is killed and reported as stopped.
#ifndef TULMORA_CMDBUILDER_DRY_RUN_H
#define TULMORA_CMDBUILDER_DRY_RUN_H

#include <functional>
#include <string>
#include <vector>

#include "cmdbuilder/command_options.h"

struct BuiltCommand;

// Name of the tool's executable beside the program's own.
constexpr char kAuthToolFileName[] = "tlmr_auth_tool";
// How long the test waits for the tool before stopping it.
constexpr int kDryRunTimeoutMs = 30000;

// The full path of kAuthToolFileName in the folder of the running program's
// executable; the file need not exist.
std::string FindAuthToolPath();

// The enabling rule of "Test with --dry-run" for the options read from the
// dialog: all commands complete, an operation that offers a dry run, no
// smart card, every secret that may be read (database password, other
// database's password, a passphrase in use) from a file, record values from
// a file for add, update and import, and a rekey input file for a rekey.
bool DryRunAllowed(const CommandOptions& options, bool commandsComplete);

// The Bash build with --dry-run and --non-interactive set, whatever the
// options say. 0, or -1 with the build's message.
int BuildDryRunCommand(CommandOptions options, BuiltCommand& built, std::string& message);

enum class ToolRunStatus {
  kExited,      // exitCode holds the tool's exit code
  kSignalled,   // the tool was ended by signal exitCode
  kNotStarted,  // missing, not an executable file, or the start failed
  kTimedOut,    // it did not end in time and was killed
};

struct ToolRunResult {
  ToolRunStatus status = ToolRunStatus::kNotStarted;
  int exitCode = -1;
  std::string standardOutput;  // raw bytes, at most kMaxCapturedBytes
  std::string standardError;
};

constexpr size_t kMaxCapturedBytes = 1 << 20;

// Runs argv[0] with argv and waits for it at most timeoutMs. idle, when set,
// is called about every 50 ms while waiting (the dialog keeps its windows
// painted there). The program must be an existing regular file that this
// user may execute; otherwise nothing is started.
ToolRunResult RunToolProcess(const std::vector<std::string>& argv, int timeoutMs,
                             const std::function<void()>& idle = nullptr);

// The report of a run, UTF-8 or raw output bytes:
//   started and ended:  "Exit code %ld\n\n" + stdout + stderr
//   not started:        "The program could not be started: " + program
//   timed out:          "The program did not end within N seconds and was
//                        stopped: " + program + "\n\n" + output so far
//   signalled:          "The program was ended by signal N\n\n" + output
std::string DryRunResultText(const ToolRunResult& result, const std::string& program,
                             int timeoutMs);

// The line above the result. It says the command ran only when it did:
//   ended (or signalled): "The command ran on a copy of the database with
//                          --dry-run, the database was not changed."
//   not started:          "The command did not run, the database was not
//                          changed."
//   timed out:            "The command was stopped before it ended. It ran
//                          with --dry-run on a copy of the database, the
//                          database was not changed."
std::string DryRunHeadline(const ToolRunResult& result);

#endif  // TULMORA_CMDBUILDER_DRY_RUN_H
