#include "document/grid/wiped_text_arena.h"

#include <cstring>
#include <new>
#include <utility>

#include <openssl/crypto.h>

namespace {
// The first block; later blocks double.
constexpr std::size_t kFirstBlock = 4096;
}  // namespace

WipedTextArena::~WipedTextArena() { WipeAndFree(); }

WipedTextArena::WipedTextArena(WipedTextArena&& other) noexcept
    : data_(std::move(other.data_)),
      capacity_(other.capacity_),
      used_(other.used_),
      waste_(other.waste_) {
  other.capacity_ = other.used_ = other.waste_ = 0;
}

WipedTextArena& WipedTextArena::operator=(WipedTextArena&& other) noexcept {
  if (this != &other) {
    WipeAndFree();
    data_ = std::move(other.data_);
    capacity_ = other.capacity_;
    used_ = other.used_;
    waste_ = other.waste_;
    other.capacity_ = other.used_ = other.waste_ = 0;
  }
  return *this;
}

void WipedTextArena::WipeAndFree() {
  // Bytes past used_ were never written, or were wiped by Clear.
  if (data_ && used_ > 0) OPENSSL_cleanse(data_.get(), used_);
  data_.reset();
  capacity_ = used_ = waste_ = 0;
}

bool WipedTextArena::Grow(std::size_t needed, bool exact) {
  if (needed > kMaxBytes) return false;
  std::size_t size = needed;
  if (!exact) {
    size = capacity_ > 0 ? capacity_ : kFirstBlock;
    while (size < needed) size *= 2;
    if (size > kMaxBytes) size = kMaxBytes;
  }
  std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
  if (!block) return false;
  if (used_ > 0) {
    std::memcpy(block.get(), data_.get(), used_);
    OPENSSL_cleanse(data_.get(), used_);
  }
  data_ = std::move(block);
  capacity_ = size;
  return true;
}

bool WipedTextArena::Reserve(std::size_t n) {
  if (n > kMaxBytes - used_) return false;
  return used_ + n <= capacity_ || Grow(used_ + n, true);
}

bool WipedTextArena::Add(const char* bytes, std::size_t n, std::uint32_t* offset) {
  if (n == 0 || bytes == nullptr || n > kMaxBytes - used_) return false;
  if (used_ + n > capacity_ && !Grow(used_ + n, false)) return false;
  std::memcpy(data_.get() + used_, bytes, n);
  *offset = static_cast<std::uint32_t>(used_);
  used_ += n;
  return true;
}

void WipedTextArena::Release(std::uint32_t offset, std::uint32_t n) {
  if (n == 0 || static_cast<std::size_t>(offset) + n > used_) return;
  OPENSSL_cleanse(data_.get() + offset, n);
  waste_ += n;
}

void WipedTextArena::Clear() {
  if (data_ && used_ > 0) OPENSSL_cleanse(data_.get(), used_);
  used_ = waste_ = 0;
}
