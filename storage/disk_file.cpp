/*
 * Implements DiskFileB on a gxFileHandle. Open, Create and Attach fill the same state: handle,
 * name, access flags and recorded length. Each transfer first goes through PositionFor, then
 * updates the counts, the last operation and the error field. Close flushes, closes and resets
 * through ResetState. The line readers read in 256-byte pieces and seek back over the bytes after
 * the line feed, so the position after a line is the same as if it had been read byte by byte.
 */
#include "storage/disk_file.h"

#include <errno.h>

#include <cstring>

namespace {

// Lines are gathered in pieces of this size.
constexpr std::size_t kLinePiece = 256;

// Accepts exactly the three DiskFileAccess values; anything else makes Open and Attach return 9
// without opening a file or taking a handle.
bool ValidMode(int mode) {
  return mode == DiskFileReadOnly || mode == DiskFileWriteOnly || mode == DiskFileReadWrite;
}

}  // namespace

// Codes 1, 4, 7, 13 and 14 have no enumerator and, like any other value, get "unknown error".
const char* DiskFileErrorMessage(int code) {
  switch (code) {
    case DiskFileNoError: return "no error";
    case DiskFileBufferError: return "no buffer or a buffer of size 0";
    case DiskFileCloseError: return "the file could not be closed";
    case DiskFileCreateError: return "the file could not be created";
    case DiskFileEOFError: return "end of file";
    case DiskFileFlushError: return "the system buffers could not be flushed";
    case DiskFileModeError: return "an access mode other than 0, 1 or 2";
    case DiskFileNotOpenError: return "the file is not open";
    case DiskFileOpenError: return "the file could not be opened";
    case DiskFileReadError: return "read error, or reading not allowed, or not open";
    case DiskFileSeekError: return "a seek failed";
    case DiskFileWriteError: return "write error, or writing not allowed, or not open";
    default: return "unknown error";
  }
}

DiskFileB::DiskFileB() {
  name_[0] = '\0';
  ResetState();
}

// Delegates to the default constructor first, so every field is set even when Create or Open
// fails; the failure then shows only through IsOpen and GetError.
DiskFileB::DiskFileB(const char* name, int mode, int openOrCreate, int position) : DiskFileB() {
  if (openOrCreate == DiskFileCreateNew) {
    Create(name);
  } else {
    Open(name, mode, position);
  }
}

DiskFileB::~DiskFileB() {
  if (handle_ != nullptr) Close();
}

void DiskFileB::ResetState() {
  readable_ = 0;
  writable_ = 0;
  length_ = 0;
  error_ = DiskFileNoError;
  system_error_ = 0;
  lastOperation_ = DiskFileOpNone;
  lastReadCount_ = 0;
  lastWriteCount_ = 0;
  width_ = 0;
  fill_ = ' ';
  written_ = false;
}

int DiskFileB::Open(const char* name, int mode, int position) {
  // A file still open is closed first; if that close fails, the new name is not opened and the
  // close error (3) is returned.
  if (open_ || handle_ != nullptr) {
    int r = Close();
    if (r != DiskFileNoError) return r;
  }
  // An unknown mode is refused before anything is opened, so a caller's
  // mistake never grants write access.
  if (!ValidMode(mode)) return error_ = DiskFileModeError;
  if (name == nullptr) return error_ = DiskFileOpenError;
  system_error_ = 0;
  // Any mode but read-only opens the descriptor read-write; write-only is kept only by readable_
  // being 0.
  gxFileHandle* h = gxFileOpen(name, mode != DiskFileReadOnly);
  if (h == nullptr) {
    system_error_ = errno;
    return error_ = DiskFileOpenError;
  }
  // The length is taken from the open file itself, not by name a second
  // time, so it belongs to the file that was opened.
  std::int64_t end = gxFileSeek(h, 0, gxSeekEnd);
  gxFileSeek(h, 0, gxSeekStart);
  handle_ = h;
  length_ = end < 0 ? 0 : end;
  // A name longer than 1,023 characters is kept cut to that length, though the file was opened
  // under the full name.
  std::strncpy(name_, name, kNameSize - 1);
  name_[kNameSize - 1] = '\0';
  ready_ = 1;
  open_ = 1;
  readable_ = (mode == DiskFileReadOnly || mode == DiskFileReadWrite) ? 1 : 0;
  writable_ = (mode == DiskFileWriteOnly || mode == DiskFileReadWrite) ? 1 : 0;
  written_ = false;
  lastOperation_ = DiskFileOpNone;
  error_ = DiskFileNoError;
  // The seek's result becomes Open's result, but the file stays open even if that seek fails.
  if (position == DiskFilePositionEnd) return SeekToEnd(0);
  return DiskFileNoError;
}

int DiskFileB::Create(const char* name) {
  if (open_ || handle_ != nullptr) {
    int r = Close();
    if (r != DiskFileNoError) return r;
  }
  if (name == nullptr) return error_ = DiskFileCreateError;
  system_error_ = 0;
  gxFileHandle* h = gxFileCreatePrivate(name);
  if (h == nullptr) {
    system_error_ = errno;
    return error_ = DiskFileCreateError;
  }
  handle_ = h;
  length_ = 0;
  std::strncpy(name_, name, kNameSize - 1);
  name_[kNameSize - 1] = '\0';
  ready_ = 1;
  open_ = 1;
  readable_ = 1;
  writable_ = 1;
  written_ = false;
  lastOperation_ = DiskFileOpNone;
  return error_ = DiskFileNoError;
}

int DiskFileB::Attach(gxFileHandle* handle, int mode) {
  if (open_ || handle_ != nullptr) {
    int r = Close();
    if (r != DiskFileNoError) return r;
  }
  // On a bad mode or a null handle nothing is stored, so the handle stays the caller's to close.
  if (!ValidMode(mode)) return error_ = DiskFileModeError;
  if (handle == nullptr) return error_ = DiskFileOpenError;
  handle_ = handle;
  std::int64_t end = gxFileSeek(handle_, 0, gxSeekEnd);
  length_ = end < 0 ? 0 : end;
  gxFileSeek(handle_, 0, gxSeekStart);
  name_[0] = '\0';
  ready_ = 1;
  open_ = 1;
  readable_ = (mode == DiskFileReadOnly || mode == DiskFileReadWrite) ? 1 : 0;
  writable_ = (mode == DiskFileWriteOnly || mode == DiskFileReadWrite) ? 1 : 0;
  written_ = false;
  lastOperation_ = DiskFileOpNone;
  return error_ = DiskFileNoError;
}

int DiskFileB::Close() {
  if (!open_) {
    // Not open; a handle left by a failed close has already released its
    // descriptor and only its record is freed here.
    if (handle_ != nullptr) gxFileClose(handle_);
    handle_ = nullptr;
    ready_ = 0;
    open_ = 0;
    name_[0] = '\0';
    ResetState();
    return DiskFileNoError;
  }
  name_[0] = '\0';
  ready_ = 0;
  // Data written through the class reaches the device before the close
  // reports success; a failed flush is reported as a failed close.
  bool flushFailed = writable_ && written_ && gxFileFlush(handle_) != 0;
  const int flush_error = flushFailed ? gxFileError(handle_) : 0;
  // A failed flush's errno is kept in preference to the close's. After a failed system close,
  // handle_ stays set with its descriptor released and open_ 0, and the not-open branch above
  // frees it later.
  if (gxFileClose(handle_) != 0) {
    system_error_ = flushFailed ? flush_error : errno;
    open_ = 0;
    return error_ = DiskFileCloseError;
  }
  handle_ = nullptr;
  open_ = 0;
  ResetState();
  // ResetState cleared system_error_, so the flush's errno is set again; a successful close after
  // a failed flush still reports 3.
  if (flushFailed) {
    system_error_ = flush_error;
    return error_ = DiskFileCloseError;
  }
  return DiskFileNoError;
}

int DiskFileB::Rewind(int flush) {
  if (!open_) return error_ = DiskFileNotOpenError;
  int r = Seek(0, DiskFileSeekBeg);
  if (r != DiskFileNoError) return r;
  if (flush) return Flush();
  return DiskFileNoError;
}

int DiskFileB::SeekToEnd(int flush) {
  if (!open_) return error_ = DiskFileNotOpenError;
  if (flush) {
    int r = Flush();
    if (r != DiskFileNoError) return r;
  }
  return Seek(length_, DiskFileSeekBeg);
}

int DiskFileB::Flush() {
  // A closed or read-only file counts as flushed and returns 0 without touching error_.
  if (!open_ || !writable_) return DiskFileNoError;
  if (gxFileFlush(handle_) != 0) {
    system_error_ = gxFileError(handle_);
    return error_ = DiskFileFlushError;
  }
  // The relative seek by 0 sets lastOperation_ to seek, so the next read or write needs no
  // direction-change seek.
  return Seek(0, DiskFileSeekCur) == DiskFileNoError ? DiskFileNoError : error_;
}

std::int64_t DiskFileB::Tell() {
  if (!open_) {
    error_ = DiskFileNotOpenError;
    return -1;
  }
  return gxFileTell(handle_);
}

int DiskFileB::Seek(std::int64_t offset, int origin) {
  if (!open_) return error_ = DiskFileNotOpenError;
  lastOperation_ = DiskFileOpSeek;
  if (origin < DiskFileSeekBeg || origin > DiskFileSeekEnd) return error_ = DiskFileSeekError;
  if (gxFileSeek(handle_, offset, origin) < 0) return error_ = DiskFileSeekError;
  return error_ = DiskFileNoError;
}

// At position 100, SeekTo(40) seeks 40 from the start and SeekTo(150) moves 50 forward; a negative
// target other than -1 fails the absolute seek and gives -1.
std::int64_t DiskFileB::SeekTo(std::int64_t position) {
  if (position == -1) return Tell();
  std::int64_t current = Tell();
  if (current < 0) return -1;
  int r;
  if (position > current) {
    r = Seek(position - current, DiskFileSeekCur);
  } else if (position < current) {
    r = Seek(position, DiskFileSeekBeg);
  } else {
    r = Seek(0, DiskFileSeekCur);
  }
  if (r != DiskFileNoError) return -1;
  return Tell();
}

int DiskFileB::PositionFor(std::int64_t address, int operation) {
  if (address == -1) {
    // Only a turn between reading and writing gets a seek; reads after reads and writes after
    // writes go on from the handle's position.
    bool turning = (operation == DiskFileOpRead && lastOperation_ == DiskFileOpWrite) ||
                   (operation == DiskFileOpWrite && lastOperation_ == DiskFileOpRead);
    return turning ? Seek(0, DiskFileSeekCur) : DiskFileNoError;
  }
  return Seek(address, DiskFileSeekBeg);
}

int DiskFileB::Read(void* buffer, std::size_t count, std::int64_t address) {
  lastReadCount_ = 0;
  if (!open_ || !ready_ || !readable_ || (buffer == nullptr && count != 0)) {
    return error_ = DiskFileReadError;
  }
  int r = PositionFor(address, DiskFileOpRead);
  if (r != DiskFileNoError) return r;
  lastReadCount_ = gxFileRead(handle_, buffer, count);
  lastOperation_ = DiskFileOpRead;
  if (lastReadCount_ == count) return error_ = DiskFileNoError;
  system_error_ = gxFileError(handle_);
  // Asking for 10 bytes at 95 of a 100-byte file gives 5 bytes and code 6, because the position
  // reached 100 and no system error was recorded.
  return error_ = (gxFileTell(handle_) >= length_ && system_error_ == 0) ? DiskFileEOFError
                                                                          : DiskFileReadError;
}

int DiskFileB::Write(const void* data, std::size_t count, std::int64_t address) {
  lastWriteCount_ = 0;
  if (!open_ || !ready_ || !writable_ || (data == nullptr && count != 0)) {
    return error_ = DiskFileWriteError;
  }
  int r = PositionFor(address, DiskFileOpWrite);
  if (r != DiskFileNoError) return r;
  lastWriteCount_ = gxFileWrite(handle_, data, count);
  // written_ decides whether Close flushes; any write that moved at least one byte sets it, even a
  // short one.
  if (lastWriteCount_ > 0) written_ = true;
  // The recorded length covers everything written; a write that replaced
  // bytes inside the file does not make it longer than it is.
  std::int64_t end = gxFileTell(handle_);
  if (end > length_) length_ = end;
  lastOperation_ = DiskFileOpWrite;
  if (lastWriteCount_ == count) return error_ = DiskFileNoError;
  system_error_ = gxFileError(handle_);
  return error_ = DiskFileWriteError;
}

int DiskFileB::GetChar(char* c) {
  int r = Read(c, 1, -1);
  if (r == DiskFileEOFError) return error_ = DiskFileNoError;
  return r;
}

int DiskFileB::PutChar(const char* c) {
  return Write(c, 1, -1);
}

int DiskFileB::GetString(char* buffer, std::size_t size, char delimiter, int strip) {
  if (buffer == nullptr || size == 0) return error_ = DiskFileBufferError;
  error_ = DiskFileNoError;
  std::size_t n = 0;
  for (;;) {
    // With size 1 the result is empty at once; a line longer than size - 1 leaves its rest unread
    // for the next call.
    if (n + 1 >= size) {
      // Only the place for the NUL is left.
      buffer[n] = '\0';
      return error_;
    }
    char c;
    int r = Read(&c, 1, -1);
    if (r != DiskFileNoError) {
      if (r == DiskFileEOFError) error_ = DiskFileNoError;
      break;
    }
    buffer[n++] = c;
    if (c == delimiter) break;
  }
  buffer[n] = '\0';
  if (strip) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buffer[i] == '\r' || buffer[i] == '\n') buffer[i] = '\0';
    }
  }
  return error_;
}

DiskFileB& DiskFileB::operator<<(const char* s) {
  if (s != nullptr) Write(s, std::strlen(s), -1);
  return *this;
}

DiskFileB& DiskFileB::operator<<(char c) {
  // Width 3 writes two fill characters, then c; width 0 or 1 writes c alone. The width is not
  // reset, and the write results only show in GetError().
  for (int i = 1; i < width_; ++i) PutChar(&fill_);
  PutChar(&c);
  return *this;
}

int DiskFileB::IsEOF() const {
  if (!open_ || handle_ == nullptr) return 1;
  return gxFileTell(handle_) >= length_ ? 1 : 0;
}

int DiskFileB::ReadLine(char* buffer, std::size_t size, int* cut) {
  if (cut != nullptr) *cut = 0;
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  // Bytes are read in pieces and the position is set back to just after
  // the line feed, which reads the same bytes as reading one at a time.
  char piece[kLinePiece];
  std::size_t stored = 0;
  bool any = false;
  for (;;) {
    // The result code is ignored; a count of 0 (end of file, an error or a refused read) ends the
    // line.
    Read(piece, sizeof piece, -1);
    std::size_t got = lastReadCount_;
    if (got == 0) break;
    any = true;
    std::size_t i = 0;
    for (; i < got && piece[i] != '\n'; ++i) {
      // A NUL byte is still stored when it fits, so the C string in buffer ends early; *cut is the
      // only sign of it.
      if (piece[i] == '\0' && cut != nullptr) *cut = 1;
      if (stored + 1 < size) {
        buffer[stored++] = piece[i];
      } else if (cut != nullptr) {
        *cut = 1;
      }
    }
    if (i < got) {
      // Line feed found at i: give back the bytes after it.
      std::size_t extra = got - i - 1;
      if (extra > 0) Seek(-static_cast<std::int64_t>(extra), DiskFileSeekCur);
      break;
    }
    // A short piece without a line feed means the data ran out, so a last line needs no line feed.
    if (got < sizeof piece) break;
  }
  buffer[stored] = '\0';
  return any ? 1 : 0;
}

int DiskFileB::GetLine(UString& s) {
  s.Clear();
  if (IsEOF()) return 0;
  char piece[kLinePiece];
  bool any = false;
  bool dropping = false;  // a CR was seen: the rest of the line is dropped
  for (;;) {
    std::int64_t pos = gxFileTell(handle_);
    if (pos >= length_) break;
    std::size_t want = sizeof piece;
    // With length 1000 and position 900, want becomes 100, so a read never goes past the recorded
    // length.
    if (static_cast<std::uint64_t>(length_ - pos) < want) {
      want = static_cast<std::size_t>(length_ - pos);
    }
    Read(piece, want, -1);
    std::size_t got = lastReadCount_;
    if (got == 0) break;
    any = true;
    std::size_t end = 0;
    while (end < got && piece[end] != '\n') ++end;
    if (!dropping) {
      std::size_t keep = 0;
      while (keep < end && piece[keep] != '\r') ++keep;
      if (keep > 0) s.Append(piece, static_cast<unsigned>(keep));
      if (keep < end) dropping = true;
    }
    if (end < got) {
      std::size_t extra = got - end - 1;
      if (extra > 0) Seek(-static_cast<std::int64_t>(extra), DiskFileSeekCur);
      break;
    }
    if (got < want) break;
  }
  // A line of only a line feed returns 1 with s empty, which tells it apart from the end of the
  // file.
  return any ? 1 : 0;
}
