#include "storage/malloc_tunables.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kKnownMallocTunables[] = {
    "arena_max", "arena_test",   "check",      "mmap_max",
    "mmap_threshold", "mxfast",  "perturb",    "tcache_count",
    "tcache_max", "tcache_unsorted_limit", "top_pad", "trim_threshold",
};

}  // namespace

bool UnknownMallocTunable(const char* tunables, char* unknown, std::size_t size) {
  if (tunables == nullptr) return false;
  const char* at = tunables;
  while (*at != '\0') {
    const char* end = std::strchr(at, ':');
    if (end == nullptr) end = at + std::strlen(at);
    const std::size_t length = static_cast<std::size_t>(end - at);
    const char* equals = static_cast<const char*>(std::memchr(at, '=', length));
    const std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - at) : length;
    const char* value = equals != nullptr ? equals + 1 : end;
    const std::size_t value_length = static_cast<std::size_t>(end - value);
    auto is = [&](const char* text) {
      return std::strlen(text) == name_length && std::strncmp(at, text, name_length) == 0;
    };
    auto value_is = [&](const char* text) {
      return std::strlen(text) == value_length && std::strncmp(value, text, value_length) == 0;
    };
    bool malloc_setting = false;
    bool known = false;
    constexpr char kMalloc[] = "glibc.malloc.";
    constexpr std::size_t kMallocLength = sizeof kMalloc - 1;
    if (name_length > kMallocLength && std::strncmp(at, kMalloc, kMallocLength) == 0) {
      malloc_setting = true;
      for (const char* name : kKnownMallocTunables) {
        char full[64];
        std::snprintf(full, sizeof full, "%s%s", kMalloc, name);
        if (is(full)) known = true;
      }
      if (is("glibc.malloc.hugetlb")) known = value_is("0") || value_is("1");
    } else if (name_length > 10 && std::strncmp(at, "glibc.mem.", 10) == 0) {
      malloc_setting = true;
      known = value_is("0");
    }
    if (malloc_setting && !known) {
      const std::size_t n = length < size - 1 ? length : size - 1;
      std::memcpy(unknown, at, n);
      unknown[n] = '\0';
      return true;
    }
    at = *end == ':' ? end + 1 : end;
  }
  return false;
}
