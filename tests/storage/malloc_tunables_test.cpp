// Which malloc settings of GLIBC_TUNABLES the wipe of freed memory knows.
#include "storage/malloc_tunables.h"

#include <gtest/gtest.h>

#include <string>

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
  // A long setting is cut to the room given.
  char small[12];
  ASSERT_TRUE(UnknownMallocTunable("glibc.malloc.hugetlb=2", small, sizeof small));
  EXPECT_EQ(std::string(small), "glibc.mallo");
}

}  // namespace
