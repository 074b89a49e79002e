// What the kernel says about this process's own memory: the flags of the
// mapping that holds an address (the "VmFlags" line of /proc/self/smaps:
// "dd" left out of core files, "lo" locked in RAM).
#ifndef TULMORA_TESTS_SUPPORT_MEMORY_MAP_H
#define TULMORA_TESTS_SUPPORT_MEMORY_MAP_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// The VmFlags of the mapping that holds p; empty when no mapping does.
inline std::set<std::string> MappingFlags(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 &&
        line.find('-') < line.find(' ')) {
      inside = at >= from && at < to;
      continue;
    }
    if (!inside || line.rfind("VmFlags:", 0) != 0) continue;
    std::set<std::string> flags;
    std::istringstream words(line.substr(8));
    std::string word;
    while (words >> word) flags.insert(word);
    return flags;
  }
  return {};
}

// Whether the mapping holding p is left out of core files.
inline bool LeftOutOfCores(const void* p) { return MappingFlags(p).count("dd") == 1; }
// Whether the mapping holding p is locked in RAM.
inline bool LockedInRam(const void* p) { return MappingFlags(p).count("lo") == 1; }

#endif  // TULMORA_TESTS_SUPPORT_MEMORY_MAP_H
