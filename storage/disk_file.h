// DiskFileB: the sequential file class for text and small binary files
// (the configuration file, the default configuration, CSV templates,
// exports and imports).
//
// It sits on a gxFileHandle, keeps its own notion of the file's length (the
// length when the file was opened, 0 for a created file, then extended by
// every write that goes past it; it is never re-read from the system), and
// reports every failure as a numeric code that is both the result of the
// operation and kept in the object until the next operation sets it. It
// offers stream-style << output and line reading. The class never writes a
// message; DiskFileErrorMessage turns a code into its text.
//
// Files made by Create are readable and writable by the owner only (0600),
// also when an existing file is truncated. Close flushes a file that was
// written to the device before closing it.
#ifndef TULMORA_STORAGE_DISK_FILE_H
#define TULMORA_STORAGE_DISK_FILE_H

#include <cstddef>
#include <cstdint>

#include "storage/file_handle.h"
#include "storage/ustring.h"

// Error codes of DiskFileB (value of the error field and of the results).
enum DiskFileError {
  DiskFileNoError = 0,        // every successful operation
  DiskFileBufferError = 2,    // GetString: no buffer or a buffer of size 0
  DiskFileCloseError = 3,     // Close
  DiskFileCreateError = 5,    // Create
  DiskFileEOFError = 6,       // Read: short read that reached the recorded length
  DiskFileFlushError = 8,     // Flush
  DiskFileModeError = 9,      // Open, Attach: access mode other than 0, 1 or 2
  DiskFileNotOpenError = 10,  // Rewind, SeekToEnd, Seek, Tell
  DiskFileOpenError = 11,     // Open, Attach
  DiskFileReadError = 12,     // Read: read error, reading not allowed, not open
  DiskFileSeekError = 15,     // Rewind, SeekToEnd, Seek
  DiskFileWriteError = 16     // Write: write error, writing not allowed, not open
};

// Access modes of DiskFileB::Open and DiskFileB::Attach.
enum DiskFileAccess {
  DiskFileReadOnly = 0,
  DiskFileWriteOnly = 1,
  DiskFileReadWrite = 2
};

// Open-or-create value of the named constructor that creates the file.
inline constexpr int DiskFileCreateNew = 3;
// Position flag of DiskFileB::Open that places the position at the end.
inline constexpr int DiskFilePositionEnd = 5;

// Seek origins of DiskFileB::Seek.
enum DiskFileOrigin {
  DiskFileSeekBeg = 0,
  DiskFileSeekCur = 1,
  DiskFileSeekEnd = 2
};

// Last operation field.
enum DiskFileOperation {
  DiskFileOpRead = 0,
  DiskFileOpWrite = 1,
  DiskFileOpSeek = 2,
  DiskFileOpNone = 3
};

// The text of an error code ("no error", "end of file", ...).
const char* DiskFileErrorMessage(int code);

class DiskFileB {
 public:
  static constexpr std::size_t kNameSize = 1024;  // at most 1,023 characters kept

  // Closed file, empty name, last operation "none yet".
  DiskFileB();
  // openOrCreate == DiskFileCreateNew: Create(name); anything else:
  // Open(name, mode, position). Test IsOpen() afterwards.
  DiskFileB(const char* name, int mode, int openOrCreate = 0, int position = 0);
  // Closes the file when a handle is attached.
  virtual ~DiskFileB();

  DiskFileB(const DiskFileB&) = delete;
  DiskFileB& operator=(const DiskFileB&) = delete;

  // Opens an existing file. Mode 0 reading, 1 writing, 2 both; position
  // DiskFilePositionEnd then seeks to the end. A file still open is closed
  // first (its failure is returned). 0, 9 (bad mode, nothing opened) or 11.
  virtual int Open(const char* name, int mode = DiskFileReadOnly, int position = 0);
  // Creates or truncates the file (mode 0600) for reading and writing;
  // length 0. 0 or 5.
  virtual int Create(const char* name);
  // Takes over an open handle (owned from then on) with the access mode;
  // length = its end position; positioned at the start. 0, 9 (bad mode, the
  // handle is not taken) or 11 (null handle).
  virtual int Attach(gxFileHandle* handle, int mode);
  // Flushes a file that was written to, closes it and resets the object.
  // 0, or 3 when the flush or the close failed. After a failed system close
  // the object is marked not open; the next Close or the destructor frees
  // the handle record.
  virtual int Close();
  // Seeks to 0, then flushes when flush is set. 0, 10, 15 (or 8).
  virtual int Rewind(int flush = 0);
  // Flushes first when flush is set, then seeks to the recorded length.
  virtual int SeekToEnd(int flush = 0);
  // When open and writable: fsync (failure 8), then a relative seek by 0.
  virtual int Flush();
  // The handle's position; -1 with error 10 when not open.
  virtual std::int64_t Tell();
  // Reads bytes up to and including the delimiter into buffer (NUL
  // terminated); with strip, every CR and LF read becomes a NUL. Returns the
  // error field (end of file counts as 0); 2 for a null buffer or size 0.
  virtual int GetString(char* buffer, std::size_t size, char delimiter = '\n', int strip = 0);
  // Reads one byte at the position; end of file gives 0 with nothing read
  // (LastReadCount() tells).
  virtual int GetChar(char* c);
  // Writes one byte at the position.
  virtual int PutChar(const char* c);
  // Reads count bytes at address (-1 = the position). 0 when all came back;
  // 6 when fewer came back and the position reached the recorded length,
  // else 12. The bytes that came back are in the buffer.
  virtual int Read(void* buffer, std::size_t count, std::int64_t address = -1);
  // Writes count bytes at address (-1 = the position). 0 when all went out,
  // else 16. The recorded length grows to cover what was written.
  virtual int Write(const void* data, std::size_t count, std::int64_t address = -1);
  // Moves the position (origin 0 start, 1 position, 2 end). 0, 10 or 15.
  virtual int Seek(std::int64_t offset, int origin);
  // -1 returns the position unchanged; otherwise moves forward relatively or
  // backward absolutely. The new position, or -1 on failure.
  virtual std::int64_t SeekTo(std::int64_t position);

  // Writes the C string's bytes at the position (a null pointer writes
  // nothing).
  DiskFileB& operator<<(const char* s);
  // Writes width - 1 fill characters when the width is above 1, then c.
  DiskFileB& operator<<(char c);

  // 1 when the position is at or past the recorded length, or no file is
  // open.
  int IsEOF() const;
  // Reads one line into buffer (NUL-terminated): the LF is consumed and not
  // stored, a CR before it is. Bytes beyond size - 1 are dropped and set
  // *cut to 1; a NUL byte sets *cut too (cut may be null). 1 when a line was
  // read, 0 (empty buffer) when not even one byte could be read.
  int ReadLine(char* buffer, std::size_t size, int* cut);
  // Reads one line into s (emptied first): the LF is not kept, and from the
  // first CR on the rest of the line is dropped; no length limit. Stops at
  // the recorded length. 1 when at least one byte (the LF included) was
  // read, 0 at the end of the file.
  int GetLine(UString& s);

  int IsOpen() const { return open_; }
  int IsReady() const { return ready_; }
  int IsReadable() const { return readable_; }
  int IsWritable() const { return writable_; }
  int GetError() const { return error_; }
  const char* ErrorMessage() const { return DiskFileErrorMessage(error_); }
  // The system's error number (errno) behind the last failed open, create,
  // read, write, flush or close; 0 when it had none (or nothing failed).
  int SystemError() const { return system_error_; }
  std::int64_t FileLength() const { return length_; }
  const char* Name() const { return name_; }
  int LastOperation() const { return lastOperation_; }
  std::size_t LastReadCount() const { return lastReadCount_; }
  std::size_t LastWriteCount() const { return lastWriteCount_; }
  int Width() const { return width_; }
  void SetWidth(int width) { width_ = width; }
  char Fill() const { return fill_; }
  void SetFill(char fill) { fill_ = fill; }

 private:
  // Values after default construction (handle, name and open flag aside).
  void ResetState();
  // Positions for a transfer: a relative seek by 0 when the transfer changes
  // direction, an absolute seek for an explicit address. 0 or the seek error.
  int PositionFor(std::int64_t address, int operation);

  gxFileHandle* handle_ = nullptr;
  char name_[kNameSize];
  int ready_ = 0;
  int open_ = 0;
  int readable_ = 0;
  int writable_ = 0;
  std::int64_t length_ = 0;
  int error_ = DiskFileNoError;
  int system_error_ = 0;
  int lastOperation_ = DiskFileOpNone;
  std::size_t lastReadCount_ = 0;
  std::size_t lastWriteCount_ = 0;
  int width_ = 0;
  char fill_ = ' ';
  bool written_ = false;  // something was written since the file was opened
};

#endif  // TULMORA_STORAGE_DISK_FILE_H
