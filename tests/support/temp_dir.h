// Shared by the tests that work on real files: a fresh temporary folder for
// every test (removed afterwards), whole-file read and write helpers, and
// child processes (some running as the unprivileged "nobody" account) with
// the checks they report through their exit status.

#ifndef TULMORA_TESTS_SUPPORT_TEMP_DIR_H
#define TULMORA_TESTS_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

// Replaces the file's contents with text (creating it if needed).
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// As above, then sets the file's mode.
inline void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  WriteText(path, text);
  chmod(path.c_str(), mode);
}

// The file's whole contents; empty when it cannot be read. (Copied whole
// from the stream's buffer, not character by character.)
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The permission bits of the file, or 0 when it does not exist.
inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs fn in a forked child; the result is the child's exit status (fn's
// result), or 98 when the child did not exit normally.
template <typename Fn>
int RunInChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// In the function a child runs: when condition does not hold, says which
// check failed (on stderr) and returns 1.
#define CHILD_EXPECT(condition)                                                              \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                                              \
    }                                                                                        \
  } while (0)

// Runs fn in a child that has dropped to the unprivileged "nobody" account
// (root ignores file modes); the result is as for RunInChild, and 99 when
// the child could not switch accounts.
template <typename Fn>
int RunAsNobody(Fn fn) {
  return RunInChild([&fn] {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 99;
    return fn();
  });
}

// Fixture giving each test its own empty folder dir_.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tulmora_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    chmod(dir_.c_str(), 0700);  // a test may have made the folder read-only
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The full name of an entry in the folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Whether anything, even a dangling link, has the name.
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  std::string dir_;
};

#endif  // TULMORA_TESTS_SUPPORT_TEMP_DIR_H
