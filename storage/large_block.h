// Memory that is about to be filled, got cheaply.
//
// A page fault per 4 KiB page is what fresh memory costs, and on a virtual
// machine each one takes several microseconds: filling megabytes pays more
// for the faults than for the bytes. Two ways around it:
//
// - A large block (MapLargeBlock) is mapped on its own in whole 2 MiB units
//   at a 2 MiB boundary and marked for transparent huge pages where the
//   system allows them: one fault then backs 2 MiB. Without huge pages it
//   works as any memory. Its owner wipes what it wrote before unmapping it.
//   A secret large block (one that holds keys or opened texts) is also
//   left out of core files and locked in RAM as far as the limit allows
//   (secret_memory.h).
// - PrefaultForWrite asks the kernel to back a range of ordinary memory in
//   one request rather than page by page at first touch.
#ifndef TULMORA_STORAGE_LARGE_BLOCK_H
#define TULMORA_STORAGE_LARGE_BLOCK_H

#include <cstddef>

// The unit of a large block's mapping.
inline constexpr std::size_t kLargeBlockUnit = std::size_t{2} << 20;

// Maps a block of at least size bytes (rounded up to whole units); null
// when memory runs out. mapped receives the size mapped, all of it usable.
// With secret the block is secret memory.
void* MapLargeBlock(std::size_t size, std::size_t* mapped, bool secret = false);
// Unmaps a block MapLargeBlock gave (nothing for null).
void UnmapLargeBlock(void* block, std::size_t mapped);

// Owns one large block: mapped by the constructor (empty when memory runs
// out), unmapped by the destructor. kSecret for a block that holds keys or
// opened texts.
class LargeBlock {
 public:
  enum Use { kPlain, kSecret };

  LargeBlock() = default;
  explicit LargeBlock(std::size_t size, Use use = kPlain) {
    std::size_t mapped = 0;
    data_ = MapLargeBlock(size, &mapped, use == kSecret);
    if (data_ != nullptr) size_ = mapped;
  }
  ~LargeBlock() { UnmapLargeBlock(data_, size_); }
  LargeBlock(LargeBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      UnmapLargeBlock(data_, size_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  unsigned char* data() const { return static_cast<unsigned char*>(data_); }
  // The size mapped (0 when empty).
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Asks the kernel to back the whole pages inside [p, p + n) with writable
// memory now. Nothing else changes: the bytes keep their values (fresh
// memory reads zero either way), and where the kernel cannot do it the
// pages come at first touch as usual.
void PrefaultForWrite(void* p, std::size_t n);

#endif  // TULMORA_STORAGE_LARGE_BLOCK_H
