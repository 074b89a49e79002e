// The release program under glibc's malloc checker, a preloaded allocator
// that offers malloc() and free() only under their version: it starts,
// shows its window and ends cleanly, its freed-memory wipe stepping aside
// and every block going back to the checker. A build with AddressSanitizer
// cannot run under another preloaded allocator; run this with
// TULMORA_JOURNEY_PROGRAM set to a release build of the program.
#include <gtest/gtest.h>

#include <string>

#include "tests/journey/journey_fixture.h"
#include "tests/journey/program_build.h"

namespace journey {
namespace {

class PreloadedAllocator : public JourneyFixture {};

TEST_F(PreloadedAllocator, TheProgramStartsAndEndsUnderGlibcsMallocChecker) {
  const std::string program = JourneyProgramPath();
  if (BuiltWithASanitizer(program)) {
    GTEST_SKIP() << program << " is a sanitizer build; set TULMORA_JOURNEY_PROGRAM to a release build";
  }
  s().AddEnvironment("LD_PRELOAD=libc_malloc_debug.so.0");
  s().AddEnvironment("MALLOC_CHECK_=3");
  Step("start under the malloc checker");
  ASSERT_TRUE(s().Start()) << "the main window did not appear";
  ASSERT_TRUE(WaitUntil([&] { return FileExists(s().ConfigPath()); }, kWindowSeconds));
  Step("quit");
  QuitCleanly();
}

}  // namespace
}  // namespace journey
