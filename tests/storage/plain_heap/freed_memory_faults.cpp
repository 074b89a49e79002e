// Frees memory wrongly, or grows blocks, with the freed-memory wipe on
// (off with TLMR_KEEP_FREED_MEMORY=1), on glibc's allocator:
//   freed_memory_faults <case>
// The faults end in glibc's abort; the other cases exit 0 when their
// checks hold and say on stderr what failed otherwise.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "storage/freed_memory.h"

namespace {

// Keeps the compiler from seeing through the allocations.
void* volatile g_sink;

void* Opaque(void* p) {
  g_sink = p;
  return g_sink;
}

int Fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  return 1;
}

// Every byte of the block is c.
bool All(const unsigned char* p, std::size_t n, unsigned char c) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != c) return false;
  }
  return true;
}

// Grows blocks in steps, as a stream or a growing text does, and checks
// that their contents come along; the block that is grown in place by
// glibc (next to the top of the heap) keeps its address.
int Grow() {
  std::size_t moves = 0;
  auto* block = static_cast<unsigned char*>(std::malloc(64));
  std::memset(block, 1, 64);
  for (std::size_t n = 128; n <= (256u << 10); n += 64) {
    auto* grown = static_cast<unsigned char*>(std::realloc(block, n));
    if (grown == nullptr) return Fail("realloc");
    if (grown != block) {
      ++moves;
      if (!All(grown, n - 64, 1)) return Fail("contents kept");
    }
    std::memset(grown + n - 64, 1, 64);
    block = grown;
  }
  std::free(block);
  // 4096 steps of 64 bytes, moved only when the heap must be extended.
  if (moves > 64) return Fail("grown in place");
  // A block with a live neighbour must move; what it held is gone from the
  // old place (except what the allocator writes there itself).
  auto* pinned = static_cast<unsigned char*>(std::malloc(200));
  void* neighbour = Opaque(std::malloc(200));
  std::memset(pinned, 'S', 200);
  const std::size_t usable = malloc_usable_size(pinned);
  auto* moved = static_cast<unsigned char*>(std::realloc(pinned, 5000));
  if (moved == pinned) return Fail("moved");
  if (!All(moved, 200, 'S')) return Fail("moved contents kept");
  const auto old = reinterpret_cast<std::uintptr_t>(pinned);
  const auto* left = reinterpret_cast<const unsigned char*>(Opaque(reinterpret_cast<void*>(old)));
  if (WipingFreedMemory()) {
    // The first two words are the tcache's link and key, which glibc
    // writes there (any of their bytes may be an 'S' by chance): none is
    // the block's eight 'S's.
    std::size_t word;
    for (std::size_t at : {std::size_t{0}, sizeof word}) {
      std::memcpy(&word, left + at, sizeof word);
      if (word == 0x5353535353535353u) return Fail("old block wiped");
    }
    for (std::size_t i = 2 * sizeof word; i < usable; ++i) {
      if (left[i] == 'S') return Fail("old block wiped");
    }
  }
  std::free(moved);
  std::free(neighbour);
  return 0;
}

// The same growth with a second thread started first, as the program
// runs (GLib's threads): the block grows where glibc's realloc() would
// grow it (into the top where the top extends in place, into pages mapped
// for it alone past glibc's threshold, as glibc does with its own blocks),
// and where it grew or moved from, nothing of it stays. Writes
// "moves <step> <count>" for each step on stderr, the moves that copied the
// block (the test compares the counts with glibc's alone).
// Whether a run of 32 bytes c lies in the process's writable memory (the
// heap, mapped blocks, the libraries' data) outside [live, live + size).
bool HeldOutside(unsigned char c, const unsigned char* live, std::size_t size) {
  static char maps[1 << 16];
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::size_t have = 0;
  ssize_t got;
  while (have + 1 < sizeof maps && (got = read(fd, maps + have, sizeof maps - 1 - have)) > 0) {
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  maps[have] = '\0';
  const auto live_start = reinterpret_cast<std::uintptr_t>(live);
  for (char* line = maps; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    unsigned long start = 0;
    unsigned long stop = 0;
    char perms[8] = {};
    // (The stack is left out: the vector registers that memset() filled
    // are saved there when the dynamic linker binds a call.)
    if (std::sscanf(line, "%lx-%lx %7s", &start, &stop, perms) == 3 && perms[0] == 'r' &&
        perms[1] == 'w' && std::strstr(line, "[stack]") == nullptr) {
      std::size_t run = 0;
      for (std::uintptr_t at = start; at < stop; ++at) {
        if (at >= live_start && at < live_start + size) {
          run = 0;
          continue;
        }
        run = *reinterpret_cast<const volatile unsigned char*>(at) == c ? run + 1 : 0;
        if (run == 32) return true;
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

int GrowWithThreads() {
  std::thread([] {}).join();
  const unsigned char fill = 0xa7;
  for (std::size_t step : {std::size_t{64}, std::size_t{4096}}) {
    std::size_t moves = 0;
    unsigned char* block = nullptr;
    for (std::size_t n = step; n <= (4u << 20); n += step) {
      // (A block mapped by itself that moves takes its pages along, the
      // kernel decides where: no copy, nothing left; not counted.)
      const bool mapped =
          block != nullptr && (static_cast<const std::size_t*>(Opaque(block))[-1] & 2) != 0;
      auto* grown = static_cast<unsigned char*>(std::realloc(block, n));
      if (grown == nullptr) return Fail("realloc");
      if (block != nullptr && grown != block) {
        if (!mapped) ++moves;
        if (!All(grown, n - step, fill)) return Fail("contents kept");
      }
      std::memset(grown + n - step, fill, step);
      block = grown;
    }
    if (!All(block, 4u << 20, fill)) return Fail("contents kept");
    // Where the block grew or moved from, nothing of it stays.
    if (WipingFreedMemory() && HeldOutside(fill, block, 4u << 20)) return Fail("nothing left behind");
    std::free(block);
    std::fprintf(stderr, "moves %zu %zu\n", step, moves);
  }
  return 0;
}

// Whether any page of [start, start + length) is mapped.
bool AnyPageMapped(std::uintptr_t start, std::size_t length) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  for (std::uintptr_t at = start & ~(page - 1); at < start + length; at += page) {
    // mincore() fails with ENOMEM on a page that is not mapped.
    if (mincore(reinterpret_cast<void*>(at), page, &resident) == 0) return true;
  }
  return false;
}

// A block glibc maps by itself grows by remapping, which moves the pages
// without a copy: where it was, nothing of what it held stays. The pages
// just past the block are taken first, so that it must move.
int GrowMapped() {
  const std::size_t size = 1u << 20;
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  if (block == nullptr) return Fail("malloc");
  const auto old = reinterpret_cast<std::uintptr_t>(block);
  // glibc's layout: the size word before the block, flagged as mapped.
  const std::size_t head = static_cast<const std::size_t*>(Opaque(block))[-1];
  if ((head & 2) == 0) return Fail("a block of 1 MiB is mapped by itself");
  const std::uintptr_t end = old - 2 * sizeof(std::size_t) + (head & ~std::size_t{7});
  // (Failing with EEXIST, they are some other mapping's already.)
  void* wall = mmap(reinterpret_cast<void*>(end), 1u << 16, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (wall == MAP_FAILED && errno != EEXIST) return Fail("the pages past the block taken");
  if (wall != MAP_FAILED && wall != reinterpret_cast<void*>(end)) return Fail("the pages past the block taken");
  std::memset(block, 'S', size);
  auto* grown = static_cast<unsigned char*>(std::realloc(block, 4 * size));
  if (grown == nullptr) return Fail("realloc");
  if (grown == block) return Fail("moved");
  if (!All(grown, size, 'S')) return Fail("contents kept");
  // Where the block was is no longer mapped; should something be mapped
  // there again (a page of it or more), it holds nothing of the block.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::uintptr_t at = old & ~(page - 1); at < old + size; at += page) {
    if (!AnyPageMapped(at, page)) continue;
    const auto* left = reinterpret_cast<const unsigned char*>(Opaque(reinterpret_cast<void*>(at)));
    for (std::size_t i = 0; i < page; ++i) {
      if (at + i >= old && at + i < old + size && left[i] == 'S') {
        return Fail("nothing left where the block was");
      }
    }
  }
  std::free(grown);
  if (wall != MAP_FAILED) munmap(wall, 1u << 16);
  return 0;
}

// Large blocks grown with a second thread running are glibc's own as far
// as its statistics go: once they are freed, mallinfo2() counts no mapped
// block and no mapped bytes; and with M_MMAP_MAX 0 no block is mapped by
// itself, however large it grows.
int MappedStatistics() {
  std::thread([] {}).join();
  void* blocks[4] = {};
  for (std::size_t n = 4096; n <= (2u << 20); n += 4096) {
    for (void*& block : blocks) {
      block = std::realloc(block, n);
      if (block == nullptr) return Fail("realloc");
      std::memset(block, 'x', n);
    }
  }
  for (void* block : blocks) std::free(block);
  const struct mallinfo2 after = mallinfo2();
  if (after.hblks != 0 || after.hblkhd != 0) return Fail("no mapped blocks counted once all are freed");
  if (mallopt(M_MMAP_MAX, 0) != 1) return Fail("M_MMAP_MAX set");
  void* block = nullptr;
  for (std::size_t n = 4096; n <= (8u << 20); n += 64 * 1024) {
    block = std::realloc(block, n);
    if (block == nullptr) return Fail("realloc");
    std::memset(block, 'y', n);
    // glibc's layout: the size word before the block, flagged as mapped.
    const std::size_t head = static_cast<const std::size_t*>(Opaque(block))[-1];
    if ((head & 2) != 0 || mallinfo2().hblks != 0) return Fail("no block mapped by itself with M_MMAP_MAX 0");
  }
  std::free(block);
  return 0;
}

// What the program's start does with memory, for a run under a preloaded
// allocator: allocations, growth, frees of every kind of block.
int Start() {
  void* blocks[64];
  for (int i = 0; i < 64; ++i) blocks[i] = std::malloc(static_cast<std::size_t>(16 << (i % 12)));
  for (int i = 0; i < 64; i += 2) blocks[i] = std::realloc(blocks[i], static_cast<std::size_t>(40 << (i % 14)));
  for (void* b : blocks) std::free(b);
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "growing text ";
  std::fprintf(stderr, "wiping %d\n", WipingFreedMemory() ? 1 : 0);
  return 0;
}

// With the preloaded hand_over_realloc: a realloc() moves the block, and
// the old block's memory is taken again through malloc() before the
// program's realloc() returns, as another thread may take it. That block
// keeps its mark: freed, it is wiped.
int HandOver() {
  auto* arm = static_cast<int*>(dlsym(RTLD_DEFAULT, "tulmora_test_hand_over"));
  auto* handed = static_cast<void**>(dlsym(RTLD_DEFAULT, "tulmora_test_handed"));
  if (arm == nullptr || handed == nullptr) return Fail("hand_over_realloc preloaded");
  if (!WipingFreedMemory()) return Fail("the wipe is on");
  // A guard after it, so that the heap's top is not next to it.
  auto* block = static_cast<unsigned char*>(std::malloc(1000));
  void* guard = Opaque(std::malloc(1000));
  std::memset(block, 'S', 1000);
  // Shrunk by more than a quarter: the allocator's realloc() is called.
  *arm = 1;
  auto* shrunk = static_cast<unsigned char*>(std::realloc(block, 200));
  if (shrunk == nullptr || shrunk == block) return Fail("the block moved");
  if (!All(shrunk, 200, 'S')) return Fail("contents kept");
  auto* taken = static_cast<unsigned char*>(*handed);
  if (taken != block) return Fail("the old block's memory taken again at once");
  const std::size_t usable = malloc_usable_size(taken);
  std::memset(taken, 'T', usable);
  std::free(Opaque(taken));
  // Its memory is in the tcache now: past the tcache's link and key,
  // nothing of what it held.
  const auto* left = static_cast<const unsigned char*>(Opaque(taken));
  for (std::size_t i = 2 * sizeof(std::size_t); i < usable; ++i) {
    if (left[i] == 'T') return Fail("the block taken during realloc() was wiped as it was freed");
  }
  std::free(shrunk);
  std::free(guard);
  return 0;
}

// Blocks of the same few sizes taken, grown or shrunk by realloc(), filled
// with the secret of TULMORA_RACE_SECRET and freed by four threads at
// once, so that the memory one thread's realloc() or free() gives back is
// taken by another at once. Run under the secret-free probe (preloaded
// after the program), which counts the blocks freed still holding it.
int Race() {
  const char* secret = std::getenv("TULMORA_RACE_SECRET");
  if (secret == nullptr || *secret == '\0') return Fail("TULMORA_RACE_SECRET set");
  if (!WipingFreedMemory()) return Fail("the wipe is on");
  const std::size_t secret_length = std::strlen(secret);
  auto fill = [&](unsigned char* block, std::size_t size) {
    for (std::size_t at = 0; at < size; at += secret_length) {
      std::memcpy(block + at, secret, std::min(secret_length, size - at));
    }
  };
  constexpr std::size_t kSizes[] = {24, 40, 100, 200, 600, 1000, 1100, 1500, 3000, 5000, 70000};
  constexpr std::size_t kCount = sizeof kSizes / sizeof kSizes[0];
  std::atomic<bool> failed{false};
  auto work = [&](std::uint64_t state) {
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    for (int step = 0; step < 4000; ++step) {
      const std::size_t a = kSizes[next() % kCount];
      const std::size_t b = kSizes[next() % kCount];
      auto* block = static_cast<unsigned char*>(std::malloc(a));
      if (block == nullptr) {
        failed = true;
        return;
      }
      fill(block, a);
      auto* changed = static_cast<unsigned char*>(std::realloc(block, b));
      if (changed == nullptr) {
        std::free(block);
        failed = true;
        return;
      }
      fill(changed, b);
      if (next() % 2 == 0) {
        auto* other = static_cast<unsigned char*>(std::malloc(b));
        if (other != nullptr) fill(other, b);
        std::free(other);
      }
      std::free(changed);
    }
  };
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = std::thread(work, 0x9e3779b97f4a7c15u * (i + 1));
  for (std::thread& t : threads) t.join();
  if (failed) return Fail("every allocation made");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  StartWipingFreedMemory();
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "double-free") {
    void* p = Opaque(std::malloc(48));
    std::memset(p, 'S', 48);
    std::free(p);
    std::free(Opaque(p));
  } else if (what == "double-free-large") {
    void* p = Opaque(std::malloc(4000));
    void* keep = Opaque(std::malloc(16));
    std::free(p);
    std::free(Opaque(p));
    std::free(keep);
  } else if (what == "double-free-fast") {
    // The tcache for the size is full: the block goes to a fast bin.
    void* full[7];
    for (void*& f : full) f = Opaque(std::malloc(40));
    void* p = Opaque(std::malloc(40));
    for (void* f : full) std::free(f);
    std::free(p);
    std::free(Opaque(p));
  } else if (what == "free-inside") {
    // The word before the pointer is the caller's text: a garbage size.
    auto* p = static_cast<char*>(Opaque(std::malloc(64)));
    std::memset(p, 'A', 64);
    std::free(Opaque(p + 16));
  } else if (what == "free-mid-block") {
    // A pointer into the middle of a block whose word before it looks like
    // the size of a chunk reaching past the block, over its live
    // neighbour's header and into its data, where the next "size word"
    // marks the chunk before as in use: glibc takes the false chunk into
    // its tcache without a word, and the neighbour is freed later as if
    // nothing happened. The wipe must touch neither.
    unsigned char* blocks[16];
    unsigned char* block = nullptr;
    unsigned char* neighbour = nullptr;
    for (unsigned char*& b : blocks) b = static_cast<unsigned char*>(Opaque(std::malloc(0x48)));
    for (std::size_t i = 0; i + 1 < 16 && block == nullptr; ++i) {
      if (blocks[i + 1] == blocks[i] + 0x50) {
        block = blocks[i];
        neighbour = blocks[i + 1];
      }
    }
    if (block == nullptr) return Fail("neighbouring blocks");
    std::memset(block, 'A', 0x48);
    std::memset(neighbour, 'A', 0x48);
    const std::size_t false_size = 0x91;
    std::memcpy(block + 8, &false_size, sizeof false_size);
    std::free(Opaque(block + 16));
    std::free(Opaque(neighbour));
  } else if (what == "free-misaligned") {
    auto* p = static_cast<char*>(Opaque(std::malloc(64)));
    std::free(Opaque(p + 1));
  } else if (what == "free-stack") {
    // Filled through volatile stores: an optimizer may drop a fill that
    // nothing reads, and glibc would then judge whatever the stack held.
    volatile char text[64];
    for (volatile char& c : text) c = 'A';
    std::free(Opaque(const_cast<char*>(text) + 16));
  } else if (what == "free-mapped") {
    auto* p = static_cast<char*>(Opaque(std::malloc(1 << 20)));
    std::free(Opaque(p + 4096));
  } else if (what == "grow") {
    return Grow();
  } else if (what == "grow-threads") {
    return GrowWithThreads();
  } else if (what == "grow-mapped") {
    return GrowMapped();
  } else if (what == "mapped-statistics") {
    return MappedStatistics();
  } else if (what == "hand-over") {
    return HandOver();
  } else if (what == "race") {
    return Race();
  } else if (what == "start") {
    return Start();
  } else if (what == "grow-plain") {
    // Growth and frees with no look at the allocator's layout.
    char* text = nullptr;
    for (std::size_t n = 64; n <= (64u << 10); n += 64) {
      text = static_cast<char*>(std::realloc(text, n));
      if (text == nullptr) return Fail("realloc");
      std::memset(text + n - 64, 'x', 64);
    }
    for (std::size_t i = 0; i < (64u << 10); ++i) {
      if (text[i] != 'x') return Fail("contents kept");
    }
    std::free(text);
    return 0;
  } else {
    return Fail("no such case");
  }
  std::fprintf(stderr, "no abort\n");
  return 0;
}
