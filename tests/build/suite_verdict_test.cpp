// A suite of a test program without windows runs in one process
// (support/suite_tests.cmake): a case that ends that process early must
// fail the suite, not leave the cases after it unrun under exit status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

// Two more of this build's paths, from the generated file that
// support/build_paths.h names the others from (declared here, where they
// are used, so that no other test file's object changes).
extern "C" const char tulmora_test_suite_exit_probe[];
extern "C" const char tulmora_test_ctest_command[];

namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when not ended normally
  std::string output;
};

// Runs the shell command with the test's own premature-exit file taken out
// of its environment (a child that ran its cases to the end would remove
// this process's file).
Outcome Shell(const std::string& command) {
  Outcome run;
  const std::string line = "env -u TEST_PREMATURE_EXIT_FILE " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Probe() { return Quoted(tulmora_test_suite_exit_probe); }

std::string Runner() {
  return Quoted(std::string(TULMORA_SOURCE_DIR) + "/tests/support/run_whole_suite");
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr char kEndedEarly[] = "before the last case it was given had run: the suite fails";

// The probe's EndsEarly suite, run alone as one process, ends with status 0
// after its second case: the third, which fails when run, never runs.
TEST(WholeSuiteRun, TheProbeSuiteEndsItsProcessWithStatusZero) {
  ASSERT_NE(tulmora_test_suite_exit_probe[0], '\0');
  const Outcome whole = Shell(Probe() + " --gtest_filter='EndsEarly.*'");
  EXPECT_EQ(whole.status, 0) << whole.output;
  EXPECT_TRUE(Has(whole.output, "[ RUN      ] EndsEarly.SecondEndsTheProcess")) << whole.output;
  EXPECT_FALSE(Has(whole.output, "EndsEarly.ThirdFails")) << whole.output;

  const Outcome third = Shell(Probe() + " --gtest_filter='EndsEarly.ThirdFails'");
  EXPECT_EQ(third.status, 1) << third.output;
  EXPECT_TRUE(Has(third.output, "EndsEarly.ThirdFails ran and failed")) << third.output;
}

// Through the runner every suite gets the verdict of all its cases.
TEST(WholeSuiteRun, TheRunnerFailsASuiteWhoseProcessEndsBeforeItsLastCase) {
  const struct {
    const char* filter;
    int status;
    bool ended_early;
  } cases[] = {
      {"EndsEarly.*", 1, true},
      {"EndsEarly.FirstPasses:EndsEarly.SecondEndsTheProcess", 1, true},
      {"EndsEarly.ThirdFails", 1, false},
      {"RunsWhole.*", 0, false},
      {"FailsWhole.*", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const Outcome run = Shell(Runner() + " " + Probe() + " --gtest_filter=" + Quoted(c.filter) +
                          " --gtest_also_run_disabled_tests");
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(Has(run.output, kEndedEarly), c.ended_early) << run.output;
  }
}

// CTest, reading the probe's suites as it reads every test program's,
// reports the suite that ended early as failed, and the others by their
// cases.
class SuiteTestsFile : public TempDirTest {};

TEST_F(SuiteTestsFile, CTestFailsTheSuiteWhoseProcessEndedEarly) {
  ASSERT_NE(tulmora_test_ctest_command[0], '\0');
  // What tests/CMakeLists.txt writes for a test program, and the test
  // folder's file that includes it.
  WriteText(Path("probe_suites_include.cmake"),
            "set(_program [==[" + std::string(tulmora_test_suite_exit_probe) + "]==])\n" +
                "set(_workdir [==[" + dir_ + "]==])\n" +
                "set(_env [==[TULMORA_TEST_BINARY=" + tulmora_test_suite_exit_probe + "]==])\n" +
                "set(_list [==[" + Path("probe_suites.txt") + "]==])\n" +
                "include([==[" + TULMORA_SOURCE_DIR + "/tests/support/suite_tests.cmake]==])\n");
  WriteText(Path("CTestTestfile.cmake"),
            "include([==[" + Path("probe_suites_include.cmake") + "]==])\n");

  const Outcome run = Shell(Quoted(tulmora_test_ctest_command) + " --test-dir " + Quoted(dir_) +
                        " --output-on-failure");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_EQ(ReadText(Path("probe_suites.txt")), "EndsEarly;RunsWhole;FailsWhole");
  EXPECT_TRUE(Has(run.output, "EndsEarly.* (Failed)")) << run.output;
  EXPECT_TRUE(Has(run.output, "FailsWhole.* (Failed)")) << run.output;
  EXPECT_FALSE(Has(run.output, "RunsWhole.* (Failed)")) << run.output;
  EXPECT_TRUE(Has(run.output, kEndedEarly)) << run.output;
  EXPECT_TRUE(Has(run.output, "33% tests passed, 2 tests failed out of 3")) << run.output;
}

}  // namespace
