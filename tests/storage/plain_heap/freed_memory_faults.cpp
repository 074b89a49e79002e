// Frees memory wrongly, or grows blocks, with the freed-memory wipe on
// (off with TLMR_KEEP_FREED_MEMORY=1), on glibc's allocator:
//   freed_memory_faults <case>
// The faults end in glibc's abort; the other cases exit 0 when their
// checks hold and say on stderr what failed otherwise.
#include <malloc.h>
#include <unistd.h>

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
    for (std::size_t i = 0; i < usable; ++i) {
      if (left[i] == 'S') return Fail("old block wiped");
    }
  }
  std::free(moved);
  std::free(neighbour);
  return 0;
}

// The same growth with a second thread started first, as the program
// runs (GLib's threads): the allocator's top cannot be extended then
// without a look at what another thread may take, so a large block that
// must move goes into pages of its own and grows there.
int GrowWithThreads() {
  std::thread([] {}).join();
  for (std::size_t step : {std::size_t{64}, std::size_t{4096}}) {
    std::size_t moves = 0;
    unsigned char* block = nullptr;
    for (std::size_t n = step; n <= (4u << 20); n += step) {
      auto* grown = static_cast<unsigned char*>(std::realloc(block, n));
      if (grown == nullptr) return Fail("realloc");
      if (block != nullptr && grown != block) {
        ++moves;
        if (!All(grown, n - step, 1)) return Fail("contents kept");
      }
      std::memset(grown + n - step, 1, step);
      block = grown;
    }
    if (!All(block, 4u << 20, 1)) return Fail("contents kept");
    std::free(block);
    if (moves > 64) return Fail("grown in place");
  }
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
  } else if (what == "free-misaligned") {
    auto* p = static_cast<char*>(Opaque(std::malloc(64)));
    std::free(Opaque(p + 1));
  } else if (what == "free-stack") {
    char text[64];
    std::memset(text, 'A', sizeof text);
    std::free(Opaque(text + 16));
  } else if (what == "free-mapped") {
    auto* p = static_cast<char*>(Opaque(std::malloc(1 << 20)));
    std::free(Opaque(p + 4096));
  } else if (what == "grow") {
    return Grow();
  } else if (what == "grow-threads") {
    return GrowWithThreads();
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
