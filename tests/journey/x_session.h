// Driving the real tulmora program from outside, as a user would: child
// processes with bounded waits, and the X tools (xdotool, xclip, import)
// that find windows, give them the focus, press keys, type text and read
// the clipboard.
//
// Every wait here has a deadline and polls; nothing waits without end, so a
// program that stalls fails the step instead of hanging the test. The
// deadlines are generous (the program runs under AddressSanitizer and the
// suite runs with many jobs on few cores), and a wait returns as soon as
// its condition holds.
#ifndef TULMORA_TESTS_JOURNEY_X_SESSION_H
#define TULMORA_TESTS_JOURNEY_X_SESSION_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace journey {

// The outcome of one child process.
struct RunResult {
  int status = -1;         // exit status; -1 when it did not exit normally
  bool timed_out = false;  // killed at its deadline
  std::string output;      // stdout and stderr together
};

// Runs argv (argv[0] looked up in PATH) with the given text on its standard
// input, killing it (and its process group) at the deadline.
RunResult Run(const std::vector<std::string>& argv, double timeout_seconds,
              const std::string& input = std::string());

// Polls cond every poll_seconds until it holds or timeout_seconds pass.
bool WaitUntil(const std::function<bool()>& cond, double timeout_seconds,
               double poll_seconds = 0.1);

// Seconds since an arbitrary start, monotonic.
double Now();

// A started program: its own process group, its output in a log file. The
// destructor kills the group when the program still runs.
class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts argv with the environment env (NAME=value entries), in folder
  // cwd, stdout and stderr appended to log_path. False when it cannot start.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& cwd, const std::string& log_path);
  // True while the program runs (reaps it when it ended).
  bool Running();
  // Waits for the end; at the deadline kills the group. The exit status, or
  // 128 + signal, or -1 when it had to be killed.
  int WaitExit(double timeout_seconds);
  // Kills the group at once and reaps the program.
  void Kill();
  pid_t pid() const { return pid_; }
  int exit_status() const { return exit_status_; }
  // The log file's contents.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::string log_path_;
};

// The X side. Window names are POSIX extended regular expressions, matched
// with case.
class XSession {
 public:
  // Visible windows whose name matches.
  std::vector<std::string> Find(const std::string& name_regex);
  // The first visible window whose name matches, waiting for it; empty when
  // none appears in time.
  std::string WaitWindow(const std::string& name_regex, double timeout_seconds = 60);
  // Waits until no visible window's name matches.
  bool WaitGone(const std::string& name_regex, double timeout_seconds = 60);
  // The window's name (title); empty when it is gone.
  std::string Name(const std::string& window);
  // Gives the window the keyboard focus (no window manager runs, so the
  // focus is set directly) and waits until it has it.
  bool Focus(const std::string& window);
  // Focuses the window, then presses each key chord in turn ("ctrl+n",
  // "Escape", "alt+a").
  bool Keys(const std::string& window, const std::vector<std::string>& chords);
  // Focuses the window, then types the text (ASCII).
  bool Type(const std::string& window, const std::string& text);
  // Moves the pointer to (x, y) relative to the window and clicks button 1.
  bool Click(const std::string& window, int x, int y);
  // The window's position and size on the screen.
  bool Geometry(const std::string& window, int& x, int& y, int& width, int& height);
  // The rectangle the window takes on the screen with the frame a window
  // manager gave it (title bar and borders, from _NET_FRAME_EXTENTS; the
  // window alone when it has no frame).
  bool FrameGeometry(const std::string& window, int& x, int& y, int& width, int& height);
  // The size of the screen.
  bool ScreenSize(int& width, int& height);
  // The text the CLIPBOARD selection holds; empty when it holds none.
  std::string Clipboard();
  // The text the PRIMARY selection holds; empty when it holds none.
  std::string Primary();
  // Saves a picture of the whole screen (for a failure's report).
  void Screenshot(const std::string& png_path);
};

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_X_SESSION_H
