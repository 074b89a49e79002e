#include "tests/journey/tulmora_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "tests/journey/program_build.h"

extern char** environ;

namespace journey {

namespace {

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The test's environment for the program: the display and sanitizer
// settings stay; the home folder is the session's; the program's own
// variables are dropped so that the user's defaults apply, and G_SLICE so
// that the program runs itself again for it as it does for a user.
std::vector<std::string> ProgramEnvironment(const std::string& home,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (StartsWith(*e, "HOME=") || StartsWith(*e, "TLMR_") || StartsWith(*e, "USERPROFILE=") ||
        StartsWith(*e, "ASAN_OPTIONS=") || StartsWith(*e, "UBSAN_OPTIONS=") ||
        StartsWith(*e, "XDG_CONFIG_HOME=") || StartsWith(*e, "XDG_DATA_HOME=") ||
        StartsWith(*e, "XDG_CACHE_HOME=") || StartsWith(*e, "GTK_THEME=") ||
        StartsWith(*e, "G_SLICE="))
      continue;
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + home);
  // A report ends the program with a non-zero status and stands in its
  // output; leaks are reported at the end.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") +
                (asan != nullptr && *asan != '\0' ? asan : "detect_leaks=1:abort_on_error=1"));
  env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1");
  // An extra entry takes the place of one of the same name; the extra
  // entries all stay, in their order (an environment may hold a variable
  // more than once).
  for (const std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    for (auto it = env.begin(); it != env.end();) {
      it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

TulmoraSession::TulmoraSession(const std::string& root) : root_(root) {
  home_ = root_ + "/home";
  mkdir(home_.c_str(), 0700);
  log_path_ = root_ + "/tulmora-output.log";
}

TulmoraSession::~TulmoraSession() { program_.Kill(); }

bool TulmoraSession::Start(const std::vector<std::string>& arguments) {
  // TULMORA_JOURNEY_PROGRAM runs another build of the program (to measure
  // it the same way).
  std::vector<std::string> argv = {JourneyProgramPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!program_.Start(argv, ProgramEnvironment(home_, extra_env_), home_, log_path_))
    return false;
  main_ = x_.WaitWindow(kMainWindowName, kStartSeconds);
  if (main_.empty()) return false;
  return x_.Focus(main_);
}

int TulmoraSession::Quit() {
  if (!program_.Running()) return program_.exit_status();
  MainKeys({"ctrl+q"});
  return program_.WaitExit(kStartSeconds);
}

std::string TulmoraSession::MainWindow() {
  const std::vector<std::string> ids = x_.Find(kMainWindowName);
  if (!ids.empty()) main_ = ids.front();
  return main_;
}

std::string TulmoraSession::MainWindowName() { return x_.Name(MainWindow()); }

bool TulmoraSession::WaitMainWindowName(const std::string& regex, double timeout_seconds) {
  const std::regex pattern(regex, std::regex::extended);
  return WaitUntil([&] { return std::regex_search(MainWindowName(), pattern); },
                   timeout_seconds, 0.2);
}

bool TulmoraSession::Menu(int menu_index, const std::vector<std::string>& keys) {
  std::vector<std::string> chords = {"F10"};
  for (int i = 0; i < menu_index; ++i) chords.push_back("Right");
  // The items' mnemonics work once the focus is inside the menu.
  chords.push_back("Down");
  chords.insert(chords.end(), keys.begin(), keys.end());
  return x_.Keys(MainWindow(), chords);
}

bool TulmoraSession::MainKeys(const std::vector<std::string>& chords) {
  return x_.Keys(MainWindow(), chords);
}

std::string TulmoraSession::WaitDialog(const std::string& name_regex, double timeout_seconds) {
  const std::string id = x_.WaitWindow(name_regex, timeout_seconds);
  if (id.empty()) return id;
  x_.Focus(id);
  return id;
}

std::string TulmoraSession::SanitizerReport() const {
  std::istringstream lines(program_.Log());
  std::string line;
  std::string report;
  bool inside = false;
  while (std::getline(lines, line)) {
    const bool starts = line.find("ERROR: AddressSanitizer") != std::string::npos ||
                        line.find("ERROR: LeakSanitizer") != std::string::npos ||
                        line.find("runtime error:") != std::string::npos ||
                        line.find("SUMMARY: ") != std::string::npos;
    if (starts) inside = true;
    if (inside) report += line + "\n";
  }
  return report;
}

std::string TulmoraSession::OutputTail(std::size_t count) const {
  const std::string all = program_.Log();
  std::size_t pos = all.size();
  for (std::size_t n = 0; n <= count && pos > 0; ++n) {
    pos = all.rfind('\n', pos - 1);
    if (pos == std::string::npos) {
      pos = 0;
      break;
    }
  }
  return all.substr(pos);
}

}  // namespace journey
