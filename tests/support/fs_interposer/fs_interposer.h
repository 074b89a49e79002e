// The file-system call recorder (fs_interposer.c), preloaded into a program
// under test, and the test side of it: starting a subject under it as
// another user, and reading what it recorded.
//
// The recorder watches one folder (TLMR_FS_WATCH, the database's folder)
// and appends a line to its log (TLMR_FS_LOG) for every call of the C
// library that names an entry of that folder or of a folder directly in it
// (open, openat, creat, fopen, opendir, the stat family, statx, access,
// faccessat, readlink, realpath, rename*, unlink*, remove, rmdir, mkdir*,
// mkfifo*, mknod*, link*, symlink*, truncate, chmod, chown, utimensat),
// and for every lock that waits (fcntl F_SETLKW / F_OFD_SETLKW, flock
// without LOCK_NB, lockf F_LOCK), wherever it is:
//
//   <verdict> <call> [follows|follows-link] <entry name> <path as given>
//
//   ok      one step relative to a descriptor of the folder, not following
//   path    named by a path (absolute, through the working folder, or more
//           than one step from a descriptor)
//   follow  relative to the folder, but a symbolic link at the name is
//           followed ("follows-link": one was there at the call) or would
//           be ("follows": the call does not refuse one)
//   wait    a lock that waits for another process ("wait <call> - -")
//
// A "path" line also says "follows" or "follows-link" when the call would
// follow a link at the name. With TLMR_FS_TRACE set, every line but an "ok"
// one is followed by the calls that led to it (backtrace_symbols_fd), to
// find its place with addr2line; ReadCalls passes over them.
#ifndef TULMORA_TESTS_SUPPORT_FS_INTERPOSER_H
#define TULMORA_TESTS_SUPPORT_FS_INTERPOSER_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fsrec {

struct Call {
  std::string verdict;  // ok, path, follow, wait
  std::string call;
  std::string how;      // "", "follows" or "follows-link"
  std::string name;     // the entry's name in its folder
  std::string path;     // as the program gave it
  std::string line;     // the whole line
};

inline std::vector<Call> ReadCalls(const std::string& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Call c;
    c.line = line;
    words >> c.verdict >> c.call;
    if (c.verdict != "ok" && c.verdict != "path" && c.verdict != "follow" &&
        c.verdict != "wait") {
      continue;  // a line of a trace
    }
    std::string next;
    words >> next;
    if (next == "follows" || next == "follows-link") {
      c.how = next;
      words >> next;
    }
    c.name = next;
    std::getline(words, c.path);
    if (!c.path.empty() && c.path[0] == ' ') c.path.erase(0, 1);
    calls.push_back(c);
  }
  return calls;
}

}  // namespace fsrec

#endif  // TULMORA_TESTS_SUPPORT_FS_INTERPOSER_H
