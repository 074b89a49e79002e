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
// realloc() in the search order (the C library's). When another allocator
// is preloaded in place of the C library's, its blocks are left to it and
// nothing is wiped. Under AddressSanitizer,
// whose allocator keeps freed blocks in quarantine, the same wipe is done
// by its free hook.
//
// A freed-block observer (for tests and diagnostics) sees each block before
// it is wiped, also when wiping is off. It runs inside free(): it must not
// allocate or free, and it must be safe on every thread.
#ifndef TULMORA_STORAGE_FREED_MEMORY_H
#define TULMORA_STORAGE_FREED_MEMORY_H

#include <cstddef>

// Wipes every heap block freed from now on until the process ends. Call it
// before anything holds a secret: the program's start does, through
// ProtectProcessMemory (core_dump_guard.h). Calling it again does nothing.
void StartWipingFreedMemory();
// True once StartWipingFreedMemory has run (and the allocator is one whose
// blocks it can wipe).
bool WipingFreedMemory();

// observer(block, size, context) before each freed block is wiped; null
// removes the observer. size is the block's usable size.
using FreedBlockObserver = void (*)(const void* block, std::size_t size, void* context);
void SetFreedBlockObserver(FreedBlockObserver observer, void* context);

#endif  // TULMORA_STORAGE_FREED_MEMORY_H
