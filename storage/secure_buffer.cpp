/*
 * Implements SecureBuffer on blocks from SecretAlloc, each sized by NewBlock to at least one byte.
 * Release is the one way a block is given up: it wipes all capacity bytes with OPENSSL_cleanse,
 * then hands the block to SecretFree with the same size NewBlock asked for. Methods that grow take
 * the new block first, copy into it, and only then call Release, so a failed allocation leaves the
 * old contents in place.
 */
#include "storage/secure_buffer.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "storage/secret_memory.h"

SecureBuffer::SecureBuffer() : data_(nullptr), capacity_(0), length_(0) {}

SecureBuffer::SecureBuffer(const SecureBuffer& other) : SecureBuffer() {
  if (!other.data_) return;
  data_ = NewBlock(other.length_);
  // On failure the delegated constructor has already left capacity and length at 0.
  if (!data_) return;
  if (other.length_ > 0) memcpy(data_, other.data_, other.length_);
  capacity_ = length_ = other.length_;
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(other.data_), capacity_(other.capacity_), length_(other.length_) {
  other.data_ = nullptr;
  other.capacity_ = other.length_ = 0;
}

SecureBuffer& SecureBuffer::operator=(const SecureBuffer& other) {
  if (this == &other) return *this;
  if (!other.data_) {
    // Nothing to copy: an empty value (this block, if any, is kept).
    length_ = 0;
    return *this;
  }
  // When Alloc fails, this buffer ends with no memory and length 0.
  if (Alloc(other.length_) && other.length_ > 0) memcpy(data_, other.data_, other.length_);
  return *this;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data_ = other.data_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  other.data_ = nullptr;
  other.capacity_ = other.length_ = 0;
  return *this;
}

SecureBuffer::~SecureBuffer() { Release(); }

void SecureBuffer::Release() {
  if (data_) {
    if (capacity_ > 0) OPENSSL_cleanse(data_, capacity_);
    // A capacity-0 block was allocated as one byte by NewBlock, so 1 is passed here to match the
    // size it was taken with.
    SecretFree(data_, capacity_ > 0 ? capacity_ : 1);
  }
  data_ = nullptr;
  capacity_ = length_ = 0;
}

unsigned char* SecureBuffer::NewBlock(uint32_t n) {
  return static_cast<unsigned char*>(SecretAlloc(n > 0 ? n : 1));
}

unsigned char* SecureBuffer::Alloc(uint32_t n) {
  if (data_ && capacity_ >= n) {
    length_ = n;
    return data_;
  }
  Release();
  data_ = NewBlock(n);
  if (!data_) return nullptr;
  capacity_ = length_ = n;
  return data_;
}

int SecureBuffer::Load(const void* src, uint32_t n) {
  if (data_ && capacity_ >= n) {
    length_ = n;
  } else if (!data_) {
    if (!Alloc(n)) return 0;
  } else {
    // A wiped replacement; the old block stays as it is when none can be had.
    unsigned char* block = NewBlock(n);
    if (!block) return 0;
    Release();
    data_ = block;
    capacity_ = length_ = n;
  }
  // memmove rather than memcpy, since with a reused block src may lie inside it.
  if (src && n > 0) memmove(data_, src, n);
  return 1;
}

uint32_t SecureBuffer::InsertAt(uint32_t pos, const void* src, uint32_t n) {
  if (n == 0 || !src) return 0;
  // Summed in 64 bits so it cannot wrap: a length of 4294967290 plus 10 would otherwise give 4.
  if (static_cast<uint64_t>(length_) + n > kMaxLength) return 0;
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (pos > length_) pos = length_;
  const uint32_t old = length_;
  const uint32_t total = old + n;
  if (data_ && capacity_ >= total) {
    if (s >= data_ && s < data_ + capacity_) {
      // The source lies in this buffer and is about to move: copy it first.
      SecureBuffer copy;
      if (!copy.Load(src, n)) return 0;
      // The copy's block lies outside this one and capacity still suffices, so this second call
      // takes the in-place path directly.
      return InsertAt(pos, copy.data_, n);
    }
    // Example: length 5, pos 2, n 3 moves bytes 2..4 to 5..7, leaving 2..4 free for the new bytes.
    memmove(data_ + pos + n, data_ + pos, old - pos);
    memcpy(data_ + pos, s, n);
    length_ = total;
    return n;
  }
  unsigned char* block = NewBlock(total);
  if (!block) return 0;
  if (pos > 0) memcpy(block, data_, pos);
  memcpy(block + pos, s, n);  // s may lie in the old block: copied before it goes
  if (old > pos) memcpy(block + pos + n, data_ + pos, old - pos);
  Release();
  data_ = block;
  capacity_ = length_ = total;
  return n;
}

unsigned char* SecureBuffer::Realloc(uint32_t n, int keep, int reuse) {
  if (reuse && data_ && capacity_ >= n) {
    length_ = n;
    return data_;
  }
  unsigned char* block = NewBlock(n);
  if (!block) return nullptr;
  if (keep && data_) {
    // Only bytes in use are kept, and no more than fit: length 10 and n 4 copy 4 bytes.
    uint32_t k = length_ < n ? length_ : n;
    if (k > 0) memcpy(block, data_, k);
  }
  Release();
  data_ = block;
  capacity_ = length_ = n;
  return data_;
}

int SecureBuffer::Resize(uint32_t n, int keep) { return Realloc(n, keep, 1) ? 1 : 0; }

void SecureBuffer::Clear(int wipe) {
  // Without wipe, the old bytes stay in the block past length 0 until they are overwritten or
  // released.
  if (wipe && data_ && capacity_ > 0) OPENSSL_cleanse(data_, capacity_);
  length_ = 0;
}

int SecureBuffer::Compare(const SecureBuffer& other) const {
  uint32_t m = length_ < other.length_ ? length_ : other.length_;
  if (m > 0) {
    int c = memcmp(data_, other.data_, m);
    if (c < 0) return -1;
    if (c > 0) return 1;
  }
  if (length_ < other.length_) return -1;
  if (length_ > other.length_) return 1;
  return 0;
}
