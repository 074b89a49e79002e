// Which build of the program the journeys run: the build's own, or the one
// TULMORA_JOURNEY_PROGRAM names (scripts/test sets it to the release build
// for the tests that need glibc's allocator as users have it).
#ifndef TULMORA_TESTS_JOURNEY_PROGRAM_BUILD_H
#define TULMORA_TESTS_JOURNEY_PROGRAM_BUILD_H

#include <cstdlib>
#include <fstream>
#include <string>

namespace journey {

inline std::string JourneyProgramPath() {
  const char* other = std::getenv("TULMORA_JOURNEY_PROGRAM");
  return other != nullptr && *other ? other : TULMORA_PROGRAM_PATH;
}

// Whether the program links a sanitizer's runtime (its dynamic section
// names it). Read in pieces: a sanitizer build is over 100 MB, and its
// dynamic section is near the start.
inline bool BuiltWithASanitizer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string names[] = {"libasan.so", "libtsan.so"};
  const std::size_t overlap = 16;
  std::string window;
  char piece[1 << 20];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    window.append(piece, static_cast<std::size_t>(in.gcount()));
    for (const std::string& name : names) {
      if (window.find(name) != std::string::npos) return true;
    }
    window.erase(0, window.size() > overlap ? window.size() - overlap : 0);
  }
  return false;
}

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_PROGRAM_BUILD_H
