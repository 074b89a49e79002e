// The Command Builder's quoting of one argument (cmdbuilder/shell_quote.h):
// the input is the value's bytes, quoted for Bash, PowerShell and cmd.exe.
//
// Bash: the quoted form is handed to a real bash, which must turn it back
// into exactly the value's bytes as one word. One bash process serves the
// whole run: each value is written to it as the command line
// "p <quoted>" of a function that prints its argument count, the
// argument's length in bytes and the argument; the answer is read back
// before the next input, so a failure belongs to the input that caused it.
// The bash runs with an empty environment (LC_ALL=C, PATH naming no folder),
// in restricted mode with "kill" and "enable" disabled, and, when this
// program runs as root, as the user nobody: a quoting fault makes it run
// parts of a fuzzer-made value as commands, and those must not reach
// anything outside it.
//
// PowerShell and cmd.exe (not on this machine): the documented rules,
// checked byte for byte; the cmd.exe form is also read back as cmd.exe and
// the parser of the started program read it.
//
// Promises checked: no crash, hang or over-read; a refusal leaves the output
// empty; a value made only of the shell's bare characters is written
// unchanged; Bash refuses exactly the values that hold a NUL (no argument
// of any program can hold one) and gives every other value back exactly
// through bash; cmd.exe refuses a NUL, a double quote, LF and CR and
// otherwise writes the value between double quotes with each % doubled and
// every backslash of a trailing run doubled, which gives the value back as
// one argument of the started program; PowerShell refuses a NUL, an empty value, a
// double quote, LF, CR and a trailing backslash and otherwise writes the
// value between single quotes with each ' and each typographic single quote
// (U+2018..U+201B) doubled.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdbuilder/shell_quote.h"
#include "fuzz/fuzz_support.h"

namespace {

// --- the bash at the other end of two pipes ---------------------------------

class Bash {
 public:
  // Starts bash and defines the printing function; aborts when it cannot.
  Bash() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fuzz::Fail("no pipes for bash");
    pid_ = fork();
    if (pid_ < 0) fuzz::Fail("cannot start bash");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setsid();
      if (geteuid() == 0) {
        // nobody / nogroup
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      }
      char* const argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"),
                            const_cast<char*>("--noprofile"), const_cast<char*>("-r"), nullptr};
      char* const envp[] = {const_cast<char*>("LC_ALL=C"),
                            const_cast<char*>("PATH=/nonexistent-tulmora-fuzz"), nullptr};
      execve("/bin/bash", argv, envp);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    signal(SIGPIPE, SIG_IGN);
    // The function prints "argc:length:" and the first argument's bytes.
    Send(
        "enable -n kill enable\n"
        "p() { printf '%s:%s:%s' \"$#\" \"${#1}\" \"$1\"; }\n"
        "printf 'ready:'\n");
    if (ReadUntilColon() != "ready") fuzz::Fail("bash did not start");
  }

  ~Bash() {
    close(to_);
    close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // What bash makes of the quoted word: its argument count and the first
  // argument's bytes.
  void Words(const std::string& quoted, long& count, std::string& first) {
    Send("p " + quoted + "\n");
    count = std::strtol(ReadUntilColon().c_str(), nullptr, 10);
    const std::string length_text = ReadUntilColon();
    char* end = nullptr;
    const unsigned long length = std::strtoul(length_text.c_str(), &end, 10);
    if (length_text.empty() || *end != '\0' || length > (1u << 24)) {
      fuzz::Fail("bash printed no argument length (a quoting fault broke the command)");
    }
    first = ReadBytes(length);
  }

 private:
  void Send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(to_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fuzz::Fail("bash stopped reading (a quoting fault ended it)");
      done += static_cast<std::size_t>(n);
    }
  }

  // One byte, waiting at most five seconds.
  char ReadByte() {
    if (pos_ < buffered_.size()) return buffered_[pos_++];
    buffered_.clear();
    pos_ = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) fuzz::Fail("bash gave no answer (a quoting fault left a word open)");
      pollfd p{from_, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fuzz::Fail("bash ended (a quoting fault made it exit)");
      buffered_.assign(chunk, static_cast<std::size_t>(n));
      return buffered_[pos_++];
    }
  }

  std::string ReadUntilColon() {
    std::string s;
    for (char c = ReadByte(); c != ':'; c = ReadByte()) {
      s += c;
      if (s.size() > 32) fuzz::Fail("bash printed something else (a quoting fault ran a command)");
    }
    return s;
  }

  std::string ReadBytes(std::size_t n) {
    std::string s;
    s.reserve(n);
    while (s.size() < n) s += ReadByte();
    return s;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
  std::size_t pos_ = 0;
};

bool Bare(unsigned char c, int shell) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (std::strchr("+,-./:=_", c) != nullptr && c != '\0') return true;
  if (c == '@') return shell != kShellPowerShell;
  if (c == '\\') return shell != kShellBash;
  return false;
}

bool AllBare(const std::string& value, int shell) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (!Bare(c, shell)) return false;
  }
  return !(shell == kShellPowerShell && value[0] == '-' &&
           value.find_first_of(".,") != std::string::npos);
}

bool Has(const std::string& value, const char* bytes, std::size_t n) {
  return value.find_first_of(std::string(bytes, n)) != std::string::npos;
}

std::string CmdForm(const std::string& value) {
  std::string out = "\"";
  for (char c : value) out += c == '%' ? std::string("%%") : std::string(1, c);
  for (std::size_t i = value.size(); i > 0 && value[i - 1] == '\\'; --i) out += '\\';
  return out + "\"";
}

// What a program started from a cmd.exe script gets as its arguments from
// a word of the script: cmd.exe makes %% one %, then the program's parser
// splits the command line (blanks outside quotes separate arguments; 2n
// backslashes before a double quote give n and the quote opens or closes,
// 2n + 1 give n and a literal quote; other backslashes are literal).
std::vector<std::string> CmdArguments(const std::string& word) {
  std::string line;
  for (std::size_t i = 0; i < word.size(); ++i) {
    line += word[i];
    if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
  }
  std::vector<std::string> args;
  std::string arg;
  bool quoted = false, have = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(n / 2, '\\');
        if (n % 2 == 1) {
          arg += '"';
          ++i;
        }
      } else {
        arg.append(n, '\\');
      }
      have = true;
    } else if (c == '"') {
      quoted = !quoted;
      have = true;
      ++i;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (have) args.push_back(arg);
      arg.clear();
      have = false;
      ++i;
    } else {
      arg += c;
      have = true;
      ++i;
    }
  }
  if (have) args.push_back(arg);
  return args;
}

std::string PowerShellForm(const std::string& value) {
  std::string out = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\'') {
      out += "''";
    } else if (i + 2 < value.size() && static_cast<unsigned char>(value[i]) == 0xE2 &&
               static_cast<unsigned char>(value[i + 1]) == 0x80 &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      out += value.substr(i, 3) + value.substr(i, 3);
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bash* bash = new Bash;
  if (size > 65536) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  const bool nul = value.find('\0') != std::string::npos;

  for (int shell = kShellBash; shell < kShellCount; ++shell) {
    std::string out = "left over";
    const int rc = QuoteShellArgument(value, shell, out);
    if (rc != 0 && rc != -1) fuzz::Fail("an undocumented result");
    if (rc != 0 && !out.empty()) fuzz::Fail("a refusal left text in the output");
    if (AllBare(value, shell)) {
      if (rc != 0 || out != value) fuzz::Fail("a bare value was not written unchanged");
      continue;
    }
    bool refused = false;
    std::string expected;
    if (shell == kShellBash) {
      refused = nul;
    } else if (shell == kShellCmd) {
      refused = Has(value, "\0\"\n\r", 4);
      expected = CmdForm(value);
    } else {
      refused = value.empty() || Has(value, "\0\"\n\r", 4) || value.back() == '\\';
      expected = PowerShellForm(value);
    }
    if (refused != (rc != 0)) fuzz::Fail("a value was refused, or passed, against the rules");
    if (rc != 0) continue;
    if (shell != kShellBash) {
      if (out != expected) fuzz::Fail("a quoted form differs from the rules");
      if (shell == kShellCmd && CmdArguments(out) != std::vector<std::string>{value}) {
        fuzz::Fail("a program started by cmd.exe would not get the value back");
      }
      continue;
    }
    long count = 0;
    std::string word;
    bash->Words(out, count, word);
    if (count != 1) fuzz::Fail("bash made other than one word of a quoted value");
    if (word != value) fuzz::Fail("bash did not turn the quoted form back into the value");
  }
  return 0;
}
