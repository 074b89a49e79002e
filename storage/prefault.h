// Backing a block of memory that is about to be filled with pages in one
// request, rather than page by page as it is first written. Where a page
// fault is costly (a virtual machine takes several microseconds for each)
// this halves what fresh memory costs.
#ifndef TULMORA_STORAGE_PREFAULT_H
#define TULMORA_STORAGE_PREFAULT_H

#include <cstddef>

// Asks the kernel to back the whole pages inside [p, p + n) with writable
// memory now. Nothing else changes: the bytes keep their values (fresh
// memory reads zero either way), and where the kernel cannot do it the
// pages come at first touch as usual.
void PrefaultForWrite(void* p, std::size_t n);

#endif  // TULMORA_STORAGE_PREFAULT_H
