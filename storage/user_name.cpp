/*
 * Gets the login name of a user id through the reentrant lookup, or a text naming the number.
 */
#include "storage/user_name.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

std::string gxUserName(uid_t uid) {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(hint > 0 ? hint : 16384));
  struct passwd entry;
  struct passwd* found = nullptr;
  // ERANGE means the buffer was too small: it doubles up to 1 MiB before falling back.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0') {
    return std::string(found->pw_name);
  }
  return "user id " + std::to_string(static_cast<unsigned long>(uid));
}
