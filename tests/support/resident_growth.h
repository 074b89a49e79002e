// How much resident memory a piece of work takes in a forked child: the
// peak resident size it reached above the resident size it began with.
//
// A forked child starts with its parent's resident pages (the test binary,
// what earlier cases left, a sanitizer's quarantine of freed blocks), and
// those grow with the suite and with what else the machine runs; the
// child's peak as the kernel reports it at exit (ru_maxrss) counts them
// all. Resetting the peak when the work begins (/proc/self/clear_refs,
// value 5) leaves only what the work itself made resident.
#ifndef TULMORA_TESTS_SUPPORT_RESIDENT_GROWTH_H
#define TULMORA_TESTS_SUPPORT_RESIDENT_GROWTH_H

#include <cstdio>
#include <cstring>

namespace testsupport {

class ResidentGrowth {
 public:
  // Makes the present resident size the peak and remembers it. false when
  // the kernel refuses the reset or the sizes cannot be read.
  bool Start() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool reset = std::fputs("5", f) >= 0;
    if (std::fclose(f) != 0 || !reset) return false;
    start_kib_ = StatusKiB("VmRSS:");
    return start_kib_ >= 0;
  }

  // KiB the peak resident size reached above the start; -1 when unknown.
  long GrownKiB() const {
    const long peak = StatusKiB("VmHWM:");
    if (start_kib_ < 0 || peak < 0) return -1;
    return peak > start_kib_ ? peak - start_kib_ : 0;
  }

 private:
  // A "Name:  N kB" line of /proc/self/status, in KiB; -1 when missing.
  static long StatusKiB(const char* name) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, name, length) == 0) {
        if (std::sscanf(line + length, "%ld", &kib) != 1) kib = -1;
        break;
      }
    }
    std::fclose(f);
    return kib;
  }

  long start_kib_ = -1;
};

}  // namespace testsupport

#endif  // TULMORA_TESTS_SUPPORT_RESIDENT_GROWTH_H
