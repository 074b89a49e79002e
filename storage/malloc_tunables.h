// The malloc settings of GLIBC_TUNABLES that the wipe of freed memory
// (freed_memory.h) knows: none of them moves a chunk's header, a heap or an
// arena away from where the wipe's checks look for them. They are every
// glibc.malloc setting of glibc 2.26 to 2.40 (arena_max, arena_test, check,
// mmap_max, mmap_threshold, mxfast, perturb, tcache_count, tcache_max,
// tcache_unsorted_limit, top_pad, trim_threshold), at any value,
// glibc.malloc.hugetlb at 0 or 1 (transparent huge pages; 2 and page sizes
// put other arenas' heaps at another alignment and the main arena's heap
// off the program break) and glibc.mem settings at 0. Settings of other
// namespaces (glibc.cpu, glibc.pthread, ...) are not the allocator's.
//
// The settings are read as glibc reads them: every GLIBC_TUNABLES entry of
// the environment (the environment may hold the variable more than once),
// in its order, and in each every setting ("name=value", joined by ':') in
// its order; a setting given again overrides what came before, so the last
// value of hugetlb and of each glibc.mem setting is the one that counts. A
// name glibc would not know is not judged by its value: the wipe steps
// aside (it may be a later glibc's).
//
// Reads the text without allocating: it runs as the program is loaded.
#ifndef TULMORA_STORAGE_MALLOC_TUNABLES_H
#define TULMORA_STORAGE_MALLOC_TUNABLES_H

#include <cstddef>

// The first malloc setting of the environment envp (null-terminated
// "NAME=value" entries; null for none) whose name the wipe does not know,
// or else the last value of a setting the wipe knows only at some values
// where that value is another, copied into unknown ("name=value", cut to
// size - 1 characters); false when there is none.
bool UnknownMallocTunable(const char* const* envp, char* unknown, std::size_t size);

// The same for a single GLIBC_TUNABLES text (null for none).
bool UnknownMallocTunable(const char* tunables, char* unknown, std::size_t size);

#endif  // TULMORA_STORAGE_MALLOC_TUNABLES_H
