// The release program (built without sanitizers, glibc's allocator and the
// wipe of freed memory as users have them) under each of glibc's malloc
// settings and under glibc's malloc checker: it starts, keeps its name after
// running itself again for GLib's small-block allocator, opens a database,
// locks and ends cleanly; where the wipe must step aside, its status window
// says so. A sanitizer build has an allocator of its own: run these with
// TULMORA_JOURNEY_PROGRAM set to a release build (scripts/test does, with
// build/release/app/tulmora).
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
  std::vector<std::string> env;    // added to the program's environment
  const char* status_note;         // a line the status window holds; null: no note
};

const MallocSetting kSettings[] = {
    {"Plain", {}, nullptr},
    {"HugetlbOff", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, nullptr},
    {"HugetlbTransparent", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}, nullptr},
    {"HugetlbPages", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2"},
     "WARNING: Freed memory is not wiped: a malloc setting the wipe does not know (GLIBC_TUNABLES "
     "sets glibc.malloc.hugetlb=2)."},
    {"ArenaMax", {"GLIBC_TUNABLES=glibc.malloc.arena_max=1"}, nullptr},
    {"MmapThreshold", {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096"}, nullptr},
    {"NoTcache", {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"}, nullptr},
    {"Perturb", {"GLIBC_TUNABLES=glibc.malloc.perturb=165"}, nullptr},
    {"Check", {"GLIBC_TUNABLES=glibc.malloc.check=3"}, nullptr},
    {"MallocChecker", {"LD_PRELOAD=libc_malloc_debug.so.0", "MALLOC_CHECK_=3"},
     "WARNING: Freed memory is not wiped: another allocator gives the program its memory."},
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

  Step("File > Lock");
  ASSERT_TRUE(s().MainKeys({"ctrl+shift+l"}));
  ASSERT_TRUE(s().WaitMainWindowName("^Tulmora$")) << s().MainWindowName();

  Step("quit");
  QuitCleanly();
  const DatabaseReport report = InspectDatabase(data, password);
  EXPECT_TRUE(report.opened && report.mac_ok && report.index_ok) << report.error;
}

INSTANTIATE_TEST_SUITE_P(MallocSettings, ReleaseProgram, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<MallocSetting>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace journey
