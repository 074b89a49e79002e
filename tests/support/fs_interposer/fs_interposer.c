/* A file-system call recorder, loaded with LD_PRELOAD into a program under
 * test (see fs_interposer.h for what it records and how to read it).
 *
 * Every call of the C library that names a file by a path, or waits for a
 * lock, is passed on unchanged; before it goes on, the call is looked at:
 * when its path names an entry of the watched folder (or of a folder inside
 * it), one line goes to the log. The recorder's own looks go to the kernel
 * directly (syscall), so they are never recorded and never recurse. */
/* Every name is defined here as the C library exports it: the 32-bit and
 * 64-bit offset forms each under its own name. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_TMPFILE
#define O_TMPFILE 0
#endif

/* Device and inode of the watched folder, taken once at load time; InWatchedFolder compares
   against this pair, so any spelling of a path that reaches the folder matches, whether absolute,
   relative or through a descriptor. */
static dev_t g_watch_dev;
static ino_t g_watch_ino;
/* Nonzero only when both variables were set, the folder could be stat'ed and the log opened; every
   hook checks it first and does nothing while it is zero. */
static int g_watching;
static int g_log = -1;
/* TLMR_FS_TRACE set: each line but an "ok" one is followed by the calls
 * that led to it (for finding a call's place: addr2line). */
static int g_trace;

/* Goes to the kernel's newfstatat directly, not through the C library, so the recorder's own looks
   never pass through the stat and fstatat wrappers below and are neither logged nor recursive. */
static int RawStat(int dirfd, const char* path, struct stat* st, int flags) {
  return (int)syscall(SYS_newfstatat, dirfd, path, st, flags);
}

/* Runs when the library is loaded, before the program's main; errno is put back at the end so
   loading leaves the program's errno as it found it. */
__attribute__((constructor)) static void StartRecording(void) {
  const int saved = errno;
  const char* folder = getenv("TLMR_FS_WATCH");
  const char* log = getenv("TLMR_FS_LOG");
  struct stat st;
  /* A missing variable or a folder that cannot be stat'ed leaves recording off for the whole
     process. */
  if (folder != NULL && log != NULL && RawStat(AT_FDCWD, folder, &st, 0) == 0) {
    g_watch_dev = st.st_dev;
    g_watch_ino = st.st_ino;
    /* Opened through the raw syscall so the open wrappers below do not see it; O_APPEND puts each
       write at the end of the log, and O_CLOEXEC keeps this descriptor out of programs the subject
       executes. */
    g_log = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                         0666);
    g_watching = g_log >= 0;
    g_trace = getenv("TLMR_FS_TRACE") != NULL;
  }
  errno = saved;
}

/* Whether the folder st is the watched folder, or a folder directly inside
 * it (a copy's unfinished folder). */
static int InWatchedFolder(int dirfd, const char* folder, int depth) {
  struct stat st;
  /* An empty folder means the name sits directly under dirfd, so "." stands for the folder dirfd
     names (or the working folder for AT_FDCWD). */
  if (RawStat(dirfd, folder[0] != '\0' ? folder : ".", &st, 0) != 0) return 0;
  if (st.st_dev == g_watch_dev && st.st_ino == g_watch_ino) return 1;
  /* Only one level of nesting is tried: a folder that is not the watched one is checked once more
     through its "..", and a second miss ends the search. */
  if (depth > 0 || !S_ISDIR(st.st_mode)) return 0;
  char up[PATH_MAX];
  /* Builds "<folder>/.." (or ".." for an empty folder); e.g. "db/copy.tmp" gives "db/copy.tmp/..",
     which stats as the watched folder when copy.tmp lies directly in it. A path too long for the
     buffer counts as not watched. */
  if (snprintf(up, sizeof(up), "%s%s..", folder, folder[0] != '\0' ? "/" : "") >=
      (int)sizeof(up)) {
    return 0;
  }
  return InWatchedFolder(dirfd, up, depth + 1);
}

/* Whether dirfd is a descriptor of a folder (not AT_FDCWD). */
static int IsFolderDescriptor(int dirfd) {
  struct stat st;
  /* AT_FDCWD counts as no folder descriptor, so names relative to the working folder always get
     the "path" verdict. */
  return dirfd != AT_FDCWD && syscall(SYS_fstat, dirfd, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Copies as much of text as fits, keeping one byte for the terminator; an over-long line is cut
   short rather than overflowing, and line stays terminated even when text is empty. */
static void Append(char* line, size_t size, size_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < size) line[(*at)++] = *text++;
  line[*at] = '\0';
}

/* Looks at one call: call is its name, path what it names (relative to
 * dirfd), follows whether it follows a symbolic link at the last step.
 * The line: a verdict, the call, the entry's name, the path as given.
 *   ok      relative to a folder descriptor, one step, not following
 *   path    the entry named by a path (absolute, or through the working
 *           folder, or more than one step from a descriptor)
 *   follow  a symbolic link at the name is followed (or may be: the call
 *           does not refuse one), with "link" when one is there now */
/* An empty path (AT_EMPTY_PATH: the descriptor itself) names no entry. */
static void Look(const char* call, int dirfd, const char* path, int follows) {
  /* A null or empty path is left alone before errno is saved; nothing has touched errno yet on
     that route. */
  if (!g_watching || path == NULL || path[0] == '\0') return;
  /* Saved and restored on every return below, so a failed RawStat of the recorder never leaves an
     errno that the program could read after its own call succeeds. */
  const int saved = errno;
  char folder[PATH_MAX];
  /* Splits at the last slash: "a/b/c" gives folder "a/b" and name "c", "/c" gives folder "/" and
     name "c", and "c" gives an empty folder and name "c". */
  const char* slash = strrchr(path, '/');
  const char* name = slash != NULL ? slash + 1 : path;
  if (slash == NULL) {
    folder[0] = '\0';
  } else if (slash == path) {
    strcpy(folder, "/");
  } else {
    const size_t n = (size_t)(slash - path);
    /* A folder part that cannot fit in the buffer is not recorded. */
    if (n >= sizeof(folder)) {
      errno = saved;
      return;
    }
    memcpy(folder, path, n);
    folder[n] = '\0';
  }
  /* A trailing slash leaves an empty name; that, "." and ".." name no entry of their own, and are
     skipped like paths outside the watched folder. */
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
      !InWatchedFolder(dirfd, folder, 0)) {
    errno = saved;
    return;
  }
  /* Any slash in the path, or a dirfd that is not a folder descriptor, makes this a "path" line;
     "ok" is only possible for a bare name relative to a folder descriptor. */
  const int by_path = slash != NULL || !IsFolderDescriptor(dirfd);
  struct stat st;
  /* Checked before the wrapped call runs, so "follows-link" reports a link present just before the
     call, not one the call itself might create. */
  const int link_now = RawStat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  char line[PATH_MAX + 256];
  size_t at = 0;
  line[0] = '\0';
  /* Precedence of verdicts: "path" wins over "follow", which wins over "ok"; the follows flag
     still shows up after the call name on a "path" line. */
  if (by_path) {
    Append(line, sizeof(line), &at, "path ");
  } else if (follows) {
    Append(line, sizeof(line), &at, "follow ");
  } else {
    Append(line, sizeof(line), &at, "ok ");
  }
  Append(line, sizeof(line), &at, call);
  /* E.g. openat on a folder descriptor with name "x", no O_NOFOLLOW and no link there gives
     "follow openat follows x x". */
  Append(line, sizeof(line), &at, follows ? (link_now ? " follows-link " : " follows ") : " ");
  Append(line, sizeof(line), &at, name);
  Append(line, sizeof(line), &at, " ");
  Append(line, sizeof(line), &at, path);
  Append(line, sizeof(line), &at, "\n");
  (void)syscall(SYS_write, g_log, line, at);
  /* Frames go only after "path" and "follow" lines, one per line, straight to the log; their first
     word is no verdict, which is how ReadCalls tells them apart and skips them. */
  if (g_trace && (by_path || follows)) {
    void* frames[24];
    const int n = backtrace(frames, 24);
    backtrace_symbols_fd(frames, n, g_log);
  }
  errno = saved;
}

/* Records every waiting lock while recording is on, whatever file it is on; the two dashes fill
   the name and path fields so the line keeps the same shape as the others. */
static void Waits(const char* call) {
  if (!g_watching) return;
  const int saved = errno;
  char line[128];
  size_t at = 0;
  line[0] = '\0';
  Append(line, sizeof(line), &at, "wait ");
  Append(line, sizeof(line), &at, call);
  Append(line, sizeof(line), &at, " - -\n");
  (void)syscall(SYS_write, g_log, line, at);
  errno = saved;
}

/* An open follows the last step unless it refuses a link there. */
static int OpenFollows(int flags) {
  /* O_NOFOLLOW refuses a link outright, and O_CREAT with O_EXCL fails on an existing link instead
     of following it; every other open, e.g. O_RDWR|O_CREAT, counts as following. */
  if (flags & O_NOFOLLOW) return 0;
  if ((flags & O_CREAT) && (flags & O_EXCL)) return 0;
  return 1;
}

static int OpenTakesMode(int flags) {
  /* A mode argument exists only with O_CREAT or O_TMPFILE; O_TMPFILE spans several bits, so all of
     them must be set. Where it is defined as 0 the first test drops the case instead of matching
     every open. */
  return (flags & O_CREAT) != 0 || (O_TMPFILE != 0 && (flags & O_TMPFILE) == O_TMPFILE);
}

/* Each wrapper keeps its own static pointer to the next definition of its name after this library,
   looked up with dlsym(RTLD_NEXT) on the first call and reused after that; typeof turns the given
   signature into the pointer's type. */
#define NEXT(name, type)               \
  typedef __typeof__(type) name##_type; \
  static name##_type next_##name;       \
  if (next_##name == NULL) next_##name = (name##_type)dlsym(RTLD_NEXT, #name)

/* ---- opening ---- */

#define OPEN_PATH(fn)                                                   \
  int fn(const char* path, int flags, ...) {                            \
    mode_t mode = 0;                                                    \
    if (OpenTakesMode(flags)) {                                         \
      va_list ap;                                                       \
      va_start(ap, flags);                                              \
      mode = (mode_t)va_arg(ap, int);                                   \
      va_end(ap);                                                       \
    }                                                                   \
    NEXT(fn, int (*)(const char*, int, ...));                           \
    Look(#fn, AT_FDCWD, path, OpenFollows(flags));                      \
    return next_##fn(path, flags, mode);                                \
  }
/* The mode is read from the variable arguments only when flags say one was passed, and 0 is
   forwarded otherwise; Look runs before the real open, so the log shows the state the call met. */
OPEN_PATH(open)
OPEN_PATH(open64)

#define OPEN_AT(fn)                                                     \
  int fn(int dirfd, const char* path, int flags, ...) {                 \
    mode_t mode = 0;                                                    \
    if (OpenTakesMode(flags)) {                                         \
      va_list ap;                                                       \
      va_start(ap, flags);                                              \
      mode = (mode_t)va_arg(ap, int);                                   \
      va_end(ap);                                                       \
    }                                                                   \
    NEXT(fn, int (*)(int, const char*, int, ...));                      \
    Look(#fn, dirfd, path, OpenFollows(flags));                         \
    return next_##fn(dirfd, path, flags, mode);                         \
  }
OPEN_AT(openat)
OPEN_AT(openat64)

int __open_2(const char* path, int flags) {
  /* The checked entry points that fortified builds call in place of open and openat take no mode;
     they are logged under the plain names so a reader sees one name per kind of call. */
  NEXT(__open_2, int (*)(const char*, int));
  Look("open", AT_FDCWD, path, OpenFollows(flags));
  return next___open_2(path, flags);
}
int __open64_2(const char* path, int flags) {
  NEXT(__open64_2, int (*)(const char*, int));
  Look("open", AT_FDCWD, path, OpenFollows(flags));
  return next___open64_2(path, flags);
}
int __openat_2(int dirfd, const char* path, int flags) {
  NEXT(__openat_2, int (*)(int, const char*, int));
  Look("openat", dirfd, path, OpenFollows(flags));
  return next___openat_2(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char* path, int flags) {
  NEXT(__openat64_2, int (*)(int, const char*, int));
  Look("openat", dirfd, path, OpenFollows(flags));
  return next___openat64_2(dirfd, path, flags);
}
int creat(const char* path, mode_t mode) {
  NEXT(creat, int (*)(const char*, mode_t));
  /* creat is an open with O_CREAT but without O_EXCL, so it follows a link at the name. */
  Look("creat", AT_FDCWD, path, 1);
  return next_creat(path, mode);
}
int creat64(const char* path, mode_t mode) {
  NEXT(creat64, int (*)(const char*, mode_t));
  Look("creat", AT_FDCWD, path, 1);
  return next_creat64(path, mode);
}
FILE* fopen(const char* path, const char* how) {
  NEXT(fopen, FILE* (*)(const char*, const char*));
  /* The mode string is not looked at, so every fopen is logged as following. */
  Look("fopen", AT_FDCWD, path, 1);
  return next_fopen(path, how);
}
FILE* fopen64(const char* path, const char* how) {
  NEXT(fopen64, FILE* (*)(const char*, const char*));
  Look("fopen", AT_FDCWD, path, 1);
  return next_fopen64(path, how);
}
FILE* freopen(const char* path, const char* how, FILE* stream) {
  NEXT(freopen, FILE* (*)(const char*, const char*, FILE*));
  Look("freopen", AT_FDCWD, path, 1);
  return next_freopen(path, how, stream);
}
DIR* opendir(const char* path) {
  NEXT(opendir, DIR* (*)(const char*));
  Look("opendir", AT_FDCWD, path, 1);
  return next_opendir(path);
}

/* ---- looking ---- */

#define STAT_PATH(fn, follows)                                           \
  int fn(const char* path, struct stat* st) {                           \
    NEXT(fn, int (*)(const char*, struct stat*));                       \
    Look(#fn, AT_FDCWD, path, follows);                                 \
    return next_##fn(path, st);                                         \
  }
/* stat follows a link at the last step and lstat does not; the 64-bit forms below log under the
   same names. */
STAT_PATH(stat, 1)
STAT_PATH(lstat, 0)
int stat64(const char* path, struct stat64* st) {
  NEXT(stat64, int (*)(const char*, struct stat64*));
  Look("stat", AT_FDCWD, path, 1);
  return next_stat64(path, st);
}
int lstat64(const char* path, struct stat64* st) {
  NEXT(lstat64, int (*)(const char*, struct stat64*));
  Look("lstat", AT_FDCWD, path, 0);
  return next_lstat64(path, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  NEXT(fstatat, int (*)(int, const char*, struct stat*, int));
  Look("fstatat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_fstatat(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  NEXT(fstatat64, int (*)(int, const char*, struct stat64*, int));
  Look("fstatat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_fstatat64(dirfd, path, st, flags);
}
/* The versioned stat entry points of older C libraries; ver is forwarded untouched. */
int __xstat(int ver, const char* path, struct stat* st) {
  NEXT(__xstat, int (*)(int, const char*, struct stat*));
  Look("stat", AT_FDCWD, path, 1);
  return next___xstat(ver, path, st);
}
int __lxstat(int ver, const char* path, struct stat* st) {
  NEXT(__lxstat, int (*)(int, const char*, struct stat*));
  Look("lstat", AT_FDCWD, path, 0);
  return next___lxstat(ver, path, st);
}
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
  NEXT(__fxstatat, int (*)(int, int, const char*, struct stat*, int));
  Look("fstatat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next___fxstatat(ver, dirfd, path, st, flags);
}
/* Declared here only by name, so the wrapper compiles whether or not the headers define struct
   statx. */
struct statx;
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  NEXT(statx, int (*)(int, const char*, int, unsigned, struct statx*));
  Look("statx", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_statx(dirfd, path, flags, mask, st);
}
int access(const char* path, int how) {
  NEXT(access, int (*)(const char*, int));
  Look("access", AT_FDCWD, path, 1);
  return next_access(path, how);
}
int euidaccess(const char* path, int how) {
  NEXT(euidaccess, int (*)(const char*, int));
  Look("euidaccess", AT_FDCWD, path, 1);
  return next_euidaccess(path, how);
}
int faccessat(int dirfd, const char* path, int how, int flags) {
  NEXT(faccessat, int (*)(int, const char*, int, int));
  Look("faccessat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_faccessat(dirfd, path, how, flags);
}
ssize_t readlink(const char* path, char* buf, size_t size) {
  NEXT(readlink, ssize_t (*)(const char*, char*, size_t));
  /* readlink reads the link itself rather than what it points to, so it never counts as following. */
  Look("readlink", AT_FDCWD, path, 0);
  return next_readlink(path, buf, size);
}
ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
  NEXT(readlinkat, ssize_t (*)(int, const char*, char*, size_t));
  Look("readlinkat", dirfd, path, 0);
  return next_readlinkat(dirfd, path, buf, size);
}
char* realpath(const char* path, char* resolved) {
  NEXT(realpath, char* (*)(const char*, char*));
  /* realpath resolves every link on the path, the last step included. */
  Look("realpath", AT_FDCWD, path, 1);
  return next_realpath(path, resolved);
}

/* ---- changing names ---- */

int rename(const char* from, const char* to) {
  NEXT(rename, int (*)(const char*, const char*));
  /* Both names of a rename are checked, each on its own line, and neither follows a link. */
  Look("rename", AT_FDCWD, from, 0);
  Look("rename", AT_FDCWD, to, 0);
  return next_rename(from, to);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  NEXT(renameat, int (*)(int, const char*, int, const char*));
  Look("renameat", fromfd, from, 0);
  Look("renameat", tofd, to, 0);
  return next_renameat(fromfd, from, tofd, to);
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  NEXT(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  Look("renameat2", fromfd, from, 0);
  Look("renameat2", tofd, to, 0);
  return next_renameat2(fromfd, from, tofd, to, flags);
}
int unlink(const char* path) {
  NEXT(unlink, int (*)(const char*));
  Look("unlink", AT_FDCWD, path, 0);
  return next_unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  NEXT(unlinkat, int (*)(int, const char*, int));
  Look("unlinkat", dirfd, path, 0);
  return next_unlinkat(dirfd, path, flags);
}
int remove(const char* path) {
  NEXT(remove, int (*)(const char*));
  Look("remove", AT_FDCWD, path, 0);
  return next_remove(path);
}
int rmdir(const char* path) {
  NEXT(rmdir, int (*)(const char*));
  Look("rmdir", AT_FDCWD, path, 0);
  return next_rmdir(path);
}
int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir, int (*)(const char*, mode_t));
  Look("mkdir", AT_FDCWD, path, 0);
  return next_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  NEXT(mkdirat, int (*)(int, const char*, mode_t));
  Look("mkdirat", dirfd, path, 0);
  return next_mkdirat(dirfd, path, mode);
}
int mkfifo(const char* path, mode_t mode) {
  NEXT(mkfifo, int (*)(const char*, mode_t));
  Look("mkfifo", AT_FDCWD, path, 0);
  return next_mkfifo(path, mode);
}
int mkfifoat(int dirfd, const char* path, mode_t mode) {
  NEXT(mkfifoat, int (*)(int, const char*, mode_t));
  Look("mkfifoat", dirfd, path, 0);
  return next_mkfifoat(dirfd, path, mode);
}
int mknod(const char* path, mode_t mode, dev_t dev) {
  NEXT(mknod, int (*)(const char*, mode_t, dev_t));
  Look("mknod", AT_FDCWD, path, 0);
  return next_mknod(path, mode, dev);
}
int mknodat(int dirfd, const char* path, mode_t mode, dev_t dev) {
  NEXT(mknodat, int (*)(int, const char*, mode_t, dev_t));
  Look("mknodat", dirfd, path, 0);
  return next_mknodat(dirfd, path, mode, dev);
}
int link(const char* from, const char* to) {
  NEXT(link, int (*)(const char*, const char*));
  Look("link", AT_FDCWD, from, 0);
  Look("link", AT_FDCWD, to, 0);
  return next_link(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  NEXT(linkat, int (*)(int, const char*, int, const char*, int));
  /* linkat follows a link at its source only with AT_SYMLINK_FOLLOW; the new name is never
     followed. */
  Look("linkat", fromfd, from, (flags & AT_SYMLINK_FOLLOW) != 0);
  Look("linkat", tofd, to, 0);
  return next_linkat(fromfd, from, tofd, to, flags);
}
int symlink(const char* target, const char* path) {
  NEXT(symlink, int (*)(const char*, const char*));
  /* Only the new link's path is checked; the target is stored as text, not looked up. */
  Look("symlink", AT_FDCWD, path, 0);
  return next_symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
  NEXT(symlinkat, int (*)(const char*, int, const char*));
  Look("symlinkat", dirfd, path, 0);
  return next_symlinkat(target, dirfd, path);
}

/* ---- changing what a name holds ---- */

int truncate(const char* path, off_t size) {
  NEXT(truncate, int (*)(const char*, off_t));
  Look("truncate", AT_FDCWD, path, 1);
  return next_truncate(path, size);
}
int truncate64(const char* path, off64_t size) {
  NEXT(truncate64, int (*)(const char*, off64_t));
  Look("truncate", AT_FDCWD, path, 1);
  return next_truncate64(path, size);
}
int chmod(const char* path, mode_t mode) {
  NEXT(chmod, int (*)(const char*, mode_t));
  Look("chmod", AT_FDCWD, path, 1);
  return next_chmod(path, mode);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  NEXT(fchmodat, int (*)(int, const char*, mode_t, int));
  Look("fchmodat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_fchmodat(dirfd, path, mode, flags);
}
int chown(const char* path, uid_t uid, gid_t gid) {
  NEXT(chown, int (*)(const char*, uid_t, gid_t));
  Look("chown", AT_FDCWD, path, 1);
  return next_chown(path, uid, gid);
}
int lchown(const char* path, uid_t uid, gid_t gid) {
  NEXT(lchown, int (*)(const char*, uid_t, gid_t));
  Look("lchown", AT_FDCWD, path, 0);
  return next_lchown(path, uid, gid);
}
int fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  NEXT(fchownat, int (*)(int, const char*, uid_t, gid_t, int));
  Look("fchownat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_fchownat(dirfd, path, uid, gid, flags);
}
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  NEXT(utimensat, int (*)(int, const char*, const struct timespec*, int));
  Look("utimensat", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
  return next_utimensat(dirfd, path, times, flags);
}

/* ---- waiting for a lock ---- */

static int WaitingLockCommand(int cmd) {
  /* The 64-bit waiting form is included only where the headers define it; F_SETLK and other
     non-waiting commands are passed on unrecorded. */
  return cmd == F_SETLKW || cmd == F_OFD_SETLKW
#ifdef F_SETLKW64
         || cmd == F_SETLKW64
#endif
      ;
}

/* Takes one pointer-sized argument for every command and passes it on unchanged; only waiting lock
   commands are logged. */
#define FCNTL(fn)                                            \
  int fn(int fd, int cmd, ...) {                             \
    va_list ap;                                              \
    va_start(ap, cmd);                                       \
    void* arg = va_arg(ap, void*);                           \
    va_end(ap);                                              \
    NEXT(fn, int (*)(int, int, ...));                        \
    if (WaitingLockCommand(cmd)) Waits(#fn);                 \
    return next_##fn(fd, cmd, arg);                          \
  }
FCNTL(fcntl)
FCNTL(fcntl64)

int flock(int fd, int how) {
  NEXT(flock, int (*)(int, int));
  /* Only a shared or exclusive lock without LOCK_NB waits: LOCK_EX logs "wait flock - -", while
     LOCK_EX|LOCK_NB and LOCK_UN log nothing. */
  if ((how & LOCK_NB) == 0 && (how & (LOCK_SH | LOCK_EX)) != 0) Waits("flock");
  return next_flock(fd, how);
}
int lockf(int fd, int cmd, off_t len) {
  NEXT(lockf, int (*)(int, int, off_t));
  /* Of the lockf commands only F_LOCK blocks; F_TLOCK, F_TEST and F_ULOCK go through unrecorded. */
  if (cmd == F_LOCK) Waits("lockf");
  return next_lockf(fd, cmd, len);
}
int lockf64(int fd, int cmd, off64_t len) {
  NEXT(lockf64, int (*)(int, int, off64_t));
  if (cmd == F_LOCK) Waits("lockf");
  return next_lockf64(fd, cmd, len);
}
