// Entries in a database's folder: the one way the program opens, creates,
// renames and removes a name beside a database.
//
// What it assumes of the folder
// -----------------------------
// The folder that holds a database is shared ground: a shared or synced
// folder, a removable disk, a folder others can write. Anything in it may
// have been put there by someone else, before the program started or while
// it runs: a symbolic link to the user's own files, a named pipe, a device,
// a folder, another user's file. Only the folder's own path is taken as the
// user gave it (the database's folder, or the program's own folder, links
// along it followed as they were when the database was opened); the
// folder is opened once (O_DIRECTORY), and every entry is then reached
// relative to that descriptor (openat, fstatat, mkdirat, unlinkat, renameat), one step,
// never followed: a symbolic link is an entry of its own, wherever it
// points. A folder inside is reached the same way, from its parent's
// descriptor, never by a path.
//
// What it checks
// --------------
// An entry is the program's own to open, rename or remove only when it is a
// regular file or a real folder owned by this process's effective user.
// Anything else is left alone and reported for what it is (gxEntry: the
// kind, and whether the user owns it), so that the caller can say it. A file
// is opened with O_NOFOLLOW | O_NONBLOCK (a named pipe is refused, never
// waited on) and checked again on its descriptor, so what was checked is
// what is used. A new file or folder is created only where nothing has the
// name (O_EXCL), owner-only. Emptying a folder removes only the regular
// files of the user directly in it; whatever else is there stays, and so
// does the folder.
//
// What it leaves to its callers: the contents (a journal's or a copy's
// header is its owner's to prove) and the folders above the folder. The
// check of an entry and its removal or rename are two steps: what can come
// between them is only another entry of this same folder, which unlinkat
// and renameat never follow.
//
// Results: 0, or the system's error number; besides the system's own, a
// refusal of this module gives ELOOP (a symbolic link), EISDIR (a folder
// where a file is wanted), ENOTDIR (not a folder where one is wanted),
// EPERM (another user's), ENXIO (a named pipe, device or socket).
#ifndef TULMORA_STORAGE_FOLDER_ENTRY_H
#define TULMORA_STORAGE_FOLDER_ENTRY_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What is at a name (not following it).
enum class gxEntryKind {
  kNone,    // nothing has the name
  kFile,    // a regular file
  kFolder,  // a folder
  kLink,    // a symbolic link
  kFifo,    // a named pipe
  kDevice,  // a character or block device
  kSocket,  // a socket
  kOther,   // anything else, or it could not be examined
};

struct gxEntry {
  gxEntryKind kind = gxEntryKind::kNone;
  bool owned = false;  // owned by this process's effective user
  uid_t uid = 0;
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::int64_t size = 0;
  // The last change of the contents, nanoseconds since 1970.
  std::int64_t modified_ns = 0;
  // A regular file or a real folder of the user's.
  bool Ours() const {
    return owned && (kind == gxEntryKind::kFile || kind == gxEntryKind::kFolder);
  }
};

// How the entry is named to the user: "a regular file", "a folder", "a
// symbolic link", "a named pipe", "a device", "a socket", "not a file" (kNone:
// "nothing").
const char* gxEntryKindText(gxEntryKind kind);

// What stops the entry from being the program's own regular file, in words:
// "is " + gxEntryKindText (for anything but a regular file), or "belongs to
// another user" (another user's regular file); empty for the user's own file.
std::string gxEntryNotOursText(const gxEntry& entry);

// What is at path itself (its last step not followed), or, with
// follow_last, what a symbolic link there leads to (a name the user chose:
// the database's own name). Never opens anything, so never waits.
gxEntry gxLookAtPath(const std::string& path, bool follow_last);

// What is at path, looked at relative to the folder that holds it (opened
// as gxFolder::OpenFolderOf does), its last step never followed: the way
// to look at an entry of a database's folder given by its path. kNone
// also when the folder is not there; error, when given, receives the
// system's error when the path cannot be examined (kOther: the folder
// cannot be opened, or the look failed for another reason than absence),
// else 0.
gxEntry gxLookInFolderOf(const std::string& path, int* error = nullptr);

// As gxEntryNotOursText, and for the user's own regular file that has
// another name too: "is a second name of a file kept elsewhere" (written
// over or moved, it would change that file too). Empty for the user's own
// file of a single name.
std::string gxEntryNotOwnSingleFileText(const gxEntry& entry);

// What the user is told of a database name that does not hold a regular
// file: "is " + the kind ("is a folder", "is a named pipe", ...), "is a
// symbolic link to " + the kind it leads to, or "is a symbolic link that
// leads to nothing". Empty when path is a regular file (or a symbolic link
// to one) or nothing has the name.
std::string gxNotAFileText(const std::string& path);

// One descriptor, closed when the holder ends.
class gxFd {
 public:
  gxFd() = default;
  explicit gxFd(int fd) : fd_(fd) {}
  ~gxFd() { Reset(); }
  gxFd(const gxFd&) = delete;
  gxFd& operator=(const gxFd&) = delete;
  gxFd(gxFd&& other) noexcept : fd_(other.Release()) {}
  gxFd& operator=(gxFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A folder opened once, whose entries are reached relative to it.
class gxFolder {
 public:
  // Opens the folder at path, the user's own path: a link along it, its
  // last step included, is followed (see above). 0, or the error (ENOTDIR:
  // not a folder).
  int Open(const std::string& path);
  // Opens the folder name inside parent: only a real folder of the user's.
  // 0, or the error (ELOOP, ENOTDIR, EPERM); found receives what is there.
  int OpenInside(const gxFolder& parent, const std::string& name, gxEntry* found = nullptr);
  // Opens the folder that holds path (the text before its last "/", "."
  // for a bare name) as Open does, and gives the name path ends in. 0 or
  // the error (EINVAL when path ends in no plain name).
  int OpenFolderOf(const std::string& path, std::string& name);
  bool IsOpen() const { return fd_.IsOpen(); }
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  // The path of an entry, for the user's eyes and for callers not yet
  // reaching it through this module.
  std::string PathOf(const std::string& name) const;

  // What is at name. kNone also when it cannot be examined for another
  // reason than its absence (kind kOther then; error, when given, receives
  // the system's error number, else 0).
  gxEntry Look(const std::string& name, int* error = nullptr) const;
  // The names in the folder (without "." and ".."). 0 or the error.
  int Names(std::vector<std::string>& names) const;

  // Opens the user's existing regular file name, read-only or for reading
  // and writing. 0 with fd, or the error; found receives what is there.
  int OpenFile(const std::string& name, bool writable, gxFd& fd, gxEntry* found = nullptr) const;
  // Opens the regular file name read-only, whoever owns it: to read what
  // another user's file holds, never to write it. Checked on its
  // descriptor as OpenFile does. 0 with fd, or the error (ELOOP, EISDIR,
  // ENXIO, or the system's); found receives what is there.
  int OpenToRead(const std::string& name, gxFd& fd, gxEntry* found = nullptr) const;
  // Opens the existing regular file name as OpenFile does, whoever owns
  // it (as far as its mode lets this user): for asking whether a file
  // another user shares can be written. Never followed or waited on.
  int OpenRegularFile(const std::string& name, bool writable, gxFd& fd,
                      gxEntry* found = nullptr) const;
  // Creates the new owner-only (0600) file name for reading and writing;
  // EEXIST when anything has the name. 0 with fd, or the error.
  int CreateFile(const std::string& name, gxFd& fd) const;
  // Creates a new owner-only (0600) file stem + "." + six random letters
  // and digits, a name nothing had (tried again while one is taken). 0 with
  // fd and the name, or the error.
  int CreateUniqueFile(const std::string& stem, gxFd& fd, std::string& name) const;
  // Creates the new owner-only (0700) folder name. 0 or the error.
  int MakeFolder(const std::string& name) const;
  // Removes the user's regular file name. 0, or the error (ENOENT when
  // nothing has the name).
  int RemoveFile(const std::string& name) const;
  // Removes the user's regular file name only while it is the file of
  // device and inode (one the caller opened and checked on its own
  // descriptor): another file put under the name since stays. 0, or the
  // error (ESTALE when the name holds another file).
  int RemoveFileIfSame(const std::string& name, dev_t device, ino_t inode) const;
  // Removes the symbolic link name itself (never what it leads to): a
  // link at a name the program writes is in its way, and removing it
  // touches nothing else. 0, or the error (EINVAL when the entry is no
  // link; ENOENT when nothing has the name).
  int RemoveLink(const std::string& name) const;
  // What the symbolic link name holds (the link itself is read, never
  // what it leads to): target receives it as written, relative or not.
  // 0, or the error (EINVAL when the entry is no link; ENOENT when nothing
  // has the name; ENAMETOOLONG past the longest path the system takes).
  int ReadLink(const std::string& name, std::string& target) const;
  // Removes the user's real folder name: first the user's regular files
  // directly in it, then the folder when that left it empty. 0, or the
  // error (ENOTEMPTY when something else stays in it).
  int RemoveFolder(const std::string& name) const;
  // Renames the user's regular file or real folder from to the name to in
  // target (this folder when null). With no_replace an existing to is
  // refused (EEXIST); without it only a regular file of the user's (or
  // nothing) may be at to. 0 or the error.
  int Rename(const std::string& from, const std::string& to, bool no_replace,
             const gxFolder* target = nullptr) const;
  // Flushes the folder, so that its names survive a power cut. 0 or the
  // error (a file system that cannot flush a folder counts as done).
  int Flush() const;
  // Whether the folder's path still leads to this very folder: 0; ESTALE
  // when it leads to another folder now (this one renamed away, another
  // or a link to one elsewhere put in its place), or the error of looking
  // (ENOENT when nothing has the path).
  int StillAtPath() const;

 private:
  // OpenFile, OpenToRead and OpenRegularFile: with anyone, a regular file
  // of any owner.
  int OpenChecked(const std::string& name, bool writable, bool anyone, gxFd& fd,
                  gxEntry* found) const;

  gxFd fd_;
  std::string path_;
};

#endif  // TULMORA_STORAGE_FOLDER_ENTRY_H
