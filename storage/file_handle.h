// File handles: the lowest layer of the storage library.
//
// A gxFileHandle wraps one open file descriptor together with the layer's own
// 64-bit position. Every transfer is made at an explicit file offset (the
// handle's position or the caller's offset) with pread/pwrite, never through
// the descriptor's file pointer, so a transfer at an explicit offset leaves
// the position unchanged. Every descriptor is opened with O_CLOEXEC.
//
// A null handle is accepted by every operation and gives the result noted
// beside it without touching the system.
//
// Lock byte: one byte at offset gxLockByteOffset (2^62), beyond any data a
// file holds. The lock files of crash-safe saving lock this byte exclusively.
// The locks are open-file-description locks: a lock belongs to the handle that
// took it, so another process and another handle of the same process are both
// refused, and the lock ends when the handle is closed.
#ifndef TULMORA_STORAGE_FILE_HANDLE_H
#define TULMORA_STORAGE_FILE_HANDLE_H

#include <cstddef>
#include <cstdint>

struct gxFileHandle {
  int fd = -1;                // the operating-system descriptor
  std::uint64_t position = 0; // the layer's own position; 0 after open/create
  // The system's error number (errno) of the last transfer, flush or size
  // change through this handle: 0 when it succeeded, or when it came up
  // short without an error (the end of the file).
  int error = 0;
  // Told after every write through the handle that transferred bytes (set
  // by the handle's owner): written_arg, the bytes, their count and the
  // offset they went to.
  void (*written)(void* arg, const void* data, std::size_t count, std::uint64_t offset) = nullptr;
  void* written_arg = nullptr;
};

// Offset of the byte that the program's lock files lock between processes.
inline constexpr std::uint64_t gxLockByteOffset = 0x4000000000000000ULL;

// No open in this layer waits: a FIFO or device at a name is opened without
// blocking (and then refused where a regular file is required). A name is
// reached through its folder, opened as the name gives it, and its last
// step relative to that folder (folder_entry.h), followed only where said.
//
// Creates or truncates a file for reading and writing. A newly made file gets
// mode 0600; an existing file keeps its mode. A symbolic link at the name is
// not followed and only a regular file is truncated. Null on failure.
gxFileHandle* gxFileCreate(const char* name);
// Creates or truncates a file for reading and writing, readable and writable
// by the owner only (mode 0600, also forced on an existing file). A symbolic
// link at the name is not followed, and only a regular file of this
// process's user with no other name (one link) is truncated: anything else
// is left as it was, null with errno EINVAL (not a regular file), EPERM
// (another user's) or EMLINK (a second name of a file kept elsewhere). On
// failure to set the mode the file is closed (it stays on disk) and null
// returned.
gxFileHandle* gxFileCreatePrivate(const char* name);
// Creates a new owner-only (0600) file for reading and writing; fails when
// anything, a dangling symbolic link included, has the name already
// (O_CREAT | O_EXCL | O_NOFOLLOW). For temporary and other new files. Null on
// failure.
gxFileHandle* gxFileCreateNew(const char* name);
// Opens an existing file read-only, or for reading and writing when writable
// is non-zero. Null on failure.
gxFileHandle* gxFileOpen(const char* name, int writable);
// As gxFileOpen, for the files the program keeps beside a database (journal,
// markers, temporary files): a symbolic link at the name is not followed and
// the file must be a regular one. Null on failure.
gxFileHandle* gxFileOpenNoFollow(const char* name, int writable);
// A handle of its own on the regular file open on fd (a descriptor the
// folder module opened and checked, storage/folder_entry.h): a duplicate
// of fd, so that it is the very file the caller checked, never one
// reopened by its name; fd stays the caller's. Null on failure (errno set;
// EINVAL for anything but a regular file).
gxFileHandle* gxFileDuplicate(int fd);
// 1 when the open file is a regular file owned by this process's effective
// user and not writable by its group or by others: the only kind of file
// whose contents recovery may trust. Else 0 (null handle: 0).
int gxFileIsPrivate(gxFileHandle* h);
// The system's error number of the handle's last transfer, flush or size
// change (0 when it succeeded or came up short without one). Null handle: 0.
int gxFileError(const gxFileHandle* h);
// Closes and frees the handle: 0, or 1 when the system refuses to close (the
// handle then stays allocated). Null handle: 0.
int gxFileClose(gxFileHandle* h);

// 1 when something other than a folder has the name (a regular file, or a
// symbolic link, a named pipe, ... that an open then refuses or follows as
// it was asked to), else 0. The name is looked at through its folder
// (folder_entry.h) and never opened or followed.
int gxFileExists(const char* name);
// Size in bytes of the regular file at the name (looked at as gxFileExists
// does, never opened or followed); -1 when no regular file has the name or
// it cannot be looked at.
std::int64_t gxFileSizeByName(const char* name);

// Transfers loop until every byte is done, the system reports an error or a
// pass transfers nothing; the result is the number of bytes transferred
// (null handle: 0). Read and Write work at the position and advance it by the
// result; ReadAt and WriteAt work at the offset and leave the position.
std::size_t gxFileRead(gxFileHandle* h, void* buf, std::size_t count);
std::size_t gxFileReadAt(gxFileHandle* h, void* buf, std::size_t count, std::uint64_t offset);
std::size_t gxFileWrite(gxFileHandle* h, const void* data, std::size_t count);
std::size_t gxFileWriteAt(gxFileHandle* h, const void* data, std::size_t count,
                          std::uint64_t offset);

// Origins for gxFileSeek.
inline constexpr int gxSeekStart = 0;
inline constexpr int gxSeekCurrent = 1;
inline constexpr int gxSeekEnd = 2;
// Moves the position: origin 0 = start, 1 = position, 2 = end of file. The new
// position, or -1 (position unchanged) for another origin, a failed size query
// or a negative result. A position past the end is allowed. Null handle: -1.
std::int64_t gxFileSeek(gxFileHandle* h, std::int64_t offset, int origin);
// The position. Null handle: -1.
std::int64_t gxFileTell(gxFileHandle* h);
// The first offset at or after offset that does not lie in a hole of the
// file (a range never written, which reads as zeros; a sparse file's
// tail): offset itself when it lies in written bytes or the system cannot
// tell, -1 when only a hole follows it up to the end of the file (or
// offset lies at or past the end). Leaves the handle's position alone.
std::int64_t gxFileNextData(gxFileHandle* h, std::uint64_t offset);
// Sets the end of file to exactly size (shrinks or grows); position unchanged.
// 0, or 1 on failure. Null handle: 1.
int gxFileSetSize(gxFileHandle* h, std::uint64_t size);
// Grows the file to at least size; never shrinks. 0 when it already had that
// size or was grown to it, 1 on failure. Null handle: 1.
int gxFileExtend(gxFileHandle* h, std::uint64_t size);
// Flushes the file to the device (fsync): 0, or 1 on failure. Null handle: 0.
int gxFileFlush(gxFileHandle* h);
// Makes an existing file readable and writable by its owner only (mode 0600).
// 0, or -1 on failure.
int gxFileSetOwnerOnly(const char* name);

// Locks one byte at offset exclusively without waiting. The handle must be
// open for writing. 0 locked; 1 the byte is held by another holder (another
// process or another handle); -1 locking failed for another reason (errno
// tells why). Null handle: -1.
int gxFileLockByte(gxFileHandle* h, std::uint64_t offset = gxLockByteOffset);
// Releases a byte locked by this handle: 0, or -1 on failure. Null handle: -1.
int gxFileUnlockByte(gxFileHandle* h, std::uint64_t offset = gxLockByteOffset);
// Asks, without locking anything, whether another holder (another process
// or another handle) holds a lock on the byte at offset. The handle may be
// read-only. 1 held, 0 free, -1 the question failed. Null handle: -1.
int gxFileByteIsLocked(gxFileHandle* h, std::uint64_t offset = gxLockByteOffset);

// Fault injection (a test seam): a process-wide hook that this layer asks
// before every pwrite of a transfer and before every fsync of gxFileFlush
// (and, when set with gxFileSetReadFaultHook, one asked before every pread).
// The hook gets the operation, the descriptor, the file offset and the byte
// count (0 for a flush); it returns 0 to let the operation go ahead, or an
// errno value to make it fail with that error (a write then transfers
// nothing more and reports the bytes done so far; a flush returns 1). No
// hook is set unless a test sets one; null removes it.
enum gxFileFaultOperation : int {
  gxFileFaultWrite = 1,
  gxFileFaultFlush = 2,
  gxFileFaultRead = 3,
};
using gxFileFaultHook = int (*)(gxFileFaultOperation operation, int fd, std::uint64_t offset,
                                std::size_t count);
void gxFileSetFaultHook(gxFileFaultHook hook);
// A second hook, asked only before every pread of a transfer (operation
// gxFileFaultRead); its errno makes the read fail (it reports the bytes
// done so far). Null removes it.
void gxFileSetReadFaultHook(gxFileFaultHook hook);

// Flushes the folder that holds path (the text before its last "/", "." for a
// bare name), so that a newly created name in it survives a power cut. The
// fault hook sees it as a flush of the folder's descriptor. 0, or -1 (errno
// set). A file system that cannot flush folders counts as success.
int gxSyncFolderOf(const char* path);
// The same for the folder open on folder_fd (storage/folder_entry.h).
int gxSyncFolder(int folder_fd);

// Durable rename: flushes the file at from to disk, renames it to to (with
// noReplace, refuses an existing to with errno EEXIST), then flushes the
// folder(s) so the new name survives a crash. 0, or -1 with errno preserved.
// When -1 comes from the final folder flush, the rename itself has happened.
int DurableRename(const char* from, const char* to, bool noReplace);

#endif  // TULMORA_STORAGE_FILE_HANDLE_H
