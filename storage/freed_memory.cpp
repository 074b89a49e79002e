#include "storage/freed_memory.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TULMORA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer)
#define TULMORA_SANITIZER_ALLOCATOR 1
#endif
#endif

#if !defined(TULMORA_SANITIZER_ALLOCATOR) && defined(__GLIBC__) && \
    (defined(__x86_64__) || defined(__aarch64__))
#define TULMORA_C_LIBRARY_ALLOCATOR 1
#endif

#ifdef TULMORA_SANITIZER_ALLOCATOR
#include <mutex>

// The sanitizer allocator's interface (not every compiler ships its header).
extern "C" {
int __sanitizer_get_ownership(const volatile void* block);
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#elif defined(TULMORA_C_LIBRARY_ALLOCATOR)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/single_threaded.h>
#endif

namespace {

std::atomic<bool> wiping{false};
std::atomic<FreedBlockObserver> observer{nullptr};
std::atomic<void*> observer_context{nullptr};

bool Watching() {
  return wiping.load(std::memory_order_relaxed) ||
         observer.load(std::memory_order_relaxed) != nullptr;
}

bool Wiping() { return wiping.load(std::memory_order_relaxed); }

// Shows the block to the observer, then wipes it when wiping is on.
void Examine(void* block, std::size_t size, bool wipe_allowed) {
  if (FreedBlockObserver watch = observer.load(std::memory_order_acquire)) {
    watch(block, size, observer_context.load(std::memory_order_acquire));
  }
  if (wipe_allowed && Wiping()) explicit_bzero(block, size);
}

bool SwitchedOff() {
  const char* keep = std::getenv(kKeepFreedMemoryVariable);
  return keep != nullptr && std::strcmp(keep, "1") == 0;
}

// The value of a variable in the environment the process was started with.
const char* EnvValue(char** envp, const char* name) {
  const std::size_t n = std::strlen(name);
  for (char** e = envp; *e != nullptr; ++e) {
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return nullptr;
}

bool SmallBlocksNeedMalloc(const char* setting) {
  if (setting == nullptr || *setting == '\0') return true;
  return std::strstr(setting, "always-malloc") == nullptr && std::strcmp(setting, "all") != 0;
}

// GLib (up to 2.74) keeps the blocks of its small-block allocator, GSlice,
// for reuse without giving them to free(); GTK keeps the text of its text
// views there. G_SLICE=always-malloc makes GSlice take and give back every
// block through malloc() and free(), where the wipe sees it. GLib reads the
// variable once, in its own start-up code, which runs before any code of
// the program that could set it (the C library's start-up even restores
// the environment it was given after the program's earliest code has run).
// So a program that has GLib loaded and does not have the setting yet runs
// itself again at once, as it is loaded (before any library's start-up
// code), with the setting added to its environment. Not under valgrind,
// which would not follow, nor when started through the dynamic loader by
// name (/proc/self/exe is the loader then); GLib from 2.76 on always uses
// malloc().
void HandSmallBlocksToMalloc(char** argv, char** envp) {
  if (argv == nullptr) return;
  if (dlsym(RTLD_DEFAULT, "g_slice_alloc") == nullptr) return;
  const auto* minor = static_cast<const unsigned*>(dlsym(RTLD_DEFAULT, "glib_minor_version"));
  if (minor != nullptr && *minor >= 76) return;
  const char* preload = EnvValue(envp, "LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) return;
  const char* now = EnvValue(envp, "G_SLICE");
  if (!SmallBlocksNeedMalloc(now)) return;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  const char* name = std::strrchr(self, '/');
  name = name != nullptr ? name + 1 : self;
  if (std::strncmp(name, "ld-linux", 8) == 0 || std::strncmp(name, "ld.so", 5) == 0) return;
  std::size_t count = 0;
  while (envp[count] != nullptr) ++count;
  auto** env = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
  if (env == nullptr) return;
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strncmp(envp[i], "G_SLICE=", 8) != 0) env[n++] = envp[i];
  }
  static char setting[512] = "G_SLICE=always-malloc";
  if (now != nullptr && *now != '\0' && std::strlen(now) + 32 < sizeof setting) {
    std::snprintf(setting, sizeof setting, "G_SLICE=%s,always-malloc", now);
  }
  env[n++] = setting;
  env[n] = nullptr;
  execve("/proc/self/exe", argv, env);
  // Not run again: GSlice keeps its blocks.
  std::free(env);
}

void RunAtLoadCommon(char** argv, char** envp) {
  if (envp == nullptr) return;
  const char* keep = EnvValue(envp, kKeepFreedMemoryVariable);
  if (keep != nullptr && std::strcmp(keep, "1") == 0) return;
  HandSmallBlocksToMalloc(argv, envp);
}

}  // namespace

#ifdef TULMORA_SANITIZER_ALLOCATOR

namespace {

void OnMalloc(const volatile void*, std::size_t) {}

// Runs before the sanitizer takes the block back and checks it. A block
// that is not a live block of its allocator (freed twice, or never
// allocated) is left alone, so that the sanitizer reports it as it would
// without the wipe.
void OnFree(const volatile void* block) {
  if (block == nullptr || !Watching()) return;
  if (!__sanitizer_get_ownership(block)) return;
  void* p = const_cast<void*>(block);
  Examine(p, __sanitizer_get_allocated_size(p), true);
}

void InstallHooks() {
  static std::once_flag once;
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
}

void RunAtLoad(int, char** argv, char** envp) { RunAtLoadCommon(argv, envp); }

__attribute__((section(".preinit_array"), used)) void (*run_at_load)(int, char**, char**) =
    &RunAtLoad;

}  // namespace

void StartWipingFreedMemory() {
  if (SwitchedOff()) return;
  InstallHooks();
  wiping.store(true);
}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  InstallHooks();
  observer_context.store(context);
  observer.store(watch);
}

#elif defined(TULMORA_C_LIBRARY_ALLOCATOR)

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
// The current program break, as sbrk(0) returns it.
extern void* __curbrk;
}

namespace {

using FreeFunction = void (*)(void*);
using ReallocFunction = void* (*)(void*, std::size_t);

// The version of the C library's allocator functions that programs are
// linked against. A preloaded allocator or malloc checker that offers them
// only under that version (glibc's libc_malloc_debug does) is found by it,
// where a plain look-up would miss it and find the C library's.
#if defined(__x86_64__)
constexpr char kAllocatorVersion[] = "GLIBC_2.2.5";
#else
constexpr char kAllocatorVersion[] = "GLIBC_2.17";
#endif

// glibc's heap layout (malloc/malloc.c, the same from 2.26 to 2.40 on
// 64-bit systems). A block ("chunk") begins two words before the address
// malloc returns: the size of the chunk before it (while that one is
// free), then its own size with three flags in the low bits. The word just
// after the chunk is the next chunk's size word, whose lowest bit tells
// whether this chunk is in use. Free chunks keep the allocator's links in
// their first words; a chunk in the per-thread cache (tcache) holds the
// link in word 0 and the process's tcache key in word 1, which free()
// compares to find double frees.
constexpr std::size_t kWord = sizeof(std::size_t);
constexpr std::uintptr_t kChunkAlign = 2 * kWord;
constexpr std::size_t kMinChunk = 4 * kWord;
constexpr std::size_t kPrevInUse = 1;
constexpr std::size_t kMapped = 2;
constexpr std::size_t kNonMainArena = 4;
constexpr std::size_t kFlags = 7;
// The other arenas' heaps are aligned to their largest size; each begins
// with its heap_info, whose third word is its current size.
constexpr std::uintptr_t kHeapMax = 2 * 4 * 1024 * 1024 * sizeof(long);

enum AllocatorState : int { kUnresolved, kCLibrary, kOther };

std::atomic<int> allocator_state{kUnresolved};
// Where blocks go on: the next free() and realloc() after the program's
// own in the search order (a preloaded library's, else the C library's).
std::atomic<FreeFunction> next_free{&__libc_free};
std::atomic<ReallocFunction> next_realloc{&__libc_realloc};
bool next_realloc_is_c_library = true;
// Where the main arena's heap begins (the program break at start).
std::uintptr_t heap_start = UINTPTR_MAX;
// The tcache key, once learned.
std::uintptr_t tcache_key = 0;
bool know_tcache_key = false;
std::size_t page_size = 4096;

std::size_t Word(std::uintptr_t address) { return *reinterpret_cast<const std::size_t*>(address); }

// The end of the main arena's heap; 0 when not known.
std::uintptr_t ProgramBreak() {
  const void* brk = __atomic_load_n(&__curbrk, __ATOMIC_RELAXED);
  if (brk == nullptr || brk == reinterpret_cast<void*>(-1)) return 0;
  return reinterpret_cast<std::uintptr_t>(brk);
}

// The program break at the process's start, from /proc/self/stat (field
// 47, start_brk); read without allocating.
std::uintptr_t ReadHeapStart() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINTPTR_MAX;
  char text[2048];
  std::size_t have = 0;
  ssize_t got;
  while (have + 1 < sizeof text && (got = read(fd, text + have, sizeof text - 1 - have)) > 0) {
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  text[have] = '\0';
  // The program's name (field 2) is in parentheses and may hold spaces.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return UINTPTR_MAX;
  ++at;
  for (int field = 3; field < 47; ++field) {
    while (*at == ' ') ++at;
    while (*at != ' ' && *at != '\0') ++at;
    if (*at == '\0') return UINTPTR_MAX;
  }
  while (*at == ' ') ++at;
  std::uintptr_t value = 0;
  if (*at < '0' || *at > '9') return UINTPTR_MAX;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uintptr_t>(*at - '0');
  return value;
}

// The tcache key is a random word of the C library, written into word 1 of
// every block the tcache takes. Two blocks of one size freed in turn hold
// the same word there only when both went to the tcache (the allocator's
// other lists hold different links in that word).
void LearnTcacheKey() {
  void* a = __libc_malloc(200);
  void* between = __libc_malloc(200);
  void* b = __libc_malloc(200);
  if (a != nullptr && b != nullptr) {
    const auto wa = reinterpret_cast<std::uintptr_t>(a) + kWord;
    const auto wb = reinterpret_cast<std::uintptr_t>(b) + kWord;
    *reinterpret_cast<volatile std::uintptr_t*>(wa) = 0;
    *reinterpret_cast<volatile std::uintptr_t*>(wb) = 0;
    __libc_free(a);
    __libc_free(b);
    const std::uintptr_t ka = *reinterpret_cast<volatile std::uintptr_t*>(wa);
    const std::uintptr_t kb = *reinterpret_cast<volatile std::uintptr_t*>(wb);
    if (ka != 0 && ka == kb) {
      tcache_key = ka;
      know_tcache_key = true;
    }
  } else {
    __libc_free(a);
    __libc_free(b);
  }
  __libc_free(between);
}

// The next definition of an allocator function after the program's own,
// as the dynamic linker binds the program's calls (which ask for the
// version): an unversioned one (another allocator, a probe) or one under
// the version, hidden from a plain look-up (glibc's malloc checker), before
// the C library's own.
void* Find(const char* name, void* c_library_own) {
  void* plain = dlsym(RTLD_NEXT, name);
  if (plain != nullptr && plain != c_library_own) return plain;
  void* versioned = dlvsym(RTLD_NEXT, name, kAllocatorVersion);
  return versioned != nullptr ? versioned : plain;
}

// Finds the allocator the program's blocks come from and the free() and
// realloc() after the program's own. Runs as the program is loaded, before
// the libraries' own start-up code (and, should a block be freed even
// earlier, at that first free()).
void Resolve() {
  static bool resolving = false;
  if (resolving) return;
  resolving = true;
  void* f = Find("free", reinterpret_cast<void*>(&__libc_free));
  void* r = Find("realloc", reinterpret_cast<void*>(&__libc_realloc));
  void* m = Find("malloc", reinterpret_cast<void*>(&__libc_malloc));
  if (f != nullptr) next_free.store(reinterpret_cast<FreeFunction>(f));
  if (r != nullptr) next_realloc.store(reinterpret_cast<ReallocFunction>(r));
  next_realloc_is_c_library = r == reinterpret_cast<void*>(&__libc_realloc);
  // Blocks are the C library's when its malloc() is the one the program
  // calls; a library preloaded before it with only free() and realloc()
  // (scripts/secret_free_probe.c) is passed each block after the wipe.
  const bool c_library = m == reinterpret_cast<void*>(&__libc_malloc);
  if (c_library) {
    page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    heap_start = ReadHeapStart();
    LearnTcacheKey();
  }
  allocator_state.store(c_library && heap_start != UINTPTR_MAX ? kCLibrary : kOther);
  resolving = false;
}

void RunAtLoad(int, char** argv, char** envp) {
  Resolve();
  RunAtLoadCommon(argv, envp);
}

__attribute__((section(".preinit_array"), used)) void (*run_at_load)(int, char**, char**) =
    &RunAtLoad;

int State() {
  const int state = allocator_state.load(std::memory_order_relaxed);
  if (state != kUnresolved) return state;
  Resolve();
  return allocator_state.load(std::memory_order_relaxed);
}

// What a block handed to free() or realloc() is, told from the words the
// C library itself reads first, and from memory known to be the heap's.
enum class Kind {
  kUnknown,  // not a block this code may read or write: left to the C library
  kMapped,   // mapped by itself: given back to the system, which clears it
  kLive,     // a block in use
  kCached,   // already in a tcache (freed before), or holds its key by chance
};

struct Chunk {
  Kind kind = Kind::kUnknown;
  std::size_t usable = 0;     // bytes the caller may use
  std::uintptr_t limit = 0;   // end of the heap the chunk is in
  bool main_arena = false;
};

Chunk Look(void* block) {
  Chunk c;
  const auto mem = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t p = mem - 2 * kWord;
  const std::size_t head = Word(mem - kWord);
  const std::size_t size = head & ~kFlags;
  if ((head & kMapped) != 0) {
    // free()'s own checks of a mapped block (munmap_chunk).
    const std::size_t before = Word(p);
    const std::uintptr_t start = p - before;
    const std::size_t total = before + size;
    const std::uintptr_t offset = mem & (page_size - 1);
    if (((start | total) & (page_size - 1)) != 0 || (offset & (offset - 1)) != 0 ||
        size < 2 * kWord) {
      return c;
    }
    c.kind = Kind::kMapped;
    c.usable = size - 2 * kWord;
    return c;
  }
  // free()'s first checks ("free(): invalid pointer", "free(): invalid
  // size"): a block that fails them is not read further.
  if (p > static_cast<std::uintptr_t>(0) - size || (p & (kChunkAlign - 1)) != 0) return c;
  if (size < kMinChunk || (size & (kChunkAlign - 1)) != 0) return c;
  // The chunk and the next one's size word lie inside the heap.
  std::uintptr_t low;
  std::uintptr_t high;
  if ((head & kNonMainArena) != 0) {
    // free() reads the heap's first word (its arena) on the same page.
    low = p & ~(kHeapMax - 1);
    high = low + Word(low + 2 * kWord);
    if (high < low) return c;
  } else {
    low = heap_start;
    high = ProgramBreak();
    c.main_arena = true;
  }
  if (p < low || p >= high || high - p < size + 2 * kWord) return c;
  // A chunk already taken back by the arena is marked free in the next
  // chunk's size word.
  if ((Word(p + size + kWord) & kPrevInUse) == 0) return c;
  c.kind = know_tcache_key && Word(mem + kWord) == tcache_key ? Kind::kCached : Kind::kLive;
  c.usable = size - kWord;
  c.limit = high;
  return c;
}

void Release(void* block) {
  const Chunk c = Look(block);
  switch (c.kind) {
    case Kind::kLive:
      Examine(block, c.usable, true);
      break;
    case Kind::kMapped:
      Examine(block, c.usable, false);
      break;
    case Kind::kCached:
      // Most likely freed before: free() looks for it in the tcache (by the
      // key in word 1, which stays) and aborts. Should it be a live block
      // whose word 1 holds the key by chance, the rest of it is wiped.
      if (Wiping()) {
        auto* bytes = static_cast<unsigned char*>(block);
        explicit_bzero(bytes, kWord);
        explicit_bzero(bytes + 2 * kWord, c.usable - 2 * kWord);
      }
      break;
    case Kind::kUnknown:
      break;
  }
}

// The chunk size malloc gives for a request (request2size).
bool ChunkSizeFor(std::size_t request, std::size_t& chunk) {
  if (request > (SIZE_MAX >> 1)) return false;
  const std::size_t padded = request + kWord + kChunkAlign - 1;
  chunk = padded < kMinChunk ? kMinChunk : padded & ~(kChunkAlign - 1);
  return true;
}

// Whether the C library's realloc() grows the chunk where it is: into the
// top of its heap when that leaves the top a minimal chunk, or into the
// free chunk after it (the same tests as _int_realloc's).
bool GrowsInPlace(void* block, const Chunk& c, std::size_t size) {
  std::size_t wanted;
  if (!ChunkSizeFor(size, wanted)) return false;
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
  const std::size_t old_size = c.usable + kWord;
  const std::uintptr_t next = p + old_size;
  const std::size_t next_size = Word(next + kWord) & ~kFlags;
  if (next_size < kMinChunk || c.limit - next < next_size) return false;
  if (next + next_size == c.limit) return old_size + next_size >= wanted + kMinChunk;
  if (c.limit - next < next_size + 2 * kWord) return false;
  const bool next_free = (Word(next + next_size + kWord) & kPrevInUse) == 0;
  return next_free && old_size + next_size >= wanted;
}

// Wipes what a realloc() of the C library left behind when it moved the
// block after all, where that is safe: the old chunk is in this thread's
// tcache (no other thread takes from it), or no other thread runs. Its
// first two words and last word were emptied before (see GrowThrough).
void WipeLeftBehind(void* block, const Chunk& c) {
  if (!c.main_arena) return;
  const auto mem = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t high = ProgramBreak();
  std::uintptr_t end = mem + c.usable - kWord;
  if (end > high) end = high;
  if (end <= mem + 2 * kWord) return;
  const bool in_tcache = know_tcache_key && Word(mem + kWord) == tcache_key;
  if (!in_tcache && __libc_single_threaded == 0) return;
  Examine(reinterpret_cast<void*>(mem + 2 * kWord), end - mem - 2 * kWord, true);
}

// Grows the block through the next realloc(). The words the allocator
// writes its links into when it takes a chunk back (the first two and the
// last) are kept aside and emptied first, so that a chunk the allocator
// moves after all leaves none of the caller's bytes there that cannot be
// wiped afterwards.
void* GrowThrough(void* block, const Chunk& c, std::size_t size, ReallocFunction next) {
  auto* words = static_cast<std::size_t*>(block);
  const std::size_t last = c.usable / kWord - 1;
  std::size_t kept[3] = {words[0], words[1], words[last]};
  // The block goes to next(): these stores stay.
  words[0] = 0;
  words[1] = 0;
  words[last] = 0;
  auto* grown = static_cast<std::size_t*>(next(block, size));
  std::size_t* into = grown != nullptr ? grown : words;
  into[0] = kept[0];
  into[1] = kept[1];
  into[last] = kept[2];
  explicit_bzero(kept, sizeof kept);
  if (grown != nullptr && grown != words) WipeLeftBehind(block, c);
  return grown;
}

// With other threads running, the top of a heap is extended for a growing
// block only on trial. A block taken from the arena (past the sizes the
// tcache and the fast bins keep, so that given back it joins the top again)
// comes from the top, right after the growing block, only when the arena
// has no free chunk that fits and the top extends where it is (not into
// pages mapped apart, as glibc does past its threshold for that); that is
// just where glibc's realloc() grows the block in place. Given back, the
// trial block leaves the top big enough, and the block grows into it
// through realloc() like any block the top has room for. Otherwise nothing
// is done (null) and the block moves as below. (A trial block that glibc
// maps by itself raises glibc's threshold for mapping blocks as it is
// given back, as every mapped block freed does.)
constexpr std::size_t kTrialMin = 4096;

void* GrowIntoTop(void* block, const Chunk& c, std::size_t size, ReallocFunction next) {
  std::size_t wanted;
  if (!ChunkSizeFor(size, wanted)) return nullptr;
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
  const std::size_t old_size = c.usable + kWord;
  const std::uintptr_t after = p + old_size;
  // The next chunk is the top: it ends where the heap does.
  const std::size_t next_size = Word(after + kWord) & ~kFlags;
  if (next_size < kMinChunk || c.limit - after != next_size) return nullptr;
  if (wanted > (SIZE_MAX >> 2)) return nullptr;
  std::size_t request = wanted + kMinChunk - old_size;
  if (request < kTrialMin) request = kTrialMin;
  void* trial = __libc_malloc(request);
  if (trial == nullptr) return nullptr;
  const std::uintptr_t t = reinterpret_cast<std::uintptr_t>(trial) - 2 * kWord;
  const bool at_top = t == after && (Word(t + kWord) & kMapped) == 0;
  __libc_free(trial);
  if (!at_top) return nullptr;
  const Chunk now = Look(block);
  if (now.kind != Kind::kLive || !GrowsInPlace(block, now, size)) return nullptr;
  return GrowThrough(block, now, size, next);
}

// A block of at least this size that must move goes into pages mapped for
// it alone (glibc's own threshold for that, at start), where it grows
// further by remapping: nothing copied, nothing left behind.
constexpr std::size_t kMapAloneFrom = 128 * 1024;

// A block mapped by itself in the layout glibc gives its own (sysmalloc's
// mmap path): the chunk begins the pages, with a zero size-before word and
// its size flagged as mapped. glibc's free(), realloc() and
// malloc_usable_size() treat it as one of theirs (unmap, remap).
void* MapAlone(std::size_t size) {
  if (size > (SIZE_MAX >> 1)) return nullptr;
  const std::size_t total = (size + 2 * kWord + page_size - 1) & ~(page_size - 1);
  void* pages = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  auto* words = static_cast<std::size_t*>(pages);
  words[0] = 0;
  words[1] = total | kMapped;
  return words + 2;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void free(void* block) {
  if (block != nullptr && Watching() && State() == kCLibrary) Release(block);
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  next_free.load(std::memory_order_relaxed)(block);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  ReallocFunction next = next_realloc.load(std::memory_order_relaxed);
  if (block == nullptr || !Watching() || State() != kCLibrary) return next(block, size);
  const Chunk c = Look(block);
  // A block that is not a live one meets the C library's checks as it is.
  if (c.kind != Kind::kLive && c.kind != Kind::kMapped) return next(block, size);
  const std::size_t roomy = size + size / 8;
  if (c.kind == Kind::kMapped) {
    // Grows and shrinks by remapping, which leaves nothing behind; with an
    // eighth more room as below.
    if (size != 0 && size <= c.usable && c.usable - size <= c.usable / 4) return block;
    if (size > c.usable && roomy > size) {
      if (void* grown = next(block, roomy)) return grown;
    }
    return next(block, size);
  }
  if (size == 0) {
    // The C library frees the block and returns null.
    free(block);
    return nullptr;
  }
  if (size <= c.usable) {
    // Within its room (a block that grew has an eighth more) the block
    // stays as it is.
    if (c.usable - size <= c.usable / 4) return block;
    // Shrinks in place; the tail goes back to the allocator.
    if (Wiping()) explicit_bzero(static_cast<char*>(block) + size, c.usable - size);
    return next(block, size);
  }
  // Where the allocator grows the block in place, it does so, with an
  // eighth more room, so that a block grown in small steps calls on the
  // allocator once for each eighth it grows. With no other thread running,
  // the C library's realloc() also extends the heap's top (and what it
  // leaves behind when it moves the block instead is wiped).
  if (roomy > size && GrowsInPlace(block, c, roomy)) return GrowThrough(block, c, roomy, next);
  if (GrowsInPlace(block, c, size)) return GrowThrough(block, c, size, next);
  if (c.main_arena && next_realloc_is_c_library && __libc_single_threaded != 0) {
    return GrowThrough(block, c, size, next);
  }
  // With other threads, the top is extended on trial first.
  if (roomy > size) {
    if (void* grown = GrowIntoTop(block, c, roomy, next)) return grown;
  }
  // Elsewhere it grows into a new block, so that the old one is seen and
  // wiped as freed; a large one into pages of its own.
  void* grown = size >= kMapAloneFrom && roomy > size ? MapAlone(roomy) : nullptr;
  if (grown == nullptr) grown = malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, c.usable);
  free(block);
  return grown;
}

void StartWipingFreedMemory() {
  // Another allocator's blocks are left to it.
  if (SwitchedOff() || State() != kCLibrary) return;
  wiping.store(true);
}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  observer_context.store(context);
  observer.store(watch);
}

#else  // an allocator whose blocks this code does not know

void StartWipingFreedMemory() {}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  observer_context.store(context);
  observer.store(watch);
}

#endif

bool WipingFreedMemory() { return wiping.load(); }
