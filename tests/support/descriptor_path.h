// The path an open descriptor of this process names now (/proc/self/fd), for
// fault hooks that pick the files they fail by path; empty when it cannot
// be read.
#ifndef TULMORA_TESTS_SUPPORT_DESCRIPTOR_PATH_H
#define TULMORA_TESTS_SUPPORT_DESCRIPTOR_PATH_H

#include <unistd.h>

#include <cstdio>
#include <string>

inline std::string PathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

#endif  // TULMORA_TESTS_SUPPORT_DESCRIPTOR_PATH_H
