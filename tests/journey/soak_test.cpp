// The soak run: the real tulmora program (the AddressSanitizer build)
// driven with random use for a while: random commands from the menus and
// the keyboard, dialogs opened and answered, typing, locks, two databases.
// It must end without a sanitizer report, without a hang and without a lost
// record (the databases are read from outside afterwards).
//
// The length is TULMORA_SOAK_SECONDS (default 60); scripts/soak runs it for
// longer. The random sequence is seeded from TULMORA_SOAK_SEED (default:
// the time), printed so that a failing run can be repeated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/journey/journey_fixture.h"
#include "tests/journey/outside_checks.h"
#include "tests/journey/soak_driver.h"

namespace journey {
namespace {

class Soak : public JourneyFixture {};

TEST_F(Soak, RandomUseEndsCleanWithEveryRecord) {
  const char* seconds_text = std::getenv("TULMORA_SOAK_SECONDS");
  const double seconds = seconds_text != nullptr ? std::atof(seconds_text) : 60;
  const char* seed_text = std::getenv("TULMORA_SOAK_SEED");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                                             : static_cast<unsigned>(std::time(nullptr));
  std::printf("[ soak     ] %.0f seconds, seed %u (TULMORA_SOAK_SEED=%u repeats it)\n", seconds,
              seed, seed);

  Step("two databases made with the library");
  SoakDriver driver(s(), seed);
  ASSERT_TRUE(driver.PrepareDatabases());

  Step("start");
  driver.WriteConfiguration();
  ASSERT_TRUE(s().Start({s().DocsFolder()})) << "the main window did not appear";

  Step("random use");
  const SoakResult result = driver.Run(seconds);
  EXPECT_TRUE(result.ok) << result.failure << "\nlast actions:\n" << result.recent_actions;
  std::printf("[ soak     ] %d actions, %d dialogs answered\n", result.actions,
              result.dialogs_answered);

  Step("lock and quit");
  if (s().Running()) {
    driver.DismissDialogs();
    s().MainKeys({"ctrl+shift+l"});
    QuitCleanly();
  } else {
    ADD_FAILURE() << "the program ended during the soak";
    EXPECT_EQ(s().SanitizerReport(), "");
  }

  Step("every record read from outside");
  std::string why;
  EXPECT_TRUE(driver.CheckDatabases(why)) << why;
}

}  // namespace
}  // namespace journey
