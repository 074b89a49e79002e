#include "storage/malloc_tunables.h"

#include <cstring>

namespace {

constexpr char kVariable[] = "GLIBC_TUNABLES=";
constexpr std::size_t kVariableLength = sizeof kVariable - 1;
constexpr char kMalloc[] = "glibc.malloc.";
constexpr std::size_t kMallocLength = sizeof kMalloc - 1;
constexpr char kMem[] = "glibc.mem.";
constexpr std::size_t kMemLength = sizeof kMem - 1;

// Known at every value.
constexpr const char* kKnownMallocTunables[] = {
    "arena_max", "arena_test",   "check",      "mmap_max",
    "mmap_threshold", "mxfast",  "perturb",    "tcache_count",
    "tcache_max", "tcache_unsorted_limit", "top_pad", "trim_threshold",
};

// One setting of a GLIBC_TUNABLES text: "name=value" up to the next ':'.
struct Setting {
  const char* at = nullptr;  // where it begins
  std::size_t length = 0;    // up to the ':' or the end
  std::size_t name_length = 0;
  const char* value = nullptr;  // past the '=' (its end when there is none)
  std::size_t value_length = 0;
  bool has_value = false;

  bool NameIs(const char* text, std::size_t n) const {
    return n == name_length && std::strncmp(at, text, n) == 0;
  }
  bool NameIs(const char* text) const { return NameIs(text, std::strlen(text)); }
  bool ValueIs(const char* text) const {
    return has_value && std::strlen(text) == value_length && std::strncmp(value, text, value_length) == 0;
  }
  bool NameStarts(const char* prefix, std::size_t n) const {
    return name_length > n && std::strncmp(at, prefix, n) == 0;
  }
};

// Reads the setting that begins at `at` (not at the text's end).
Setting Read(const char* at) {
  Setting s;
  s.at = at;
  const char* end = std::strchr(at, ':');
  s.length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
  const char* equals = static_cast<const char*>(std::memchr(at, '=', s.length));
  s.has_value = equals != nullptr;
  s.name_length = s.has_value ? static_cast<std::size_t>(equals - at) : s.length;
  s.value = s.has_value ? equals + 1 : at + s.length;
  s.value_length = static_cast<std::size_t>(at + s.length - s.value);
  return s;
}

// The settings of every GLIBC_TUNABLES text in turn: the environment's
// entries in their order, or the one text given.
class Settings {
 public:
  Settings(const char* const* envp, const char* single) : envp_(envp), single_(single) {}

  // The next setting; false at the end.
  bool Next(Setting& s) {
    while (true) {
      if (at_ != nullptr && *at_ != '\0') {
        s = Read(at_);
        at_ += s.length;
        if (*at_ == ':') ++at_;
        return true;
      }
      if (!NextText()) return false;
    }
  }

 private:
  bool NextText() {
    if (single_ != nullptr) {
      at_ = single_;
      single_ = nullptr;
      done_single_ = true;
      return true;
    }
    if (done_single_ || envp_ == nullptr) return false;
    for (; *envp_ != nullptr; ++envp_) {
      if (std::strncmp(*envp_, kVariable, kVariableLength) == 0) {
        at_ = *envp_ + kVariableLength;
        ++envp_;
        return true;
      }
    }
    return false;
  }

  const char* const* envp_;
  const char* single_;
  bool done_single_ = false;
  const char* at_ = nullptr;
};

enum class Judgement { kNotTheAllocators, kKnown, kByLastValue, kUnknown };

Judgement Judge(const Setting& s) {
  if (s.NameStarts(kMalloc, kMallocLength)) {
    for (const char* name : kKnownMallocTunables) {
      const std::size_t n = std::strlen(name);
      if (s.name_length == kMallocLength + n && std::strncmp(s.at + kMallocLength, name, n) == 0) {
        return Judgement::kKnown;
      }
    }
    if (s.NameIs("glibc.malloc.hugetlb")) return Judgement::kByLastValue;
    return Judgement::kUnknown;
  }
  if (s.NameStarts(kMem, kMemLength)) return Judgement::kByLastValue;
  return Judgement::kNotTheAllocators;
}

// Whether the value, being the last given for the setting, is one the
// wipe knows.
bool ValueKnown(const Setting& s) {
  if (s.NameIs("glibc.malloc.hugetlb")) return s.ValueIs("0") || s.ValueIs("1");
  return s.ValueIs("0");
}

void Copy(const Setting& s, char* unknown, std::size_t size) {
  if (size == 0) return;
  const std::size_t n = s.length < size - 1 ? s.length : size - 1;
  std::memcpy(unknown, s.at, n);
  unknown[n] = '\0';
}

bool FindUnknown(const char* const* envp, const char* single, char* unknown, std::size_t size) {
  Settings all(envp, single);
  Setting s;
  // The last occurrence of a setting judged by its value, if any.
  Setting last_unknown;
  bool any_unknown_value = false;
  while (all.Next(s)) {
    const Judgement j = Judge(s);
    if (j == Judgement::kUnknown) {
      Copy(s, unknown, size);
      return true;
    }
    if (j != Judgement::kByLastValue) continue;
    // Counts only when no later setting of the same name follows.
    Settings rest = all;
    Setting later;
    bool overridden = false;
    while (!overridden && rest.Next(later)) overridden = later.NameIs(s.at, s.name_length);
    if (overridden || ValueKnown(s)) continue;
    if (!any_unknown_value) {
      last_unknown = s;
      any_unknown_value = true;
    }
  }
  if (!any_unknown_value) return false;
  Copy(last_unknown, unknown, size);
  return true;
}

}  // namespace

bool UnknownMallocTunable(const char* const* envp, char* unknown, std::size_t size) {
  return FindUnknown(envp, nullptr, unknown, size);
}

bool UnknownMallocTunable(const char* tunables, char* unknown, std::size_t size) {
  if (tunables == nullptr) return false;
  return FindUnknown(nullptr, tunables, unknown, size);
}
