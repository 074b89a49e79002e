// Which malloc settings of GLIBC_TUNABLES the wipe of freed memory knows.
#include "storage/malloc_tunables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MallocTunablesTest, SettingsThatMoveHeapsOrAreNewAreNamed) {
  struct Case {
    const char* tunables;
    const char* unknown;  // null: every malloc setting is known
  };
  const Case cases[] = {
      {nullptr, nullptr},
      {"", nullptr},
      {"glibc.malloc.arena_max=2", nullptr},
      {"glibc.malloc.hugetlb=0", nullptr},
      {"glibc.malloc.hugetlb=1", nullptr},
      {"glibc.malloc.hugetlb=2", "glibc.malloc.hugetlb=2"},
      {"glibc.malloc.hugetlb=2097152", "glibc.malloc.hugetlb=2097152"},
      {"glibc.malloc.mmap_threshold=4096:glibc.malloc.tcache_count=0:glibc.malloc.perturb=85", nullptr},
      {"glibc.malloc.check=3:glibc.malloc.top_pad=0:glibc.malloc.trim_threshold=0", nullptr},
      {"glibc.malloc.mxfast=0:glibc.malloc.tcache_max=0:glibc.malloc.tcache_unsorted_limit=1", nullptr},
      {"glibc.malloc.mmap_max=0:glibc.malloc.arena_test=1", nullptr},
      // Other namespaces are not the allocator's.
      {"glibc.cpu.hwcaps=-AVX2:glibc.pthread.rseq=0:glibc.rtld.nns=8", nullptr},
      // A setting of a later glibc, and one without a value.
      {"glibc.malloc.arena_max=1:glibc.malloc.new_thing=1:glibc.malloc.hugetlb=2",
       "glibc.malloc.new_thing=1"},
      {"glibc.malloc.perturb", nullptr},
      {"glibc.malloc.hugetlb", "glibc.malloc.hugetlb"},
      {"glibc.mem.tagging=0", nullptr},
      {"glibc.mem.tagging=1", "glibc.mem.tagging=1"},
      // A name that only begins like a known one.
      {"glibc.malloc.arena_maximum=3", "glibc.malloc.arena_maximum=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tunables != nullptr ? c.tunables : "(unset)");
    char unknown[64] = "untouched";
    const bool found = UnknownMallocTunable(c.tunables, unknown, sizeof unknown);
    EXPECT_EQ(found, c.unknown != nullptr);
    if (c.unknown != nullptr) {
      EXPECT_EQ(std::string(unknown), c.unknown);
    }
  }
  // A setting given again overrides what came before: the last value of
  // hugetlb counts, also when an earlier one was not known.
  {
    char unknown[64] = "";
    EXPECT_FALSE(UnknownMallocTunable("glibc.malloc.hugetlb=2:glibc.malloc.hugetlb=0", unknown, sizeof unknown));
    EXPECT_TRUE(UnknownMallocTunable("glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=2", unknown, sizeof unknown));
    EXPECT_EQ(std::string(unknown), "glibc.malloc.hugetlb=2");
    // glibc reads "0x0" as 0, but the wipe knows only the plain values.
    EXPECT_TRUE(UnknownMallocTunable("glibc.malloc.hugetlb=0x0", unknown, sizeof unknown));
  }
  // A long setting is cut to the room given.
  char small[12];
  ASSERT_TRUE(UnknownMallocTunable("glibc.malloc.hugetlb=2", small, sizeof small));
  EXPECT_EQ(std::string(small), "glibc.mallo");
}

// The environment may hold GLIBC_TUNABLES more than once; glibc applies
// every entry in its order, a later setting overriding an earlier one.
TEST(MallocTunablesTest, EveryEntryOfTheEnvironmentCountsInItsOrder) {
  struct Case {
    std::vector<const char*> env;
    const char* unknown;  // null: every malloc setting is known
  };
  const Case cases[] = {
      {{}, nullptr},
      {{"HOME=/root", "PATH=/bin"}, nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.arena_max=8", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2"},
       "glibc.malloc.hugetlb=2"},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "GLIBC_TUNABLES=glibc.malloc.arena_max=8"},
       "glibc.malloc.hugetlb=2"},
      // The later entry sets hugetlb again.
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "HOME=/root", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
       nullptr},
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2097152"},
       "glibc.malloc.hugetlb=2097152"},
      {{"GLIBC_TUNABLES=glibc.mem.tagging=1", "GLIBC_TUNABLES=glibc.mem.tagging=0"}, nullptr},
      {{"GLIBC_TUNABLES=glibc.mem.tagging=0", "GLIBC_TUNABLES=glibc.mem.tagging=1"}, "glibc.mem.tagging=1"},
      // A name glibc does not know, in a second entry.
      {{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", "GLIBC_TUNABLES=glibc.malloc.later=1"},
       "glibc.malloc.later=1"},
      // Only the variable itself: not one whose name begins like it.
      {{"GLIBC_TUNABLES_X=glibc.malloc.hugetlb=2", "XGLIBC_TUNABLES=glibc.malloc.hugetlb=2"}, nullptr},
      // The aliases glibc also reads set settings known at every value.
      {{"MALLOC_MMAP_THRESHOLD_=0", "MALLOC_ARENA_MAX=1", "MALLOC_TOP_PAD_=0"}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<const char*> env = c.env;
    std::string trace;
    for (const char* e : env) trace += std::string(e) + " ";
    SCOPED_TRACE(trace);
    env.push_back(nullptr);
    char unknown[64] = "untouched";
    const bool found = UnknownMallocTunable(env.data(), unknown, sizeof unknown);
    EXPECT_EQ(found, c.unknown != nullptr);
    if (c.unknown != nullptr) {
      EXPECT_EQ(std::string(unknown), c.unknown);
    }
  }
  EXPECT_FALSE(UnknownMallocTunable(static_cast<const char* const*>(nullptr), nullptr, 0));
}

}  // namespace
