// A program with GLib loaded (so that it runs itself again as it is loaded,
// for GSlice) and the freed-memory wipe on glibc's allocator, as the
// release program has them. It works its heap from four threads (blocks of
// mixed sizes up to 400 KB taken, grown, shrunk and freed, their contents
// checked; not with the argument "idle", for a run under valgrind), then
// writes on stdout:
//   comm <the process's name, as /proc/PID/comm has it>
//   g_slice <G_SLICE>
//   wiping <0 or 1>
//   note <each line of FreedMemoryOffNotes>
// and exits 0; 1 (with the reason on stderr) when a block lost its contents.
#include <glib.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "storage/freed_memory.h"

namespace {

// Every byte of the block is the one its slot is filled with.
bool Holds(const unsigned char* block, std::size_t size, unsigned char fill) {
  for (std::size_t i = 0; i < size; ++i) {
    if (block[i] != fill) return false;
  }
  return true;
}

void* Work(void* argument) {
  auto* failed = static_cast<bool*>(argument);
  std::uint64_t state = reinterpret_cast<std::uintptr_t>(argument) | 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  constexpr int kSlots = 32;
  unsigned char* blocks[kSlots] = {};
  std::size_t sizes[kSlots] = {};
  for (int step = 0; step < 3000; ++step) {
    const int slot = static_cast<int>(next() % kSlots);
    const unsigned char fill = static_cast<unsigned char>(slot + 1);
    // Sizes from 16 bytes to 400 KB, the small ones most often.
    const std::size_t size = static_cast<std::size_t>(16) << (next() % 15);
    const std::size_t wanted = size + next() % size;
    const std::size_t capped = wanted > 400000 ? 400000 : wanted;
    if (blocks[slot] == nullptr) {
      blocks[slot] = static_cast<unsigned char*>(std::malloc(capped));
      if (blocks[slot] == nullptr) continue;
      std::memset(blocks[slot], fill, capped);
      sizes[slot] = capped;
    } else if (next() % 3 == 0) {
      std::free(blocks[slot]);
      blocks[slot] = nullptr;
    } else {
      auto* grown = static_cast<unsigned char*>(std::realloc(blocks[slot], capped));
      if (grown == nullptr) continue;
      const std::size_t kept = capped < sizes[slot] ? capped : sizes[slot];
      if (!Holds(grown, kept, fill)) *failed = true;
      std::memset(grown, fill, capped);
      blocks[slot] = grown;
      sizes[slot] = capped;
    }
  }
  for (unsigned char* block : blocks) std::free(block);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  StartWipingFreedMemory();
  const bool work = !(argc > 1 && std::strcmp(argv[1], "idle") == 0);
  // GLib's own small blocks, through malloc() once G_SLICE says so.
  g_slice_free1(64, g_slice_alloc0(64));
  bool failed[4] = {};
  pthread_t threads[4];
  const int count = work ? 4 : 0;
  for (int i = 0; i < count; ++i) pthread_create(&threads[i], nullptr, &Work, &failed[i]);
  for (int i = 0; i < count; ++i) pthread_join(threads[i], nullptr);
  for (bool f : failed) {
    if (f) {
      std::fprintf(stderr, "a block lost its contents\n");
      return 1;
    }
  }
  // The name /proc/PID/comm shows (read so also where /proc is not).
  char name[32] = "";
  prctl(PR_GET_NAME, name, 0, 0, 0);
  const char* slice = std::getenv("G_SLICE");
  std::printf("comm %s\n", name);
  std::printf("g_slice %s\n", slice != nullptr ? slice : "");
  std::printf("wiping %d\n", WipingFreedMemory() ? 1 : 0);
  const std::string notes = FreedMemoryOffNotes();
  std::size_t at = 0;
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    std::printf("note %s\n", notes.substr(at, end - at).c_str());
    at = end + 1;
  }
  return 0;
}
