#include "storage/gx_object_reader.h"

#include <cstring>

#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"

int gxObjectReader::Begin(gxDatabase* f, std::int64_t address) {
  f_ = f;
  preloaded_ = false;
  image_.Clear();
  start_ = pos_ = limit_ = 0;
  if (f == nullptr) return gxDBASE_NO_DATABASE_OPEN;

  const std::int64_t eof = f->GetEOF();
  const std::int64_t at = f->SeekTo(address);
  if (at < 0) {
    const int code = f->GetDatabaseError();
    return code != gxDBASE_NO_ERROR ? code : f->SetDatabaseError(gxDBASE_FILE_SEEK_ERROR);
  }
  // Objects live in the heap, never in the static area before it.
  const std::int64_t heap_start = f->FileHeader().heap_start.Get();
  if (eof < 0 || at >= eof || at < heap_start) {
    return f->SetDatabaseError(gxDBASE_BAD_OBJECT_ADDRESS);
  }
  start_ = pos_ = at;
  // An end of file past the real end of the file (a damaged or crafted
  // header) bounds nothing: the file's own size does.
  const std::int64_t size = f->ContentSize();
  limit_ = size >= 0 && size < eof ? size : eof;
  if (at >= limit_) return f->SetDatabaseError(gxDBASE_BAD_OBJECT_ADDRESS);

  // The block that holds the object, when there is one: its end bounds the
  // object more tightly than the end of file does.
  const std::int64_t header_size = f->BlockHeaderSize();
  const std::int64_t block = at - header_size;
  if (block >= heap_start) {
    const int saved = f->GetDatabaseError();
    gxBlockHeader h{};
    if (f->Read(&h, sizeof(h), block) == gxDBASE_NO_ERROR &&
        gxDatabase::IsValidBlockHeader(h, header_size)) {
      const std::int64_t end = block + static_cast<std::int64_t>(h.block_length.Get());
      if (end > at && end < limit_) limit_ = end;
      if (end > at && end <= limit_ && limit_ - at <= kMaxPreload) {
        const auto n = static_cast<std::uint32_t>(limit_ - at);
        if (image_.Alloc(n) != nullptr && f->Read(image_.data(), n, at) == gxDBASE_NO_ERROR) {
          preloaded_ = true;
        }
      }
    }
    f->SetDatabaseError(saved);
  }
  return gxDBASE_NO_ERROR;
}

int gxObjectReader::Take(void* dst, std::uint32_t n) {
  if (f_ == nullptr) return gxDBASE_NO_DATABASE_OPEN;
  if (static_cast<std::int64_t>(n) > limit_ - pos_) {
    return f_->SetDatabaseError(gxDBASE_BAD_OBJECT_ADDRESS);
  }
  if (n == 0) return gxDBASE_NO_ERROR;
  if (preloaded_) {
    std::memcpy(dst, image_.data() + (pos_ - start_), n);
  } else {
    const int r = f_->Read(dst, n, pos_);
    if (r != gxDBASE_NO_ERROR) return r;
  }
  pos_ += n;
  return gxDBASE_NO_ERROR;
}
