// Self-destruct: a v2 database that destroys its records after a number of
// failed opens.
//
// The state lives in the control block (control_block.h); the unlock code
// calls, in this order:
//   1. CheckSelfDestructBeforeOpen before any credential is tried: a
//      destroyed database, or a self-destruct database whose files cannot be
//      written (so the counter could not be raised), is refused;
//   2. CountFailedOpen after a credential did not open the database: raises
//      the counter and, at the limit, destroys the database
//      (SelfDestructWipe);
//   3. RestoreSelfDestructSettings after a successful open: resets the
//      counter and brings the block back into line with the MAC-protected
//      options record of the v2 header.
// SelfDestructNotice gives what the unlock dialog says before a try.
//
// What is obeyed. The control block is not sealed by the database MAC, and
// neither it nor the sealed options record can be proved before a key is
// known. Failed opens are counted, and the database destroyed, only while
// both say self-destruct is on; the limit is then the options' own (a limit
// outside 1..99 counting as 5). A block that says on while the options say
// off (or hold none) counts nothing and destroys nothing, and the next
// successful open switches it off.
//
// Where. The data file is reached through its folder and never through a
// symbolic link at its name (data_file_at_name.h): through a link nothing
// is read, counted or destroyed. The file whose count is raised or which is
// destroyed is the user's own regular file of one name, opened once;
// everything is read, locked, written and flushed through that descriptor.
//
// Waits. Counting is one process at a time, under a write lock on a byte of
// the data file (kAttemptLockByte) that every process and every name of the
// file meets. The lock is tried, never waited for: a holder may be any
// program that can read the file.
//
// Destroying keeps, of the data file, exactly its first S bytes (the block
// file's headers, S = StaticAreaStart()), the 8-byte v2 magic at static
// offset 0xC000 and the control block at 0xC100, now marked destroyed; every
// other byte of the file, and every byte of the index file (".ehx") past its
// first S bytes, is overwritten with random bytes. The data file still opens
// as a v2 database whose control block refuses every later open.
//
// Every text result replaces the caller's text.
#ifndef TULMORA_SECUREDB_SELF_DESTRUCT_H
#define TULMORA_SECUREDB_SELF_DESTRUCT_H

#include <cstdint>

#include "storage/file_handle.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// Results of CheckSelfDestructBeforeOpen.
inline constexpr int kSelfDestructOpenAllowed = 0;
inline constexpr int kSelfDestructDestroyed = 6;
inline constexpr int kSelfDestructNotWritable = 7;
inline constexpr int kSelfDestructCountHeld = 8;

// Bytes overwritten per write by OverwriteFileRegion.
inline constexpr std::uint32_t kOverwriteChunkSize = 65536;

// used + " of " + limit + " attempts used, the records will be destroyed
// after " + limit.
UString SelfDestructAttemptsText(std::uint32_t used, std::uint32_t limit);

// Whether a credential may be tried on the database at data_path. The text
// is emptied first.
//   0  no readable control block (a symbolic link at the name included),
//      or self-destruct not on as described above; or on and the files can
//      be written: the data file (the user's own regular file of one name)
//      and the index file (path with ".ehx", the user's own regular file)
//      can both be opened for reading and writing, or the index file is
//      missing while the folder can be written (the open road makes the
//      index again). When failed opens were already counted, text = path +
//      ": " + attempts text. With self-destruct on, a result of 0 has
//      counted this attempt as a failed open already (the new count written
//      and flushed), under the counting lock; CountFailedOpen does not
//      count it again and RestoreSelfDestructSettings resets the count
//      after a success. An attempt that was counted at the limit and never
//      reported a success destroys the database here (result 6). When the
//      count cannot be written the result is 7.
//   6  destroyed: path + " was destroyed after too many failed opens. It
//      cannot be recovered except from your own backups."
//   7  self-destruct on and the files cannot be written: path + " has
//      self-destruct on and cannot be written (read-only file or media). No
//      credential was tried, so the failed open counter cannot be bypassed.
//      Copy the database to writable storage."; when an entry at one of the
//      names is the cause: path + " has self-destruct on and cannot be
//      written here: " + that entry's path + " " + what it is ("belongs to
//      another user", "is a symbolic link", "is a second name of a file
//      kept elsewhere", ...) + ". No credential was tried, so the failed
//      open counter cannot be bypassed. Copy the database to a folder of
//      your own."
//   8  another holder has the counting lock: path + " cannot be tried now:
//      another program holds the lock on its count of failed opens (...).
//      No credential was tried, so the failed open counter cannot be
//      bypassed. Try again in a moment; if this stays, close the program
//      that has it open."
int CheckSelfDestructBeforeOpen(const char* data_path, UString& text);

// Counts a failed open of the database at data_path; reason says why the
// credential failed. An attempt that CheckSelfDestructBeforeOpen counted in
// this process is not counted twice: its count is used (unless a success
// reset the count meanwhile). Counting holds the same lock as the check. The
// text is emptied and both flags set to 0 first.
// Nothing else happens (0) without a readable control block, with
// self-destruct not on (as described above) or for a destroyed database.
// Otherwise text = reason + ". " + attempts text for the new count, and:
//   - when the count cannot be made -- the data file does not open for
//     writing, or another holder has the lock while something is to be
//     written -- nothing is counted or destroyed: text gets ". " + "Cannot
//     open " + path + " for writing" (with ": it " + what has the name), or
//     ". " + path + " was not counted: another program holds the lock on
//     its count of failed opens (...)"; -1.
//   - at the limit the database is destroyed (SelfDestructWipe): the text
//     gets ". " + path + " was destroyed after " + limit + " failed opens.
//     It cannot be recovered except from your own backups.", destroyed = 1;
//     when the wipe failed the text also gets " " + its error and the result
//     is -1. A wipe that could not even mark the database destroyed (its
//     records were not touched) leaves destroyed = 0 and the text reason +
//     ". " + attempts text + ". " + its error, result -1; the next failed
//     open tries again.
//   - below it the new count is written; a failure adds ". " + its error,
//     result -1. When one more failed open reaches the limit,
//     one_attempt_left = 1 and the text gets ". ONE ATTEMPT LEFT: the next
//     failed open of " + path + " destroys every record. Stop now if you are
//     not sure of the credential."
int CountFailedOpen(const char* data_path, const char* reason, UString& text,
                    int& one_attempt_left, int& destroyed);

// Gives back an attempt that CheckSelfDestructBeforeOpen counted in this
// process when no credential was judged after all (the input was refused
// before the credential was tried, or an error that is not the credential's
// fault stopped the attempt): under the counting lock, the stored count is
// lowered by one when it is still the count that attempt wrote. Nothing
// happens (0) when this process counted no attempt for the path. -1 when
// the lowered count cannot be written or the lock is held by another (the
// attempt then stays counted).
int ReturnCountedAttempt(const char* data_path);

// Brings the control block back into line with the options record after a
// successful open with key. Nothing happens unless key is a v2 key blob and
// the data file opens for reading at its name. When the options say
// self-destruct on and the block is missing, off or has another limit, the
// block is switched on with the options' limit (a limit outside 1..99
// counts as 5); options that say off (or a v2 header without options)
// switch off a block that says on. Either way text = "The self-destruct
// settings of " + path + " were changed outside this program, they were
// restored". A non-zero counter is reset to 0. A block marked destroyed is
// never changed. The block is written under the counting lock, read again
// there; a failed write (or a lock held by another: "The count of failed
// opens of " + path + " was not reset: another program holds ...") adds " "
// + its error (after the text, if any) and gives -1; otherwise 0.
int RestoreSelfDestructSettings(const char* data_path, const SecureBuffer& key, UString& text);

// Destroys the records of the database at data_path as described above.
// The data file is opened once, for writing, through its folder (only the
// user's own regular file of one name at the name, never a link): its
// control block is read, marked and its bytes overwritten through that one
// descriptor, whatever has the name meanwhile.
// First a save left waiting by a crash is discarded: the journal and any
// replacement pair of an interrupted change, which hold pages of the
// database, are overwritten with random bytes and removed, before the
// control block is marked: nothing replays old pages
// over the destroyed database, and no file beside it keeps the v2 header or
// the records.
// The control block is marked destroyed (with the time) and flushed before
// the first byte is overwritten, so a wipe that stops half way still leaves
// a database that every later open refuses; when the block cannot be
// written nothing is overwritten. 0; or -1 with error "Cannot open " + path
// + " for writing" (+ ": it " + what has the name; nothing was changed) or
// "Error overwriting " + path. A missing index file is no error.
// The files beside the database are reached through the same folder, never
// followed (folder_entry.h): only the user's own regular files are
// overwritten, and a file is removed only while its name still holds the
// very file that was overwritten. Anything else at one of their names (a
// symbolic link, a named pipe, a folder, another user's file, a journal or
// replacement file that is a second name of a file kept elsewhere, a file
// renamed in after the overwrite) is left as it was and said: the error
// then goes on with ": " + its path + " " + what it is ("is a symbolic
// link, it was left as it was", "is another file since it was overwritten,
// it was left as it was"; "; " between two).
int SelfDestructWipe(const char* data_path, UString& error);

// What the unlock dialog says of the database at data_path before any
// credential is tried, read without counting or locking anything: empty
// unless self-destruct is on as described above (or the database was
// destroyed: the destroyed text of CheckSelfDestructBeforeOpen). With n =
// the limit less the failed opens counted: "This database destroys itself
// after " + n + " more failed opens."; for n = 1 "This database destroys
// itself after 1 more failed open: be sure of the credential."; for none
// left "This database destroys itself at the next try, before any
// credential is tried: its failed opens have reached the limit."
UString SelfDestructNotice(const char* data_path);

// Overwrites length bytes of the file from offset with random bytes from the
// public generator, 64 KiB per write, then flushes the file to the device.
// The handle's position ends after the region. 0; -1 for a negative offset
// or length, a failed seek, a generator failure, a short write or a failed
// flush.
int OverwriteFileRegion(gxFileHandle* file, std::int64_t offset, std::int64_t length);

#endif  // TULMORA_SECUREDB_SELF_DESTRUCT_H
