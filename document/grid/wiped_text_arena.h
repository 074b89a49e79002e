// WipedTextArena: many short UTF-8 texts held back to back in one block of
// memory whose bytes are wiped before it is given back.
//
// The record grid keeps every cell text here instead of in one heap
// allocation per cell: a text is known by its offset and length in the
// arena. Add appends a text; Release wipes a text's bytes in place and
// counts them as waste (the owner rewrites its texts into a fresh arena
// when the waste outgrows the texts, see RecordTable). Growing moves the
// texts into a larger block and wipes the old one; Clear wipes every text;
// the destructor wipes what was ever written.
//
// Offsets stay valid until the arena is cleared or its texts are moved by
// the owner; pointers into it only until the next Add or Reserve.
//
// A block of kLargeBlock bytes or more is a large block
// (storage/large_block.h): filling a large grid touches every page of its
// block once, and small-page faults dominated that. Such a block's capacity
// is its whole mapping. Every block is secret memory (left out of core
// files, locked in RAM as far as the limit allows).
#ifndef TULMORA_DOCUMENT_GRID_WIPED_TEXT_ARENA_H
#define TULMORA_DOCUMENT_GRID_WIPED_TEXT_ARENA_H

#include <cstddef>
#include <cstdint>

#include "storage/large_block.h"

class WipedTextArena {
 public:
  // Offsets and lengths are 32-bit: the arena holds less than 4 GiB.
  static constexpr std::size_t kMaxBytes = 0xFFFFFFF0u;
  // Blocks from this size on are mapped in huge-page units.
  static constexpr std::size_t kLargeBlock = kLargeBlockUnit;

  WipedTextArena() = default;
  ~WipedTextArena();
  WipedTextArena(const WipedTextArena&) = delete;
  WipedTextArena& operator=(const WipedTextArena&) = delete;
  WipedTextArena(WipedTextArena&& other) noexcept;
  WipedTextArena& operator=(WipedTextArena&& other) noexcept;

  // Appends n bytes (n > 0); false (nothing added) when memory runs out or
  // the arena would pass kMaxBytes. offset receives where they start.
  bool Add(const char* bytes, std::size_t n, std::uint32_t* offset);
  // Wipes the n bytes at offset and counts them as waste.
  void Release(std::uint32_t offset, std::uint32_t n);
  // Room for exactly n more bytes without moving; false when memory runs
  // out.
  bool Reserve(std::size_t n);
  // Wipes every byte written and empties the arena (the block stays).
  void Clear();

  const char* At(std::uint32_t offset) const { return data_ + offset; }
  // Bytes written (texts and waste), bytes released, and the block's size.
  std::size_t Used() const { return used_; }
  std::size_t Waste() const { return waste_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  // A block of at least needed bytes: exactly that many, or the next
  // doubling of the current block.
  bool Grow(std::size_t needed, bool exact);
  void WipeAndFree();

  char* data_ = nullptr;
  // The mapping's length of a large block; 0 for a block of secret memory
  // (SecretAlloc) of capacity_ bytes.
  std::size_t mapped_ = 0;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t waste_ = 0;
};

#endif  // TULMORA_DOCUMENT_GRID_WIPED_TEXT_ARENA_H
