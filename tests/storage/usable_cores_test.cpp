// The processors a process may run on follow its affinity, as taskset or a
// container's cpuset set it, not the machine's total.
#include "storage/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

// The processors in the calling thread's affinity mask, in order.
std::vector<int> AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// UsableCores on a thread held to the given processors.
unsigned UsableCoresOn(const std::vector<int>& cpus) {
  unsigned seen = 0;
  std::thread t([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return;
    seen = UsableCores();
  });
  t.join();
  return seen;
}

TEST(UsableCoresTest, CountsTheProcessorsOfTheAffinityMask) {
  const std::vector<int> cpus = AllowedProcessors();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(UsableCores(), cpus.size());
  EXPECT_EQ(UsableCoresOn({cpus.front()}), 1u);
  if (cpus.size() >= 2) {
    EXPECT_EQ(UsableCoresOn({cpus.front(), cpus.back()}), 2u);
  }
}

}  // namespace
