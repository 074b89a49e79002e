// Many short texts (opened field cells) kept one after another in blocks of
// memory that are wiped when the store is cleared or destroyed. A text is
// found again by the place Add gave it.
#ifndef TULMORA_SECUREDB_WIPED_TEXT_STORE_H
#define TULMORA_SECUREDB_WIPED_TEXT_STORE_H

#include <cstdint>
#include <vector>

#include "storage/large_block.h"

class WipedTextStore {
 public:
  // What Add gives when memory runs out; never the place of a text.
  static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;
  static constexpr std::uint32_t kBlock = static_cast<std::uint32_t>(kLargeBlockUnit);

  WipedTextStore() = default;
  ~WipedTextStore() { Clear(); }
  WipedTextStore(const WipedTextStore&) = delete;
  WipedTextStore& operator=(const WipedTextStore&) = delete;

  // Keeps a copy of length bytes (at most kBlock - 1) followed by a zero
  // byte; where it lies, or kNoText when memory runs out.
  std::uint32_t Add(const unsigned char* text, std::uint32_t length);
  // The text at where, or null for kNoText or a place never given.
  const char* Get(std::uint32_t where) const;
  // Wipes and frees every block.
  void Clear();

 private:
  // The last block's pages are backed ahead of the texts in steps of this
  // many bytes (storage/large_block.h).
  static constexpr std::uint32_t kPrefaultStep = 1u << 18;
  // Places are 32-bit: block * kBlock + offset stays below kNoText.
  static constexpr std::size_t kMaxBlocks = 2000;

  std::vector<LargeBlock> blocks_;  // each of kBlock bytes
  std::uint32_t used_ = 0;
  std::uint32_t prefaulted_ = 0;  // bytes of the last block backed ahead
};

#endif  // TULMORA_SECUREDB_WIPED_TEXT_STORE_H
