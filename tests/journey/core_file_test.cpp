// A crash of the real program writes no core file, also for a user whose
// core limit allows them; with TLMR_CORE_DUMPS=1 (the switch for
// debugging) the same crash writes one, which shows that the setting of
// this machine would write a core file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/journey/journey_fixture.h"

namespace journey {
namespace {

class CoreFile : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    // "ulimit -c" of 64 MiB for the program (enough for the kernel to write
    // a core file, which it then cuts), and the AddressSanitizer build told
    // to leave that limit alone as the release build does.
    const rlimit cores{64u << 20, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &cores), 0);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr && *asan != '\0' ? asan
                                                                             : "detect_leaks=1:abort_on_error=1") +
                                ":disable_coredump=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  // Starts the program, waits until its start is done (the settings are
  // written), and returns its core limits as /proc/<pid>/limits gives them:
  // soft and hard, e.g. "0 0" or "67108864 unlimited".
  std::string StartAndReadCoreLimit() {
    if (!s().Start()) return "the main window did not appear";
    if (!WaitUntil([&] { return FileExists(s().ConfigPath()); }, kWindowSeconds)) {
      return "no settings written";
    }
    std::ifstream limits("/proc/" + std::to_string(s().program().pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
      if (line.rfind("Max core file size", 0) != 0) continue;
      std::istringstream words(line.substr(18));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
    return "no core limit";
  }

  // Crashes the program (SIGABRT, as abort() does) and returns the names of
  // the core files in the home folder and below it (the program works in
  // its per-user folder there).
  std::string CrashAndListCoreFiles() {
    kill(s().program().pid(), SIGABRT);
    const int status = s().program().WaitExit(kStartSeconds);
    EXPECT_EQ(status, 128 + SIGABRT);
    std::string cores;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s().home())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("core", 0) == 0) cores += entry.path().string() + " ";
    }
    return cores;
  }
};

TEST_F(CoreFile, ACrashOfTheProgramWritesNoCoreFile) {
  Step("start with a core limit of 64 MiB");
  const std::string limit = StartAndReadCoreLimit();
  EXPECT_EQ(limit, "0 0");
  Step("crash");
  EXPECT_EQ(CrashAndListCoreFiles(), "");
}

TEST_F(CoreFile, WithTheSwitchACrashWritesACoreFile) {
  std::ifstream pattern("/proc/sys/kernel/core_pattern");
  std::string where;
  std::getline(pattern, where);
  if (where != "core") GTEST_SKIP() << "core files of this machine go to " << where;
  s().AddEnvironment("TLMR_CORE_DUMPS=1");
  Step("start with the switch");
  EXPECT_EQ(StartAndReadCoreLimit(), "67108864 unlimited");
  Step("crash");
  EXPECT_NE(CrashAndListCoreFiles(), "");
}

}  // namespace
}  // namespace journey
