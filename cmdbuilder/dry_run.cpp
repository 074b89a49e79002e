/*
 * Decides whether the dialog's dry-run test may run, builds its Bash command with the dry run
 * forced on, and runs the tool as a spawned child whose standard output and error come back
 * through non-blocking pipes. RunToolProcess waits in poll steps of at most 50 ms, empties both
 * pipes with Drain, checks for the child's exit without blocking and calls idle between steps
 * until the tool ends or the deadline passes. DryRunResultText and DryRunHeadline then turn the
 * ToolRunResult into the report. Fd owns each descriptor, so every early return closes the pipes.
 */
#include "cmdbuilder/dry_run.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cmdbuilder/tool_command.h"

extern char** environ;

// readlink does not add a terminator, so only its n bytes are used. The folder is everything
// before the last slash: "/opt/t/bin/app" gives "/opt/t/bin/tlmr_auth_tool". When readlink fails
// or the path has no slash, the folder is empty and the result is "/tlmr_auth_tool".
std::string FindAuthToolPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::string folder;
  if (n > 0) {
    folder.assign(buffer, static_cast<size_t>(n));
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
  return folder + "/" + kAuthToolFileName;
}

// The checks refuse in turn, and the first refusal returns false. The passphrase source counts
// only when keyHasPassphrase is set. The stdin checks matter because the child's standard input is
// /dev/null.
bool DryRunAllowed(const CommandOptions& o, bool commandsComplete) {
  if (!commandsComplete) return false;
  if (!OperationOffersDryRun(o.operation)) return false;
  if (o.unlockMethod == kUnlockSmartCard) return false;
  if (o.passwordSource.kind != kSecretFromFile) return false;
  if (o.otherPasswordSource.kind != kSecretFromFile) return false;
  if (o.keyHasPassphrase && o.passphraseSource.kind != kSecretFromFile) return false;
  if ((o.operation == kOpAddRecord || o.operation == kOpUpdateRecord ||
       o.operation == kOpImport) &&
      !o.valuesFromFile) {
    return false;
  }
  if (o.operation == kOpRekey && o.rekeyFile.empty()) return false;
  return true;
}

// The options arrive by value, so forcing these two flags leaves the caller's options unchanged.
// Shell 0 is the Bash build.
int BuildDryRunCommand(CommandOptions options, BuiltCommand& built, std::string& message) {
  options.dryRun = true;
  options.nonInteractive = true;
  return BuildToolCommand(options, 0, built, message);
}

namespace {

using Clock = std::chrono::steady_clock;

// A single owner of a descriptor, with -1 meaning none. get() hands out a reference so pipe2's
// results can be stored in it. Close may be called more than once.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int& get() { return fd_; }
  int value() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Both ends are close-on-exec, so the child keeps only the copies dup2 places on 1 and 2. Only the
// read end is made non-blocking, so Drain returns when the pipe is empty.
bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.get() = fds[0];
  writeEnd.get() = fds[1];
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads what is available; closes the descriptor at end of file or error.
void Drain(Fd& fd, std::string& into) {
  // Bytes beyond kMaxCapturedBytes are still read but dropped, so a chatty child never blocks on a
  // full pipe. For example, with 1048000 bytes held, a read of 4096 appends only 576.
  char buffer[4096];
  while (fd.value() >= 0) {
    ssize_t n = read(fd.value(), buffer, sizeof(buffer));
    if (n > 0) {
      size_t room = kMaxCapturedBytes > into.size() ? kMaxCapturedBytes - into.size() : 0;
      into.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is empty for now, so it stays open for the next poll.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.Close();
  }
}

bool IsStartable(const std::string& program) {
  struct stat st;
  return !program.empty() && stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(program.c_str(), X_OK) == 0;
}

void RecordExit(int status, ToolRunResult& result) {
  if (WIFEXITED(status)) {
    result.status = ToolRunStatus::kExited;
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.status = ToolRunStatus::kSignalled;
    result.exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
}

}  // namespace

ToolRunResult RunToolProcess(const std::vector<std::string>& argv, int timeoutMs,
                             const std::function<void()>& idle) {
  ToolRunResult result;
  // The default result reports kNotStarted.
  if (argv.empty() || !IsStartable(argv[0])) return result;

  Fd outRead, outWrite, errRead, errWrite;
  if (!MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite)) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.value(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.value(), 2);
  // Open databases, lock files and journals stay with this process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The child starts with an empty signal mask and every signal at its default action.
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int started = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write ends must be closed, or the reads would never see end of file.
  outWrite.Close();
  errWrite.Close();
  if (started != 0) return result;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool reaped = false;
  int status = 0;
  while (true) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outRead.value() >= 0) fds[count++] = {outRead.value(), POLLIN, 0};
    if (errRead.value() >= 0) fds[count++] = {errRead.value(), POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remaining time is clamped to 0 to 50 ms: 120 ms left waits 50, and an overdue deadline
    // waits 0. With no pipe left open, poll just sleeps.
    int wait = static_cast<int>(std::max<long long>(0, std::min<long long>(50, left.count())));
    poll(count ? fds : nullptr, count, wait);
    Drain(outRead, result.standardOutput);
    Drain(errRead, result.standardError);
    if (!reaped) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) reaped = true;
    }
    // Finished when the tool has ended and its pipes are drained; a
    // grandchild that keeps a pipe open does not hold the test up.
    if (reaped) {
      // A last drain picks up output written just before exit. Pipes still held open elsewhere are
      // not waited for.
      Drain(outRead, result.standardOutput);
      Drain(errRead, result.standardError);
      RecordExit(status, result);
      return result;
    }
    if (Clock::now() >= deadline) {
      // The blocking waitpid, retried on EINTR, reaps the killed child.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      Drain(outRead, result.standardOutput);
      Drain(errRead, result.standardError);
      result.status = ToolRunStatus::kTimedOut;
      result.exitCode = -1;
      return result;
    }
    if (idle) idle();
  }
}

std::string DryRunResultText(const ToolRunResult& result, const std::string& program,
                             int timeoutMs) {
  switch (result.status) {
    case ToolRunStatus::kNotStarted:
      return "The program could not be started: " + program;
    case ToolRunStatus::kTimedOut:
    {
      // The time rounds up to whole seconds: 30000 gives 30 seconds, 1500 gives 2, and 1000 gives
      // "1 second".
      const int seconds = (timeoutMs + 999) / 1000;
      return "The program did not end within " + std::to_string(seconds) +
             (seconds == 1 ? " second" : " seconds") + " and was stopped: " + program + "\n\n" +
             result.standardOutput + result.standardError;
    }
    case ToolRunStatus::kSignalled:
      return "The program was ended by signal " + std::to_string(result.exitCode) + "\n\n" +
             result.standardOutput + result.standardError;
    case ToolRunStatus::kExited:
    default:
      return "Exit code " + std::to_string(result.exitCode) + "\n\n" + result.standardOutput +
             result.standardError;
  }
}

std::string DryRunHeadline(const ToolRunResult& result) {
  switch (result.status) {
    case ToolRunStatus::kNotStarted:
      return "The command did not run, the database was not changed.";
    case ToolRunStatus::kTimedOut:
      return "The command was stopped before it ended. It ran with --dry-run on a copy of the "
             "database, the database was not changed.";
    default:
      return "The command ran on a copy of the database with --dry-run, the database was not "
             "changed.";
  }
}
