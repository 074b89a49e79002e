// Another process that holds a whole-file write lock (an open-file-
// description lock, as the program's own) on a file until the test lets it
// go: the second copy of the program, or any process of the user that
// opened the file.
#ifndef TULMORA_TESTS_SUPPORT_LOCK_HOLDER_H
#define TULMORA_TESTS_SUPPORT_LOCK_HOLDER_H

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/piped_child.h"

class LockHolder {
 public:
  // Forks the holder of path's lock (the file is made, 0600, when missing)
  // and waits, up to a deadline, until it holds it; Holding() says whether
  // it does.
  explicit LockHolder(const std::string& path) {
    int held[2];
    int release[2];
    if (pipe(held) != 0) return;
    if (pipe(release) != 0) {
      close(held[0]);
      close(held[1]);
      return;
    }
    child_ = std::make_unique<PipedChild>([path, held, release] {
      close(held[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return 10;
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return 11;
      const char c = 'h';
      if (write(held[1], &c, 1) != 1) return 12;
      char r;
      // Held until the test closes its end (or ends).
      while (read(release[0], &r, 1) > 0) {
      }
      close(fd);
      return 0;
    });
    close(held[1]);
    close(release[0]);
    held_ = held[0];
    release_ = release[1];
    if (!child_->Go()) return;
    struct pollfd p = {held_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) == 1) {
        char c;
        holding_ = read(held_, &c, 1) == 1;
        break;
      }
    }
  }
  ~LockHolder() { LetGo(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Holding() const { return holding_; }
  // Lets the lock go and waits for the holder to end: its exit status (0
  // when it held the lock and let it go).
  int LetGo() {
    if (release_ >= 0) close(release_);
    if (held_ >= 0) close(held_);
    release_ = held_ = -1;
    holding_ = false;
    if (!child_) return 96;
    const int status = child_->Wait();
    child_.reset();
    return status;
  }

 private:
  std::unique_ptr<PipedChild> child_;
  int held_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

#endif  // TULMORA_TESTS_SUPPORT_LOCK_HOLDER_H
