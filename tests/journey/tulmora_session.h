// One user's session with the real tulmora program: a fresh home folder,
// the program started there on the test's X display, its main window found,
// and the ways a user reaches commands (menus by keyboard, accelerators,
// dialogs by their titles).
#ifndef TULMORA_TESTS_JOURNEY_TULMORA_SESSION_H
#define TULMORA_TESTS_JOURNEY_TULMORA_SESSION_H

#include <string>
#include <vector>

#include "tests/journey/x_session.h"

namespace journey {

// The name of the main window: the program title, with " - " and the active
// database's file name while one is open.
inline constexpr char kMainWindowName[] = "^Tulmora( - .*)?$";

// Deadlines, in seconds: for the program's start and end (AddressSanitizer
// makes both slow) and for a window to appear after a key.
inline constexpr double kStartSeconds = 120;
inline constexpr double kWindowSeconds = 60;

class TulmoraSession {
 public:
  // Makes root/home (the user's fresh home folder) and root/docs.
  explicit TulmoraSession(const std::string& root);
  ~TulmoraSession();

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  // home/.tulmora and the files the program keeps there.
  std::string UserFolder() const { return home_ + "/.tulmora"; }
  std::string ConfigPath() const { return UserFolder() + "/tulmora.ini"; }
  std::string RecentFilesPath() const { return UserFolder() + "/recent_files.txt"; }
  std::string AccessLogPath() const { return UserFolder() + "/logs/access.log"; }
  std::string DocsFolder() const { return UserFolder() + "/docs"; }

  // Extra NAME=value entries for the program's environment (before Start),
  // in their order; a name given twice stands twice.
  void AddEnvironment(const std::string& entry) { extra_env_.push_back(entry); }

  // Starts the program and waits for its main window. The program path is
  // the build's tulmora executable, or TULMORA_JOURNEY_PROGRAM when set.
  bool Start(const std::vector<std::string>& arguments = {});
  // Ctrl+Q on the main window, then waits for the program to end. The exit
  // status (0 for a clean end), or -1 when it had to be killed.
  int Quit();
  bool Running() { return program_.Running(); }
  // Kills the program at once (after a failure).
  void Kill() { program_.Kill(); }

  // The main window (its X id); refreshed by MainWindow().
  std::string MainWindow();
  // The main window's current name.
  std::string MainWindowName();
  // Waits until the main window's name matches the regular expression.
  bool WaitMainWindowName(const std::string& regex, double timeout_seconds = kWindowSeconds);

  // Opens the menu bar with F10, moves right `menu_index` menus (0 File,
  // 1 Edit, 2 Records, 3 View, 4 Users, 5 Security, 6 Tools, 7 Help),
  // enters the menu with Down (its first item is then selected) and presses
  // the keys (an item's unique mnemonic letter, or arrows and Return).
  bool Menu(int menu_index, const std::vector<std::string>& keys);
  // Presses key chords on the main window.
  bool MainKeys(const std::vector<std::string>& chords);

  // Waits for a window by name (regular expression), focuses it and
  // returns its id; empty (after a screenshot) when it does not appear.
  std::string WaitDialog(const std::string& name_regex, double timeout_seconds = kWindowSeconds);

  // Every line of the program's output that belongs to a sanitizer report
  // (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer).
  std::string SanitizerReport() const;
  // The program's whole output.
  std::string Output() const { return program_.Log(); }
  // The last lines of the program's output, for failure messages.
  std::string OutputTail(std::size_t lines = 40) const;

  XSession& x() { return x_; }
  Program& program() { return program_; }

 private:
  std::string root_;
  std::string home_;
  std::string log_path_;
  std::string main_;
  std::vector<std::string> extra_env_;
  Program program_;
  XSession x_;
};

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_TULMORA_SESSION_H
