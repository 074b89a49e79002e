/*
 * Appends each text with a zero byte after it into the last LargeBlock of kBlock bytes, starting a
 * new secret block when the text would not fit, and hands back a 32-bit place, block index *
 * kBlock + offset, which Get splits again. used_ and prefaulted_ describe only the last block and
 * are reset with each new one.
 */
#include "securedb/format/wiped_text_store.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "storage/large_block.h"

std::uint32_t WipedTextStore::Add(const unsigned char* text, std::uint32_t length) {
  // A text plus its zero byte must fit in one empty block.
  if (length >= kBlock) return kNoText;
  const std::uint32_t need = length + 1;
  if (blocks_.empty() || used_ + need > kBlock) {
    if (blocks_.size() >= kMaxBlocks) return kNoText;
    LargeBlock block(kBlock, LargeBlock::kSecret);
    if (!block) return kNoText;
    blocks_.push_back(std::move(block));
    used_ = 0;
    prefaulted_ = 0;
  }
  // Pages of the last block are backed ahead in steps of at most kPrefaultStep, never past the
  // block's end.
  if (used_ + need > prefaulted_) {
    const std::uint32_t step = std::min(kPrefaultStep, kBlock - prefaulted_);
    PrefaultForWrite(blocks_.back().data() + prefaulted_, step);
    prefaulted_ += step;
  }
  unsigned char* at = blocks_.back().data() + used_;
  std::memcpy(at, text, length);
  at[length] = 0;
  // For example, a text at offset 10 of the second block gets the place kBlock + 10.
  const std::uint32_t where = static_cast<std::uint32_t>(blocks_.size() - 1) * kBlock + used_;
  used_ += need;
  return where;
}

const char* WipedTextStore::Get(std::uint32_t where) const {
  const std::size_t block = where / kBlock;
  if (where == kNoText || block >= blocks_.size()) return nullptr;
  return reinterpret_cast<const char*>(blocks_[block].data() + where % kBlock);
}

void WipedTextStore::Clear() {
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    // Earlier blocks are full-size and wiped whole; the last is wiped only up to used_, the bytes
    // written into it.
    OPENSSL_cleanse(blocks_[i].data(), i + 1 == blocks_.size() ? used_ : kBlock);
  }
  blocks_.clear();
  used_ = 0;
  prefaulted_ = 0;
}
