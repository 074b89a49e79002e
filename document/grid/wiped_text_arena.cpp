/*
 * Every block comes either from a large-block mapping or from secret memory, chosen by size in
 * Grow, and FreeBlock gives it back to whichever made it, told apart by mapped_. Each path that
 * frees a block (Grow, move assignment, the destructor) first wipes the written bytes with
 * OPENSSL_cleanse, while Release and Clear wipe in place and keep the block. A move hands the
 * block over and leaves the source empty, so the block is freed only once.
 */
#include "document/grid/wiped_text_arena.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <openssl/crypto.h>

#include "storage/large_block.h"
#include "storage/secret_memory.h"

namespace {

// The first block; later blocks double.
constexpr std::size_t kFirstBlock = 4096;

// A block of size bytes: a large block when mapped is not 0, else secret
// memory.
void FreeBlock(char* block, std::size_t mapped, std::size_t size) {
  if (block == nullptr) return;
  if (mapped != 0) {
    UnmapLargeBlock(block, mapped);
  } else {
    SecretFree(block, size);
  }
}

}  // namespace

WipedTextArena::~WipedTextArena() { WipeAndFree(); }

WipedTextArena::WipedTextArena(WipedTextArena&& other) noexcept
    : data_(other.data_),
      mapped_(other.mapped_),
      capacity_(other.capacity_),
      used_(other.used_),
      waste_(other.waste_) {
  // The source is emptied so that its destructor neither wipes nor frees the block this object now
  // owns.
  other.data_ = nullptr;
  other.mapped_ = 0;
  other.capacity_ = other.used_ = other.waste_ = 0;
}

WipedTextArena& WipedTextArena::operator=(WipedTextArena&& other) noexcept {
  // The check matters because a self-move would otherwise wipe and free the very block it then
  // kept.
  if (this != &other) {
    WipeAndFree();
    data_ = other.data_;
    mapped_ = other.mapped_;
    capacity_ = other.capacity_;
    used_ = other.used_;
    waste_ = other.waste_;
    other.data_ = nullptr;
    other.mapped_ = 0;
    other.capacity_ = other.used_ = other.waste_ = 0;
  }
  return *this;
}

void WipedTextArena::WipeAndFree() {
  // Bytes past used_ were never written, or were wiped by Clear.
  if (data_ != nullptr && used_ > 0) OPENSSL_cleanse(data_, used_);
  FreeBlock(data_, mapped_, capacity_);
  data_ = nullptr;
  mapped_ = 0;
  capacity_ = used_ = waste_ = 0;
}

bool WipedTextArena::Grow(std::size_t needed, bool exact) {
  if (needed > kMaxBytes) return false;
  std::size_t size = needed;
  if (!exact) {
    // Doubling starts from the current capacity, or 4096 for an empty arena: with capacity 4096
    // and needed 10000, size goes 8192 then 16384, and is then capped at kMaxBytes.
    size = capacity_ > 0 ? capacity_ : kFirstBlock;
    while (size < needed) size *= 2;
    if (size > kMaxBytes) size = kMaxBytes;
  }
  std::size_t mapped = 0;
  char* block = size >= kLargeBlock
                    ? static_cast<char*>(MapLargeBlock(size, &mapped, true))
                    : static_cast<char*>(SecretAlloc(size));
  if (block == nullptr) return false;
  // Texts are copied at the same offsets before the old block is wiped and freed, so the owner's
  // offsets stay valid in the new block.
  if (used_ > 0) {
    std::memcpy(block, data_, used_);
    OPENSSL_cleanse(data_, used_);
  }
  FreeBlock(data_, mapped_, capacity_);
  data_ = block;
  mapped_ = mapped;
  // A mapping's room, as far as the 32-bit offsets reach.
  capacity_ = mapped != 0 ? (mapped < kMaxBytes ? mapped : kMaxBytes) : size;
  return true;
}

bool WipedTextArena::Reserve(std::size_t n) {
  // This is written as a subtraction so that used_ + n cannot overflow; used_ never passes
  // kMaxBytes because Add and Reserve both check this way.
  if (n > kMaxBytes - used_) return false;
  return used_ + n <= capacity_ || Grow(used_ + n, true);
}

bool WipedTextArena::Add(const char* bytes, std::size_t n, std::uint32_t* offset) {
  if (n == 0 || bytes == nullptr || n > kMaxBytes - used_) return false;
  // Add grows by doubling while Reserve grows to the exact size asked.
  if (used_ + n > capacity_ && !Grow(used_ + n, false)) return false;
  std::memcpy(data_ + used_, bytes, n);
  *offset = static_cast<std::uint32_t>(used_);
  used_ += n;
  return true;
}

void WipedTextArena::Release(std::uint32_t offset, std::uint32_t n) {
  // An empty range, or one past the written bytes, is ignored; the offset is widened first so that
  // offset + n cannot wrap in 32 bits.
  if (n == 0 || static_cast<std::size_t>(offset) + n > used_) return;
  OPENSSL_cleanse(data_ + offset, n);
  waste_ += n;
}

void WipedTextArena::Clear() {
  if (data_ != nullptr && used_ > 0) OPENSSL_cleanse(data_, used_);
  used_ = waste_ = 0;
}
