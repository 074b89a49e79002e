// The release program (built without sanitizers, glibc's allocator and the
// wipe of freed memory as users have them) under each of glibc's malloc
// settings, under glibc's malloc checker and under other allocators
// preloaded in its place (tcmalloc, jemalloc): it starts, keeps its name
// after running itself again for GLib's small-block allocator, opens a
// database, adds a record, locks and ends cleanly; where the wipe must step aside, its standard
// error and its status window say so, and where it stays on they say
// nothing. Every setting the wipe knows runs at its edges (0, 1, the
// smallest sizes, the largest value glibc takes and one past it), the
// settings that move glibc's heaps where the wipe looks for them turn it
// off, and GLIBC_TUNABLES given twice in the environment counts in its
// order, as glibc reads it. A sanitizer build has an allocator of its own:
// run these with TULMORA_JOURNEY_PROGRAM set to a release build
// (scripts/test does, with build/release/app/tulmora).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/journey/journey_fixture.h"
#include "tests/journey/program_build.h"

namespace journey {
namespace {

struct MallocSetting {
  const char* name;                // the case's name
  std::vector<std::string> env;    // added to the program's environment, in order
  const char* status_note;         // a line the status window holds; null: no note
  bool wiped = true;               // whether freed memory is wiped
};

constexpr char kMax[] = "18446744073709551615";

std::string Tunables(const std::string& settings) { return "GLIBC_TUNABLES=" + settings; }

// Each of the settings joined, "glibc.malloc." before each name.
std::string MallocTunables(const std::vector<std::string>& settings) {
  std::string joined;
  for (const std::string& setting : settings) {
    if (!joined.empty()) joined += ":";
    joined += "glibc.malloc." + setting;
  }
  return Tunables(joined);
}

const char kHugetlbNote[] =
    "WARNING: Freed memory is not wiped: a malloc setting the wipe does not know (GLIBC_TUNABLES "
    "sets glibc.malloc.hugetlb=2).";

const char kOtherAllocatorNote[] =
    "WARNING: Freed memory is not wiped: another allocator gives the program its memory.";

const MallocSetting kSettings[] = {
    {"Plain", {}, nullptr},
    {"HugetlbOff", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, nullptr},
    {"HugetlbTransparent", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}, nullptr},
    {"HugetlbPages", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2"}, kHugetlbNote, false},
    {"ArenaMax", {"GLIBC_TUNABLES=glibc.malloc.arena_max=1"}, nullptr},
    {"MmapThreshold", {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096"}, nullptr},
    {"NoTcache", {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"}, nullptr},
    {"Perturb", {"GLIBC_TUNABLES=glibc.malloc.perturb=165"}, nullptr},
    {"Check", {"GLIBC_TUNABLES=glibc.malloc.check=3"}, nullptr},
    {"MallocChecker", {"LD_PRELOAD=libc_malloc_debug.so.0", "MALLOC_CHECK_=3"}, kOtherAllocatorNote,
     false},
    // Other allocators in glibc's place: their blocks are left to them.
    {"Tcmalloc", {"LD_PRELOAD=libtcmalloc_minimal.so.4"}, kOtherAllocatorNote, false},
    {"Jemalloc", {"LD_PRELOAD=libjemalloc.so.2"}, kOtherAllocatorNote, false},
    // Every setting the wipe knows at 0, at 1, at its smallest sizes, and
    // at the largest value glibc takes (arena_max, arena_test and the
    // thresholds take any; check 3, mmap_threshold 32 MiB, mxfast 160
    // bytes, perturb 255, tcache_count 65535, tcache_max 1032 bytes), then
    // one past it (glibc ignores the value). (mmap_threshold at 0, 1, 16
    // and 32, where glibc maps every block by itself and unmaps it as it is
    // freed, and glibc's other names for the settings at 0 run in
    // FreedMemoryTest's table, in a program with GLib and the wipe: the
    // whole program then takes a minute or more to start, wipe or no wipe.)
    {"EverySettingAtZero",
     {MallocTunables({"arena_max=0", "arena_test=0", "check=0", "mmap_max=0", "mxfast=0", "perturb=0",
                      "tcache_count=0", "tcache_max=0", "tcache_unsorted_limit=0", "top_pad=0",
                      "trim_threshold=0", "hugetlb=0"}) +
      ":glibc.mem.tagging=0"},
     nullptr},
    {"EverySettingAtOne",
     {MallocTunables({"arena_max=1", "arena_test=1", "check=1", "mmap_max=1", "mxfast=1", "perturb=1",
                      "tcache_count=1", "tcache_max=1", "tcache_unsorted_limit=1", "top_pad=1",
                      "trim_threshold=1", "hugetlb=1"})},
     nullptr},
    {"EverySettingAtItsSmallestSizes",
     {MallocTunables({"mxfast=16", "tcache_max=24", "top_pad=4096", "trim_threshold=4096",
                      "mmap_threshold=4096"})},
     nullptr},
    {"EverySettingAtItsLargest",
     {MallocTunables({std::string("arena_max=") + kMax, std::string("arena_test=") + kMax, "check=3",
                      "mmap_max=2147483647", "mmap_threshold=33554432", "mxfast=160", "perturb=255",
                      "tcache_count=65535", "tcache_max=1032", std::string("tcache_unsorted_limit=") + kMax,
                      std::string("top_pad=") + kMax, std::string("trim_threshold=") + kMax})},
     nullptr},
    {"EverySettingPastItsLargest",
     {MallocTunables({"check=4", "mxfast=161", "perturb=256", "tcache_count=65536", "tcache_max=1033",
                      "mmap_threshold=33554433"})},
     nullptr},
    // glibc's own names for some of them.
    {"Aliases",
     {"MALLOC_MMAP_THRESHOLD_=4096", "MALLOC_TRIM_THRESHOLD_=0", "MALLOC_TOP_PAD_=0", "MALLOC_ARENA_MAX=1",
      "MALLOC_PERTURB_=165", "MALLOC_MMAP_MAX_=1", "MALLOC_ARENA_TEST=1"},
     nullptr},
    // GLIBC_TUNABLES twice in the environment: glibc applies both, in order.
    {"TwiceHugetlbSecond",
     {"GLIBC_TUNABLES=glibc.malloc.arena_max=8", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2"}, kHugetlbNote,
     false},
    {"TwiceHugetlbFirst",
     {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "GLIBC_TUNABLES=glibc.malloc.arena_max=8"}, kHugetlbNote,
     false},
    {"TwiceHugetlbSetBack",
     {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, nullptr},
    {"TwiceHugetlbSetAfter",
     {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2"}, kHugetlbNote,
     false},
};

// Names the case in the test's listing.
void PrintTo(const MallocSetting& setting, std::ostream* out) { *out << setting.name; }

class ReleaseProgram : public JourneyFixture, public ::testing::WithParamInterface<MallocSetting> {};

TEST_P(ReleaseProgram, StartsOpensLocksAndEndsUnderTheMallocSetting) {
  const MallocSetting& setting = GetParam();
  const std::string program = JourneyProgramPath();
  if (BuiltWithASanitizer(program)) {
    GTEST_SKIP() << program << " is a sanitizer build; set TULMORA_JOURNEY_PROGRAM to a release build";
  }
  const std::string password = "Release-master-pw-1";
  std::string error;
  std::filesystem::create_directories(s().DocsFolder());
  const std::string data = s().DocsFolder() + "/heap.ehd";
  ASSERT_TRUE(CreatePasswordDatabase(data, password, {RecordTexts{"Bank", "alice", "s3cret-Bank-pw!"}},
                                     error))
      << error;
  for (const std::string& entry : setting.env) s().AddEnvironment(entry);

  Step("start");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  // Run again for GSlice by its own path, the process keeps its name.
  const std::string comm = FileText("/proc/" + std::to_string(s().program().pid()) + "/comm");
  EXPECT_EQ(comm, "tulmora\n");
  // What the standard error says of the wipe: nothing when it is on.
  const std::string output = s().Output();
  if (setting.wiped) {
    EXPECT_EQ(output.find("Freed memory"), std::string::npos) << output;
  } else {
    EXPECT_NE(output.find("Tulmora: WARNING: Freed memory is not wiped"), std::string::npos) << output;
    if (setting.status_note != nullptr) {
      EXPECT_NE(output.find(std::string("Tulmora: ") + setting.status_note), std::string::npos) << output;
    }
  }

  Step("View > View Status Window: what it says of the start");
  ASSERT_TRUE(s().Menu(3, {"s"}));
  const std::string status = s().WaitDialog("^Tulmora Status Window$");
  ASSERT_FALSE(status.empty()) << "no status window";
  ASSERT_TRUE(x().Click(status, 100, 100));
  ASSERT_TRUE(x().Keys(status, {"ctrl+a", "ctrl+c"}));
  std::string text;
  ASSERT_TRUE(WaitUntil([&] {
    text = x().Clipboard();
    return text.find("Database Engine: Idle") != std::string::npos;
  }, kWindowSeconds)) << "nothing copied from the status window: " << text;
  if (setting.status_note != nullptr) {
    EXPECT_NE(text.find(setting.status_note), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("Freed memory"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("Freed memory is not wiped") == std::string::npos, setting.wiped) << text;

  Step("File > Open Database: the path and the password");
  ASSERT_TRUE(s().MainKeys({"ctrl+o"}));
  const std::string dialog = s().WaitDialog("^Unlock Database$");
  ASSERT_FALSE(dialog.empty()) << "no Unlock Database dialog";
  // The database's field sits under the "Database" heading.
  ASSERT_TRUE(x().Click(dialog, 185, 55));
  ASSERT_TRUE(x().Keys(dialog, {"ctrl+a"}));
  ASSERT_TRUE(x().Type(dialog, data));
  ASSERT_TRUE(x().Keys(dialog, {"Tab", "Tab", "Tab"}));
  ASSERT_TRUE(x().Type(dialog, password));
  ASSERT_TRUE(x().Keys(dialog, {"Return"}));
  ASSERT_TRUE(x().WaitGone("^Unlock Database$")) << "the Unlock Database dialog stays";
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora - heap\\.ehd$")) << s().MainWindowName();

  Step("Records > Add Record");
  ASSERT_NO_FATAL_FAILURE(AddRecord({"Mail", "bob"}));

  Step("File > Lock");
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$")) << s().MainWindowName();

  Step("quit");
  QuitCleanly();
  const DatabaseReport report = InspectDatabase(data, password);
  EXPECT_TRUE(report.opened && report.mac_ok && report.index_ok) << report.error;
  EXPECT_EQ(report.records.count("Bank"), 1u);
  ASSERT_EQ(report.records.count("Mail"), 1u) << "the added record was not saved";
  EXPECT_EQ(report.records.at("Mail")[1], "bob");
}

INSTANTIATE_TEST_SUITE_P(MallocSettings, ReleaseProgram, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<MallocSetting>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace journey
