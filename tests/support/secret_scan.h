// Looking for secrets in the test's own memory.
//
// SecretSet makes random secrets at run time (so that no copy of them
// stands in the test program) and keeps them, and every piece of each one
// in UTF-8, UTF-16LE and UTF-32LE, in memory mapped for it alone. Two
// searches use it:
//
// - FreedSecretCount counts, through the freed-block observer
//   (storage/freed_memory.h), the heap blocks freed while they still hold a
//   secret or a piece of one: the copies a piece of code leaves behind.
// - SecretSet::ScanProcess reads the whole process through /proc/self/mem
//   and tells where a secret or a piece of one still stands: what a memory
//   dump would show.
//
// Both skip the set's own mapping. The secrets are printable ASCII, so
// that each piece has the same length in each encoding: a piece is
// kPieceChars characters (a shorter secret counts whole).
#ifndef TULMORA_TESTS_SUPPORT_SECRET_SCAN_H
#define TULMORA_TESTS_SUPPORT_SECRET_SCAN_H

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "storage/freed_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TULMORA_TEST_ASAN 1
#endif

namespace secretmem {

inline constexpr std::size_t kPieceChars = 12;

class SecretSet {
 public:
  static constexpr std::size_t kMaxSecrets = 16;
  static constexpr std::size_t kMaxChars = 64;

  SecretSet() {
    region_ = static_cast<unsigned char*>(
        mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (region_ == MAP_FAILED) region_ = nullptr;
    if (region_ != nullptr) {
      layout_ = reinterpret_cast<Layout*>(region_);
      std::memset(layout_, 0, sizeof(Layout));
    }
  }
  ~SecretSet() {
    if (region_ == nullptr) return;
    explicit_bzero(region_, kRegionBytes);
    munmap(region_, kRegionBytes);
  }
  SecretSet(const SecretSet&) = delete;
  SecretSet& operator=(const SecretSet&) = delete;

  bool ok() const { return region_ != nullptr; }

  // Adds a random secret of n characters (letters, digits and signs typed
  // without Shift, so that a test can type it) that begins with prefix;
  // returns its number.
  std::size_t Add(const char* prefix, std::size_t n) {
    static const char kChars[] =
        "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-.=,/;";
    Secret& s = layout_->secrets[layout_->count];
    const std::size_t p = std::min(std::strlen(prefix), n);
    std::memcpy(s.text, prefix, p);
    unsigned char random[kMaxChars];
    RAND_bytes(random, static_cast<int>(n));
    for (std::size_t i = p; i < n; ++i) s.text[i] = kChars[random[i] % (sizeof(kChars) - 1)];
    explicit_bzero(random, sizeof random);
    s.length = n;
    Index(layout_->count);
    return layout_->count++;
  }

  std::size_t size() const { return layout_->count; }
  // The secret's text; it lives as long as the set. Programs copy it as
  // they need.
  const char* Text(std::size_t i) const { return layout_->secrets[i].text; }
  std::size_t Length(std::size_t i) const { return layout_->secrets[i].length; }

  // Whether the bytes hold a secret or a piece of one, in any encoding.
  // Safe inside free(): no allocation.
  bool Holds(const unsigned char* bytes, std::size_t n) const {
    if (n < 4) return false;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
      if (MatchAt(bytes, n, i)) return true;
    }
    return false;
  }

  struct Finding {
    std::uintptr_t address = 0;
    std::string mapping;  // the /proc/self/maps line of the region
    std::string what;     // the encoding and the text found around it
  };

  // Every place of the process where a secret or a piece of one stands,
  // outside the set's own mapping. Regions that cannot be read, that are
  // marked not to be dumped (the sanitizer's shadow) or that are mapped
  // read-only from a file are left out.
  std::vector<Finding> ScanProcess() const {
    std::vector<Finding> found;
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
      found.push_back({0, "", "cannot open /proc/self/mem"});
      return found;
    }
    for (const Region& r : Regions()) {
      if (r.begin <= reinterpret_cast<std::uintptr_t>(region_) &&
          reinterpret_cast<std::uintptr_t>(region_) < r.end) {
        continue;
      }
      ScanRegion(mem, r, found);
      if (found.size() > 50) break;
    }
    close(mem);
    return found;
  }

 private:
  static constexpr std::size_t kRegionBytes = 8u << 20;
  static constexpr std::size_t kBufferBytes = 4u << 20;
  static constexpr std::size_t kFilterBits = 1u << 16;
  static constexpr std::size_t kMaxEntries = kMaxSecrets * kMaxChars * 4 * 3;

  struct Secret {
    char text[kMaxChars + 1];
    std::size_t length;
    // The secret in UTF-8, UTF-16LE and UTF-32LE.
    unsigned char encoded[3][kMaxChars * 4];
  };
  // A four-byte group of an encoded secret, at a byte offset.
  struct Entry {
    std::uint32_t key;
    std::uint16_t secret;
    std::uint8_t encoding;
    std::uint16_t offset;
  };
  struct Layout {
    Secret secrets[kMaxSecrets];
    std::size_t count;
    Entry entries[kMaxEntries];
    std::size_t entry_count;
    std::uint64_t filter[kFilterBits / 64];
  };
  struct Region {
    std::uintptr_t begin;
    std::uintptr_t end;
    std::string line;
  };

  static std::size_t Unit(int encoding) { return encoding == 0 ? 1 : encoding == 1 ? 2 : 4; }
  static std::size_t FilterSlot(std::uint32_t key) { return (key * 2654435761u) >> 16; }

  void Index(std::size_t i) {
    Secret& s = layout_->secrets[i];
    for (int e = 0; e < 3; ++e) {
      const std::size_t unit = Unit(e);
      for (std::size_t c = 0; c < s.length; ++c) {
        std::memset(s.encoded[e] + c * unit, 0, unit);
        s.encoded[e][c * unit] = static_cast<unsigned char>(s.text[c]);
      }
      const std::size_t bytes = s.length * unit;
      for (std::size_t off = 0; off + 4 <= bytes; ++off) {
        std::uint32_t key;
        std::memcpy(&key, s.encoded[e] + off, 4);
        if (key == 0) continue;
        Entry& entry = layout_->entries[layout_->entry_count++];
        entry = {key, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(e),
                 static_cast<std::uint16_t>(off)};
        const std::size_t slot = FilterSlot(key);
        layout_->filter[slot / 64] |= std::uint64_t{1} << (slot % 64);
      }
    }
    std::sort(layout_->entries, layout_->entries + layout_->entry_count,
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
  }

  // Whether the four bytes at pos begin or lie inside a run of memory
  // that equals a whole piece of a secret.
  __attribute__((optimize("O2"))) bool MatchAt(const unsigned char* bytes, std::size_t n,
                                                std::size_t pos,
                                                std::string* what = nullptr) const {
    std::uint32_t key;
    std::memcpy(&key, bytes + pos, 4);
    const std::size_t slot = FilterSlot(key);
    if ((layout_->filter[slot / 64] & (std::uint64_t{1} << (slot % 64))) == 0) return false;
    const Entry* begin = layout_->entries;
    const Entry* end = begin + layout_->entry_count;
    const Entry* first = std::lower_bound(begin, end, key,
                                          [](const Entry& e, std::uint32_t k) { return e.key < k; });
    for (const Entry* it = first; it != end && it->key == key; ++it) {
      const Entry& entry = *it;
      const Secret& s = layout_->secrets[entry.secret];
      const unsigned char* enc = s.encoded[entry.encoding];
      const std::size_t total = s.length * Unit(entry.encoding);
      // Extend the equal run both ways.
      std::size_t left = 0;
      while (left < entry.offset && left < pos && bytes[pos - left - 1] == enc[entry.offset - left - 1]) {
        ++left;
      }
      std::size_t right = 0;
      while (entry.offset + right < total && pos + right < n &&
             bytes[pos + right] == enc[entry.offset + right]) {
        ++right;
      }
      const std::size_t need = std::min(kPieceChars, s.length) * Unit(entry.encoding);
      if (left + right >= need) {
        if (what != nullptr) {
          static const char* const kNames[] = {"UTF-8", "UTF-16", "UTF-32"};
          *what = std::string(kNames[entry.encoding]) + ", " +
                  std::to_string((left + right) / Unit(entry.encoding)) + " of " +
                  std::to_string(s.length) + " characters of secret " +
                  std::to_string(entry.secret);
        }
        return true;
      }
    }
    return false;
  }

  static std::vector<Region> Regions() {
    std::vector<Region> regions;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Region current{0, 0, ""};
    bool have = false, keep = false;
    while (std::getline(smaps, line)) {
      unsigned long begin = 0, end = 0;
      char perms[8] = {0};
      unsigned long offset = 0;
      char dev[16] = {0};
      unsigned long inode = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu", &begin, &end, perms, &offset, dev,
                      &inode) == 6) {
        if (have && keep) regions.push_back(current);
        current = {begin, end, line};
        have = true;
        const bool readable = perms[0] == 'r';
        const bool writable = perms[1] == 'w';
        const bool special = line.find("[vvar]") != std::string::npos ||
                             line.find("[vsyscall]") != std::string::npos;
        keep = readable && !special && (writable || inode == 0);
      } else if (line.rfind("VmFlags:", 0) == 0) {
        if (line.find(" dd") != std::string::npos) keep = false;
      }
    }
    if (have && keep) regions.push_back(current);
    return regions;
  }

  __attribute__((optimize("O2"))) void ScanRegion(int mem, const Region& r,
                                                  std::vector<Finding>& found) const {
    unsigned char* buffer = region_ + sizeof(Layout);
    const std::size_t room = kRegionBytes - sizeof(Layout);
    const std::size_t chunk = std::min(room, kBufferBytes);
    // Chunks overlap by a whole secret, so that nothing is cut in two.
    const std::size_t overlap = kMaxChars * 4;
    for (std::uintptr_t at = r.begin; at < r.end;) {
      const std::size_t want = std::min<std::uintptr_t>(chunk, r.end - at);
      const ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const std::size_t n = static_cast<std::size_t>(got);
      for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (!MatchAt(buffer, n, i)) continue;
        std::string what;
        MatchAt(buffer, n, i, &what);
        found.push_back({at + i, r.line, what});
        // The rest of this run is the same finding.
        while (i + 5 <= n && MatchAt(buffer, n, i + 1)) ++i;
        if (found.size() > 50) return;
      }
      if (at + n >= r.end || n <= overlap) break;
      at += n - overlap;
    }
  }

  unsigned char* region_ = nullptr;
  Layout* layout_ = nullptr;
};

// Counts the freed heap blocks that hold a secret of the set, from Start to
// Stop (and the destructor). With TULMORA_TRACE_FREED_SECRETS set, the
// stack of each such free is printed.
class FreedSecretCount {
 public:
  explicit FreedSecretCount(const SecretSet& set) : set_(set) {}
  ~FreedSecretCount() { Stop(); }
  FreedSecretCount(const FreedSecretCount&) = delete;
  FreedSecretCount& operator=(const FreedSecretCount&) = delete;

  void Start() {
    count_ = 0;
    trace_ = std::getenv("TULMORA_TRACE_FREED_SECRETS") != nullptr;
    SetFreedBlockObserver(&Observe, this);
  }
  void Stop() { SetFreedBlockObserver(nullptr, nullptr); }
  unsigned long count() const { return count_.load(); }

 private:
  static void Observe(const void* block, std::size_t size, void* context) {
    auto* self = static_cast<FreedSecretCount*>(context);
    if (self == nullptr || in_observer_) return;
    in_observer_ = true;
    if (self->set_.Holds(static_cast<const unsigned char*>(block), size)) {
      self->count_.fetch_add(1);
      if (self->trace_) {
        std::fprintf(stderr, "freed block of %zu bytes holds a secret:\n", size);
#ifdef TULMORA_TEST_ASAN
        __sanitizer_print_stack_trace();
#else
        void* frames[40];
        backtrace_symbols_fd(frames, backtrace(frames, 40), 2);
#endif
      }
    }
    in_observer_ = false;
  }

  const SecretSet& set_;
  std::atomic<unsigned long> count_{0};
  bool trace_ = false;
  static inline thread_local bool in_observer_ = false;
};

// Text for a test failure: the findings, one a line.
inline std::string Describe(const std::vector<SecretSet::Finding>& found) {
  std::ostringstream out;
  for (const SecretSet::Finding& f : found) {
    out << std::hex << "0x" << f.address << std::dec << ": " << f.what << "\n    in " << f.mapping
        << "\n";
  }
  return out.str();
}

}  // namespace secretmem

#endif  // TULMORA_TESTS_SUPPORT_SECRET_SCAN_H
