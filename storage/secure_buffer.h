// SecureBuffer: a growable byte buffer for secrets and stored values (record
// fields, keys, passwords, key-file contents, decrypted texts).
//
// Representation: data (owned block or null), capacity (bytes allocated),
// length (bytes in use, never above capacity). Bytes between length and
// capacity keep whatever was there and are not part of the value. Fresh
// memory is not zero-filled.
//
// Every block that is given up (destruction, growth into a new block, a
// replacement) has all of its capacity bytes zeroed with OPENSSL_cleanse
// before it is freed. Blocks are secret memory (secret_memory.h): left out
// of core files and locked in RAM once the program has switched to the
// secret pool at start. Growth is exact: a buffer that must grow takes a block
// of exactly the new size. A block that is large enough is reused.
//
// No operation throws. Out of memory: Alloc and Load on an empty buffer leave
// it empty and report failure; InsertAt, Realloc and Load on a buffer with
// memory leave the old contents untouched and report failure.
#ifndef TULMORA_STORAGE_SECURE_BUFFER_H
#define TULMORA_STORAGE_SECURE_BUFFER_H

#include <cstdint>

class SecureBuffer {
 public:
  // Largest length a buffer can hold.
  static constexpr uint32_t kMaxLength = 4294967295u;

  // No memory, capacity and length 0.
  SecureBuffer();
  // A block of exactly other's length holding its bytes; a buffer without
  // memory copies to a buffer without memory. On failure: no memory.
  SecureBuffer(const SecureBuffer& other);
  // Takes over other's block; other is left without memory.
  SecureBuffer(SecureBuffer&& other) noexcept;
  // Self-assignment does nothing; otherwise Alloc(other.length()) and a copy
  // of its bytes.
  SecureBuffer& operator=(const SecureBuffer& other);
  // Wipes and frees this block, takes over other's; other is left without
  // memory.
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  // Wipes all capacity bytes and frees the block.
  ~SecureBuffer();

  // With a block of at least n bytes: length n, bytes kept. Otherwise the old
  // block is wiped and freed and a block of exactly n bytes (not zeroed)
  // taken; capacity = length = n. Returns the data, null on failure (then
  // capacity and length are 0).
  unsigned char* Alloc(uint32_t n);
  // Room for n bytes (reusing a block of at least n bytes, else a wiped
  // replacement by a block of exactly n), length n, then n bytes of src when
  // src is not null. 1, or 0 when out of memory.
  int Load(const void* src, uint32_t n);
  // Inserts n bytes of src at pos (clamped to the length); grows into a block
  // of exactly length + n bytes when needed. Returns n, or 0 when n is 0,
  // src is null, the length would pass kMaxLength or memory is short (buffer
  // unchanged). src may point into this buffer.
  uint32_t InsertAt(uint32_t pos, const void* src, uint32_t n);
  // Appends n bytes of src: InsertAt(length(), src, n).
  uint32_t Append(const void* src, uint32_t n) { return InsertAt(length_, src, n); }
  // With reuse and a capacity of at least n: length n, nothing else changes.
  // Otherwise a block of exactly n bytes; with keep the first
  // min(length, n) old bytes are copied into it; the old block is wiped and
  // freed; capacity = length = n. Returns the data, null on failure (buffer
  // unchanged).
  unsigned char* Realloc(uint32_t n, int keep = 1, int reuse = 1);
  // Realloc(n, keep, 1); 1 on success, 0 on failure.
  int Resize(uint32_t n, int keep = 1);
  // Length 0; with wipe every capacity byte is zeroed first. The block is
  // kept.
  void Clear(int wipe = 1);
  // Bytes compared as unsigned values, then the shorter first: -1, 0 or 1.
  int Compare(const SecureBuffer& other) const;
  bool operator==(const SecureBuffer& other) const { return Compare(other) == 0; }
  bool operator!=(const SecureBuffer& other) const { return Compare(other) != 0; }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  // The bytes as char (for text values).
  char* chars() { return reinterpret_cast<char*>(data_); }
  const char* chars() const { return reinterpret_cast<const char*>(data_); }
  uint32_t length() const { return length_; }
  uint32_t size() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  bool HasMemory() const { return data_ != nullptr; }
  bool IsEmpty() const { return length_ == 0; }

 private:
  // Wipes all capacity bytes, frees the block; no memory afterwards.
  void Release();
  // A block for n bytes (at least one byte is allocated so that a buffer of
  // capacity 0 still has memory); null when out of memory.
  static unsigned char* NewBlock(uint32_t n);

  unsigned char* data_;
  uint32_t capacity_;
  uint32_t length_;
};

#endif  // TULMORA_STORAGE_SECURE_BUFFER_H
