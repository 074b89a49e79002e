#include "storage/freed_memory.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "storage/malloc_tunables.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TULMORA_ASK_VALGRIND 1
#endif
#endif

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
#include <pthread.h>
#include <sys/mman.h>
#include <sys/single_threaded.h>
#include <sys/uio.h>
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

// Why the wipe, and why the re-run for GSlice, is off: set once, at start
// (while a single thread runs), read for the status window.
constexpr char kBecauseSwitchedOff[] = "TLMR_KEEP_FREED_MEMORY=1 is set";
constexpr char kBecauseValgrind[] = "the program runs under valgrind";
const char* wipe_off = nullptr;
char wipe_off_detail[192] = "";
const char* rerun_off = nullptr;
char rerun_off_detail[192] = "";

void WipeOff(const char* reason, const char* detail = nullptr) {
  if (wipe_off != nullptr) return;
  wipe_off = reason;
  if (detail != nullptr) std::snprintf(wipe_off_detail, sizeof wipe_off_detail, "%s", detail);
}

void RerunOff(const char* reason, const char* detail = nullptr) {
  if (rerun_off != nullptr) return;
  rerun_off = reason;
  if (detail != nullptr) std::snprintf(rerun_off_detail, sizeof rerun_off_detail, "%s", detail);
}

// The value of a variable in the environment the process was started with.
const char* EnvValue(char** envp, const char* name) {
  if (envp == nullptr) return std::getenv(name);
  const std::size_t n = std::strlen(name);
  for (char** e = envp; *e != nullptr; ++e) {
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return nullptr;
}

// Whether the process runs under valgrind: asked of valgrind itself where
// its header was there for the build, and told by its libraries in the
// preload list.
bool UnderValgrind(char** envp) {
#ifdef TULMORA_ASK_VALGRIND
  if (RUNNING_ON_VALGRIND) return true;
#endif
  const char* preload = EnvValue(envp, "LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

bool SmallBlocksNeedMalloc(const char* setting) {
  if (setting == nullptr || *setting == '\0') return true;
  return std::strstr(setting, "always-malloc") == nullptr && std::strcmp(setting, "all") != 0;
}

// The program's own file, as the system resolved it (so that the process
// run again keeps its name): /proc/self/exe, or without /proc the path it
// was started by. False when neither is known.
bool OwnPath(char* path, std::size_t size) {
  const ssize_t length = readlink("/proc/self/exe", path, size - 1);
  if (length > 0) {
    path[length] = '\0';
    return true;
  }
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0' || std::strlen(started) + 1 > size) return false;
  std::strcpy(path, started);
  return true;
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
// code), with the setting added to its environment: the file the system
// resolved for it, by its path, so that the process keeps its name. Not
// under valgrind, which would not follow, nor when started through the
// dynamic loader by name (the loader is the process's file then); GLib
// from 2.76 on always uses malloc().
void HandSmallBlocksToMalloc(char** argv, char** envp) {
  if (argv == nullptr) return;
  if (dlsym(RTLD_DEFAULT, "g_slice_alloc") == nullptr) return;
  const auto* minor = static_cast<const unsigned*>(dlsym(RTLD_DEFAULT, "glib_minor_version"));
  if (minor != nullptr && *minor >= 76) return;
  const char* now = EnvValue(envp, "G_SLICE");
  if (!SmallBlocksNeedMalloc(now)) return;
  if (UnderValgrind(envp)) {
    RerunOff(kBecauseValgrind);
    return;
  }
  static char self[4096];
  if (!OwnPath(self, sizeof self)) {
    RerunOff("the program's own file could not be found (no /proc/self/exe)");
    return;
  }
  const char* name = std::strrchr(self, '/');
  name = name != nullptr ? name + 1 : self;
  if (std::strncmp(name, "ld-linux", 8) == 0 || std::strncmp(name, "ld.so", 5) == 0) {
    RerunOff("the program was started through the dynamic loader");
    return;
  }
  std::size_t count = 0;
  while (envp[count] != nullptr) ++count;
  auto** env = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
  if (env == nullptr) {
    RerunOff("no memory to run itself again");
    return;
  }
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
  execve(self, argv, env);
  // Not run again: GSlice keeps its blocks.
  RerunOff("the program could not run itself again", std::strerror(errno));
  std::free(env);
}

// False (the wipe off) when switched off for debugging.
bool RunAtLoadCommon(char** argv, char** envp) {
  if (envp == nullptr) return true;
  const char* keep = EnvValue(envp, kKeepFreedMemoryVariable);
  if (keep != nullptr && std::strcmp(keep, "1") == 0) {
    WipeOff(kBecauseSwitchedOff);
    RerunOff(kBecauseSwitchedOff);
    return false;
  }
  HandSmallBlocksToMalloc(argv, envp);
  return true;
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
  if (SwitchedOff()) {
    WipeOff(kBecauseSwitchedOff);
    return;
  }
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
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
// The current program break, as sbrk(0) returns it.
extern void* __curbrk;
}

namespace {

using FreeFunction = void (*)(void*);
using MallocFunction = void* (*)(std::size_t);
using CallocFunction = void* (*)(std::size_t, std::size_t);
using ReallocFunction = void* (*)(void*, std::size_t);
using MemalignFunction = void* (*)(std::size_t, std::size_t);
using PosixMemalignFunction = int (*)(void**, std::size_t, std::size_t);

// The version of the C library's allocator functions that programs are
// linked against. A preloaded allocator or malloc checker that offers them
// only under that version (glibc's libc_malloc_debug does) is found by it,
// where a plain look-up would miss it and find the C library's.
#if defined(__x86_64__)
constexpr char kAllocatorVersion[] = "GLIBC_2.2.5";
#else
constexpr char kAllocatorVersion[] = "GLIBC_2.17";
#endif

// glibc's heap layout (malloc/malloc.c of 2.26 to 2.40 on 64-bit systems),
// checked against the running C library at start (CheckHeapLayout). A
// block ("chunk") begins two words before the address malloc returns: the
// size of the chunk before it (while that one is free), then its own size
// with three flags in the low bits. The word just after the chunk is the
// next chunk's size word, whose lowest bit tells whether this chunk is in
// use. The last chunk of a heap, its top, ends where the heap does: at the
// program break for the main arena's heap, at the heap's current size for
// another arena's heap, which begins with its heap_info (arena, previous
// heap, size, protected size) at an address aligned to the heaps' largest
// size; the arena itself lies just after the heap_info of its first heap.
// A chunk in the per-thread cache (tcache) holds a link in word 0 and the
// process's tcache key in word 1.
constexpr std::size_t kWord = sizeof(std::size_t);
constexpr std::uintptr_t kChunkAlign = 2 * kWord;
constexpr std::size_t kMinChunk = 4 * kWord;
constexpr std::size_t kPrevInUse = 1;
constexpr std::size_t kMapped = 2;
constexpr std::size_t kNonMainArena = 4;
constexpr std::size_t kFlags = 7;
constexpr std::uintptr_t kHeapMax = 2 * 4 * 1024 * 1024 * sizeof(long);
// Where heap_info ends (its size differs between versions), and where the
// arena keeps its top chunk.
constexpr std::uintptr_t kHeapInfoSizes[] = {4 * kWord, 6 * kWord};
constexpr std::uintptr_t kArenaTopOffsets[] = {88, 96};

enum AllocatorState : int { kUnresolved, kCLibrary, kOther };

std::atomic<int> allocator_state{kUnresolved};
// Where calls go on: the functions after the program's own in the search
// order (a preloaded library's, else the C library's).
std::atomic<FreeFunction> next_free{&__libc_free};
std::atomic<MallocFunction> next_malloc{&__libc_malloc};
std::atomic<CallocFunction> next_calloc{&__libc_calloc};
std::atomic<ReallocFunction> next_realloc{&__libc_realloc};
std::atomic<MemalignFunction> next_memalign{&__libc_memalign};
std::atomic<MemalignFunction> next_aligned_alloc{&__libc_memalign};
std::atomic<PosixMemalignFunction> next_posix_memalign{nullptr};
std::atomic<MallocFunction> next_valloc{&__libc_valloc};
std::atomic<MallocFunction> next_pvalloc{&__libc_pvalloc};
bool next_realloc_is_c_library = true;

// What the start-up checks proved.
// The program break when the first block was asked for, and the main
// arena's heap: [heap_start, the current break) when main_heap_known.
std::uintptr_t break_at_first_block = 0;
std::uintptr_t heap_start = 0;
bool main_heap_known = false;
// Other arenas' heaps are found at the kHeapMax alignment.
bool other_heaps_known = false;
// The tcache key, once learned.
std::uintptr_t tcache_key = 0;
bool know_tcache_key = false;
std::size_t page_size = 4096;

// A word of memory proven mapped: a live block's own chunk header, or a
// heap no other thread can change (see HeapWord).
std::size_t Word(std::uintptr_t address) { return *reinterpret_cast<const std::size_t*>(address); }

// Whether the kernel reads the process's own memory for it
// (process_vm_readv), as the checks at start found; and the process's id
// for it (set again in a child after fork()).
bool careful_reads = false;
std::atomic<pid_t> own_pid{0};

void NoteOwnPid() { own_pid.store(getpid(), std::memory_order_relaxed); }

// Reads count words at address through the kernel, which fails where the
// memory is not mapped or not readable instead of faulting. errno is kept.
bool CarefulWords(std::uintptr_t address, std::size_t* words, std::size_t count) {
  if (!careful_reads) return false;
  const int saved = errno;
  const std::size_t bytes = count * kWord;
  struct iovec local = {words, bytes};
  struct iovec remote = {reinterpret_cast<void*>(address), bytes};
  const bool read = process_vm_readv(own_pid.load(std::memory_order_relaxed), &local, 1, &remote, 1, 0) ==
                    static_cast<ssize_t>(bytes);
  errno = saved;
  return read;
}

// A word of a heap further on than the chunk just after a live block (a
// free chunk's neighbour, an old chunk realloc() gave back). (The chunk
// just after a live block always has its header there: glibc keeps a
// chunk, or the top with at least a minimal chunk's size, after every
// chunk of a heap, and reads that header itself as it frees the block.)
// With no other thread it is read as it is: the heap up to its end is
// mapped. Another thread may meanwhile take a free chunk, give it back
// into the top and give the end of the heap back to the system (glibc
// trims a heap's top as it frees), so with other threads running it is
// read through the kernel.
bool HeapWord(std::uintptr_t address, std::size_t& word) {
  if (__libc_single_threaded != 0) {
    word = Word(address);
    return true;
  }
  return CarefulWords(address, &word, 1);
}

// The end of the main arena's heap; 0 when not known.
std::uintptr_t ProgramBreak() {
  const void* brk = __atomic_load_n(&__curbrk, __ATOMIC_RELAXED);
  if (brk == nullptr || brk == reinterpret_cast<void*>(-1)) return 0;
  return reinterpret_cast<std::uintptr_t>(brk);
}

// ------------------------------------------------------------ live blocks
//
// Every block the C library hands out through the program's malloc(),
// calloc(), realloc() and the aligned ones is marked here, and unmarked as
// it is freed. Only a marked block is read or wiped: a pointer that the
// allocator never gave out (the middle of a block, the stack, a block freed
// already) is passed to the C library untouched, for its own checks.
// One bit for each 16 bytes of the lower 2^48 bytes of addresses, in leaves
// of 64 MiB of addresses made as blocks come there.
constexpr unsigned kAddressBits = 48;
constexpr unsigned kLeafBits = 26;
constexpr std::size_t kLeaves = std::size_t{1} << (kAddressBits - kLeafBits);
constexpr std::size_t kLeafWords = (std::size_t{1} << kLeafBits) / kChunkAlign / 64;
using LeafWord = std::atomic<std::uint64_t>;
std::atomic<LeafWord*>* leaves = nullptr;
std::atomic<bool> tracking{false};

bool Tracking() { return tracking.load(std::memory_order_relaxed); }

void* MapZeroed(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

bool Trackable(std::uintptr_t a) {
  return a != 0 && (a >> kAddressBits) == 0 && (a & (kChunkAlign - 1)) == 0;
}

LeafWord* LeafFor(std::uintptr_t a, bool make) {
  std::atomic<LeafWord*>& slot = leaves[a >> kLeafBits];
  LeafWord* leaf = slot.load(std::memory_order_acquire);
  if (leaf != nullptr || !make) return leaf;
  auto* fresh = static_cast<LeafWord*>(MapZeroed(kLeafWords * sizeof(LeafWord)));
  if (fresh == nullptr) return nullptr;
  if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel)) return fresh;
  munmap(fresh, kLeafWords * sizeof(LeafWord));
  return leaf;
}

std::size_t BitOf(std::uintptr_t a) {
  return (a & ((std::uintptr_t{1} << kLeafBits) - 1)) / kChunkAlign;
}

// Marks the block; false when it cannot be marked (no memory for the
// table, or an address past the table's).
bool Mark(void* block) {
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  if (!Trackable(a)) return false;
  LeafWord* leaf = LeafFor(a, true);
  if (leaf == nullptr) return false;
  const std::size_t bit = BitOf(a);
  leaf[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_relaxed);
  return true;
}

// Unmarks the block; true when it was marked.
bool Unmark(void* block) {
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  if (!Trackable(a)) return false;
  LeafWord* leaf = LeafFor(a, false);
  if (leaf == nullptr) return false;
  const std::size_t bit = BitOf(a);
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  return (leaf[bit / 64].fetch_and(~mask, std::memory_order_relaxed) & mask) != 0;
}

bool Marked(void* block) {
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  if (!Trackable(a)) return false;
  LeafWord* leaf = LeafFor(a, false);
  if (leaf == nullptr) return false;
  const std::size_t bit = BitOf(a);
  return (leaf[bit / 64].load(std::memory_order_relaxed) & (std::uint64_t{1} << (bit % 64))) != 0;
}

// Hands a marked block to the next realloc(). Its mark is cleared first:
// once the allocator has the block, its memory may be given to another
// thread at any moment (when realloc() moves it), and that thread's mark
// must not be cleared after it was set. The block that comes back (the
// same one, the one it moved to, or the old one when the call fails) is
// marked again. (Should the table have no memory left for a block moved
// into new addresses, that block stays unmarked: the caller's data cannot
// be refused any more.)
void* ReallocMarked(ReallocFunction next, void* block, std::size_t size) {
  Unmark(block);
  void* result = next(block, size);
  Mark(result != nullptr ? result : block);
  return result;
}

// ------------------------------------------------- finding the allocator

// The base address of the C library, to tell its functions from others.
const void* c_library_base = nullptr;

bool InCLibrary(void* function) {
  Dl_info info;
  return function != nullptr && c_library_base != nullptr && dladdr(function, &info) != 0 &&
         info.dli_fbase == c_library_base;
}

// The next definition of an allocator function after the program's own,
// as the dynamic linker binds the program's calls (which ask for the
// version): an unversioned one (another allocator, a probe) or one under
// the version, hidden from a plain look-up (glibc's malloc checker), before
// the C library's own.
void* Find(const char* name) {
  void* plain = dlsym(RTLD_NEXT, name);
  if (plain != nullptr && !InCLibrary(plain)) return plain;
  void* versioned = dlvsym(RTLD_NEXT, name, kAllocatorVersion);
  return versioned != nullptr ? versioned : plain;
}

template <typename Function>
void Take(std::atomic<Function>& into, const char* name) {
  if (void* found = Find(name)) into.store(reinterpret_cast<Function>(found));
}

// Finds the allocator the program's blocks come from and the functions
// after the program's own. Runs at the first call of any of them (the
// program break is then where the main arena's heap will begin).
void Resolve() {
  static bool resolving = false;
  if (resolving) return;
  resolving = true;
  break_at_first_block = ProgramBreak();
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&__libc_malloc), &info) != 0) c_library_base = info.dli_fbase;
  Take(next_free, "free");
  Take(next_malloc, "malloc");
  Take(next_calloc, "calloc");
  Take(next_realloc, "realloc");
  Take(next_memalign, "memalign");
  Take(next_aligned_alloc, "aligned_alloc");
  Take(next_posix_memalign, "posix_memalign");
  Take(next_valloc, "valloc");
  Take(next_pvalloc, "pvalloc");
  next_realloc_is_c_library = next_realloc.load() == &__libc_realloc;
  // Blocks are the C library's when its malloc() is the one the program
  // calls; a library preloaded before it with only free() and realloc()
  // (scripts/secret_free_probe.c) is passed each block after the wipe.
  const bool c_library = next_malloc.load() == &__libc_malloc;
  allocator_state.store(c_library ? kCLibrary : kOther);
  resolving = false;
}

int State() {
  const int state = allocator_state.load(std::memory_order_relaxed);
  if (state != kUnresolved) return state;
  Resolve();
  return allocator_state.load(std::memory_order_relaxed);
}

// --------------------------------------------------- the start-up checks

// The program break at the process's start, from /proc/self/stat (field
// 47, start_brk); read without allocating. 0 when not known.
std::uintptr_t ReadHeapStart() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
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
  if (at == nullptr) return 0;
  ++at;
  for (int field = 3; field < 47; ++field) {
    while (*at == ' ') ++at;
    while (*at != ' ' && *at != '\0') ++at;
    if (*at == '\0') return 0;
  }
  while (*at == ' ') ++at;
  std::uintptr_t value = 0;
  if (*at < '0' || *at > '9') return 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uintptr_t>(*at - '0');
  return value;
}

// Reads memory that is not known to be readable: the kernel copies it into
// a pipe and says EFAULT where it cannot, so nothing faults.
class CarefulReader {
 public:
  CarefulReader() { ok_ = pipe2(fds_, O_CLOEXEC) == 0; }
  ~CarefulReader() {
    if (ok_) {
      close(fds_[0]);
      close(fds_[1]);
    }
  }
  CarefulReader(const CarefulReader&) = delete;
  CarefulReader& operator=(const CarefulReader&) = delete;

  bool ok() const { return ok_; }

  bool Words(std::uintptr_t address, std::size_t* words, std::size_t count) {
    if (!ok_) return false;
    const std::size_t bytes = count * kWord;
    const ssize_t put = write(fds_[1], reinterpret_cast<const void*>(address), bytes);
    if (put <= 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(put)) {
      const ssize_t n = read(fds_[0], reinterpret_cast<char*>(words) + got, static_cast<std::size_t>(put) - got);
      if (n <= 0) {
        ok_ = false;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return static_cast<std::size_t>(put) == bytes;
  }

  bool Word(std::uintptr_t address, std::size_t& word) { return Words(address, &word, 1); }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

// A block's chunk header agrees with what the C library says of it.
bool HeaderAgrees(void* block, std::size_t asked) {
  const std::size_t head = Word(reinterpret_cast<std::uintptr_t>(block) - kWord);
  const std::size_t size = head & ~kFlags;
  const std::size_t usable = size - ((head & kMapped) != 0 ? 2 * kWord : kWord);
  if (size < kMinChunk || (size & (kChunkAlign - 1)) != 0) return false;
  return usable >= asked && malloc_usable_size(block) == usable;
}

// Walks the chunks from the one at `from` to the end of its heap, reading
// each size word through reader; the chunk that ends the heap (its top) in
// top. False when the chunks do not end exactly there.
bool WalkToEnd(CarefulReader& reader, std::uintptr_t from, std::uintptr_t end, std::uintptr_t& top) {
  std::uintptr_t at = from;
  for (int step = 0; step < 100000; ++step) {
    std::size_t head = 0;
    if (end - at < 2 * kWord || !reader.Word(at + kWord, head)) return false;
    const std::size_t size = head & ~kFlags;
    if (size < kMinChunk || (size & (kChunkAlign - 1)) != 0 || size > end - at) return false;
    if (at + size == end) {
      top = at;
      return true;
    }
    at += size;
  }
  return false;
}

// The checks of another arena's heap, from a thread that has one.
struct OtherArenaCheck {
  const char* failed = nullptr;
  bool seen = false;  // the thread's blocks came from another arena
};

const char* CheckOtherArena(CarefulReader& reader, void* small, void* large, bool& seen) {
  const auto small_chunk = reinterpret_cast<std::uintptr_t>(small) - 2 * kWord;
  const auto large_chunk = reinterpret_cast<std::uintptr_t>(large) - 2 * kWord;
  const std::size_t small_head = Word(small_chunk + kWord);
  const std::size_t large_head = Word(large_chunk + kWord);
  if (((small_head | large_head) & kMapped) != 0) return nullptr;
  const bool small_other = (small_head & kNonMainArena) != 0;
  const bool large_other = (large_head & kNonMainArena) != 0;
  // The arenas are used up (arena_max): every thread shares the main one.
  if (!small_other && !large_other) return nullptr;
  if (small_other != large_other) return "a thread's blocks come from two arenas";
  if (!HeaderAgrees(small, 96) || !HeaderAgrees(large, 3000)) return "a thread's block headers";
  // The heap's header, at the assumed alignment.
  const std::uintptr_t heap = small_chunk & ~(kHeapMax - 1);
  std::size_t info[4];
  if (!reader.Words(heap, info, 4)) return "no heap header at a thread's heap alignment";
  const std::uintptr_t arena = info[0];
  std::uintptr_t previous = info[1];
  const std::size_t size = info[2];
  const std::size_t protected_size = info[3];
  if (size < page_size || size > kHeapMax || (size & (page_size - 1)) != 0 ||
      protected_size < size || protected_size > kHeapMax) {
    return "a thread's heap header holds no heap size";
  }
  const std::uintptr_t end = heap + size;
  if (small_chunk < heap + kHeapInfoSizes[0] || (large_chunk & ~(kHeapMax - 1)) != heap ||
      end - small_chunk < (small_head & ~kFlags) || end - large_chunk < (large_head & ~kFlags)) {
    return "a thread's blocks lie outside its heap header's size";
  }
  // The chunks end where the heap header says the heap does.
  std::uintptr_t top = 0;
  if (!WalkToEnd(reader, large_chunk, end, top)) return "a thread's heap does not end at its size";
  // The first heap of the arena holds the arena just after its header.
  std::uintptr_t first = heap;
  for (int hops = 0; previous != 0; ++hops) {
    std::size_t before[2];
    if (hops > 4096 || (previous & (kHeapMax - 1)) != 0 || !reader.Words(previous, before, 2) ||
        before[0] != arena) {
      return "a thread's heaps do not chain to its arena";
    }
    first = previous;
    previous = before[1];
  }
  if (arena != first + kHeapInfoSizes[0] && arena != first + kHeapInfoSizes[1]) {
    return "a thread's heap header does not name its arena";
  }
  // And the arena it names has this heap's end as its top.
  bool names_top = false;
  for (std::uintptr_t offset : kArenaTopOffsets) {
    std::size_t word = 0;
    if (reader.Word(arena + offset, word) && word == top) names_top = true;
  }
  if (!names_top) return "the arena a thread's heap names does not hold its top";
  seen = true;
  return nullptr;
}

struct OtherArenaProbe {
  CarefulReader* reader = nullptr;
  const char* failed = nullptr;
  bool seen = false;
};

void* ProbeOtherArena(void* argument) {
  auto* probe = static_cast<OtherArenaProbe*>(argument);
  void* small = __libc_malloc(96);
  void* large = __libc_malloc(3000);
  if (small != nullptr && large != nullptr) {
    probe->failed = CheckOtherArena(*probe->reader, small, large, probe->seen);
  }
  __libc_free(large);
  __libc_free(small);
  return nullptr;
}

// The tcache key is a random word of the C library, written into word 1 of
// every block the tcache takes. Two blocks of one size freed in turn hold
// the same word there only when both went to the tcache (the allocator's
// other lists hold different links in that word). The blocks are read
// after they are freed, so through the kernel: a block glibc mapped by
// itself is unmapped as it is freed, and one that joined the top of the
// heap may have been given back to the system with it (a small mapping or
// trimming threshold). (With the tcache's largest size set below the
// blocks' size, or its count to 0, the key stays unknown.)
void LearnTcacheKey(CarefulReader& reader) {
  constexpr std::size_t kSize = 200;
  void* a = __libc_malloc(kSize);
  void* between = __libc_malloc(kSize);
  void* b = __libc_malloc(kSize);
  if (a != nullptr && b != nullptr) {
    const auto wa = reinterpret_cast<std::uintptr_t>(a) + kWord;
    const auto wb = reinterpret_cast<std::uintptr_t>(b) + kWord;
    *reinterpret_cast<volatile std::uintptr_t*>(wa) = 0;
    *reinterpret_cast<volatile std::uintptr_t*>(wb) = 0;
    __libc_free(a);
    __libc_free(b);
    std::size_t ka = 0;
    std::size_t kb = 0;
    if (reader.Word(wa, ka) && reader.Word(wb, kb) && ka != 0 && ka == kb) {
      tcache_key = ka;
      know_tcache_key = true;
    }
  } else {
    __libc_free(a);
    __libc_free(b);
  }
  __libc_free(between);
}

// Whether process_vm_readv() reads this process's memory, and fails
// (rather than faulting) where nothing is mapped.
bool CarefulReadsWork() {
  NoteOwnPid();
  pthread_atfork(nullptr, nullptr, &NoteOwnPid);
  careful_reads = true;
  volatile std::size_t probe = 0x5eed5eed5eed5eedu;
  std::size_t word = 0;
  const bool reads = CarefulWords(reinterpret_cast<std::uintptr_t>(&probe), &word, 1) && word == probe;
  // A page that is surely not mapped: reserved, then given back.
  void* page = mmap(nullptr, page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool faults_not = false;
  if (page != MAP_FAILED) {
    munmap(page, page_size);
    faults_not = !CarefulWords(reinterpret_cast<std::uintptr_t>(page), &word, 1);
  }
  careful_reads = reads && faults_not;
  return careful_reads;
}

// Checks what the wipe assumes of glibc's heap against the running C
// library, with blocks of its own: their headers (against
// malloc_usable_size), the main arena's heap between the program break at
// start and the current one, and another arena's heap at the assumed
// alignment (from a thread that has one), whose header must name the arena
// that holds the heap's top. Null when all hold, else what failed.
const char* CheckHeapLayout() {
  page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (page_size == 0 || (page_size & (page_size - 1)) != 0) return "the page size";
  CarefulReader reader;
  if (!reader.ok()) return "no pipe to read the heap through";
  // Headers of blocks of several sizes, one mapped by itself (larger than
  // the most glibc lets its mapping threshold grow to, so that giving it
  // back leaves the threshold as it is).
  for (std::size_t size : {std::size_t{24}, std::size_t{200}, std::size_t{5000},
                           std::size_t{33} << 20}) {
    void* block = __libc_malloc(size);
    if (block == nullptr) continue;
    const bool agrees = HeaderAgrees(block, size);
    __libc_free(block);
    if (!agrees) return "a block's header does not give its size";
  }
  // The main arena's heap: from the program break at start to the current
  // one, its chunks ending exactly there.
  const std::uintptr_t start = ReadHeapStart();
  heap_start = start != 0 ? start : break_at_first_block;
  void* block = __libc_malloc(3000);
  if (block != nullptr) {
    const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
    const std::size_t head = Word(chunk + kWord);
    const std::uintptr_t end = ProgramBreak();
    if ((head & kNonMainArena) != 0) {
      __libc_free(block);
      return "the first thread's block is not the main arena's";
    }
    if ((head & kMapped) == 0 && heap_start != 0 && chunk >= heap_start && chunk < end) {
      std::uintptr_t top = 0;
      if (!WalkToEnd(reader, chunk, end, top)) {
        __libc_free(block);
        return "the main arena's heap does not end at the program break";
      }
      main_heap_known = true;
    }
    __libc_free(block);
  }
  // Another arena's heap, from a thread of its own.
  OtherArenaProbe probe;
  probe.reader = &reader;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &ProbeOtherArena, &probe) == 0) {
    pthread_join(thread, nullptr);
    if (probe.failed != nullptr) return probe.failed;
    other_heaps_known = probe.seen;
  }
  LearnTcacheKey(reader);
  // Without reads through the kernel, other arenas' heap headers are not
  // read and no heap is read past a block's own chunk with other threads
  // running: such blocks grow by moving.
  CarefulReadsWork();
  return nullptr;
}

// Runs as the program is loaded (before the libraries' own start-up code):
// the re-run for GSlice, then, unless the wipe is off, the checks; the
// live blocks are marked from then on.
void RunAtLoad(int, char** argv, char** envp) {
  State();
  if (!RunAtLoadCommon(argv, envp)) return;
  if (State() != kCLibrary) {
    WipeOff("another allocator gives the program its memory");
    return;
  }
  // Before anything is asked of the heap: valgrind would report the
  // checks' reads of blocks it holds as freed.
  if (UnderValgrind(envp)) {
    WipeOff(kBecauseValgrind);
    return;
  }
  char unknown[160];
  if (UnknownMallocTunable(envp, unknown, sizeof unknown)) {
    char detail[192];
    std::snprintf(detail, sizeof detail, "GLIBC_TUNABLES sets %s", unknown);
    WipeOff("a malloc setting the wipe does not know", detail);
    return;
  }
  if (const char* failed = CheckHeapLayout()) {
    WipeOff("glibc's heap failed a check at start", failed);
    return;
  }
  leaves = static_cast<std::atomic<LeafWord*>*>(MapZeroed(kLeaves * sizeof(std::atomic<LeafWord*>)));
  if (leaves == nullptr) {
    WipeOff("no memory for its table of live blocks");
    return;
  }
  tracking.store(true);
}

__attribute__((section(".preinit_array"), used)) void (*run_at_load)(int, char**, char**) =
    &RunAtLoad;

// ------------------------------------------------------ freeing and growing

// What a live block is, told from its header (its own, proven by its mark)
// and from what the checks proved of the heap it lies in.
enum class Kind {
  kLive,    // a block in a heap
  kMapped,  // mapped by itself: given back to the system, which clears it
};

struct Chunk {
  Kind kind = Kind::kLive;
  std::size_t usable = 0;    // bytes the caller may use
  std::uintptr_t limit = 0;  // end of the heap the chunk is in; 0 when not known
  bool main_arena = false;
};

// What the block's own header says; it reads nothing else. The main
// arena's heap, [heap_start, the program break), is known from the
// program break alone; the end of another arena's heap is found by
// FindLimit.
Chunk Look(void* block) {
  Chunk c;
  const auto mem = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t p = mem - 2 * kWord;
  const std::size_t head = Word(mem - kWord);
  const std::size_t size = head & ~kFlags;
  if ((head & kMapped) != 0) {
    c.kind = Kind::kMapped;
    c.usable = size - 2 * kWord;
    return c;
  }
  c.usable = size - kWord;
  if ((head & kNonMainArena) == 0) {
    const std::uintptr_t high = ProgramBreak();
    if (main_heap_known && p >= heap_start && p < high && high - p >= size + 2 * kWord) {
      c.limit = high;
      c.main_arena = true;
    }
  }
  return c;
}

// The end of another arena's heap that the block lies in, where the checks
// at start proved such heaps' alignment: from the heap's header, read
// through the kernel (a heap at another alignment than the one proven
// gives no readable header, or one whose size does not hold the block).
void FindLimit(void* block, Chunk& c) {
  if (c.kind != Kind::kLive || c.main_arena || c.limit != 0 || !other_heaps_known) return;
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
  const std::uintptr_t heap = p & ~(kHeapMax - 1);
  std::size_t heap_size = 0;
  if (!CarefulWords(heap + 2 * kWord, &heap_size, 1)) return;
  const std::size_t size = c.usable + kWord;
  if (heap_size <= kHeapMax && p - heap < heap_size && heap_size - (p - heap) >= size + 2 * kWord) {
    c.limit = heap + heap_size;
  }
}

void Release(void* block) {
  const Chunk c = Look(block);
  Examine(block, c.usable, c.kind == Kind::kLive);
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
  if (c.limit == 0) return false;
  std::size_t wanted;
  if (!ChunkSizeFor(size, wanted)) return false;
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
  const std::size_t old_size = c.usable + kWord;
  const std::uintptr_t next = p + old_size;
  const std::size_t next_size = Word(next + kWord) & ~kFlags;
  if (next_size < kMinChunk || c.limit - next < next_size) return false;
  if (next + next_size == c.limit) return old_size + next_size >= wanted + kMinChunk;
  if (c.limit - next < next_size + 2 * kWord || old_size + next_size < wanted) return false;
  // Whether the next chunk is free: told by the chunk after it.
  std::size_t after_head = 0;
  if (!HeapWord(next + next_size + kWord, after_head)) return false;
  return (after_head & kPrevInUse) == 0;
}

// Wipes what a realloc() of the C library left behind when it moved the
// block after all, where that is safe: no other thread runs, or the old
// chunk is taken back from this thread's tcache (the chunk glibc put there
// last of its size comes out first) and so belongs to this thread while it
// is wiped. A chunk that only looks like a tcache entry (tcache's key is
// the same for every thread, and another thread may have taken the memory
// and given back a smaller chunk there meanwhile) is never written to. Its
// first two words and last word were emptied before (see GrowThrough).
void WipeLeftBehind(void* block, const Chunk& c) {
  if (!c.main_arena) return;
  const auto mem = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t high = ProgramBreak();
  std::uintptr_t end = mem + c.usable - kWord;
  if (end > high) end = high;
  if (end <= mem + 2 * kWord) return;
  void* const rest = reinterpret_cast<void*>(mem + 2 * kWord);
  if (__libc_single_threaded != 0) {
    Examine(rest, end - mem - 2 * kWord, true);
    return;
  }
  std::size_t key = 0;
  if (!know_tcache_key || !HeapWord(mem + kWord, key) || key != tcache_key) return;
  void* again = __libc_malloc(c.usable - kWord);
  if (again == block) Examine(rest, end - mem - 2 * kWord, true);
  __libc_free(again);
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
  auto* grown = static_cast<std::size_t*>(ReallocMarked(next, block, size));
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

// Blocks in a heap smaller than this get more room than asked for as they
// grow.
constexpr std::size_t kRoomyBelow = 64 * 1024;

void* GrowIntoTop(void* block, const Chunk& c, std::size_t size, ReallocFunction next) {
  if (c.limit == 0) return nullptr;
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
  Chunk now = Look(block);
  FindLimit(block, now);
  if (now.kind != Kind::kLive || !GrowsInPlace(block, now, size)) return nullptr;
  return GrowThrough(block, now, size, next);
}

// A block of kRoomyBelow or more that cannot grow into the chunk after it
// goes where glibc's realloc() would take it: glibc asks its arena for a
// chunk of the new size, which lies just past the block when the top
// extends in place (the block then grows there), or elsewhere (a free
// chunk, or pages mapped for it alone past glibc's threshold for that, as
// glibc maps its own large blocks). Taken the same way here, a chunk just
// past the block is given back and the block grows into it; another one
// becomes the block, which is copied there and wiped where it was.
void* GrowAsGlibcWould(void* block, const Chunk& c, std::size_t size, ReallocFunction next) {
  void* fresh = __libc_malloc(size);
  if (fresh == nullptr) return nullptr;
  const std::uintptr_t chunk = reinterpret_cast<std::uintptr_t>(fresh) - 2 * kWord;
  const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(block) - kWord + c.usable;
  if (chunk == after && (Word(chunk + kWord) & kMapped) == 0) {
    __libc_free(fresh);
    Chunk now = Look(block);
    FindLimit(block, now);
    if (now.kind == Kind::kLive && GrowsInPlace(block, now, size)) {
      return GrowThrough(block, now, size, next);
    }
    // (The top given back was trimmed meanwhile.)
    fresh = __libc_malloc(size);
    if (fresh == nullptr) return nullptr;
  }
  if (!Mark(fresh)) {
    __libc_free(fresh);
    return nullptr;
  }
  std::memcpy(fresh, block, c.usable);
  free(block);
  return fresh;
}

// A block handed out while the wipe tracks blocks is marked; one that
// cannot be marked would later be freed unwiped, so it is given back and
// the allocation fails as out of memory (the table's memory is the
// process's).
void* MarkIf(void* block, bool mark) {
  if (block == nullptr || !mark || Mark(block)) return block;
  __libc_free(block);
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  if (Tracking()) return MarkIf(__libc_malloc(size), true);
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  return next_malloc.load(std::memory_order_relaxed)(size);
}

extern "C" __attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  if (Tracking()) return MarkIf(__libc_calloc(count, size), true);
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  return next_calloc.load(std::memory_order_relaxed)(count, size);
}

extern "C" __attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  return MarkIf(next_memalign.load(std::memory_order_relaxed)(alignment, size), Tracking());
}

extern "C" __attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment,
                                                                      std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  return MarkIf(next_aligned_alloc.load(std::memory_order_relaxed)(alignment, size), Tracking());
}

extern "C" __attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment,
                                                                     std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  PosixMemalignFunction next = next_posix_memalign.load(std::memory_order_relaxed);
  if (next == nullptr) return ENOMEM;
  const int result = next(out, alignment, size);
  if (result == 0 && Tracking() && !Mark(*out)) {
    __libc_free(*out);
    *out = nullptr;
    return ENOMEM;
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) void* valloc(std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  return MarkIf(next_valloc.load(std::memory_order_relaxed)(size), Tracking());
}

extern "C" __attribute__((visibility("default"))) void* pvalloc(std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  return MarkIf(next_pvalloc.load(std::memory_order_relaxed)(size), Tracking());
}

extern "C" __attribute__((visibility("default"))) void free(void* block) {
  if (block != nullptr && Tracking() && Unmark(block)) Release(block);
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  next_free.load(std::memory_order_relaxed)(block);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
  if (allocator_state.load(std::memory_order_relaxed) == kUnresolved) State();
  ReallocFunction next = next_realloc.load(std::memory_order_relaxed);
  if (!Tracking()) return next(block, size);
  if (block == nullptr) return malloc(size);
  // A block the allocator did not give out as it is meets its checks
  // untouched.
  if (!Marked(block)) return next(block, size);
  if (size == 0) {
    // The C library frees the block and returns null.
    free(block);
    return nullptr;
  }
  Chunk c = Look(block);
  if (!Watching()) return ReallocMarked(next, block, size);
  // A block mapped by itself, or one below kRoomyBelow in a heap, gets an
  // eighth more room than asked for as it grows (see below). A larger one
  // in a heap does not: the room would be wiped as it goes back to the
  // allocator, pages that nothing had written to yet.
  const std::size_t eighth = size + size / 8;
  const std::size_t roomy = c.kind == Kind::kMapped || size < kRoomyBelow ? eighth : size;
  if (c.kind == Kind::kMapped) {
    // Grows and shrinks by remapping, which leaves nothing behind; with an
    // eighth more room as below.
    if (size <= c.usable && c.usable - size <= c.usable / 4) return block;
    void* moved = size > c.usable && roomy > size ? ReallocMarked(next, block, roomy) : nullptr;
    if (moved == nullptr) moved = ReallocMarked(next, block, size);
    return moved;
  }
  if (size <= c.usable) {
    // Within its room (a block that grew has an eighth more) the block
    // stays as it is.
    if (c.usable - size <= c.usable / 4) return block;
    // Shrinks in place; the tail goes back to the allocator.
    explicit_bzero(static_cast<char*>(block) + size, c.usable - size);
    return ReallocMarked(next, block, size);
  }
  // Where the allocator grows the block in place, it does so, with an
  // eighth more room (below kRoomyBelow), so that a block grown in small
  // steps calls on the allocator once for each eighth it grows. With no other thread running,
  // the C library's realloc() also extends the heap's top (and what it
  // leaves behind when it moves the block instead is wiped).
  FindLimit(block, c);
  if (roomy > size && GrowsInPlace(block, c, roomy)) return GrowThrough(block, c, roomy, next);
  if (GrowsInPlace(block, c, size)) return GrowThrough(block, c, size, next);
  if (c.main_arena && next_realloc_is_c_library && __libc_single_threaded != 0) {
    return GrowThrough(block, c, size, next);
  }
  if (size >= kRoomyBelow) return GrowAsGlibcWould(block, c, size, next);
  // With other threads, the top is extended on trial first.
  if (void* grown = GrowIntoTop(block, c, roomy, next)) return grown;
  // Elsewhere it grows into a new block (with more room, as above), so that
  // the old one is seen and wiped as freed. A large one the C library maps
  // by itself as it does its own, and grows it there by remapping.
  void* grown = roomy > size ? malloc(roomy) : nullptr;
  if (grown == nullptr) grown = malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, c.usable);
  free(block);
  return grown;
}

void StartWipingFreedMemory() {
  if (SwitchedOff()) {
    WipeOff(kBecauseSwitchedOff);
    return;
  }
  if (!Tracking()) {
    WipeOff("the checks of glibc's heap did not run as the program was loaded");
    return;
  }
  wiping.store(true);
}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  observer_context.store(context);
  observer.store(watch);
}

#else  // an allocator whose blocks this code does not know

void StartWipingFreedMemory() {
  WipeOff("the program's allocator is not one whose blocks it knows");
}

void SetFreedBlockObserver(FreedBlockObserver watch, void* context) {
  observer_context.store(context);
  observer.store(watch);
}

#endif

bool WipingFreedMemory() { return wiping.load(); }

std::string FreedMemoryOffNotes() {
  auto reason = [](const char* text, const char* detail) {
    std::string r = text;
    if (detail[0] != '\0') r += std::string(" (") + detail + ")";
    return r;
  };
  std::string notes;
  if (wipe_off != nullptr && wipe_off == rerun_off) {
    notes += "Freed memory is not wiped, GLib's small blocks included: " +
             reason(wipe_off, wipe_off_detail) + ".\n";
    return notes;
  }
  if (wipe_off != nullptr) notes += "Freed memory is not wiped: " + reason(wipe_off, wipe_off_detail) + ".\n";
  if (rerun_off != nullptr) {
    notes += "GLib keeps its freed small blocks (GTK's text view texts) unwiped: " +
             reason(rerun_off, rerun_off_detail) + ".\n";
  }
  return notes;
}

void GiveFreedMemoryBack() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
