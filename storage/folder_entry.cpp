/*
 * Reaches files and folders through an open folder descriptor, so that every step after the folder
 * is one name inside it, never a path that can be redirected midway. gxFolder keeps that
 * descriptor (a gxFd, which closes what it holds when reset) and the path text it was opened by,
 * used for messages and for StillAtPath. Open, OpenInside or OpenFolderOf must succeed first; the
 * other members return EINVAL or EBADF on a closed folder. Entries are classified without
 * following links, and opens check the name before opening and the opened descriptor again after,
 * refusing anything but a regular file or folder of the effective user.
 */
#include "storage/folder_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "storage/file_handle.h"

namespace {

// A name is one step inside the folder.
bool IsPlainName(const std::string& name) {
  // The NUL test matters because the *at calls get c_str(), which would end the name at an
  // embedded NUL; a slash, "." or ".." would leave the folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Ownership is judged against the effective user. The modification time becomes one count of
// nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
gxEntry EntryOf(const struct stat& st) {
  gxEntry entry;
  if (S_ISREG(st.st_mode)) {
    entry.kind = gxEntryKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = gxEntryKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = gxEntryKind::kLink;
  } else if (S_ISFIFO(st.st_mode)) {
    entry.kind = gxEntryKind::kFifo;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    entry.kind = gxEntryKind::kDevice;
  } else if (S_ISSOCK(st.st_mode)) {
    entry.kind = gxEntryKind::kSocket;
  } else {
    entry.kind = gxEntryKind::kOther;
  }
  entry.uid = st.st_uid;
  entry.owned = st.st_uid == ::geteuid();
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.links = st.st_nlink;
  entry.size = static_cast<std::int64_t>(st.st_size);
  entry.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return entry;
}

// The error that refuses entry where a regular file of the user's is
// wanted; 0 when it is one.
int FileRefusal(const gxEntry& entry) {
  // A link gives ELOOP, as an open with O_NOFOLLOW would; a pipe, device or socket gives ENXIO; an
  // unknown kind falls out of the switch to EINVAL.
  switch (entry.kind) {
    case gxEntryKind::kNone:
      return ENOENT;
    case gxEntryKind::kFile:
      return entry.owned ? 0 : EPERM;
    case gxEntryKind::kFolder:
      return EISDIR;
    case gxEntryKind::kLink:
      return ELOOP;
    case gxEntryKind::kFifo:
    case gxEntryKind::kDevice:
    case gxEntryKind::kSocket:
      return ENXIO;
    case gxEntryKind::kOther:
      break;
  }
  return EINVAL;
}

// The same where a real folder of the user's is wanted.
int FolderRefusal(const gxEntry& entry) {
  // Anything that is neither nothing, a folder nor a link gives ENOTDIR.
  switch (entry.kind) {
    case gxEntryKind::kNone:
      return ENOENT;
    case gxEntryKind::kFolder:
      return entry.owned ? 0 : EPERM;
    case gxEntryKind::kLink:
      return ELOOP;
    default:
      return ENOTDIR;
  }
}

}  // namespace

const char* gxEntryKindText(gxEntryKind kind) {
  switch (kind) {
    case gxEntryKind::kNone:
      return "nothing";
    case gxEntryKind::kFile:
      return "a regular file";
    case gxEntryKind::kFolder:
      return "a folder";
    case gxEntryKind::kLink:
      return "a symbolic link";
    case gxEntryKind::kFifo:
      return "a named pipe";
    case gxEntryKind::kDevice:
      return "a device";
    case gxEntryKind::kSocket:
      return "a socket";
    case gxEntryKind::kOther:
      break;
  }
  return "not a file";
}

// Empty text means a regular file of this user; otherwise words to put after the name.
std::string gxEntryNotOursText(const gxEntry& entry) {
  if (entry.kind != gxEntryKind::kFile) return std::string("is ") + gxEntryKindText(entry.kind);
  return entry.owned ? std::string() : std::string("belongs to another user");
}

// The link count is looked at only once kind and owner pass.
std::string gxEntryNotOwnSingleFileText(const gxEntry& entry) {
  std::string words = gxEntryNotOursText(entry);
  if (words.empty() && entry.links > 1) words = "is a second name of a file kept elsewhere";
  return words;
}

// When the folder itself is missing, the default entry is returned untouched; other failures to
// open it fall back to a look by the whole path from the current folder.
gxEntry gxLookAtPath(const std::string& path, bool follow_last) {
  gxEntry entry;
  struct stat st;
  const int flags = follow_last ? 0 : AT_SYMLINK_NOFOLLOW;
  // An entry of a folder is looked at relative to the folder, opened as
  // the path names it; what is no entry of one (the root, a path ending in
  // "/") and a folder this user may search but not read, by the path.
  gxFolder folder;
  std::string name;
  const int opened = path.empty() ? EINVAL : folder.OpenFolderOf(path, name);
  if (opened == 0) {
    if (::fstatat(folder.Fd(), name.c_str(), &st, flags) == 0) return EntryOf(st);
    entry.kind = errno == ENOENT || errno == ENOTDIR ? gxEntryKind::kNone : gxEntryKind::kOther;
    return entry;
  }
  if (opened == ENOENT || opened == ENOTDIR) return entry;
  if (path.empty() || ::fstatat(AT_FDCWD, path.c_str(), &st, flags) != 0) {
    entry.kind = !path.empty() && (errno == ENOENT || errno == ENOTDIR) ? gxEntryKind::kNone
                                                                         : gxEntryKind::kOther;
    return entry;
  }
  return EntryOf(st);
}

// Unlike gxLookAtPath this never falls back to the path; error is set only when the entry comes
// back kOther for a cause other than a missing name.
gxEntry gxLookInFolderOf(const std::string& path, int* error) {
  if (error != nullptr) *error = 0;
  gxFolder folder;
  std::string name;
  const int opened = folder.OpenFolderOf(path, name);
  gxEntry entry;
  if (opened != 0) {
    // A folder that is not there holds nothing; one that cannot be opened
    // may hold the entry.
    if (opened != ENOENT && opened != ENOTDIR) {
      entry.kind = gxEntryKind::kOther;
      if (error != nullptr) *error = opened;
    }
    return entry;
  }
  int looked = 0;
  entry = folder.Look(name, &looked);
  if (entry.kind == gxEntryKind::kOther && looked != ENOENT && looked != ENOTDIR && error != nullptr) {
    *error = looked;
  }
  return entry;
}

// A link is followed only to describe its target: empty for nothing or a regular file at the name,
// or for a link that leads to a regular file.
std::string gxNotAFileText(const std::string& path) {
  const gxEntry at = gxLookAtPath(path, false);
  if (at.kind == gxEntryKind::kNone || at.kind == gxEntryKind::kFile) return std::string();
  if (at.kind != gxEntryKind::kLink) return std::string("is ") + gxEntryKindText(at.kind);
  const gxEntry target = gxLookAtPath(path, true);
  if (target.kind == gxEntryKind::kFile) return std::string();
  if (target.kind == gxEntryKind::kNone) return "is a symbolic link that leads to nothing";
  return std::string("is a symbolic link to ") + gxEntryKindText(target.kind);
}

// The held descriptor is closed before the new one is taken, so a gxFd never owns two.
void gxFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The old descriptor is closed first, so a failed open leaves the folder closed; an empty path
// means the current folder. The result is errno, not -1.
int gxFolder::Open(const std::string& path) {
  fd_.Reset();
  path_ = path.empty() ? std::string(".") : path;
  // The path is the user's: links along it (a synced folder linked into
  // the home folder) are followed as they were for the database itself.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  fd_.Reset(fd);
  return 0;
}

// path_ is set before any check so messages can name the folder even on failure. When openat
// fails, a look at the name turns the cause into the folder refusal (a link gives ELOOP) where one
// applies; held closes the descriptor on every early return.
int gxFolder::OpenInside(const gxFolder& parent, const std::string& name, gxEntry* found) {
  fd_.Reset();
  path_ = parent.PathOf(name);
  if (!parent.IsOpen() || !IsPlainName(name)) return EINVAL;
  const int fd =
      ::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const gxEntry there = parent.Look(name);
    if (found != nullptr) *found = there;
    const int refusal = FolderRefusal(there);
    return refusal != 0 ? refusal : error;
  }
  gxFd held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  const gxEntry there = EntryOf(st);
  if (found != nullptr) *found = there;
  const int refusal = FolderRefusal(there);
  if (refusal != 0) return refusal;
  fd_ = std::move(held);
  return 0;
}

// "a/b/c" opens "a/b" with name "c"; "/x" opens "/" with "x"; "x" opens "." with "x". "a/" opens
// "a" and then returns EINVAL for the empty name, with the folder left open.
int gxFolder::OpenFolderOf(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int opened =
      Open(slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/")
                                                                     : path.substr(0, slash));
  if (opened != 0) return opened;
  return IsPlainName(name) ? 0 : EINVAL;
}

// The root gets no doubled slash: "/" and "x" give "/x".
std::string gxFolder::PathOf(const std::string& name) const {
  if (path_ == "/") return "/" + name;
  return path_ + "/" + name;
}

// A link is reported as kLink, never followed. Only ENOENT counts as nothing; any other failure,
// ENOTDIR included, gives kOther with the errno in error.
gxEntry gxFolder::Look(const std::string& name, int* error) const {
  gxEntry entry;
  if (error != nullptr) *error = 0;
  if (!IsOpen() || !IsPlainName(name)) {
    entry.kind = gxEntryKind::kOther;
    if (error != nullptr) *error = EINVAL;
    return entry;
  }
  struct stat st;
  if (::fstatat(Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (error != nullptr) *error = errno;
    entry.kind = errno == ENOENT ? gxEntryKind::kNone : gxEntryKind::kOther;
    return entry;
  }
  return EntryOf(st);
}

// fdopendir takes over the new descriptor and closedir closes it, so fd_ stays open and its
// directory offset untouched. A readdir error ends the list like its end does.
int gxFolder::Names(std::vector<std::string>& names) const {
  names.clear();
  if (!IsOpen()) return EBADF;
  // The listing reads through its own descriptor of the same folder.
  const int fd = ::openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return 0;
}

// With anyone set, any regular file passes whoever owns it; only the kind is checked. The look
// before the open refuses links and pipes without opening them, and O_NONBLOCK keeps a pipe
// swapped in after that look from blocking the open. found ends with the latest entry seen.
int gxFolder::OpenChecked(const std::string& name, bool writable, bool anyone, gxFd& fd,
                           gxEntry* found) const {
  fd.Reset();
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  const auto refusal_of = [anyone](gxEntry entry) {
    if (anyone && entry.kind == gxEntryKind::kFile) entry.owned = true;
    return FileRefusal(entry);
  };
  const gxEntry before = Look(name);
  if (found != nullptr) *found = before;
  int refusal = refusal_of(before);
  if (refusal != 0) return refusal;
  const int opened = ::openat(Fd(), name.c_str(),
                              (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return errno;
  gxFd held(opened);
  // What was opened is checked itself: the name may have changed since.
  struct stat st;
  if (::fstat(opened, &st) != 0) return errno;
  const gxEntry now = EntryOf(st);
  if (found != nullptr) *found = now;
  refusal = refusal_of(now);
  if (refusal != 0) return refusal;
  // Reads and writes wait as on any file.
  const int flags = ::fcntl(opened, F_GETFL);
  if (flags >= 0) ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
  fd = std::move(held);
  return 0;
}

int gxFolder::OpenFile(const std::string& name, bool writable, gxFd& fd, gxEntry* found) const {
  return OpenChecked(name, writable, false, fd, found);
}

// OpenToRead and OpenRegularFile accept another user's regular file; OpenFile requires this
// user's.
int gxFolder::OpenToRead(const std::string& name, gxFd& fd, gxEntry* found) const {
  return OpenChecked(name, false, true, fd, found);
}

int gxFolder::OpenRegularFile(const std::string& name, bool writable, gxFd& fd,
                              gxEntry* found) const {
  return OpenChecked(name, writable, true, fd, found);
}

// O_EXCL with O_NOFOLLOW fails on any existing name, a dangling link included, so the file made is
// always new. O_NONBLOCK is dropped afterwards so transfers wait.
int gxFolder::CreateFile(const std::string& name, gxFd& fd) const {
  fd.Reset();
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  const int made = ::openat(Fd(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (made < 0) return errno;
  fd.Reset(made);
  const int flags = ::fcntl(made, F_GETFL);
  if (flags >= 0) ::fcntl(made, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

// Each try names stem, a dot and six characters from the 62 in kLetters; the terminator is
// excluded from the modulus, so a random byte of 200 picks index 200 % 62 = 14, 'o'. Only EEXIST
// retries, up to 100 times; a short getrandom gives EIO. name holds the last name tried even on
// failure.
int gxFolder::CreateUniqueFile(const std::string& stem, gxFd& fd, std::string& name) const {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) return EIO;
    name = stem + ".";
    for (unsigned char r : random) name += kLetters[r % (sizeof(kLetters) - 1)];
    error = CreateFile(name, fd);
  }
  return error;
}

// The new folder gets owner-only access (S_IRWXU).
int gxFolder::MakeFolder(const std::string& name) const {
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  return ::mkdirat(Fd(), name.c_str(), S_IRWXU) == 0 ? 0 : errno;
}

// Only a regular file of this user is removed; a link, folder or another user's file is refused by
// FileRefusal.
int gxFolder::RemoveFile(const std::string& name) const {
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  const int refusal = FileRefusal(Look(name));
  if (refusal != 0) return refusal;
  return ::unlinkat(Fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

// ESTALE when the name now holds a different file from the device and inode given.
int gxFolder::RemoveFileIfSame(const std::string& name, dev_t device, ino_t inode) const {
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  const gxEntry there = Look(name);
  const int refusal = FileRefusal(there);
  if (refusal != 0) return refusal;
  if (there.device != device || there.inode != inode) return ESTALE;
  return ::unlinkat(Fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

// Removes the link itself, never what it leads to; anything else at the name is EINVAL.
int gxFolder::RemoveLink(const std::string& name) const {
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  const gxEntry there = Look(name);
  if (there.kind == gxEntryKind::kNone) return ENOENT;
  if (there.kind != gxEntryKind::kLink) return EINVAL;
  return ::unlinkat(Fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

// A result that fills the whole buffer is treated as possibly cut and refused.
int gxFolder::ReadLink(const std::string& name, std::string& target) const {
  target.clear();
  if (!IsOpen() || !IsPlainName(name)) return EINVAL;
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(Fd(), name.c_str(), buffer, sizeof(buffer));
  if (n < 0) return errno;
  // A target that fills the buffer may have been cut.
  if (static_cast<std::size_t>(n) >= sizeof(buffer)) return ENAMETOOLONG;
  target.assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

// Each entry goes through RemoveFile and its failures are ignored, so a subfolder, link or foreign
// file left inside makes the final unlinkat fail. Before that, the name must still lead to the
// folder just emptied; a different folder there gives ENOENT.
int gxFolder::RemoveFolder(const std::string& name) const {
  gxFolder inside;
  const int opened = inside.OpenInside(*this, name);
  if (opened != 0) return opened;
  std::vector<std::string> names;
  const int listed = inside.Names(names);
  if (listed != 0) return listed;
  for (const std::string& entry : names) inside.RemoveFile(entry);
  // Checked again from here: the folder must still be the one emptied.
  const gxEntry there = Look(name);
  struct stat st;
  if (::fstat(inside.Fd(), &st) != 0) return errno;
  if (FolderRefusal(there) != 0 || there.device != st.st_dev || there.inode != st.st_ino) {
    return FolderRefusal(there) != 0 ? FolderRefusal(there) : ENOENT;
  }
  return ::unlinkat(Fd(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// A source that is not Ours() is refused: EPERM for a folder, the file refusal otherwise. target,
// when given, is the folder renamed into.
int gxFolder::Rename(const std::string& from, const std::string& to, bool no_replace,
                     const gxFolder* target) const {
  const gxFolder& into = target != nullptr ? *target : *this;
  if (!IsOpen() || !into.IsOpen() || !IsPlainName(from) || !IsPlainName(to)) return EINVAL;
  const gxEntry source = Look(from);
  if (!source.Ours()) return source.kind == gxEntryKind::kFolder ? EPERM : FileRefusal(source);
  if (no_replace) {
    if (::renameat2(Fd(), from.c_str(), into.Fd(), to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a new link refuses an
    // existing name just as surely (files only).
    if (source.kind != gxEntryKind::kFile) return EINVAL;
    // linkat fails with EEXIST on an existing name; when the old name then cannot be removed, the
    // new link is removed so the file keeps one name.
    if (::linkat(Fd(), from.c_str(), into.Fd(), to.c_str(), 0) != 0) return errno;
    if (::unlinkat(Fd(), from.c_str(), 0) != 0) {
      const int error = errno;
      ::unlinkat(into.Fd(), to.c_str(), 0);
      return error;
    }
    return 0;
  }
  // Without no_replace, an existing entry at to is replaced only when it is this user's regular
  // file.
  const gxEntry existing = into.Look(to);
  if (existing.kind != gxEntryKind::kNone) {
    const int refusal = FileRefusal(existing);
    if (refusal != 0) return refusal;
  }
  return ::renameat(Fd(), from.c_str(), into.Fd(), to.c_str()) == 0 ? 0 : errno;
}

// Returns errno from gxSyncFolder, not -1.
int gxFolder::Flush() const {
  if (!IsOpen()) return EBADF;
  return gxSyncFolder(Fd()) == 0 ? 0 : errno;
}

// The path is looked up again with links followed; ESTALE when it now leads to a folder other than
// the one held.
int gxFolder::StillAtPath() const {
  if (!IsOpen()) return EBADF;
  struct stat held;
  struct stat named;
  if (::fstat(Fd(), &held) != 0) return errno;
  // The folder's own path, as it was opened (links along it followed).
  if (::stat(path_.c_str(), &named) != 0) return errno;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 0 : ESTALE;
}
