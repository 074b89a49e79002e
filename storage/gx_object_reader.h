// Bounded reading of one stored object.
//
// A stored object is read piece by piece (its header, then counts and
// lengths that say how much follows). Those counts and lengths come from the
// file and may be damaged, so every piece is checked against the end of the
// object's room before it is read: the end of the block that holds the
// object when a valid block header stands right before the object's address,
// else the data file's end-of-file address, and never past the real end of
// the file (whatever its header claims). A piece beyond that end gives
// error 7 ("Bad object address") instead of a read past the object, before
// anything is allocated for it.
//
// When the block is known and small, the whole block is read with one call
// and the pieces are served from memory (a SecureBuffer, wiped when freed).
#ifndef TULMORA_STORAGE_GX_OBJECT_READER_H
#define TULMORA_STORAGE_GX_OBJECT_READER_H

#include <cstdint>

#include "storage/secure_buffer.h"

class gxDatabase;

class gxObjectReader {
 public:
  // Largest block that is read into memory with one call.
  static constexpr std::int64_t kMaxPreload = 1 << 20;

  gxObjectReader() = default;
  gxObjectReader(const gxObjectReader&) = delete;
  gxObjectReader& operator=(const gxObjectReader&) = delete;

  // Starts at a data address (-1 = the data file's current position). 0, or
  // the data file's error code (also in its error slot); 7 when the address
  // lies outside the heap (in the static area or at or past the end of file
  // or the real end of the file).
  int Begin(gxDatabase* f, std::int64_t address);
  // The next n bytes into dst. 0; 7 (set in the data file's error slot) when
  // they pass the end of the object's room; or the data file's read error.
  int Take(void* dst, std::uint32_t n);

  // Where the object starts, where the next piece starts, and the bytes left
  // before the end of the object's room.
  std::int64_t Start() const { return start_; }
  std::int64_t Position() const { return pos_; }
  std::int64_t Remaining() const { return limit_ - pos_; }
  // True when the block was found and read into memory.
  bool Preloaded() const { return preloaded_; }

 private:
  gxDatabase* f_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t limit_ = 0;
  bool preloaded_ = false;
  SecureBuffer image_;
};

#endif  // TULMORA_STORAGE_GX_OBJECT_READER_H
