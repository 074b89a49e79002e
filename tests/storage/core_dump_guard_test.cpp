// The program's start keeps secrets out of core files: the process is not
// dumpable and its core limit is 0, so a crash writes no core file; with
// TLMR_CORE_DUMPS=1 a crash writes one, and still without the secrets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storage/core_dump_guard.h"
#include "storage/freed_memory.h"
#include "storage/large_block.h"
#include "storage/secret_memory.h"
#include "storage/secure_buffer.h"
#include "tests/support/memory_map.h"
#include "tests/support/temp_dir.h"

namespace {

// A core limit that lets the kernel write a core file, as a user's
// "ulimit -c unlimited" does.
bool AllowCores() {
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  return setrlimit(RLIMIT_CORE, &unlimited) == 0;
}

TEST(CoreDumpGuard, AGuardedProcessIsNotDumpableAndHasNoCoreLimit) {
  EXPECT_EQ(RunInChild([] {
              CHILD_EXPECT(AllowCores());
              CHILD_EXPECT(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1);
              const ProcessMemoryGuard guard = ProtectProcessMemory(nullptr);
              CHILD_EXPECT(!guard.cores_allowed && guard.not_dumpable && guard.core_limit_zero &&
                           guard.secret_pool && guard.freed_memory_wiped);
              CHILD_EXPECT(WipingFreedMemory());
              CHILD_EXPECT(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0);
              rlimit core{};
              CHILD_EXPECT(getrlimit(RLIMIT_CORE, &core) == 0);
              CHILD_EXPECT(core.rlim_cur == 0 && core.rlim_max == 0);
              SecureBuffer key;
              CHILD_EXPECT(key.Load("k", 1) == 1 && LeftOutOfCores(key.data()));
              return 0;
            }),
            0);
}

// Only exactly "1" keeps cores possible.
TEST(CoreDumpGuard, OnlyTheExactSwitchKeepsCoresPossible) {
  const struct {
    const char* setting;
    bool allowed;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1 ", false}, {"yes", false}, {"1", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(RunInChild([&c] {
                CHILD_EXPECT(AllowCores());
                const ProcessMemoryGuard guard = ProtectProcessMemory(c.setting);
                CHILD_EXPECT(guard.cores_allowed == c.allowed && guard.secret_pool &&
                             guard.freed_memory_wiped);
                CHILD_EXPECT((prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1) == c.allowed);
                rlimit core{};
                CHILD_EXPECT(getrlimit(RLIMIT_CORE, &core) == 0);
                CHILD_EXPECT((core.rlim_cur == RLIM_INFINITY) == c.allowed);
                return 0;
              }),
              0)
        << (c.setting == nullptr ? "(unset)" : c.setting);
  }
}

class CoreDumpCrash : public TempDirTest {
 protected:
  // The secrets the crashing child holds, and a plain text it holds beside
  // them (which must be in a core file, so that its absence means nothing
  // was written).
  static constexpr char kKey[] = "KEY-7d1f0c8e-e4b2-4a55-9e3c-secret-in-a-buffer";
  static constexpr char kText[] = "TEXT-3b9a2e71-opened-password-in-a-large-block";
  static constexpr char kPlain[] = "PLAIN-ac44f0d2-an-ordinary-heap-string-no-secret";

  // Starts a child in dir_ that may write core files, guards it with the
  // setting, fills the secrets and the plain text, and aborts. The wait
  // status.
  int Crash(const char* setting) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0 || !AllowCores()) _exit(90);
      ProtectProcessMemory(setting);
      SecureBuffer key;
      key.Load(kKey, sizeof kKey);
      LargeBlock text(1, LargeBlock::kSecret);
      std::memcpy(text.data(), kText, sizeof kText);
      volatile char* plain = static_cast<char*>(std::malloc(sizeof kPlain));
      std::memcpy(const_cast<char*>(plain), kPlain, sizeof kPlain);
      std::abort();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // Whether the bytes of text stand anywhere in the file (tens of
  // megabytes: mapped and searched with memmem).
  static bool FileHolds(const std::string& path, const char* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool found = false;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      const std::size_t size = static_cast<std::size_t>(st.st_size);
      void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (bytes != MAP_FAILED) {
        found = memmem(bytes, size, text, std::strlen(text)) != nullptr;
        munmap(bytes, size);
      }
    }
    close(fd);
    return found;
  }
};

TEST_F(CoreDumpCrash, ACrashOfTheGuardedProcessWritesNoCoreFile) {
  const int status = Crash(nullptr);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_FALSE(Exists(Path("core")));
}

// The control: with the switch the same crash writes a core file, and the
// secrets are not in it while the plain text is.
TEST_F(CoreDumpCrash, WithTheSwitchACoreFileIsWrittenWithoutTheSecrets) {
  std::FILE* pattern = std::fopen("/proc/sys/kernel/core_pattern", "r");
  char line[256] = {};
  if (pattern != nullptr) {
    if (std::fgets(line, sizeof line, pattern) == nullptr) line[0] = 0;
    std::fclose(pattern);
  }
  if (std::strncmp(line, "core\n", 5) != 0) GTEST_SKIP() << "core files go elsewhere: " << line;
  const int status = Crash("1");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(WCOREDUMP(status));
  ASSERT_TRUE(Exists(Path("core")));
  EXPECT_TRUE(FileHolds(Path("core"), kPlain));
  EXPECT_FALSE(FileHolds(Path("core"), kKey));
  EXPECT_FALSE(FileHolds(Path("core"), kText));
}

}  // namespace
