// The process-wide wipe of freed heap memory: a block freed (by free(),
// operator delete, or a realloc that moves it) no longer holds what it
// held, anywhere in the process; the observer sees each block as it was.
#include "storage/freed_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
// nothing of what it held behind. With a second thread, a block is copied
// elsewhere no more often than glibc alone copies it.
TEST(FreedMemoryTest, GrowingBlocksStayInPlaceAndMovedOnesLeaveNothing) {
  for (const char* what : {"grow", "grow-threads", "grow-mapped", "mapped-statistics"}) {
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
    EXPECT_LE(with[i], without[i] + 1) << wiped.err << "\nglibc alone:\n" << kept.err;
    EXPECT_LE(with[i], 64u) << wiped.err;
  }
}

// The live-block marks with the allocator's realloc() moving a block while
// another takes the old block's memory at once: the taken block keeps its
// mark, so that it is wiped as it is freed. (The preloaded realloc() takes
// it within the call, where another thread could.)
TEST(FreedMemoryTest, GrowingOrShrinkingKeepsTheMarkOfABlockTakenAtOnceFromTheOldOne) {
  const ChildRun run = RunFaults("hand-over", true, TULMORA_HAND_OVER_REALLOC);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
}

// Four threads take blocks of the same few sizes, grow or shrink them with
// realloc(), fill them with a secret and free them, all at once, so that
// what one gives back another takes at once; the secret-free probe
// (scripts/secret_free_probe.c, preloaded after the program's own free())
// looks at every block after the wipe: none is freed holding the secret,
// with each thread's own arena and with one arena for all, its tcache on
// and off. With arenas of their own, no realloc() of the allocator moves a
// block holding it either (one arena for all: see freed_memory.h on the
// window between the look at the next chunk and glibc's realloc()).
TEST(FreedMemoryTest, GrowingAndFreeingOnFourThreadsAtOnceLeavesNoFreedBlockUnwiped) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t secret = set.Add("", 13);
  char folder[] = "/tmp/tulmora-race-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string secrets = std::string(folder) + "/secrets";
  {
    const int fd = open(secrets.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, set.Text(secret), set.Length(secret)), static_cast<ssize_t>(set.Length(secret)));
    ASSERT_EQ(write(fd, "\n", 1), 1);
    close(fd);
  }
  struct Case {
    const char* tunables;  // null: none
    bool own_arenas;
  };
  const Case cases[] = {
      {nullptr, true},
      {"glibc.malloc.arena_max=1", false},
      {"glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tunables != nullptr ? c.tunables : "(none)");
    const std::string report = std::string(folder) + "/report";
    unlink(report.c_str());
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], 2);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      unsetenv(kKeepFreedMemoryVariable);
      if (c.tunables != nullptr) {
        setenv("GLIBC_TUNABLES", c.tunables, 1);
      } else {
        unsetenv("GLIBC_TUNABLES");
      }
      setenv("LD_PRELOAD", TULMORA_SECRET_FREE_PROBE, 1);
      setenv("TULMORA_PROBE_SECRETS", secrets.c_str(), 1);
      setenv("TULMORA_PROBE_REPORT", report.c_str(), 1);
      setenv("TULMORA_RACE_SECRET", set.Text(secret), 1);
      execl(TULMORA_FREED_MEMORY_FAULTS, TULMORA_FREED_MEMORY_FAULTS, "race", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    std::string err;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    std::string text;
    {
      std::ifstream in(report);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("summary ", 0) == 0) text = line;
      }
    }
    unsigned long seen = 0;
    unsigned long holding = 0;
    unsigned long moves = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "summary frees_seen=%lu frees_holding=%lu realloc_moves_holding=%lu",
                          &seen, &holding, &moves),
              3)
        << text;
    EXPECT_GT(seen, 20000u) << text;
    EXPECT_EQ(holding, 0u) << text;
    if (c.own_arenas) {
      EXPECT_EQ(moves, 0u) << text;
    }
    unlink(report.c_str());
  }
  unlink(secrets.c_str());
  rmdir(folder);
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

// What heap_rerun (tests/storage/plain_heap) said of its run.
struct RerunReport {
  int status = -1;
  std::string out;
  std::string err;
  std::string Field(const std::string& name) const {
    const std::string key = name + " ";
    std::size_t at = 0;
    std::string joined;
    while ((at = out.find(key, at)) != std::string::npos) {
      if (at == 0 || out[at - 1] == '\n') {
        const std::size_t end = out.find('\n', at);
        if (!joined.empty()) joined += "\n";
        joined += out.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
      }
      at += key.size();
    }
    return joined;
  }
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// Runs heap_rerun with the environment's additions (NAME=value), through
// the command before it when one is given (valgrind); without /proc when
// asked (in a mount namespace of its own; false when that cannot be had).
bool RunRerun(const std::vector<std::string>& env, RerunReport& report,
              const std::vector<std::string>& before = {}, bool without_proc = false,
              const char* argument = nullptr) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    unsetenv(kKeepFreedMemoryVariable);
    unsetenv("G_SLICE");
    unsetenv("LD_PRELOAD");
    unsetenv("GLIBC_TUNABLES");
    for (const std::string& entry : env) unsetenv(entry.substr(0, entry.find('=')).c_str());
    // The additions after the rest, in their order: a name given twice
    // stands twice, as an environment may hold it.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (without_proc) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          umount2("/proc", MNT_DETACH) != 0) {
        _exit(77);
      }
    }
    std::vector<char*> argv;
    for (const std::string& word : before) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(TULMORA_HEAP_RERUN));
    if (argument != nullptr) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  std::string out_text;
  std::thread out_reader([&] { out_text = ReadAll(out[0]); });
  report.err = ReadAll(err[0]);
  out_reader.join();
  report.out = out_text;
  waitpid(pid, &report.status, 0);
  return true;
}

// The program as released (GLib loaded, glibc's allocator) runs its heap
// from several threads under each of glibc's malloc settings: it keeps its
// name after running itself again for GSlice, and where the wipe must step
// aside (a setting it does not know, another allocator, switched off) the
// note says why; under the settings it knows, the wipe stays on.
TEST(FreedMemoryTest, UnderEachMallocSettingTheProgramRunsAndSaysWhyTheWipeIsOff) {
  struct Case {
    std::vector<std::string> env;
    bool wiping;
    const char* note;  // a part of the note; null: none
  };
  const Case cases[] = {
      {{}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=2"}, false,
       "Freed memory is not wiped: a malloc setting the wipe does not know (GLIBC_TUNABLES sets "
       "glibc.malloc.hugetlb=2)."},
      {{"GLIBC_TUNABLES=glibc.malloc.arena_max=1"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.perturb=85"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.check=3"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.top_pad=0:glibc.malloc.trim_threshold=0"},
       true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.mxfast=0:glibc.malloc.no_such_setting=1"}, false,
       "(GLIBC_TUNABLES sets glibc.malloc.no_such_setting=1)"},
      // Every block mapped by itself and given back to the system as it is
      // freed, also the ones the checks at start look at once freed.
      {{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=16"}, true, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=32"}, true, nullptr},
      {{"MALLOC_MMAP_THRESHOLD_=0"}, true, nullptr},
      // Freed blocks joined to the top and the top given back at once.
      {{"GLIBC_TUNABLES=glibc.malloc.trim_threshold=0:glibc.malloc.top_pad=0:glibc.malloc.tcache_count=0:"
        "glibc.malloc.mxfast=0"},
       true, nullptr},
      {{"GLIBC_TUNABLES=glibc.mem.tagging=1"}, false, "(GLIBC_TUNABLES sets glibc.mem.tagging=1)"},
      // GLIBC_TUNABLES twice in the environment: glibc applies both, in order.
      {{"GLIBC_TUNABLES=glibc.malloc.arena_max=8", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2"}, false,
       "(GLIBC_TUNABLES sets glibc.malloc.hugetlb=2)"},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "GLIBC_TUNABLES=glibc.malloc.arena_max=8"}, false,
       "(GLIBC_TUNABLES sets glibc.malloc.hugetlb=2)"},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}, true, nullptr},
      {{"LD_PRELOAD=libc_malloc_debug.so.0", "MALLOC_CHECK_=3"}, false,
       "Freed memory is not wiped: another allocator gives the program its memory."},
      {{std::string("LD_PRELOAD=") + TULMORA_OTHER_ALLOCATOR}, false,
       "Freed memory is not wiped: another allocator gives the program its memory."},
      {{"TLMR_KEEP_FREED_MEMORY=1"}, false,
       "Freed memory is not wiped, GLib's small blocks included: TLMR_KEEP_FREED_MEMORY=1 is set."},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& entry : c.env) trace += entry + " ";
    SCOPED_TRACE(c.env.empty() ? std::string("(nothing set)") : trace);
    RerunReport run;
    ASSERT_TRUE(RunRerun(c.env, run));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out << run.err;
    EXPECT_EQ(run.Field("comm"), "heap_rerun") << run.out;
    const bool kept = !c.env.empty() && c.env[0] == "TLMR_KEEP_FREED_MEMORY=1";
    EXPECT_EQ(run.Field("g_slice"), kept ? "" : "always-malloc") << run.out;
    EXPECT_EQ(run.Field("wiping"), c.wiping ? "1" : "0") << run.out;
    if (c.note == nullptr) {
      EXPECT_EQ(run.Field("note"), "") << run.out;
    } else {
      EXPECT_NE(run.Field("note").find(c.note), std::string::npos) << run.out;
    }
  }
}

// Without /proc the program still runs itself again by its own path (it
// keeps its name) and the wipe's checks find the heap.
TEST(FreedMemoryTest, WithoutProcTheProgramKeepsItsNameAndTheWipe) {
  RerunReport run;
  ASSERT_TRUE(RunRerun({}, run, {}, true));
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 77) {
    GTEST_SKIP() << "no mount namespace of its own to be had here";
  }
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out << run.err;
  EXPECT_EQ(run.Field("comm"), "heap_rerun") << run.out;
  EXPECT_EQ(run.Field("g_slice"), "always-malloc") << run.out;
  EXPECT_EQ(run.Field("wiping"), "1") << run.out;
}

// Under valgrind the wipe steps aside before it looks at the heap: valgrind
// reports nothing, and the note says why.
TEST(FreedMemoryTest, UnderValgrindTheWipeStepsAsideBeforeAnyCheck) {
  if (system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  RerunReport run;
  ASSERT_TRUE(RunRerun({}, run, {"valgrind", "--error-exitcode=9", "-q"}, false, "idle"));
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out << run.err;
  EXPECT_EQ(run.err.find("Invalid read"), std::string::npos) << run.err;
  EXPECT_EQ(run.Field("wiping"), "0") << run.out;
  EXPECT_NE(run.Field("note").find("the program runs under valgrind"), std::string::npos) << run.out;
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
