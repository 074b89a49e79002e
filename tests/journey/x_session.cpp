/*
 * Runs outside programs with a deadline and drives X windows through command-line tools. Run forks
 * a child in its own process group, feeds its stdin through a pipe, collects stdout and stderr
 * from one shared pipe by polling, and kills the whole group when the deadline passes. Every
 * XSession method is one or more Run calls of xdotool, xwininfo, xprop, xclip or import, followed
 * by parsing of the text they print. Window ids travel between calls as decimal strings. Program
 * keeps one long-lived child whose output goes to a log file; Running, WaitExit and Kill share
 * pid_ and exit_status_, and once the child is reaped pid_ becomes -1. WaitUntil, timed by Now, is
 * the polling loop behind WaitExit, WaitWindow and WaitGone.
 */
#include "tests/journey/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace journey {

namespace {

void SleepSeconds(double seconds) {
  // Fractional seconds become whole microseconds by truncation, e.g. 0.05 gives 50000.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(seconds * 1e6)));
}

// The pointers point into the strings' own buffers, so texts must outlive the result and stay
// unchanged until exec; the trailing nullptr ends the array as the exec calls require, e.g.
// {"xdotool", "search"} gives three entries.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reaps pid without blocking; true with *status when it ended.
bool Reap(pid_t pid, int* status) {
  int s = 0;
  // WNOHANG makes waitpid return 0 while the child still runs and -1 once it is already reaped,
  // and both give false here.
  const pid_t r = waitpid(pid, &s, WNOHANG);
  if (r != pid) return false;
  *status = s;
  return true;
}

// Follows the shell convention: a normal exit gives its code, death by a signal gives 128 plus the
// signal, e.g. SIGKILL (9) gives 137; any other status gives -1.
int StatusCode(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::string Trim(const std::string& text) {
  // Only space, newline, carriage return and tab are stripped; a text made only of them yields an
  // empty string.
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\n' || text[b] == '\r' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\n' || text[e - 1] == '\r' ||
                   text[e - 1] == '\t'))
    --e;
  return text.substr(b, e - b);
}

}  // namespace

double Now() {
  timespec ts;
  // The monotonic clock keeps deadlines steady when the wall clock is changed.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool WaitUntil(const std::function<bool()>& cond, double timeout_seconds, double poll_seconds) {
  const double end = Now() + timeout_seconds;
  for (;;) {
    // cond is checked before the deadline is, so it always runs at least once, and it runs once
    // more after the last sleep; a wait can overrun timeout_seconds by up to one poll plus the
    // time cond takes.
    if (cond()) return true;
    if (Now() >= end) return false;
    SleepSeconds(poll_seconds);
  }
}

RunResult Run(const std::vector<std::string>& argv, double timeout_seconds,
              const std::string& input) {
  RunResult result;
  int out_pipe[2];
  int in_pipe[2];
  // Both pipes are close-on-exec so the parent's ends never leak into the exec'd program; dup2
  // below clears that flag on the copies at 0, 1 and 2. When a pipe cannot be made, the default
  // result comes back: status -1, not timed out, no output.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  // The argument array is built before fork so the child only calls dup2, exec and _exit.
  std::vector<char*> args = CStrings(argv);
  const pid_t pid = fork();
  if (pid == 0) {
    // setpgid is called in both the child and the parent, so the group exists whichever runs
    // first, and kill(-pid) at the deadline reaches it.
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // stderr shares stdout's pipe, so output holds both streams interleaved in the order they were
    // written.
    dup2(out_pipe[1], 2);
    execvp(args[0], args.data());
    // A failed exec ends the child with 127, which StatusCode reports unchanged.
    _exit(127);
  }
  // The parent drops its copies of the child's ends; without that, read would never see
  // end-of-file on the output pipe.
  close(out_pipe[1]);
  close(in_pipe[0]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(in_pipe[1]);
    return result;
  }
  setpgid(pid, pid);
  // The input is small; a child that does not read it gets EPIPE, not us.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in_pipe[1], input.data(), input.size());
    (void)ignored;
  }
  // Closing the write end gives the child end-of-file on stdin, also when input was empty.
  close(in_pipe[1]);

  const double end = Now() + timeout_seconds;
  bool open = true;
  int wait_status = 0;
  bool ended = false;
  // The loop ends only when the pipe is closed and the child is reaped, or at the deadline.
  while (open || !ended) {
    if (!ended && Reap(pid, &wait_status)) ended = true;
    const double left = end - Now();
    if (left <= 0) {
      // The group is killed so grandchildren die too, and the pid is also signalled directly;
      // after SIGKILL the blocking waitpid returns promptly, and timed_out later forces status to
      // -1.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timed_out = true;
      if (!ended) waitpid(pid, &wait_status, 0);
      ended = true;
      break;
    }
    if (open) {
      pollfd p{out_pipe[0], POLLIN, 0};
      // The wait is at most 50 ms and never longer than the time left; the +1 keeps it from being
      // 0 near the deadline, e.g. 0.2 s left gives 51 ms and 0.0004 s left gives 1 ms.
      const int r = poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
      if (r > 0) {
        char buffer[4096];
        // One read per ready poll takes at most 4096 bytes; EINTR keeps the pipe open, end-of-file
        // or any other error closes it.
        const ssize_t n = read(out_pipe[0], buffer, sizeof(buffer));
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (n < 0 && errno != EINTR)) open = false;
      }
      // A grandchild may keep the pipe open after the child ended.
      if (ended && open && r == 0) open = false;
    } else {
      // With the pipe closed, the loop only waits for the child to be reaped, in 10 ms steps.
      SleepSeconds(0.01);
    }
  }
  close(out_pipe[0]);
  result.status = result.timed_out ? -1 : StatusCode(wait_status);
  return result;
}

// A program still tracked is killed with its group and reaped, so no child outlives the object.
Program::~Program() {
  if (pid_ > 0) Kill();
}

bool Program::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& cwd, const std::string& log_path) {
  log_path_ = log_path;
  // The log is opened for appending with mode 0600, so Starts that share a log_path add to one
  // file.
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return false;
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> envp = CStrings(env);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // stdin comes from /dev/null so the program never waits on a terminal; if /dev/null cannot be
    // opened, the test's stdin is inherited.
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    dup2(log, 1);
    dup2(log, 2);
    // A folder that cannot be entered ends the child with 126 and a failed exec with 127, and
    // Running and WaitExit report both; execve does not search PATH, so argv[0] must be a path,
    // and env is the child's whole environment.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent closes the log in every case; the child holds its own copies at 1 and 2.
  close(log);
  if (pid < 0) return false;
  setpgid(pid, pid);
  pid_ = pid;
  // exit_status_ stays -1 until Running reaps the child.
  exit_status_ = -1;
  return true;
}

bool Program::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Once reaped, pid_ is -1, so later calls return false at once and exit_status_ keeps the
  // status.
  if (Reap(pid_, &status)) {
    exit_status_ = StatusCode(status);
    pid_ = -1;
    return false;
  }
  return true;
}

int Program::WaitExit(double timeout_seconds) {
  // On success the status comes from Running's reap, e.g. 137 for a program killed by SIGKILL from
  // elsewhere; a program this method has to kill gives -1 instead.
  if (WaitUntil([this] { return !Running(); }, timeout_seconds, 0.05)) return exit_status_;
  Kill();
  exit_status_ = -1;
  return -1;
}

void Program::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  // The blocking waitpid is bounded because SIGKILL cannot be caught; it also reaps a child that
  // had already ended.
  waitpid(pid_, &status, 0);
  exit_status_ = -1;
  pid_ = -1;
}

std::string Program::Log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> XSession::Find(const std::string& name_regex) {
  // Only a timeout counts as failure; when nothing matches, xdotool prints no ids and the list
  // comes back empty.
  const RunResult r = Run({"xdotool", "search", "--onlyvisible", "--name", name_regex}, 20);
  std::vector<std::string> ids;
  if (r.timed_out) return ids;
  // xdotool matches ignoring case ("tulmora" is also the name of every menu
  // pop-up); the names are matched again here with case.
  const std::regex pattern(name_regex, std::regex::extended);
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    // Lines that are not all digits, such as warnings on the shared stderr, are skipped; each id
    // left costs one more xdotool run through Name.
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::regex_search(Name(line), pattern)) ids.push_back(line);
  }
  return ids;
}

std::string XSession::WaitWindow(const std::string& name_regex, double timeout_seconds) {
  std::string found;
  WaitUntil(
      [&] {
        const std::vector<std::string> ids = Find(name_regex);
        if (ids.empty()) return false;
        // The first id in xdotool's output order wins when several windows match.
        found = ids.front();
        return true;
      },
      timeout_seconds, 0.1);
  return found;
}

bool XSession::WaitGone(const std::string& name_regex, double timeout_seconds) {
  return WaitUntil([&] { return Find(name_regex).empty(); }, timeout_seconds, 0.1);
}

std::string XSession::Name(const std::string& window) {
  const RunResult r = Run({"xdotool", "getwindowname", window}, 20);
  // A window that is gone makes getwindowname fail, and the empty name then matches no pattern in
  // Find.
  if (r.status != 0) return std::string();
  return Trim(r.output);
}

bool XSession::Focus(const std::string& window) {
  if (window.empty()) return false;
  // windowfocus --sync waits for the focus; the deadline bounds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const RunResult r = Run({"xdotool", "windowfocus", "--sync", window}, 10);
    if (r.status == 0) return true;
  }
  return false;
}

bool XSession::Keys(const std::string& window, const std::vector<std::string>& chords) {
  if (!Focus(window)) return false;
  // All chords go to one xdotool call with 80 ms between them; --clearmodifiers releases held
  // modifiers while keys are sent.
  std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers", "--delay", "80"};
  argv.insert(argv.end(), chords.begin(), chords.end());
  return Run(argv, 30).status == 0;
}

bool XSession::Type(const std::string& window, const std::string& text) {
  if (!Focus(window)) return false;
  // "--" ends xdotool's options, so text starting with '-' is typed, not parsed; at 20 ms per
  // character the 60 s deadline allows about 3000 characters.
  return Run({"xdotool", "type", "--clearmodifiers", "--delay", "20", "--", text}, 60).status ==
         0;
}

bool XSession::Click(const std::string& window, int x, int y) {
  if (!Focus(window)) return false;
  // mousemove --sync waits until the pointer has arrived, and the click follows in the same
  // xdotool run.
  return Run({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x),
              std::to_string(y), "click", "1"},
             20)
             .status == 0;
}

bool XSession::Geometry(const std::string& window, int& x, int& y, int& width, int& height) {
  const RunResult r = Run({"xdotool", "getwindowgeometry", "--shell", window}, 20);
  if (r.status != 0) return false;
  std::istringstream lines(r.output);
  std::string line;
  int found = 0;
  // The --shell output has NAME=value lines; other names such as WINDOW are ignored, and atoi
  // gives 0 for a value that is not a number.
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") x = value, ++found;
    else if (name == "Y") y = value, ++found;
    else if (name == "WIDTH") width = value, ++found;
    else if (name == "HEIGHT") height = value, ++found;
  }
  // All four values must be seen; on false, some of the outputs may already be written.
  return found == 4;
}

namespace {

// The numbers after "name:" in xwininfo's output.
int XwininfoValue(const std::string& output, const std::string& name, bool& found) {
  // Only the first "name:" in the output counts, and atoi skips the spaces after the colon; found
  // is only ever set to false, so callers set it true once and one flag covers several lookups.
  const std::size_t at = output.find(name + ":");
  if (at == std::string::npos) {
    found = false;
    return 0;
  }
  return std::atoi(output.c_str() + at + name.size() + 1);
}

}  // namespace

bool XSession::FrameGeometry(const std::string& window, int& x, int& y, int& width,
                             int& height) {
  // xwininfo gives the window's own place on the root window (xdotool adds
  // the window's offset inside its frame once more).
  const RunResult info = Run({"xwininfo", "-id", window}, 20);
  if (info.status != 0) return false;
  bool found = true;
  x = XwininfoValue(info.output, "Absolute upper-left X", found);
  y = XwininfoValue(info.output, "Absolute upper-left Y", found);
  width = XwininfoValue(info.output, "Width", found);
  height = XwininfoValue(info.output, "Height", found);
  if (!found) return false;
  const RunResult extents = Run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}, 20);
  const std::size_t eq = extents.output.find('=');
  // Without frame extents the window's own rectangle is the answer and true is returned.
  if (extents.status != 0 || eq == std::string::npos) return true;
  int left = 0, right = 0, top = 0, bottom = 0;
  // _NET_FRAME_EXTENTS lists left, right, top, bottom; e.g. "2, 2, 24, 2" with x=100, y=150,
  // 800x600 gives x=98, y=126, 804x626.
  if (std::sscanf(extents.output.c_str() + eq + 1, " %d , %d , %d , %d", &left, &right, &top,
                  &bottom) != 4) {
    return true;
  }
  x -= left;
  y -= top;
  width += left + right;
  height += top + bottom;
  return true;
}

bool XSession::ScreenSize(int& width, int& height) {
  const RunResult info = Run({"xwininfo", "-root"}, 20);
  if (info.status != 0) return false;
  bool found = true;
  // For the root window, Width and Height are the screen's size.
  width = XwininfoValue(info.output, "Width", found);
  height = XwininfoValue(info.output, "Height", found);
  return found;
}

std::string XSession::Clipboard() {
  const RunResult r = Run({"xclip", "-o", "-selection", "clipboard"}, 10);
  // The text is Run's merged output, so whatever xclip writes to stderr while it succeeds is part
  // of it.
  return r.status == 0 ? r.output : std::string();
}

std::string XSession::Primary() {
  const RunResult r = Run({"xclip", "-o", "-selection", "primary"}, 10);
  return r.status == 0 ? r.output : std::string();
}

void XSession::Screenshot(const std::string& png_path) {
  // The outcome is not checked; a failed capture leaves only a missing or stale picture.
  Run({"import", "-window", "root", png_path}, 30);
}

}  // namespace journey
