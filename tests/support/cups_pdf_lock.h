// One real print to the CUPS-PDF printer at a time across test processes:
// the printer writes every job of a user into the same folder, and a test
// finds its PDF as the newest file there, so two printing at once would take
// each other's pages.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class CupsPdfLock {
 public:
  CupsPdfLock() : fd_(open("/tmp/tulmora-cups-pdf.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~CupsPdfLock() {
    if (fd_ >= 0) close(fd_);
  }
  CupsPdfLock(const CupsPdfLock&) = delete;
  CupsPdfLock& operator=(const CupsPdfLock&) = delete;

 private:
  int fd_;
};
