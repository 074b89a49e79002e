// The process-wide wipe of freed heap memory: a block freed (by free(),
// operator delete, or a realloc that moves it) no longer holds what it
// held, anywhere in the process; the observer sees each block as it was.
#include "storage/freed_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/secret_scan.h"

namespace {

// A heap block holding the secret (as UTF-8, UTF-16 or UTF-32 text) that
// the caller then lets go of.
void* BlockWith(const secretmem::SecretSet& set, std::size_t secret, std::size_t unit,
                std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  std::memset(block, 0x20, size);
  for (std::size_t i = 0; i < set.Length(secret); ++i) {
    block[8 + i * unit] = static_cast<unsigned char>(set.Text(secret)[i]);
    if (unit > 1) std::memset(block + 8 + i * unit + 1, 0, unit - 1);
  }
  return block;
}

TEST(FreedMemoryTest, TheObserverSeesEveryFreedBlockHoldingASecret) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t secret = set.Add("", 20);
  secretmem::FreedSecretCount freed(set);
  freed.Start();
  std::free(BlockWith(set, secret, 1, 64));
  std::free(BlockWith(set, secret, 2, 200));
  std::free(BlockWith(set, secret, 4, 300));
  // A block with a live neighbour moves when it grows.
  void* grows = BlockWith(set, secret, 1, 48);
  void* neighbour = std::malloc(48);
  std::free(std::realloc(grows, 5000));
  std::free(neighbour);
  {
    std::string copy(set.Text(secret), set.Length(secret));
    copy += std::string(64, '-');
  }
  std::free(std::malloc(64));
  freed.Stop();
  // Five blocks, and the realloc's old block: the string's first block is
  // a copy too when it grows.
  EXPECT_GE(freed.count(), 6u);
}

// Copies freed in every way the process frees memory, in the three
// encodings; with the wipe started none of them stays anywhere.
TEST(FreedMemoryTest, FreedCopiesAreGoneFromTheProcessOnceWipingStarted) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t a = set.Add("", 24);
  const std::size_t b = set.Add("", 30);
  StartWipingFreedMemory();
  EXPECT_TRUE(WipingFreedMemory());

  // free() of small blocks (kept by the allocator for reuse), of a large
  // one, and of text in each encoding.
  for (std::size_t unit : {1u, 2u, 4u}) std::free(BlockWith(set, a, unit, 40 * unit));
  std::free(BlockWith(set, b, 1, 300000));
  // A realloc that grows and moves, and one that shrinks.
  void* moves = BlockWith(set, b, 2, 80);
  void* neighbour = std::malloc(80);
  void* moved = std::realloc(moves, 100000);
  std::free(moved);
  std::free(neighbour);
  // Blocks grown in steps (in place where the allocator can), as a stream
  // grows its buffer.
  auto* grown = static_cast<unsigned char*>(BlockWith(set, a, 1, 64));
  for (std::size_t n = 128; n <= 300000; n += 4096) {
    grown = static_cast<unsigned char*>(std::realloc(grown, n));
  }
  std::free(grown);
  void* shrunk = std::realloc(BlockWith(set, b, 1, 4000), 16);
  std::free(shrunk);
  // operator delete, and a string that grows (its first block is freed).
  {
    std::string text(set.Text(a), set.Length(a));
    text.append(100, '-');
    text.append(1000, '-');
    std::vector<std::wstring> wide;
    wide.emplace_back(set.Text(b), set.Text(b) + set.Length(b));
  }

  const auto found = set.ScanProcess();
  EXPECT_TRUE(found.empty()) << secretmem::Describe(found);
}

// The control: a copy that is still held is found, so the scan above
// would have seen one.
TEST(FreedMemoryTest, ALiveCopyIsFound) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t a = set.Add("", 24);
  StartWipingFreedMemory();
  std::unique_ptr<std::string> live(new std::string(set.Text(a) + 6, 14));
  const auto found = set.ScanProcess();
  ASSERT_EQ(found.size(), 1u) << secretmem::Describe(found);
  EXPECT_NE(found[0].what.find("UTF-8, 14 of 24"), std::string::npos) << found[0].what;
  explicit_bzero(live->data(), live->size());
}

// A program without sanitizers, with the wipe on glibc's allocator
// (tests/storage/plain_heap), run with the wipe on and, for comparison, off.
struct ChildRun {
  int status = 0;
  std::string err;
};

ChildRun RunFaults(const char* what, bool wipe, const char* preload = nullptr) {
  int pipe_fds[2];
  ChildRun run;
  if (pipe(pipe_fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (wipe) {
      unsetenv(kKeepFreedMemoryVariable);
    } else {
      setenv(kKeepFreedMemoryVariable, "1", 1);
    }
    if (preload != nullptr) {
      setenv("LD_PRELOAD", preload, 1);
      if (std::strstr(preload, "malloc_debug") != nullptr) setenv("MALLOC_CHECK_", "3", 1);
    }
    execl(TULMORA_FREED_MEMORY_FAULTS, TULMORA_FREED_MEMORY_FAULTS, what, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

// Each fault aborts with glibc's own message, the same with the wipe as
// without it; a fault that glibc lets through (a free into the middle of a
// block) ends as it does without the wipe, with the neighbour it reaches
// over untouched.
TEST(FreedMemoryTest, WrongFreesAbortWithTheCLibrarysMessageAsWithoutTheWipe) {
  struct Case {
    const char* what;
    const char* message;  // null: glibc lets it through, the program goes on
  };
  const Case cases[] = {
      {"double-free", "free(): double free detected in tcache 2"},
      {"double-free-large", "double free or corruption (!prev)"},
      {"double-free-fast", "double free or corruption (fasttop)"},
      {"free-inside", "double free or corruption (out)"},
      {"free-misaligned", "free(): invalid pointer"},
      {"free-stack", "double free or corruption (out)"},
      {"free-mapped", "free(): invalid pointer"},
      {"free-mid-block", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRun wiped = RunFaults(c.what, true);
    const ChildRun kept = RunFaults(c.what, false);
    if (c.message != nullptr) {
      EXPECT_TRUE(WIFSIGNALED(wiped.status) && WTERMSIG(wiped.status) == SIGABRT) << wiped.err;
      EXPECT_NE(wiped.err.find(c.message), std::string::npos) << wiped.err;
    } else {
      EXPECT_TRUE(WIFEXITED(wiped.status) && WEXITSTATUS(wiped.status) == 0) << wiped.err;
      EXPECT_NE(wiped.err.find("no abort"), std::string::npos) << wiped.err;
    }
    EXPECT_EQ(wiped.status, kept.status);
    EXPECT_EQ(wiped.err, kept.err);
  }
}

// The "moves <step> <count>" lines of a run, joined.
std::vector<std::size_t> MoveCounts(const std::string& err) {
  std::vector<std::size_t> counts;
  std::size_t at = 0;
  while ((at = err.find("moves ", at)) != std::string::npos) {
    std::size_t step = 0;
    std::size_t count = 0;
    if (std::sscanf(err.c_str() + at, "moves %zu %zu", &step, &count) == 2) counts.push_back(count);
    at += 6;
  }
  return counts;
}

// Blocks grown in steps stay where they are when the allocator can grow
// them there, keep their contents, and a block that must move leaves
// nothing of what it held behind. With a second thread, a block moves no
// more often than glibc alone moves it.
TEST(FreedMemoryTest, GrowingBlocksStayInPlaceAndMovedOnesLeaveNothing) {
  for (const char* what : {"grow", "grow-threads", "grow-mapped"}) {
    const ChildRun run = RunFaults(what, true);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << what << ": " << run.err;
  }
  const ChildRun wiped = RunFaults("grow-threads", true);
  const ChildRun kept = RunFaults("grow-threads", false);
  const std::vector<std::size_t> with = MoveCounts(wiped.err);
  const std::vector<std::size_t> without = MoveCounts(kept.err);
  ASSERT_EQ(with.size(), 2u) << wiped.err;
  ASSERT_EQ(without.size(), 2u) << kept.err;
  for (std::size_t i = 0; i < with.size(); ++i) {
    // (One more: the mapped block's remapping, with more room, may move it
    // at another size than glibc's own.)
    EXPECT_LE(with[i], without[i] + 1) << wiped.err << "\nglibc alone:\n" << kept.err;
  }
}

// Under glibc's malloc checker (a preloaded allocator that offers its
// functions only under their version) the program starts and runs: the
// wipe steps aside and every block goes back to the checker.
TEST(FreedMemoryTest, UnderAPreloadedMallocCheckerTheWipeStepsAside) {
  const char* checker = "libc_malloc_debug.so.0";
  const ChildRun run = RunFaults("start", true, checker);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  EXPECT_NE(run.err.find("wiping 0"), std::string::npos) << run.err;
  // And the checker still finds a double free.
  const ChildRun fault = RunFaults("double-free", true, checker);
  EXPECT_TRUE(WIFSIGNALED(fault.status) && WTERMSIG(fault.status) == SIGABRT) << fault.err;
  EXPECT_NE(fault.err.find("free(): invalid pointer"), std::string::npos) << fault.err;
}

// Under another preloaded allocator (unversioned functions, blocks of its
// own layout) the wipe steps aside too; a block that reached the C
// library's free(), or was read as the C library's, would abort or crash.
TEST(FreedMemoryTest, UnderAnotherPreloadedAllocatorEveryBlockGoesBackToIt) {
  const ChildRun run = RunFaults("start", true, TULMORA_OTHER_ALLOCATOR);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  EXPECT_NE(run.err.find("wiping 0"), std::string::npos) << run.err;
  const ChildRun grow = RunFaults("grow-plain", true, TULMORA_OTHER_ALLOCATOR);
  EXPECT_TRUE(WIFEXITED(grow.status) && WEXITSTATUS(grow.status) == 0) << grow.err;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the wipe runs in its free hook; a double free
// still gets the sanitizer's report with the allocation and free stacks.
TEST(FreedMemoryDeathTest, AddressSanitizerKeepsItsDoubleFreeReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StartWipingFreedMemory();
        void* volatile p = std::malloc(48);
        std::memset(p, 'S', 48);
        std::free(p);
        std::free(p);
      },
      "attempting double-free.*freed by thread T0 here.*previously allocated by thread T0 here");
}
#endif

}  // namespace
