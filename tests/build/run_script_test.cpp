// scripts/run needs a display to show the program on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(RunScript, WithoutADisplayItSaysSoAndFails) {
  // Unsetting both variables leaves the script no display. 2>&1 folds its message into the
  // captured output, so the test checks the exact text and a non-zero exit.
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
                              TULMORA_SOURCE_DIR + "/scripts/run 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(output,
            "scripts/run: no display to show the program on (neither DISPLAY nor WAYLAND_DISPLAY "
            "is set)\n");
}
