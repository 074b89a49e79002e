// Freed heap memory is wiped, process-wide.
//
// The program wipes each copy of a secret it makes before that copy is
// freed (SecureBuffer, WipeWxString). The libraries under the windows make
// copies of their own that they free as they are: GTK copies the text of
// every change of a text entry into its signal arguments and its text
// layouts, the clipboard hands its text over through selection buffers, and
// the C and C++ libraries move strings when they grow. The allocator keeps
// a freed block's bytes until it reuses the block, so such copies would
// outlive a Lock and stand in a core or swap file.
//
// From StartWipingFreedMemory on, every block that the allocator takes back
// (free, operator delete, the old block of a moving realloc, the tail a
// shrinking realloc gives back) has its bytes set to zero first. Blocks the
// allocator maps by themselves are given back to the system, which clears
// them, and are not wiped.
//
// glibc's own fill of freed memory (mallopt M_PERTURB) is no such net: it
// leaves alone every block that goes to the per-thread cache, which is
// every block of up to 1032 bytes while the cache has room, where short
// texts live. The wipe here is done in free() and realloc() of the program
// itself, which the dynamic linker binds before the C library's for every
// library of the process; they pass the block on to the next free() and
// realloc() in the search order (the C library's, or a preloaded
// library's), found as the dynamic linker binds the program's own calls:
// an unversioned definition, or one offered only under the C library's
// version (glibc's malloc checker, libc_malloc_debug, hides its functions
// from a plain look-up that way).
//
// The C library's checks stay as they are. Only a block the program was
// given (by malloc(), calloc(), realloc() or an aligned allocation, which
// are the program's own too and mark each block they hand out) and has not
// given back yet is read or wiped: anything else handed to free() or
// realloc() (a block freed before, a pointer into the middle of a block, an
// address on the stack) goes to the C library untouched, so that a double
// free or a free of an invalid pointer aborts exactly as without the wipe,
// and is left to do whatever glibc does with it where glibc does not
// notice. free() reads only the block's own header. realloc() reads, past
// that, the header of the chunk just after the block (glibc keeps one there
// for every chunk of a heap, and reads it itself as it frees the block),
// the words further on only through the kernel while other threads run
// (another thread may meanwhile give the end of the heap back to the
// system), and another arena's heap header only through the kernel
// (process_vm_readv, which fails where nothing is mapped instead of
// faulting); where such a read fails, the block grows by moving.
//
// The marks (one bit per 16 bytes of address, set as a block is handed
// out, cleared as it is freed) stay right with any number of threads: a
// block's mark is cleared before the block goes to the allocator (free(),
// and realloc() too, whose block may move and its memory be handed to
// another thread at once), and set again on the block realloc() gives
// back. An allocation whose block cannot be marked (no memory for the
// table) fails as out of memory rather than handing out a block that would
// later be freed unwiped (only a block that realloc() has already moved
// into addresses the table has no memory for stays unmarked).
//
// The checks at start. The layout of glibc's heap that this code reads
// (malloc/malloc.c of glibc 2.26 to 2.40) is checked against the running C
// library as the program is loaded, with blocks of its own: their headers
// against malloc_usable_size(), the main arena's heap up to the program
// break, and another arena's heap, from a thread of its own, at the
// alignment assumed for such heaps: the heap's header there must name the
// arena whose top ends the heap (read through the kernel, which fails
// where memory is not readable, rather than by loads that would fault).
// The checks read their blocks only while they are allocated, and the
// tcache's key from blocks just freed only through the kernel (with a
// small mapping threshold glibc maps each block by itself and unmaps it as
// it is freed; with a small trimming threshold the heap's top goes back to
// the system). GLIBC_TUNABLES is read as glibc reads it
// (malloc_tunables.h): every entry of the environment, in order. A malloc
// setting that the code does not know (one that moves heaps, such as
// glibc.malloc.hugetlb=2, also in a second GLIBC_TUNABLES entry), a check
// that fails, valgrind (found before any check: it would report the
// checks' reads), another allocator or malloc checker (for example
// libc_malloc_debug), or TLMR_KEEP_FREED_MEMORY=1 turns the wipe off for
// the whole run, and FreedMemoryOffNotes says why (the program writes it
// to its standard error at start, into its status window, and into its
// status bar once the first database is open).
//
// realloc() grows a block in place where the allocator does: when the
// chunk has room (its usable size), when the next chunk is the top of the
// heap or a free chunk big enough (the tests of glibc's realloc(); a block
// below 64 KiB then gets an eighth more room than asked for, and keeps its
// room while a later realloc() asks for no less than three quarters of it,
// so that a block grown in small steps calls on the allocator once for
// every eighth it grows), and when the next chunk is the top of the heap
// but too small, where glibc's realloc() extends the top: with a single
// thread it is simply asked to. With other threads, a block below 64 KiB
// grows into the top only where a trial shows first that glibc extends the
// top in place (a block taken from the arena comes from the top just past
// the block only when no free chunk fits and the top extends where it is;
// given back, it leaves the top with room for the block); a larger block
// goes where glibc's realloc() would take it: a chunk of the new size is
// asked for as glibc asks for one, and where it lies just past the block
// it is given back and the block grows into it, elsewhere (a free chunk,
// or pages glibc maps for it alone past its threshold, as it does its own,
// so that its statistics and M_MMAP_MAX stay right) it becomes the block.
// The words glibc writes its links into when it takes a chunk back (the
// first two and the last) are kept aside and emptied before glibc grows a
// block; should glibc move the block after all, the rest of the old chunk
// is wiped where no other thread can have taken it (in this thread's
// tcache, or with a single thread). Between the look at the next chunk and
// realloc()'s, another thread of the same arena could take that chunk (or
// the top's room); glibc then moves the block and the old chunk's bytes
// past its first two words stay until reused, unless the old chunk went to
// this thread's tcache (threads rarely share an arena; the window is a few
// instructions). Elsewhere realloc() takes a
// new block, copies, and frees the old one through the wipe. A block
// mapped by itself grows by glibc's realloc(), which remaps its pages
// (with an eighth more room): the pages move without a copy and their old
// addresses are unmapped, so it copies nothing and leaves nothing behind.
//
// Other allocators. When a preloaded library (another allocator, a malloc
// checker such as glibc's libc_malloc_debug, a sanitizer's runtime) gives
// the program its malloc(), its blocks are left to it: free() and realloc()
// pass every block straight on to it and nothing is wiped. Programs built
// with a sanitizer that brings its own allocator (AddressSanitizer,
// ThreadSanitizer) define no free() here; the same wipe is done in the
// sanitizer's free hook, which runs before the sanitizer checks the block,
// and only for a block that the sanitizer's allocator holds as allocated,
// so that a double or invalid free keeps the sanitizer's own report.
//
// GSlice, GLib's small-block allocator (up to GLib 2.74), keeps freed
// blocks for reuse without giving them to free(); GTK keeps the text of
// its text views in such blocks. G_SLICE=always-malloc makes it use
// malloc() and free(), but GLib reads the setting in its own start-up code,
// before any code of the program runs that could set it. So a program with
// such a GLib loaded, whose environment lacks the setting, runs itself again
// at once as it is loaded (before any library's start-up code) with the
// setting added; the programs it starts inherit it. It runs the file the
// system resolved for it (/proc/self/exe read as a link, or without /proc
// the path it was started by) by that file's path, so the process keeps
// its name (pidof, pgrep, top find it). Not under valgrind, which would not
// follow.
//
// For debugging (valgrind, a malloc checker, a heap dump), the environment
// variable TLMR_KEEP_FREED_MEMORY set exactly to "1" switches all of this
// off: StartWipingFreedMemory does nothing, free() and realloc() pass every
// block on as they are, and G_SLICE is left as given.
//
// A freed-block observer (for tests and diagnostics) sees each block before
// it is wiped, also before wiping starts (on glibc's allocator, once the
// checks at start have passed). It runs inside free(): it must not
// allocate or free, and it must be safe on every thread.
#ifndef TULMORA_STORAGE_FREED_MEMORY_H
#define TULMORA_STORAGE_FREED_MEMORY_H

#include <cstddef>
#include <string>

// The environment variable that switches the wipe off, for debugging.
inline constexpr char kKeepFreedMemoryVariable[] = "TLMR_KEEP_FREED_MEMORY";

// Wipes every heap block freed from now on until the process ends. Call it
// before anything holds a secret: the program's start does, through
// ProtectProcessMemory (core_dump_guard.h). Calling it again does nothing.
void StartWipingFreedMemory();
// True once StartWipingFreedMemory has run (and the allocator is one whose
// blocks it can wipe, and the wipe is not switched off).
bool WipingFreedMemory();

// Why the wipe of freed memory, or the re-run that hands GLib's small
// blocks to free(), is off in this process: one line each ("Freed memory
// is not wiped: ...", ending in "\n"), empty when both are on or not
// needed.
std::string FreedMemoryOffNotes();

// Gives the memory freed in the middle of the heap back to the system
// (malloc_trim), after a large piece of work and at Lock.
void GiveFreedMemoryBack();

// observer(block, size, context) before each freed block is wiped; null
// removes the observer. size is the block's usable size.
using FreedBlockObserver = void (*)(const void* block, std::size_t size, void* context);
void SetFreedBlockObserver(FreedBlockObserver observer, void* context);

#endif  // TULMORA_STORAGE_FREED_MEMORY_H
