// The release program under glibc's malloc checker, a preloaded allocator
// that offers malloc() and free() only under their version: it starts,
// shows its window and ends cleanly, its freed-memory wipe stepping aside
// and every block going back to the checker. A build with AddressSanitizer
// cannot run under another preloaded allocator; run this with
// TULMORA_JOURNEY_PROGRAM set to a release build of the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/journey/journey_fixture.h"

namespace journey {
namespace {

// Whether the program links a sanitizer's runtime (its dynamic section
// names it).
bool BuiltWithASanitizer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find("libasan.so") != std::string::npos || bytes.find("libtsan.so") != std::string::npos;
}

class PreloadedAllocator : public JourneyFixture {};

TEST_F(PreloadedAllocator, TheProgramStartsAndEndsUnderGlibcsMallocChecker) {
  const char* other = std::getenv("TULMORA_JOURNEY_PROGRAM");
  const std::string program = other != nullptr && *other ? other : TULMORA_PROGRAM_PATH;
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
